#ifndef KORVANE_MAINWINDOW_H
#define KORVANE_MAINWINDOW_H

#include "description.h"

#include <QByteArray>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QSaveFile>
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
    void finishedDownloadingLauncher(QNetworkReply* reply);
    void readyReadDownloadedFile();
    void progressDownloading(qint64 current, qint64 total);
    void finishedDownloadingArchive(QNetworkReply* reply);
    void readyReadDescription();
    void onInfoReceived(QNetworkReply* reply);
    void on_retryButton_clicked();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // A slot that takes a finished download's reply.
    using FinishedHandler = void (MainWindow::*)(QNetworkReply*);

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

    bool openDownloadFile(const QString& targetName, const QString& diskMessage);
    void discardDownload();
    void sendDownload(const QString& url, FinishedHandler finished, const QString& failureMessage);
    bool finishDownload(QNetworkReply* reply, const QString& failureMessage);
    QString formatSize(qint64 bytes);

    void checkJava();
    void inflateJava();
    void checkLauncher();
    void startLauncher();

    // The last description taken; empty until one has arrived.
    Description description;
    Ui::MainWindow* ui;
    QNetworkReply* downloadReply;
    QSaveFile downloadFile;
    QProcess launcherProcess;
    QString infoUrlTemplate;
    QString dataPathTemplate;
    bool infoUrlExpanded;
    bool dataPathExpanded;
    // Set while the runtime is checked right after an unpack, so that a matching archive
    // whose files still fail the list ends in a message instead of unpacking again.
    bool checkingUnpackedJava;
    // Set while a freshly downloaded launcher is checked: a mismatch then ends in a message
    // instead of the same download again.
    bool checkingDownloadedLauncher;
    // Set once the window has been closed: the road takes no further step.
    bool roadStopped;
    // The request under way, so that closing the window can cancel it.
    QPointer<QNetworkReply> runningReply;
    // The description as it arrives, read in bounded parts.
    QByteArray descriptionBody;
    bool descriptionTooLarge;
    // The step's message for a download that cannot be written, and whether a write failed.
    QString downloadDiskMessage;
    bool downloadWriteFailed;

    friend class TestMainWindow;
};

#endif
