#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QNetworkProxy>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTcpServer>
#include <QUrl>

class QSslCertificate;
class QSslKey;
class QTcpSocket;
class QTimer;

// What the server answers on one path.
struct HttpRoute
{
    // How the response ends once the body (or its first endAfter bytes) is out.
    enum Ending {
        Complete,          // whole body, then close
        Drop,              // endAfter body bytes, then close
        Stall,             // headers and endAfter body bytes, then silence
        StallBeforeHeaders // nothing at all
    };

    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/octet-stream";
    QByteArray location;        // sent as "Location" when not empty
    bool announceLength = true; // without it the body ends at the close
    bool chunked = false;       // body framed in chunks instead of a length
    bool endless = false;       // body repeated until the client goes away
    QByteArray contentEncoding; // sent as "Content-Encoding" when not empty
    Ending ending = Complete;
    qint64 endAfter = 0;
    int pieceSize = 0;       // > 0: body goes out in pieces of this size...
    int pieceIntervalMs = 0; // ...one piece per interval

    static HttpRoute ok(const QByteArray& body);
    static HttpRoute withStatus(int status, const QByteArray& body = QByteArray());
    static HttpRoute redirect(int status, const QByteArray& location);

    HttpRoute withoutLength() const;
    HttpRoute inChunks() const;
    HttpRoute repeatedWithoutEnd() const;
    HttpRoute gzipped() const; // body compressed with gzip and marked so
    HttpRoute droppedAfter(qint64 bodyBytes) const;
    HttpRoute stalledAfter(qint64 bodyBytes) const;
    HttpRoute stalledBeforeHeaders() const;
    HttpRoute inPieces(int size, int intervalMs) const;
};
Q_DECLARE_METATYPE(HttpRoute)

// One request as it arrived.
struct HttpRequestRecord
{
    QString method;
    QString path;   // path part of the target, without the query
    QString host;   // value of the "Host" header
    QString target; // request target as sent: "/x" or "http://host/x"
    // Header values by lower-case name; of a repeated header, the last.
    QHash<QByteArray, QByteArray> headers;
};
Q_DECLARE_METATYPE(HttpRequestRecord)

// HTTP/1.1 server on 127.0.0.1 with a port chosen by the system, plain or over TLS. Runs in the
// event loop of the thread that owns it. Answers origin-form and absolute-form targets alike, so a
// client can reach it directly or use it as its HTTP proxy. Every response ends with
// "Connection: close".
class HttpTestServer : public QObject
{
    Q_OBJECT

public:
    explicit HttpTestServer(QObject* parent = nullptr);
    ~HttpTestServer() override;

    // Serves https with this certificate and key from the next connection on; a client that does
    // not trust the certificate ends the handshake and never makes its request.
    void useTls(const QSslCertificate& certificate, const QSslKey& key);
    // Listens on 127.0.0.1; port 0 lets the system pick a free one.
    bool listen(quint16 port = 0);
    QString errorString() const;
    quint16 port() const;
    QUrl baseUrl() const;        // "http://127.0.0.1:<port>", or "https://..." with TLS
    QNetworkProxy proxy() const; // an HTTP proxy pointing at this server

    // Changing or removing a route ends its stalls: a request still waiting for its headers is
    // answered with the new route, a response stalled mid-way is closed.
    void setRoute(const QString& path, const HttpRoute& route);
    void removeRoute(const QString& path);

    QList<HttpRequestRecord> requests() const;
    int requestCount(const QString& path) const;
    void clearRequests();

signals:
    void requestReceived(const HttpRequestRecord& request);

private:
    // Hands out its connections as TLS sockets whose handshake has started, once TLS is set.
    class Listener : public QTcpServer
    {
    public:
        QSslConfiguration tls;

    protected:
        void incomingConnection(qintptr descriptor) override;
    };

    struct Connection
    {
        QByteArray received;
        QString path;
        bool answered = false;
        bool stalledBeforeHeaders = false;
        bool stalled = false;
        QByteArray unsent; // body bytes waiting for their piece
        HttpRoute::Ending ending = HttpRoute::Complete;
        bool chunked = false;
        QByteArray repeated; // refilled into the socket as it drains
        QTimer* pacer = nullptr;
    };

    void acceptConnections();
    void readRequest(QTcpSocket* socket);
    void respond(QTcpSocket* socket);
    void writeBody(QTcpSocket* socket, const QByteArray& data);
    void refillEndlessBody(QTcpSocket* socket);
    void finishResponse(QTcpSocket* socket);
    void forgetConnection(QTcpSocket* socket);
    void releaseStalls(const QString& path);
    HttpRoute routeFor(const QString& path) const;

    Listener m_server;
    QHash<QString, HttpRoute> m_routes;
    QList<HttpRequestRecord> m_requests;
    QHash<QTcpSocket*, Connection> m_connections;
};
