// Single-instance guard on its fixed ports 23232 to 23242 (this program runs
// serially). Foreign programs and hand-made instances are played by FakePeer,
// which serves on a thread of its own because a scan blocks the main thread.
#include "dsingleapplication.h"

#include <QDataStream>
#include <QHostAddress>
#include <QList>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

const int kFirstPort = 23232;
const int kPortCount = 11;
// The upper limit for one wait. A wait ends as soon as its signal arrives, so the length costs
// time only in a failing run.
const int kWaitMs = 10000;

QByteArray streamString(const QString &text)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The stream version is fixed so that the bytes do not depend on the Qt that builds the test.
    // A QString is written as its length in bytes, then UTF-16 in big-endian order: "JX" takes 4 +
    // 2 * 2 = 8 bytes.
    out.setVersion(QDataStream::Qt_4_6);
    out << text;
    return bytes;
}

// A message as an instance sends it: length, then the QString.
QByteArray frame(const QString &text)
{
    const QByteArray body = streamString(text);
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The length counts the whole streamed QString including that string's own length field, but
    // not itself. For "JX:one" it is 4 + 6 * 2 = 16.
    out << qint32(body.size());
    return bytes + body;
}

// A bare length without a body, for announcing sizes that no real message backs up.
QByteArray rawLength(qint32 length)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << length;
    return bytes;
}

} // namespace

// Lives on the main thread; FakePeer posts what it receives to it.
class Relay : public QObject
{
    Q_OBJECT
signals:
    void received(const QByteArray &bytes);
};

// Listens on the given ports on its own thread and greets every connection
// with fixed bytes (none: a silent program), either at once or one byte at a
// time, so that the greeting arrives in pieces.
class FakePeer : public QThread
{
public:
    FakePeer(QList<int> ports, QByteArray greeting, bool inPieces, Relay *relay)
        : m_ports(std::move(ports)), m_greeting(std::move(greeting)), m_inPieces(inPieces), m_relay(relay)
    {
    }
    // The thread must have ended before the members that run() uses are destroyed, and destroying
    // a running QThread is fatal. quit() ends the event loop, and wait() lasts until run() has
    // cleaned up.
    ~FakePeer() override
    {
        quit();
        wait();
    }
    bool startListening()
    {
        start();
        // Blocks until run() has tried all ports. m_listening is written before the semaphore is
        // released, so it can be read here without a lock.
        m_ready.acquire();
        return m_listening;
    }

protected:
    void run() override
    {
        // The servers are locals of run(), so they and their sockets are created, used and
        // destroyed on the peer's thread, as sockets require.
        std::vector<std::unique_ptr<QTcpServer>> servers;
        bool listening = true;
        for (int port : m_ports) {
            auto server = std::make_unique<QTcpServer>();
            // listen() stands before the && so that later ports are still tried after a failure.
            // One port that is taken is enough to make the result false.
            listening = server->listen(QHostAddress(QHostAddress::LocalHost), quint16(port)) && listening;
            QTcpServer *s = server.get();
            // The server is the context object, which makes the lambda run on this thread. The
            // FakePeer object itself belongs to the thread that created it, and that one is
            // blocked during a scan.
            connect(s, &QTcpServer::newConnection, s, [this, s] {
                // One signal may stand for several waiting connections, so they are taken until
                // none is left.
                while (QTcpSocket *socket = s->nextPendingConnection())
                    serve(socket);
            });
            servers.push_back(std::move(server));
        }
        m_listening = listening;
        m_ready.release();
        exec();
    }

private:
    void serve(QTcpSocket *socket)
    {
        Relay *relay = m_relay;
        connect(socket, &QTcpSocket::readyRead, socket, [socket, relay] {
            // TCP keeps no message borders, so this may be any piece of what was sent. The test
            // joins the pieces again.
            const QByteArray bytes = socket->readAll();
            // The queued call emits the signal on the relay's thread, so the spy there is never
            // touched from the peer's thread. The lambda carries its own copy of the bytes.
            QMetaObject::invokeMethod(relay, [relay, bytes] { emit relay->received(bytes); },
                                      Qt::QueuedConnection);
        });
        if (!m_inPieces) {
            // An empty greeting writes nothing, which leaves the connection open but silent.
            socket->write(m_greeting);
            return;
        }
        // The pause only makes separate segments likely; the outcome must be
        // the same when they coalesce.
        auto *timer = new QTimer(socket);
        timer->setInterval(20);
        const QByteArray greeting = m_greeting;
        // The lambda keeps its own position between timeouts, hence mutable. The 8 bytes of "JX"
        // take about 8 * 20 = 160 ms.
        connect(timer, &QTimer::timeout, socket, [socket, timer, greeting, sent = 0]() mutable {
            socket->write(greeting.mid(sent++, 1));
            // Hands the byte to the system now, so that it is not collected in the socket's buffer
            // with the next one.
            socket->flush();
            if (sent == greeting.size())
                timer->stop();
        });
        timer->start();
    }

    QList<int> m_ports;
    QByteArray m_greeting;
    bool m_inPieces;
    // Not owned. The relay must outlive this thread, which posts to it until it ends.
    Relay *m_relay;
    QSemaphore m_ready;
    bool m_listening = false;
};

class DSingleApplicationTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void greetsWithApplicationId();
    void scansPastOtherPrograms_data();
    void scansPastOtherPrograms();
    void handsTextToFirstInstance();
    void raisesWholeMessagesInOrder();
    void checksMessageLength_data();
    void checksMessageLength();
    void destroyingWithConnectedPeerEndsCleanly();

private:
    // Connects to a listening guard and consumes its greeting.
    static bool connectAndGreet(QTcpSocket &client, int port);
};

// The patterns given to failOnWarning() are dropped after each test function, so they are set
// again before each one.
void DSingleApplicationTest::init()
{
    // Thread-affinity mistakes show up only as warnings.
    QTest::failOnWarning(QRegularExpression(".*"));
}

bool DSingleApplicationTest::connectAndGreet(QTcpSocket &client, int port)
{
    // The spy exists before the connection is started, so no arrival can be missed.
    QSignalSpy ready(&client, &QTcpSocket::readyRead);
    client.connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(port));
    // The greeting may come in pieces, so the loop counts bytes and not signals. Waiting on the
    // spy runs the event loop, which the guard on this same thread needs in order to accept and
    // greet.
    while (client.bytesAvailable() < 8) {
        if (!ready.wait(kWaitMs))
            return false;
    }
    // Reads exactly the greeting's 8 bytes and leaves whatever follows in the socket.
    return client.read(8) == streamString("JX");
}

void DSingleApplicationTest::greetsWithApplicationId()
{
    // With true the constructor already looks for a port. With false, as in the scan test, start()
    // does that.
    DSingleApplication guard("JX", true);
    QVERIFY(!guard.isRunning());
    QCOMPARE(guard.port(), kFirstPort);
    // The first instance has nobody to send to, so sending reports false.
    QVERIFY(!guard.sendMessage("-file a.tif"));

    QTcpSocket client;
    QSignalSpy ready(&client, &QTcpSocket::readyRead);
    client.connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(kFirstPort));
    while (client.bytesAvailable() < 8)
        QVERIFY(ready.wait(kWaitMs));
    // The bytes are written out here and not built with streamString(), so that a mistake in the
    // helper cannot hide one in the greeting.
    QCOMPARE(client.readAll(), QByteArray::fromHex("00000004004A0058"));
}

void DSingleApplicationTest::scansPastOtherPrograms_data()
{
    QTest::addColumn<int>("peerPorts"); // from 23232 on
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<bool>("inPieces");
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("port");

    // This program accepts the connection and says nothing, so the guard has to give up waiting
    // and go on to the next port.
    QTest::newRow("silent program") << 1 << QByteArray() << false << false << kFirstPort + 1;
    // At 4 + 2 = 6 bytes this greeting is shorter than the id's 8.
    QTest::newRow("one-character greeting") << 1 << streamString("J") << false << false << kFirstPort + 1;
    QTest::newRow("other application") << 1 << streamString("XY") << false << false << kFirstPort + 1;
    // Read as a stream, the first four characters would be an enormous string length.
    QTest::newRow("other protocol") << 1 << QByteArray("SSH-2.0-x\r\n") << false << false
                                    << kFirstPort + 1;
    // FFFFFFFF is how QDataStream writes a null QString, so no text follows.
    QTest::newRow("null greeting") << 1 << QByteArray::fromHex("FFFFFFFF") << false << false
                                   << kFirstPort + 1;
    // With all 11 ports answered by others the guard has neither a partner nor a port, shown as
    // -1.
    QTest::newRow("every port taken") << kPortCount << QByteArray("SSH-2.0-x\r\n") << false << false
                                      << -1;
    QTest::newRow("same application") << 1 << streamString("JX") << false << true << kFirstPort;
    // The id only has to begin the greeting, so "JXY" counts as the same application as "JX".
    QTest::newRow("longer id, same prefix") << 1 << streamString("JXY") << false << true << kFirstPort;
    QTest::newRow("greeting in pieces") << 1 << streamString("JX") << true << true << kFirstPort;
}

void DSingleApplicationTest::scansPastOtherPrograms()
{
    QFETCH(int, peerPorts);
    QFETCH(QByteArray, greeting);
    QFETCH(bool, inPieces);
    QFETCH(bool, running);
    QFETCH(int, port);

    QList<int> ports;
    for (int i = 0; i < peerPorts; ++i)
        ports.append(kFirstPort + i);
    // The order of these locals matters: they are destroyed in reverse, so the peer's thread has
    // ended before the relay it posts to goes away.
    Relay relay;
    QSignalSpy received(&relay, &Relay::received);
    FakePeer peer(ports, greeting, inPieces, &relay);
    QVERIFY(peer.startListening());

    DSingleApplication guard("JX", false);
    guard.start();
    QCOMPARE(guard.isRunning(), running);
    QCOMPARE(guard.port(), port);

    const QString text = QStringLiteral("-file a.tif");
    QCOMPARE(guard.sendMessage(text), running);
    if (!running)
        return;
    // L = 32, then the QString "JX:-file a.tif" of 14 code units.
    const QByteArray expected = QByteArray::fromHex("00000020" "0000001C") + streamString("JX:" + text).mid(4);
    // Collects the pieces until the full 36 bytes are there: 4 for the length and 32 for the
    // string.
    QByteArray got;
    while (got.size() < expected.size()) {
        // wait() returns only for a new signal. Pieces that the spy already holds have to be used
        // up first, or the wait could run out.
        if (received.isEmpty())
            QVERIFY(received.wait(kWaitMs));
        got += received.takeFirst().at(0).toByteArray();
    }
    QCOMPARE(got, expected);
}

void DSingleApplicationTest::handsTextToFirstInstance()
{
    DSingleApplication first("JX", true);
    QCOMPARE(first.port(), kFirstPort);
    QSignalSpy messages(&first, &DSingleApplication::messageReceived);
    QThread *raisedOn = nullptr;
    connect(&first, &DSingleApplication::messageReceived, this, [&] { raisedOn = QThread::currentThread(); });

    // The second instance scans from a thread of its own: the first one can
    // greet only while this thread runs its event loop.
    const QString text = QStringLiteral("-file /data/Zelle_\u00fc_\u65e5\u672c.tif");
    // The three flags start with the opposite of what is expected, so a thread that never ran
    // cannot pass the test.
    bool secondRunning = false;
    bool sent = false;
    bool sentTooLong = true;
    std::unique_ptr<QThread> second(QThread::create([&] {
        DSingleApplication guard("JX", false);
        guard.start();
        secondRunning = guard.isRunning();
        // 40000 characters and the prefix make 4 + 40003 * 2 = 80010 bytes, beyond the 65536
        // allowed. It is tried first, to show that a refusal leaves the connection usable for the
        // real text.
        sentTooLong = guard.sendMessage(QString(40000, QLatin1Char('x')));
        sent = guard.sendMessage(text);
    }));
    second->start();
    // This wait runs the event loop in which the first instance greets the second and reads its
    // message.
    QVERIFY(messages.wait(kWaitMs));
    // The flags are written on the other thread without a lock, so they may be read only after it
    // has ended.
    second->wait();

    QVERIFY(secondRunning);
    QVERIFY(sent);
    QVERIFY(!sentTooLong);
    // Just one message also means that no part of the refused text was sent.
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).at(0).toString(), text);
    QCOMPARE(raisedOn, QThread::currentThread());
}

void DSingleApplicationTest::raisesWholeMessagesInOrder()
{
    DSingleApplication guard("JX", true);
    QSignalSpy messages(&guard, &DSingleApplication::messageReceived);
    QTcpSocket client;
    QVERIFY(connectAndGreet(client, guard.port()));

    // Other ids and a missing colon are dropped; the last frame is cut short
    // and must wait for its remaining bytes.
    const QByteArray last = frame("JX:three");
    // One write puts four whole frames and a fragment into the stream together. The fragment's 6
    // bytes are the frame's length and half of the string's length field.
    client.write(frame("XX:dropped") + frame("JXdropped") + frame("JX:one") + frame("JX:two")
                 + last.left(6));
    // Both messages may arrive in one wait or in two. The dropped frames lie before them in the
    // stream, so a count of exactly 2 shows that these raised nothing.
    while (messages.size() < 2)
        QVERIFY(messages.wait(kWaitMs));
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages.at(0).at(0).toString(), QString("one"));
    QCOMPARE(messages.at(1).at(0).toString(), QString("two"));

    // The remaining 18 of the frame's 24 bytes complete it.
    client.write(last.mid(6));
    QVERIFY(messages.wait(kWaitMs));
    QCOMPARE(messages.size(), 3);
    QCOMPARE(messages.at(2).at(0).toString(), QString("three"));
}

void DSingleApplicationTest::checksMessageLength_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("dropped");

    // 64 KiB is the largest length accepted: "JX:" and 32765 more code units.
    const QByteArray atLimit = frame("JX:" + QString(32763, QLatin1Char('y')));
    // A valid frame follows the bad length, and it must not be raised either once the connection
    // is dropped.
    QTest::newRow("negative length") << rawLength(-1) + frame("JX:after") << true;
    // No body is sent, so the length alone must end the connection, without waiting for the bytes
    // it announces.
    QTest::newRow("length over the limit") << rawLength(64 * 1024 + 1) << true;
    // "JX:" and the filling are 32766 code units, which makes 4 + 32766 * 2 = 65536 bytes, exactly
    // 64 KiB.
    QTest::newRow("length at the limit") << atLimit << false;
    // A length of zero is passed over and the connection kept, so the frame behind it still
    // arrives.
    QTest::newRow("empty frame") << rawLength(0) + frame("JX:after") << false;
}

void DSingleApplicationTest::checksMessageLength()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, dropped);

    DSingleApplication guard("JX", true);
    QSignalSpy messages(&guard, &DSingleApplication::messageReceived);
    QTcpSocket client;
    QVERIFY(connectAndGreet(client, guard.port()));
    QSignalSpy disconnected(&client, &QTcpSocket::disconnected);

    client.write(bytes);
    if (dropped) {
        QVERIFY(disconnected.wait(kWaitMs));
        QVERIFY(messages.isEmpty());
    } else {
        QVERIFY(messages.wait(kWaitMs));
        QVERIFY(disconnected.isEmpty());
    }
}

void DSingleApplicationTest::destroyingWithConnectedPeerEndsCleanly()
{
    auto guard = std::make_unique<DSingleApplication>("JX", true);
    QTcpSocket idle;
    QVERIFY(connectAndGreet(idle, guard->port()));
    // A peer part-way through a message as well.
    QTcpSocket midMessage;
    QVERIFY(connectAndGreet(midMessage, guard->port()));
    // 7 bytes are the length and 3 more, so the guard is destroyed while it still waits for the
    // rest.
    midMessage.write(frame("JX:unfinished").left(7));
    midMessage.flush();

    // Both spies are made before the guard goes, so neither disconnection can slip past.
    QSignalSpy idleGone(&idle, &QTcpSocket::disconnected);
    QSignalSpy midGone(&midMessage, &QTcpSocket::disconnected);
    guard.reset();
    QVERIFY(idleGone.wait(kWaitMs));
    // The second disconnection may already have come during the wait for the first, and waiting
    // for it again would then time out.
    if (midGone.isEmpty())
        QVERIFY(midGone.wait(kWaitMs));

    // The ports are free again for the next instance.
    DSingleApplication next("JX", true);
    // Getting the first port, and not a later one, shows that the old guard has really let go of
    // it.
    QCOMPARE(next.port(), kFirstPort);
}

QTEST_MAIN(DSingleApplicationTest)
#include "dsingleapplication_qtest.moc"
