/*
 * Builds what the info server publishes and the routes that serve it. publish checks the runtime
 * folder and the launcher, packs the runtime into java.zip in the work folder, reads that archive
 * back, hashes every runtime file, and writes one JSON description to both x86.json and x64.json.
 * The description holds the per-file SHA-1 map plus the hash, address and size of the archive and
 * the launcher, with addresses made by replacing the path of baseUrl. routes reads only the
 * Publication that publish filled, so it must run after publish; tampered gives a body that fails
 * its digest.
 */
#include "infopublisher.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace infopublisher {

const QStringList descriptionPaths{QStringLiteral("/x86.json"), QStringLiteral("/x64.json")};
const QString archivePath = QStringLiteral("/java.zip");
const QString launcherPath = QStringLiteral("/launcher.jar");

namespace {

// Fails when the file cannot be opened or when an error remains after reading; in that case *data
// already holds whatever readAll returned.
bool readWhole(const QString& path, QByteArray* data)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *data = file.readAll();
    return file.error() == QFileDevice::NoError;
}

// Succeeds only if one write takes every byte; opening WriteOnly truncates a file that already
// exists.
bool writeWhole(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Size goes in as a double because JSON numbers are doubles; a 3-byte body gives an entry with a
// 40-character hash, the address as text and size 3.
QJsonObject download(const QByteArray& body, const QUrl& url)
{
    return QJsonObject{{QStringLiteral("hash"), sha1Hex(body)},
                       {QStringLiteral("url"), url.toString()},
                       {QStringLiteral("size"), double(body.size())}};
}

} // namespace

// Lowercase hex of the 20-byte digest, 40 characters, the form both Publication::files and the
// description use.
QString sha1Hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

QStringList runtimeFiles(const QString& runtimeDir)
{
    // The same choice the zip writer's directory walk makes.
    const QDir root(QDir(runtimeDir).absolutePath());
    QStringList files;
    // Files only, no symbolic links, and without QDir::Hidden so hidden files are skipped;
    // Subdirectories walks the whole tree.
    QDirIterator it(root.path(), QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << root.relativeFilePath(it.next());
    // Sorted so the list, and the order files are hashed in, is the same on every run.
    files.sort();
    return files;
}

Zip::ErrorCode packRuntime(const QString& runtimeDir, const QString& zipPath)
{
    Zip zip;
    Zip::ErrorCode result = zip.createArchive(zipPath, true);
    if (result != Zip::Ok)
        return result;
    // Each top-level item on its own: names start below the runtime folder, and the folder
    // itself never becomes an entry (its name would be empty).
    const QFileInfoList items =
        QDir(runtimeDir)
            .entryInfoList(QDir::Dirs | QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                           QDir::Name | QDir::DirsFirst);
    // Returns the first error and leaves the remaining items unpacked.
    for (const QFileInfo& item : items) {
        result = item.isDir()
            ? zip.addDirectory(item.absoluteFilePath(), QString(), Zip::AutoBySuffix)
            : zip.addFile(item.absoluteFilePath(), QString(), Zip::DropRoot, Zip::AutoBySuffix);
        if (result != Zip::Ok)
            return result;
    }
    // A failure while finishing the archive still counts as the result.
    return zip.closeArchive();
}

QByteArray description(const QVariantMap& files, const QByteArray& archive, const QUrl& archiveUrl,
                       const QByteArray& launcher, const QUrl& launcherUrl)
{
    // QJsonObject keeps its keys sorted, so the document lists archive, files, launcher in that
    // order.
    const QJsonObject root{{QStringLiteral("files"), QJsonObject::fromVariantMap(files)},
                           {QStringLiteral("archive"), download(archive, archiveUrl)},
                           {QStringLiteral("launcher"), download(launcher, launcherUrl)}};
    return QJsonDocument(root).toJson();
}

bool publish(const QString& runtimeDir, const QString& launcherFile, const QString& workDir,
             const QUrl& baseUrl, Publication* publication, QString* error)
{
    if (!QFileInfo(runtimeDir).isDir()) {
        *error = QStringLiteral("no runtime folder at %1").arg(runtimeDir);
        return false;
    }
    // The launcher is read before any folder or archive is made, so a missing launcher leaves the
    // disk untouched.
    if (!readWhole(launcherFile, &publication->launcher)) {
        *error = QStringLiteral("cannot read the launcher %1").arg(launcherFile);
        return false;
    }
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(workDir)) {
        *error = QStringLiteral("cannot create %1").arg(workDir);
        return false;
    }
    const QString zipPath = QDir(workDir).filePath(QStringLiteral("java.zip"));
    const Zip::ErrorCode packed = packRuntime(runtimeDir, zipPath);
    if (packed != Zip::Ok) {
        *error = QStringLiteral("cannot pack the runtime: %1").arg(Zip::errorText(packed));
        return false;
    }
    // Read back from disk so the bytes served and hashed are exactly the file that was written.
    if (!readWhole(zipPath, &publication->archive)) {
        *error = QStringLiteral("cannot read %1").arg(zipPath);
        return false;
    }

    // Cleared so a reused Publication keeps no names from an earlier call.
    publication->files.clear();
    // Each file is hashed from its own content, independently of the zip; names are relative with
    // '/' separators, such as bin/java.
    for (const QString& name : runtimeFiles(runtimeDir)) {
        QByteArray content;
        if (!readWhole(QDir(runtimeDir).filePath(name), &content)) {
            *error = QStringLiteral("cannot read the runtime file %1").arg(name);
            return false;
        }
        publication->files.insert(name, sha1Hex(content));
    }

    QUrl archiveUrl = baseUrl;
    archiveUrl.setPath(archivePath);
    QUrl launcherUrl = baseUrl;
    launcherUrl.setPath(launcherPath);
    publication->description = description(publication->files, publication->archive, archiveUrl,
                                           publication->launcher, launcherUrl);
    for (const QString& path : descriptionPaths) {
        // mid(1) drops the leading '/', so filePath puts x86.json inside workDir rather than at
        // the filesystem root.
        const QString target = QDir(workDir).filePath(path.mid(1));
        if (!writeWhole(target, publication->description)) {
            *error = QStringLiteral("cannot write %1").arg(target);
            return false;
        }
    }
    return true;
}

QHash<QString, HttpRoute> routes(const Publication& publication)
{
    // Both description paths share this one route, marked as JSON; the archive and launcher routes
    // keep what HttpRoute::ok sets.
    HttpRoute info = HttpRoute::ok(publication.description);
    info.contentType = "application/json";
    QHash<QString, HttpRoute> table;
    for (const QString& path : descriptionPaths)
        table.insert(path, info);
    table.insert(archivePath, HttpRoute::ok(publication.archive));
    table.insert(launcherPath, HttpRoute::ok(publication.launcher));
    return table;
}

QByteArray tampered(const QByteArray& body)
{
    // An empty body has no last byte, so a fixed non-empty text is returned instead; any other
    // body keeps its size and only its last byte is inverted, 0x41 becoming 0xBE.
    if (body.isEmpty())
        return QByteArrayLiteral("tampered");
    QByteArray changed = body;
    changed[changed.size() - 1] = char(~changed.at(changed.size() - 1));
    return changed;
}

} // namespace infopublisher
