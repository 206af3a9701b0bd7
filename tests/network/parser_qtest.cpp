// The message parser over a real connection: every catalogue row from its
// send slot to the bytes on the wire and back to exactly one signal, the
// conversions of unexpected payloads, the two blocking switches, unlisted
// types, and the layout of a file sent whole.
#include "jxclient.h"
#include "jxframecodec.h"
#include "jximagefile.h"
#include "jxmessageparser.h"
#include "jxmessenger.h"
#include "rawpeer.h"

#include <QColor>
#include <QFile>
#include <QMetaMethod>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>

using rawpeer::hex;

namespace {

// A parser on a client whose server is a raw socket: what the parser sends
// can be read off the wire and written back for the parser to receive.
struct ParserAndRaw
{
    // Members are destroyed in reverse order of declaration, so the spies go before the parser
    // they watch, the parser before the client whose address it holds, and the listener last. Keep
    // that order when adding members.
    rawpeer::Listener listener;
    JXClient client;
    JXMessageParser parser{&client};
    QTcpSocket *raw = nullptr;
    // One spy per parser signal, by name.
    std::map<QByteArray, std::unique_ptr<QSignalSpy>> spies;

    // Must succeed before anything else here is used: it fills spies and sets raw, which stays
    // null until then. Gives false if no connection reaches the listener or the client does not
    // report being connected in time.
    bool open()
    {
        const QMetaObject *meta = parser.metaObject();
        // Starting at methodOffset() leaves out signals inherited from QObject, such as destroyed.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            // rawMessage gets no spy, so raised() never lists it and the exact comparisons in the
            // tests say nothing about it. The map is keyed by bare name, so a second overload of a
            // signal would replace the spy of the first.
            if (method.methodType() == QMetaMethod::Signal && method.name() != "rawMessage")
                spies[method.name()] = std::make_unique<QSignalSpy>(&parser, method);
        }
        // Created before connecting, since the signal may come while accept() is still running.
        QSignalSpy connected(&client, &JXMessenger::connected);
        client.connectToServer(QStringLiteral("127.0.0.1"), listener.port());
        raw = listener.accept();
        // QSignalSpy::wait() needs a new emission, so waiting for a signal that has already been
        // counted would run into the timeout. The count is therefore looked at first.
        return raw && (connected.count() > 0 || connected.wait(rawpeer::kWaitMs));
    }

    QByteArray readFrame()
    {
        // A frame opens with a 4-byte big-endian length that counts the bytes after it, not
        // itself. The prefix is kept in the result, so the frame can be compared with
        // encodeFrame() output or handed to deliver() unchanged.
        const QByteArray prefix = rawpeer::readExactly(raw, 4);
        if (prefix.size() != 4)
            return QByteArray();
        return prefix + rawpeer::readExactly(raw, qFromBigEndian<qint32>(prefix.constData()));
    }

    // Writes bytes to the parser and waits until its messenger read them all.
    bool deliver(const QByteArray &bytes, int frames = 1)
    {
        // The count comes from the messenger, not the parser, so this also works for messages on
        // which the parser raises nothing. A new spy starts at zero on each call, so frames from
        // earlier calls do not count.
        QSignalSpy read(&client, &JXMessenger::message);
        rawpeer::send(raw, bytes);
        // One wait may bring in several frames or just one of them, so the count is tested again
        // after each. The time limit applies to each wait, not to the whole call.
        while (read.count() < frames) {
            if (!read.wait(rawpeer::kWaitMs))
                return false;
        }
        return true;
    }

    // Names of the signals raised so far.
    QByteArrayList raised() const
    {
        // Names come out in the byte order of the map, not in the order of emission, and each
        // appears once however often its signal was raised. The counts build up from open() on and
        // are not reset.
        QByteArrayList names;
        for (const auto &[name, spy] : spies) {
            if (spy->count() > 0)
                names << name;
        }
        return names;
    }
};

// Type string and wire type id of the payload, read from a frame.
bool splitFrame(const QByteArray &frame, QString *type, quint32 *typeId)
{
    // Eight bytes cover the frame length and the byte count of the type string, which have to be
    // there before the count can be read.
    if (frame.size() < 8)
        return false;
    // The count is in bytes, two per character. For "LEVELS" it is 12, so the type id sits at
    // offset 8 + 12 = 20 and the frame needs at least 24 bytes.
    const quint32 typeBytes = qFromBigEndian<quint32>(frame.constData() + 4);
    if (frame.size() < 8 + qsizetype(typeBytes) + 4)
        return false;
    type->clear();
    // The string is UTF-16 with the high byte first, so each step takes two bytes as one code
    // unit.
    for (quint32 i = 0; i < typeBytes; i += 2)
        *type += QChar(qFromBigEndian<quint16>(frame.constData() + 8 + i));
    *typeId = qFromBigEndian<quint32>(frame.constData() + 8 + typeBytes);
    return true;
}

// QPixmap has no equality operator, so pixmaps are compared through their images, pixel by pixel.
// Two null pixmaps give two null images, which count as equal; the "pixmap from int" row depends
// on that.
bool sameArgument(const QVariant &got, const QVariant &want)
{
    if (want.typeId() == QMetaType::QPixmap)
        return qvariant_cast<QPixmap>(got).toImage() == qvariant_cast<QPixmap>(want).toImage();
    return got == want;
}

// The fill is one colour except for the last pixel, bottom right at (7, 5), so a picture that was
// flipped, cropped or cut short no longer matches.
QPixmap smallPixmap()
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(QColor(40, 80, 120));
    image.setPixel(7, 5, qRgb(255, 255, 0));
    return QPixmap::fromImage(image);
}

// Builds the expected bytes by hand, without JXImageFile, so the parser's output is held against
// an independent layout: name byte count, name, content byte count, content, with both counts 4
// bytes big-endian. "x.bmp" with 7 bytes of content gives 4 + 10 + 4 + 7 = 25. The name has to be
// in UTF-16 already, as utf16() returns it.
QByteArray imageFileBody(const QByteArray &name16, const QByteArray &content)
{
    auto count = [](qsizetype n) {
        QByteArray bytes(4, '\0');
        qToBigEndian<quint32>(quint32(n), bytes.data());
        return bytes;
    };
    return count(name16.size()) + name16 + count(content.size()) + content;
}

QByteArray utf16(const QString &text)
{
    // High byte first, without a byte order mark: "ab" becomes 00 61 00 62.
    QByteArray bytes;
    for (QChar c : text)
        bytes += char(c.unicode() >> 8), bytes += char(c.unicode() & 0xFF);
    return bytes;
}

} // namespace

// Qt Test runs the private slots in order of declaration and calls a function ending in _data
// first, to fill the table its namesake then goes through row by row. Tests that need a connection
// build their own ParserAndRaw, so block switches and signal counts do not carry over.
class ParserTest : public QObject
{
    Q_OBJECT

private slots:
    void catalogueRow_data();
    void catalogueRow();
    void unexpectedPayloadIsConverted_data();
    void unexpectedPayloadIsConverted();
    void unlistedTypeRaisesOnlyGeneric_data();
    void unlistedTypeRaisesOnlyGeneric();
    void sendBlockingDropsMessages();
    void receiveBlockingSilencesEverything();
    void imageFileLayout();
    void imageFileEdgeCases();
    void damagedImageFileIsDropped();
    void fileTooLargeForOneFrameIsRefused();
    void receivedFileIsHeldOnce();
};

void ParserTest::catalogueRow_data()
{
    // The row helper below streams its values in exactly this order and with these types; Qt Test
    // stops on a mismatch, so a new column needs a change in both places.
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<QVariant>("argument");
    QTest::addColumn<quint32>("wireId");
    QTest::addColumn<QByteArray>("signal");

    // An invalid QVariant marks a message without a value: catalogueRow() then calls the slot
    // without an argument and expects a signal without one. On the wire it still has a type id,
    // which is 0.
    const QVariant none;
    // Slot and signal names are spelled out because they do not follow from the type:
    // TRIG_ROT_RIGHT goes with sendRotateRight and rotateRight. The C++ type of the argument
    // matters too, since the slot is invoked with the type name held in the variant: a whole
    // number for a double parameter has to be written 3.0, not 3.
    auto row = [](const char *type, const char *slot, const QVariant &argument, quint32 wireId, const char *signal) {
        QTest::newRow(type) << QString::fromLatin1(type) << QByteArray(slot) << argument << wireId << QByteArray(signal);
    };
    row("WARNING", "sendWarningMessage", QStringLiteral("careful"), 10, "warningMessage");
    row("ERROR", "sendErrorMessage", QStringLiteral("broken"), 10, "errorMessage");
    row("POSITION_CHANGED", "sendPositionChanged", QPointF(10.5, 20), 26, "positionChanged");
    row("VISIBLE_AREA_CHANGED", "sendVisibleAreaChanged", QRectF(1, 2, 300, 400.5), 20, "visibleAreaChanged");
    row("SCALE_CHANGED", "sendScaleChanged", 0.25, 6, "scaleChanged");
    row("RED_CHANGED", "sendRedChanged", 1, 2, "redChanged");
    row("GREEN_CHANGED", "sendGreenChanged", 2, 2, "greenChanged");
    row("BLUE_CHANGED", "sendBlueChanged", 3, 2, "blueChanged");
    row("YELLOW_CHANGED", "sendYellowChanged", 4, 2, "yellowChanged");
    row("MAGENTA_CHANGED", "sendMagentaChanged", 5, 2, "magentaChanged");
    row("CYAN_CHANGED", "sendCyanChanged", 6, 2, "cyanChanged");
    // The id is a literal and cannot be replaced by argument.typeId(): in Qt 6 QMetaType numbers
    // QColor differently from the 67 expected on the wire. The same goes for the 65 of the pixmap
    // row.
    row("VIEW_CHAN_CHANGED", "sendViewChanChanged", QColor(1, 2, 3), 67, "viewChanChanged");
    row("VIEW_CHANNELS_CHANGED", "sendViewChannelsChanged", QVariantList{1, 2, 3, 0, 0, 4}, 9, "viewChannelsChanged");
    row("ENHANCEMENT_CHANGED", "sendEnhancementChanged", 2, 2, "enhancementChanged");
    row("PAGE_CHANGED", "sendPageChanged", 3, 2, "pageChanged");
    row("NUM_PAGES_CHANGED", "sendNumPagesChanged", 10, 2, "numPagesChanged");
    row("IMAGE_SIZE", "sendImageSizeChanged", QSize(640, 480), 21, "imageSizeChanged");
    row("METADATA_CHANGED", "sendMetadataChanged", QStringLiteral("<b>x</b>"), 10, "metadataChanged");
    row("THUMBNAIL_CHANGED", "sendThumbnailChanged", smallPixmap(), 65, "thumbnailChanged");
    row("THUMB_SIZE_CHANGED", "sendThumbSizeChanged", QSize(200, 150), 21, "thumbSizeChanged");
    row("CHANNELS_LIST", "sendChannelsListChanged", QStringList{QStringLiteral("Hide"), QStringLiteral("Ch 1")}, 11, "channelsListChanged");
    row("ENHANCEMENT_LIST", "sendEnhancementListChanged", QStringList{QStringLiteral("None"), QStringLiteral("Stretch by Min/Max")}, 11, "enhancementListChanged");
    row("LOCAL_FILE_NAME", "sendLocalFileName", QStringLiteral("/data/a.tif"), 10, "localFileName");
    row("OPERATION_START", "sendOperationStart", QStringLiteral("Processing..."), 10, "operationStart");
    row("OPERATION_END", "sendOperationEnd", none, 0, "operationEnd");
    row("OPERATION_PROGRESS", "sendOperationProgress", 42, 2, "operationProgress");
    row("PHYS_PIXEL_SIZE_X", "sendPhysPixelSizeX", 0.125, 6, "physPixelSizeX");
    row("PHYS_PIXEL_SIZE_UNIT", "sendPhysPixelSizeUnit", QStringLiteral("um"), 10, "physPixelSizeUnit");
    row("IMAGE_INFO_TEXT", "sendImageInfoText", QStringLiteral("640 x 480, 3 channels"), 10, "imageInfoText");
    row("FULL_VIRTUAL_SCR", "sendFullVirtualScreen", none, 0, "fullVirtualScreen");
    row("CURSOR_POSITION", "sendCursorPosition", QPointF(3, 4.75), 26, "cursorPositionChanged");
    row("CLOSE_WALL", "sendCloseWall", none, 0, "closeWall");
    // The signals of the SHOW_ rows are not named alike: the scale bar and metadata ones end in
    // Changed, the smooth zoom and enhancement ones do not.
    row("SHOW_SCALEBAR", "sendShowScaleBar", true, 1, "showScaleBarChanged");
    row("SHOW_METADATA", "sendShowMetadata", false, 1, "showMetadataChanged");
    row("TRIG_SMOOTH_ZOOM", "sendTrigSmoothZoom", none, 0, "trigSmoothZoom");
    row("SHOW_SMOOTH_ZOOM", "sendShowSmoothZoom", true, 1, "showSmoothZoom");
    row("TRIG_DYN_ENHANCE", "sendTrigDynEnhance", none, 0, "trigDynEnhance");
    row("SHOW_DYN_ENHANCE", "sendShowDynEnhance", false, 1, "showDynEnhance");
    row("TRIG_ROT_RIGHT", "sendRotateRight", none, 0, "rotateRight");
    row("TRIG_ROT_LEFT", "sendRotateLeft", none, 0, "rotateLeft");
    row("TRIG_ROT_180", "sendRotate180", none, 0, "rotate180");
    row("ZOOM_IN_AT", "sendZoomIn", QPointF(5, 6), 26, "zoomIn");
    row("ZOOM_OUT_AT", "sendZoomOut", QPointF(7, 8), 26, "zoomOut");
    row("TRIG_PROJECT_MAX", "sendProjectMax", none, 0, "projectMax");
    row("TRIG_PROJECT_MIN", "sendProjectMin", none, 0, "projectMin");
    row("TRIG_NEGATIVE", "sendNegative", none, 0, "negative");
    row("BRIGHTNESS_CONTRAST", "sendBrightnessContrast", QVariantList{0.5, 1.5}, 9, "brightnessContrast");
    row("LEVELS", "sendLevels", QVariantList{0, 255, 1.0}, 9, "levels");
}

void ParserTest::catalogueRow()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, slot);
    QFETCH(QVariant, argument);
    QFETCH(quint32, wireId);
    QFETCH(QByteArray, signal);
    ParserAndRaw peer;
    QVERIFY(peer.open());

    // The slot is looked up by name at run time so that one test body serves the whole table. A
    // misspelt name leaves sendSlot invalid and fails the row with that name in the message.
    const QMetaObject *meta = peer.parser.metaObject();
    QMetaMethod sendSlot;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        if (meta->method(i).name() == slot)
            sendSlot = meta->method(i);
    }
    QVERIFY2(sendSlot.isValid(), slot.constData());
    // QGenericArgument passes a type name and a bare pointer to the value, and invoke() returns
    // false if the name does not fit the slot's parameter. The direct connection runs the slot
    // before invoke() returns, while the value behind the pointer is still alive.
    const bool invoked = argument.isValid()
        ? sendSlot.invoke(&peer.parser, Qt::DirectConnection, QGenericArgument(argument.typeName(), argument.constData()))
        : sendSlot.invoke(&peer.parser, Qt::DirectConnection);
    QVERIFY(invoked);

    // What the parser wrote is checked here and then sent back unchanged, so a single row covers
    // both directions.
    const QByteArray frame = peer.readFrame();
    QString wireType;
    quint32 wirePayloadId = 0;
    QVERIFY(splitFrame(frame, &wireType, &wirePayloadId));
    QCOMPARE(wireType, type);
    QCOMPARE(wirePayloadId, wireId);

    QVERIFY(peer.deliver(frame));
    // Comparing the whole list also shows that nothing else was raised, genericMessage included: a
    // listed type must not be reported as a generic one too.
    QCOMPARE(peer.raised(), QByteArrayList{signal});
    const QSignalSpy &spy = *peer.spies.at(signal);
    // raised() only tells that the count is above zero, so a signal raised twice for one message
    // would be caught here and not above.
    QCOMPARE(spy.count(), 1);
    if (argument.isValid()) {
        QCOMPARE(spy.at(0).size(), 1);
        QVERIFY2(sameArgument(spy.at(0).at(0), argument), qPrintable(spy.at(0).at(0).toString()));
    } else {
        QCOMPARE(spy.at(0).size(), 0);
    }
}

void ParserTest::unexpectedPayloadIsConverted_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QVariant>("payload");
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<QVariant>("expected");

    // Rows have a name of their own because one type occurs in several of them.
    auto row = [](const char *name, const char *type, const QVariant &payload, const char *signal, const QVariant &expected) {
        QTest::newRow(name) << QString::fromLatin1(type) << payload << QByteArray(signal) << expected;
    };
    // A string of digits is parsed, so "2" arrives as 2, while one that is not a number gives 0
    // and the signal is still raised.
    row("int from digit string", "RED_CHANGED", QStringLiteral("2"), "redChanged", 2);
    row("int from letter string", "RED_CHANGED", QStringLiteral("x"), "redChanged", 0);
    row("int from nothing", "PAGE_CHANGED", QVariant(), "pageChanged", 0);
    row("double from int", "SCALE_CHANGED", 3, "scaleChanged", 3.0);
    row("double from text", "SCALE_CHANGED", QStringLiteral("-0.5"), "scaleChanged", -0.5);
    row("bool from int", "SHOW_SCALEBAR", 1, "showScaleBarChanged", true);
    // Where no conversion exists the receiver gets a default-constructed value. For QSize that is
    // (-1, -1), an invalid size, and not 0 x 0; for QPointF further down it is (0, 0).
    row("size from text", "IMAGE_SIZE", QStringLiteral("abc"), "imageSizeChanged", QSize(-1, -1));
    row("size from nothing", "THUMB_SIZE_CHANGED", QVariant(), "thumbSizeChanged", QSize(-1, -1));
    row("point from text", "POSITION_CHANGED", QStringLiteral("abc"), "positionChanged", QPointF(0, 0));
    row("rect from int", "VISIBLE_AREA_CHANGED", 7, "visibleAreaChanged", QRectF());
    row("string list from nothing", "CHANNELS_LIST", QVariant(), "channelsListChanged", QStringList());
    row("variant list from int", "LEVELS", 7, "levels", QVariantList());
    // A default QColor is an invalid colour, which does not compare equal to black.
    row("colour from int", "VIEW_CHAN_CHANGED", 7, "viewChanChanged", QColor());
    row("pixmap from int", "THUMBNAIL_CHANGED", 7, "thumbnailChanged", QPixmap());
    row("text from int", "IMAGE_INFO_TEXT", 12, "imageInfoText", QStringLiteral("12"));
    // Here the invalid expected value means that the signal has no argument at all, so the 5 is
    // dropped.
    row("value ignored", "OPERATION_END", 5, "operationEnd", QVariant());
}

void ParserTest::unexpectedPayloadIsConverted()
{
    QFETCH(QString, type);
    QFETCH(QVariant, payload);
    QFETCH(QByteArray, signal);
    QFETCH(QVariant, expected);
    ParserAndRaw peer;
    QVERIFY(peer.open());

    // The frame is encoded directly because the typed send slots would not let a payload of the
    // wrong type through.
    QVERIFY(peer.deliver(JXFrameCodec::encodeFrame(type, payload)));
    QCOMPARE(peer.raised(), QByteArrayList{signal});
    const QSignalSpy &spy = *peer.spies.at(signal);
    if (expected.isValid())
        QVERIFY2(sameArgument(spy.at(0).at(0), expected), qPrintable(spy.at(0).at(0).toString()));
    else
        QCOMPARE(spy.at(0).size(), 0);
}

void ParserTest::unlistedTypeRaisesOnlyGeneric_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QVariant>("payload");
    QTest::newRow("BLOB") << QStringLiteral("BLOB") << QVariant(QByteArray("\x01\x02", 2));
    // Types are matched by exact text: neither a difference in case nor, in the next row, a
    // trailing space is forgiven.
    QTest::newRow("other case") << QStringLiteral("Scale_Changed") << QVariant(1.0);
    QTest::newRow("trailing space") << QStringLiteral("SCALE_CHANGED ") << QVariant(1.0);
    QTest::newRow("refusal") << QStringLiteral("Not allowed to connect more than one client!!!") << QVariant(0);
    QTest::newRow("empty type") << QString(QLatin1String("")) << QVariant(QStringLiteral("x"));
}

void ParserTest::unlistedTypeRaisesOnlyGeneric()
{
    QFETCH(QString, type);
    QFETCH(QVariant, payload);
    ParserAndRaw peer;
    QVERIFY(peer.open());

    QVERIFY(peer.deliver(JXFrameCodec::encodeFrame(type, payload)));
    // An unlisted type still reaches the application, through genericMessage with the type string
    // first and the payload as received second.
    QCOMPARE(peer.raised(), QByteArrayList{"genericMessage"});
    const QSignalSpy &spy = *peer.spies.at("genericMessage");
    QCOMPARE(spy.at(0).at(0).toString(), type);
    QCOMPARE(spy.at(0).at(1), payload);
}

void ParserTest::sendBlockingDropsMessages()
{
    ParserAndRaw peer;
    QVERIFY(peer.open());

    // Three ways of sending are tried while blocked: a typed slot, the generic one and the blob
    // one.
    peer.parser.setSendBlocked(true);
    peer.parser.sendPageChanged(3);
    peer.parser.sendGenericMessage(QStringLiteral("ANY"), 1);
    peer.parser.sendBlob(QByteArray("x"));
    peer.parser.setSendBlocked(false);
    // The value differs from the blocked 3, so a message that had been queued instead of dropped
    // would show up as the first frame read below.
    peer.parser.sendPageChanged(4);
    peer.parser.sendOperationEnd();

    // Nothing blocked was sent, then or after unblocking.
    QCOMPARE(peer.readFrame(), JXFrameCodec::encodeFrame(QStringLiteral("PAGE_CHANGED"), 4));
    // Reading the second frame as well shows that nothing was slipped in between the two allowed
    // messages.
    QCOMPARE(peer.readFrame(), JXFrameCodec::encodeFrame(QStringLiteral("OPERATION_END"), QVariant()));
}

void ParserTest::receiveBlockingSilencesEverything()
{
    ParserAndRaw peer;
    QVERIFY(peer.open());
    peer.parser.setReceiveBlocked(true);
    // One write carries a listed type with a value, a listed type without one and an unlisted
    // type, so the switch is tested on each of these paths.
    const QByteArray frames = JXFrameCodec::encodeFrame(QStringLiteral("PAGE_CHANGED"), 3)
                              + JXFrameCodec::encodeFrame(QStringLiteral("OPERATION_END"), QVariant())
                              + JXFrameCodec::encodeFrame(QStringLiteral("UNLISTED"), 1);
    // The messenger goes on reading and reporting frames while the parser is blocked, which is why
    // deliver() can wait for all three.
    QVERIFY(peer.deliver(frames, 3));
    QCOMPARE(peer.raised(), QByteArrayList());

    peer.parser.setReceiveBlocked(false);
    // Since raised() covers everything from open() on, a replay of the dropped OPERATION_END or
    // UNLISTED message would add a second name to the list.
    QVERIFY(peer.deliver(JXFrameCodec::encodeFrame(QStringLiteral("PAGE_CHANGED"), 5)));
    QCOMPARE(peer.raised(), QByteArrayList{"pageChanged"});
}

void ParserTest::imageFileLayout()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The file lies in a subfolder so that the test can tell a bare file name from a path: only
    // "abcde.tif" may appear in the frame.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    const QString path = dir.filePath(QStringLiteral("sub/abcde.tif"));
    // As 37 is odd, the products modulo 256 run through all 256 byte values, zero included, so
    // content cut at a zero byte or altered as text would not match.
    QByteArray content;
    for (int i = 0; i < 1000; ++i)
        content += char(i * 37);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Closing flushes QFile's buffer; otherwise sendFile() could find fewer than 1000 bytes on
    // disk.
    file.close();
    ParserAndRaw peer;
    QVERIFY(peer.open());

    QVERIFY(peer.parser.sendFile(path));
    const QByteArray frame = peer.readFrame();
    // A name of 9 characters and N bytes of content: 4 + 18 + 4 + N.
    const QByteArray blob = imageFileBody(utf16(QStringLiteral("abcde.tif")), content);
    QCOMPARE(blob.size(), 4 + 18 + 4 + 1000);
    // The blob travels as a QByteArray inside a QVariant, so it is preceded by a byte count of its
    // own, here 1026 or 00000402. Before that come the type id 12 and a zero byte, the flag for a
    // value that is not null. Comparing as hex keeps a mismatch readable.
    QByteArray blobCount(4, '\0');
    qToBigEndian<quint32>(quint32(blob.size()), blobCount.data());
    QCOMPARE(frame.toHex(), rawpeer::frame("IMAGE_FILE", hex("0000000c 00") + blobCount + blob).toHex());

    QVERIFY(peer.deliver(frame));
    QCOMPARE(peer.raised(), QByteArrayList{"fileBlob"});
    const QSignalSpy &spy = *peer.spies.at("fileBlob");
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("abcde.tif"));
    QCOMPARE(spy.at(0).at(1).toByteArray(), content);
}

void ParserTest::imageFileEdgeCases()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString empty = dir.filePath(QStringLiteral("empty.raw"));
    QFile file(empty);
    // Opening for writing is enough to create the file; it is closed with no bytes in it.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    ParserAndRaw peer;
    QVERIFY(peer.open());

    // A path that cannot be opened sends nothing.
    QVERIFY(!peer.parser.sendFile(dir.filePath(QStringLiteral("missing.tif"))));
    // A folder exists but cannot be opened as a file, so it is refused just like a missing one.
    QVERIFY(!peer.parser.sendFile(dir.path()));
    // An empty file sends its name and an empty (not null) content.
    QVERIFY(peer.parser.sendFile(empty));
    // The body still ends with a content count, 00000000, giving 4 + 18 + 4 = 26 bytes.
    // QDataStream would write a null QByteArray with the count ffffffff instead.
    const QByteArray blob = imageFileBody(utf16(QStringLiteral("empty.raw")), QByteArray());
    QByteArray blobCount(4, '\0');
    qToBigEndian<quint32>(quint32(blob.size()), blobCount.data());
    // This being the first frame on the wire also shows that the two refused calls above wrote
    // nothing.
    const QByteArray frame = peer.readFrame();
    QCOMPARE(frame.toHex(), rawpeer::frame("IMAGE_FILE", hex("0000000c 00") + blobCount + blob).toHex());

    QVERIFY(peer.deliver(frame));
    const QSignalSpy &spy = *peer.spies.at("fileBlob");
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("empty.raw"));
    QVERIFY(spy.at(0).at(1).toByteArray().isEmpty());
}

void ParserTest::damagedImageFileIsDropped()
{
    ParserAndRaw peer;
    QVERIFY(peer.open());
    // A name without its content, a stray byte, a content cut short (the
    // real name with part of the file) and a whole file with bytes after it:
    // none is a file, and none reaches the receiver.
    const QByteArray nameOnly = hex("00000004 0061 0062");
    // The whole body is 25 bytes. Cut by 3, its content count still says 7 while 4 bytes are left;
    // with "z" added, one byte is left over. The two counts have to account for the blob exactly.
    const QByteArray whole = imageFileBody(utf16(QStringLiteral("x.bmp")), QByteArray("content"));
    const QByteArrayList damaged = {nameOnly, QByteArray("\x01", 1), whole.left(whole.size() - 3), whole + "z"};
    // The frames themselves are well formed and only the blob inside is damaged, so the messenger
    // reads each one and the connection stays usable for the next.
    for (const QByteArray &blob : damaged)
        QVERIFY(peer.deliver(JXFrameCodec::encodeFrame(QStringLiteral("IMAGE_FILE"), blob)));
    // A folder part reaches the receiver as sent: keeping only the last
    // component is the receiver's business.
    const QByteArray withFolder =
        imageFileBody(utf16(QStringLiteral("../x.tif")), QByteArray("data"));
    QVERIFY(peer.deliver(JXFrameCodec::encodeFrame(QStringLiteral("IMAGE_FILE"), withFolder)));

    const QSignalSpy &spy = *peer.spies.at("fileBlob");
    // Five blobs were delivered and one signal is expected, so the first four were dropped and the
    // recorded one belongs to the name with the folder part.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("../x.tif"));
    QCOMPARE(spy.at(0).at(1).toByteArray(), QByteArray("data"));
}

void ParserTest::fileTooLargeForOneFrameIsRefused()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The name has 8 characters, the number given to overhead() below; a longer or shorter name
    // has to change both, or the size no longer lands one byte past the limit.
    const QString path = dir.filePath(QStringLiteral("huge.raw"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Sparse: costs no disk and is never read. One byte more than a frame
    // can carry with the name.
    QVERIFY(file.resize(qint64(JXFrameCodec::kMaxWireLength) - JXImageFile::overhead(8) + 1));
    file.close();
    ParserAndRaw peer;
    QVERIFY(peer.open());

    QVERIFY(!peer.parser.sendFile(path));
    // This message serves as a marker: if it is the first frame to arrive, the refused file left
    // not even a partial frame behind, and the connection still works.
    peer.parser.sendOperationEnd();
    QCOMPARE(peer.readFrame(), JXFrameCodec::encodeFrame(QStringLiteral("OPERATION_END"), QVariant()));
}

void ParserTest::receivedFileIsHeldOnce()
{
    // 65536 bytes in a pattern that repeats every 251, so content shifted by a power of two does
    // not match itself.
    QByteArray content(1 << 16, '\0');
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char(i % 251);
    // decodeBody() takes the frame without its 4-byte length, hence mid(4). The result is kept in
    // a named variable because its address is compared at the end.
    const QByteArray body = JXFrameCodec::encodeFrame(
        QStringLiteral("IMAGE_FILE"), imageFileBody(utf16(QStringLiteral("x.tif")), content)).mid(4);
    QString type;
    QVariant payload;
    QVERIFY(JXFrameCodec::decodeBody(body, &type, &payload));
    QString name;
    QByteArray received;
    QVERIFY(JXImageFile::split(payload.toByteArray(), &name, &received));
    QCOMPARE(name, QStringLiteral("x.tif"));
    // Equal bytes would also be found after a copy, so the address is checked next. The casts to
    // const void * there make QCOMPARE compare pointers; given const char * it would compare text.
    QCOMPARE(received, content);
    // No copy on the way: the content is the tail of the frame's own bytes.
    QCOMPARE(static_cast<const void *>(received.constData()),
             static_cast<const void *>(body.constData() + body.size() - content.size()));
}

// The macro creates the application object, which the spies need for their event loop and QPixmap
// needs to exist at all. The moc output is included below because the Q_OBJECT class is defined in
// a source file.
QTEST_MAIN(ParserTest)
#include "parser_qtest.moc"
