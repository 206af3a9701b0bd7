// The two ends: a server that keeps one client at a time and refuses the
// rest with one frame, and a client that reconnects on its one socket.
#include "jxclient.h"
#include "jxmessenger.h"
#include "jxserver.h"
#include "rawpeer.h"

#include <QPointer>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

using rawpeer::hex;

namespace {

// Builds the whole frame of a message with an int, in the form QDataStream gives a QVariant: type
// id, null flag, value. The value 7 becomes 00000002 00 00000007, nine bytes.
QByteArray intFrame(const QByteArray &type, qint32 value)
{
    QByteArray payload = hex("00000002 00");
    // The four added bytes are uninitialised until the next line writes the value over them, right
    // behind the five header bytes.
    payload.resize(payload.size() + 4);
    qToBigEndian<qint32>(value, payload.data() + 5);
    return rawpeer::frame(type, payload);
}

// Four bytes, highest first, whatever the byte order of the machine: 1001 becomes 00 00 03 e9.
QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian<quint32>(value, bytes.data());
    return bytes;
}

// The count in front is in bytes, not characters: "x.bin" gives 0000000a and then ten bytes. A
// zero before each character makes big-endian UTF-16, which holds for Latin-1 input only.
QByteArray utf16(const QByteArray &latin1)
{
    QByteArray out = bigEndian(quint32(latin1.size() * 2));
    for (char c : latin1)
        out += '\0', out += c;
    return out;
}

// The start of an "IMAGE_FILE" frame: prefix, type, the byte-array header
// and, inside the array, the name and the content's count. A whole file
// follows with `content` bytes; `frameContent` (the content the frame's
// length leaves room for) may differ.
QByteArray imageFileHead(quint32 content, quint32 frameContent)
{
    // For "x.bin" this is 4 + 10 + 4 = 18 bytes. The count states `content`, whether or not the
    // frame has room for it.
    const QByteArray inner = utf16("x.bin") + bigEndian(content);
    // The type takes 24 bytes, the header 5 and the array's length 4, so 33 in all. The array's
    // length covers the 18 inner bytes plus frameContent.
    const QByteArray outer = utf16("IMAGE_FILE") + hex("0000000c 00") + bigEndian(quint32(inner.size()) + frameContent);
    // The prefix leaves out its own four bytes: with frameContent 1000 it says 33 + 18 + 1000 =
    // 1051. No content is appended; the caller sends it or leaves it out.
    return bigEndian(quint32(outer.size() + inner.size()) + frameContent) + outer + inner;
}

// A raw client that the server has taken; null when it could not connect.
std::unique_ptr<QTcpSocket> takenClient(JXServer &server)
{
    // Has to exist before the connection is made, or the signal could be missed.
    QSignalSpy connected(&server, &JXMessenger::connected);
    auto client = rawpeer::connectTo(server.listener()->serverPort());
    // The raw socket counts as connected once the system has queued it, before the server takes
    // it. Hence the wait for the server's own signal, unless it has already come: wait() counts
    // only new emissions.
    if (!client || (connected.isEmpty() && !connected.wait(rawpeer::kWaitMs)))
        return nullptr;
    return client;
}

// Accepted and refused sockets alike are children of the listener.
int socketsHeld(const JXServer &server)
{
    return int(server.listener()->findChildren<QTcpSocket *>().size());
}

} // namespace

// Server, client and raw sockets all live in this one thread, so the messenger's side moves only
// while a spy wait, a QTRY macro or a rawpeer helper runs the event loop. Each test makes its own
// objects on a port chosen by the system, so no state passes from one to the next.
class ServerTest : public QObject
{
    Q_OBJECT

private slots:
    void secondClientGetsRefusalFrame();
    void connectedStateFollowsClient();
    void nextClientAfterOneLeftMidFrame();
    void closeKeepsHeldClient();
    void clientReconnectsOnSameSocket();
    void clientReportsFailedConnection();
    void destroyingServerDropsClient();
    void silentClientIsDropped_data();
    void silentClientIsDropped();
    void clientIdleBetweenFramesStays();
    void heldReaderKeepsFramesAndClient();
    void frameRefusedByItsHead_data();
    void frameRefusedByItsHead();
    void fileAtTheLimitArrivesWhole();
};

void ServerTest::secondClientGetsRefusalFrame()
{
    JXServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const quint16 port = server.listener()->serverPort();
    QSignalSpy connected(&server, &JXMessenger::connected);
    // This blocking connect succeeds through the system's listen queue. The server takes the
    // socket only in the wait below, and from then on its one place is held.
    auto first = rawpeer::connectTo(port);
    QVERIFY(first);
    QVERIFY(connected.wait(rawpeer::kWaitMs));

    // 46 characters of type as 96 bytes with their count, the int 0 as 9.
    const QByteArray refusal = intFrame("Not allowed to connect more than one client!!!", 0);
    // 4 bytes of prefix, 96 of type and 9 of value.
    QCOMPARE(refusal.size(), 109);
    // The prefix does not count itself: 109 - 4 = 105, which is 0x69.
    QCOMPARE(refusal.left(4), hex("00000069"));
    // Repeated to show that a refusal changes nothing for the next caller or for the held client.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto second = rawpeer::connectTo(port);
        QVERIFY(second);
        // The server accepts, writes and closes while this wait runs the event loop. The received
        // bytes stay readable after the close.
        QVERIFY(rawpeer::waitForClose(second.get()));
        QCOMPARE(second->readAll().toHex(' '), refusal.toHex(' '));
    }
    // A remote sees an unlisted message, then the connection closed.
    JXClient remote;
    QSignalSpy refused(&remote, &JXMessenger::message);
    QSignalSpy closed(&remote, &JXMessenger::disconnected);
    remote.connectToServer(QStringLiteral("127.0.0.1"), port);
    // The message comes before the close, so waiting for the close is enough to have both.
    QVERIFY(closed.wait(rawpeer::kWaitMs));
    QCOMPARE(refused.count(), 1);
    QCOMPARE(refused.at(0).at(0).toString(), QStringLiteral("Not allowed to connect more than one client!!!"));
    QCOMPARE(refused.at(0).at(1).value<QVariant>(), QVariant(0));

    // Four refused connections later the count is still one: a refusal does not raise connected().
    QCOMPARE(connected.count(), 1);
    // Refused sockets leave nothing behind.
    QTRY_COMPARE(socketsHeld(server), 1);

    // The first client never noticed.
    QSignalSpy received(&server, &JXMessenger::message);
    rawpeer::send(first.get(), intFrame("STILL_HERE", 1));
    QVERIFY(received.wait(rawpeer::kWaitMs));
    QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("STILL_HERE"));
    server.sendMessage(QStringLiteral("ANSWER"), 2);
    const QByteArray answer = intFrame("ANSWER", 2);
    // The server's bytes may leave only once the event loop runs, which readExactly() sees to.
    QCOMPARE(rawpeer::readExactly(first.get(), answer.size()), answer);
}

void ServerTest::connectedStateFollowsClient()
{
    JXServer server;
    QVERIFY(!server.isConnected());
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // Listening alone does not count as being connected; only a taken client does.
    QVERIFY(!server.isConnected());
    QSignalSpy connected(&server, &JXMessenger::connected);
    QSignalSpy disconnected(&server, &JXMessenger::disconnected);

    auto client = rawpeer::connectTo(server.listener()->serverPort());
    QVERIFY(connected.wait(rawpeer::kWaitMs));
    QVERIFY(server.isConnected());
    QCOMPARE(connected.at(0).at(0).value<QTcpSocket *>(), server.socket());
    // Turns null when the socket is deleted, which a plain pointer could not show.
    QPointer<QTcpSocket> accepted = server.socket();

    client->disconnectFromHost();
    QVERIFY(disconnected.wait(rawpeer::kWaitMs));
    // The socket must still exist here: had it been deleted already, the QPointer would be null
    // and the comparison would fail.
    QCOMPARE(disconnected.at(0).at(0).value<QTcpSocket *>(), accepted.data());
    QVERIFY(!server.isConnected());
    QVERIFY(server.socket() == nullptr);
    // Polled, because the deletion may need another turn of the event loop after the signal.
    QTRY_VERIFY(accepted.isNull());
}

void ServerTest::nextClientAfterOneLeftMidFrame()
{
    JXServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const quint16 port = server.listener()->serverPort();
    QSignalSpy connected(&server, &JXMessenger::connected);
    QSignalSpy disconnected(&server, &JXMessenger::disconnected);
    QSignalSpy received(&server, &JXMessenger::message);

    auto first = rawpeer::connectTo(port);
    QVERIFY(connected.wait(rawpeer::kWaitMs));
    const QByteArray frame = intFrame("WHOLE", 7);
    // The frame has 27 bytes; 24 are sent, so the last three of the value are missing.
    rawpeer::send(first.get(), frame.left(frame.size() - 3));
    first->disconnectFromHost();
    // Without this wait the place could still be taken, and the second client would be refused.
    QVERIFY(disconnected.wait(rawpeer::kWaitMs));

    auto second = rawpeer::connectTo(port);
    QVERIFY(connected.wait(rawpeer::kWaitMs));
    rawpeer::send(second.get(), frame);
    QVERIFY(received.wait(rawpeer::kWaitMs));
    QCOMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("WHOLE"));
    // The value tells whether the old bytes were discarded. Had the 24 been kept, the first three
    // bytes of the new prefix, all zero, would have completed the old frame as "WHOLE" with 0.
    QCOMPARE(received.at(0).at(1).value<QVariant>(), QVariant(7));
}

void ServerTest::closeKeepsHeldClient()
{
    JXServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const quint16 port = server.listener()->serverPort();
    QSignalSpy connected(&server, &JXMessenger::connected);
    auto client = rawpeer::connectTo(port);
    QVERIFY(connected.wait(rawpeer::kWaitMs));

    // Stops the listening only. The late socket below is refused by the system, while the held
    // client can still send and receive.
    server.close();
    QVERIFY(!server.listener()->isListening());
    QTcpSocket late;
    QSignalSpy failed(&late, &QAbstractSocket::errorOccurred);
    late.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(failed.wait(rawpeer::kWaitMs));
    QCOMPARE(late.error(), QAbstractSocket::ConnectionRefusedError);

    QSignalSpy received(&server, &JXMessenger::message);
    rawpeer::send(client.get(), intFrame("AFTER_CLOSE", 1));
    QVERIFY(received.wait(rawpeer::kWaitMs));
    server.sendMessage(QStringLiteral("REPLY"), 2);
    const QByteArray reply = intFrame("REPLY", 2);
    QCOMPARE(rawpeer::readExactly(client.get(), reply.size()), reply);
}

void ServerTest::clientReconnectsOnSameSocket()
{
    rawpeer::Listener listener;
    JXClient client;
    // Remembered to show later that the second connection runs on the same object.
    QTcpSocket *socket = client.socket();
    QSignalSpy connected(&client, &JXMessenger::connected);
    client.connectToServer(QStringLiteral("127.0.0.1"), listener.port());
    QVERIFY(connected.wait(rawpeer::kWaitMs));
    // The accepted socket belongs to the listener, so the test does not delete it.
    QTcpSocket *firstRaw = listener.accept();
    QVERIFY(firstRaw);
    QCOMPARE(connected.at(0).at(0).value<QTcpSocket *>(), socket);
    // Half a frame from the old connection must not count towards the new one.
    QSignalSpy arrived(socket, &QIODevice::readyRead);
    // 10 of 23 bytes: the prefix, the type's count and the first letter.
    rawpeer::send(firstRaw, intFrame("OLD", 1).left(10));
    // The bytes must have reached the client before it reconnects. Otherwise they could vanish
    // with the old connection, and the test would prove nothing.
    QVERIFY(arrived.wait(rawpeer::kWaitMs));

    // Called while still connected: the client itself has to give up the old connection first.
    client.connectToServer(QStringLiteral("127.0.0.1"), listener.port());
    QVERIFY(rawpeer::waitForClose(firstRaw));
    // Polled, because the second signal may already have come during waitForClose(), and a wait()
    // would then miss it.
    QTRY_COMPARE(connected.count(), 2);
    QTcpSocket *secondRaw = listener.accept();
    QVERIFY(secondRaw);
    QCOMPARE(client.socket(), socket);

    QSignalSpy received(&client, &JXMessenger::message);
    rawpeer::send(secondRaw, intFrame("NEW", 2));
    QVERIFY(received.wait(rawpeer::kWaitMs));
    // Ten leftover bytes would have shifted the start of this frame, and "NEW" would not have come
    // out as one message.
    QCOMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("NEW"));
    client.sendMessage(QStringLiteral("BACK"), 3);
    const QByteArray back = intFrame("BACK", 3);
    QCOMPARE(rawpeer::readExactly(secondRaw, back.size()), back);
}

void ServerTest::clientReportsFailedConnection()
{
    quint16 closedPort = 0;
    {
        // Borrows a free port from the system. The end of the block closes it, so nobody listens
        // there when the client tries.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    JXClient client;
    QSignalSpy failed(&client, &JXMessenger::error);
    QSignalSpy connected(&client, &JXMessenger::connected);
    client.connectToServer(QStringLiteral("127.0.0.1"), closedPort);
    QVERIFY(failed.wait(rawpeer::kWaitMs));
    QCOMPARE(failed.at(0).at(0).value<QAbstractSocket::SocketError>(), QAbstractSocket::ConnectionRefusedError);
    // The signal carries the socket along with the error, and it is the client's own.
    QCOMPARE(failed.at(0).at(1).value<QTcpSocket *>(), client.socket());
    QCOMPARE(connected.count(), 0);
}

void ServerTest::destroyingServerDropsClient()
{
    // Held by pointer so that the server can be destroyed in the middle of the test while the raw
    // client lives on.
    auto server = std::make_unique<JXServer>();
    QVERIFY(server->listen(QHostAddress::LocalHost, 0));
    QSignalSpy connected(server.get(), &JXMessenger::connected);
    auto client = rawpeer::connectTo(server->listener()->serverPort());
    QVERIFY(connected.wait(rawpeer::kWaitMs));
    server.reset();
    QVERIFY(rawpeer::waitForClose(client.get()));
}

// Qt Test pairs this with silentClientIsDropped() by its name and runs that test once for each
// row. The rows stop at different stages of a first frame.
void ServerTest::silentClientIsDropped_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("nothing") << QByteArray();
    // The prefix announces 43 bytes, and none follow.
    QTest::newRow("length prefix alone") << hex("0000002b");
    // 20 of 39 bytes, which ends the frame inside the type, after "RED_CH".
    QTest::newRow("frame cut short") << intFrame("RED_CHANGED", 1).left(20);
}

void ServerTest::silentClientIsDropped()
{
    QFETCH(QByteArray, sent);
    JXServer server;
    // Set before any client connects, so it holds from the first moment of the connection.
    server.setFrameTimeout(100);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QSignalSpy connected(&server, &JXMessenger::connected);
    QSignalSpy disconnected(&server, &JXMessenger::disconnected);
    auto client = rawpeer::connectTo(server.listener()->serverPort());
    QVERIFY(client);
    QVERIFY(connected.wait(rawpeer::kWaitMs));
    if (!sent.isEmpty())
        rawpeer::send(client.get(), sent);

    // The slot is free again: the next client is taken, not refused.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("sent no whole frame within 100 ms"));
    // A message announced to ignoreMessage() that never comes fails the test, so the warning's
    // text is checked along with the drop.
    QVERIFY(disconnected.wait(rawpeer::kWaitMs));
    QVERIFY(!server.isConnected());
    QVERIFY(rawpeer::waitForClose(client.get()));
    auto next = rawpeer::connectTo(server.listener()->serverPort());
    QVERIFY(next);
    // The spy has already recorded the first client, so this waits for a second signal, which a
    // refused client would not cause.
    QVERIFY(connected.wait(rawpeer::kWaitMs));
    QVERIFY(server.isConnected());
}

void ServerTest::clientIdleBetweenFramesStays()
{
    JXServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QSignalSpy connected(&server, &JXMessenger::connected);
    QSignalSpy disconnected(&server, &JXMessenger::disconnected);
    QSignalSpy messages(&server, &JXMessenger::message);
    auto client = rawpeer::connectTo(server.listener()->serverPort());
    QVERIFY(client);
    QVERIFY(connected.wait(rawpeer::kWaitMs));
    rawpeer::send(client.get(), intFrame("RED_CHANGED", 1));
    QVERIFY(messages.wait(rawpeer::kWaitMs));

    // Shortened only now, so the first frame never raced it.
    server.setFrameTimeout(50);
    // Six times the frame time, with the event loop running, so a timer that counted idle time
    // would have fired.
    QTest::qWait(300);
    QVERIFY(disconnected.isEmpty());
    QVERIFY(server.isConnected());

    // A frame left unfinished is not.
    rawpeer::send(client.get(), hex("000000"));
    // Three bytes do not even complete a length prefix, yet they begin a frame. Announcing the
    // warning after the send is early enough, as the server reads only during the wait below.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("sent no whole frame within 50 ms"));
    QVERIFY(disconnected.wait(rawpeer::kWaitMs));
}

void ServerTest::heldReaderKeepsFramesAndClient()
{
    JXServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QSignalSpy disconnected(&server, &JXMessenger::disconnected);
    auto client = takenClient(server);
    QVERIFY(client);
    QStringList order;
    connect(&server, &JXMessenger::message, this, [&](const QString &type) {
        order << type;
        // A request that takes effect later: the frames behind it wait.
        if (type == QLatin1String("FIRST"))
            server.holdReading();
    });
    // The handler holds the reading while this first frame is being delivered, so whatever is sent
    // later stays in the socket.
    rawpeer::send(client.get(), intFrame("FIRST", 1));
    QTRY_COMPARE(order, QStringList{"FIRST"});

    // Whole frames sitting unread because of the wall are no slow client:
    // the frame time runs out again and again, and the client stays.
    auto *frameTimer = server.findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(frameTimer);
    // Counting the timer's own signals shows that the time really ran out, which a fixed pause
    // could not.
    QSignalSpy timeouts(frameTimer, &QTimer::timeout);
    server.setFrameTimeout(50);
    const QByteArray rest = intFrame("SECOND", 2) + intFrame("THIRD", 3);
    rawpeer::send(client.get(), rest);
    // Both frames, 56 bytes together, have arrived and lie unread in the server's socket.
    QTRY_VERIFY(server.socket()->bytesAvailable() >= rest.size());
    // Taken only after the frames are in, so the three further timeouts all happen with whole
    // frames waiting.
    const int seen = timeouts.size();
    QTRY_VERIFY_WITH_TIMEOUT(timeouts.size() >= seen + 3, rawpeer::kWaitMs);
    QCOMPARE(order, QStringList{"FIRST"});
    QVERIFY(disconnected.isEmpty());

    // No new bytes arrive to trigger a read, so resuming has to deliver the two buffered frames by
    // itself, in the order sent.
    server.resumeReading();
    QTRY_COMPARE(order, (QStringList{"FIRST", "SECOND", "THIRD"}));
    QVERIFY(server.isConnected());
}

// Each row gives a file limit, the start of a frame and a pattern for the warning. The patterns
// differ so that a row passes only when its own check refuses the frame.
void ServerTest::frameRefusedByItsHead_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QString>("reason");
    const qint64 defaultLimit = JXServer::kDefaultImageFileLimit;
    // One byte too many by the content's own count. The frame length of 1052 is well inside the
    // general bound, so that count has to be read to tell.
    QTest::newRow("file one byte over the limit")
        << qint64(1000) << imageFileHead(1001, 1001) << "a file of 1001 bytes is over the limit of 1000 bytes";
    // Longer than any frame of a file within the limit: the length alone tells.
    QTest::newRow("file far over the limit")
        << qint64(1000) << imageFileHead(1u << 30, 1u << 30) << "frame length .* outside 1..1048576";
    // The count says 10 bytes while the frame leaves room for 2 MiB. The default limit keeps the
    // size from being the reason, here and in the rows below.
    QTest::newRow("file whose content does not fill the frame")
        << defaultLimit << imageFileHead(10, 2u << 20) << "IMAGE_FILE\" frame of .* is not a name and a content";
    // The type of a file with a string's header in place of a byte array's. The announced 2 MiB of
    // text are counted in the frame's length but not sent.
    const QByteArray textFile = utf16("IMAGE_FILE") + hex("0000000a 00") + bigEndian(2u << 20);
    QTest::newRow("file as a long string") << defaultLimit << bigEndian(quint32(textFile.size()) + (2u << 20)) + textFile
                                           << "is not a name and a content";
    // An ordinary string request in a frame of file size: the larger allowance for IMAGE_FILE must
    // not extend to other types.
    const QByteArray longPath = utf16("LOCAL_FILE_NAME") + hex("0000000a 00") + bigEndian(2u << 20);
    QTest::newRow("request of 2 MiB") << defaultLimit << bigEndian(quint32(longPath.size()) + (2u << 20)) + longPath
                                      << "longer than any request";
}

void ServerTest::frameRefusedByItsHead()
{
    QFETCH(qint64, limit);
    QFETCH(QByteArray, head);
    QFETCH(QString, reason);
    JXServer server;
    server.setImageFileLimit(limit);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QSignalSpy received(&server, &JXMessenger::message);
    auto client = takenClient(server);
    QVERIFY(client);

    // Dropped on the head alone: the rest is never sent.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(reason));
    rawpeer::send(client.get(), head);
    // The server closes although the frame is incomplete and the frame time was left at its
    // default.
    QVERIFY(rawpeer::waitForClose(client.get()));
    // No part of a refused frame is handed on as a message.
    QCOMPARE(received.count(), 0);
    QVERIFY(!server.isConnected());
}

// The counterpart to the row with 1001 bytes: exactly 1000 are accepted, so the limit is
// inclusive.
void ServerTest::fileAtTheLimitArrivesWhole()
{
    JXServer server;
    server.setImageFileLimit(1000);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QSignalSpy received(&server, &JXMessenger::message);
    auto client = takenClient(server);
    QVERIFY(client);

    // The head, then the content: the head alone is no reason to drop.
    rawpeer::send(client.get(), imageFileHead(1000, 1000));
    // Completes the 1051 bytes that the prefix announced.
    rawpeer::send(client.get(), QByteArray(1000, 'f'));
    QVERIFY(received.wait(rawpeer::kWaitMs));
    QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("IMAGE_FILE"));
    // The array on the wire starts with 18 bytes of name and count, so only its end is compared
    // with the content.
    QVERIFY(received.at(0).at(1).value<QVariant>().toByteArray().endsWith(QByteArray(1000, 'f')));
    QVERIFY(server.isConnected());
}

QTEST_MAIN(ServerTest)
#include "server_qtest.moc"
