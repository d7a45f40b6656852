#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "datafolder.h"
#include "description.h"
#include "filedigest.h"
#include "launcherwait.h"
#include "unzip.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcessEnvironment>
#include <QTimer>
#include <QUrl>

#include <climits>

namespace {

const int launcherWaitMs = 3000;
const int closeDelayMs = 3000;
// A real runtime's list is a few hundred KiB; anything far beyond is no description.
const qint64 maxDescriptionSize = 16 * 1024 * 1024;
// Bounds what Qt buffers (and unpacks) ahead of the window's reading.
const qint64 replyReadBufferSize = 64 * 1024;

void releaseReply(QNetworkReply* reply)
{
    reply->manager()->deleteLater();
    reply->deleteLater();
}

QNetworkRequest roadRequest(const QString& url)
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    // Qt inflates an encoded body in its network thread whatever the read buffer's bound, so a
    // small answer could swell in memory. Asked for no encoding, it passes an encoded body on as
    // its raw bytes, which then fail like any wrong body.
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

int httpStatus(const QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool isSuccessStatus(const QNetworkReply* reply)
{
    const int status = httpStatus(reply);
    return status >= 200 && status <= 299;
}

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

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , downloadReply(nullptr)
    , infoUrlTemplate(QStringLiteral(KORVANE_INFO_BASE_URL "/xPLATFORM.json"))
    , dataPathTemplate(QLatin1String(dataFolderTemplate))
    , infoUrlExpanded(false)
    , dataPathExpanded(false)
    , checkingUnpackedJava(false)
    , checkingDownloadedLauncher(false)
    , roadStopped(false)
    , descriptionTooLarge(false)
    , downloadWriteFailed(false)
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
    if (runningReply && !runningReply->isFinished())
        runningReply->abort();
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
    runningReply = manager->get(roadRequest(infoUrl()));
    runningReply->setReadBufferSize(replyReadBufferSize);
    connect(runningReply, SIGNAL(readyRead()), this, SLOT(readyReadDescription()));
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

constexpr qint64 kDownloadBufferSize = 1024 * 1024;

// The download goes to a temporary file beside the target, which takes the target's name only
// once the answer has ended well: until then the file it replaces stays as it was. Unbuffered, so
// that a write that fails shows at once.
bool MainWindow::openDownloadFile(const QString& targetName, const QString& diskMessage)
{
    downloadFile.setFileName(dataPath() + targetName);
    downloadDiskMessage = diskMessage;
    downloadWriteFailed = false;
    const bool opened = QDir(dataPath()).mkpath(QStringLiteral("."))
        && clearDownloadTarget(downloadFile.fileName())
        && downloadFile.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    if (!opened)
        showFailure(diskMessage);
    return opened;
}

// Removes the temporary file; the target stays as it was.
void MainWindow::discardDownload()
{
    if (!downloadFile.isOpen())
        return;
    downloadFile.cancelWriting();
    downloadFile.commit();
}

void MainWindow::sendDownload(const QString& url, FinishedHandler finished,
                              const QString& failureMessage)
{
    // Only web addresses: a file address would copy a local file into the data folder.
    if (!isDownloadAddress(url)) {
        discardDownload();
        showFailure(failureMessage);
        return;
    }
    auto* manager = new QNetworkAccessManager;
    connect(manager, &QNetworkAccessManager::finished, this, finished);
    downloadReply = manager->get(roadRequest(url));
    // A bounded buffer keeps chunks small: unbounded, the network thread piles up the whole
    // file, which the window then copies over and over before writing it.
    downloadReply->setReadBufferSize(kDownloadBufferSize);
    runningReply = downloadReply;
    connect(downloadReply, &QNetworkReply::downloadProgress, this,
            &MainWindow::progressDownloading);
    connect(downloadReply, &QNetworkReply::readyRead, this, &MainWindow::readyReadDownloadedFile);
}

// Puts the download in place under its target name; true when the reply ended without error and
// the whole file reached the disk, else after the message.
bool MainWindow::finishDownload(QNetworkReply* reply, const QString& failureMessage)
{
    if (roadStopped) {
        discardDownload();
        return false;
    }
    if (downloadWriteFailed) {
        discardDownload();
        showFailure(downloadDiskMessage);
        return false;
    }
    if (reply->error() != QNetworkReply::NoError || !isSuccessStatus(reply)) {
        discardDownload();
        showFailure(failureMessage);
        return false;
    }
    qDebug() << "dl finished";
    if (!downloadFile.commit()) {
        showFailure(downloadDiskMessage);
        return false;
    }
    return true;
}

void MainWindow::readyReadDownloadedFile()
{
    const QByteArray data = downloadReply->readAll();
    // The body of an error answer is no part of the file.
    if (!isSuccessStatus(downloadReply) || downloadWriteFailed)
        return;
    // A full disk ends the download at once rather than after the rest of the body.
    if (downloadFile.write(data) != data.size()) {
        downloadWriteFailed = true;
        downloadReply->abort();
    }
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

void MainWindow::checkJava()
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
        if (checkingUnpackedJava)
            showFailure(tr("Файлы java после распаковки архива не совпадают с ожидаемыми"));
        else
            inflateJava();
        return;
    }
    if (!openDownloadFile(QStringLiteral("java.zip"),
                          tr("Невозможно получить доступ к диску для скачивания java")))
        return;
    ui->statusLabel->setText(tr("Загрузка Java"));
    if (!processPendingEvents()) {
        discardDownload();
        return;
    }
    sendDownload(description.archiveUrl, &MainWindow::finishedDownloadingArchive,
                 tr("Не удалось скачать пакет java"));
}

void MainWindow::finishedDownloadingArchive(QNetworkReply* reply)
{
    if (finishDownload(reply, tr("Не удалось скачать пакет java"))) {
        // Checked before the reader sees it: the list names only some of what gets unpacked.
        if (checkFileHash(dataPath() + QLatin1String("java.zip"), description.archiveHash))
            inflateJava();
        else
            showFailure(tr("Скачанный пакет java повреждён"));
    }
    releaseReply(reply);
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
            checkingUnpackedJava = true;
            checkJava();
            checkingUnpackedJava = false;
        }
    }
    unzip.closeArchive();
}

void MainWindow::checkLauncher()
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
    if (checkingDownloadedLauncher) {
        showFailure(tr("Скачанный лаунчер повреждён"));
        return;
    }
    ui->statusLabel->setText(tr("Загрузка лаунчера"));
    if (!processPendingEvents())
        return;
    if (!openDownloadFile(QStringLiteral("launcher.jar"),
                          tr("Невозможно получить доступ к диску для скачивания лаунчера")))
        return;
    sendDownload(description.launcherUrl, &MainWindow::finishedDownloadingLauncher,
                 tr("Не удалось скачать лаунчер"));
}

void MainWindow::finishedDownloadingLauncher(QNetworkReply* reply)
{
    if (finishDownload(reply, tr("Не удалось скачать лаунчер"))) {
        checkingDownloadedLauncher = true;
        checkLauncher();
        checkingDownloadedLauncher = false;
    }
    releaseReply(reply);
}

void MainWindow::startLauncher()
{
    const QString program = dataPath() + QLatin1String("java/bin/java.exe");
    const QStringList arguments{QStringLiteral("-jar"), dataPath() + QLatin1String("launcher.jar")};
    qDebug() << "starting launcher";
#ifndef Q_OS_WIN
    // Files unpacked from a zip archive carry no execute permission.
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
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
