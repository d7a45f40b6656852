#include "download.h"

#include "fileplace.h"
#include "roadrequest.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QUrl>

namespace {

constexpr qint64 kDownloadBufferSize = 1024 * 1024;
// Tags tried before the folder counts as refusing new files.
constexpr int kTemporaryAttempts = 100;

bool isDownloadAddress(const QString& address)
{
    const QUrl url(address, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// A download's temporary file would be renamed over a folder in vain, and one that follows a
// link would replace a file elsewhere: only a plain regular file may stay where a download goes.
bool clearDownloadTarget(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        return QFile::remove(path);
    if (!info.exists() || info.isFile())
        return true;
    if (info.isDir())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

} // namespace

Download::Download(QObject* parent)
    : QObject(parent)
{
}

// A download that never ended (its owner went first) leaves no temporary file either.
Download::~Download()
{
    discard();
}

bool Download::prepare(const QString& folder, const QString& name)
{
    target = folder + name;
    const bool opened =
        QDir(folder).mkpath(QStringLiteral(".")) && clearDownloadTarget(target) && openTemporary();
    if (!opened)
        end(DiskFailed);
    return opened;
}

// Always a new file, never one that exists, so that nothing else is written into; the name is
// the one the leftovers of a killed copy are known by. Unbuffered, so that a write that fails
// shows at once.
bool Download::openTemporary()
{
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        const quint32 tag = QRandomGenerator::global()->generate();
        temporaryPath = target + QStringLiteral(".%1.part").arg(tag, 8, 16, QLatin1Char('0'));
        int descriptor = -1;
        switch (createNewFile(temporaryPath, &descriptor)) {
        case NewFile::Exists:
            continue;
        case NewFile::Failed:
            return false;
        case NewFile::Created:
            if (file.open(descriptor, QIODevice::WriteOnly | QIODevice::Unbuffered,
                          QFileDevice::AutoCloseHandle))
                return true;
            closeDescriptor(descriptor);
            QFile::remove(temporaryPath);
            return false;
        }
    }
    return false;
}

void Download::send(const QString& url)
{
    // Only web addresses: a file address would copy a local file into the data folder.
    if (!isDownloadAddress(url)) {
        discard();
        end(Failed);
        return;
    }
    auto* manager = new QNetworkAccessManager;
    connect(manager, &QNetworkAccessManager::finished, this, &Download::replyFinished);
    reply = manager->get(roadRequest(url));
    // A bounded buffer keeps chunks small: unbounded, the network thread piles up the whole
    // file, which is then copied over and over before it is written.
    reply->setReadBufferSize(kDownloadBufferSize);
    connect(reply, &QNetworkReply::downloadProgress, this, &Download::progress);
    connect(reply, &QNetworkReply::readyRead, this, &Download::readyReadDownloadedFile);
}

void Download::cancel()
{
    if (ended)
        return;
    cancelled = true;
    if (!reply) {
        discard();
        end(Cancelled);
    } else if (!reply->isFinished()) {
        reply->abort();
    }
}

void Download::readyReadDownloadedFile()
{
    const QByteArray data = reply->readAll();
    // The body of an error answer is no part of the file.
    if (!isSuccessStatus(reply) || writeFailed)
        return;
    // A full disk ends the download at once rather than after the rest of the body.
    if (file.write(data) != data.size()) {
        writeFailed = true;
        reply->abort();
    }
}

// The reply and its manager go only after the step that follows has returned.
void Download::replyFinished(QNetworkReply* finishedReply)
{
    end(settle(finishedReply));
    releaseReply(finishedReply);
}

// Puts the download in place under its target name when the reply ended without error and the
// whole file reached the disk.
Download::Result Download::settle(QNetworkReply* finishedReply)
{
    if (cancelled) {
        discard();
        return Cancelled;
    }
    if (writeFailed) {
        discard();
        return DiskFailed;
    }
    if (finishedReply->error() != QNetworkReply::NoError || !isSuccessStatus(finishedReply)) {
        discard();
        return Failed;
    }
    qDebug() << "dl finished";
    return commit() ? Saved : DiskFailed;
}

// The temporary file takes the target's name once all of it is on the disk; a read-only mark on
// the file it replaces does not stop it.
bool Download::commit()
{
    const bool written = syncToDisk(file.handle());
    file.close();
    if (written && file.error() == QFileDevice::NoError && putInPlace(temporaryPath, target))
        return true;
    QFile::remove(temporaryPath);
    qDebug() << "download not put in place:" << target;
    return false;
}

// Removes the temporary file; the target stays as it was.
void Download::discard()
{
    if (!file.isOpen())
        return;
    file.close();
    QFile::remove(temporaryPath);
}

void Download::end(Result result)
{
    ended = true;
    emit finished(result);
    deleteLater();
}
