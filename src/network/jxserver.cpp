#include "jxserver.h"

#include "jximagefile.h"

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

void JXServer::setImageFileLimit(qint64 bytes)
{
    m_imageFileLimit = qMax<qint64>(bytes, 0);
}

qint64 JXServer::maxBodyLength() const
{
    // A file's frame adds its type, its name and a few counts to the
    // content, all within the head window.
    const qint64 limit = qMin<qint64>(m_imageFileLimit, JXFrameCodec::kMaxWireLength);
    const qint64 fileFrame = qMin<qint64>(JXFrameCodec::kMaxWireLength, limit + JXFrameCodec::kMaxHeadLength);
    return qMax(kMaxRequestLength, fileFrame);
}

JXFrameReader::Admission JXServer::admitFrame(const JXFrameCodec::Head &head, const QByteArray &start,
                                           qint64 bodyLength)
{
    if (head.type != JXImageFile::type()) {
        if (bodyLength <= kMaxRequestLength)
            return JXFrameReader::Admission::Admit;
        qWarning("JXServer: a \"%s\" frame of %lld bytes is longer than any request (%lld bytes)",
                 qPrintable(head.type.left(64)), static_cast<long long>(bodyLength),
                 static_cast<long long>(kMaxRequestLength));
        return JXFrameReader::Admission::Refuse;
    }
    qint64 content = 0;
    const JXFrameCodec::HeadStatus status =
        head.payloadType == JXFrameCodec::kByteArrayType
            ? JXImageFile::readContentSize(start, head.valueOffset, bodyLength, &content)
            : JXFrameCodec::HeadStatus::Malformed;
    if (status == JXFrameCodec::HeadStatus::Incomplete)
        return JXFrameReader::Admission::Wait;
    if (status == JXFrameCodec::HeadStatus::Malformed) {
        // A short one goes on to the parser, which drops it with a warning
        // and keeps the connection, as for any request it cannot use.
        if (bodyLength <= kMaxRequestLength)
            return JXFrameReader::Admission::Admit;
        qWarning("JXServer: an \"IMAGE_FILE\" frame of %lld bytes is not a name and a content",
                 static_cast<long long>(bodyLength));
        return JXFrameReader::Admission::Refuse;
    }
    if (content > m_imageFileLimit) {
        qWarning("JXServer: a file of %lld bytes is over the limit of %lld bytes",
                 static_cast<long long>(content), static_cast<long long>(m_imageFileLimit));
        return JXFrameReader::Admission::Refuse;
    }
    return JXFrameReader::Admission::Admit;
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
        resetFrame();
        m_progressMark = 0;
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
        // A frame left unfinished (a large one, perhaps) is let go now.
        resetFrame();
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
    if (!outermost || !m_socket)
        return;
    if (!isCollectingFrame() && m_socket->bytesAvailable() == 0)
        return;
    // Bytes of a frame that is not whole yet: it gets the timeout from now.
    // More bytes trickling in do not extend it; a long frame arriving
    // steadily (a large file) gets it again with every kFrameProgressBytes.
    const qint64 collected = collectedBytes();
    if (!m_frameTimer->isActive() || collected < m_progressMark
        || collected - m_progressMark >= kFrameProgressBytes) {
        m_frameTimer->start();
        m_progressMark = collected;
    }
}

void JXServer::dropSlowClient()
{
    if (!m_socket)
        return;
    // A receiver still running holds the reader (a load started by the
    // previous client, say), or a request waits and holds it, so this
    // client's bytes may be waiting unread: look again later.
    if (isReading() || isReadingHeld()) {
        m_frameTimer->start();
        return;
    }
    qWarning("JXServer: client %s sent no whole frame within %d ms, connection dropped",
             qPrintable(m_socket->peerAddress().toString()), m_frameTimer->interval());
    abortConnection();
}
