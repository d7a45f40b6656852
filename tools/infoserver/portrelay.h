#ifndef KORVANE_PORTRELAY_H
#define KORVANE_PORTRELAY_H

#include <QObject>
#include <QTcpServer>

class QTcpSocket;

// Listens on a chosen loopback port and passes each connection through, byte for byte, to a
// server on another loopback port: the HTTP server library always picks its own port.
class PortRelay : public QObject
{
    Q_OBJECT

public:
    explicit PortRelay(quint16 targetPort, QObject* parent = nullptr);

    bool listen(quint16 port);
    QString errorString() const;

private:
    void acceptConnections();
    void relay(QTcpSocket* client);

    QTcpServer m_server;
    quint16 m_targetPort;
};

#endif
