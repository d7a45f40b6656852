#ifndef KORVANE_INFOPUBLISHER_H
#define KORVANE_INFOPUBLISHER_H

#include "httptestserver.h"
#include "zip.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

// A Java runtime and a launcher as the bootstrapper downloads them.
struct Publication
{
    QVariantMap files;      // path below the runtime folder -> SHA-1 (lowercase hex)
    QByteArray archive;     // java.zip
    QByteArray launcher;    // launcher.jar
    QByteArray description; // served as both x86.json and x64.json
};

namespace infopublisher {

extern const QStringList descriptionPaths; // "/x86.json", "/x64.json"
extern const QString archivePath;          // "/java.zip"
extern const QString launcherPath;         // "/launcher.jar"

QString sha1Hex(const QByteArray& data);

// Files a runtime consists of, relative to its folder: no hidden files, no symbolic links.
QStringList runtimeFiles(const QString& runtimeDir);

// Packs the runtime folder into zipPath with entries named relative to the folder.
Zip::ErrorCode packRuntime(const QString& runtimeDir, const QString& zipPath);

QByteArray description(const QVariantMap& files, const QByteArray& archive, const QUrl& archiveUrl,
                       const QByteArray& launcher, const QUrl& launcherUrl);

// Packs the runtime into workDir/java.zip, writes workDir/x86.json and workDir/x64.json with
// download addresses below baseUrl. On failure returns false and says why in *error.
bool publish(const QString& runtimeDir, const QString& launcherFile, const QString& workDir,
             const QUrl& baseUrl, Publication* publication, QString* error);

// The four routes that serve a publication.
QHash<QString, HttpRoute> routes(const Publication& publication);

// The same body with its last byte changed, so it no longer matches its digest.
QByteArray tampered(const QByteArray& body);

} // namespace infopublisher

#endif
