// The road from the description to the launcher's start, broken in every way it can break: by
// the network, by the answers, by the disk and by what lies in the data folder. Each failure ends
// in its message and the retry button and touches no file but what the road wrote before it;
// once the fault is mended, the retry completes the road. Every failure of the road, and every
// case of a failure followed by a retry, lives here.

#include "filesizelimit.h"
#include "httptestserver.h"
#include "mainwindow.h"
#include "roadfixture.h"
#include "testcontent.h"
#include "unzip.h"
#include "windowfixture.h"
#include "windowtexts.h"

#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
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
const QByteArray kNoZip("this is no zip archive, just text");

// The files below a folder by relative path, with their content.
using Files = QMap<QString, QByteArray>;
// Puts right what a row broke outside the served answers, before the retry.
using Mend = std::function<void()>;
// Breaks the road for one row: routes, files, limits. Gives back its mend, if it needs one.
using Fault = std::function<Mend()>;

enum class Blocker { Folder, Fifo, LinkElsewhere, HardLinkElsewhere };

// `files` with `changes` written over them.
Files joined(Files files, const Files& changes)
{
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        files.insert(it.key(), it.value());
    return files;
}

// A message given up to its "(" stands for the description's, with whatever reason Qt gives.
bool isMessage(const QString& seen, const QString& expected)
{
    if (expected.endsWith(QLatin1Char('(')))
        return seen.startsWith(expected) && seen.endsWith(QLatin1Char(')'));
    return seen == expected;
}

// A zip of folder `files` made by Info-ZIP; empty when it cannot be made.
QByteArray zipOf(const Files& files)
{
    QTemporaryDir source;
    QTemporaryDir target;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!writeFile(source.filePath(it.key()), it.value()))
            return QByteArray();
    }
    const QString zipPath = target.filePath("made.zip");
    return zipFolder(source.path(), zipPath) ? readFile(zipPath) : QByteArray();
}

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

    void failureShowsItsMessageAndRetryCompletesTheRoad_data();
    void failureShowsItsMessageAndRetryCompletesTheRoad();
    void stalledDownloadKeepsWindowBusy_data();
    void stalledDownloadKeepsWindowBusy();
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
    QByteArray healthyDescription() const;
    QByteArray servedBody(const QString& path) const;
    void serveHealthy(HttpTestServer& server) const;
    void placeEarlierFiles(const QString& failingPath) const;
    void placeUnpackedRuntime() const;
    void replaceServer();
    void whenRequested(const QString& path, const std::function<void()>& action);
    QStringList requested() const;
    int requests(const QString& path) const;
    void verifyEverythingInPlace() const;

    Fault served(const QString& path, const HttpRoute& route);
    Fault resetBeforeHeaders(const QString& path);
    Fault describedAs(const QByteArray& description, const std::function<void()>& files);
    Fault dataFolderBlocked(const QByteArray& description);
    Fault diskFullAt(const QString& path);

    std::unique_ptr<QTemporaryDir> m_root;
    WindowFixture m_fixture;
    QStringList m_earlierRequests; // asked of servers that are gone
    QTimer m_watch;                // runs a row's action once its request has arrived
    std::optional<FileSizeLimit> m_limit;
    QString m_log;

    // The publication, the same for every case: a runtime whose java.exe ends at once (the
    // launcher is started twice and the road is done), its archive and the launcher.
    QByteArray m_javaExe;
    QByteArray m_modules;
    QByteArray m_archive;
    QByteArray m_launcher;
    // Archives that are not the publication's: one whose java.exe is not the listed one, and the
    // publication's runtime with a file added.
    QByteArray m_wrongArchive;
    QByteArray m_otherArchive;
    // What the zip reader says of a file that is no zip, and of an extraction into a folder
    // whose place a file holds.
    QString m_noZipText;
    QString m_blockedText;
};

void TestRoadFaults::initTestCase()
{
    if (const char* reason = WindowFixture::cannotRunReason())
        QSKIP(reason);
    // Logs where the environment says, so that one runtime serves every case.
    m_javaExe = fakeJava();
    // Incompressible, so the archive is large enough to be cut anywhere.
    m_modules = testContent(300000, 1, ContentKind::Noise);
    m_archive = zipOf({{"bin/java.exe", m_javaExe}, {"lib/modules", m_modules}});
    m_wrongArchive = zipOf({{"bin/java.exe", "not the runtime the list describes"}});
    m_otherArchive = zipOf({{"bin/java.exe", m_javaExe},
                            {"lib/modules", m_modules},
                            {"lib/added", "something added"}});
    QVERIFY(!m_archive.isEmpty() && !m_wrongArchive.isEmpty() && !m_otherArchive.isEmpty());
    m_launcher = QByteArray(200000, 'l');
    m_watch.setInterval(10);

    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("nozip"), kNoZip));
    UnZip reader;
    const UnZip::ErrorCode opened = reader.openArchive(dir.filePath("nozip"));
    QVERIFY(opened != UnZip::Ok);
    m_noZipText = UnZip::errorText(opened);
    QVERIFY(writeFile(dir.filePath("java.zip"), m_archive));
    QVERIFY(writeFile(dir.filePath("java"), "a file where the runtime folder belongs"));
    QCOMPARE(reader.openArchive(dir.filePath("java.zip")), UnZip::Ok);
    const UnZip::ErrorCode extracted = reader.extractAll(dir.filePath("java"), UnZip::ExtractPaths);
    QVERIFY(extracted != UnZip::Ok);
    m_blockedText = UnZip::errorText(extracted);
}

void TestRoadFaults::init()
{
    // A blank and a letter beyond ASCII in APPDATA, as a user's folder may have them.
    m_root.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/korvane road ä-XXXXXX")));
    QVERIFY(m_root->isValid());
    m_log = m_root->filePath("launches.log");
    qputenv(logVariable, QFile::encodeName(m_log));
    qunsetenv(holdVariable);

    m_earlierRequests.clear();
    QVERIFY(m_fixture.setUp(m_root->path()));
    serveHealthy(m_fixture.server());
}

void TestRoadFaults::cleanup()
{
    m_watch.stop();
    m_watch.disconnect();
    m_limit.reset();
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

// What the publication serves under path; for the description, a body long enough to be cut in
// the middle.
QByteArray TestRoadFaults::servedBody(const QString& path) const
{
    if (path == kDescription)
        return QByteArray(100000, ' ');
    return path == kArchive ? m_archive : m_launcher;
}

void TestRoadFaults::serveHealthy(HttpTestServer& server) const
{
    server.setRoute(kDescription, HttpRoute::ok(healthyDescription()));
    server.setRoute(kArchive, HttpRoute::ok(m_archive));
    server.setRoute(kLauncher, HttpRoute::ok(m_launcher));
}

// What an earlier run and the user left in the data folder: right where the road passes before
// the fault, outdated where the road replaces it after the fault.
void TestRoadFaults::placeEarlierFiles(const QString& failingPath) const
{
    Files files{{kUsersFile, kUsersContent}};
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
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        QVERIFY(writeFile(m_fixture.dataDir() + it.key(), it.value()));
}

void TestRoadFaults::placeUnpackedRuntime() const
{
    QVERIFY(writeFile(m_fixture.dataDir() + "java/bin/java.exe", m_javaExe));
    QVERIFY(writeFile(m_fixture.dataDir() + "java/lib/modules", m_modules));
}

// The old server goes with its connections; a healthy one takes its place as the proxy.
void TestRoadFaults::replaceServer()
{
    m_earlierRequests += requestedPaths(m_fixture.server());
    QVERIFY(m_fixture.replaceServer());
    serveHealthy(m_fixture.server());
}

// Runs action from the event loop once the server has been asked for path.
void TestRoadFaults::whenRequested(const QString& path, const std::function<void()>& action)
{
    connect(&m_watch, &QTimer::timeout, this, [this, path, action] {
        if (m_fixture.server().requestCount(path) == 0)
            return;
        m_watch.stop();
        action();
    });
    m_watch.start();
}

// The paths asked for, in order, by the server and the ones it replaced.
QStringList TestRoadFaults::requested() const
{
    return m_earlierRequests + requestedPaths(m_fixture.server());
}

int TestRoadFaults::requests(const QString& path) const
{
    return requested().count(path);
}

void TestRoadFaults::verifyEverythingInPlace() const
{
    QCOMPARE(readFile(m_fixture.dataDir() + "java/bin/java.exe"), m_javaExe);
    QCOMPARE(readFile(m_fixture.dataDir() + "java/lib/modules"), m_modules);
    QCOMPARE(readFile(m_fixture.dataDir() + "launcher.jar"), m_launcher);
    const QString started = expectedStart(m_fixture.dataDir());
    QTRY_COMPARE(startLines(m_log), QStringList({started, started}));
}

// The road meets route where it asks for path, after the files an earlier run left.
Fault TestRoadFaults::served(const QString& path, const HttpRoute& route)
{
    return [this, path, route] {
        placeEarlierFiles(path);
        m_fixture.server().setRoute(path, route);
        return Mend();
    };
}

// The server goes, with its connections, once path has been asked for: the answer ends before
// its headers.
Fault TestRoadFaults::resetBeforeHeaders(const QString& path)
{
    return [this, path] {
        placeEarlierFiles(path);
        m_fixture.server().setRoute(path, HttpRoute::ok(servedBody(path)).stalledBeforeHeaders());
        whenRequested(path, [this] { replaceServer(); });
        return Mend();
    };
}

// The description served is `description`, and `files` puts what lies in the data folder.
Fault TestRoadFaults::describedAs(const QByteArray& description, const std::function<void()>& files)
{
    return [this, description, files] {
        files();
        m_fixture.server().setRoute(kDescription, HttpRoute::ok(description));
        return Mend();
    };
}

// A file stands where the data folder belongs, so the first download cannot be written.
Fault TestRoadFaults::dataFolderBlocked(const QByteArray& description)
{
    return [this, description] {
        const QString blocker = m_root->filePath("Korvane");
        QTest::qVerify(writeFile(blocker, "a file where the data folder belongs"), "blocker", "",
                       __FILE__, __LINE__);
        m_fixture.server().setRoute(kDescription, HttpRoute::ok(description));
        return Mend([blocker] { QFile::remove(blocker); });
    };
}

// Writes fail once a file reaches half the download at path, which stalls past that point: a
// download that waited for the end of the body would never end.
Fault TestRoadFaults::diskFullAt(const QString& path)
{
    return [this, path] {
        const QByteArray body = servedBody(path);
        placeEarlierFiles(path);
        // The runtime in place, so the launcher is the first thing downloaded.
        if (path == kLauncher)
            placeUnpackedRuntime();
        m_fixture.server().setRoute(path, HttpRoute::ok(body).stalledAfter(body.size() * 3 / 4));
        m_limit.emplace(rlim_t(body.size() / 2));
        QTest::qVerify(m_limit->isActive(), "file size limit", "", __FILE__, __LINE__);
        return Mend([this] { m_limit.reset(); });
    };
}

void TestRoadFaults::failureShowsItsMessageAndRetryCompletesTheRoad_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("statusLine");
    QTest::addColumn<QStringList>("requests"); // up to the message
    QTest::addColumn<Files>("written");        // by the road before the failure
    QTest::addColumn<QStringList>("retried");  // by the retry that completes the road

    const Files placedRuntime{
        {"java.zip", m_archive}, {"java/bin/java.exe", m_javaExe}, {"java/lib/modules", m_modules}};
    const QVariantMap runtime{{"bin/java.exe", sha1(m_javaExe)}, {"lib/modules", sha1(m_modules)}};
    const QString reasonPrefix =
        QStringLiteral("Error transferring " KORVANE_INFO_BASE_URL "/x86.json - server replied: ");

    // The request the road breaks at: what it asked for up to there, the message and status line
    // of a failed request there, what it wrote on the way, and what the retry asks for.
    struct Stage
    {
        QString path;
        QStringList road;
        QString message;
        QString statusLine;
        Files written;
        QStringList retried;
    };
    const Stage stages[] = {
        {kDescription, {kDescription}, descriptionFailed, loading, {}, {kDescription, kLauncher}},
        {kArchive,
         {kDescription, kArchive},
         archiveFailed,
         downloadingRuntime,
         {},
         {kDescription, kArchive}},
        {kLauncher,
         {kDescription, kArchive, kLauncher},
         launcherFailed,
         downloadingLauncher,
         placedRuntime,
         {kDescription, kLauncher}},
    };
    HttpRoute redirectToMissing = HttpRoute::redirect(302, "http://mirror.invalid/gone");
    redirectToMissing.body = "<html>a redirect page</html>";
    // Requests that fail on the way, the same at each stage. A row adds the requests its fault
    // makes and, where Qt's reason for the description is known, the server's status text.
    for (const Stage& stage : stages) {
        const QString path = stage.path;
        const QByteArray body = servedBody(path);
        const auto row = [&](const char* name, const Fault& fault,
                             const QStringList& extraRequests = QStringList(),
                             const char* statusText = nullptr) {
            const QString message = path == kDescription && statusText
                ? descriptionFailed + reasonPrefix + statusText + QLatin1Char(')')
                : stage.message;
            QTest::newRow(qPrintable(path + ", " + name))
                << fault << message << stage.statusLine << stage.road + extraRequests
                << stage.written << stage.retried;
        };
        row("reset before headers", resetBeforeHeaders(path));
        row("reset mid-body", served(path, HttpRoute::ok(body).droppedAfter(body.size() / 2)));
        row("reset before the last byte",
            served(path, HttpRoute::ok(body).droppedAfter(body.size() - 1)));
        row("404", served(path, HttpRoute::withStatus(404)), {}, "Not Found");
        row("500", served(path, HttpRoute::withStatus(500, "oops")), {}, "Internal Server Error");
        row("redirect to a missing file", served(path, redirectToMissing), {"/gone"});
        // Qt follows fifty hops, then gives up.
        QStringList hops;
        for (int hop = 0; hop < 50; ++hop)
            hops << path;
        row("redirect loop",
            served(path, HttpRoute::redirect(301, "http://mirror.invalid" + path.toUtf8())), hops);
        row("300 without a redirect", served(path, HttpRoute::withStatus(300, body)));
    }
    const auto redirectedToLocalFile = [this](const QString& path) {
        return Fault([this, path] {
            QTest::qVerify(writeFile(m_root->filePath("local"), servedBody(path)), "local", "",
                           __FILE__, __LINE__);
            return served(path,
                          HttpRoute::redirect(
                              302, QUrl::fromLocalFile(m_root->filePath("local")).toEncoded()))();
        });
    };
    QTest::newRow("archive redirected to a local file")
        << redirectedToLocalFile(kArchive) << archiveFailed << downloadingRuntime
        << QStringList{kDescription, kArchive} << Files() << QStringList{kDescription, kArchive};
    QTest::newRow("launcher redirected to a local file")
        << redirectedToLocalFile(kLauncher) << launcherFailed << downloadingLauncher
        << QStringList{kDescription, kArchive, kLauncher} << placedRuntime
        << QStringList{kDescription, kLauncher};

    // Answers that arrive whole but are not what was published.
    QTest::newRow("10 MiB of garbage as description")
        << served(kDescription, HttpRoute::ok(testContent(10 * 1024 * 1024, 2, ContentKind::Noise)))
        << descriptionWrong << loading << QStringList{kDescription} << Files()
        << QStringList{kDescription, kLauncher};
    QTest::newRow("endless description")
        << served(kDescription, HttpRoute::ok(QByteArray(65536, ' ')).repeatedWithoutEnd())
        << descriptionTooLarge << loading << QStringList{kDescription} << Files()
        << QStringList{kDescription, kLauncher};
    QTest::newRow("endless chunked description")
        << served(kDescription,
                  HttpRoute::ok(QByteArray(65536, ' ')).inChunks().repeatedWithoutEnd())
        << descriptionTooLarge << loading << QStringList{kDescription} << Files()
        << QStringList{kDescription, kLauncher};
    QTest::newRow("endless 404 description")
        << served(kDescription,
                  HttpRoute::withStatus(404, QByteArray(65536, ' ')).repeatedWithoutEnd())
        << descriptionTooLarge << loading << QStringList{kDescription} << Files()
        << QStringList{kDescription, kLauncher};
    // Asked for unencoded bodies, the window gets an encoded one as it is, which is wrong.
    const HttpRoute encodedDescription = HttpRoute::ok(healthyDescription()).gzipped();
    const HttpRoute encodedArchive = HttpRoute::ok(m_archive).gzipped();
    const HttpRoute encodedLauncher = HttpRoute::ok(m_launcher).gzipped();
    QTest::newRow("description sent gzip-encoded")
        << served(kDescription, encodedDescription) << descriptionWrong << loading
        << QStringList{kDescription} << Files() << QStringList{kDescription, kLauncher};
    // A digest that is no text would fail only after the archive was fetched and unpacked.
    QTest::newRow("number among the runtime's digests")
        << describedAs(description({{"bin/java.exe", 1234}, {"lib/modules", sha1(m_modules)}},
                                   sha1(m_archive), sha1(m_launcher)),
                       [this] { placeEarlierFiles(kDescription); })
        << descriptionWrong << loading << QStringList{kDescription} << Files()
        << QStringList{kDescription, kLauncher};
    QTest::newRow("archive sent gzip-encoded")
        << served(kArchive, encodedArchive) << archiveDamaged << downloadingRuntime
        << QStringList{kDescription, kArchive} << Files{{"java.zip", encodedArchive.body}}
        << QStringList{kDescription, kArchive};
    QTest::newRow("launcher sent gzip-encoded")
        << served(kLauncher, encodedLauncher) << launcherDamaged << checkingLauncher
        << QStringList{kDescription, kArchive, kLauncher}
        << joined(placedRuntime, {{"launcher.jar", encodedLauncher.body}})
        << QStringList{kDescription, kLauncher};
    // Checked against the published digest before the reader ever sees it.
    QTest::newRow("archive that is not a zip fails its digest")
        << served(kArchive, HttpRoute::ok(kNoZip)) << archiveDamaged << downloadingRuntime
        << QStringList{kDescription, kArchive} << Files{{"java.zip", kNoZip}}
        << QStringList{kDescription, kArchive};
    // A zip the reader would unpack: nothing of it reaches the runtime folder.
    QTest::newRow("archive that is another zip fails its digest")
        << served(kArchive, HttpRoute::ok(m_otherArchive)) << archiveDamaged << downloadingRuntime
        << QStringList{kDescription, kArchive} << Files{{"java.zip", m_otherArchive}}
        << QStringList{kDescription, kArchive};
    QTest::newRow("launcher that is another file fails its digest")
        << served(kLauncher, HttpRoute::ok("another file")) << launcherDamaged << checkingLauncher
        << QStringList{kDescription, kArchive, kLauncher}
        << joined(placedRuntime, {{"launcher.jar", "another file"}})
        << QStringList{kDescription, kLauncher};

    // Archives the reader refuses, published so that they pass their digest.
    QTest::newRow("archive is no zip")
        << describedAs(description(runtime, sha1(kNoZip), sha1(m_launcher)),
                       [this] {
                           placeEarlierFiles(kArchive);
                           m_fixture.server().setRoute(kArchive, HttpRoute::ok(kNoZip));
                       })
        << archiveUnopened + "\n\n" + m_noZipText << unpackingRuntime
        << QStringList{kDescription, kArchive} << Files{{"java.zip", kNoZip}}
        << QStringList{kDescription, kArchive};
    const Fault extractionBlocked = [this] {
        placeEarlierFiles(kArchive);
        const QString blocker = m_fixture.dataDir() + "java";
        QDir(blocker).removeRecursively();
        QTest::qVerify(writeFile(blocker, "a file where the runtime folder belongs")
                           && writeFile(m_fixture.dataDir() + "java.zip", m_archive),
                       "files", "", __FILE__, __LINE__);
        return Mend([blocker] { QFile::remove(blocker); });
    };
    QTest::newRow("extraction blocked by a file named java")
        << extractionBlocked << archiveUnextracted + "\n\n" + m_blockedText << unpackingRuntime
        << QStringList{kDescription} << Files() << QStringList{kDescription};
    // A matching archive whose files still fail the list is not unpacked again.
    QTest::newRow("matching archive unpacks to wrong files")
        << describedAs(description(runtime, sha1(m_wrongArchive), sha1(m_launcher)),
                       [this] {
                           placeEarlierFiles(kArchive);
                           writeFile(m_fixture.dataDir() + "java.zip", m_wrongArchive);
                       })
        << unpackedRuntimeWrong << checkingRuntime << QStringList{kDescription}
        << Files{{"java/bin/java.exe", "not the runtime the list describes"}}
        << QStringList{kDescription, kArchive};
    QTest::newRow("downloaded archive matches but unpacks to wrong files")
        << describedAs(description(runtime, sha1(m_wrongArchive), sha1(m_launcher)),
                       [this] {
                           placeEarlierFiles(kArchive);
                           m_fixture.server().setRoute(kArchive, HttpRoute::ok(m_wrongArchive));
                       })
        << unpackedRuntimeWrong << checkingRuntime << QStringList{kDescription, kArchive}
        << Files{{"java.zip", m_wrongArchive},
                 {"java/bin/java.exe", "not the runtime the list describes"}}
        << QStringList{kDescription, kArchive};

    // Addresses the road refuses: nothing is sent and nothing is copied.
    const auto localAddress = [this, runtime](const QString& path) {
        return Fault([this, runtime, path] {
            placeEarlierFiles(path);
            const QString local = m_root->filePath("local");
            QTest::qVerify(writeFile(local, servedBody(path)), "local", "", __FILE__, __LINE__);
            const QString url = QUrl::fromLocalFile(local).toString();
            const bool archive = path == kArchive;
            m_fixture.server().setRoute(
                kDescription,
                HttpRoute::ok(description(runtime, sha1(m_archive),
                                          archive ? url : downloadUrl("java.zip"), sha1(m_launcher),
                                          archive ? downloadUrl("launcher.jar") : url)));
            return Mend();
        });
    };
    QTest::newRow("archive address names a local file")
        << localAddress(kArchive) << archiveFailed << downloadingRuntime
        << QStringList{kDescription} << Files() << QStringList{kDescription, kArchive};
    QTest::newRow("launcher address names a local file")
        << localAddress(kLauncher) << launcherFailed << downloadingLauncher
        << QStringList{kDescription, kArchive} << placedRuntime
        << QStringList{kDescription, kLauncher};
    QTest::newRow("launcher address empty")
        << describedAs(
               description(runtime, sha1(m_archive), downloadUrl("java.zip"), sha1(m_launcher), ""),
               [this] { placeEarlierFiles(kLauncher); })
        << launcherFailed << downloadingLauncher << QStringList{kDescription, kArchive}
        << placedRuntime << QStringList{kDescription, kLauncher};

    // The disk refuses: at the start, on the way, at the end.
    QTest::newRow("data folder blocked by a file")
        << dataFolderBlocked(healthyDescription()) << archiveDisk << checkingRuntime
        << QStringList{kDescription} << Files() << QStringList{kDescription, kArchive, kLauncher};
    // An empty list passes the runtime check, so the launcher is the first thing written.
    QTest::newRow("data folder blocked by a file, launcher first")
        << dataFolderBlocked(description({}, "", sha1(m_launcher))) << launcherDisk
        << downloadingLauncher << QStringList{kDescription} << Files()
        << QStringList{kDescription, kArchive, kLauncher};
    QTest::newRow("runtime archive onto a full disk")
        << diskFullAt(kArchive) << archiveDisk << downloadingRuntime
        << QStringList{kDescription, kArchive} << Files() << QStringList{kDescription, kArchive};
    QTest::newRow("launcher onto a full disk")
        << diskFullAt(kLauncher) << launcherDisk << downloadingLauncher
        << QStringList{kDescription, kLauncher} << Files() << QStringList{kDescription, kLauncher};
    // The download is whole, but a folder took the launcher's name meanwhile; the retry clears
    // the way.
    const Fault nameTakenMeanwhile = [this] {
        placeUnpackedRuntime();
        m_fixture.server().setRoute(kLauncher, HttpRoute::ok(m_launcher).stalledBeforeHeaders());
        whenRequested(kLauncher, [this] {
            writeFile(m_fixture.dataDir() + "launcher.jar/inside", "in the way");
            m_fixture.server().setRoute(kLauncher, HttpRoute::ok(m_launcher));
        });
        return Mend();
    };
    QTest::newRow("launcher that cannot take its name")
        << nameTakenMeanwhile << launcherDisk << downloadingLauncher
        << QStringList{kDescription, kLauncher} << Files{{"launcher.jar/inside", "in the way"}}
        << QStringList{kDescription, kLauncher};

    // The launcher that matches cannot be started. An empty list passes the runtime check, so
    // nothing brings java.exe.
    const auto launcherWith = [this](const QByteArray& javaExe) {
        return describedAs(description({}, "", sha1(m_launcher)), [this, javaExe] {
            writeFile(m_fixture.dataDir() + "launcher.jar", m_launcher);
            if (javaExe.isNull())
                return;
            const QString java = m_fixture.dataDir() + "java/bin/java.exe";
            writeFile(java, javaExe);
            QFile::setPermissions(java, QFile::permissions(java) | QFileDevice::ExeOwner);
        });
    };
    QTest::newRow("java.exe missing")
        << launcherWith(QByteArray()) << launcherNotStarted << checkingLauncher
        << QStringList{kDescription} << Files() << QStringList{kDescription, kArchive};
    QTest::newRow("java.exe is no program")
        << launcherWith("plain text, no program") << launcherNotStarted << checkingLauncher
        << QStringList{kDescription} << Files() << QStringList{kDescription, kArchive};
}

void TestRoadFaults::failureShowsItsMessageAndRetryCompletesTheRoad()
{
    QFETCH(Fault, fault);
    QFETCH(QString, message);
    QFETCH(QString, statusLine);
    QFETCH(QStringList, requests);
    QFETCH(Files, written);
    QFETCH(QStringList, retried);

    const Mend mend = fault();
    if (QTest::currentTestFailed())
        return;
    const Files before = filesBelow(m_fixture.dataDir());
    m_fixture.startWindow();
    QVERIFY(m_fixture.waitForRetryButton());
    QTest::qWait(100); // nothing more happens after the message

    QCOMPARE(m_fixture.boxes().messages.size(), 1);
    const SeenMessage seen = m_fixture.boxes().messages.first();
    QVERIFY2(isMessage(seen.text, message), qPrintable(seen.text));
    QCOMPARE(seen.title, errorTitle);
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.buttonCount, 1);
    QCOMPARE(seen.parent.data(), static_cast<QWidget*>(m_fixture.window()));
    QCOMPARE(seen.statusLine, statusLine);
    QCOMPARE(m_fixture.label("statusLabel")->text(), statusLine);
    QVERIFY(m_fixture.window()->isVisible());
    // The road stopped at the failure; everything before it was asked for once.
    QCOMPARE(requested(), requests);
    // Only what the road wrote on its way changed: a download that did not end well leaves the
    // file it would replace as it was, with no temporary file beside it.
    QCOMPARE(filesBelow(m_fixture.dataDir()), joined(before, written));

    // Mended, the retry completes the road and asks again only for what is not right yet.
    if (mend)
        mend();
    serveHealthy(m_fixture.server());
    const int askedBefore = requested().size();
    const QByteArray archiveBefore = readFile(m_fixture.dataDir() + "java.zip");
    QTest::mouseClick(m_fixture.retryButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!m_fixture.window()->isVisible(), 15000);
    QCOMPARE(m_fixture.boxes().messages.size(), 1);
    verifyEverythingInPlace();
    QCOMPARE(requested().mid(askedBefore), retried);
    QCOMPARE(readFile(m_fixture.dataDir() + "java.zip"),
             retried.contains(kArchive) ? m_archive : archiveBefore);
    if (before.contains(kUsersFile))
        QCOMPARE(readFile(m_fixture.dataDir() + kUsersFile), kUsersContent);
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
