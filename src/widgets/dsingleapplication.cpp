#include "dsingleapplication.h"

#include <QByteArray>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QTcpSocket>
#include <QtEndian>

namespace {

const int kFirstPort = 23232;
const int kEndPort = 23243; // exclusive: eleven ports
const int kConnectTimeoutMs = 10;
const int kGreetingTimeoutMs = 1000;
const int kWriteTimeoutMs = 30000;
// Bound for a greeting's byte count and a message length: a file name is far
// shorter, and a peer announcing more is not one of ours.
const qint64 kMaxMessageBytes = 64 * 1024;
// Byte count with which the data stream writes a null QString.
const quint32 kNullStringBytes = 0xFFFFFFFFu;

// The peers have always spoken the Qt 4.6 data stream; keep its bytes.
const QDataStream::Version kStreamVersion = QDataStream::Qt_4_6;

QByteArray encodeString(const QString &text)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    out << text;
    return bytes;
}

// Decodes the QString at the start of bytes; false when they do not hold a
// whole one.
bool decodeString(const QByteArray &bytes, QString *text)
{
    QDataStream in(bytes);
    in.setVersion(kStreamVersion);
    in >> *text;
    return in.status() == QDataStream::Ok;
}

bool waitForBytes(QTcpSocket *socket, qint64 count, const QDeadlineTimer &deadline)
{
    while (socket->bytesAvailable() < count) {
        if (!socket->waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    return true;
}

// Reads the whole greeting, however it is split over segments, or fails when
// it is not complete by the deadline or cannot be an application id.
bool readGreeting(QTcpSocket *socket, const QDeadlineTimer &deadline, QString *greeting)
{
    if (!waitForBytes(socket, 4, deadline))
        return false;
    const QByteArray head = socket->peek(4);
    const quint32 count = qFromBigEndian<quint32>(head.constData());
    if (count == kNullStringBytes) {
        socket->read(4);
        *greeting = QString();
        return true;
    }
    if (count > kMaxMessageBytes || count % 2 != 0)
        return false;
    if (!waitForBytes(socket, 4 + qint64(count), deadline))
        return false;
    return decodeString(socket->read(4 + qint64(count)), greeting);
}

} // namespace

// ---------------------------------------------------------------------------
// DSingleApplication

DSingleApplication::DSingleApplication(const QString &applicationId, bool initNow)
    : QObject(nullptr),
      m_talker(new DTalker(applicationId, this)),
      m_port(kFirstPort),
      m_id(applicationId)
{
    if (initNow)
        initialize();
}

DSingleApplication::~DSingleApplication()
{
    // The talker first: it stops the listener threads before anything they
    // report to goes away.
    delete m_talker;
    delete m_connection;
}

void DSingleApplication::start()
{
    initialize();
}

void DSingleApplication::initialize()
{
    // A second scan would probe our own port while this thread, which must
    // greet, is blocked, and then try to listen twice.
    if (m_scanned)
        return;
    m_scanned = true;
    m_isRunning = false;

    DPortChecker *checker = new DPortChecker(m_id, this);
    QList<QPair<int, bool>> probed;
    for (; m_port < kEndPort; ++m_port) {
        checker->setPort(m_port);
        checker->start();
        checker->wait();
        if (checker->result() == DPortChecker::SameApplication) {
            m_isRunning = true;
            m_connection = checker->takeSocket();
            m_connection->setParent(this);
            break;
        }
        probed.append(qMakePair(m_port, checker->result() == DPortChecker::Free));
    }
    delete checker;
    if (m_isRunning)
        return;

    m_port = -1;
    for (const auto &entry : probed) {
        if (entry.second) {
            m_port = entry.first;
            break;
        }
    }
    if (m_port < 0)
        return;
    if (m_talker->listen(QHostAddress(QHostAddress::LocalHost), quint16(m_port)))
        connect(m_talker, &DTalker::messageReceived, this, &DSingleApplication::onClientMessage);
    else
        m_port = -1;
}

bool DSingleApplication::sendMessage(const QString &text)
{
    if (!m_isRunning || !m_connection || m_connection->state() != QAbstractSocket::ConnectedState)
        return false;

    const QByteArray body = encodeString(m_id + QLatin1Char(':') + text);
    if (body.size() > kMaxMessageBytes)
        return false;
    QByteArray frame;
    {
        QDataStream out(&frame, QIODevice::WriteOnly);
        out.setVersion(kStreamVersion);
        out << qint32(body.size());
    }
    frame += body;

    if (m_connection->write(frame) != frame.size())
        return false;
    m_connection->flush();
    const QDeadlineTimer deadline(kWriteTimeoutMs);
    while (m_connection->bytesToWrite() > 0) {
        if (!m_connection->waitForBytesWritten(int(deadline.remainingTime())))
            break;
    }
    return m_connection->bytesToWrite() == 0
           && m_connection->state() == QAbstractSocket::ConnectedState;
}

void DSingleApplication::onClientMessage(const QString &message)
{
    emit messageReceived(message);
}

// ---------------------------------------------------------------------------
// DPortChecker

DPortChecker::DPortChecker(const QString &applicationId, QObject *parent)
    : QThread(parent), m_id(applicationId)
{
}

DPortChecker::~DPortChecker()
{
    wait();
    delete m_socket;
}

QTcpSocket *DPortChecker::takeSocket()
{
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    return socket;
}

void DPortChecker::run()
{
    m_result = Free;
    // A fresh socket per probe: the thread's event dispatcher, which the
    // socket's notifiers belong to, ends with each run.
    QTcpSocket *socket = new QTcpSocket;
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(m_port));
    if (!socket->waitForConnected(kConnectTimeoutMs)) {
        socket->abort();
        delete socket;
        return;
    }

    m_result = Foreign;
    QString greeting;
    if (readGreeting(socket, QDeadlineTimer(kGreetingTimeoutMs), &greeting) && greeting.size() > 1) {
        const int k = qMin(greeting.size(), m_id.size());
        if (QStringView(greeting).left(k) == QStringView(m_id).left(k))
            m_result = SameApplication;
    }
    if (m_result != SameApplication) {
        socket->abort();
        delete socket;
        return;
    }
    // Only the owning thread may move an object, and the owner uses the
    // connection after this thread has ended.
    socket->moveToThread(QObject::thread());
    m_socket = socket;
}

// ---------------------------------------------------------------------------
// DTalker

DTalker::DTalker(const QString &applicationId, QObject *parent)
    : QTcpServer(parent), m_id(applicationId)
{
}

DTalker::~DTalker()
{
    close();
    // A listener blocked on a connected peer would otherwise be destroyed
    // while running, which aborts the process.
    const QList<DListner *> listeners = findChildren<DListner *>(Qt::FindDirectChildrenOnly);
    for (DListner *listener : listeners) {
        listener->quit();
        listener->wait();
    }
}

void DTalker::onClientMessage(const QString &message)
{
    emit messageReceived(message);
}

void DTalker::incomingConnection(qintptr socketDescriptor)
{
    DListner *listener = new DListner(socketDescriptor, m_id, this);
    connect(listener, &DListner::messageReceived, this, &DTalker::onClientMessage,
            Qt::QueuedConnection);
    connect(listener, &QThread::finished, listener, &QObject::deleteLater);
    listener->start();
}

// ---------------------------------------------------------------------------
// DListner

DListner::DListner(qintptr socketDescriptor, const QString &applicationId, QObject *parent)
    : QThread(parent), m_socketDescriptor(socketDescriptor), m_id(applicationId)
{
}

void DListner::run()
{
    QTcpSocket socket;
    if (!socket.setSocketDescriptor(m_socketDescriptor))
        return;
    socket.write(encodeString(m_id));
    socket.flush();

    // The socket is the context so that both handlers run on this thread.
    const auto serve = [this, &socket] {
        if (!readMessages(socket)) {
            socket.abort();
            quit();
        }
    };
    connect(&socket, &QTcpSocket::readyRead, &socket, serve);
    connect(&socket, &QTcpSocket::disconnected, &socket, [this, &socket] {
        readMessages(socket);
        quit();
    });
    // Bytes may have come with the connection, before readyRead was connected.
    serve();
    exec();
}

bool DListner::readMessages(QTcpSocket &socket)
{
    const QString prefix = m_id + QLatin1Char(':');
    for (;;) {
        if (m_length == 0) {
            if (socket.bytesAvailable() < 4)
                return true;
            const QByteArray head = socket.read(4);
            const qint32 length = qFromBigEndian<qint32>(head.constData());
            if (length < 0 || length > kMaxMessageBytes)
                return false;
            if (length == 0)
                continue;
            m_length = length;
        }
        if (socket.bytesAvailable() < m_length)
            return true;
        const QByteArray body = socket.read(m_length);
        m_length = 0;
        QString message;
        if (decodeString(body, &message) && message.startsWith(prefix))
            emit messageReceived(message.mid(prefix.size()));
    }
}
