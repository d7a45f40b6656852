#include "httptestserver.h"

#include <QHostAddress>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <zlib.h>

namespace {

// How much of an endless body may wait in the socket before more is written.
const qint64 kEndlessBacklog = 256 * 1024;

// Compresses in a single deflate call into a buffer sized from deflateBound plus slack; on a
// failed init, or when the stream did not reach its end, the result is empty, so the route then
// sends an empty body.
QByteArray gzip(const QByteArray& data)
{
    z_stream stream{};
    // Window bits 15 + 16: a gzip header and trailer around the deflate stream.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY)
        != Z_OK)
        return QByteArray();
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))) + 32, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    // total_out is the number of bytes actually produced; the buffer is cut to it before the
    // result is checked.
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

// A request head larger than this is refused rather than buffered without end.
const int kMaxHeadBytes = 64 * 1024;

// Only the listed codes get their phrase; any other status is sent with "Unknown".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Unknown";
    }
}

// Chunked encoding wins over a length, and an endless body never announces one; for example
// withStatus(404, "Not Found\n") gives "HTTP/1.1 404 Not Found" and Content-Length: 10. Every head
// asks for the connection to close, so a client without a length reads until the close.
QByteArray responseHead(const HttpRoute& route)
{
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(route.status) + ' ' + reasonPhrase(route.status) + "\r\n";
    head += "Content-Type: " + route.contentType + "\r\n";
    // The announced length stays that of the whole body, so a cut body is seen as cut.
    if (route.chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else if (route.announceLength && !route.endless)
        head += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n";
    if (!route.contentEncoding.isEmpty())
        head += "Content-Encoding: " + route.contentEncoding + "\r\n";
    if (!route.location.isEmpty())
        head += "Location: " + route.location + "\r\n";
    head += "Connection: close\r\n\r\n";
    return head;
}

// Path of an origin-form ("/a?b") or absolute-form ("http://h/a?b") target; empty when neither.
QString pathOfTarget(const QByteArray& target)
{
    // Origin form: the query is cut off, so "/a?b" gives "/a".
    if (target.startsWith('/')) {
        const int query = target.indexOf('?');
        return QString::fromLatin1(query < 0 ? target : target.left(query));
    }
    const QUrl url = QUrl::fromEncoded(target, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return QString();
    const QString path = url.path(QUrl::FullyEncoded);
    return path.isEmpty() ? QStringLiteral("/") : path;
}

bool parseRequestHead(const QByteArray& head, HttpRequestRecord* record)
{
    // Lines are split on LF only; trimming removes the CR that ends each line, from the request
    // line and from header names and values.
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    // Needs exactly three space-separated parts: "GET /a HTTP/1.1" passes, while two spaces
    // between method and target give four parts and fail.
    if (requestLine.size() != 3 || !requestLine.at(2).startsWith("HTTP/1."))
        return false;
    record->method = QString::fromLatin1(requestLine.at(0));
    record->target = QString::fromLatin1(requestLine.at(1));
    record->path = pathOfTarget(requestLine.at(1));
    if (record->method.isEmpty() || record->path.isEmpty())
        return false;
    // Header names are lowercased; lines without a colon, or starting with one, are skipped.
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines.at(i).indexOf(':');
        if (colon > 0)
            record->headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                                   lines.at(i).mid(colon + 1).trimmed());
    }
    // Empty when the request carries no Host header.
    record->host = QString::fromLatin1(record->headers.value("host"));
    return true;
}

} // namespace

HttpRoute HttpRoute::ok(const QByteArray& body)
{
    // Factory calls start from a default route; the modifiers below each copy *this and change one
    // setting, so they chain, as in HttpRoute::ok(b).inChunks().droppedAfter(10).
    return withStatus(200, body);
}

HttpRoute HttpRoute::withStatus(int status, const QByteArray& body)
{
    HttpRoute route;
    route.status = status;
    route.body = body;
    return route;
}

HttpRoute HttpRoute::redirect(int status, const QByteArray& location)
{
    HttpRoute route = withStatus(status);
    route.location = location;
    return route;
}

HttpRoute HttpRoute::withoutLength() const
{
    HttpRoute route = *this;
    route.announceLength = false;
    return route;
}

HttpRoute HttpRoute::inChunks() const
{
    HttpRoute route = *this;
    route.chunked = true;
    return route;
}

HttpRoute HttpRoute::repeatedWithoutEnd() const
{
    HttpRoute route = *this;
    route.endless = true;
    return route;
}

HttpRoute HttpRoute::gzipped() const
{
    HttpRoute route = *this;
    // The body is compressed here, while the cut is applied only when answering, so endAfter
    // counts compressed bytes whichever order the calls come in, and Content-Length announces the
    // compressed size.
    route.body = gzip(body);
    route.contentEncoding = "gzip";
    return route;
}

HttpRoute HttpRoute::droppedAfter(qint64 bodyBytes) const
{
    HttpRoute route = *this;
    route.ending = Drop;
    // Counts body bytes before any chunk framing is added.
    route.endAfter = bodyBytes;
    return route;
}

HttpRoute HttpRoute::stalledAfter(qint64 bodyBytes) const
{
    HttpRoute route = *this;
    route.ending = Stall;
    route.endAfter = bodyBytes;
    return route;
}

HttpRoute HttpRoute::stalledBeforeHeaders() const
{
    HttpRoute route = *this;
    route.ending = StallBeforeHeaders;
    return route;
}

HttpRoute HttpRoute::inPieces(int size, int intervalMs) const
{
    HttpRoute route = *this;
    // A size of zero or less sends the body in one write, and the interval is ignored.
    route.pieceSize = size;
    route.pieceIntervalMs = intervalMs;
    return route;
}

HttpTestServer::HttpTestServer(QObject* parent)
    : QObject(parent)
{
    // Registering the record type lets requestReceived carry it across queued connections.
    qRegisterMetaType<HttpRequestRecord>();
    connect(&m_server, &QTcpServer::newConnection, this, &HttpTestServer::acceptConnections);
}

HttpTestServer::~HttpTestServer()
{
    // Stalled clients see the connection end with the server.
    const QList<QTcpSocket*> sockets = m_connections.keys();
    for (QTcpSocket* socket : sockets) {
        // Disconnected first, so the abort cannot reach forgetConnection while the server is being
        // destroyed.
        socket->disconnect(this);
        socket->abort();
    }
}

void HttpTestServer::Listener::incomingConnection(qintptr descriptor)
{
    // Without TLS the base class takes the connection. With TLS the socket, owned by the listener,
    // is handed out as pending while its handshake is still running, and a descriptor it cannot
    // take is dropped.
    if (tls.isNull()) {
        QTcpServer::incomingConnection(descriptor);
        return;
    }
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setSslConfiguration(tls);
    socket->startServerEncryption();
    addPendingConnection(socket);
}

void HttpTestServer::useTls(const QSslCertificate& certificate, const QSslKey& key)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificate);
    tls.setPrivateKey(key);
    m_server.tls = tls;
}

bool HttpTestServer::listen(quint16 port)
{
    // Binds to loopback only; port 0 lets the system pick a free port, which port() then reports.
    return m_server.listen(QHostAddress::LocalHost, port);
}

QString HttpTestServer::errorString() const
{
    return m_server.errorString();
}

quint16 HttpTestServer::port() const
{
    return m_server.serverPort();
}

QUrl HttpTestServer::baseUrl() const
{
    // Uses the numeric loopback address, matching the address the server listens on.
    const QString scheme = m_server.tls.isNull() ? QStringLiteral("http") : QStringLiteral("https");
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port()));
}

QNetworkProxy HttpTestServer::proxy() const
{
    // Points a client at this same server; proxied requests arrive with an absolute-form target,
    // which pathOfTarget maps to its path.
    return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port());
}

void HttpTestServer::setRoute(const QString& path, const HttpRoute& route)
{
    m_routes.insert(path, route);
    // Changing the route lets connections held on this path go on: those waiting before headers
    // are answered with the new route, and stalled bodies are closed.
    releaseStalls(path);
}

void HttpTestServer::removeRoute(const QString& path)
{
    m_routes.remove(path);
    releaseStalls(path);
}

QList<HttpRequestRecord> HttpTestServer::requests() const
{
    return m_requests;
}

int HttpTestServer::requestCount(const QString& path) const
{
    int count = 0;
    for (const HttpRequestRecord& request : m_requests)
        count += request.path == path ? 1 : 0;
    return count;
}

void HttpTestServer::clearRequests()
{
    m_requests.clear();
}

void HttpTestServer::acceptConnections()
{
    // Loops because one signal can stand for several pending connections; readRequest is called at
    // once in case bytes arrived before readyRead was connected.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        m_connections.insert(socket, Connection());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QTcpSocket::disconnected, this,
                [this, socket] { forgetConnection(socket); });
        readRequest(socket);
    }
}

void HttpTestServer::readRequest(QTcpSocket* socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    // Set for refused requests as well as answered ones, so later bytes on the connection are
    // drained and dropped.
    if (it->answered) {
        socket->readAll(); // one request per connection; anything after it is ignored
        return;
    }
    it->received += socket->readAll();
    const int headEnd = it->received.indexOf("\r\n\r\n");
    // A head that has not ended within 64 KiB is not waited for any longer and is answered with
    // 400 below.
    if (headEnd < 0 && it->received.size() <= kMaxHeadBytes)
        return; // the rest of the head is still on its way

    it->answered = true;
    HttpRequestRecord record;
    // An unfinished head and one that does not parse both get a 400 head with no body, and neither
    // is recorded.
    if (headEnd < 0 || !parseRequestHead(it->received.left(headEnd), &record)) {
        socket->write(responseHead(HttpRoute::withStatus(400)));
        // Closing with unread bytes would reset the connection and could discard the answer,
        // so a client still sending gets a moment to finish first.
        QTimer::singleShot(200, socket, [socket] { socket->disconnectFromHost(); });
        return;
    }
    // Stored so that releaseStalls can find this connection by its path.
    it->path = record.path;
    m_requests.append(record);
    emit requestReceived(record);
    respond(socket);
}

void HttpTestServer::respond(QTcpSocket* socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    // The route is looked up when answering, so a route set later applies to every answer given
    // later, including released stalls.
    const HttpRoute route = routeFor(it->path);
    it->stalledBeforeHeaders = route.ending == HttpRoute::StallBeforeHeaders;
    // Nothing is written: the connection waits in the table until releaseStalls calls respond
    // again.
    if (it->stalledBeforeHeaders)
        return;

    socket->write(responseHead(route));
    it->ending = route.ending;
    it->chunked = route.chunked;
    // An endless route never reaches finishResponse and writes until the client goes away; with an
    // empty body it takes the normal path and ends at once.
    if (route.endless && !route.body.isEmpty()) {
        it->repeated = route.body;
        connect(socket, &QTcpSocket::bytesWritten, this,
                [this, socket] { refillEndlessBody(socket); });
        refillEndlessBody(socket);
        return;
    }
    // Complete sends the whole body; Drop and Stall send the first endAfter bytes, and an endAfter
    // past the end sends it all.
    it->unsent = route.ending == HttpRoute::Complete ? route.body : route.body.left(route.endAfter);
    if (route.pieceSize <= 0) {
        writeBody(socket, it->unsent);
        it->unsent.clear();
        finishResponse(socket);
        return;
    }
    // The timer is owned by the socket and dies with it; for example 10 bytes in pieces of 4 go
    // out as 4, 4 and 2 over three ticks, and an empty body finishes on the first tick.
    it->pacer = new QTimer(socket);
    connect(it->pacer, &QTimer::timeout, this, [this, socket, size = route.pieceSize] {
        auto conn = m_connections.find(socket);
        if (conn == m_connections.end())
            return;
        writeBody(socket, conn->unsent.left(size));
        conn->unsent.remove(0, size);
        if (conn->unsent.isEmpty()) {
            conn->pacer->stop();
            finishResponse(socket);
        }
    });
    it->pacer->start(route.pieceIntervalMs);
}

void HttpTestServer::writeBody(QTcpSocket* socket, const QByteArray& data)
{
    auto it = m_connections.find(socket);
    // Empty data is never written, since in chunked encoding an empty chunk would read as the end
    // of the body.
    if (it == m_connections.end() || data.isEmpty())
        return;
    if (!it->chunked) {
        socket->write(data);
        return;
    }
    // Chunk size in lowercase hex: 26 bytes give "1a".
    socket->write(QByteArray::number(data.size(), 16) + "\r\n");
    socket->write(data);
    socket->write("\r\n");
}

void HttpTestServer::refillEndlessBody(QTcpSocket* socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    // Refilled on each bytesWritten until about 256 KiB wait to be sent; whole copies are written,
    // so the backlog can pass that limit by up to one body.
    while (socket->state() == QAbstractSocket::ConnectedState
           && socket->bytesToWrite() < kEndlessBacklog)
        writeBody(socket, it->repeated);
}

void HttpTestServer::finishResponse(QTcpSocket* socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    // A stalled answer is neither ended nor closed; it is marked so that releaseStalls can close
    // it later.
    if (it->ending == HttpRoute::Stall) {
        it->stalled = true;
        return;
    }
    // The last chunk ends the body; a dropped answer goes without it.
    if (it->chunked && it->ending == HttpRoute::Complete)
        socket->write("0\r\n\r\n");
    // Waits for the written bytes to leave, then closes; the client reads the body up to here.
    socket->disconnectFromHost();
}

void HttpTestServer::forgetConnection(QTcpSocket* socket)
{
    // Deferred deletion, since this runs from the socket's own disconnected signal.
    m_connections.remove(socket);
    socket->deleteLater();
}

void HttpTestServer::releaseStalls(const QString& path)
{
    // Collected first: answering or closing may drop connections from the table.
    QList<QTcpSocket*> waiting;
    QList<QTcpSocket*> stalled;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        if (it->path != path)
            continue;
        if (it->stalledBeforeHeaders)
            waiting.append(it.key());
        else if (it->stalled)
            stalled.append(it.key());
    }
    for (QTcpSocket* socket : waiting)
        respond(socket);
    for (QTcpSocket* socket : stalled) {
        // A socket may have left the table since it was collected, so only those still present are
        // closed.
        if (m_connections.contains(socket))
            socket->disconnectFromHost();
    }
}

HttpRoute HttpTestServer::routeFor(const QString& path) const
{
    // An unknown path gets a 404 with a 10-byte text body.
    return m_routes.value(path, HttpRoute::withStatus(404, "Not Found\n"));
}
