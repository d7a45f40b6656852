#ifndef KORVANE_FILEPLACE_H
#define KORVANE_FILEPLACE_H

#include <QString>

// What stands at a path, links not followed (on Windows every reparse point, a junction too,
// counts as a link).
enum class PathKind { Missing, RegularFile, Folder, Link, Other };

PathKind pathKindOf(const QString& path);

// How creating a new file came out.
enum class NewFile { Created, Exists, Failed };

// Creates the file `path` for writing, only when nothing stands under that name (not even a link
// or a dangling one), and gives its C runtime descriptor in `descriptor`.
NewFile createNewFile(const QString& path, int* descriptor);

// Closes a descriptor that createNewFile() gave.
void closeDescriptor(int descriptor);

// Writes what the system still holds of the open file to the disk. False when the disk refuses.
bool syncToDisk(int descriptor);

// Puts the closed file `from` in the place of `to` in one step, replacing a file there whatever
// its read-only mark, as POSIX rename() does. On Windows the mark of the file replaced is cleared
// for the move and put back when the move fails. False, with both files as they were, otherwise.
bool putInPlace(const QString& from, const QString& to);

#endif
