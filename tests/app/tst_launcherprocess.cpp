#include "httptestserver.h"
#include "programrun.h"
#include "roadfixture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace roadfixture;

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

private:
    ProgramRun runLauncher() const;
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

ProgramRun TestLauncherProcess::runLauncher() const
{
    return runProgram(QStringLiteral(KORVANE_LAUNCHER_BINARY),
                      programEnvironment(m_root->path(), m_server->baseUrl()));
}

void TestLauncherProcess::launcherOutlivesTheProgram()
{
    const QString dataDir = this->dataDir();
    const QString log = logPath();
    const QString release = m_root->path() + QStringLiteral("/release");
    const QByteArray javaExe = fakeJava(log, release);
    const QByteArray launcher("launcher");
    QVERIFY(writeFile(dataDir + "java/bin/java.exe", javaExe));
    QVERIFY(writeFile(dataDir + "launcher.jar", launcher));

    m_server->setRoute(
        QStringLiteral("/x86.json"),
        HttpRoute::ok(description({{"bin/java.exe", sha1(javaExe)}}, "", sha1(launcher))));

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

QTEST_GUILESS_MAIN(TestLauncherProcess)
#include "tst_launcherprocess.moc"
