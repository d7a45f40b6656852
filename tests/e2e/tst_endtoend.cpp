/*
 * Runs the built launcher program as a child process against a publication that Machine builds and
 * an in-process HttpTestServer serves. Each test then checks which paths were requested, what
 * ended up in the data folder and how many runtime starts the log records. init gives every test a
 * fresh Machine, a listening server and the publication's routes. runLauncher builds the child's
 * environment from the machine's folders and the server address. cleanup releases any held
 * launcher and waits until every logged start has its end, then drops the server and the machine.
 */
#include "e2efixture.h"
#include "httptestserver.h"
#include "infopublisher.h"
#include "programrun.h"

#include <QtTest>

using namespace e2e;

// Runs the built program, unchanged, against the published runtime. Its compiled-in description
// address is reached through the server acting as the HTTP proxy that the child's environment
// names, so every test keeps its own dynamic port.
class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cleanMachineDownloadsUnpacksAndStartsOnce();
    void warmMachineDownloadsNothing();
    void damagedRuntimeIsUnpackedAgainWithoutDownload_data();
    void damagedRuntimeIsUnpackedAgainWithoutDownload();
    void platformPicksTheDescription_data();
    void platformPicksTheDescription();

private:
    ProgramRun runLauncher(bool holdLauncher, const QStringList& environment = QStringList());

    std::unique_ptr<Machine> m_machine;
    std::unique_ptr<HttpTestServer> m_server;
    Publication m_publication;
};

void TestEndToEnd::initTestCase()
{
    if (!QStringLiteral(KORVANE_INFO_BASE_URL).startsWith(QLatin1String("http://")))
        QSKIP("the proxy seam serves plain-HTTP description addresses only");
    // Checked once, so a missing build fails here and not inside each test.
    QVERIFY(QFile::exists(QStringLiteral(KORVANE_LAUNCHER_BINARY)));
}

void TestEndToEnd::init()
{
    m_machine.reset(new Machine);
    m_server.reset(new HttpTestServer);
    QVERIFY(m_server->listen());
    QString error;
    // The publication is built for this server's base address, and each of its routes is then
    // registered, so the server answers every published path.
    QVERIFY2(m_machine->publish(m_server->baseUrl(), &m_publication, &error), qPrintable(error));
    const QHash<QString, HttpRoute> routes = infopublisher::routes(m_publication);
    for (auto it = routes.cbegin(); it != routes.cend(); ++it)
        m_server->setRoute(it.key(), it.value());
}

void TestEndToEnd::cleanup()
{
    // A launcher still running must not write into a folder that is going away.
    writeFile(m_machine->holdPath(), QByteArray());
    // Waits until the number of start lines equals the number of "end" lines. With no start at
    // all, 0 == 0 passes at once.
    QTRY_VERIFY_WITH_TIMEOUT(startLines(m_machine->logPath()).size()
                                 == logLines(m_machine->logPath()).filter("end").size(),
                             10000);
    m_server.reset();
    m_machine.reset();
}

// environment: extra "NAME=value" entries for the program.
ProgramRun TestEndToEnd::runLauncher(bool holdLauncher, const QStringList& environment)
{
    // The base environment comes from the machine's app data and the server address. The log
    // variable then tells the launcher which file to write its start and end lines to.
    QProcessEnvironment env = programEnvironment(m_machine->appData(), m_server->baseUrl());
    env.insert(QLatin1String(logVariable), m_machine->logPath());
    // With the hold variable set, the launcher keeps running until the hold file is written.
    // Without it, the variable is removed in case the base environment carries it.
    if (holdLauncher)
        env.insert(QLatin1String(holdVariable), m_machine->holdPath());
    else
        env.remove(QLatin1String(holdVariable));
    // Each entry is split at its first '='. "PROCESSOR_ARCHITECTURE=x86" gives the name
    // PROCESSOR_ARCHITECTURE and the value x86, and later '=' signs stay in the value.
    for (const QString& entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    return runProgram(QStringLiteral(KORVANE_LAUNCHER_BINARY), env);
}

void TestEndToEnd::cleanMachineDownloadsUnpacksAndStartsOnce()
{
    // The launcher runs until released, longer than the program waits for it.
    const ProgramRun run = runLauncher(true);
    QVERIFY(run.ended);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 0);

    // On a clean machine all three paths are fetched, in this order: description, archive,
    // launcher.
    QCOMPARE(requestedPaths(*m_server), QStringList({"/x86.json", "/java.zip", "/launcher.jar"}));
    QCOMPARE(m_machine->runtimeMismatches(m_publication), QStringList());
    QCOMPARE(readFile(m_machine->dataDir() + "java/bin/java.exe"), fakeJava());
    QCOMPARE(readFile(m_machine->dataDir() + "java.zip"), m_publication.archive);
    QCOMPARE(readFile(m_machine->dataDir() + "launcher.jar"), m_publication.launcher);

    // Started once; the program gave up waiting after 3000 ms and the launcher outlives it.
    QCOMPARE(startLines(m_machine->logPath()), QStringList{expectedStart(m_machine->dataDir())});
    // 2900 rather than 3000 leaves 100 ms of slack for timer granularity.
    QVERIFY2(run.elapsedMs >= 2900, QByteArray::number(run.elapsedMs));
    // The launcher is still held, so it has not logged its end yet.
    QVERIFY(!logLines(m_machine->logPath()).contains(QStringLiteral("end")));
    QVERIFY(writeFile(m_machine->holdPath(), QByteArray()));
    QTRY_VERIFY_WITH_TIMEOUT(logLines(m_machine->logPath()).contains(QStringLiteral("end")), 10000);
    // Even after release, there is still exactly one start.
    QCOMPARE(startLines(m_machine->logPath()).size(), 1);
}

void TestEndToEnd::warmMachineDownloadsNothing()
{
    // A launcher that ends at once is started twice, and the program ends 3000 ms after that.
    const QString start = expectedStart(m_machine->dataDir());
    const ProgramRun first = runLauncher(false);
    QVERIFY(first.ended);
    QCOMPARE(first.exitCode, 0);
    QCOMPARE(startLines(m_machine->logPath()), QStringList({start, start}));
    QVERIFY2(first.elapsedMs >= 2900, QByteArray::number(first.elapsedMs));
    // The first run on an empty folder fetched the description, the archive and the launcher.
    QCOMPARE(requestedPaths(*m_server).size(), 3);

    // Cleared so that only the second run's requests are compared.
    m_server->clearRequests();
    const ProgramRun second = runLauncher(false);
    QVERIFY(second.ended);
    QCOMPARE(second.exitCode, 0);
    // On a warm machine only the description is fetched.
    QCOMPARE(requestedPaths(*m_server), QStringList{"/x86.json"});
    // The log is shared between runs, so two starts per run add up to four.
    QCOMPARE(startLines(m_machine->logPath()), QStringList({start, start, start, start}));
    QCOMPARE(m_machine->runtimeMismatches(m_publication), QStringList());
}

void TestEndToEnd::damagedRuntimeIsUnpackedAgainWithoutDownload_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("remove");

    // The file is relative to the java folder. remove true deletes it, false overwrites it with
    // "damaged".
    QTest::newRow("changed module") << "lib/modules" << false;
    QTest::newRow("missing nested file") << "lib/security/java.policy" << true;
    QTest::newRow("changed java.exe") << "bin/java.exe" << false;
}

void TestEndToEnd::damagedRuntimeIsUnpackedAgainWithoutDownload()
{
    QFETCH(QString, file);
    QFETCH(bool, remove);

    QVERIFY(m_machine->warmUp(m_publication));
    const QString damaged = m_machine->dataDir() + "java/" + file;
    QVERIFY(remove ? QFile::remove(damaged) : writeFile(damaged, "damaged"));
    // The damage is seen both for changed content and for a missing file.
    QCOMPARE(m_machine->runtimeMismatches(m_publication), QStringList{file});

    const ProgramRun run = runLauncher(false);
    QVERIFY(run.ended);
    QCOMPARE(run.exitCode, 0);
    // Only the description is fetched, so the runtime is restored from the java.zip already on
    // disk.
    QCOMPARE(requestedPaths(*m_server), QStringList{"/x86.json"});
    QCOMPARE(m_machine->runtimeMismatches(m_publication), QStringList());
    QCOMPARE(readFile(m_machine->dataDir() + "java.zip"), m_publication.archive);
    QCOMPARE(startLines(m_machine->logPath()).size(), 2);
}

void TestEndToEnd::platformPicksTheDescription_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("description");

    // PROCESSOR_ARCHITEW6432=AMD64 selects the x64 description even though the process itself
    // reports x86.
    QTest::newRow("32-bit process on 64-bit Windows")
        << QStringList{"PROCESSOR_ARCHITECTURE=x86", "PROCESSOR_ARCHITEW6432=AMD64"} << "/x64.json";
    QTest::newRow("32-bit Windows") << QStringList{"PROCESSOR_ARCHITECTURE=x86"} << "/x86.json";
}

void TestEndToEnd::platformPicksTheDescription()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, description);

    QVERIFY(m_machine->warmUp(m_publication));
    const ProgramRun run = runLauncher(false, environment);
    QVERIFY(run.ended);
    QCOMPARE(run.exitCode, 0);
    // The single request shows which description the platform chose.
    QCOMPARE(requestedPaths(*m_server), QStringList{description});
    QCOMPARE(startLines(m_machine->logPath()).size(), 2);
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
