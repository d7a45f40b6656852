#include "archivebuilder.h"
#include "httptestserver.h"
#include "programrun.h"
#include "roadfixture.h"
#include "unzip.h"
#include "windowtexts.h"
#include "zlibhelpers.h"

#include <QLockFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

namespace {

const QString lockName = QStringLiteral("bootstrapper.lock");

// A gzip stream that unpacks to 1 GiB, about 1 MiB on the wire; made once, since it takes seconds.
const QByteArray& gzipOfOneGiB()
{
    static const QByteArray body = gzipOfZeros(qint64(1) << 30);
    return body;
}

// What a copy that is gone may have left under the lock's name.
enum class Leftover { File, Folder, LinkToFile, LinkToNothing, Fifo };

// What stands at path, a link not followed.
QString kindAt(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        return QStringLiteral("link to ") + info.symLinkTarget();
    if (!info.exists())
        return QStringLiteral("nothing");
    if (info.isDir())
        return QStringLiteral("folder");
    return info.isFile() ? QStringLiteral("file") : QStringLiteral("other");
}

// Ended by itself with exit code 0, as a quiet end and a completed road both do.
bool endedWell(const ProgramRun& run)
{
    return run.ended && run.exitStatus == QProcess::NormalExit && run.exitCode == 0;
}

// A runtime whose modules unpack to 256 MiB of zeros, so that a copy can be caught unpacking
// them, with its java.exe. Made once, since deflating them takes seconds.
struct LargeRuntime
{
    QByteArray javaExe;
    QByteArray modules;
    QByteArray archive;
};

const LargeRuntime& largeRuntime()
{
    static const LargeRuntime runtime = [] {
        LargeRuntime made;
        made.javaExe = roadfixture::fakeJava();
        made.modules = QByteArray(256 * 1024 * 1024, '\0');
        made.archive = buildArchive(
            {entry("bin/java.exe", made.javaExe, true), entry("lib/modules", made.modules, true)});
        return made;
    }();
    return runtime;
}

// What a killed copy leaves when nothing clears it: a download's temporary file in the data
// folder, the unpack's below java/.
const QRegularExpression
    kDownloadTemporary(QStringLiteral("^(java\\.zip|launcher\\.jar)\\.[0-9a-f]{8}\\.part$"));
const QRegularExpression kUnpackTemporary(QStringLiteral("(^|/)\\.[0-9a-f]{8}\\.part$"));

QStringList temporariesBelow(const QString& dataDir)
{
    QStringList found;
    for (const QString& path : roadfixture::filesBelow(dataDir).keys()) {
        if (kDownloadTemporary.match(path).hasMatch()
            || (path.startsWith(QLatin1String("java/")) && kUnpackTemporary.match(path).hasMatch()))
            found << path;
    }
    return found;
}

} // namespace

Q_DECLARE_METATYPE(Leftover)

using namespace roadfixture;
using namespace windowtexts;

// Runs the built program as a child process, its description and downloads served through
// the test server acting as its HTTP proxy.
class TestLauncherProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void launcherOutlivesTheProgram();
    void endToEndFromDescriptionToLauncherStart();
    void secondCopyEndsQuietlyWhileTheLockIsHeld();
    void lockOfACopyThatDiedIsTakenOver();
    void leftoverUnderTheLockNameKeepsNoCopyOut_data();
    void leftoverUnderTheLockNameKeepsNoCopyOut();
    void liveCopyKeepsTheNextOutUntilItIsKilled_data();
    void liveCopyKeepsTheNextOutUntilItIsKilled();
    void launcherLeftRunningHoldsNoLock();
    void linkInTheRuntimeIsNeverFollowed_data();
    void linkInTheRuntimeIsNeverFollowed();
    void encodedAnswerArrivesAsItIs_data();
    void encodedAnswerArrivesAsItIs();
    void killedCopysTemporariesGoWithTheNextRun_data();
    void killedCopysTemporariesGoWithTheNextRun();

private:
    void placeEverything(const QByteArray& javaExe) const;
    ProgramRun runLauncher() const;
    void verifyLauncherStarted() const;
    QString dataDir() const { return m_root->path() + QStringLiteral("/Korvane/"); }
    QString logPath() const { return m_root->path() + QStringLiteral("/launches.log"); }

    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<HttpTestServer> m_server;
};

void TestLauncherProcess::initTestCase()
{
    if (!QStringLiteral(KORVANE_INFO_BASE_URL).startsWith(QLatin1String("http://")))
        QSKIP("the test proxy serves plain-HTTP description addresses only");
    QVERIFY(QFile::exists(QStringLiteral(KORVANE_LAUNCHER_BINARY)));
}

void TestLauncherProcess::init()
{
    m_root.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/korvane run-XXXXXX")));
    QVERIFY(m_root->isValid());
    m_server.reset(new HttpTestServer);
    QVERIFY(m_server->listen());
}

void TestLauncherProcess::cleanup()
{
    m_server.reset();
    m_root.reset();
}

// The runtime with this java.exe and a launcher, in place and published: the road goes straight
// to the launcher's start.
void TestLauncherProcess::placeEverything(const QByteArray& javaExe) const
{
    const QByteArray launcher("launcher");
    QVERIFY(writeFile(dataDir() + "java/bin/java.exe", javaExe));
    QVERIFY(writeFile(dataDir() + "launcher.jar", launcher));
    m_server->setRoute(
        QStringLiteral("/x86.json"),
        HttpRoute::ok(description({{"bin/java.exe", sha1(javaExe)}}, "", sha1(launcher))));
}

ProgramRun TestLauncherProcess::runLauncher() const
{
    return runProgram(QStringLiteral(KORVANE_LAUNCHER_BINARY),
                      programEnvironment(m_root->path(), m_server->baseUrl()));
}

// The launcher was started from the data folder, at least once.
void TestLauncherProcess::verifyLauncherStarted() const
{
    QTRY_VERIFY(!startLines(logPath()).isEmpty());
    QCOMPARE(startLines(logPath()).first(), expectedStart(dataDir()));
}

void TestLauncherProcess::launcherOutlivesTheProgram()
{
    const QString dataDir = this->dataDir();
    const QString log = logPath();
    const QString release = m_root->path() + QStringLiteral("/release");
    placeEverything(fakeJava(log, release));

    const ProgramRun run = runLauncher();
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 0);
    // The program waited for the launcher, gave up after 3000 ms and ended at once.
    QVERIFY2(run.elapsedMs >= 2900, QByteArray::number(run.elapsedMs));
    QCOMPARE(startLines(log).size(), 1);
    QVERIFY(!logLines(log).contains(QStringLiteral("end")));

    // The launcher is still there to finish its work after the program is gone.
    QVERIFY(writeFile(release, QByteArray()));
    QTRY_VERIFY_WITH_TIMEOUT(logLines(log).contains(QStringLiteral("end")), 10000);
    QCOMPARE(startLines(log), QStringList{expectedStart(dataDir)});
}

void TestLauncherProcess::endToEndFromDescriptionToLauncherStart()
{
    const QString dataDir = this->dataDir();
    const QString log = logPath();
    const QByteArray javaExe = fakeJava(log);
    const QByteArray rt(40000, 'r');
    const QByteArray launcher(70000, 'j');
    // The runtime is already unpacked; the launcher is not there yet.
    QVERIFY(writeFile(dataDir + "java/bin/java.exe", javaExe));
    QVERIFY(writeFile(dataDir + "java/lib/rt.jar", rt));

    m_server->setRoute(
        QStringLiteral("/x86.json"),
        HttpRoute::ok(description({{"bin/java.exe", sha1(javaExe)}, {"lib/rt.jar", sha1(rt)}},
                                  sha1("no archive needed"), sha1(launcher))));
    m_server->setRoute(QStringLiteral("/launcher.jar"), HttpRoute::ok(launcher));

    const ProgramRun run = runLauncher();
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 0);

    QStringList targets;
    for (const HttpRequestRecord& request : m_server->requests())
        targets << request.target;
    QCOMPARE(targets,
             QStringList({QStringLiteral(KORVANE_INFO_BASE_URL "/x86.json"),
                          downloadUrl(QStringLiteral("launcher.jar"))}));
    QCOMPARE(readFile(dataDir + "launcher.jar"), launcher);
    QVERIFY(!QFile::exists(dataDir + "java.zip"));

    // Ended within 3000 ms, so started twice; the window closed 3000 ms after the second start.
    const QString start = expectedStart(dataDir);
    QTRY_COMPARE(startLines(log), QStringList({start, start}));
    QVERIFY2(run.elapsedMs >= 2900, QByteArray::number(run.elapsedMs));

    QStringList debugLines;
    for (const QString& line : run.errors.split(QLatin1Char('\n'))) {
        for (const char* expected :
             {"checkAllFiles ok", "check launcher", "dl finished", "starting launcher"}) {
            if (line.contains(QLatin1String(expected)))
                debugLines << QLatin1String(expected);
        }
    }
    QCOMPARE(debugLines,
             QStringList({"checkAllFiles ok", "check launcher", "dl finished", "check launcher",
                          "starting launcher"}));
}

// With everything in place, a copy that took the data folder would start the launcher at once.
void TestLauncherProcess::secondCopyEndsQuietlyWhileTheLockIsHeld()
{
    const QString dataDir = this->dataDir();
    placeEverything(fakeJava(logPath()));
    // The first copy, as far as the second can tell.
    QLockFile firstCopy(dataDir + lockName);
    QVERIFY(firstCopy.tryLock());
    const QMap<QString, QByteArray> before = filesBelow(dataDir);

    const ProgramRun run = runLauncher();
    // A message box would have held it until killed.
    QVERIFY(run.ended);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 0);
    QVERIFY(m_server->requests().isEmpty());
    QCOMPARE(filesBelow(dataDir), before);
    QTest::qWait(300);
    QVERIFY(startLines(logPath()).isEmpty());
}

void TestLauncherProcess::lockOfACopyThatDiedIsTakenOver()
{
    // A copy killed at its message box leaves its lock behind.
    const ProgramRun died =
        runProgramToMessage(QStringLiteral(KORVANE_LAUNCHER_BINARY),
                            programEnvironment(m_root->path(), m_server->baseUrl()));
    QVERIFY2(died.message.startsWith(descriptionFailed), qPrintable(died.message));
    QVERIFY(QFileInfo::exists(dataDir() + lockName));

    // The next copy goes the whole way, up to the launcher's download here.
    m_server->setRoute(QStringLiteral("/x86.json"),
                       HttpRoute::ok(description({}, "", sha1("launcher"))));
    const ProgramRun next =
        runProgramToMessage(QStringLiteral(KORVANE_LAUNCHER_BINARY),
                            programEnvironment(m_root->path(), m_server->baseUrl()));
    QCOMPARE(next.message, launcherFailed);
    QCOMPARE(requestedPaths(*m_server), QStringList({"/x86.json", "/x86.json", "/launcher.jar"}));
}

void TestLauncherProcess::leftoverUnderTheLockNameKeepsNoCopyOut_data()
{
    QTest::addColumn<Leftover>("leftover");
    QTest::addColumn<QByteArray>("content");

    const QByteArray otherHost("99999\nKorvaneLauncher\nOLD-PC\n");
    QTest::newRow("record of another host") << Leftover::File << otherHost;
    // The data folder roams between computers; host names differ in case between systems.
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    QByteArray otherCase = host;
    for (char& c : otherCase)
        c = QChar::isLower(c) ? char(QChar::toUpper(c)) : char(QChar::toLower(c));
    if (otherCase != host) {
        QTest::newRow("record of this host in other letter case")
            << Leftover::File << "99999\nKorvaneLauncher\n" + otherCase + "\n";
    }
    QTest::newRow("record of a live process of another host")
        << Leftover::File
        << QByteArray::number(QCoreApplication::applicationPid()) + "\nKorvaneLauncher\nOLD-PC\n";
    QTest::newRow("empty file") << Leftover::File << QByteArray();
    QTest::newRow("NUL bytes") << Leftover::File << QByteArray(64, '\0');
    QTest::newRow("folder") << Leftover::Folder << QByteArray();
    QTest::newRow("link to a file elsewhere") << Leftover::LinkToFile << otherHost;
    QTest::newRow("link to nothing") << Leftover::LinkToNothing << QByteArray();
    QTest::newRow("FIFO") << Leftover::Fifo << QByteArray();
}

// Whatever lies under the lock's name, no copy runs: the road goes the whole way, and what lies
// there stays as it is, with nothing written through a link.
void TestLauncherProcess::leftoverUnderTheLockNameKeepsNoCopyOut()
{
    QFETCH(Leftover, leftover);
    QFETCH(QByteArray, content);

    const QString lock = dataDir() + lockName;
    const QString elsewhere = m_root->path() + QStringLiteral("/elsewhere");
    placeEverything(fakeJava(logPath()));
    switch (leftover) {
    case Leftover::File:
        QVERIFY(writeFile(lock, content));
        break;
    case Leftover::Folder:
        QVERIFY(QDir().mkpath(lock));
        break;
    case Leftover::LinkToFile:
        QVERIFY(writeFile(elsewhere, content));
        QVERIFY(QFile::link(elsewhere, lock));
        break;
    case Leftover::LinkToNothing:
        QVERIFY(QFile::link(elsewhere, lock));
        break;
    case Leftover::Fifo:
        QVERIFY(::mkfifo(QFile::encodeName(lock).constData(), 0600) == 0);
        break;
    }
    const QString kindBefore = kindAt(lock);
    const QMap<QString, QByteArray> before = filesBelow(dataDir());

    QVERIFY(endedWell(runLauncher()));
    QCOMPARE(requestedPaths(*m_server), QStringList{"/x86.json"});
    verifyLauncherStarted();

    QCOMPARE(kindAt(lock), kindBefore);
    QCOMPARE(filesBelow(dataDir()), before);
    QCOMPARE(QFileInfo::exists(elsewhere), leftover == Leftover::LinkToFile);
    if (leftover == Leftover::LinkToFile)
        QCOMPARE(readFile(elsewhere), content);
}

void TestLauncherProcess::liveCopyKeepsTheNextOutUntilItIsKilled_data()
{
    QTest::addColumn<bool>("atMessage");

    QTest::newRow("first copy waiting for the description") << false;
    QTest::newRow("first copy at its message box") << true;
}

void TestLauncherProcess::liveCopyKeepsTheNextOutUntilItIsKilled()
{
    QFETCH(bool, atMessage);

    const QByteArray javaExe = fakeJava(logPath());
    placeEverything(javaExe);
    m_server->setRoute(QStringLiteral("/x86.json"),
                       atMessage ? HttpRoute::withStatus(404)
                                 : HttpRoute::ok("{}").stalledBeforeHeaders());
    BackgroundProgram first(QStringLiteral(KORVANE_LAUNCHER_BINARY),
                            programEnvironment(m_root->path(), m_server->baseUrl()));
    QVERIFY(first.isRunning());
    if (atMessage)
        QVERIFY(first.waitForMessage().startsWith(descriptionFailed));
    else
        QTRY_COMPARE(m_server->requestCount(QStringLiteral("/x86.json")), 1);
    const QMap<QString, QByteArray> before = filesBelow(dataDir());

    // With everything in place, a copy that took the data folder would start the launcher.
    QVERIFY(endedWell(runLauncher()));
    QCOMPARE(requestedPaths(*m_server), QStringList{"/x86.json"});
    QCOMPARE(filesBelow(dataDir()), before);
    QVERIFY(first.isRunning());

    // Killed, the first copy leaves nothing that keeps the next one out.
    first.kill();
    placeEverything(javaExe);
    QVERIFY(endedWell(runLauncher()));
    QCOMPARE(requestedPaths(*m_server), QStringList({"/x86.json", "/x86.json"}));
    verifyLauncherStarted();
}

// The launcher runs on after the program; it must not keep the lock, or no copy could start until
// the game ends.
void TestLauncherProcess::launcherLeftRunningHoldsNoLock()
{
    const QString release = m_root->path() + QStringLiteral("/release");
    placeEverything(fakeJava(logPath(), release));

    QVERIFY(endedWell(runLauncher()));
    QCOMPARE(startLines(logPath()).size(), 1);
    QVERIFY(endedWell(runLauncher()));
    QCOMPARE(requestedPaths(*m_server), QStringList({"/x86.json", "/x86.json"}));
    QCOMPARE(startLines(logPath()).size(), 2);
    // Both launchers were still running meanwhile.
    QVERIFY(!logLines(logPath()).contains(QStringLiteral("end")));

    QVERIFY(writeFile(release, QByteArray()));
    QTRY_COMPARE_WITH_TIMEOUT(logLines(logPath()).filter(QStringLiteral("end")).size(), 2, 10000);
}

void TestLauncherProcess::linkInTheRuntimeIsNeverFollowed_data()
{
    QTest::addColumn<QString>("link");   // below the data folder
    QTest::addColumn<QString>("target"); // below the test's folder, outside the data folder
    QTest::addColumn<bool>("targetMatches");
    QTest::addColumn<QString>("message"); // empty: the road completes

    // The unpack puts the entry's file in the link's place.
    QTest::newRow("java.exe links to a matching file elsewhere")
        << "java/bin/java.exe"
        << "elsewhere/java.exe" << true << QString();
    QTest::newRow("java.exe links to another file elsewhere")
        << "java/bin/java.exe"
        << "elsewhere/java.exe" << false << QString();
    // A linked folder on the way stays refused: it is not the program's to remove.
    QTest::newRow("bin links to a folder elsewhere with a matching java.exe")
        << "java/bin"
        << "elsewhere" << true
        << archiveUnextracted + "\n\n" + UnZip::errorText(UnZip::CreateDirFailed);
}

// The runtime check never passes through a link below java/, so the runtime is fetched, and
// nothing elsewhere is made executable or started.
void TestLauncherProcess::linkInTheRuntimeIsNeverFollowed()
{
    QFETCH(QString, link);
    QFETCH(QString, target);
    QFETCH(bool, targetMatches);
    QFETCH(QString, message);

    const QByteArray javaExe = fakeJava(logPath());
    const QString outside = m_root->path() + QStringLiteral("/elsewhere/java.exe");
    const QByteArray outsideContent = targetMatches ? javaExe : QByteArray("another program");
    QVERIFY(writeFile(outside, outsideContent));
    const QByteArray outsideName = QFile::encodeName(outside);
    QVERIFY(::chmod(outsideName.constData(), 0600) == 0);
    QVERIFY(QDir().mkpath(QFileInfo(dataDir() + link).path()));
    QVERIFY(QFile::link(m_root->path() + QLatin1Char('/') + target, dataDir() + link));
    QVERIFY(writeFile(dataDir() + "launcher.jar", "launcher"));

    QTemporaryDir source;
    QVERIFY(writeFile(source.filePath("bin/java.exe"), javaExe));
    QVERIFY(zipFolder(source.path(), m_root->path() + QStringLiteral("/made.zip")));
    const QByteArray archive = readFile(m_root->path() + QStringLiteral("/made.zip"));
    m_server->setRoute(QStringLiteral("/x86.json"),
                       HttpRoute::ok(description({{"bin/java.exe", sha1(javaExe)}}, sha1(archive),
                                                 sha1("launcher"))));
    m_server->setRoute(QStringLiteral("/java.zip"), HttpRoute::ok(archive));

    const ProgramRun run =
        runProgramToMessage(QStringLiteral(KORVANE_LAUNCHER_BINARY),
                            programEnvironment(m_root->path(), m_server->baseUrl()));
    QCOMPARE(run.message, message);
    QCOMPARE(readFile(outside), outsideContent);
    struct stat status;
    QVERIFY(::stat(outsideName.constData(), &status) == 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0600));
    QCOMPARE(requestedPaths(*m_server), QStringList({"/x86.json", "/java.zip"}));
    if (!message.isEmpty())
        return;
    QVERIFY(run.ended);
    QVERIFY(!QFileInfo(dataDir() + link).isSymLink());
    QCOMPARE(readFile(dataDir() + link), javaExe);
    verifyLauncherStarted();
}

void TestLauncherProcess::encodedAnswerArrivesAsItIs_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");

    QTest::newRow("description") << "/x86.json" << descriptionWrong;
    QTest::newRow("runtime archive") << "/java.zip" << archiveDamaged;
    QTest::newRow("launcher") << "/launcher.jar" << launcherDamaged;
}

// A body that unpacks to 1 GiB fails as the wrong body it is on the wire, and the program's peak
// memory stays that of a plain answer of the same bytes, not that of the unpacked body.
void TestLauncherProcess::encodedAnswerArrivesAsItIs()
{
    QFETCH(QString, path);
    QFETCH(QString, message);

    const QByteArray& body = gzipOfOneGiB();
    QVERIFY(body.size() > 1000000 && body.size() < 1100000);
    // The runtime is missing, so the archive comes first; the launcher's row puts it in place.
    m_server->setRoute(QStringLiteral("/x86.json"),
                       HttpRoute::ok(description({{"bin/java.exe", sha1("java")}}, sha1("archive"),
                                                 sha1("launcher"))));
    HttpRoute route = HttpRoute::ok(body);
    ProgramRun runs[2]; // plain, then encoded
    for (int encoded = 0; encoded < 2; ++encoded) {
        const QString appData = m_root->path() + (encoded ? "/encoded" : "/plain");
        if (path == "/launcher.jar")
            QVERIFY(writeFile(appData + "/Korvane/java/bin/java.exe", "java"));
        route.contentEncoding = encoded ? "gzip" : "";
        m_server->setRoute(path, route);
        runs[encoded] =
            runProgramToMessage(QStringLiteral(KORVANE_LAUNCHER_BINARY),
                                programEnvironment(appData, m_server->baseUrl()), 120000);
    }
    qInfo("peak memory: plain %lld KiB, gzip-encoded %lld KiB", runs[0].peakMemoryKiB,
          runs[1].peakMemoryKiB);
    QCOMPARE(runs[0].message, message);
    QCOMPARE(runs[1].message, message);
    QVERIFY(runs[0].peakMemoryKiB > 0);
    QVERIFY2(runs[1].peakMemoryKiB <= runs[0].peakMemoryKiB + 16 * 1024,
             qPrintable(QString::number(runs[1].peakMemoryKiB)));
    for (const HttpRequestRecord& request : m_server->requests())
        QCOMPARE(request.headers.value("accept-encoding"), QByteArray("identity"));
}

void TestLauncherProcess::killedCopysTemporariesGoWithTheNextRun_data()
{
    QTest::addColumn<bool>("midUnpack"); // else mid-download

    QTest::newRow("killed mid-download") << false;
    // An older runtime in place, so that its files are replaced through new files beside them.
    QTest::newRow("killed mid-unpack") << true;
}

// A copy ended mid-way, as ending a frozen window's task does, leaves its temporary file; the next
// copy removes it before it writes anything and keeps every file of the user's.
void TestLauncherProcess::killedCopysTemporariesGoWithTheNextRun()
{
    QFETCH(bool, midUnpack);

    const LargeRuntime& runtime = largeRuntime();
    const QString dataDir = this->dataDir();
    const QByteArray launcher("launcher");
    const QMap<QString, QByteArray> usersFiles{{"launcher.jar.backup", "the user's own copy"},
                                               {"java.zip.backup", "another of the user's"},
                                               {"screenshots/2024-01-01.png", "a picture"}};
    for (auto it = usersFiles.cbegin(); it != usersFiles.cend(); ++it)
        QVERIFY(writeFile(dataDir + it.key(), it.value()));
    QVERIFY(writeFile(dataDir + "launcher.jar", launcher));
    if (midUnpack) {
        QVERIFY(writeFile(dataDir + "java/bin/java.exe", "an older runtime"));
        QVERIFY(writeFile(dataDir + "java/lib/modules", "older modules"));
        QVERIFY(writeFile(dataDir + "java.zip", runtime.archive));
    }
    m_server->setRoute(QStringLiteral("/x86.json"),
                       HttpRoute::ok(description({{"bin/java.exe", sha1(runtime.javaExe)},
                                                  {"lib/modules", sha1(runtime.modules)}},
                                                 sha1(runtime.archive), sha1(launcher))));
    const HttpRoute archive = HttpRoute::ok(runtime.archive);
    m_server->setRoute(QStringLiteral("/java.zip"),
                       archive.stalledAfter(runtime.archive.size() / 2));

    QProcessEnvironment environment = programEnvironment(m_root->path(), m_server->baseUrl());
    environment.insert(logVariable, logPath());
    const ProgramRun killed = runProgramUntil(
        QStringLiteral(KORVANE_LAUNCHER_BINARY), environment,
        [&dataDir] { return !temporariesBelow(dataDir).isEmpty(); }, 120000);
    QVERIFY(!killed.ended);
    const QStringList left = temporariesBelow(dataDir);
    QCOMPARE(left.size(), 1);
    QVERIFY2(left.first().startsWith(midUnpack ? "java/lib/" : "java.zip."),
             qPrintable(left.first()));

    m_server->setRoute(QStringLiteral("/java.zip"), archive);
    const ProgramRun next =
        runProgram(QStringLiteral(KORVANE_LAUNCHER_BINARY), environment, 120000);
    QVERIFY(next.ended);
    QCOMPARE(next.exitCode, 0);
    QCOMPARE(startLines(logPath()), QStringList({expectedStart(dataDir), expectedStart(dataDir)}));
    QCOMPARE(temporariesBelow(dataDir), QStringList());
    for (auto it = usersFiles.cbegin(); it != usersFiles.cend(); ++it)
        QCOMPARE(readFile(dataDir + it.key()), it.value());
    QCOMPARE(readFile(dataDir + "java/bin/java.exe"), runtime.javaExe);
    QCOMPARE(QFileInfo(dataDir + "java/lib/modules").size(), qint64(runtime.modules.size()));
}

QTEST_GUILESS_MAIN(TestLauncherProcess)
#include "tst_launcherprocess.moc"
