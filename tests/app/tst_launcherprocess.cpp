#include "httptestserver.h"
#include "programrun.h"
#include "roadfixture.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace roadfixture;

// Runs the built program as a child process, its description and downloads served through
// the test server acting as its HTTP proxy.
class TestLauncherProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void launcherOutlivesTheProgram();
    void endToEndFromDescriptionToLauncherStart();

private:
    ProgramRun runLauncher(const QString& appData, const HttpTestServer& server);
};

void TestLauncherProcess::initTestCase()
{
    if (!QStringLiteral(KORVANE_INFO_BASE_URL).startsWith(QLatin1String("http://")))
        QSKIP("the test proxy serves plain-HTTP description addresses only");
    QVERIFY(QFile::exists(QStringLiteral(KORVANE_LAUNCHER_BINARY)));
}

ProgramRun TestLauncherProcess::runLauncher(const QString& appData, const HttpTestServer& server)
{
    return runProgram(QStringLiteral(KORVANE_LAUNCHER_BINARY),
                      programEnvironment(appData, server.baseUrl()));
}

void TestLauncherProcess::launcherOutlivesTheProgram()
{
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/korvane run-XXXXXX"));
    QVERIFY(root.isValid());
    const QString dataDir = root.path() + QStringLiteral("/Korvane/");
    const QString log = root.path() + QStringLiteral("/launches.log");
    const QString release = root.path() + QStringLiteral("/release");
    const QByteArray javaExe = fakeJava(log, release);
    const QByteArray launcher("launcher");
    QVERIFY(writeFile(dataDir + "java/bin/java.exe", javaExe));
    QVERIFY(writeFile(dataDir + "launcher.jar", launcher));

    HttpTestServer server;
    QVERIFY(server.listen());
    server.setRoute(
        QStringLiteral("/x86.json"),
        HttpRoute::ok(description({{"bin/java.exe", sha1(javaExe)}}, "", sha1(launcher))));

    const ProgramRun run = runLauncher(root.path(), server);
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
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/korvane run-XXXXXX"));
    QVERIFY(root.isValid());
    const QString dataDir = root.path() + QStringLiteral("/Korvane/");
    const QString log = root.path() + QStringLiteral("/launches.log");
    const QByteArray javaExe = fakeJava(log);
    const QByteArray rt(40000, 'r');
    const QByteArray launcher(70000, 'j');
    // The runtime is already unpacked; the launcher is not there yet.
    QVERIFY(writeFile(dataDir + "java/bin/java.exe", javaExe));
    QVERIFY(writeFile(dataDir + "java/lib/rt.jar", rt));

    HttpTestServer server;
    QVERIFY(server.listen());
    server.setRoute(
        QStringLiteral("/x86.json"),
        HttpRoute::ok(description({{"bin/java.exe", sha1(javaExe)}, {"lib/rt.jar", sha1(rt)}},
                                  sha1("no archive needed"), sha1(launcher))));
    server.setRoute(QStringLiteral("/launcher.jar"), HttpRoute::ok(launcher));

    const ProgramRun run = runLauncher(root.path(), server);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 0);

    QStringList targets;
    for (const HttpRequestRecord& request : server.requests())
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
