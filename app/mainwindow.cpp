#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "datafolder.h"
#include "description.h"
#include "download.h"
#include "filedigest.h"
#include "launcherwait.h"
#include "regularfile.h"
#include "roadrequest.h"
#include "unzip.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcessEnvironment>
#include <QTimer>

#include <climits>

namespace {

const int launcherWaitMs = 3000;
const int closeDelayMs = 3000;
// A real runtime's list is a few hundred KiB; anything far beyond is no description.
const qint64 maxDescriptionSize = 16 * 1024 * 1024;
// Bounds what Qt buffers (and unpacks) ahead of the window's reading.
const qint64 replyReadBufferSize = 64 * 1024;

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , infoUrlTemplate(QStringLiteral(KORVANE_INFO_BASE_URL "/xPLATFORM.json"))
    , dataPathTemplate(QLatin1String(dataFolderTemplate))
    , infoUrlExpanded(false)
    , dataPathExpanded(false)
    , roadStopped(false)
    , descriptionTooLarge(false)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Minecraft Korvane launcher"));
    setFixedSize(size());
    // XOR, not a mask: the flags the form gives hold the hint, so this takes it away.
    setWindowFlags(windowFlags() ^ Qt::WindowMaximizeButtonHint);
    resetUi();
    requestInfo();
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::resetUi()
{
    showBusy(tr("Загрузка"));
    ui->retryButton->hide();
    QCoreApplication::processEvents();
}

// A new status over the busy bar, with `info` (empty unless given) on the line below.
void MainWindow::showBusy(const QString& status, const QString& info)
{
    ui->statusLabel->setText(status);
    ui->infoLabel->setText(info);
    showBusyBar();
}

// The whole range, since an unknown or scaled total may have moved the minimum too.
void MainWindow::showBusyBar()
{
    ui->progressBar->setRange(0, 0);
    ui->progressBar->setValue(0);
}

// Lets Qt paint the new texts; false when the window was closed meanwhile.
bool MainWindow::processPendingEvents()
{
    QCoreApplication::processEvents();
    return !roadStopped;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    roadStopped = true;
    if (descriptionReply && !descriptionReply->isFinished())
        descriptionReply->abort();
    if (runningDownload)
        runningDownload->cancel();
    QMainWindow::closeEvent(event);
}

void MainWindow::showFailure(const QString& text)
{
    QMessageBox::critical(this, tr("Ошибка"), text, QMessageBox::Ok);
    ui->retryButton->show();
}

void MainWindow::on_retryButton_clicked()
{
    resetUi();
    requestInfo();
}

QString MainWindow::detectPlatform()
{
#ifdef Q_OS_WIN64
    // A 64-bit program runs only on 64-bit Windows, yet its process sees AMD64 and no W6432 there.
    return QStringLiteral("64");
#else
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString architecture = env.value(QStringLiteral("PROCESSOR_ARCHITECTURE"));
    // A 32-bit process on 64-bit Windows sees x86 plus the machine's own architecture here.
    const bool emulated = env.contains(QStringLiteral("PROCESSOR_ARCHITEW6432"));
    return architecture.contains(QLatin1String("86")) && emulated ? QStringLiteral("64")
                                                                  : QStringLiteral("86");
#endif
}

QString MainWindow::infoUrl()
{
    if (!infoUrlExpanded) {
        infoUrlTemplate.replace(QLatin1String("PLATFORM"), detectPlatform());
        infoUrlExpanded = true;
    }
    return infoUrlTemplate;
}

QString MainWindow::dataPath()
{
    // Expanded once: a value that itself holds "APPDATA" must not be expanded again.
    if (!dataPathExpanded) {
        dataPathTemplate = expandDataPath(dataPathTemplate);
        dataPathExpanded = true;
    }
    return dataPathTemplate;
}

void MainWindow::requestInfo()
{
    if (roadStopped)
        return;
    descriptionBody.clear();
    descriptionTooLarge = false;
    auto* manager = new QNetworkAccessManager;
    connect(manager, SIGNAL(finished(QNetworkReply*)), this, SLOT(onInfoReceived(QNetworkReply*)));
    descriptionReply = manager->get(roadRequest(infoUrl()));
    descriptionReply->setReadBufferSize(replyReadBufferSize);
    connect(descriptionReply, SIGNAL(readyRead()), this, SLOT(readyReadDescription()));
}

void MainWindow::readyReadDescription()
{
    readDescriptionPart(qobject_cast<QNetworkReply*>(sender()));
}

// Takes what has arrived, up to one byte past the limit; past it the request is cancelled.
// The body of an error answer is read too (and never parsed), so that it cannot stall the
// bounded buffer or run on without end.
void MainWindow::readDescriptionPart(QNetworkReply* reply)
{
    if (!reply || descriptionTooLarge)
        return;
    descriptionBody += reply->read(maxDescriptionSize + 1 - descriptionBody.size());
    if (descriptionBody.size() > maxDescriptionSize) {
        descriptionTooLarge = true;
        descriptionBody.clear();
        reply->abort();
    }
}

// Null when the reply holds a description.
QString MainWindow::descriptionFailureReason(QNetworkReply* reply) const
{
    if (descriptionTooLarge)
        return tr("ответ сервера слишком большой");
    if (reply->error() != QNetworkReply::NoError)
        return reply->errorString();
    if (!isSuccessStatus(reply)) {
        return tr("ответ сервера: %1 %2")
            .arg(httpStatus(reply))
            .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    }
    return QString();
}

void MainWindow::onInfoReceived(QNetworkReply* reply)
{
    if (roadStopped) {
        releaseReply(reply);
        return;
    }
    readDescriptionPart(reply);
    QString reason = descriptionFailureReason(reply);
    if (reason.isNull() && !takeDescription())
        reason = tr("неверный ответ сервера");
    if (!reason.isNull()) {
        // The blank before the first line feed belongs to the message as users know it.
        showFailure(tr("Не удалось получить ответ от сервера. \n"
                       "Проверьте свое интернет-подключение.\n\n(")
                    + reason + QLatin1Char(')'));
    } else {
        checkJava();
    }
    releaseReply(reply);
}

// Takes the description; false, with the one before left as it was, when the body is no
// description.
bool MainWindow::takeDescription()
{
    std::optional<Description> parsed = parseDescription(descriptionBody);
    descriptionBody.clear();
    if (!parsed)
        return false;
    description = std::move(*parsed);
    return true;
}

bool MainWindow::checkFileHash(const QString& fileName, const QString& expectedHash)
{
    return fileMatchesSha1(fileName, expectedHash);
}

bool MainWindow::checkAllJavaFiles(QVariantMap files)
{
    const QString wrong = firstMismatchingFile(dataPath() + QLatin1String("java/"), files);
    if (!wrong.isNull()) {
        // "file " and qDebug's own separator make two blanks: the line has always read so.
        qDebug() << "file " << wrong << "invalid";
        return false;
    }
    qDebug() << "checkAllFiles ok";
    return true;
}

// A download of `name` into the data folder whose end reaches `finished`; null when the disk
// refused it, after that end.
Download* MainWindow::prepareDownload(const QString& name, FinishedHandler finished)
{
    auto* download = new Download(this);
    connect(download, &Download::progress, this, &MainWindow::progressDownloading);
    connect(download, &Download::finished, this, finished);
    runningDownload = download;
    return download->prepare(dataPath(), name) ? download : nullptr;
}

// True when the download took its target's name; otherwise shows the step's message for how it
// failed, none when the road has stopped.
bool MainWindow::downloadSaved(Download::Result result, const QString& failureMessage,
                               const QString& diskMessage)
{
    switch (result) {
    case Download::Saved:
        return true;
    case Download::Failed:
        showFailure(failureMessage);
        break;
    case Download::DiskFailed:
        showFailure(diskMessage);
        break;
    case Download::Cancelled:
        break;
    }
    return false;
}

void MainWindow::progressDownloading(qint64 current, qint64 total)
{
    if (total < 0) {
        showBusyBar();
        ui->infoLabel->setText(formatSize(current));
        return;
    }
    // The bar counts in int: totals of 2 GiB and more are scaled down, both values alike.
    int shift = 0;
    while ((total >> shift) > INT_MAX)
        ++shift;
    ui->progressBar->setRange(0, static_cast<int>(total >> shift));
    ui->progressBar->setValue(static_cast<int>(qMin(current, total) >> shift));
    ui->infoLabel->setText(QStringLiteral("%1 / %2").arg(formatSize(current), formatSize(total)));
}

QString MainWindow::formatSize(qint64 bytes)
{
    double size = static_cast<double>(bytes);
    QString unit;
    if (size < 1024) {
        unit = QStringLiteral("bytes");
    } else if (bytes > 1048575) {
        unit = QStringLiteral("MB");
        size /= 1048576;
    } else {
        unit = QStringLiteral("KB");
        size /= 1024;
    }
    return QString::number(size, 'f', 2) + QLatin1Char(' ') + unit;
}

void MainWindow::checkJava(Mismatch mismatch)
{
    // Three dots here, four in the launcher check: the status tells the two steps apart.
    showBusy(tr("Загрузка..."));
    if (!processPendingEvents())
        return;

    if (checkAllJavaFiles(description.javaFiles)) {
        checkLauncher();
        return;
    }
    if (checkFileHash(dataPath() + QLatin1String("java.zip"), description.archiveHash)) {
        // Unpacking the same matching archive again cannot repair its files.
        if (mismatch == Mismatch::Final)
            showFailure(tr("Файлы java после распаковки архива не совпадают с ожидаемыми"));
        else
            inflateJava();
        return;
    }
    Download* download =
        prepareDownload(QStringLiteral("java.zip"), &MainWindow::finishedDownloadingArchive);
    if (!download)
        return;
    ui->statusLabel->setText(tr("Загрузка Java"));
    // Closing the window has cancelled the download.
    if (!processPendingEvents())
        return;
    download->send(description.archiveUrl);
}

void MainWindow::finishedDownloadingArchive(Download::Result result)
{
    if (!downloadSaved(result, tr("Не удалось скачать пакет java"),
                       tr("Невозможно получить доступ к диску для скачивания java")))
        return;
    // Checked before the reader sees it: the list names only some of what gets unpacked.
    if (checkFileHash(dataPath() + QLatin1String("java.zip"), description.archiveHash))
        inflateJava();
    else
        showFailure(tr("Скачанный пакет java повреждён"));
}

void MainWindow::inflateJava()
{
    qDebug() << "inflating";
    // The downloaded size stays in view while the archive unpacks.
    showBusy(tr("Распаковка java"), ui->infoLabel->text());
    if (!processPendingEvents())
        return;

    UnZip unzip;
    UnZip::ErrorCode result = unzip.openArchive(dataPath() + QLatin1String("java.zip"));
    if (result != UnZip::Ok) {
        showFailure(tr("Невозможно открыть архив с java") + QLatin1String("\n\n")
                    + UnZip::errorText(result));
    } else {
        result = unzip.extractAll(dataPath() + QLatin1String("java"), UnZip::ExtractPaths);
        if (result != UnZip::Ok) {
            showFailure(tr("Невозможно извлечь java из архива") + QLatin1String("\n\n")
                        + UnZip::errorText(result));
        } else {
            checkJava(Mismatch::Final);
        }
    }
    unzip.closeArchive();
}

void MainWindow::checkLauncher(Mismatch mismatch)
{
    qDebug() << "check launcher";
    showBusy(tr("Загрузка...."));
    if (!processPendingEvents())
        return;

    if (checkFileHash(dataPath() + QLatin1String("launcher.jar"), description.launcherHash)) {
        startLauncher();
        return;
    }
    // Downloading the same file again could not make it match.
    if (mismatch == Mismatch::Final) {
        showFailure(tr("Скачанный лаунчер повреждён"));
        return;
    }
    ui->statusLabel->setText(tr("Загрузка лаунчера"));
    if (!processPendingEvents())
        return;
    Download* download =
        prepareDownload(QStringLiteral("launcher.jar"), &MainWindow::finishedDownloadingLauncher);
    if (download)
        download->send(description.launcherUrl);
}

void MainWindow::finishedDownloadingLauncher(Download::Result result)
{
    if (!downloadSaved(result, tr("Не удалось скачать лаунчер"),
                       tr("Невозможно получить доступ к диску для скачивания лаунчера")))
        return;
    checkLauncher(Mismatch::Final);
}

void MainWindow::startLauncher()
{
    const QString program = dataPath() + QLatin1String("java/bin/java.exe");
    const QStringList arguments{QStringLiteral("-jar"), dataPath() + QLatin1String("launcher.jar")};
    qDebug() << "starting launcher";
#ifndef Q_OS_WIN
    // Files unpacked from a zip archive carry no execute permission. Set on the file itself,
    // never through a link.
    RegularFile(dataPath() + QLatin1String("java/"), QStringLiteral("bin/java.exe"))
        .addOwnerExecute();
#endif
    // Detached, so that neither this object nor the program's end stops the launcher.
    launcherProcess.setProgram(program);
    launcherProcess.setArguments(arguments);
    qint64 pid = 0;
    if (!launcherProcess.startDetached(&pid)) {
        showFailure(tr("Не удалось запустить лаунчер"));
        return;
    }
    hide();
    if (waitForProcessEnd(pid, launcherWaitMs)) {
        launcherProcess.startDetached();
        QTimer::singleShot(closeDelayMs, this, SLOT(close()));
    } else {
        close();
    }
}
