#ifndef KORVANE_ZIPPATHS_H
#define KORVANE_ZIPPATHS_H

#include <QString>

// Whether `path` stays inside `directory` once both are cleaned: the directory's
// components must lead the path's; a file needs at least one component more.
// With `windowsRules`, backslashes separate components and each component is
// compared as Windows resolves it, without trailing dots and spaces. A path holding a NUL
// character is never confined: the system would cut it there.
// The reader places no entry where this fails; callers that name files below a
// folder apply the same rule.
bool isPathConfined(const QString& path, const QString& directory, bool mayBeDirectoryItself,
                    bool windowsRules);

#endif
