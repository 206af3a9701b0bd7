#pragma once
// A plain QTcpSocket on the far side of a messenger: it sees the exact bytes
// on the wire and can write any bytes, well-formed or not. Everything stays
// on 127.0.0.1 with ports chosen by the system, so tests run in parallel.
#include <QByteArray>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace rawpeer {

constexpr int kWaitMs = 10000;

inline QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Reads exactly n bytes, waiting as long as data keeps coming. The event
// loop runs meanwhile: the other end may live in this thread.
inline QByteArray readExactly(QTcpSocket *socket, qint64 n)
{
    QByteArray bytes;
    QSignalSpy arrived(socket, &QIODevice::readyRead);
    while (bytes.size() < n) {
        if (socket->bytesAvailable() == 0 && !arrived.wait(kWaitMs))
            break;
        bytes += socket->read(n - bytes.size());
    }
    return bytes;
}

// Waits for the far side to close the connection.
inline bool waitForClose(QTcpSocket *socket)
{
    if (socket->state() == QAbstractSocket::UnconnectedState)
        return true;
    QSignalSpy closed(socket, &QAbstractSocket::disconnected);
    return closed.wait(kWaitMs) || socket->state() == QAbstractSocket::UnconnectedState;
}

// Listens on a free loopback port and hands out the accepted sockets.
class Listener
{
public:
    Listener() { m_server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_server.serverPort(); }

    QTcpSocket *accept()
    {
        if (!m_server.hasPendingConnections() && !m_server.waitForNewConnection(kWaitMs))
            return nullptr;
        return m_server.nextPendingConnection();
    }

private:
    QTcpServer m_server;
};

// A raw client connected to a port, or null when it could not connect.
inline std::unique_ptr<QTcpSocket> connectTo(quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(kWaitMs))
        return nullptr;
    return socket;
}

// Writes bytes and pushes them out at once.
inline void send(QTcpSocket *socket, const QByteArray &bytes)
{
    socket->write(bytes);
    socket->flush();
    socket->waitForBytesWritten(kWaitMs);
}

// The frame of one message as the protocol writes it, for a type string of
// Latin-1 characters and an already encoded payload.
inline QByteArray frame(const QByteArray &type, const QByteArray &payload)
{
    QByteArray body;
    const quint32 typeBytes = quint32(type.size() * 2);
    for (int shift = 24; shift >= 0; shift -= 8)
        body += char((typeBytes >> shift) & 0xFF);
    for (char c : type)
        body += '\0', body += c;
    body += payload;
    QByteArray out;
    const quint32 length = quint32(body.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((length >> shift) & 0xFF);
    return out + body;
}

} // namespace rawpeer
