// Network and disk faults on the road from the description to the launcher's start: each
// fault ends in a message and the retry button and touches no file but the one being
// downloaded, and once the fault is gone the retry completes the road. Every case of a
// failure followed by a retry lives here.

#include "filesizelimit.h"
#include "httptestserver.h"
#include "mainwindow.h"
#include "roadfixture.h"
#include "testcontent.h"
#include "windowfixture.h"
#include "windowtexts.h"

#include <QLabel>
#include <QNetworkProxy>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using namespace roadfixture;
using namespace windowtexts;

namespace {

const QString kDescription = QStringLiteral("/x86.json");
const QString kArchive = QStringLiteral("/java.zip");
const QString kLauncher = QStringLiteral("/launcher.jar");

const QString kUsersFile = QStringLiteral("screenshots/2024-01-01.png");
const QByteArray kUsersContent("the user's picture");

enum class Fault {
    ResetBeforeHeaders,
    ResetMidBody,
    ResetBeforeEnd,
    NotFound,
    ServerError,
    GarbageDescription,
    DataFolderBlocked,
    RedirectToMissing,
    RedirectLoop,
    NoSuccessStatus,
    RedirectToLocalFile,
    EndlessDescription,
    EndlessChunkedDescription,
    EndlessErrorDescription,
    EncodedBody,
    NotTheFile,
};

enum class Blocker { Folder, Fifo, LinkElsewhere, HardLinkElsewhere };

} // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Blocker)

class TestRoadFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void retryAfterFaultCompletesTheRoad_data();
    void retryAfterFaultCompletesTheRoad();
    void stalledDownloadKeepsWindowBusy_data();
    void stalledDownloadKeepsWindowBusy();
    void downloadOntoFullDiskEndsAtOnce_data();
    void downloadOntoFullDiskEndsAtOnce();
    void downloadThatCannotTakeItsNameFailsOnTheDisk();
    void redirectsAreFollowed_data();
    void redirectsAreFollowed();
    void somethingElseWhereADownloadGoesMakesWay_data();
    void somethingElseWhereADownloadGoesMakesWay();
    void folderThatCannotGoFailsTheDownload();
    void retryClickResetsAndRequestsAgain_data();
    void retryClickResetsAndRequestsAgain();
    void launcherThatNeverMatchesIsDownloadedOnce_data();
    void launcherThatNeverMatchesIsDownloadedOnce();

private:
    QMap<QString, QByteArray> earlierFiles(const QString& failingPath) const;
    QByteArray healthyDescription() const;
    void serveHealthy(HttpTestServer& server) const;
    void replaceServer();
    int requests(const QString& path) const;
    void placeUnpackedRuntime() const;
    void verifyEverythingInPlace() const;

    std::unique_ptr<QTemporaryDir> m_root;
    WindowFixture m_fixture;
    QMap<QString, int> m_earlierRequests; // counted by servers that are gone

    QByteArray m_javaExe;
    QByteArray m_modules;
    QByteArray m_archive;
    QByteArray m_launcher;
    QString m_log;
};

void TestRoadFaults::initTestCase()
{
    if (const char* reason = WindowFixture::cannotRunReason())
        QSKIP(reason);
}

void TestRoadFaults::init()
{
    // A blank and a letter beyond ASCII in APPDATA, as a user's folder may have them.
    m_root.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/korvane road ä-XXXXXX")));
    QVERIFY(m_root->isValid());

    // A runtime whose java.exe ends at once: the launcher is started twice and the road is done.
    m_log = m_root->filePath("launches.log");
    m_javaExe = fakeJava(m_log);
    // Incompressible, so the archive is large enough to be cut anywhere.
    m_modules = testContent(300000, 1, ContentKind::Noise);
    QTemporaryDir source;
    QVERIFY(writeFile(source.filePath("bin/java.exe"), m_javaExe));
    QVERIFY(writeFile(source.filePath("lib/modules"), m_modules));
    QVERIFY(zipFolder(source.path(), m_root->filePath("made.zip")));
    m_archive = readFile(m_root->filePath("made.zip"));
    QVERIFY(!m_archive.isEmpty());
    m_launcher = QByteArray(200000, 'l');

    m_earlierRequests.clear();
    QVERIFY(m_fixture.setUp(m_root->path()));
    serveHealthy(m_fixture.server());
}

void TestRoadFaults::cleanup()
{
    m_fixture.tearDown();
    // Let the launchers finish before their folder goes.
    QTRY_COMPARE_WITH_TIMEOUT(logLines(m_log).filter("end").size(), startLines(m_log).size(),
                              10000);
    m_root.reset();
}

QByteArray TestRoadFaults::healthyDescription() const
{
    const QVariantMap runtime{{"bin/java.exe", sha1(m_javaExe)}, {"lib/modules", sha1(m_modules)}};
    return description(runtime, sha1(m_archive), sha1(m_launcher));
}

// What an earlier run and the user left in the data folder: right where the road passes before
// the fault, outdated where the road replaces it after the fault.
QMap<QString, QByteArray> TestRoadFaults::earlierFiles(const QString& failingPath) const
{
    QMap<QString, QByteArray> files{{kUsersFile, kUsersContent}};
    if (failingPath == kDescription) {
        files.insert("java/bin/java.exe", m_javaExe);
        files.insert("java/lib/modules", m_modules);
        files.insert("java.zip", "previous archive");
        files.insert("launcher.jar", "previous launcher");
    } else if (failingPath == kArchive) {
        files.insert("java/lib/modules", "previous module");
        files.insert("java.zip", "previous archive");
        files.insert("launcher.jar", m_launcher);
    } else {
        files.insert("launcher.jar", "previous launcher");
    }
    return files;
}

void TestRoadFaults::serveHealthy(HttpTestServer& server) const
{
    server.setRoute(kDescription, HttpRoute::ok(healthyDescription()));
    server.setRoute(kArchive, HttpRoute::ok(m_archive));
    server.setRoute(kLauncher, HttpRoute::ok(m_launcher));
}

// The old server goes with its connections; a healthy one takes its place as the proxy.
void TestRoadFaults::replaceServer()
{
    for (const QString& path : {kDescription, kArchive, kLauncher})
        m_earlierRequests[path] += m_fixture.server().requestCount(path);
    QVERIFY(m_fixture.replaceServer());
    serveHealthy(m_fixture.server());
}

int TestRoadFaults::requests(const QString& path) const
{
    return m_earlierRequests.value(path) + m_fixture.server().requestCount(path);
}

void TestRoadFaults::placeUnpackedRuntime() const
{
    QVERIFY(writeFile(m_fixture.dataDir() + "java/bin/java.exe", m_javaExe));
    QVERIFY(writeFile(m_fixture.dataDir() + "java/lib/modules", m_modules));
}

void TestRoadFaults::verifyEverythingInPlace() const
{
    QCOMPARE(readFile(m_fixture.dataDir() + "java/bin/java.exe"), m_javaExe);
    QCOMPARE(readFile(m_fixture.dataDir() + "java/lib/modules"), m_modules);
    QCOMPARE(readFile(m_fixture.dataDir() + "launcher.jar"), m_launcher);
    const QString started = expectedStart(m_fixture.dataDir());
    QTRY_COMPARE(startLines(m_log), QStringList({started, started}));
}

void TestRoadFaults::retryAfterFaultCompletesTheRoad_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("message");

    const struct
    {
        const char* name;
        Fault fault;
    } faults[] = {
        {"reset before headers", Fault::ResetBeforeHeaders},
        {"reset mid-body", Fault::ResetMidBody},
        {"reset before the last byte", Fault::ResetBeforeEnd},
        {"404", Fault::NotFound},
        {"500", Fault::ServerError},
        {"redirect to a missing file", Fault::RedirectToMissing},
        {"redirect loop", Fault::RedirectLoop},
        {"300 without a redirect", Fault::NoSuccessStatus},
    };
    const struct
    {
        QString path;
        QString message;
    } requests[] = {
        {kDescription, descriptionFailed},
        {kArchive, archiveFailed},
        {kLauncher, launcherFailed},
    };
    for (const auto& request : requests) {
        for (const auto& fault : faults) {
            QTest::newRow(qPrintable(request.path + ", " + fault.name))
                << request.path << fault.fault << request.message;
        }
    }
    // Checked against the published digest before the reader ever sees it.
    QTest::newRow("archive that is not a zip fails its digest")
        << kArchive << Fault::NotTheFile << archiveDamaged;
    QTest::newRow("10 MiB of garbage as description")
        << kDescription << Fault::GarbageDescription << descriptionWrong;
    QTest::newRow("data folder blocked by a file")
        << kArchive << Fault::DataFolderBlocked << archiveDisk;
    QTest::newRow("archive redirected to a local file")
        << kArchive << Fault::RedirectToLocalFile << archiveFailed;
    QTest::newRow("launcher redirected to a local file")
        << kLauncher << Fault::RedirectToLocalFile << launcherFailed;
    QTest::newRow("endless description")
        << kDescription << Fault::EndlessDescription << descriptionTooLarge;
    QTest::newRow("endless chunked description")
        << kDescription << Fault::EndlessChunkedDescription << descriptionTooLarge;
    QTest::newRow("endless 404 description")
        << kDescription << Fault::EndlessErrorDescription << descriptionTooLarge;
    // Asked for unencoded bodies, the window gets an encoded one as it is, which is wrong.
    QTest::newRow("description sent gzip-encoded")
        << kDescription << Fault::EncodedBody << descriptionWrong;
    QTest::newRow("archive sent gzip-encoded") << kArchive << Fault::EncodedBody << archiveDamaged;
    QTest::newRow("launcher sent gzip-encoded")
        << kLauncher << Fault::EncodedBody << launcherDamaged;
}

void TestRoadFaults::retryAfterFaultCompletesTheRoad()
{
    QFETCH(QString, path);
    QFETCH(Fault, fault);
    QFETCH(QString, message);

    // A failure loses nothing on disk: only the file being downloaded holds what arrived.
    const QMap<QString, QByteArray> earlier = earlierFiles(path);
    for (auto it = earlier.cbegin(); it != earlier.cend(); ++it)
        QVERIFY(writeFile(m_fixture.dataDir() + it.key(), it.value()));
    const QString downloaded = path.mid(1);
    const QString blocker = m_root->filePath("Korvane");

    // A description long enough to be cut in the middle; the downloads as they are served.
    const QByteArray body = path == kDescription ? QByteArray(100000, ' ')
        : path == kArchive                       ? m_archive
                                                 : m_launcher;
    // What a download that ended well put in place.
    QByteArray served;
    switch (fault) {
    case Fault::ResetBeforeHeaders:
        m_fixture.server().setRoute(path, HttpRoute::ok(body).stalledBeforeHeaders());
        break;
    case Fault::ResetMidBody:
        m_fixture.server().setRoute(path, HttpRoute::ok(body).droppedAfter(body.size() / 2));
        break;
    case Fault::ResetBeforeEnd:
        m_fixture.server().setRoute(path, HttpRoute::ok(body).droppedAfter(body.size() - 1));
        break;
    case Fault::NotFound:
        m_fixture.server().setRoute(path, HttpRoute::withStatus(404));
        break;
    case Fault::ServerError:
        m_fixture.server().setRoute(path, HttpRoute::withStatus(500));
        break;
    case Fault::GarbageDescription:
        m_fixture.server().setRoute(
            path, HttpRoute::ok(testContent(10 * 1024 * 1024, 2, ContentKind::Noise)));
        break;
    case Fault::DataFolderBlocked:
        QDir(m_fixture.dataDir()).removeRecursively();
        QVERIFY(writeFile(blocker, "a file where the data folder belongs"));
        break;
    case Fault::RedirectToMissing: {
        HttpRoute redirect = HttpRoute::redirect(302, "http://mirror.invalid/gone");
        redirect.body = "<html>a redirect page</html>";
        m_fixture.server().setRoute(path, redirect);
        break;
    }
    case Fault::RedirectLoop:
        m_fixture.server().setRoute(
            path, HttpRoute::redirect(301, "http://mirror.invalid" + path.toUtf8()));
        break;
    case Fault::NoSuccessStatus:
        m_fixture.server().setRoute(path, HttpRoute::withStatus(300, body));
        break;
    case Fault::RedirectToLocalFile:
        QVERIFY(writeFile(m_root->filePath("local"), body));
        m_fixture.server().setRoute(
            path,
            HttpRoute::redirect(302, QUrl::fromLocalFile(m_root->filePath("local")).toEncoded()));
        break;
    case Fault::EndlessDescription:
        m_fixture.server().setRoute(path,
                                    HttpRoute::ok(QByteArray(65536, ' ')).repeatedWithoutEnd());
        break;
    case Fault::EndlessChunkedDescription:
        m_fixture.server().setRoute(
            path, HttpRoute::ok(QByteArray(65536, ' ')).inChunks().repeatedWithoutEnd());
        break;
    case Fault::EndlessErrorDescription:
        m_fixture.server().setRoute(
            path, HttpRoute::withStatus(404, QByteArray(65536, ' ')).repeatedWithoutEnd());
        break;
    case Fault::EncodedBody: {
        const HttpRoute encoded =
            HttpRoute::ok(path == kDescription ? healthyDescription() : body).gzipped();
        served = encoded.body;
        m_fixture.server().setRoute(path, encoded);
        break;
    }
    case Fault::NotTheFile:
        served = "this is no zip archive, just text";
        m_fixture.server().setRoute(path, HttpRoute::ok(served));
        break;
    }

    m_fixture.startWindow();
    if (fault == Fault::ResetBeforeHeaders) {
        QTRY_COMPARE(m_fixture.server().requestCount(path), 1);
        replaceServer();
    }
    QVERIFY(m_fixture.waitForRetryButton());
    QTest::qWait(100); // nothing more happens after the message
    QCOMPARE(m_fixture.boxes().texts().size(), 1);
    QVERIFY2(m_fixture.boxes().texts().first().startsWith(message),
             qPrintable(m_fixture.boxes().texts().first()));
    // A download that did not end well leaves the file it would replace as it was, with no
    // temporary file beside it; one that ended well put what it got in place.
    if (fault != Fault::DataFolderBlocked) {
        QMap<QString, QByteArray> expected = earlier;
        // Before the launcher's download, the road put the runtime in place.
        if (path == kLauncher) {
            expected.insert("java.zip", m_archive);
            expected.insert("java/bin/java.exe", m_javaExe);
            expected.insert("java/lib/modules", m_modules);
        }
        if (path != kDescription && !served.isNull())
            expected.insert(downloaded, served);
        QCOMPARE(filesBelow(m_fixture.dataDir()), expected);
    }
    // The road stopped at the failed request; everything before it was fetched once.
    if (fault == Fault::NotFound || fault == Fault::ServerError || fault == Fault::ResetMidBody
        || fault == Fault::ResetBeforeEnd || fault == Fault::NoSuccessStatus
        || fault == Fault::NotTheFile || fault == Fault::EncodedBody) {
        const QStringList road{kDescription, kArchive, kLauncher};
        QCOMPARE(requestedPaths(m_fixture.server()), road.mid(0, road.indexOf(path) + 1));
    }
    const int archiveRequests = requests(kArchive);

    // Repaired: the next retry completes the road.
    if (fault == Fault::DataFolderBlocked)
        QVERIFY(QFile::remove(blocker));
    serveHealthy(m_fixture.server());
    QTest::mouseClick(m_fixture.retryButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!m_fixture.window()->isVisible(), 15000);
    QCOMPARE(m_fixture.boxes().texts().size(), 1);
    verifyEverythingInPlace();
    QCOMPARE(readFile(m_fixture.dataDir() + "java.zip"),
             path == kDescription ? earlier.value("java.zip") : m_archive);
    if (fault != Fault::DataFolderBlocked)
        QCOMPARE(readFile(m_fixture.dataDir() + kUsersFile), kUsersContent);

    // Nothing that was already right is fetched again.
    if (path == kDescription)
        QCOMPARE(requests(kArchive), 0);
    if (path == kArchive && fault != Fault::DataFolderBlocked)
        QCOMPARE(requests(kLauncher), 0);
    if (path == kLauncher)
        QCOMPARE(requests(kArchive), archiveRequests);
}

void TestRoadFaults::stalledDownloadKeepsWindowBusy_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("runtime archive") << kArchive << downloadingRuntime << archiveFailed;
    QTest::newRow("launcher") << kLauncher << downloadingLauncher << launcherFailed;
}

void TestRoadFaults::stalledDownloadKeepsWindowBusy()
{
    QFETCH(QString, path);
    QFETCH(QString, status);
    QFETCH(QString, message);

    const QByteArray body = path == kArchive ? m_archive : m_launcher;
    // Paced, so that the progress signal (at most one per 100 ms) reports the last piece.
    m_fixture.server().setRoute(path, HttpRoute::ok(body).stalledAfter(50000).inPieces(10000, 150));
    m_fixture.startWindow();
    QProgressBar* bar = m_fixture.progressBar();
    QTRY_COMPARE(bar->value(), 50000);
    QTest::qWait(500);
    QCOMPARE(bar->value(), 50000);
    QCOMPARE(bar->maximum(), body.size());
    QCOMPARE(m_fixture.label("statusLabel")->text(), status);
    QVERIFY(m_fixture.retryButton()->isHidden());
    QVERIFY(m_fixture.boxes().texts().isEmpty());

    // The stalled response is cut off: a failed download, then a retry that completes.
    serveHealthy(m_fixture.server());
    QVERIFY(m_fixture.waitForRetryButton());
    QCOMPARE(m_fixture.boxes().texts(), QStringList{message});
    QTest::mouseClick(m_fixture.retryButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!m_fixture.window()->isVisible(), 15000);
    verifyEverythingInPlace();
}

void TestRoadFaults::downloadOntoFullDiskEndsAtOnce_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("status");

    QTest::newRow("runtime archive") << kArchive << archiveDisk << downloadingRuntime;
    QTest::newRow("launcher") << kLauncher << launcherDisk << downloadingLauncher;
}

// Writes fail once the temporary file reaches the limit: the download stops right there, before
// the rest of the body, and the file it would replace stays as it was. With room again, the
// retry completes.
void TestRoadFaults::downloadOntoFullDiskEndsAtOnce()
{
    QFETCH(QString, path);
    QFETCH(QString, message);
    QFETCH(QString, status);

    const QByteArray body = path == kArchive ? m_archive : m_launcher;
    if (path == kLauncher)
        placeUnpackedRuntime();
    QVERIFY(writeFile(m_fixture.dataDir() + path.mid(1), "an earlier file"));
    const QMap<QString, QByteArray> before = filesBelow(m_fixture.dataDir());
    // Stalls past the limit: a download that waited for the end of the body would never end.
    m_fixture.server().setRoute(path, HttpRoute::ok(body).stalledAfter(body.size() * 3 / 4));
    std::optional<FileSizeLimit> limit;
    limit.emplace(rlim_t(body.size() / 2));
    QVERIFY(limit->isActive());
    m_fixture.startWindow();
    QVERIFY(m_fixture.waitForRetryButton());
    QTest::qWait(100); // nothing more happens after the message
    QCOMPARE(m_fixture.boxes().texts(), QStringList{message});
    QCOMPARE(m_fixture.label("statusLabel")->text(), status);
    QCOMPARE(filesBelow(m_fixture.dataDir()), before);
    QCOMPARE(requests(path), 1);

    limit.reset();
    serveHealthy(m_fixture.server());
    QTest::mouseClick(m_fixture.retryButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!m_fixture.window()->isVisible(), 15000);
    verifyEverythingInPlace();
    QCOMPARE(requests(path), 2);
}

// The temporary file takes the launcher's name only once the answer has ended; when it cannot
// (a folder took the name meanwhile), the download ends with the disk message and leaves no
// temporary file. The retry clears the way and completes.
void TestRoadFaults::downloadThatCannotTakeItsNameFailsOnTheDisk()
{
    placeUnpackedRuntime();
    m_fixture.server().setRoute(kLauncher, HttpRoute::ok(m_launcher).stalledBeforeHeaders());
    m_fixture.startWindow();
    QTRY_COMPARE(requests(kLauncher), 1);
    QVERIFY(writeFile(m_fixture.dataDir() + "launcher.jar/inside", "in the way"));
    const QMap<QString, QByteArray> before = filesBelow(m_fixture.dataDir());
    m_fixture.server().setRoute(kLauncher, HttpRoute::ok(m_launcher));
    QVERIFY(m_fixture.waitForRetryButton());
    QCOMPARE(m_fixture.boxes().texts(), QStringList{launcherDisk});
    QCOMPARE(filesBelow(m_fixture.dataDir()), before);

    QTest::mouseClick(m_fixture.retryButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!m_fixture.window()->isVisible(), 15000);
    verifyEverythingInPlace();
    QCOMPARE(requests(kLauncher), 2);
}

void TestRoadFaults::redirectsAreFollowed_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");

    QTest::newRow("description, 301") << kDescription << 301;
    QTest::newRow("archive, 302") << kArchive << 302;
    QTest::newRow("launcher, 307") << kLauncher << 307;
    QTest::newRow("launcher, 308") << kLauncher << 308;
}

void TestRoadFaults::redirectsAreFollowed()
{
    QFETCH(QString, path);
    QFETCH(int, status);

    const QString moved = "/moved" + path;
    // The same answer under the new name; the old name answers with a redirect page.
    const QByteArray body = path == kDescription ? healthyDescription()
        : path == kArchive                       ? m_archive
                                                 : m_launcher;
    m_fixture.server().setRoute(moved, HttpRoute::ok(body));
    HttpRoute redirect = HttpRoute::redirect(status, "http://mirror.invalid" + moved.toUtf8());
    redirect.body = "<html>a redirect page</html>";
    m_fixture.server().setRoute(path, redirect);

    m_fixture.startWindow();
    QTRY_VERIFY_WITH_TIMEOUT(!m_fixture.window()->isVisible(), 15000);
    QVERIFY(m_fixture.boxes().texts().isEmpty());
    verifyEverythingInPlace();
    QCOMPARE(readFile(m_fixture.dataDir() + "java.zip"), m_archive);
    QCOMPARE(m_fixture.server().requestCount(path), 1);
    QCOMPARE(m_fixture.server().requestCount(moved), 1);
}

void TestRoadFaults::somethingElseWhereADownloadGoesMakesWay_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<Blocker>("blocker");

    QTest::newRow("folder as the archive") << kArchive << Blocker::Folder;
    QTest::newRow("FIFO as the archive") << kArchive << Blocker::Fifo;
    QTest::newRow("folder as the launcher") << kLauncher << Blocker::Folder;
    QTest::newRow("FIFO as the launcher") << kLauncher << Blocker::Fifo;
    QTest::newRow("link to a file elsewhere as the launcher")
        << kLauncher << Blocker::LinkElsewhere;
    // Replaced by a file of its own: writing through it would change the file elsewhere.
    QTest::newRow("hard link to a file elsewhere as the archive")
        << kArchive << Blocker::HardLinkElsewhere;
    QTest::newRow("hard link to a file elsewhere as the launcher")
        << kLauncher << Blocker::HardLinkElsewhere;
}

void TestRoadFaults::somethingElseWhereADownloadGoesMakesWay()
{
    QFETCH(QString, path);
    QFETCH(Blocker, blocker);

    if (path == kLauncher)
        placeUnpackedRuntime();
    const QString target = m_fixture.dataDir() + path.mid(1);
    const QString elsewhere = m_root->filePath("elsewhere");
    switch (blocker) {
    case Blocker::Folder:
        QVERIFY(writeFile(target + "/inside/file", "in the way"));
        break;
    case Blocker::Fifo:
        QVERIFY(QDir().mkpath(m_fixture.dataDir()));
        QVERIFY(::mkfifo(QFile::encodeName(target).constData(), 0600) == 0);
        break;
    case Blocker::LinkElsewhere:
        QVERIFY(writeFile(elsewhere, "someone else's file"));
        QVERIFY(QFile::link(elsewhere, target));
        break;
    case Blocker::HardLinkElsewhere:
        QVERIFY(writeFile(elsewhere, "someone else's file"));
        QVERIFY(QDir().mkpath(m_fixture.dataDir()));
        QVERIFY(
            ::link(QFile::encodeName(elsewhere).constData(), QFile::encodeName(target).constData())
            == 0);
        break;
    }

    m_fixture.startWindow();
    QTRY_VERIFY_WITH_TIMEOUT(!m_fixture.window()->isVisible(), 15000);
    QVERIFY(m_fixture.boxes().texts().isEmpty());
    verifyEverythingInPlace();
    QVERIFY(QFileInfo(target).isFile());
    QVERIFY(!QFileInfo(target).isSymLink());
    QCOMPARE(readFile(target), path == kArchive ? m_archive : m_launcher);
    if (blocker == Blocker::LinkElsewhere || blocker == Blocker::HardLinkElsewhere)
        QCOMPARE(readFile(elsewhere), QByteArray("someone else's file"));
}

// Made so by the owner's missing write permission or, for root, by the immutable attribute.
void TestRoadFaults::folderThatCannotGoFailsTheDownload()
{
    placeUnpackedRuntime();
    const QString target = m_fixture.dataDir() + "launcher.jar";
    QVERIFY(writeFile(target + "/inside/file", "in the way"));
    const QString inner = target + "/inside";
    QFile::setPermissions(inner, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QProcess::execute("chattr", {"+i", inner});
    struct Unlock
    {
        QString folder;
        ~Unlock()
        {
            QProcess::execute("chattr", {"-i", folder});
            QFile::setPermissions(
                folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
    } unlock{inner};
    if (QFile::remove(inner + "/file"))
        QSKIP("the folder cannot be made unremovable here");

    m_fixture.startWindow();
    QVERIFY(m_fixture.waitForRetryButton());
    QCOMPARE(m_fixture.boxes().texts(), QStringList{launcherDisk});
    QCOMPARE(requests(kLauncher), 0);
}

void TestRoadFaults::retryClickResetsAndRequestsAgain_data()
{
    QTest::addColumn<QPoint>("offset"); // inside the button

    QTest::newRow("centre") << QPoint(75, 15);
    QTest::newRow("part over the info line") << QPoint(3, 2);
    QTest::newRow("bottom rows below the info line") << QPoint(140, 30);
}

void TestRoadFaults::retryClickResetsAndRequestsAgain()
{
    QFETCH(QPoint, offset);

    // The first run ends at a failed launcher download, which leaves other texts behind.
    m_fixture.server().setRoute(kDescription, HttpRoute::ok(description({}, "", sha1("launcher"))));
    m_fixture.server().setRoute(kLauncher, HttpRoute::withStatus(500, "broken body"));
    m_fixture.startWindow();
    QVERIFY(m_fixture.waitForRetryButton());
    QCOMPARE(m_fixture.boxes().messages.size(), 1);
    QCOMPARE(m_fixture.label("statusLabel")->text(), downloadingLauncher);

    // The second description request stalls, so the state right after the click stays visible.
    m_fixture.server().setRoute(kDescription, HttpRoute::ok("{}").stalledBeforeHeaders());
    QTest::mouseClick(m_fixture.retryButton(), Qt::LeftButton, Qt::NoModifier, offset);
    QVERIFY(m_fixture.retryButton()->isHidden());
    QCOMPARE(m_fixture.label("statusLabel")->text(), loading);
    QCOMPARE(m_fixture.label("infoLabel")->text(), QString());
    QCOMPARE(m_fixture.progressBar()->maximum(), 0);
    QCOMPARE(m_fixture.progressBar()->value(), 0);
    QTRY_COMPARE(m_fixture.server().requestCount(kDescription), 2);
    QCOMPARE(m_fixture.server().requests().last().target,
             m_fixture.server().requests().first().target);

    m_fixture.server().setRoute(kDescription, HttpRoute::withStatus(404));
    QVERIFY(m_fixture.waitForRetryButton());
    QCOMPARE(m_fixture.boxes().messages.size(), 2);
    QVERIFY(m_fixture.boxes().messages.last().text.startsWith(descriptionFailed));
}

void TestRoadFaults::launcherThatNeverMatchesIsDownloadedOnce_data()
{
    QTest::addColumn<QByteArray>("served");
    QTest::addColumn<QString>("published");

    const QByteArray launcher("a launcher");
    QTest::newRow("digest in uppercase") << launcher << sha1(launcher).toUpper();
    QTest::newRow("digest empty") << launcher << QString();
    QTest::newRow("digest with a blank") << launcher << sha1(launcher) + ' ';
    QTest::newRow("server answers another file") << QByteArray("another file") << sha1(launcher);
}

void TestRoadFaults::launcherThatNeverMatchesIsDownloadedOnce()
{
    QFETCH(QByteArray, served);
    QFETCH(QString, published);

    m_fixture.server().setRoute(kDescription, HttpRoute::ok(description({}, "", published)));
    m_fixture.server().setRoute(kLauncher, HttpRoute::ok(served));
    m_fixture.startWindow();
    QVERIFY(m_fixture.waitForRetryButton());
    QTest::qWait(100); // no further download after the message
    QCOMPARE(m_fixture.server().requestCount(kLauncher), 1);
    QCOMPARE(m_fixture.boxes().messages.size(), 1);
    QCOMPARE(m_fixture.boxes().messages.first().text, launcherDamaged);
    QCOMPARE(readFile(m_fixture.dataDir() + "launcher.jar"), served);

    // Each retry downloads once more and stops again.
    QTest::mouseClick(m_fixture.retryButton(), Qt::LeftButton);
    QVERIFY(m_fixture.waitForRetryButton());
    QTest::qWait(100);
    QCOMPARE(m_fixture.server().requestCount(kLauncher), 2);
    QCOMPARE(m_fixture.boxes().messages.size(), 2);
}

QTEST_MAIN(TestRoadFaults)
#include "tst_roadfaults.moc"
