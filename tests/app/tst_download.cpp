// One download without a window: every way it ends is one finished() with its result, and only
// a download that ended well changes the file under the target's name.
#include "download.h"
#include "httptestserver.h"
#include "roadfixture.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using roadfixture::filesBelow;

namespace {

// Readies the server and the folder (the second argument) for a row; gives the address to fetch.
using Setup = std::function<QString(HttpTestServer&, const QString&)>;

const QByteArray kEarlier("the file an earlier run left");

// The download's own temporary file beside "target".
const QRegularExpression kTemporaryName(QStringLiteral("^target\\.[0-9a-f]{8}\\.part$"));

// Root may write into any file whatever its mode. So that a read-only file is one, the test runs
// as nobody meanwhile: its real and effective ids (access() looks at the real one) become
// nobody's, and the saved one stays root's, which lets the guard come back. `folders` become
// nobody's. Does nothing for a user other than root.
class RunAsNobody
{
public:
    explicit RunAsNobody(const QStringList& folders)
    {
        if (::geteuid() != 0)
            return;
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody)
            return;
        for (const QString& folder : folders) {
            if (::chown(QFile::encodeName(folder).constData(), nobody->pw_uid, nobody->pw_gid) != 0)
                return;
        }
        m_dropped = ::setresgid(nobody->pw_gid, nobody->pw_gid, 0) == 0
            && ::setresuid(nobody->pw_uid, nobody->pw_uid, 0) == 0;
    }
    ~RunAsNobody()
    {
        if (m_dropped && (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0))
            qFatal("cannot become root again");
    }
    RunAsNobody(const RunAsNobody&) = delete;
    RunAsNobody& operator=(const RunAsNobody&) = delete;

private:
    bool m_dropped = false;
};

} // namespace

Q_DECLARE_METATYPE(Setup)

class TestDownload : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void everyEndIsOneFinished_data();
    void everyEndIsOneFinished();
    void cancelKeepsNothingAndEndsOnce_data();
    void cancelKeepsNothingAndEndsOnce();
    void readOnlyTargetIsReplaced();

private:
    QString folder() const { return m_root->path() + QStringLiteral("/data/"); }

    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<HttpTestServer> m_server;
};

void TestDownload::init()
{
    m_root.reset(new QTemporaryDir);
    QVERIFY(m_root->isValid());
    m_server.reset(new HttpTestServer);
    QVERIFY(m_server->listen());
}

void TestDownload::cleanup()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_server.reset();
    m_root.reset();
}

void TestDownload::everyEndIsOneFinished_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<Download::Result>("result");
    QTest::addColumn<QByteArray>("kept"); // under the target's name afterwards; null: nothing

    const auto served = [](const HttpRoute& route) {
        return Setup([route](HttpTestServer& server, const QString&) {
            server.setRoute(QStringLiteral("/file"), route);
            return server.baseUrl().toString() + QStringLiteral("/file");
        });
    };
    QTest::newRow("answer that ended well")
        << served(HttpRoute::ok("the new file")) << Download::Saved << QByteArray("the new file");
    QTest::newRow("empty answer") << served(HttpRoute::ok(QByteArray())) << Download::Saved
                                  << QByteArray("");
    QTest::newRow("answer outside 2xx")
        << served(HttpRoute::withStatus(404, "a page")) << Download::Failed << kEarlier;
    QTest::newRow("transfer cut short")
        << served(HttpRoute::ok(QByteArray(50000, 'n')).droppedAfter(7000)) << Download::Failed
        << kEarlier;
    QTest::newRow("file address") << Setup([](HttpTestServer&, const QString& folder) {
        writeFile(folder + "../elsewhere", "a local file");
        return QUrl::fromLocalFile(folder + "../elsewhere").toString();
    }) << Download::Failed << kEarlier;
    QTest::newRow("folder cannot be made")
        << Setup([](HttpTestServer& server, const QString& folder) {
               QDir(folder).removeRecursively();
               writeFile(folder.chopped(1), "a file where the folder belongs");
               server.setRoute(QStringLiteral("/file"), HttpRoute::ok("the new file"));
               return server.baseUrl().toString() + QStringLiteral("/file");
           })
        << Download::DiskFailed << QByteArray();
    QTest::newRow("folder in the target's place makes way")
        << Setup([](HttpTestServer& server, const QString& folder) {
               QFile::remove(folder + "target");
               writeFile(folder + "target/inside", "in the way");
               server.setRoute(QStringLiteral("/file"), HttpRoute::ok("the new file"));
               return server.baseUrl().toString() + QStringLiteral("/file");
           })
        << Download::Saved << QByteArray("the new file");
}

void TestDownload::everyEndIsOneFinished()
{
    QFETCH(Setup, setup);
    QFETCH(Download::Result, result);
    QFETCH(QByteArray, kept);

    QVERIFY(writeFile(folder() + "target", kEarlier));
    const QString url = setup(*m_server, folder());
    QPointer<Download> download = new Download;
    QSignalSpy finished(download.data(), &Download::finished);
    // What the step that follows finds in the folder.
    QMap<QString, QByteArray> atTheEnd;
    connect(download, &Download::finished, this, [&] { atTheEnd = filesBelow(folder()); });
    if (download->prepare(folder(), QStringLiteral("target")))
        download->send(url);
    QTRY_VERIFY(!download);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().value<Download::Result>(), result);
    // Nothing beside the target: no temporary file stays.
    const QMap<QString, QByteArray> expected =
        kept.isNull() ? QMap<QString, QByteArray>() : QMap<QString, QByteArray>{{"target", kept}};
    QCOMPARE(atTheEnd, expected);
    QCOMPARE(filesBelow(folder()), expected);
}

void TestDownload::cancelKeepsNothingAndEndsOnce_data()
{
    QTest::addColumn<bool>("sent");

    QTest::newRow("prepared, not sent") << false;
    QTest::newRow("transfer under way") << true;
}

void TestDownload::cancelKeepsNothingAndEndsOnce()
{
    QFETCH(bool, sent);

    QVERIFY(writeFile(folder() + "target", kEarlier));
    m_server->setRoute(QStringLiteral("/file"),
                       HttpRoute::ok(QByteArray(50000, 'n')).stalledBeforeHeaders());
    QPointer<Download> download = new Download;
    QSignalSpy finished(download.data(), &Download::finished);
    QVERIFY(download->prepare(folder(), QStringLiteral("target")));
    // Prepared, it writes into a new file of its own beside the target, under a name that tells
    // it apart from any file of the user's.
    const QStringList names = QDir(folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    QCOMPARE(names.size(), 2);
    QCOMPARE(names.first(), QStringLiteral("target"));
    QVERIFY2(kTemporaryName.match(names.last()).hasMatch(), qPrintable(names.last()));
    if (sent) {
        download->send(m_server->baseUrl().toString() + QStringLiteral("/file"));
        QTRY_COMPARE(m_server->requestCount(QStringLiteral("/file")), 1);
    }
    download->cancel();
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().value<Download::Result>(), Download::Cancelled);
    // A second cancel, while the ended download still waits for its deletion, does nothing.
    if (download)
        download->cancel();
    QTRY_VERIFY(!download);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(filesBelow(folder()), (QMap<QString, QByteArray>{{"target", kEarlier}}));
}

// A read-only mark (a backup or sync tool's) on the file replaced stops no download: the new file
// takes its name as a rename does.
void TestDownload::readOnlyTargetIsReplaced()
{
    const QString target = folder() + "target";
    QVERIFY(writeFile(target, kEarlier));
    QVERIFY(QFile::setPermissions(
        target, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    m_server->setRoute(QStringLiteral("/file"), HttpRoute::ok("the new file"));
    QPointer<Download> download = new Download;
    QSignalSpy finished(download.data(), &Download::finished);
    {
        const RunAsNobody nobody({m_root->path(), folder()});
        QVERIFY(!QFileInfo(target).isWritable());
        if (download->prepare(folder(), QStringLiteral("target")))
            download->send(m_server->baseUrl().toString() + QStringLiteral("/file"));
        QTRY_VERIFY(!download);
    }
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().value<Download::Result>(), Download::Saved);
    QCOMPARE(filesBelow(folder()), (QMap<QString, QByteArray>{{"target", "the new file"}}));
}

QTEST_GUILESS_MAIN(TestDownload)
#include "tst_download.moc"
