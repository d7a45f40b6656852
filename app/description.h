#ifndef KORVANE_DESCRIPTION_H
#define KORVANE_DESCRIPTION_H

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

// What the description server publishes for one platform: the runtime's files with their
// digests, and the address and digest of the runtime archive and of the launcher.
struct Description
{
    QString launcherUrl;
    QString launcherHash;
    QString archiveUrl;
    QString archiveHash;
    // Path below java/ -> SHA-1 digest as text, ordered by path.
    QVariantMap javaFiles;
};

// The description in a reply's body; none when the body is no description: anything the road
// would misread as empty values and then act on.
std::optional<Description> parseDescription(const QByteArray& body);

// A key of the runtime list names a file below java/: not absolute, no drive, and it never
// climbs above java/, by the rule the zip reader applies to Windows entry names.
bool staysInsideRuntime(const QString& key);

// The list check: the first file of `files` (in key order) that does not match its digest, as
// runtimeDir + key; null when every file matches, an empty list included. runtimeDir ends in
// "/". A key that leaves the runtime folder is not looked up at all, and a file reached through a
// link below runtimeDir never matches.
QString firstMismatchingFile(const QString& runtimeDir, const QVariantMap& files);

#endif
