/*
 * Starts the description server tool as a child process on a folder of sample runtime files and a
 * launcher jar, and takes its address from the "serving" line it prints. It then fetches paths
 * over raw sockets and compares the bodies with the files the tool wrote under out and with the
 * digests in its description. The fault test passes options such as --status, --drop, --tamper and
 * --stall. It then checks the status, the byte count, whether the digest matches and the single
 * line printed for the request. cleanup kills the tool before the temporary folder is removed.
 */
#include "e2efixture.h"
#include "unzip.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace e2e;

namespace {

// finished is true when the server closed the connection within the wait. status stays 0 when no
// complete header block arrived.
struct Fetched
{
    bool finished = false;
    int status = 0;
    QByteArray body;
};

// GETs an address directly, once, and gives up after waitMs. A plain socket rather than
// Qt's HTTP client, which would send the GET again when the server drops the connection.
Fetched fetch(const QUrl& url, int waitMs = 5000)
{
    QTcpSocket socket;
    socket.connectToHost(url.host(), quint16(url.port()));
    Fetched fetched;
    // With no connection, the result is unfinished with status 0 and an empty body.
    if (!socket.waitForConnected(waitMs))
        return fetched;
    // Connection: close asks the server to end the connection after its answer, and that close is
    // what finished measures.
    socket.write("GET " + url.path(QUrl::FullyEncoded).toLatin1() + " HTTP/1.1\r\nHost: "
                 + url.authority().toLatin1() + "\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    QElapsedTimer timer;
    timer.start();
    // Reads until the peer closes or the time runs out. The wait is the time left, never below 1,
    // because a timeout of -1 would make waitForReadyRead wait forever.
    while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < waitMs) {
        socket.waitForReadyRead(int(qMax<qint64>(1, waitMs - timer.elapsed())));
        answer += socket.readAll();
    }
    // Picks up any bytes that arrived together with the close.
    answer += socket.readAll();
    // A stalled server keeps the socket connected, so finished stays false.
    fetched.finished = socket.state() != QAbstractSocket::ConnectedState;

    // Without the blank line that ends the headers, status and body stay empty even if the
    // connection closed.
    const int headEnd = answer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return fetched;
    // "HTTP/1.1 404 Not Found" split on spaces gives "404" as its second item.
    const QList<QByteArray> statusLine = answer.left(answer.indexOf("\r\n")).split(' ');
    fetched.status = statusLine.size() > 1 ? statusLine.at(1).toInt() : 0;
    // The body is taken raw, as every byte after the blank line.
    fetched.body = answer.mid(headEnd + 4);
    return fetched;
}

} // namespace

// Runs the description server tool and reads what it publishes, serves and prints.
class TestInfoServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void publishesRuntimeAndServesItOnTheGivenPort();
    void faultOptionsShapeTheAnswers_data();
    void faultOptionsShapeTheAnswers();

private:
    QUrl startServer(quint16 port, const QStringList& faults = QStringList());
    QStringList printedRequests();

    // Holds the runtime folder, the launcher jar and the tool's out folder for one test.
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<QProcess> m_server;
    QMap<QString, QByteArray> m_runtime; // relative name -> content
    // Random bytes, compared byte for byte with what the tool serves and with the size and digest
    // it publishes.
    QByteArray m_launcher;
};

void TestInfoServer::init()
{
    // The blank in the folder name makes every path handed to the tool contain a space.
    m_root.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/korvane info-XXXXXX")));
    QVERIFY(m_root->isValid());
    // Only folders at the top, a blank in a folder name, and a hidden file that stays out.
    m_runtime = {{"bin/java.exe", fakeJava()},
                 {"lib/modules", testContent(200000, 3, ContentKind::Noise)},
                 {"lib/security/java.policy", QByteArray(3000, 'p')},
                 {"legal/java base/LICENSE", "license text\n"}};
    for (auto it = m_runtime.cbegin(); it != m_runtime.cend(); ++it)
        QVERIFY(writeFile(m_root->path() + "/runtime/" + it.key(), it.value()));
    // Kept out of m_runtime, so the "files" comparison and the archive entry list both show that
    // the tool leaves it out.
    QVERIFY(writeFile(m_root->path() + "/runtime/lib/.cache", "hidden"));
    m_launcher = testContent(40000, 5, ContentKind::Noise);
    QVERIFY(writeFile(m_root->path() + "/launcher.jar", m_launcher));
}

void TestInfoServer::cleanup()
{
    if (m_server) {
        // The tool does not end on its own. It is killed and waited for before its folder is
        // removed.
        m_server->kill();
        m_server->waitForFinished();
    }
    m_server.reset();
    m_root.reset();
}

QUrl TestInfoServer::startServer(quint16 port, const QStringList& faults)
{
    m_server.reset(new QProcess);
    m_server->start(QStringLiteral(KORVANE_INFOSERVER_BINARY),
                    QStringList{"--runtime", m_root->path() + "/runtime", "--launcher",
                                m_root->path() + "/launcher.jar", "--out", m_root->path() + "/out",
                                "--port", QString::number(port)}
                        + faults);
    // The captured address is what the tool printed, not the port the test asked for, so the two
    // can be compared.
    QRegularExpression serving(QStringLiteral("^serving (http://127\\.0\\.0\\.1:\\d+)$"));
    // Each wait allows 10 s for more output. If the tool exits or falls silent first, its error
    // output is logged and an empty URL is returned, which the callers' checks reject.
    while (m_server->waitForReadyRead(10000)) {
        while (m_server->canReadLine()) {
            const QString line = QString::fromUtf8(m_server->readLine()).trimmed();
            const QRegularExpressionMatch match = serving.match(line);
            if (match.hasMatch())
                return QUrl(match.captured(1));
        }
    }
    qWarning() << m_server->readAllStandardError();
    return QUrl();
}

QStringList TestInfoServer::printedRequests()
{
    // Gives the tool up to 200 ms to print the lines for requests it has just answered.
    m_server->waitForReadyRead(200);
    return QString::fromUtf8(m_server->readAllStandardOutput())
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestInfoServer::publishesRuntimeAndServesItOnTheGivenPort()
{
    // Listening on port 0 obtains a free port. The probe releases it at the end of the block, so
    // the tool can bind that exact port.
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    const QUrl base = startServer(port);
    QCOMPARE(base, QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));

    const Fetched x86 = fetch(base.resolved(QUrl("/x86.json")));
    const Fetched x64 = fetch(base.resolved(QUrl("/x64.json")));
    const Fetched archive = fetch(base.resolved(QUrl("/java.zip")));
    const Fetched launcher = fetch(base.resolved(QUrl("/launcher.jar")));
    for (const Fetched& fetched : {x86, x64, archive, launcher}) {
        QVERIFY(fetched.finished);
        QCOMPARE(fetched.status, 200);
    }
    // The x86 and x64 descriptions are the same document.
    QCOMPARE(x64.body, x86.body);
    QCOMPARE(readFile(m_root->path() + "/out/x86.json"), x86.body);
    QCOMPARE(readFile(m_root->path() + "/out/x64.json"), x86.body);
    QCOMPARE(readFile(m_root->path() + "/out/java.zip"), archive.body);
    QCOMPARE(launcher.body, m_launcher);

    // "files" maps each runtime file to its SHA-1, and "archive" and "launcher" each give a hash,
    // a URL under the served base and a size.
    const QJsonObject description = QJsonDocument::fromJson(x86.body).object();
    QVariantMap files;
    for (auto it = m_runtime.cbegin(); it != m_runtime.cend(); ++it)
        files.insert(it.key(), sha1(it.value()));
    QCOMPARE(description.value("files").toObject().toVariantMap(), files);
    QCOMPARE(description.value("archive").toObject(),
             QJsonObject({{"hash", sha1(archive.body)},
                          {"url", base.toString() + "/java.zip"},
                          {"size", archive.body.size()}}));
    QCOMPARE(description.value("launcher").toObject(),
             QJsonObject({{"hash", sha1(m_launcher)},
                          {"url", base.toString() + "/launcher.jar"},
                          {"size", m_launcher.size()}}));

    // Unpacked by our reader, the archive gives exactly the listed files below the folder.
    const QString archivePath = m_root->path() + "/served.zip";
    QVERIFY(writeFile(archivePath, archive.body));
    UnZip reader;
    QCOMPARE(reader.openArchive(archivePath), UnZip::Ok);
    QStringList fileEntries;
    for (const UnZip::ZipEntry& entry : reader.entryList()) {
        // Names are relative and do not start with the runtime folder's own name.
        QVERIFY2(!entry.filename.isEmpty() && !entry.filename.startsWith("/")
                     && !entry.filename.startsWith("runtime"),
                 qPrintable(entry.filename));
        // Folder entries are skipped. QMap keys are already sorted, so sorting fileEntries makes
        // the two lists comparable.
        if (entry.type == UnZip::FileEntry)
            fileEntries << entry.filename;
    }
    fileEntries.sort();
    QCOMPARE(fileEntries, QStringList(m_runtime.keys()));
    const QString unpacked = m_root->path() + "/unpacked";
    QCOMPARE(reader.extractAll(unpacked, UnZip::ExtractPaths), UnZip::Ok);
    for (auto it = m_runtime.cbegin(); it != m_runtime.cend(); ++it)
        QCOMPARE(readFile(unpacked + "/" + it.key()), it.value());

    // One line per request, in the order the requests were made.
    QCOMPARE(
        printedRequests(),
        QStringList({QStringLiteral("GET /x86.json -> 200, %1 bytes").arg(x86.body.size()),
                     QStringLiteral("GET /x64.json -> 200, %1 bytes").arg(x64.body.size()),
                     QStringLiteral("GET /java.zip -> 200, %1 bytes").arg(archive.body.size()),
                     QStringLiteral("GET /launcher.jar -> 200, %1 bytes").arg(m_launcher.size())}));
}

void TestInfoServer::faultOptionsShapeTheAnswers_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("finished");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("bytes"); // -1: the whole published body
    QTest::addColumn<bool>("matchesDigest");
    QTest::addColumn<QString>("printed"); // %1: the published body's size

    // The path is given without a leading slash here and still targets /x86.json.
    QTest::newRow("description answered with 404")
        << QStringList{"--status", "x86.json=404"} << "/x86.json" << true << 404 << 19 << false
        << "GET /x86.json -> 404, 19 bytes";
    QTest::newRow("archive answered with 500")
        << QStringList{"--status", "/java.zip=500"} << "/java.zip" << true << 500 << 19 << false
        << "GET /java.zip -> 500, 19 bytes";
    // The connection is closed after 1000 bytes, so the fetch finishes with status 200 and a short
    // body.
    QTest::newRow("archive dropped after 1000 bytes")
        << QStringList{"--drop", "/java.zip=1000"} << "/java.zip" << true << 200 << 1000 << false
        << "GET /java.zip -> 200, dropped after 1000 of %1 bytes";
    // The full published size is served, but the bytes no longer match the published digest.
    QTest::newRow("launcher that differs from its digest")
        << QStringList{"--tamper", "/launcher.jar"} << "/launcher.jar" << true << 200 << -1 << false
        << "GET /launcher.jar -> 200, %1 bytes";
    // The connection stays open with nothing sent, so the fetch gives up with status 0 and no
    // body.
    QTest::newRow("launcher stalled before the headers")
        << QStringList{"--stall", "/launcher.jar"} << "/launcher.jar" << false << 0 << 0 << false
        << "GET /launcher.jar -> stalled before the headers";
    // Status 200 and 10 body bytes arrive, then nothing more while the connection stays open.
    QTest::newRow("archive stalled after 10 bytes")
        << QStringList{"--stall", "/java.zip=10"} << "/java.zip" << false << 200 << 10 << false
        << "GET /java.zip -> 200, stalled after 10 of %1 bytes";
    // A fault on another path leaves the launcher whole and matching its digest.
    QTest::newRow("other paths untouched")
        << QStringList{"--status", "/x64.json=500"} << "/launcher.jar" << true << 200 << -1 << true
        << "GET /launcher.jar -> 200, %1 bytes";
}

void TestInfoServer::faultOptionsShapeTheAnswers()
{
    QFETCH(QStringList, faults);
    QFETCH(QString, path);
    QFETCH(bool, finished);
    QFETCH(int, status);
    QFETCH(int, bytes);
    QFETCH(bool, matchesDigest);
    QFETCH(QString, printed);

    // Port 0 lets the tool choose its port, which is then read from its "serving" line.
    const QUrl base = startServer(0, faults);
    QVERIFY(base.isValid());
    const QJsonObject description =
        QJsonDocument::fromJson(readFile(m_root->path() + "/out/x86.json")).object();
    const QJsonObject published = path == "/java.zip" ? description.value("archive").toObject()
                                                      : description.value("launcher").toObject();
    // Description paths have no size entry of their own, so size is 0 for them.
    const int size = path.endsWith(".json") ? 0 : published.value("size").toInt();

    // Rows that never finish wait only 700 ms instead of 5 s.
    const Fetched fetched = fetch(base.resolved(QUrl(path)), finished ? 5000 : 700);
    QCOMPARE(fetched.finished, finished);
    QCOMPARE(fetched.status, status);
    QCOMPARE(fetched.body.size(), bytes < 0 ? size : bytes);
    QCOMPARE(sha1(fetched.body) == published.value("hash").toString(), matchesDigest);
    // In the "dropped" row, "%1" becomes the archive's published size, for example "dropped after
    // 1000 of 5234 bytes" when the archive has 5234 bytes.
    if (printed.contains(QLatin1String("%1")))
        printed = printed.arg(size);
    QCOMPARE(printedRequests(), QStringList{printed});
}

QTEST_GUILESS_MAIN(TestInfoServer)
#include "tst_infoserver.moc"
