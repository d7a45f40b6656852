#ifndef KORVANE_MAINWINDOW_H
#define KORVANE_MAINWINDOW_H

#include "description.h"
#include "download.h"

#include <QByteArray>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QVariantMap>

class QCloseEvent;
class QNetworkReply;

namespace Ui {
class MainWindow;
}

// The one window: it owns the state of a run and drives it from the description request
// to the launcher's start.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

private slots:
    void finishedDownloadingLauncher(Download::Result result);
    void progressDownloading(qint64 current, qint64 total);
    void finishedDownloadingArchive(Download::Result result);
    void readyReadDescription();
    void onInfoReceived(QNetworkReply* reply);
    void on_retryButton_clicked();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Whether a file that still fails its digest may be fetched or unpacked once more, or ends the
    // step: a mismatch right after the unpack or the download that was to mend it is final.
    enum class Mismatch { Mendable, Final };
    // A slot that takes how a download ended.
    using FinishedHandler = void (MainWindow::*)(Download::Result);

    void resetUi();
    void showBusy(const QString& status, const QString& info = QString());
    void showBusyBar();
    bool processPendingEvents();
    void showFailure(const QString& text);

    QString detectPlatform();
    QString infoUrl();
    QString dataPath();

    void requestInfo();
    void readDescriptionPart(QNetworkReply* reply);
    QString descriptionFailureReason(QNetworkReply* reply) const;
    bool takeDescription();

    bool checkFileHash(const QString& fileName, const QString& expectedHash);
    bool checkAllJavaFiles(QVariantMap files);

    Download* prepareDownload(const QString& name, FinishedHandler finished);
    bool downloadSaved(Download::Result result, const QString& failureMessage,
                       const QString& diskMessage);
    QString formatSize(qint64 bytes);

    void checkJava(Mismatch mismatch = Mismatch::Mendable);
    void inflateJava();
    void checkLauncher(Mismatch mismatch = Mismatch::Mendable);
    void startLauncher();

    // The last description taken; empty until one has arrived.
    Description description;
    Ui::MainWindow* ui;
    QProcess launcherProcess;
    QString infoUrlTemplate;
    QString dataPathTemplate;
    bool infoUrlExpanded;
    bool dataPathExpanded;
    // Set once the window has been closed: the road takes no further step.
    bool roadStopped;
    // The description request and the download under way, so that closing the window can
    // cancel them.
    QPointer<QNetworkReply> descriptionReply;
    QPointer<Download> runningDownload;
    // The description as it arrives, read in bounded parts.
    QByteArray descriptionBody;
    bool descriptionTooLarge;

    friend class TestMainWindow;
};

#endif
