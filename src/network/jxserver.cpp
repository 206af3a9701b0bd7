#include "jxserver.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

JXServer::JXServer(QObject *parent)
    : JXMessenger(parent)
    , m_listener(new QTcpServer(this))
    , m_frameTimer(new QTimer(this))
{
    m_frameTimer->setSingleShot(true);
    m_frameTimer->setInterval(kFrameTimeoutMs);
    connect(m_frameTimer, &QTimer::timeout, this, &JXServer::dropSlowClient);
    connect(m_listener, &QTcpServer::newConnection, this, &JXServer::connectClient);
}

void JXServer::setFrameTimeout(int ms)
{
    m_frameTimer->setInterval(ms);
}

bool JXServer::listen(const QHostAddress &address, quint16 port)
{
    return m_listener->listen(address, port);
}

void JXServer::close()
{
    m_listener->close();
}

bool JXServer::isConnected() const
{
    return !m_socket.isNull();
}

void JXServer::connectClient()
{
    // One newConnection() may stand for several connections; none is left
    // pending, or it would hold its peer open without an answer.
    while (QTcpSocket *socket = m_listener->nextPendingConnection()) {
        if (m_socket) {
            refuse(socket);
            continue;
        }
        m_socket = socket;
        connectSocketSignals();
        m_pendingLength = 0;
        m_frameTimer->start();
        // Accepted sockets are connected already and never report it.
        emit connected(socket);
        // Bytes may have come with the connection, before readyRead was
        // routed here.
        if (m_socket == socket && socket->bytesAvailable() > 0)
            onReadyRead();
    }
}

void JXServer::refuse(QTcpSocket *socket)
{
    // Released as soon as it is closed, so refused peers leave nothing
    // behind; routed before disconnectFromHost, which may close at once.
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    writeFrame(tr("Not allowed to connect more than one client!!!"), qint32(0), socket);
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
}

void JXServer::onDisconnected()
{
    QTcpSocket *socket = m_socket.data();
    // A socket forgotten earlier has nothing to say about the current one.
    if (sender() && sender() != socket)
        return;
    emit disconnected(socket);
    if (m_socket == socket) {
        m_socket = nullptr;
        m_pendingLength = 0;
        m_frameTimer->stop();
    }
    if (socket) {
        socket->disconnect(this);
        socket->deleteLater();
    }
}

void JXServer::onMessage(const QString &type, const QVariant &payload)
{
    // A whole frame: the client has shown it speaks. Stopped before the
    // receivers run, which may take long (a load).
    m_frameTimer->stop();
    JXMessenger::onMessage(type, payload);
}

void JXServer::onReadyRead()
{
    const bool outermost = !isReading();
    JXMessenger::onReadyRead();
    if (!outermost || !m_socket || m_frameTimer->isActive())
        return;
    // Bytes of a frame that is not whole yet: it gets the timeout from now,
    // and more bytes trickling in do not extend it.
    if (m_pendingLength != 0 || m_socket->bytesAvailable() > 0)
        m_frameTimer->start();
}

void JXServer::dropSlowClient()
{
    if (!m_socket)
        return;
    // A receiver still running holds the reader (a load started by the
    // previous client, say), so this client's bytes may be waiting unread:
    // look again later.
    if (isReading()) {
        m_frameTimer->start();
        return;
    }
    qWarning("JXServer: client %s sent no whole frame within %d ms, connection dropped",
             qPrintable(m_socket->peerAddress().toString()), m_frameTimer->interval());
    abortConnection();
}
