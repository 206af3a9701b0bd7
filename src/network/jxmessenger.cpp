#include "jxmessenger.h"

#include "jxframecodec.h"

#include <QScopedValueRollback>
#include <QTcpSocket>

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

void JXMessenger::holdReading()
{
    m_held = true;
}

void JXMessenger::resumeReading()
{
    if (!m_held)
        return;
    m_held = false;
    // Bytes that came while held raise no readyRead of their own; read from
    // the event loop, never inside the caller that let go.
    QMetaObject::invokeMethod(this, &JXMessenger::onReadyRead, Qt::QueuedConnection);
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
    // A frame the peer left unfinished is not kept until the next
    // connection.
    resetFrame();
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
    if (m_reading || m_held)
        return;
    QScopedValueRollback<bool> reading(m_reading, true);
    // A receiver may hold the reader: the frames after its own wait.
    while (!m_held && readOneFrame()) {
    }
}

qint64 JXMessenger::maxBodyLength() const
{
    return JXFrameCodec::kMaxFrameLength;
}

JXFrameReader::Admission JXMessenger::admitFrame(const JXFrameCodec::Head &, const QByteArray &, qint64)
{
    return JXFrameReader::Admission::Admit;
}

bool JXMessenger::readOneFrame()
{
    // Checked again for every frame: a receiver of the previous one may
    // have ended the connection, and the server then forgets its socket.
    QTcpSocket *socket = m_socket.data();
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return false;

    const JXFrameReader::Result result = m_frames.read(socket);
    if (result == JXFrameReader::Result::Refused) {
        qWarning("JXMessenger: %s, connection dropped", qPrintable(m_frames.refusal()));
        abortConnection();
        return false;
    }
    if (result == JXFrameReader::Result::NeedMore)
        return false;

    // Exactly this frame's bytes: a broken frame can never eat into the next.
    qint64 dropped = 0;
    const QByteArray body = m_frames.takeBody(&dropped);
    QString type;
    QVariant payload;
    if (!JXFrameCodec::decodeTakenBody(body, dropped, &type, &payload)) {
        qWarning("JXMessenger: malformed frame of %lld bytes, connection dropped",
                 static_cast<long long>(body.size() + dropped));
        abortConnection();
        return false;
    }

    // A unit whose first byte was kept is not whole either.
    QScopedValueRollback<qint64> clipped(m_clippedUnits, (dropped + 1) / 2);
    onMessage(type, payload);
    return true;
}
