// The framed messenger against a raw socket: the exact bytes of every
// encoding the protocol uses, frames split and joined in every way TCP may
// deliver them, broken frames, and receivers that process events or end the
// connection while the reader is running.
#include "jxclient.h"
#include "jxframecodec.h"
#include "jxmessenger.h"
#include "jxmessageparser.h"
#include "jxserver.h"
#include "rawpeer.h"

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QLine>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QTcpServer>
#include <QtTest>

using rawpeer::hex;

// head followed by n copies of item.
QByteArray repeated(const QByteArray &head, const QByteArray &item, int n)
{
    QByteArray out = head;
    // The callers add up to 16385 items, so the space is reserved once. The number that head
    // claims is not checked against n; keeping the two in step is up to the caller.
    out.reserve(head.size() + item.size() * n);
    for (int i = 0; i < n; ++i)
        out += item;
    return out;
}

// A pixmap payload (type 65) of a 3 x 2 PNG.
QByteArray smallPixmapPayload()
{
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(QColor(10, 20, 30));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // Type id 0x41 (65), the null flag, then a marker of 1 that announces PNG data. A null pixmap
    // has 0 in the marker's place and nothing after it.
    return hex("00000041 00 00000001") + png;
}

// An image payload of the type id whose PNG holds only a header claiming
// width x height, then its end.
QByteArray pngHeaderOnly(quint32 typeId, quint32 width, quint32 height)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(typeId, out.data());
    // Null flag, marker and PNG signature, then the start of the header chunk. Its announced
    // length of 13 is made up of the 8 bytes of width and height and 5 bytes of format settings.
    out += hex("00 00000001 89504e470d0a1a0a 0000000d 49484452");
    QByteArray size(8, '\0');
    qToBigEndian<quint32>(width, size.data());
    qToBigEndian<quint32>(height, size.data() + 4);
    // The header's checksum is left at zero and no pixel data follows, so a payload of a few dozen
    // bytes can claim an image of any size. It serves checks that read the claimed size, not a
    // full decode.
    out += size + hex("0800000000 00000000") + hex("00000000 49454e44 ae426082");
    return out;
}

namespace {

// A client messenger with a raw socket as its server.
struct ClientAndRaw
{
    rawpeer::Listener listener;
    JXClient client;
    QTcpSocket *raw = nullptr;

    // The spy is made before connecting, because the signal may already come while accept() runs.
    // In that case waiting for another one would only time out, hence the look at the count first.
    bool open()
    {
        QSignalSpy connected(&client, &JXMessenger::connected);
        client.connectToServer(QStringLiteral("127.0.0.1"), listener.port());
        raw = listener.accept();
        return raw && (connected.count() > 0 || connected.wait(rawpeer::kWaitMs));
    }
};

// A server messenger with a raw socket as its client.
struct ServerAndRaw
{
    JXServer server;
    std::unique_ptr<QTcpSocket> raw;

    // Can be called again after a connection has ended: a server that still listens keeps its
    // port, and the new socket replaces the old one. Port 0 lets the system pick a free port,
    // which is then asked back from the listener.
    bool open()
    {
        if (!server.isConnected() && !server.listener()->isListening()
            && !server.listen(QHostAddress::LocalHost, 0))
            return false;
        QSignalSpy connected(&server, &JXMessenger::connected);
        raw = rawpeer::connectTo(server.listener()->serverPort());
        return raw && (connected.count() > 0 || connected.wait(rawpeer::kWaitMs));
    }
};

// Stricter than the comparison of QVariant where the wire keeps a difference, and replacing it
// where the type has none of its own.
bool sameValue(const QVariant &a, const QVariant &b)
{
    if (a.typeId() != b.typeId())
        return false;
    // QString treats null and empty as equal, but they are encoded differently, as length ffffffff
    // and length 0. The same goes for byte arrays below.
    if (a.typeId() == QMetaType::QString && a.toString().isNull() != b.toString().isNull())
        return false;
    if (a.typeId() == QMetaType::QByteArray && a.toByteArray().isNull() != b.toByteArray().isNull())
        return false;
    // Pixmaps have no equality operator, so their pixels are compared as images.
    if (a.typeId() == QMetaType::QPixmap)
        return qvariant_cast<QPixmap>(a).toImage() == qvariant_cast<QPixmap>(b).toImage();
    // For a type without an equality operator the matching type id has to do. Two invalid variants
    // end here too and count as equal.
    return !a.metaType().isEqualityComparable() || a == b;
}

} // namespace

// Qt Test runs the private slots as tests, in the order they are declared. A slot whose name ends
// in _data is not a test: it fills a table, and the slot of the same name without the ending runs
// once for each row, reading the columns with QFETCH.
class MessengerTest : public QObject
{
    Q_OBJECT

private slots:
    void encodingOnTheWire_data();
    void encodingOnTheWire();
    void pixmapIsMarkerAndPng();
    void otherPlainEncodingsPassThrough_data();
    void otherPlainEncodingsPassThrough();
    void workedExampleFrames();
    void splitAndJoinedFrames_data();
    void splitAndJoinedFrames();
    void malformedFrameDropsConnection_data();
    void malformedFrameDropsConnection();
    void longFrameRefusedByItsHead_data();
    void longFrameRefusedByItsHead();
    void longFrameArrivesInPieces();
    void remoteTakesWhatAWallSends_data();
    void remoteTakesWhatAWallSends();
    void longMetadataIsKeptAsFarAsShown_data();
    void longMetadataIsKeptAsFarAsShown();
    void decoderLimitsKeepTheCataloguesMessages();
    void framesWaitWhileReceiverProcessesEvents();
    void receiverAbortingConnectionStopsReader();
    void peerLeavingDuringReceiverStopsReader();
    void sendingWithoutConnectionWritesNothing();
};

void MessengerTest::encodingOnTheWire_data()
{
    // The wire column holds the payload part alone; the test puts the length field and the type
    // string "T" in front of it.
    QTest::addColumn<QVariant>("payload");
    QTest::addColumn<QByteArray>("wire");

    // Type id, null flag, value: the bytes as the protocol defines them.
    QTest::newRow("invalid") << QVariant() << hex("00000000 01 ffffffff");
    QTest::newRow("bool true") << QVariant(true) << hex("00000001 00 01");
    QTest::newRow("bool false") << QVariant(false) << hex("00000001 00 00");
    QTest::newRow("int") << QVariant(qint32(-2)) << hex("00000002 00 fffffffe");
    QTest::newRow("double") << QVariant(1.0) << hex("00000006 00 3ff0000000000000");
    QTest::newRow("double negative") << QVariant(-0.5) << hex("00000006 00 bfe0000000000000");
    // Elements of a list are full values, each with its own id and null flag. The strings of a
    // string list further down carry only their length and text.
    QTest::newRow("list") << QVariant(QVariantList{qint32(1), QStringLiteral("a")})
                          << hex("00000009 00 00000002 00000002 00 00000001 0000000a 00 00000002 0061");
    QTest::newRow("list empty") << QVariant(QVariantList()) << hex("00000009 00 00000000");
    QTest::newRow("string") << QVariant(QStringLiteral("ab")) << hex("0000000a 00 00000004 0061 0062");
    // Lengths count bytes, not characters. The second character lies outside the 16-bit range and
    // takes a surrogate pair, so two characters become three units and 6 bytes.
    QTest::newRow("string utf-16") << QVariant(QString::fromUtf8("\xC3\xA9\xF0\x9F\x98\x80"))
                                   << hex("0000000a 00 00000006 00e9 d83d de00");
    // A null string has length ffffffff and an empty one length 0, so the difference survives the
    // trip.
    QTest::newRow("string null") << QVariant(QString()) << hex("0000000a 00 ffffffff");
    QTest::newRow("string empty") << QVariant(QString(QLatin1String(""))) << hex("0000000a 00 00000000");
    QTest::newRow("string list") << QVariant(QStringList{QStringLiteral("a"), QLatin1String("")})
                                 << hex("0000000b 00 00000002 00000002 0061 00000000");
    QTest::newRow("byte array") << QVariant(QByteArray("xy")) << hex("0000000c 00 00000002 7879");
    QTest::newRow("byte array null") << QVariant(QByteArray()) << hex("0000000c 00 ffffffff");
    QTest::newRow("QRectF") << QVariant(QRectF(1, 2, 3, 4))
                            << hex("00000014 00 3ff0000000000000 4000000000000000 4008000000000000 4010000000000000");
    QTest::newRow("QSize") << QVariant(QSize(3, -1)) << hex("00000015 00 00000003 ffffffff");
    QTest::newRow("QPointF") << QVariant(QPointF(1.5, -2)) << hex("0000001a 00 3ff8000000000000 c000000000000000");
    QTest::newRow("QPixmap null") << QVariant(QPixmap()) << hex("00000041 00 00000000");
    // Colour model, then alpha, red, green, blue and pad as 16-bit words (c * 257).
    QTest::newRow("QColor") << QVariant(QColor(255, 0, 1)) << hex("00000043 00 01 ffff ffff 0000 0101 0000");
    QTest::newRow("QColor translucent") << QVariant(QColor(1, 2, 3, 128))
                                        << hex("00000043 00 01 8080 0101 0202 0303 0000");
    // The zero in the model byte is what makes the colour invalid; alpha is still written as ffff.
    QTest::newRow("QColor invalid") << QVariant(QColor()) << hex("00000043 00 00 ffff 0000 0000 0000 0000");
}

void MessengerTest::encodingOnTheWire()
{
    QFETCH(QVariant, payload);
    QFETCH(QByteArray, wire);
    ClientAndRaw pair;
    QVERIFY(pair.open());
    const QByteArray expected = rawpeer::frame("T", wire);

    // First the sending side: the raw socket must see exactly the expected bytes. Then the same
    // bytes go back, so that one row checks encoder and decoder against the same fixed text and
    // not merely against each other.
    pair.client.sendMessage(QStringLiteral("T"), payload);
    QCOMPARE(rawpeer::readExactly(pair.raw, expected.size()).toHex(' '), expected.toHex(' '));

    QSignalSpy received(&pair.client, &JXMessenger::message);
    rawpeer::send(pair.raw, expected);
    QVERIFY(received.wait(rawpeer::kWaitMs));
    QCOMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("T"));
    const QVariant decoded = received.at(0).at(1).value<QVariant>();
    QVERIFY2(sameValue(decoded, payload), qPrintable(decoded.toString()));
}

void MessengerTest::pixmapIsMarkerAndPng()
{
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(QColor(10, 20, 30));
    // One pixel of another colour in the corner makes the picture asymmetric, so a flipped or
    // shifted copy would not pass.
    image.setPixel(2, 1, qRgb(200, 100, 0));
    const QPixmap pixmap = QPixmap::fromImage(image);
    ClientAndRaw pair;
    QVERIFY(pair.open());

    pair.client.sendMessage(QStringLiteral("T"), pixmap);
    // How many bytes a PNG takes depends on the encoder, so the length is read from the frame
    // itself. Only the fixed bytes at both ends are compared directly, and the picture is judged
    // by decoding it.
    const QByteArray prefix = rawpeer::readExactly(pair.raw, 4);
    QCOMPARE(prefix.size(), 4);
    const qint64 length = qFromBigEndian<qint32>(prefix.constData());
    const QByteArray body = rawpeer::readExactly(pair.raw, length);
    const QByteArray head = hex("00000002 0054 00000041 00 00000001 89504e470d0a1a0a");
    QCOMPARE(body.left(head.size()).toHex(' '), head.toHex(' '));
    // The PNG runs to the end of the frame, its own IEND chunk closing it.
    QCOMPARE(body.right(12).toHex(' '), hex("00000000 49454e44 ae426082").toHex(' '));
    // The head is 23 bytes long, the last 8 of them the PNG signature. Stepping back by 8 starts
    // the image data at byte 15, where the PNG begins.
    const QImage decoded = QImage::fromData(body.mid(head.size() - 8), "PNG");
    QCOMPARE(decoded.convertToFormat(QImage::Format_RGB32), image);

    QSignalSpy received(&pair.client, &JXMessenger::message);
    rawpeer::send(pair.raw, prefix + body);
    QVERIFY(received.wait(rawpeer::kWaitMs));
    QCOMPARE(qvariant_cast<QPixmap>(received.at(0).at(1).value<QVariant>()).toImage().convertToFormat(QImage::Format_RGB32),
             image);
}

void MessengerTest::otherPlainEncodingsPassThrough_data()
{
    // Not used by the catalogue, but a generic message may carry them.
    QTest::addColumn<QVariant>("payload");
    // Above 2147483647, so a decoder that took it for a signed int would return a negative number.
    QTest::newRow("uint") << QVariant(4000000000u);
    QTest::newRow("long long") << QVariant(qlonglong(-5) * (qlonglong(1) << 40));
    QTest::newRow("unsigned long long") << QVariant(qulonglong(1) << 63);
    QTest::newRow("char") << QVariant(QChar(0x263A));
    QTest::newRow("QRect") << QVariant(QRect(-1, 2, 30, 40));
    QTest::newRow("QSizeF") << QVariant(QSizeF(1.5, 2.5));
    QTest::newRow("QLine") << QVariant(QLine(1, 2, 3, 4));
    QTest::newRow("QLineF") << QVariant(QLineF(1.5, 2, 3, 4.5));
    QTest::newRow("QPoint") << QVariant(QPoint(-7, 8));
    QTest::newRow("map") << QVariant(QVariantMap{{QStringLiteral("a"), 1}, {QStringLiteral("b"), QVariantList{2.5}}});
    QTest::newRow("hash") << QVariant(QVariantHash{{QStringLiteral("k"), QStringLiteral("v")}});
    // The pixmap in this list is null and carries no image data. One with a PNG inside a list is
    // refused, as the malformed frames show.
    QTest::newRow("list of mixed") << QVariant(QVariantList{QVariant(), QPixmap(), QColor(1, 2, 3), QByteArray("z")});
}

void MessengerTest::otherPlainEncodingsPassThrough()
{
    QFETCH(QVariant, payload);
    ServerAndRaw pair;
    QVERIFY(pair.open());
    QSignalSpy received(&pair.server, &JXMessenger::message);
    // Followed by a second frame: the first must end exactly where it should.
    rawpeer::send(pair.raw.get(), JXFrameCodec::encodeFrame(QStringLiteral("T"), payload)
                                      + JXFrameCodec::encodeFrame(QStringLiteral("NEXT"), 1));
    QTRY_COMPARE(received.count(), 2);
    const QVariant decoded = received.at(0).at(1).value<QVariant>();
    QCOMPARE(decoded.typeId(), payload.typeId());
    // A list may hold a pixmap, which has no equality operator, so comparing whole lists would
    // fail. Their type and size are compared instead.
    if (payload.typeId() == QMetaType::QVariantList)
        QCOMPARE(decoded.toList().size(), payload.toList().size());
    else
        QCOMPARE(decoded, payload);
    QCOMPARE(received.at(1).at(0).toString(), QStringLiteral("NEXT"));
}

void MessengerTest::workedExampleFrames()
{
    ClientAndRaw pair;
    QVERIFY(pair.open());
    JXMessageParser parser(&pair.client);

    // "SCALE_CHANGED" with 1.0: 47 bytes, length field 43.
    const QByteArray scale =
        hex("0000002b 0000001a 0053 0043 0041 004c 0045 005f 0043 0048 0041 004e 0047 0045 0044"
            " 00000006 00 3ff0000000000000");
    // 4 bytes of length, 4 of string count, 26 for 13 characters (0x1a), 4 of type id, 1 flag and
    // 8 for the double make 47. The length field does not count itself, hence 43 or 0x2b.
    QCOMPARE(scale.size(), 47);
    parser.sendScaleChanged(1.0);
    QCOMPARE(rawpeer::readExactly(pair.raw, 47).toHex(' '), scale.toHex(' '));

    // A message without a value: 13 characters of type and the 9-byte
    // invalid payload, length field 39, 43 bytes in all.
    const QByteArray end = rawpeer::frame("OPERATION_END", hex("00000000 01 ffffffff"));
    QCOMPARE(end.size(), 43);
    QCOMPARE(end.left(4), hex("00000027"));
    parser.sendOperationEnd();
    QCOMPARE(rawpeer::readExactly(pair.raw, 43).toHex(' '), end.toHex(' '));

    QSignalSpy received(&pair.client, &JXMessenger::message);
    rawpeer::send(pair.raw, scale + end);
    // The two frames may be delivered together or one after the other. This waits for the first
    // signal if none has come yet, the next line for the second.
    QVERIFY(received.count() == 2 || received.wait(rawpeer::kWaitMs));
    QTRY_COMPARE(received.count(), 2);
    QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("SCALE_CHANGED"));
    QCOMPARE(received.at(0).at(1).value<QVariant>(), QVariant(1.0));
    QCOMPARE(received.at(1).at(0).toString(), QStringLiteral("OPERATION_END"));
    const QVariant none = received.at(1).at(1).value<QVariant>();
    QVERIFY(!none.isValid());
}

void MessengerTest::splitAndJoinedFrames_data()
{
    QTest::addColumn<QList<int>>("writes");
    QTest::addColumn<int>("frames");
    // Sizes of the successive writes; -1 means "all the rest".
    QList<int> oneByOne;
    // 47 single bytes are exactly one SCALE_CHANGED frame of the kind the test builds.
    for (int i = 0; i < 47; ++i)
        oneByOne << 1;
    QTest::newRow("byte by byte") << oneByOne << 1;
    QTest::newRow("prefix split 2 + rest") << QList<int>{2, -1} << 1;
    QTest::newRow("prefix whole, body split") << QList<int>{4, 20, -1} << 1;
    QTest::newRow("three frames in one write") << QList<int>{-1} << 3;
    // 70 bytes are the first frame of 47 and 23 bytes of the second, so the reader has to deliver
    // one frame and keep the beginning of another.
    QTest::newRow("frame and a half, then the rest") << QList<int>{70, -1} << 2;
}

void MessengerTest::splitAndJoinedFrames()
{
    QFETCH(QList<int>, writes);
    QFETCH(int, frames);
    ServerAndRaw pair;
    QVERIFY(pair.open());
    QSignalSpy received(&pair.server, &JXMessenger::message);
    QSignalSpy arrivals(pair.server.socket(), &QIODevice::readyRead);

    QByteArray stream;
    for (int i = 0; i < frames; ++i) {
        QByteArray value(8, '\0');
        // Quarters are exact in binary, so the values can be compared with ==, and each frame has
        // its own, which shows frames lost or out of order.
        qToBigEndian<double>(i + 0.25, value.data());
        stream += rawpeer::frame("SCALE_CHANGED", hex("00000006 00") + value);
    }
    qsizetype offset = 0;
    for (int size : writes) {
        const qsizetype n = size < 0 ? stream.size() - offset : size;
        const int arrivalsBefore = arrivals.count();
        rawpeer::send(pair.raw.get(), stream.mid(offset, n));
        offset += n;
        // Each write arrives on its own before the next is written.
        QTRY_VERIFY(arrivals.count() > arrivalsBefore);
        // While a single frame is incomplete no message may come. With two frames a first one may
        // rightly have been delivered before the last write, so the check is left out there.
        if (offset < stream.size() && frames == 1)
            QCOMPARE(received.count(), 0);
    }
    // Does not wait any longer: once the last write has been seen to arrive, every frame must
    // already have been delivered.
    QCOMPARE(received.count(), frames);
    for (int i = 0; i < frames; ++i) {
        QCOMPARE(received.at(i).at(0).toString(), QStringLiteral("SCALE_CHANGED"));
        QCOMPARE(received.at(i).at(1).value<QVariant>().toDouble(), i + 0.25);
    }
}

void MessengerTest::malformedFrameDropsConnection_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // A correct body of 15 bytes: 6 for the type "T" and 9 for an int. The length prefix is cut
    // off so that each row can put its own in front.
    const QByteArray goodBody = rawpeer::frame("T", hex("00000002 00 00000007")).mid(4);
    auto withLength = [](quint32 length, const QByteArray &body) {
        QByteArray prefix(4, '\0');
        qToBigEndian<quint32>(length, prefix.data());
        return prefix + body;
    };

    QTest::newRow("negative length") << withLength(0xFFFFFFFFu, goodBody);
    QTest::newRow("length above 1 GiB") << withLength((1u << 30) + 1, goodBody);
    QTest::newRow("zero length") << withLength(0, goodBody);
    // The prefix is honest here, 13 bytes for 13 bytes, but only two of the int's four bytes are
    // left. The fault lies in the body and not in the framing.
    QTest::newRow("body shorter than its contents")
        << withLength(quint32(goodBody.size() - 2), goodBody.left(goodBody.size() - 2));
    QTest::newRow("trailing bytes") << withLength(quint32(goodBody.size() + 2), goodBody + "zz");
    QTest::newRow("unknown payload type") << rawpeer::frame("T", hex("000003e7 00 00000000"));
    QTest::newRow("user type by name") << rawpeer::frame("T", hex("0000007f 00 00000004 51446174"));
    QTest::newRow("odd string byte count") << rawpeer::frame("T", hex("0000000a 00 00000003 006100"));
    // The body is nothing but a string count of 0x7fffffff, so the type already reaches far beyond
    // the frame.
    QTest::newRow("type string not a string") << withLength(4, hex("7fffffff"));
    // A count is only the sender's claim. It has to be measured against the bytes left in the
    // frame before memory is reserved for it, or a frame of a few bytes could ask for gigabytes.
    QTest::newRow("list count beyond frame") << rawpeer::frame("T", hex("00000009 00 fffffff0"));
    QTest::newRow("string list count beyond frame") << rawpeer::frame("T", hex("0000000b 00 10000000 00000000"));
    QTest::newRow("byte array count beyond frame") << rawpeer::frame("T", hex("0000000c 00 00000010 0102"));
    QByteArray deep;
    // Each level costs only 9 bytes, so 200 levels and the innermost int fit into less than 2 KB.
    // The depth therefore has to be limited in its own right, because a decoder that calls itself
    // for every level uses stack for each.
    for (int i = 0; i < 200; ++i)
        deep += hex("00000009 00 00000001");
    deep += hex("00000002 00 00000001");
    QTest::newRow("lists nested 200 deep") << rawpeer::frame("T", deep);
    QTest::newRow("colour of unknown model") << rawpeer::frame("T", hex("00000043 00 7f ffff 0000 0000 0000 0000"));
    QTest::newRow("pixmap that is no PNG") << rawpeer::frame("T", hex("00000041 00 00000001 0102030405060708"));
    QTest::newRow("pixmap with broken PNG")
        << rawpeer::frame("T", hex("00000041 00 00000001 89504e470d0a1a0a 0000000d 49484452 0000"));

    // An image only as the payload itself: one per frame, never in a container.
    const QByteArray pixmap = smallPixmapPayload();
    QTest::newRow("pixmap inside a list") << rawpeer::frame("T", hex("00000009 00 00000001") + pixmap);
    QTest::newRow("two pixmaps in a map")
        << rawpeer::frame("T", hex("00000008 00 00000002 00000002 0061") + pixmap + hex("00000002 0062") + pixmap);
    // A PNG whose header claims more pixels than the largest thumbnail.
    QTest::newRow("image beyond the pixel budget") << rawpeer::frame("T", pngHeaderOnly(0x41, 4097, 4096));
    // 8192 x 8192 is 67108864 pixels, sent under type id 0x46 instead of 0x41, so the pixel limit
    // is seen to hold for both ids.
    QTest::newRow("image of 60 million pixels") << rawpeer::frame("T", pngHeaderOnly(0x46, 8192, 8192));
    // Signature and end chunk are in order, but no header comes first, so there is no size to hold
    // against the limit.
    QTest::newRow("PNG without its header first")
        << rawpeer::frame("T", hex("00000041 00 00000001 89504e470d0a1a0a 00000000 49454e44 ae426082"));
    // More values than one frame may hold, in each kind of container.
    QTest::newRow("list of 16385 bools") << rawpeer::frame("T", repeated(hex("00000009 00 00004001"), hex("00000001 00 01"), 16385));
    // 0x4001 is 16385. Null strings take 4 bytes each, so the frame is only about 64 KB: it is the
    // number of values that has it refused, not its length.
    QTest::newRow("string list of 16385 null strings")
        << rawpeer::frame("T", repeated(hex("0000000b 00 00004001"), hex("ffffffff"), 16385));
    QTest::newRow("map of 16385 entries")
        << rawpeer::frame("T", repeated(hex("00000008 00 00004001"), hex("ffffffff 00000000 00 ffffffff"), 16385));
    // Each inner list has 0x2000 (8192) elements and would pass alone. Together they make 16384,
    // and with the two inner lists and the outer one 16387 values, so the count has to run over
    // the whole frame.
    QByteArray spread = hex("00000009 00 00000002");
    spread += repeated(hex("00000009 00 00002000"), hex("00000001 00 01"), 0x2000);
    spread += repeated(hex("00000009 00 00002000"), hex("00000001 00 01"), 0x2000);
    QTest::newRow("values spread over two lists") << rawpeer::frame("T", spread);
}

void MessengerTest::decoderLimitsKeepTheCataloguesMessages()
{
    // The largest thumbnail the wall sends, and a list at the value cap
    // (the payload and its 16383 elements), are well formed.
    QVERIFY(JXFrameCodec::isWellFormedBody(rawpeer::frame("T", pngHeaderOnly(0x41, 4096, 4096)).mid(4)));
    // One row more than the limit of 4096 x 4096. The mid(4) in these lines drops the length
    // prefix, which is not part of a body.
    QVERIFY(!JXFrameCodec::isWellFormedBody(rawpeer::frame("T", pngHeaderOnly(0x41, 4096, 4097)).mid(4)));
    QVERIFY(JXFrameCodec::isWellFormedBody(
        rawpeer::frame("T", repeated(hex("00000009 00 00003fff"), hex("00000001 00 01"), 0x3FFF)).mid(4)));
    // 0x4000 elements and the list itself are 16385 values, one more than the case above.
    QVERIFY(!JXFrameCodec::isWellFormedBody(
        rawpeer::frame("T", repeated(hex("00000009 00 00004000"), hex("00000001 00 01"), 0x4000)).mid(4)));
    // A channel list of 513 names and a thumbnail decode as sent.
    QStringList names{QStringLiteral("Hide")};
    for (int i = 0; i < 512; ++i)
        names << QStringLiteral("Channel %1").arg(i);
    QString type;
    QVariant payload;
    QVERIFY(JXFrameCodec::decodeBody(JXFrameCodec::encodeFrame(QStringLiteral("CHANNELS_LIST"), names).mid(4), &type,
                                     &payload));
    QCOMPARE(payload.toStringList(), names);
    // The sides differ, so a decoder that exchanged width and height would be noticed.
    QImage thumbnail(256, 128, QImage::Format_RGB32);
    thumbnail.fill(QColor(1, 2, 3));
    QVERIFY(JXFrameCodec::decodeBody(
        JXFrameCodec::encodeFrame(QStringLiteral("THUMBNAIL_CHANGED"), QPixmap::fromImage(thumbnail)).mid(4), &type,
        &payload));
    QCOMPARE(qvariant_cast<QPixmap>(payload).size(), QSize(256, 128));
}

void MessengerTest::malformedFrameDropsConnection()
{
    QFETCH(QByteArray, bytes);
    ServerAndRaw pair;
    QVERIFY(pair.open());
    QSignalSpy received(&pair.server, &JXMessenger::message);
    QSignalSpy dropped(&pair.server, &JXMessenger::disconnected);

    // A correct frame follows the broken one in the same write. It must not be delivered, because
    // after a broken frame the reader can no longer tell where the next one begins.
    rawpeer::send(pair.raw.get(), bytes + rawpeer::frame("AFTER", hex("00000002 00 00000001")));
    QVERIFY(rawpeer::waitForClose(pair.raw.get()));
    QTRY_COMPARE(dropped.count(), 1);
    QCOMPARE(received.count(), 0);
    QVERIFY(!pair.server.isConnected());

    // The next connection starts afresh.
    QVERIFY(pair.open());
    // Would not be read correctly if bytes of the dropped connection, the AFTER frame among them,
    // were still in the reader. The spy is the one from above and still empty, so its first entry
    // must be this message.
    rawpeer::send(pair.raw.get(), rawpeer::frame("NEXT", hex("00000002 00 00000002")));
    QVERIFY(received.wait(rawpeer::kWaitMs));
    QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("NEXT"));
}

// The length prefix and the first bytes of a body, of `length` bytes in all.
QByteArray headOnly(quint32 length, const QByteArray &start)
{
    QByteArray prefix(4, '\0');
    qToBigEndian<quint32>(length, prefix.data());
    return prefix + start;
}

void MessengerTest::longFrameRefusedByItsHead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Half a GiB is announced but only a few bytes are sent. A reader that waited for the rest
    // would never close the connection, and the test would fail in waitForClose().
    const quint32 long_ = 1u << 29;
    const QByteArray typeT = hex("00000002 0054");
    // Only the head is ever sent: the end must judge it without the rest.
    QTest::newRow("odd type count") << headOnly(long_, hex("00000003 0054"));
    // 0x00020000 is an even count and fits into the announced frame, so neither of those checks
    // can refuse it. What rules it out is that the type string would go on past the part in which
    // the head must end.
    QTest::newRow("type string past the head window") << headOnly(long_, hex("00020000 0054 0054"));
    QTest::newRow("unknown payload type") << headOnly(long_, typeT + hex("000003e7 00"));
    // The head itself reads correctly, but an int has 4 bytes and cannot fill a frame of 2^29.
    QTest::newRow("int in a long frame") << headOnly(long_, typeT + hex("00000002 00 00000001"));
    QTest::newRow("byte array shorter than the frame") << headOnly(long_, typeT + hex("0000000c 00 00000010 0102"));
    // 0x1000 is 4096 bytes of text in a frame of 1000. The frame is short, so a contradiction in
    // the head counts at small lengths as well.
    QTest::newRow("string longer than the frame") << headOnly(1000, typeT + hex("0000000a 00 00001000 0061"));
    // A count that fills the frame, but odd: no UTF-16 text.
    QByteArray oddCount(4, '\0');
    // 9 bytes are the payload's id, flag and count, 6 the type. 536870912 - 6 - 9 is 536870897,
    // which fills the frame exactly but is odd.
    qToBigEndian<quint32>(long_ - quint32(typeT.size()) - 9, oddCount.data());
    QTest::newRow("odd string count") << headOnly(long_, typeT + hex("0000000a 00") + oddCount);
    // Well formed, but no wall sends a report of 1 GiB: the remote takes in
    // its head only.
    const quint32 gib = (1u << 30) + 1;
    const QByteArray info = rawpeer::frame("IMAGE_INFO_TEXT", QByteArray()).mid(4);
    QByteArray textCount(4, '\0');
    // The type takes 34 bytes here, and 1073741825 - 34 - 9 is 1073741782. That is even and fills
    // the frame, so the text has nothing wrong with it but its length.
    qToBigEndian<quint32>(gib - quint32(info.size()) - 9, textCount.data());
    JXFrameCodec::Head head;
    // Makes sure that the head really is well formed. Otherwise the row could pass because of a
    // slip in its own bytes and say nothing about the limit on reports.
    QVERIFY(JXFrameCodec::readHead(info + hex("0000000a 00") + textCount, gib, &head)
            == JXFrameCodec::HeadStatus::Complete);
    QTest::newRow("report of 1 GiB") << headOnly(gib, info + hex("0000000a 00") + textCount + hex("0061 0062"));
}

void MessengerTest::longFrameRefusedByItsHead()
{
    QFETCH(QByteArray, bytes);
    ClientAndRaw pair;
    QVERIFY(pair.open());
    QSignalSpy received(&pair.client, &JXMessenger::message);
    // Has to be announced before the bytes are sent. Qt Test also fails the test if the warning
    // does not appear, so this checks the reason for the drop and not just the drop.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused by its head, connection dropped"));
    rawpeer::send(pair.raw, bytes);
    QVERIFY(rawpeer::waitForClose(pair.raw));
    QCOMPARE(received.count(), 0);
}

void MessengerTest::longFrameArrivesInPieces()
{
    ClientAndRaw pair;
    QVERIFY(pair.open());
    QSignalSpy received(&pair.client, &JXMessenger::message);
    QByteArray content(3 << 20, '\0');
    // The values repeat every 256 bytes, but the second term shifts the pattern by one every 4096,
    // so pieces lost or put in the wrong place do not go unnoticed.
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char(i * 7 + i / 4096);
    const QByteArray frame = JXFrameCodec::encodeFrame(QStringLiteral("BLOB"), content);
    // Does not divide the frame evenly: its 3145753 bytes go out in 31 full pieces and a last one
    // of 45753.
    const qsizetype piece = 100000;
    for (qsizetype at = 0; at < frame.size(); at += piece)
        pair.raw->write(frame.mid(at, piece));
    pair.raw->flush();
    QVERIFY(received.wait(rawpeer::kWaitMs));
    QCOMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(1).value<QVariant>().toByteArray(), content);
}

// The remote's judge by the frame's head: what a wall sends is taken, a
// longer frame refused; the metadata is taken at any length and kept as far
// as the remote shows it.
void MessengerTest::remoteTakesWhatAWallSends_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<quint32>("payloadType");
    QTest::addColumn<qint64>("bodyLength");
    QTest::addColumn<bool>("admitted");
    // Bytes of the body kept when admitted; -1: all of them.
    QTest::addColumn<qint64>("kept");
    const quint32 string = JXFrameCodec::kStringType;
    const quint32 bytes = JXFrameCodec::kByteArrayType;
    const quint32 pixmap = 65;
    const qint64 report = JXClient::kMaxReportLength;
    const qint64 thumbnail = JXClient::kMaxThumbnailLength;
    const qint64 wire = JXFrameCodec::kMaxWireLength;
    // "METADATA_CHANGED" (4 + 32 bytes), the payload's id and flag, the count.
    const qint64 metadataText = 36 + 5 + 4;
    // Each unit of UTF-16 text takes two bytes, so this is the length of a body whose text is
    // exactly as long as the client shows by default.
    const qint64 shown = metadataText + 2 * JXClient::kDefaultMetadataUnits;
    QTest::newRow("report at its bound") << "IMAGE_INFO_TEXT" << string << report << true << qint64(-1);
    // A type the client has no special rule for falls under the bound for reports.
    QTest::newRow("report a byte longer") << "BLOB" << bytes << report + 1 << false << qint64(-1);
    QTest::newRow("report of 1 GiB") << "CHANNELS_LIST" << quint32(11) << (qint64(1) << 30) << false << qint64(-1);
    QTest::newRow("largest thumbnail") << "THUMBNAIL_CHANGED" << pixmap << thumbnail << true << qint64(-1);
    QTest::newRow("thumbnail a byte longer") << "THUMBNAIL_CHANGED" << pixmap << thumbnail + 1 << false << qint64(-1);
    QTest::newRow("metadata as far as shown") << "METADATA_CHANGED" << string << shown << true << qint64(-1);
    // One unit is two bytes. The frame is still admitted, but kept only up to the length of the
    // row above.
    QTest::newRow("metadata a unit longer") << "METADATA_CHANGED" << string << shown + 2 << true << shown;
    QTest::newRow("metadata of 1 GiB") << "METADATA_CHANGED" << string << (qint64(1) << 30) << true << shown;
    QTest::newRow("metadata at the wire's limit") << "METADATA_CHANGED" << string << wire - 1 << true << shown;
    // The exception for metadata depends on the payload type as well as the name. As a byte array
    // it is held to the bound for reports, since cutting at a text unit would make no sense.
    QTest::newRow("metadata that is no text") << "METADATA_CHANGED" << bytes << report + 1 << false << qint64(-1);
    // Names are compared with their letter case. In lower case this is just another report and is
    // refused for its length.
    QTest::newRow("type in other letter case") << "metadata_changed" << string << report + 2 << false << qint64(-1);
}

void MessengerTest::remoteTakesWhatAWallSends()
{
    QFETCH(QString, type);
    QFETCH(quint32, payloadType);
    QFETCH(qint64, bodyLength);
    QFETCH(bool, admitted);
    QFETCH(qint64, kept);
    JXClient client;
    // Each length must lie within what the client accepts at all, otherwise the row would be about
    // a limit that comes before this judge.
    QVERIFY(client.maxBodyLength() >= bodyLength);
    // The head is put together by hand and the judge called directly, with no socket. That way a
    // row can speak of a frame of 1 GiB without any such bytes existing.
    JXFrameCodec::Head head;
    head.type = type;
    head.payloadType = payloadType;
    // 4 bytes of string count, 2 for each character, then 5 for the payload's id and flag. For
    // METADATA_CHANGED that is 4 + 32 + 5 = 41.
    head.valueOffset = 4 + 2 * type.size() + 5;
    if (!admitted)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("longer than a wall sends"));
    const JXFrameReader::Admission admission = client.admitFrame(head, QByteArray(), bodyLength);
    QCOMPARE(admission, admitted ? JXFrameReader::Admission::Admit : JXFrameReader::Admission::Refuse);
    if (admitted)
        QCOMPARE(client.keptBodyLength(head, bodyLength), kept < 0 ? bodyLength : kept);
}

void MessengerTest::longMetadataIsKeptAsFarAsShown_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("textLength");
    QTest::addColumn<int>("pieceSize");
    QTest::newRow("one unit more, one write") << 8 << 9 << 0;
    QTest::newRow("far longer, in pieces") << 8 << 100000 << 777;
    // An odd piece size splits two-byte units between writes, so a cut made by arriving pieces and
    // not by units would damage the text.
    QTest::newRow("far longer, in odd bytes") << 1000 << 300001 << 4099;
    QTest::newRow("at the limit") << 8 << 8 << 3;
}

// The text is kept up to the limit and the rest of its frame dropped as it
// arrives: the frame after it is read as usual, and the receiver learns how
// much of the text did not arrive.
void MessengerTest::longMetadataIsKeptAsFarAsShown()
{
    QFETCH(int, limit);
    QFETCH(int, textLength);
    QFETCH(int, pieceSize);
    ClientAndRaw pair;
    QVERIFY(pair.open());
    // Set before anything is sent, so that the limit already applies when the head of the first
    // frame is judged.
    pair.client.setMetadataLimit(limit);
    QList<std::pair<QString, qint64>> received;
    // The number of clipped units belongs to the message being delivered, so it is read inside the
    // receiver. The end of the test checks that it is back to 0 once delivery is over.
    connect(&pair.client, &JXMessenger::message, &pair.client, [&](const QString &, const QVariant &payload) {
        received.append({payload.toString(), pair.client.clippedTextUnits()});
    });
    QString text(textLength, Qt::Uninitialized);
    // Neighbouring characters differ and both bytes of each carry part of the value, so text that
    // is off by a unit or a byte cannot match. The range ends at 0x55CF, well below the
    // surrogates.
    for (int i = 0; i < textLength; ++i)
        text[i] = QChar(char16_t(0x4E00 + i % 2000));
    const QByteArray stream = JXFrameCodec::encodeFrame(QStringLiteral("METADATA_CHANGED"), text)
                              + JXFrameCodec::encodeFrame(QStringLiteral("IMAGE_INFO_TEXT"), QStringLiteral("next"));
    const qsizetype piece = pieceSize > 0 ? pieceSize : stream.size();
    for (qsizetype at = 0; at < stream.size(); at += piece)
        rawpeer::send(pair.raw, stream.mid(at, piece));
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, rawpeer::kWaitMs);
    // With a limit of 8 and 100000 units, 8 are kept and 99992 reported as clipped. At the limit
    // nothing is clipped and the second number is 0.
    const int kept = qMin(limit, textLength);
    QCOMPARE(received.at(0).first, text.left(kept));
    QCOMPARE(received.at(0).second, qint64(textLength - kept));
    QCOMPARE(received.at(1).first, QStringLiteral("next"));
    QCOMPARE(received.at(1).second, qint64(0));
    QCOMPARE(pair.client.clippedTextUnits(), qint64(0));
    // Clipping is normal operation and not a fault in the frame, so the connection stays up.
    QCOMPARE(pair.raw->state(), QAbstractSocket::ConnectedState);
}

void MessengerTest::framesWaitWhileReceiverProcessesEvents()
{
    ServerAndRaw pair;
    QVERIFY(pair.open());
    QStringList order;
    int depth = 0;
    bool nested = false;
    bool arrivedMeanwhile = false;
    const QByteArray second = rawpeer::frame("SECOND", hex("00000002 00 00000002"));
    connect(&pair.server, &JXMessenger::message, this, [&](const QString &type) {
        // A depth above zero on entry means that the receiver was called again from its own event
        // loop, which is just what must not happen.
        nested = nested || depth > 0;
        ++depth;
        order << type;
        if (type == QLatin1String("FIRST")) {
            // The wall loading a file: events are processed while the
            // remote's next frame comes in.
            rawpeer::send(pair.raw.get(), second);
            QDeadlineTimer deadline(rawpeer::kWaitMs);
            // The second frame has to lie unread in the server's socket for this loop to end
            // early. If the reader took it while the receiver is still busy, the bytes would never
            // add up and arrivedMeanwhile would stay false. The deadline keeps such a failure from
            // hanging the test.
            while (pair.server.socket()->bytesAvailable() < second.size() && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            arrivedMeanwhile = pair.server.socket()->bytesAvailable() >= second.size();
        }
        --depth;
    });
    // Connected after the receiver and therefore called after it, so a message is counted only
    // once the receiver has returned from it.
    QSignalSpy received(&pair.server, &JXMessenger::message);

    rawpeer::send(pair.raw.get(), rawpeer::frame("FIRST", hex("00000002 00 00000001")));
    // No more bytes arrive after the second frame, so no new signal of the socket will announce
    // it. When the receiver returns, the reader has to look again at what is waiting.
    QTRY_COMPARE(received.count(), 2);
    QCOMPARE(order, (QStringList{QStringLiteral("FIRST"), QStringLiteral("SECOND")}));
    QVERIFY(arrivedMeanwhile);
    QVERIFY(!nested);
}

void MessengerTest::receiverAbortingConnectionStopsReader()
{
    ServerAndRaw pair;
    QVERIFY(pair.open());
    // Taken while the server still has the connection. The QPointer turns null when the socket is
    // deleted, which is how the end of the test sees that it was released.
    QPointer<QTcpSocket> accepted = pair.server.socket();
    connect(&pair.server, &JXMessenger::message, this, [&] { pair.server.abortConnection(); });
    QSignalSpy received(&pair.server, &JXMessenger::message);

    const QByteArray one = rawpeer::frame("ONE", hex("00000002 00 00000001"));
    // Three frames in one write, so that more may already be waiting when the receiver ends the
    // connection during the first. The reader must check after each delivery whether it may go on,
    // which leaves one message.
    rawpeer::send(pair.raw.get(), one + one + one);
    QVERIFY(rawpeer::waitForClose(pair.raw.get()));
    QCOMPARE(received.count(), 1);
    QVERIFY(!pair.server.isConnected());
    // The server released the socket it forgot.
    QTRY_VERIFY(accepted.isNull());
}

void MessengerTest::peerLeavingDuringReceiverStopsReader()
{
    ServerAndRaw pair;
    QVERIFY(pair.open());
    // Has to exist before the receiver, whose loop watches it to learn that the loss of the
    // connection was noticed.
    QSignalSpy dropped(&pair.server, &JXMessenger::disconnected);
    connect(&pair.server, &JXMessenger::message, this, [&] {
        // The remote goes away while the wall is busy with its request.
        pair.raw->abort();
        // Stays inside the receiver until the server has reported the disconnection, so the reader
        // comes back to a connection that is already gone.
        QDeadlineTimer deadline(rawpeer::kWaitMs);
        while (dropped.count() == 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    });
    QSignalSpy received(&pair.server, &JXMessenger::message);

    const QByteArray one = rawpeer::frame("ONE", hex("00000002 00 00000001"));
    rawpeer::send(pair.raw.get(), one + one);
    // One disconnection reported once, although it was noticed in the middle of a delivery. The
    // second frame belonged to the lost connection and must not be delivered afterwards.
    QTRY_COMPARE(dropped.count(), 1);
    QCOMPARE(received.count(), 1);
    QVERIFY(!pair.server.isConnected());
}

void MessengerTest::sendingWithoutConnectionWritesNothing()
{
    JXClient idle;
    idle.sendMessage(QStringLiteral("LOST"), 1);
    // Nothing may be left in the socket's buffer either, or it would go out ahead of everything
    // else on a later connection.
    QCOMPARE(idle.socket()->bytesToWrite(), 0);

    // While connecting: dropped, and the connection's first frame is the
    // one sent after it was made.
    rawpeer::Listener listener;
    JXClient client;
    QSignalSpy connected(&client, &JXMessenger::connected);
    client.connectToServer(QStringLiteral("127.0.0.1"), listener.port());
    // Makes sure of the situation to be tested: if the connection were already made at this point,
    // the next message would rightly be sent.
    QVERIFY(client.socket()->state() != QAbstractSocket::ConnectedState);
    client.sendMessage(QStringLiteral("LOST"), 1);
    QVERIFY(connected.wait(rawpeer::kWaitMs));
    QTcpSocket *raw = listener.accept();
    QVERIFY(raw);
    client.sendMessage(QStringLiteral("KEPT"), 2);
    const QByteArray kept = rawpeer::frame("KEPT", hex("00000002 00 00000002"));
    // The first bytes to arrive must be those of KEPT. Had LOST been held back until the
    // connection was made, it would stand here instead.
    QCOMPARE(rawpeer::readExactly(raw, kept.size()), kept);

    // While closing, too.
    client.socket()->disconnectFromHost();
    // disconnectFromHost() has been called, so the socket is closing or closed. The message must
    // be dropped instead of joining whatever is still being written, and the raw side must find no
    // bytes left after the close.
    client.sendMessage(QStringLiteral("LOST"), 3);
    QVERIFY(rawpeer::waitForClose(raw));
    QCOMPARE(raw->bytesAvailable(), 0);
}

// Supplies main() with the application object that the event loop and the pixmaps need. The class
// with Q_OBJECT is defined in this source file, so the code moc generates for it has to be
// included after it.
QTEST_MAIN(MessengerTest)
#include "messenger_qtest.moc"
