#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "filedigest.h"
#include "unzip.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcessEnvironment>
#include <QThread>
#include <QTimer>
#include <QUrl>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <cerrno>
#include <csignal>
#endif

namespace {

const int launcherWaitMs = 3000;
const int closeDelayMs = 3000;

#ifdef Q_OS_WIN
bool waitForProcessEnd(qint64 pid, int msecs)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    // No handle: the process is already gone.
    if (!process)
        return true;
    const bool ended = WaitForSingleObject(process, static_cast<DWORD>(msecs)) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}
#else
bool processEnded(qint64 pid)
{
    if (::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH)
        return true;
    // A detached process is no child of ours; until its new parent reaps it, it lingers as a zombie.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const int nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0 || nameEnd + 2 >= line.size())
        return false;
    const char state = line.at(nameEnd + 2);
    return state == 'Z' || state == 'X';
}

// Polls because waitpid() cannot reach a detached process.
bool waitForProcessEnd(qint64 pid, int msecs)
{
    QElapsedTimer timer;
    timer.start();
    while (!processEnded(pid)) {
        if (timer.elapsed() >= msecs)
            return false;
        QThread::msleep(5);
    }
    return true;
}
#endif

void releaseReply(QNetworkReply* reply)
{
    reply->manager()->deleteLater();
    reply->deleteLater();
}

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , downloadReply(nullptr)
    , infoUrlTemplate(QStringLiteral(KORVANE_INFO_BASE_URL "/xPLATFORM.json"))
    , dataPathTemplate(QStringLiteral("APPDATA/Korvane/"))
    , infoUrlExpanded(false)
    , dataPathExpanded(false)
    , checkingUnpackedJava(false)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Minecraft Korvane launcher"));
    setFixedSize(size());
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
    ui->statusLabel->setText(tr("Загрузка"));
    ui->infoLabel->setText(QString());
    ui->retryButton->hide();
    ui->progressBar->setValue(0);
    ui->progressBar->setMaximum(0);
    QCoreApplication::processEvents();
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
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString architecture = env.value(QStringLiteral("PROCESSOR_ARCHITECTURE"));
    // A 32-bit process on 64-bit Windows sees x86 plus the machine's own architecture here.
    const bool emulated = env.contains(QStringLiteral("PROCESSOR_ARCHITEW6432"));
    return architecture.contains(QLatin1String("86")) && emulated ? QStringLiteral("64")
                                                                  : QStringLiteral("86");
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
        const QString appData =
            QProcessEnvironment::systemEnvironment().value(QStringLiteral("APPDATA"));
        dataPathTemplate.replace(QLatin1String("APPDATA"), appData);
        dataPathTemplate.replace(QLatin1Char('\\'), QLatin1Char('/'));
        dataPathExpanded = true;
    }
    return dataPathTemplate;
}

void MainWindow::requestInfo()
{
    auto* manager = new QNetworkAccessManager;
    const QNetworkRequest request(QUrl(infoUrl(), QUrl::TolerantMode));
    connect(manager, SIGNAL(finished(QNetworkReply*)), this, SLOT(onInfoReceived(QNetworkReply*)));
    manager->get(request);
}

void MainWindow::onInfoReceived(QNetworkReply* reply)
{
    if (reply->error() != QNetworkReply::NoError) {
        showFailure(tr("Не удалось получить ответ от сервера. \n"
                       "Проверьте свое интернет-подключение.\n\n(")
                    + reply->errorString() + QLatin1Char(')'));
    } else {
        const QJsonObject description = QJsonDocument::fromJson(reply->readAll()).object();
        const QJsonObject files = description.value(QLatin1String("files")).toObject();
        const QJsonObject archive = description.value(QLatin1String("archive")).toObject();
        const QJsonObject launcher = description.value(QLatin1String("launcher")).toObject();
        archiveHash = archive.value(QLatin1String("hash")).toString();
        archiveUrl = archive.value(QLatin1String("url")).toString();
        launcherHash = launcher.value(QLatin1String("hash")).toString();
        launcherUrl = launcher.value(QLatin1String("url")).toString();
        javaFiles = files.toVariantMap();
        checkJava();
    }
    releaseReply(reply);
}

bool MainWindow::checkFileHash(const QString& fileName, const QString& expectedHash)
{
    return fileMatchesSha1(fileName, expectedHash);
}

bool MainWindow::checkAllJavaFiles(QVariantMap files)
{
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const QString path = dataPath() + QLatin1String("java/") + it.key();
        if (!checkFileHash(path, it.value().toString())) {
            qDebug() << "file " << path << "invalid";
            return false;
        }
    }
    qDebug() << "checkAllFiles ok";
    return true;
}

bool MainWindow::openDownloadFile(const QString& targetName, const QString& diskMessage)
{
    downloadFile.setFileName(dataPath() + targetName);
    const bool opened = QDir(dataPath()).mkpath(QStringLiteral("."))
                        && downloadFile.open(QIODevice::WriteOnly);
    if (!opened)
        showFailure(diskMessage);
    return opened;
}

void MainWindow::sendDownload(const QString& url, const char* finishedSlot)
{
    auto* manager = new QNetworkAccessManager;
    const QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    connect(manager, SIGNAL(finished(QNetworkReply*)), this, finishedSlot);
    downloadReply = manager->get(request);
    connect(downloadReply, SIGNAL(downloadProgress(qint64,qint64)),
            this, SLOT(progressDownloading(qint64,qint64)));
    connect(downloadReply, SIGNAL(readyRead()), this, SLOT(readyReadDownloadedFile()));
}

// Closes the download file; true when the reply ended without error, else after the message.
bool MainWindow::finishDownload(QNetworkReply* reply, const QString& failureMessage)
{
    if (reply->error() != QNetworkReply::NoError) {
        showFailure(failureMessage);
        downloadFile.close();
        return false;
    }
    qDebug() << "dl finished";
    downloadFile.close();
    return true;
}

void MainWindow::readyReadDownloadedFile()
{
    // A short write is caught later by the digest and runtime checks.
    downloadFile.write(downloadReply->readAll());
}

void MainWindow::progressDownloading(qint64 current, qint64 total)
{
    ui->progressBar->setMaximum(static_cast<int>(total));
    ui->progressBar->setValue(static_cast<int>(current));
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
    ui->statusLabel->setText(tr("Загрузка..."));
    ui->infoLabel->setText(QString());
    ui->progressBar->setValue(0);
    ui->progressBar->setMaximum(0);
    QCoreApplication::processEvents();

    if (checkAllJavaFiles(javaFiles)) {
        checkLauncher();
        return;
    }
    if (checkFileHash(dataPath() + QLatin1String("java.zip"), archiveHash)) {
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
    QCoreApplication::processEvents();
    sendDownload(archiveUrl, SLOT(finishedDownloadingArchive(QNetworkReply*)));
}

void MainWindow::finishedDownloadingArchive(QNetworkReply* reply)
{
    if (finishDownload(reply, tr("Не удалось скачать пакет java")))
        inflateJava();
    releaseReply(reply);
}

void MainWindow::inflateJava()
{
    qDebug() << "inflating";
    ui->progressBar->setValue(0);
    ui->progressBar->setMaximum(0);
    ui->statusLabel->setText(tr("Распаковка java"));
    QCoreApplication::processEvents();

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
    ui->statusLabel->setText(tr("Загрузка...."));
    ui->infoLabel->setText(QString());
    ui->progressBar->setValue(0);
    ui->progressBar->setMaximum(0);
    QCoreApplication::processEvents();

    if (checkFileHash(dataPath() + QLatin1String("launcher.jar"), launcherHash)) {
        startLauncher();
        return;
    }
    ui->statusLabel->setText(tr("Загрузка лаунчера"));
    QCoreApplication::processEvents();
    if (!openDownloadFile(QStringLiteral("launcher.jar"),
                          tr("Невозможно получить доступ к диску для скачивания лаунчера")))
        return;
    sendDownload(launcherUrl, SLOT(finishedDownloadingLauncher(QNetworkReply*)));
}

void MainWindow::finishedDownloadingLauncher(QNetworkReply* reply)
{
    if (finishDownload(reply, tr("Не удалось скачать лаунчер")))
        checkLauncher();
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
    const bool started = launcherProcess.startDetached(&pid);
    hide();
    if (started && waitForProcessEnd(pid, launcherWaitMs)) {
        launcherProcess.startDetached();
        QTimer::singleShot(closeDelayMs, this, SLOT(close()));
    } else {
        close();
    }
}
