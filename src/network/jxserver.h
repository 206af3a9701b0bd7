#pragma once
// The wall's end of the wall control protocol: listens on a TCP port and
// keeps exactly one client at a time. Any further client gets one refusal
// frame and is disconnected; the held client never notices.
#include "jxmessenger.h"

#include <QHostAddress>

class QTcpServer;

class JXServer : public JXMessenger
{
    Q_OBJECT

public:
    explicit JXServer(QObject *parent = nullptr);

    // True when listening. Qt 6's QHostAddress::Any is dual-stack; pass
    // QHostAddress::AnyIPv4 for "every IPv4 address".
    bool listen(const QHostAddress &address, quint16 port);
    // Stops listening; a client already held stays connected.
    void close();
    // True while a client socket is held.
    bool isConnected() const;

    // The listening socket, for its port and its error text.
    QTcpServer *listener() const { return m_listener; }

public slots:
    // The client left: forget its socket so the next connection is taken.
    void onDisconnected() override;

protected slots:
    virtual void connectClient();

private:
    void refuse(QTcpSocket *socket);

    QTcpServer *m_listener;
};
