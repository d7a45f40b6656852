/*
 * Passes each accepted loopback connection through to the target port by pairing it with a new
 * upstream socket and copying bytes both ways. The upstream socket is a child of the client
 * socket, so deleting the client after it disconnects removes both. Client bytes wait until the
 * upstream connection is up, and an end on either side ends the other.
 */
#include "portrelay.h"

#include <QHostAddress>
#include <QTcpSocket>

PortRelay::PortRelay(quint16 targetPort, QObject* parent)
    : QObject(parent)
    , m_targetPort(targetPort)
{
    connect(&m_server, &QTcpServer::newConnection, this, &PortRelay::acceptConnections);
}

bool PortRelay::listen(quint16 port)
{
    return m_server.listen(QHostAddress::LocalHost, port);
}

QString PortRelay::errorString() const
{
    return m_server.errorString();
}

void PortRelay::acceptConnections()
{
    // Drains every pending connection, since one newConnection signal can cover several.
    while (QTcpSocket* client = m_server.nextPendingConnection())
        relay(client);
}

void PortRelay::relay(QTcpSocket* client)
{
    auto* upstream = new QTcpSocket(client);
    auto forwardRequest = [client, upstream] {
        // Held back until the upstream connection stands; the bytes wait in the client socket.
        if (upstream->state() == QAbstractSocket::ConnectedState)
            upstream->write(client->readAll());
    };
    connect(client, &QTcpSocket::readyRead, upstream, forwardRequest);
    connect(upstream, &QTcpSocket::connected, upstream, forwardRequest);
    connect(upstream, &QTcpSocket::readyRead, client,
            [client, upstream] { client->write(upstream->readAll()); });
    // An end on either side ends the other; bytes already received still go out first.
    auto finish = [client, upstream] {
        if (client->state() != QAbstractSocket::ConnectedState)
            return;
        // Whatever the upstream still holds goes to the client before it is told to disconnect.
        client->write(upstream->readAll());
        client->disconnectFromHost();
    };
    connect(upstream, &QTcpSocket::disconnected, client, finish);
    connect(upstream, &QTcpSocket::errorOccurred, client, finish);
    // abort drops the upstream at once, discarding unsent bytes, once the client is gone.
    connect(client, &QTcpSocket::disconnected, upstream, [upstream] { upstream->abort(); });
    connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    upstream->connectToHost(QHostAddress::LocalHost, m_targetPort);
}
