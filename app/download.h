#ifndef KORVANE_DOWNLOAD_H
#define KORVANE_DOWNLOAD_H

#include <QFile>
#include <QObject>
#include <QString>

class QNetworkReply;

// One file fetched into a folder. It is written to a new temporary file beside its target,
// `<target>.<8 lowercase hex digits>.part`, which takes the target's name only once the answer
// has ended well and all of it is on the disk: until then the file it replaces stays as it was.
// Every download ends in exactly one finished(), after which it deletes itself.
class Download : public QObject
{
    Q_OBJECT

public:
    enum Result {
        Saved,      // the whole answer took the target's name
        Failed,     // an address other than http(s), a transfer error or an answer outside 2xx
        DiskFailed, // the target could not be prepared, written or given its name
        Cancelled,  // cancel() came first; nothing is kept
    };
    Q_ENUM(Result)

    explicit Download(QObject* parent = nullptr);
    ~Download() override;

    // Creates `folder` when needed and opens the temporary file for folder + name, after removing
    // anything but a plain regular file under that name. False, once finished(DiskFailed) has
    // been emitted, when the disk refuses.
    bool prepare(const QString& folder, const QString& name);
    // Sends the request; an address other than http(s) sends nothing and ends the download with
    // Failed before this returns.
    void send(const QString& url);
    // Ends the download with nothing kept: a prepared one at once, a running one once its
    // transfer has stopped. Does nothing to a download that has ended.
    void cancel();

signals:
    void progress(qint64 current, qint64 total);
    void finished(Download::Result result);

private slots:
    void readyReadDownloadedFile();
    void replyFinished(QNetworkReply* finishedReply);

private:
    bool openTemporary();
    Result settle(QNetworkReply* finishedReply);
    bool commit();
    void discard();
    void end(Result result);

    QString target;
    QString temporaryPath;
    // The temporary file, open on the descriptor createNewFile() gave.
    QFile file;
    QNetworkReply* reply = nullptr;
    bool writeFailed = false;
    bool cancelled = false;
    bool ended = false;
};

#endif
