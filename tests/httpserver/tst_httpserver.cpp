/*
 * Tests an HTTP test server that runs in this thread. Each test starts a server, gives it routes,
 * and drives it with a QNetworkAccessManager or raw QTcpSocket clients. It then checks what the
 * client saw and what the server logged. Requests go either straight to the server or through it
 * as the application-wide proxy. Because urlFor sets that proxy as a side effect, init and cleanup
 * reset it. fetch runs one GET to its end and gathers everything into a Fetched value for the
 * checks.
 */
#include "httptestserver.h"
#include "testcertificates.h"

#include <QtTest>

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpSocket>

#include <memory>

namespace {

// Requests go straight to the server, or to a made-up host through the server as the
// application-wide HTTP proxy.
enum Mode { Direct, ViaProxy };

// In proxy mode only the proxy receives requests, so this host appears only as a name inside them,
// as the target and host that logsEveryRequest expects.
const char kProxiedHost[] = "description.invalid";

// One GET as the client saw it.
struct Fetched
{
    // Read from the reply after the wait; false means the 10 s wait in fetch ran out before the
    // reply finished.
    bool finished = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    QByteArray location;
    // The rows expect -1 where the server sends no length (the "no content length" and "chunked"
    // rows). The -2 default tells "no signal" apart from that.
    qint64 firstTotal = -2; // -2: no progress signal at all
    QList<qint64> progress; // "current" of each progress signal
    // Counts readyRead signals; deliversPiecesOverTime needs at least one per 1000-byte piece.
    int reads = 0;
};

// Direct mode joins the strings, so the query text reaches the server as written. Proxy mode
// changes global state that lasts until the next reset in init or cleanup. Call it before the
// request is issued.
QUrl urlFor(const HttpTestServer& server, Mode mode, const QString& pathAndQuery)
{
    if (mode == Direct)
        return QUrl(server.baseUrl().toString() + pathAndQuery);
    QNetworkProxy::setApplicationProxy(server.proxy());
    return QUrl(QStringLiteral("http://%1%2").arg(QLatin1String(kProxiedHost), pathAndQuery));
}

// Appends rather than assigns, so bytes already taken by the readyRead handler stay in front of
// what is left. A reply with no status attribute gives 0.
void collectFinished(QNetworkReply* reply, Fetched* result)
{
    result->finished = reply->isFinished();
    result->body += reply->readAll();
    result->error = reply->error();
    result->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result->location = reply->rawHeader("Location");
}

// The reply is declared after the manager, so it is destroyed first. Its connections to the
// lambdas, which hold references to locals, die with it. The wait result is ignored; callers check
// finished instead.
Fetched fetch(const QUrl& url)
{
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
    Fetched result;
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress,
                     [&result](qint64 current, qint64 total) {
                         // Only the first signal's total is kept; later totals are ignored.
                         if (result.progress.isEmpty())
                             result.firstTotal = total;
                         result.progress.append(current);
                     });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, [&result, &reply] {
        result.body += reply->readAll();
        ++result.reads;
    });
    // The spy is created after the connections above, so no signal it waits for can slip by before
    // it exists.
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    finished.wait(10000);
    collectFinished(reply.get(), &result);
    return result;
}

// All the server writes until it closes; runs the event loop, since the server lives in this
// thread.
QByteArray readUntilClosed(QTcpSocket* socket)
{
    // The readyRead slot drains the socket while the wait runs the event loop. The connection is
    // cut before returning, because the lambda refers to this local buffer.
    QByteArray received;
    const QMetaObject::Connection reading = QObject::connect(
        socket, &QTcpSocket::readyRead, [&received, socket] { received += socket->readAll(); });
    // A socket already closed is not waited on. The final readAll still picks up whatever was
    // buffered.
    if (socket->state() == QAbstractSocket::ConnectedState) {
        QSignalSpy closed(socket, &QTcpSocket::disconnected);
        closed.wait(5000);
    }
    QObject::disconnect(reading);
    return received + socket->readAll();
}

// An empty result on a failed connect makes the callers' startsWith checks fail.
QByteArray rawExchange(quint16 port, const QByteArray& request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return QByteArray();
    socket.write(request);
    return readUntilClosed(&socket);
}

// Byte i is 'a' + i % 26, so patternBody(28) is the alphabet followed by "ab". 1000 is not a
// multiple of 26, so three copies of patternBody(1000) differ from patternBody(3000).
QByteArray patternBody(int size)
{
    QByteArray body;
    for (int i = 0; i < size; ++i)
        body += char('a' + i % 26);
    return body;
}

} // namespace

class TestHttpServer : public QObject
{
    Q_OBJECT

private:
    // Adds one row per mode with identical values. The order of values must match the addColumn
    // order in answersAsTheRouteSays_data. Mode and error travel as int.
    void addBothModes(const char* name, const QString& path, const HttpRoute& route,
                      QNetworkReply::NetworkError error, int status, const QByteArray& body,
                      qint64 total)
    {
        QTest::newRow(qPrintable(QStringLiteral("%1, direct").arg(QLatin1String(name))))
            << path << route << int(Direct) << int(error) << status << body << total;
        QTest::newRow(qPrintable(QStringLiteral("%1, via proxy").arg(QLatin1String(name))))
            << path << route << int(ViaProxy) << int(error) << status << body << total;
    }

private slots:
    // The proxy is application-wide, so a proxy set by one row would otherwise reach the next.
    void init() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }
    void cleanup() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }

    void answersAsTheRouteSays_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<HttpRoute>("route");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("total");

        // 5000 bytes is several 1000-byte pieces and more than the 1200 bytes after which the
        // "dropped mid-body" row cuts off.
        const QByteArray big = patternBody(5000);
        addBothModes("body", "/file", HttpRoute::ok("hello world"), QNetworkReply::NoError, 200,
                     "hello world", 11);
        addBothModes("empty body", "/file", HttpRoute::ok(QByteArray()), QNetworkReply::NoError,
                     200, QByteArray(), 0);
        addBothModes("status 404", "/file", HttpRoute::withStatus(404, "missing"),
                     QNetworkReply::ContentNotFoundError, 404, "missing", 7);
        addBothModes("status 500", "/file", HttpRoute::withStatus(500, "boom"),
                     QNetworkReply::InternalServerError, 500, "boom", 4);
        // Only /file has a route here, so the server's own 404 with its 10-byte "Not Found\n" is
        // expected.
        addBothModes("unknown path", "/other", HttpRoute::ok("never"),
                     QNetworkReply::ContentNotFoundError, 404, "Not Found\n", 10);
        // Slow pieces, since the client reports progress at most every 100 ms and, at the end,
        // gives the received size as the total.
        addBothModes("no content length", "/file",
                     HttpRoute::ok(big).withoutLength().inPieces(1000, 60), QNetworkReply::NoError,
                     200, big, -1);
        // The header announces all 5000 bytes, which become the total, but only the first 1200
        // arrive before the close.
        addBothModes("dropped mid-body", "/file", HttpRoute::ok(big).droppedAfter(1200),
                     QNetworkReply::RemoteHostClosedError, 200, big.left(1200), 5000);
        addBothModes("in pieces", "/file", HttpRoute::ok(big).inPieces(1000, 10),
                     QNetworkReply::NoError, 200, big, 5000);
        // The 302 and its Location must come back unchanged; answersAsTheRouteSays then requires
        // exactly one request.
        addBothModes("redirect", "/file", HttpRoute::redirect(302, "/elsewhere"),
                     QNetworkReply::NoError, 302, QByteArray(), 0);
        addBothModes("chunked", "/file", HttpRoute::ok(big).inChunks().inPieces(1000, 60),
                     QNetworkReply::NoError, 200, big, -1);
        // The client unpacks it; arriving at once, its progress gives the unpacked size.
        const HttpRoute packed = HttpRoute::ok(big).gzipped();
        // Guards that gzipped really compresses: the 5000 pattern bytes must shrink below 200.
        QVERIFY(packed.body.size() < 200);
        addBothModes("gzip", "/file", packed, QNetworkReply::NoError, 200, big, big.size());
    }

    void answersAsTheRouteSays()
    {
        QFETCH(QString, path);
        QFETCH(HttpRoute, route);
        QFETCH(int, mode);
        QFETCH(int, error);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(qint64, total);

        // Routes are set before fetch, so the server already knows them when the request arrives.
        HttpTestServer server;
        QVERIFY(server.listen());
        server.setRoute(QStringLiteral("/file"), route);
        // Reached only if a redirect were followed.
        server.setRoute(QStringLiteral("/elsewhere"), HttpRoute::ok("followed"));

        const Fetched result = fetch(urlFor(server, Mode(mode), path));
        QVERIFY(result.finished);
        QCOMPARE(int(result.error), error);
        QCOMPARE(result.status, status);
        QCOMPARE(result.body, body);
        // A missing progress signal leaves firstTotal at -2. Only rows expecting total 0, such as
        // the empty body and the redirect, may skip the check.
        if (!result.progress.isEmpty() || total != 0)
            QCOMPARE(result.firstTotal, total);
        QCOMPARE(result.location, route.location);
        // Exactly one request: no redirect followed, no silent retry.
        QCOMPARE(server.requests().size(), 1);
        // The path is compared with the path as requested.
        QCOMPARE(server.requests().first().path, path);
    }

    // Checks that a repeating route never ends its body. It needs more than 4 * 1024 * 1024 =
    // 4194304 bytes without the reply finishing.
    void endlessBodyKeepsComing()
    {
        HttpTestServer server;
        QVERIFY(server.listen());
        server.setRoute(QStringLiteral("/endless"),
                        HttpRoute::ok(patternBody(1000)).repeatedWithoutEnd());

        QNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(
            manager.get(QNetworkRequest(urlFor(server, Direct, QStringLiteral("/endless")))));
        qint64 received = 0;
        QByteArray start;
        QObject::connect(reply.get(), &QNetworkReply::readyRead, [&] {
            const QByteArray data = reply->readAll();
            // Caps start at 3000 bytes. With 2500 held and 1400 arriving, only 500 are taken.
            if (start.size() < 3000)
                start += data.left(3000 - start.size());
            received += data.size();
        });
        QTRY_VERIFY_WITH_TIMEOUT(received > 4 * 1024 * 1024, 20000);
        QVERIFY(!reply->isFinished());
        // Three copies of the 1000-byte body show each repetition restarts at the body's first
        // byte.
        QCOMPARE(start, patternBody(1000).repeated(3));
        // Stops the endless transfer before the reply, manager and server go out of scope.
        reply->abort();
    }

    void deliversPiecesOverTime()
    {
        HttpTestServer server;
        QVERIFY(server.listen());
        const QByteArray body = patternBody(4000);
        server.setRoute(QStringLiteral("/slow"), HttpRoute::ok(body).inPieces(1000, 60));

        const Fetched result = fetch(urlFor(server, Direct, QStringLiteral("/slow")));
        QCOMPARE(int(result.error), int(QNetworkReply::NoError));
        QCOMPARE(result.body, body);
        QVERIFY2(result.reads >= 4, qPrintable(QString::number(result.reads)));
        // The last progress value must equal the full 4000 bytes, and the loop below requires the
        // values never to fall.
        QCOMPARE(result.progress.last(), qint64(body.size()));
        for (int i = 1; i < result.progress.size(); ++i)
            QVERIFY(result.progress.at(i) >= result.progress.at(i - 1));
    }

    void stallHoldsReplyUntilRouteChanges_data()
    {
        QTest::addColumn<HttpRoute>("route");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("headersSent");
        QTest::addColumn<QByteArray>("partial");
        QTest::addColumn<int>("releasedError");
        QTest::addColumn<QByteArray>("releasedBody");

        // Each row keeps the 10-byte body but stalls it at a different point.
        const HttpRoute stalled = HttpRoute::ok("0123456789");
        for (int mode : {int(Direct), int(ViaProxy)}) {
            const char* suffix = mode == Direct ? ", direct" : ", via proxy";
            // A request still waiting for its headers gets the new route's answer.
            QTest::newRow(qPrintable(QStringLiteral("before headers") + suffix))
                << stalled.stalledBeforeHeaders() << mode << false << QByteArray()
                << int(QNetworkReply::NoError) << QByteArray("fresh");
            // stalledAfter(0) sends headers and no body bytes, so the status is known while
            // nothing is readable.
            QTest::newRow(qPrintable(QStringLiteral("after headers") + suffix))
                << stalled.stalledAfter(0) << mode << true << QByteArray()
                << int(QNetworkReply::RemoteHostClosedError) << QByteArray();
            QTest::newRow(qPrintable(QStringLiteral("mid-body") + suffix))
                << stalled.stalledAfter(4) << mode << true << QByteArray("0123")
                << int(QNetworkReply::RemoteHostClosedError) << QByteArray("0123");
        }
    }

    void stallHoldsReplyUntilRouteChanges()
    {
        QFETCH(HttpRoute, route);
        QFETCH(int, mode);
        QFETCH(bool, headersSent);
        QFETCH(QByteArray, partial);
        QFETCH(int, releasedError);
        QFETCH(QByteArray, releasedBody);

        HttpTestServer server;
        QVERIFY(server.listen());
        server.setRoute(QStringLiteral("/file"), route);
        QSignalSpy received(&server, &HttpTestServer::requestReceived);

        QNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(
            manager.get(QNetworkRequest(urlFor(server, Mode(mode), QStringLiteral("/file")))));
        // Waiting for the server to log the request ensures the stall has begun before its effects
        // are checked.
        QVERIFY(received.wait(5000));
        if (headersSent)
            QTRY_VERIFY(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
        // After the expected partial bytes arrive, 300 ms more must bring no further data and no
        // finish.
        QTRY_COMPARE(reply->bytesAvailable(), qint64(partial.size()));
        QTest::qWait(300);
        QVERIFY(!reply->isFinished());
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid(), headersSent);

        // Replacing the route is what releases the held reply. Per the rows, a request stalled
        // before headers gets "fresh", and the others end with the connection closed.
        server.setRoute(QStringLiteral("/file"), HttpRoute::ok("fresh"));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 5000);
        // Qt's client may resend a GET whose connection closed part-way; the resent
        // request then meets the new route, and what the reply shows is Qt's affair.
        if (releasedError != QNetworkReply::NoError && server.requests().size() == 2) {
            QCOMPARE(server.requests().at(1).path, QStringLiteral("/file"));
            return;
        }
        QCOMPARE(int(reply->error()), releasedError);
        QCOMPARE(reply->readAll(), releasedBody);
        QCOMPARE(server.requests().size(), 1);
    }

    // Destroying the server must end a reply stalled after 4 body bytes with some error; which
    // error is not fixed.
    void stallEndsWhenServerIsDestroyed()
    {
        auto server = std::make_unique<HttpTestServer>();
        QVERIFY(server->listen());
        server->setRoute(QStringLiteral("/file"), HttpRoute::ok("0123456789").stalledAfter(4));

        QNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(
            manager.get(QNetworkRequest(urlFor(*server, Direct, QStringLiteral("/file")))));
        QTRY_COMPARE(reply->bytesAvailable(), qint64(4));
        QVERIFY(!reply->isFinished());

        server.reset();
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 5000);
        QVERIFY(reply->error() != QNetworkReply::NoError);
    }

    void logsEveryRequest_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("direct") << int(Direct);
        QTest::newRow("via proxy") << int(ViaProxy);
    }

    void logsEveryRequest()
    {
        QFETCH(int, mode);
        HttpTestServer server;
        QVERIFY(server.listen());
        server.setRoute(QStringLiteral("/x86.json"), HttpRoute::ok("{}"));
        QSignalSpy received(&server, &HttpTestServer::requestReceived);

        // The query must stay in the logged target but not in the logged path.
        fetch(urlFor(server, Mode(mode), QStringLiteral("/x86.json?v=1")));
        fetch(urlFor(server, Mode(mode), QStringLiteral("/x64.json")));

        // Direct requests name the host with the server's port; proxied ones name the made-up
        // host. Only proxied targets carry the scheme-and-host prefix.
        const QString host = mode == Direct ? QStringLiteral("127.0.0.1:%1").arg(server.port())
                                            : QString::fromLatin1(kProxiedHost);
        const QString origin = mode == Direct ? QString() : QStringLiteral("http://") + host;
        // The signal's first argument is the request record, in arrival order.
        QCOMPARE(received.count(), 2);
        QCOMPARE(received.first().first().value<HttpRequestRecord>().target,
                 origin + QStringLiteral("/x86.json?v=1"));

        const QList<HttpRequestRecord> log = server.requests();
        QCOMPARE(log.size(), 2);
        QCOMPARE(log.at(0).method, QStringLiteral("GET"));
        QCOMPARE(log.at(0).path, QStringLiteral("/x86.json"));
        QCOMPARE(log.at(0).host, host);
        QCOMPARE(log.at(0).target, origin + QStringLiteral("/x86.json?v=1"));
        QCOMPARE(log.at(1).path, QStringLiteral("/x64.json"));
        QCOMPARE(log.at(1).target, origin + QStringLiteral("/x64.json"));
        // Counted by path: 1 for /x86.json even though it was requested with ?v=1.
        QCOMPARE(server.requestCount(QStringLiteral("/x86.json")), 1);

        // Clearing empties both the log and the per-path counts.
        server.clearRequests();
        QVERIFY(server.requests().isEmpty());
        QCOMPARE(server.requestCount(QStringLiteral("/x86.json")), 0);
    }

    void servesInterleavedRequestsArrivingInPieces()
    {
        HttpTestServer server;
        QVERIFY(server.listen());
        const QStringList paths = {QStringLiteral("/a"), QStringLiteral("/b"),
                                   QStringLiteral("/c")};
        for (const QString& path : paths)
            server.setRoute(path, HttpRoute::ok("body of " + path.toLatin1()));

        // All three connections are open before any byte is sent, so the server holds three
        // partial requests at once.
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (int i = 0; i < paths.size(); ++i) {
            sockets.push_back(std::make_unique<QTcpSocket>());
            sockets.back()->connectToHost(QHostAddress::LocalHost, server.port());
            QVERIFY(sockets.back()->waitForConnected(5000));
        }
        // Each request goes out in slices, the connections taking turns, the last one first.
        const int slice = 5;
        // Each request is 65 bytes (17 + 17 + 29 + 2), so slices at offsets 0 to 75 cover it. The
        // last three mid calls return empty and write nothing.
        for (int offset = 0; offset < 80; offset += slice) {
            for (int i = paths.size() - 1; i >= 0; --i) {
                const QByteArray request = "GET " + paths.at(i).toLatin1()
                    + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding:  identity \r\n\r\n";
                sockets[i]->write(request.mid(offset, slice));
                sockets[i]->flush();
            }
            QTest::qWait(10);
        }
        for (int i = 0; i < paths.size(); ++i) {
            // Reading until close relies on the server closing each connection after its answer.
            const QByteArray response = readUntilClosed(sockets[i].get());
            QVERIFY2(response.startsWith("HTTP/1.1 200 OK\r\n"), response.constData());
            QVERIFY(response.endsWith("\r\n\r\nbody of " + paths.at(i).toLatin1()));
        }
        QCOMPARE(server.requests().size(), 3);
        for (const HttpRequestRecord& request : server.requests()) {
            QCOMPARE(request.host, QStringLiteral("127.0.0.1"));
            QCOMPARE(request.headers.value("accept-encoding"), QByteArray("identity"));
        }
    }

    void refusesMalformedRequests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("no version") << QByteArray("GET /a\r\n\r\n");
        QTest::newRow("target neither path nor url") << QByteArray("GET a HTTP/1.1\r\n\r\n");
        QTest::newRow("not http") << QByteArray("GET /a SPDY/3\r\n\r\n");
        // A head of 70000 bytes with no blank line still has to be refused with 400.
        QTest::newRow("head without end") << "GET /a HTTP/1.1\r\nX-Long: " + QByteArray(70000, 'x');
    }

    void refusesMalformedRequests()
    {
        QFETCH(QByteArray, request);
        HttpTestServer server;
        QVERIFY(server.listen());
        server.setRoute(QStringLiteral("/a"), HttpRoute::ok("a"));

        const QByteArray response = rawExchange(server.port(), request);
        QVERIFY2(response.startsWith("HTTP/1.1 400 Bad Request\r\n"), response.constData());
        // A refused request must not appear in the log.
        QVERIFY(server.requests().isEmpty());
    }

    void servesHttpsToClientsThatTrustIt_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::newRow("client trusts the authority") << true;
        QTest::newRow("client does not") << false;
    }

    void servesHttpsToClientsThatTrustIt()
    {
        QFETCH(bool, trusted);
        QTemporaryDir folder;
        TestCertificateAuthority authority;
        QString error;
        // The authority and the server certificate it issues are written under the temporary
        // folder, which lives until the test ends.
        QVERIFY2(authority.make(folder.path(), QStringLiteral("Test authority"), &error),
                 qPrintable(error));
        HttpTestServer server;
        server.useTls(authority.server.certificate, authority.server.key);
        QVERIFY(server.listen());
        server.setRoute(QStringLiteral("/a"), HttpRoute::ok("secret"));
        QCOMPARE(server.baseUrl().scheme(), QStringLiteral("https"));

        QNetworkRequest request(QUrl(server.baseUrl().toString() + QStringLiteral("/a")));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // An empty list replaces the default authorities, so nothing can vouch for the server and
        // the handshake must fail.
        tls.setCaCertificates(trusted ? QList<QSslCertificate>{authority.authority.certificate}
                                      : QList<QSslCertificate>{});
        request.setSslConfiguration(tls);
        QNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));

        QCOMPARE(reply->error(),
                 trusted ? QNetworkReply::NoError : QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(reply->readAll(), trusted ? QByteArray("secret") : QByteArray());
        // A failed handshake must leave no request in the log.
        QCOMPARE(server.requestCount(QStringLiteral("/a")), trusted ? 1 : 0);
    }
};

QTEST_GUILESS_MAIN(TestHttpServer)
#include "tst_httpserver.moc"
