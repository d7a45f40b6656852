// A Windows program under wine through the whole road, against the description server in this
// process; see winefixture.h for what runs and where.
#include "e2efixture.h"
#include "testfiles.h"
#include "winefixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTest>

using wine::recordLines;
using wine::waitFor;

namespace {

// Middle of the retry button in the window's client area.
const QPoint retryButtonCentre(805, 417);

// The runtime archive's download temporary in the data folder.
const QRegularExpression archiveTemporary(QStringLiteral("^java\\.zip\\.[0-9a-f]{8}\\.part$"));

} // namespace

class WineRoadTest : public WineFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(makePrefix()); }
    void init() { QVERIFY(startRoad()); }
    void cleanup() { endRoad(); }
    void cleanRoad_data();
    void cleanRoad();
    void warmRoad();
    void lockLeftByAnotherHostKeepsNoCopyOut();
    void secondCopyEndsQuietlyWhileTheFirstRuns();
    void launcherEndingWithinTheWaitIsStartedTwice();
    void launcherOutlivesTheProgram();
    void unpackedFilesCarryTheArchiveTimes();
    void failureBoxAndRetry();
    void windowUnderWine();
    void killedCopysDownloadTemporaryGoes();
    void readOnlyLauncherIsReplaced();

private:
    bool runWine(const QStringList& arguments);
    QStringList archiveTemporaries() const;
};

// Runs a program of the prefix (taskkill, cmd) and waits for its end; true when it ended well.
bool WineRoadTest::runWine(const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(wineEnvironment());
    process.start(qEnvironmentVariable("KORVANE_WINE"), arguments);
    return waitFor([&process] { return process.state() == QProcess::NotRunning; }, 60000)
        && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QStringList WineRoadTest::archiveTemporaries() const
{
    return QDir(profile.dataDir).entryList(QDir::Files | QDir::Hidden).filter(archiveTemporary);
}

void WineRoadTest::cleanRoad_data()
{
    QTest::addColumn<QString>("architecture");
    QTest::addColumn<QString>("architectureW6432");
    QTest::addColumn<QString>("user");
    // Wine sets both for its own processes; a 64-bit program asks for the 64-bit runtime
    // whatever they say.
    QTest::newRow("as wine sets them") << QString() << QString() << QString();
    QTest::newRow("x86 with W6432 passed in")
        << QStringLiteral("x86") << QStringLiteral("AMD64") << QString();
    QTest::newRow("AMD64 passed in") << QStringLiteral("AMD64") << QString() << QString();
    // Wine names the profile folder after USER; many Windows users' folders look like this one.
    QTest::newRow("Cyrillic profile with a blank")
        << QString() << QString() << QStringLiteral("Иван Тестов");
}

void WineRoadTest::cleanRoad()
{
    QFETCH(QString, architecture);
    QFETCH(QString, architectureW6432);
    QFETCH(QString, user);
    QProcessEnvironment environment = wineEnvironment();
    if (!architecture.isEmpty())
        environment.insert(QStringLiteral("PROCESSOR_ARCHITECTURE"), architecture);
    if (!architectureW6432.isEmpty())
        environment.insert(QStringLiteral("PROCESSOR_ARCHITEW6432"), architectureW6432);
    environment.insert(QStringLiteral("KORVANE_STANDIN_LINGER_MS"), QStringLiteral("10000"));
    wine::Profile userProfile = profile;
    if (!user.isEmpty()) {
        environment.insert(QStringLiteral("USER"), user);
        // A running wine server would keep the prefix's user.
        endPrefixProcesses();
        QVERIFY(profileOf(environment, &userProfile));
        QCOMPARE(userProfile.appData,
                 QStringLiteral("C:\\users\\") + user + QStringLiteral("\\AppData\\Roaming"));
    }

    QVERIFY(startProgram(environment));
    QVERIFY(waitForProgramEnd());
    QCOMPARE(e2e::requestedPaths(*server),
             (QStringList{descriptionPath(), QStringLiteral("/java.zip"),
                          QStringLiteral("/launcher.jar")}));
    const QString dataDir = userProfile.dataDir;
    for (auto it = publication.files.cbegin(); it != publication.files.cend(); ++it)
        QCOMPARE(infopublisher::sha1Hex(readFile(dataDir + "java/" + it.key())),
                 it.value().toString());
    QCOMPARE(readFile(dataDir + "launcher.jar"), publication.launcher);
    QCOMPARE(readFile(dataDir + "java.zip"), publication.archive);
    const QStringList starts = recordLines(recordPath(), QStringLiteral("start"));
    QCOMPARE(starts.size(), 1);
    QCOMPARE(starts.first().section('\t', 1), expectedStart(userProfile));
    // The command line as Windows handed it over, before any C runtime split it.
    const QStringList commands = recordLines(recordPath(), QStringLiteral("command"));
    QCOMPARE(commands.size(), 1);
    const QString launcher = expectedStart(userProfile).section('\t', 1);
    QVERIFY2(commands.first().contains(QStringLiteral(" -jar "))
                 && commands.first().contains(launcher),
             qPrintable(commands.first()));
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
    QCOMPARE(e2e::requestedPaths(*server), QStringList{descriptionPath()});
    const QStringList starts = recordLines(recordPath(), QStringLiteral("start"));
    QCOMPARE(starts.size(), 2);
    QCOMPARE(starts.last().section('\t', 1), expectedStart(profile));
}

// The data folder roams between computers: the record another one's copy left in the lock file
// is no running copy here.
void WineRoadTest::lockLeftByAnotherHostKeepsNoCopyOut()
{
    const QString lock = profile.dataDir + QStringLiteral("bootstrapper.lock");
    const QByteArray record("99999\nKorvaneLauncher\nOLD-PC\n");
    QVERIFY(writeFile(lock, record));
    QVERIFY(startProgram());
    QVERIFY(waitForProgramEnd());
    QCOMPARE(e2e::requestedPaths(*server),
             (QStringList{descriptionPath(), QStringLiteral("/java.zip"),
                          QStringLiteral("/launcher.jar")}));
    const QStringList starts = recordLines(recordPath(), QStringLiteral("start"));
    QVERIFY(!starts.isEmpty());
    QCOMPARE(starts.first().section('\t', 1), expectedStart(profile));
    QCOMPARE(readFile(lock), record);
}

// The first copy waits for the description; a second one started meanwhile ends at once, asking
// for nothing, and the first then goes the whole way.
void WineRoadTest::secondCopyEndsQuietlyWhileTheFirstRuns()
{
    const HttpRoute description = infopublisher::routes(publication).value(descriptionPath());
    server->setRoute(descriptionPath(), HttpRoute(description).stalledBeforeHeaders());
    QVERIFY(startProgram());
    QVERIFY(
        waitFor([this] { return server->requestCount(descriptionPath()) == 1; }, roadTimeoutMs));
    std::unique_ptr<QProcess> first = std::move(program);

    QVERIFY(startProgram());
    QVERIFY(waitForProgramEnd());
    QCOMPARE(e2e::requestedPaths(*server), QStringList{descriptionPath()});
    QCOMPARE(first->state(), QProcess::Running);

    server->setRoute(descriptionPath(), description);
    program = std::move(first);
    QVERIFY(waitForProgramEnd());
    QCOMPARE(e2e::requestedPaths(*server),
             (QStringList{descriptionPath(), QStringLiteral("/java.zip"),
                          QStringLiteral("/launcher.jar")}));
    QVERIFY(!recordLines(recordPath(), QStringLiteral("start")).isEmpty());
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
    QCOMPARE(starts.first().section('\t', 1), expectedStart(profile));
    QCOMPARE(starts.last().section('\t', 1), expectedStart(profile));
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
    QCOMPARE(infopublisher::runtimeFiles(profile.dataDir + "java"),
             infopublisher::runtimeFiles(runtimeDir()));
    for (const QString& name : infopublisher::runtimeFiles(runtimeDir())) {
        QFileInfo unpacked(profile.dataDir + "java/" + name);
        QVERIFY2(unpacked.lastModified() == runtimeTime,
                 qPrintable(name + ": " + unpacked.lastModified().toString(Qt::ISODate)));
    }
}

void WineRoadTest::failureBoxAndRetry()
{
    server->setRoute(descriptionPath(), HttpRoute::withStatus(500, "Broken\n"));
    QVERIFY(startProgram());
    QVERIFY(
        waitFor([this] { return server->requestCount(descriptionPath()) == 1; }, roadTimeoutMs));
    QCOMPARE(
        messageBoxText(wine::failureTitle),
        wine::descriptionFailure
            + QStringLiteral("Error transferring %1%2 - server replied: Internal Server Error)")
                  .arg(server->baseUrl().toString(), descriptionPath()));
    QVERIFY(runHelper({QStringLiteral("close"), wine::failureTitle}));
    server->setRoute(descriptionPath(),
                     infopublisher::routes(publication).value(descriptionPath()));
    // The retry button shows once the box is gone; click until the second request arrives.
    QVERIFY(waitFor(
        [this] {
            if (server->requestCount(descriptionPath()) > 1)
                return true;
            runHelper({QStringLiteral("click"), wine::programTitle,
                       QString::number(retryButtonCentre.x()),
                       QString::number(retryButtonCentre.y())});
            return false;
        },
        roadTimeoutMs));
    QVERIFY(waitForProgramEnd());
    QCOMPARE(e2e::requestedPaths(*server),
             (QStringList{descriptionPath(), descriptionPath(), QStringLiteral("/java.zip"),
                          QStringLiteral("/launcher.jar")}));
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
    QVERIFY(runHelper({QStringLiteral("shot"), wine::programTitle, windowsPath(bitmap)}));
    const QImage image(bitmap);
    QVERIFY(!image.isNull());
    QVERIFY2(image.width() >= 900 && image.height() >= 506,
             qPrintable(QStringLiteral("%1x%2").arg(image.width()).arg(image.height())));
    QVERIFY(image.save(QDir::currentPath() + QStringLiteral("/window-wine.png")));
    QVERIFY(runHelper({QStringLiteral("close"), wine::programTitle}));
    QVERIFY(waitForProgramEnd());
    QCOMPARE(recordLines(recordPath(), QStringLiteral("start")).size(), 0);
}

// A copy ended from the task manager mid-download leaves its temporary file; the next copy
// removes it before it writes anything, and keeps the user's files.
void WineRoadTest::killedCopysDownloadTemporaryGoes()
{
    QVERIFY(writeFile(profile.dataDir + "launcher.jar.backup", "the user's own copy"));
    const HttpRoute archive = infopublisher::routes(publication).value(infopublisher::archivePath);
    server->setRoute(infopublisher::archivePath,
                     archive.stalledAfter(publication.archive.size() / 2));
    QVERIFY(startProgram());
    QVERIFY(waitFor([this] { return !archiveTemporaries().isEmpty(); }, roadTimeoutMs));
    QVERIFY(runWine({QStringLiteral("taskkill.exe"), QStringLiteral("/f"), QStringLiteral("/im"),
                     QStringLiteral("KorvaneLauncher.exe")}));
    QVERIFY(waitFor([this] { return program->state() == QProcess::NotRunning; }, roadTimeoutMs));
    const QStringList left = archiveTemporaries();
    QCOMPARE(left.size(), 1);

    server->setRoute(infopublisher::archivePath, archive);
    QVERIFY(startProgram());
    QVERIFY(waitForProgramEnd());
    QCOMPARE(recordLines(recordPath(), QStringLiteral("start")).size(), 2);
    QCOMPARE(archiveTemporaries(), QStringList());
    QCOMPARE(readFile(profile.dataDir + "launcher.jar.backup"), QByteArray("the user's own copy"));
    QCOMPARE(readFile(profile.dataDir + "java.zip"), publication.archive);
}

// A launcher.jar that a backup or sync tool marked read-only is replaced all the same. Wine's
// MoveFileExW would replace it anyway; what this shows is that the download opens and commits.
void WineRoadTest::readOnlyLauncherIsReplaced()
{
    const QString launcher = profile.dataDir + "launcher.jar";
    QVERIFY(writeFile(launcher, "an outdated launcher"));
    QVERIFY(runWine({QStringLiteral("cmd.exe"), QStringLiteral("/c"), QStringLiteral("attrib"),
                     QStringLiteral("+r"), windowsPath(launcher)}));
    // Wine keeps the mark as the file's missing write permission.
    QVERIFY(!(QFileInfo(launcher).permissions() & QFileDevice::WriteOwner));

    QVERIFY(startProgram());
    QVERIFY(waitForProgramEnd());
    QCOMPARE(readFile(launcher), publication.launcher);
    QCOMPARE(recordLines(recordPath(), QStringLiteral("start")).size(), 2);
    QCOMPARE(e2e::requestedPaths(*server),
             (QStringList{descriptionPath(), QStringLiteral("/java.zip"),
                          QStringLiteral("/launcher.jar")}));
}

QTEST_GUILESS_MAIN(WineRoadTest)
#include "tst_wineroad.moc"
