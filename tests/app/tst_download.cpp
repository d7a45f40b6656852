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

using roadfixture::filesBelow;

namespace {

// Readies the server and the folder (the second argument) for a row; gives the address to fetch.
using Setup = std::function<QString(HttpTestServer&, const QString&)>;

const QByteArray kEarlier("the file an earlier run left");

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

QTEST_GUILESS_MAIN(TestDownload)
#include "tst_download.moc"
