#include "jxmessenger.h"

#include "jxframecodec.h"

#include <QScopedValueRollback>
#include <QTcpSocket>
#include <QtEndian>

JXMessenger::JXMessenger(QObject *parent)
    : QObject(parent)
{
}

JXMessenger::~JXMessenger()
{
    if (m_socket) {
        // The derived part is gone already: its slots must not run for the
        // disconnection that the abort reports.
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

bool JXMessenger::writeFrame(const QString &type, const QVariant &payload, QAbstractSocket *target)
{
    if (!target || target->state() != QAbstractSocket::ConnectedState)
        return false;
    const QByteArray frame = JXFrameCodec::encodeFrame(type, payload);
    if (frame.isEmpty()) {
        qWarning("JXMessenger: message \"%s\" not sent: its payload cannot be encoded in one frame",
                 qPrintable(type));
        return false;
    }
    target->write(frame);
    target->flush();
    return true;
}

void JXMessenger::abortConnection()
{
    if (m_socket)
        m_socket->abort();
}

void JXMessenger::sendMessage(const QString &type, const QVariant &payload)
{
    writeFrame(type, payload, m_socket.data());
}

void JXMessenger::connectSocketSignals()
{
    if (!m_socket)
        return;
    connect(m_socket.data(), &QAbstractSocket::connected, this, &JXMessenger::onConnected);
    connect(m_socket.data(), &QAbstractSocket::disconnected, this, &JXMessenger::onDisconnected);
    connect(m_socket.data(), &QAbstractSocket::errorOccurred, this, &JXMessenger::onError);
    connect(m_socket.data(), &QIODevice::readyRead, this, &JXMessenger::onReadyRead);
}

void JXMessenger::onConnected()
{
    emit connected(m_socket.data());
}

void JXMessenger::onDisconnected()
{
    emit disconnected(m_socket.data());
}

void JXMessenger::onError(QAbstractSocket::SocketError code)
{
    emit error(code, m_socket.data());
}

void JXMessenger::onMessage(const QString &type, const QVariant &payload)
{
    emit message(type, payload);
}

void JXMessenger::onReadyRead()
{
    // Qt raises no nested readyRead while a receiver runs, but a receiver
    // could still reach the reader another way; the outer loop below picks
    // up whatever arrives meanwhile, so a nested call has nothing to do.
    if (m_reading)
        return;
    QScopedValueRollback<bool> reading(m_reading, true);
    while (readOneFrame()) {
    }
}

bool JXMessenger::readOneFrame()
{
    // Checked again for every frame: a receiver of the previous one may
    // have ended the connection, and the server then forgets its socket.
    QTcpSocket *socket = m_socket.data();
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return false;

    if (m_pendingLength == 0) {
        if (socket->bytesAvailable() < JXFrameCodec::kPrefixSize)
            return false;
        uchar prefix[JXFrameCodec::kPrefixSize];
        if (socket->read(reinterpret_cast<char *>(prefix), sizeof prefix) != qint64(sizeof prefix)) {
            abortConnection();
            return false;
        }
        const qint32 length = qFromBigEndian<qint32>(prefix);
        // A frame of this length could never arrive, or can never be right:
        // waiting for it would stall the connection for good.
        if (length <= 0 || length > JXFrameCodec::kMaxFrameLength) {
            qWarning("JXMessenger: frame length %d outside 1..%d, connection dropped", length,
                     JXFrameCodec::kMaxFrameLength);
            abortConnection();
            return false;
        }
        m_pendingLength = length;
    }

    if (socket->bytesAvailable() < m_pendingLength)
        return false;

    // Exactly this frame's bytes: a broken frame can never eat into the next.
    const QByteArray body = socket->read(m_pendingLength);
    const bool complete = body.size() == m_pendingLength;
    m_pendingLength = 0;
    QString type;
    QVariant payload;
    if (!complete || !JXFrameCodec::decodeBody(body, &type, &payload)) {
        qWarning("JXMessenger: malformed frame of %lld bytes, connection dropped",
                 static_cast<long long>(body.size()));
        abortConnection();
        return false;
    }

    onMessage(type, payload);
    return true;
}
