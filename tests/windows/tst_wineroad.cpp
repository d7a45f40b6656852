// The 64-bit Windows program under wine, against the description server in this process.
// Its "java.exe" is a Windows stand-in that records each start in a file and then ends or lingers.
#include "e2efixture.h"
#include "httptestserver.h"
#include "infopublisher.h"
#include "testcontent.h"
#include "testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <functional>
#include <memory>

namespace {

const QString programTitle = QStringLiteral("Minecraft Korvane launcher");
const QString failureTitle = QStringLiteral("Ошибка");
// Middle of the retry button in the window's client area.
const QPoint retryButtonCentre(805, 417);
// A zone half an hour off any whole-hour error, without summer time, for this side and wine alike.
const char timeZone[] = "Asia/Kolkata";
const int roadTimeoutMs = 120000;

// Checks the condition every 100 ms while events run, so the server in this process answers.
bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(100);
    }
    return true;
}

QStringList recordLines(const QString& path, const QString& kind)
{
    QStringList lines;
    for (const QByteArray& line : readFile(path).split('\n')) {
        if (line.startsWith(kind.toUtf8() + ' '))
            lines << QString::fromUtf8(line);
    }
    return lines;
}

// Runs a program of wine's own and returns what it printed, trimmed.
QString wineOutput(const QProcessEnvironment& environment, const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(KORVANE_WINE64), arguments);
    process.waitForFinished(roadTimeoutMs);
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

} // namespace

class WineRoadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanRoad_data();
    void cleanRoad();
    void warmRoad();
    void launcherEndingWithinTheWaitIsStartedTwice();
    void launcherOutlivesTheProgram();
    void unpackedFilesCarryTheArchiveTimes();
    void failureBoxAndRetry();
    void windowUnderWine();

private:
    QProcessEnvironment wineEnvironment() const;
    bool publish();
    bool startProgram(const QProcessEnvironment& environment);
    bool startProgram() { return startProgram(wineEnvironment()); }
    bool waitForProgramEnd();
    bool runHelper(const QStringList& arguments);
    QString windowsPath(const QString& path) const;
    QString recordPath() const { return work->path() + QStringLiteral("/starts.txt"); }
    QString runtimeDir() const { return work->path() + QStringLiteral("/runtime"); }
    QString expectedStart() const;

    QDateTime runtimeTime; // what the runtime's files carry: local, with the even seconds zip keeps
    QString prefix;
    QString appData; // as the program sees it, with backslashes
    QString dataDir; // the same folder on this side, ending with "/"
    std::unique_ptr<QTemporaryDir> work;
    std::unique_ptr<HttpTestServer> server;
    std::unique_ptr<QProcess> program;
    Publication publication;
};

QProcessEnvironment WineRoadTest::wineEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The Windows program links the Windows platform only.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("WINEPREFIX"), prefix);
    environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // No prompts for the .NET and HTML runtimes while the prefix is made.
    environment.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
    if (work)
        environment.insert(QStringLiteral("KORVANE_STANDIN_RECORD"), windowsPath(recordPath()));
    return environment;
}

QString WineRoadTest::windowsPath(const QString& path) const
{
    // Wine's drive Z: is the root of this file system.
    return QStringLiteral("Z:") + QDir::toNativeSeparators(path).replace('/', '\\');
}

QString WineRoadTest::expectedStart() const
{
    return QStringLiteral("-jar\t") + QString(appData).replace('\\', '/')
        + QStringLiteral("/Korvane/launcher.jar");
}

void WineRoadTest::initTestCase()
{
    QVERIFY2(!qgetenv("DISPLAY").isEmpty(), "the wine tests need an X display (Xvfb)");
    QVERIFY2(QFileInfo(QStringLiteral(KORVANE_PROGRAM)).isFile(), KORVANE_PROGRAM);
    qputenv("TZ", timeZone);
    tzset();
    runtimeTime = QDateTime(QDate(2011, 6, 5), QTime(14, 23, 44));
    // A fresh prefix for every run of the suite.
    prefix = QDir::currentPath() + QStringLiteral("/wineprefix");
    QDir(prefix).removeRecursively();
    const QProcessEnvironment environment = wineEnvironment();
    QProcess boot;
    boot.setProcessEnvironment(environment);
    boot.start(QStringLiteral(KORVANE_WINE64), {QStringLiteral("wineboot"), QStringLiteral("-i")});
    QVERIFY(boot.waitForFinished(300000));
    QCOMPARE(boot.exitCode(), 0);
    appData = wineOutput(
        environment,
        {QStringLiteral("cmd.exe"), QStringLiteral("/c"), QStringLiteral("echo %APPDATA%")});
    QVERIFY2(appData.startsWith(QLatin1String("C:\\")), qPrintable(appData));
    dataDir =
        wineOutput(environment, {QStringLiteral("winepath.exe"), QStringLiteral("-u"), appData})
        + QStringLiteral("/Korvane/");
    QVERIFY2(dataDir.startsWith(prefix), qPrintable(dataDir));
}

void WineRoadTest::init()
{
    work.reset(new QTemporaryDir);
    QVERIFY(work->isValid());
    QDir(dataDir).removeRecursively();
    server.reset(new HttpTestServer);
    const QUrl base(QStringLiteral(KORVANE_INFO_BASE_URL));
    QVERIFY2(server->listen(quint16(base.port())), qPrintable(server->errorString()));
    QVERIFY(publish());
}

void WineRoadTest::cleanup()
{
    // Ends whatever still runs in this prefix (only there): the program, lingering stand-ins,
    // message boxes.
    for (const QString& option : {QStringLiteral("-k"), QStringLiteral("-w")}) {
        QProcess server;
        server.setProcessEnvironment(wineEnvironment());
        server.start(QStringLiteral(KORVANE_WINESERVER), {option});
        server.waitForFinished(60000);
    }
    program.reset();
    server.reset();
    if (QTest::currentTestFailed())
        qInfo().noquote() << "program output:" << readFile(work->path() + "/program.log");
    work.reset();
}

// A runtime of the stand-in, a large module and a small text, all with the same known time.
bool WineRoadTest::publish()
{
    const QString java = runtimeDir() + QStringLiteral("/bin/java.exe");
    if (!writeFile(java, readFile(QStringLiteral(KORVANE_STANDIN_JAVA)))
        || !writeFile(runtimeDir() + "/lib/modules", testContent(300000, 7, ContentKind::Noise))
        || !writeFile(runtimeDir() + "/release", "JAVA_VERSION=\"0-wine\"\n")
        || !writeFile(work->path() + "/launcher.jar", testContent(80000, 11, ContentKind::Noise)))
        return false;
    for (const QString& name : infopublisher::runtimeFiles(runtimeDir())) {
        QFile file(runtimeDir() + '/' + name);
        if (!file.open(QIODevice::ReadWrite)
            || !file.setFileTime(runtimeTime, QFileDevice::FileModificationTime))
            return false;
    }
    QString error;
    if (!infopublisher::publish(runtimeDir(), work->path() + "/launcher.jar",
                                work->path() + "/server", server->baseUrl(), &publication,
                                &error)) {
        qWarning() << error;
        return false;
    }
    const QHash<QString, HttpRoute> routes = infopublisher::routes(publication);
    for (auto it = routes.cbegin(); it != routes.cend(); ++it)
        server->setRoute(it.key(), it.value());
    return true;
}

bool WineRoadTest::startProgram(const QProcessEnvironment& environment)
{
    program.reset(new QProcess);
    program->setProcessEnvironment(environment);
    // A file, not a pipe: a lingering launcher inherits it.
    program->setStandardOutputFile(work->path() + "/program.log", QIODevice::Append);
    program->setStandardErrorFile(work->path() + "/program.log", QIODevice::Append);
    program->start(QStringLiteral(KORVANE_WINE64), {QStringLiteral(KORVANE_PROGRAM)});
    return program->waitForStarted(30000);
}

bool WineRoadTest::waitForProgramEnd()
{
    if (!waitFor([this] { return program->state() == QProcess::NotRunning; }, roadTimeoutMs)) {
        qWarning("the program is still running");
        return false;
    }
    if (program->exitStatus() != QProcess::NormalExit || program->exitCode() != 0) {
        qWarning("the program ended with %d (%s)", program->exitCode(),
                 qPrintable(program->errorString()));
        return false;
    }
    return true;
}

bool WineRoadTest::runHelper(const QStringList& arguments)
{
    QProcess helper;
    helper.setProcessEnvironment(wineEnvironment());
    helper.start(QStringLiteral(KORVANE_WINE64),
                 QStringList{QStringLiteral(KORVANE_WINHELPER)} + arguments);
    return waitFor([&helper] { return helper.state() == QProcess::NotRunning; }, 60000)
        && helper.exitCode() == 0;
}

void WineRoadTest::cleanRoad_data()
{
    QTest::addColumn<QString>("architecture");
    QTest::addColumn<QString>("architectureW6432");
    // Wine sets both for its own processes; a 64-bit program asks for the 64-bit runtime
    // whatever they say.
    QTest::newRow("as wine sets them") << QString() << QString();
    QTest::newRow("x86 with W6432 passed in") << QStringLiteral("x86") << QStringLiteral("AMD64");
    QTest::newRow("AMD64 passed in") << QStringLiteral("AMD64") << QString();
}

void WineRoadTest::cleanRoad()
{
    QFETCH(QString, architecture);
    QFETCH(QString, architectureW6432);
    QProcessEnvironment environment = wineEnvironment();
    if (!architecture.isEmpty())
        environment.insert(QStringLiteral("PROCESSOR_ARCHITECTURE"), architecture);
    if (!architectureW6432.isEmpty())
        environment.insert(QStringLiteral("PROCESSOR_ARCHITEW6432"), architectureW6432);
    environment.insert(QStringLiteral("KORVANE_STANDIN_LINGER_MS"), QStringLiteral("10000"));

    QVERIFY(startProgram(environment));
    QVERIFY(waitForProgramEnd());
    QCOMPARE(e2e::requestedPaths(*server),
             (QStringList{QStringLiteral("/x64.json"), QStringLiteral("/java.zip"),
                          QStringLiteral("/launcher.jar")}));
    for (auto it = publication.files.cbegin(); it != publication.files.cend(); ++it)
        QCOMPARE(infopublisher::sha1Hex(readFile(dataDir + "java/" + it.key())),
                 it.value().toString());
    QCOMPARE(readFile(dataDir + "launcher.jar"), publication.launcher);
    QCOMPARE(readFile(dataDir + "java.zip"), publication.archive);
    const QStringList starts = recordLines(recordPath(), QStringLiteral("start"));
    QCOMPARE(starts.size(), 1);
    QCOMPARE(starts.first().section('\t', 1), expectedStart());
}

void WineRoadTest::warmRoad()
{
    QVERIFY(startProgram());
    QVERIFY(waitForProgramEnd());
    QCOMPARE(recordLines(recordPath(), QStringLiteral("start")).size(), 2);
    server->clearRequests();
    QFile::remove(recordPath());
    // Nothing may be fetched again: a second download would fail here.
    server->setRoute(infopublisher::archivePath, HttpRoute::withStatus(404));
    server->setRoute(infopublisher::launcherPath, HttpRoute::withStatus(404));

    QVERIFY(startProgram());
    QVERIFY(waitForProgramEnd());
    QCOMPARE(e2e::requestedPaths(*server), QStringList{QStringLiteral("/x64.json")});
    const QStringList starts = recordLines(recordPath(), QStringLiteral("start"));
    QCOMPARE(starts.size(), 2);
    QCOMPARE(starts.last().section('\t', 1), expectedStart());
}

void WineRoadTest::launcherEndingWithinTheWaitIsStartedTwice()
{
    QVERIFY(startProgram());
    QVERIFY(waitForProgramEnd());
    const qint64 ended = QDateTime::currentMSecsSinceEpoch();
    const QStringList starts = recordLines(recordPath(), QStringLiteral("start"));
    QCOMPARE(starts.size(), 2);
    // The window closes 3 s after the second start was asked for; the stand-in's creation time
    // is that moment, however long wine then took to bring it up. Allow for clock steps.
    const qint64 secondCreated = starts.last().section('\t', 0, 0).section(' ', 2).toLongLong();
    // A stand-in that could not read its creation time records 0, which would pass any wait.
    QVERIFY2(secondCreated > 0, qPrintable(starts.last()));
    QVERIFY2(ended - secondCreated >= 2900, qPrintable(QString::number(ended - secondCreated)));
    QCOMPARE(starts.first().section('\t', 1), expectedStart());
    QCOMPARE(starts.last().section('\t', 1), expectedStart());
}

void WineRoadTest::launcherOutlivesTheProgram()
{
    QProcessEnvironment environment = wineEnvironment();
    environment.insert(QStringLiteral("KORVANE_STANDIN_LINGER_MS"), QStringLiteral("15000"));
    QVERIFY(startProgram(environment));
    QVERIFY(waitForProgramEnd());
    // The program waited for the running launcher, did not start it again and ended before it.
    QCOMPARE(recordLines(recordPath(), QStringLiteral("start")).size(), 1);
    QCOMPARE(recordLines(recordPath(), QStringLiteral("end")).size(), 0);
    QVERIFY(waitFor([this] { return recordLines(recordPath(), QStringLiteral("end")).size() == 1; },
                    roadTimeoutMs));
    QCOMPARE(recordLines(recordPath(), QStringLiteral("start")).size(), 1);
}

void WineRoadTest::unpackedFilesCarryTheArchiveTimes()
{
    QVERIFY(startProgram());
    QVERIFY(waitForProgramEnd());
    QCOMPARE(infopublisher::runtimeFiles(dataDir + "java"),
             infopublisher::runtimeFiles(runtimeDir()));
    for (const QString& name : infopublisher::runtimeFiles(runtimeDir())) {
        QFileInfo unpacked(dataDir + "java/" + name);
        QVERIFY2(unpacked.lastModified() == runtimeTime,
                 qPrintable(name + ": " + unpacked.lastModified().toString(Qt::ISODate)));
    }
}

void WineRoadTest::failureBoxAndRetry()
{
    server->setRoute(QStringLiteral("/x64.json"), HttpRoute::withStatus(500, "Broken\n"));
    QVERIFY(startProgram());
    QVERIFY(waitFor([this] { return server->requestCount(QStringLiteral("/x64.json")) == 1; },
                    roadTimeoutMs));
    QVERIFY(runHelper({QStringLiteral("close"), failureTitle}));
    server->setRoute(QStringLiteral("/x64.json"),
                     infopublisher::routes(publication).value(QStringLiteral("/x64.json")));
    // The retry button shows once the box is gone; click until the second request arrives.
    QVERIFY(waitFor(
        [this] {
            if (server->requestCount(QStringLiteral("/x64.json")) > 1)
                return true;
            runHelper({QStringLiteral("click"), programTitle,
                       QString::number(retryButtonCentre.x()),
                       QString::number(retryButtonCentre.y())});
            return false;
        },
        roadTimeoutMs));
    QVERIFY(waitForProgramEnd());
    QCOMPARE(e2e::requestedPaths(*server),
             (QStringList{QStringLiteral("/x64.json"), QStringLiteral("/x64.json"),
                          QStringLiteral("/java.zip"), QStringLiteral("/launcher.jar")}));
    QCOMPARE(recordLines(recordPath(), QStringLiteral("start")).size(), 2);
}

void WineRoadTest::windowUnderWine()
{
    // The window stays busy with the runtime download half done.
    server->setRoute(infopublisher::archivePath,
                     infopublisher::routes(publication)
                         .value(infopublisher::archivePath)
                         .stalledAfter(publication.archive.size() / 2));
    QVERIFY(startProgram());
    QVERIFY(waitFor([this] { return server->requestCount(infopublisher::archivePath) == 1; },
                    roadTimeoutMs));
    const QString bitmap = QDir::currentPath() + QStringLiteral("/window-wine.bmp");
    QFile::remove(bitmap);
    QVERIFY(runHelper({QStringLiteral("shot"), programTitle, windowsPath(bitmap)}));
    const QImage image(bitmap);
    QVERIFY(!image.isNull());
    QVERIFY2(image.width() >= 900 && image.height() >= 506,
             qPrintable(QStringLiteral("%1x%2").arg(image.width()).arg(image.height())));
    QVERIFY(image.save(QDir::currentPath() + QStringLiteral("/window-wine.png")));
    QVERIFY(runHelper({QStringLiteral("close"), programTitle}));
    QVERIFY(waitForProgramEnd());
    QCOMPARE(recordLines(recordPath(), QStringLiteral("start")).size(), 0);
}

QTEST_GUILESS_MAIN(WineRoadTest)
#include "tst_wineroad.moc"
