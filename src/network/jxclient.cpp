#include "jxclient.h"

#include <QTcpSocket>

JXClient::JXClient(QObject *parent)
    : JXMessenger(parent)
{
    m_socket = new QTcpSocket(this);
    connectSocketSignals();
}

void JXClient::connectToServer(const QString &host, quint16 port)
{
    m_socket->abort();
    // Bytes of an earlier connection never count towards a frame of this one.
    resetFrame();
    m_socket->connectToHost(host, port, QIODevice::ReadWrite);
}
