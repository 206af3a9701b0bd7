/*
 * Translates between typed Qt signals and slots and the type string plus QVariant pairs that the
 * messenger carries. Outgoing, a send slot looks its type string up by row and passes the value
 * through one private gate, which emits rawMessage for the messenger. Incoming, the messenger's
 * message signal reaches the dispatcher, which turns the type string back into a row and emits the
 * matching signal with a converted payload. Both directions rest on one row enumeration and one
 * name table, kept in the same order, and each has its own block flag that discards messages.
 */
#include "jxmessageparser.h"

#include "jxframecodec.h"
#include "jximagefile.h"
#include "jxmessenger.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace {

// The catalogue, in the order the dispatcher tests the types on receipt.
enum Row {
    // Rows count from 0 without gaps because each one is also an index into kTypeNames. A new type
    // needs its name at the same position there, a send slot and a case in onRawMessage.
    Warning,
    Error,
    PositionChanged,
    VisibleAreaChanged,
    ScaleChanged,
    RedChanged,
    GreenChanged,
    BlueChanged,
    YellowChanged,
    MagentaChanged,
    CyanChanged,
    ViewChanChanged,
    ViewChannelsChanged,
    EnhancementChanged,
    PageChanged,
    NumPagesChanged,
    ImageSize,
    MetadataChanged,
    ThumbnailChanged,
    ThumbSizeChanged,
    ChannelsList,
    EnhancementList,
    LocalFileName,
    OperationStart,
    OperationEnd,
    OperationProgress,
    PhysPixelSizeX,
    PhysPixelSizeUnit,
    ImageInfoText,
    FullVirtualScreen,
    CursorPosition,
    CloseWall,
    ShowScaleBar,
    ShowMetadata,
    TrigSmoothZoom,
    ShowSmoothZoom,
    TrigDynEnhance,
    ShowDynEnhance,
    TrigRotRight,
    TrigRotLeft,
    TrigRot180,
    ZoomInAt,
    ZoomOutAt,
    TrigProjectMax,
    TrigProjectMin,
    TrigNegative,
    BrightnessContrast,
    Levels,
    // The last row that dispatchRow enters in its table. A new type that should be received
    // belongs above Blob, since rows from Blob on are left out of that lookup.
    ImageFile,
    // Sent only: the dispatcher has no branch for it.
    Blob,
    // Not a message: it is the table's length, 50 for rows 0 to 49. One name too many fails to
    // compile, but one too few compiles and leaves a null pointer in the last place.
    RowCount
};

// Indexed by Row, so position is what ties a name to its meaning: FullVirtualScreen is row 29 and
// finds "FULL_VIRTUAL_SCR" here. Swapping two entries would still compile, yet would exchange the
// two messages on the wire. Both ends compare these strings exactly, so changing one breaks
// exchange with a program that uses the former spelling.
const char *const kTypeNames[RowCount] = {
    "WARNING",
    "ERROR",
    "POSITION_CHANGED",
    "VISIBLE_AREA_CHANGED",
    "SCALE_CHANGED",
    "RED_CHANGED",
    "GREEN_CHANGED",
    "BLUE_CHANGED",
    "YELLOW_CHANGED",
    "MAGENTA_CHANGED",
    "CYAN_CHANGED",
    "VIEW_CHAN_CHANGED",
    "VIEW_CHANNELS_CHANGED",
    "ENHANCEMENT_CHANGED",
    "PAGE_CHANGED",
    "NUM_PAGES_CHANGED",
    "IMAGE_SIZE",
    "METADATA_CHANGED",
    "THUMBNAIL_CHANGED",
    "THUMB_SIZE_CHANGED",
    "CHANNELS_LIST",
    "ENHANCEMENT_LIST",
    "LOCAL_FILE_NAME",
    "OPERATION_START",
    "OPERATION_END",
    "OPERATION_PROGRESS",
    "PHYS_PIXEL_SIZE_X",
    "PHYS_PIXEL_SIZE_UNIT",
    "IMAGE_INFO_TEXT",
    "FULL_VIRTUAL_SCR",
    "CURSOR_POSITION",
    "CLOSE_WALL",
    "SHOW_SCALEBAR",
    "SHOW_METADATA",
    "TRIG_SMOOTH_ZOOM",
    "SHOW_SMOOTH_ZOOM",
    "TRIG_DYN_ENHANCE",
    "SHOW_DYN_ENHANCE",
    "TRIG_ROT_RIGHT",
    "TRIG_ROT_LEFT",
    "TRIG_ROT_180",
    "ZOOM_IN_AT",
    "ZOOM_OUT_AT",
    "TRIG_PROJECT_MAX",
    "TRIG_PROJECT_MIN",
    "TRIG_NEGATIVE",
    "BRIGHTNESS_CONTRAST",
    "LEVELS",
    "IMAGE_FILE",
    "BLOB",
};

// Hands out a reference into a list that lives as long as the program, so a send slot builds no
// string per message. The row must be below RowCount, as the list has no entry there.
const QString &typeName(Row row)
{
    static const QStringList names = JXMessageParser::messageTypes();
    return names.at(row);
}

// Type strings are unique, so one exact lookup gives the same row as
// testing them in catalogue order.
int dispatchRow(const QString &type)
{
    // Built on the first lookup and only read afterwards. The loop stops before Blob, so a
    // received "BLOB" is not found, although messageTypes lists it.
    static const QHash<QString, int> rows = [] {
        QHash<QString, int> table;
        for (int row = 0; row < Blob; ++row)
            table.insert(QString::fromLatin1(kTypeNames[row]), row);
        return table;
    }();
    // The match is exact and case-sensitive. An unknown type gives -1, which equals no row and so
    // lands in the dispatcher's default branch.
    return rows.value(type, -1);
}

} // namespace

JXMessageParser::JXMessageParser(JXMessenger *messenger, QObject *parent)
    : QObject(parent)
{
    // Without a messenger the object still works as a plain QObject: send slots emit rawMessage,
    // and whoever else is connected to it gets the messages.
    if (!messenger)
        return;
    // The slot is virtual, so a subclass that overrides onRawMessage receives the messages through
    // this same connection. The messenger is not stored; Qt removes both connections when either
    // object is destroyed.
    connect(messenger, &JXMessenger::message, this, &JXMessageParser::onRawMessage);
    connect(this, &JXMessageParser::rawMessage, messenger, &JXMessenger::sendMessage);
}

const QStringList &JXMessageParser::messageTypes()
{
    // Filled once, in table order, so an index in this list is a Row value; typeName depends on
    // that.
    static const QStringList names = [] {
        QStringList list;
        for (const char *name : kTypeNames)
            list << QString::fromLatin1(name);
        return list;
    }();
    return names;
}

void JXMessageParser::send(const QString &type, const QVariant &payload)
{
    // The one place where the send block is checked. Every send slot ends here, so a new slot that
    // emitted rawMessage directly would bypass the block.
    if (!m_sendBlocked)
        emit rawMessage(type, payload);
}

void JXMessageParser::sendGenericMessage(const QString &type, const QVariant &payload)
{
    // The type is not checked against the catalogue, so a program can send types of its own; a
    // receiving parser raises those as genericMessage.
    send(type, payload);
}

// clang-format off
void JXMessageParser::sendWarningMessage(const QString &text) { send(typeName(Warning), text); }
void JXMessageParser::sendErrorMessage(const QString &text) { send(typeName(Error), text); }
void JXMessageParser::sendPositionChanged(const QPointF &point) { send(typeName(PositionChanged), point); }
void JXMessageParser::sendVisibleAreaChanged(const QRectF &area) { send(typeName(VisibleAreaChanged), area); }
void JXMessageParser::sendScaleChanged(double scale) { send(typeName(ScaleChanged), scale); }
void JXMessageParser::sendRedChanged(qint32 channel) { send(typeName(RedChanged), channel); }
void JXMessageParser::sendGreenChanged(qint32 channel) { send(typeName(GreenChanged), channel); }
void JXMessageParser::sendBlueChanged(qint32 channel) { send(typeName(BlueChanged), channel); }
void JXMessageParser::sendYellowChanged(qint32 channel) { send(typeName(YellowChanged), channel); }
void JXMessageParser::sendMagentaChanged(qint32 channel) { send(typeName(MagentaChanged), channel); }
void JXMessageParser::sendCyanChanged(qint32 channel) { send(typeName(CyanChanged), channel); }
void JXMessageParser::sendViewChanChanged(const QColor &channels) { send(typeName(ViewChanChanged), channels); }
// The list travels as a single variant holding variants, and the receiving side unpacks it with
// toList; the elements' types and number are not checked on either side.
void JXMessageParser::sendViewChannelsChanged(const QList<QVariant> &channels) { send(typeName(ViewChannelsChanged), channels); }
void JXMessageParser::sendEnhancementChanged(qint32 index) { send(typeName(EnhancementChanged), index); }
void JXMessageParser::sendPageChanged(qint32 page) { send(typeName(PageChanged), page); }
void JXMessageParser::sendNumPagesChanged(qint32 count) { send(typeName(NumPagesChanged), count); }
void JXMessageParser::sendImageSizeChanged(const QSize &size) { send(typeName(ImageSize), size); }
void JXMessageParser::sendMetadataChanged(const QString &html) { send(typeName(MetadataChanged), html); }
void JXMessageParser::sendThumbnailChanged(const QPixmap &thumbnail) { send(typeName(ThumbnailChanged), thumbnail); }
void JXMessageParser::sendThumbSizeChanged(const QSize &size) { send(typeName(ThumbSizeChanged), size); }
void JXMessageParser::sendChannelsListChanged(const QStringList &channels) { send(typeName(ChannelsList), channels); }
void JXMessageParser::sendEnhancementListChanged(const QStringList &enhancements) { send(typeName(EnhancementList), enhancements); }
void JXMessageParser::sendLocalFileName(const QString &path) { send(typeName(LocalFileName), path); }
void JXMessageParser::sendOperationStart(const QString &text) { send(typeName(OperationStart), text); }
// A message without an argument carries an invalid QVariant. The dispatcher's cases for such types
// never look at the payload.
void JXMessageParser::sendOperationEnd() { send(typeName(OperationEnd), QVariant()); }
// The value goes out as given, with no clamping to 0..100.
void JXMessageParser::sendOperationProgress(qint32 percent) { send(typeName(OperationProgress), percent); }
void JXMessageParser::sendPhysPixelSizeX(double size) { send(typeName(PhysPixelSizeX), size); }
void JXMessageParser::sendPhysPixelSizeUnit(const QString &unit) { send(typeName(PhysPixelSizeUnit), unit); }
void JXMessageParser::sendImageInfoText(const QString &text) { send(typeName(ImageInfoText), text); }
void JXMessageParser::sendFullVirtualScreen() { send(typeName(FullVirtualScreen), QVariant()); }
void JXMessageParser::sendCursorPosition(const QPointF &point) { send(typeName(CursorPosition), point); }
void JXMessageParser::sendCloseWall() { send(typeName(CloseWall), QVariant()); }
void JXMessageParser::sendShowScaleBar(bool shown) { send(typeName(ShowScaleBar), shown); }
void JXMessageParser::sendShowMetadata(bool shown) { send(typeName(ShowMetadata), shown); }
void JXMessageParser::sendTrigSmoothZoom() { send(typeName(TrigSmoothZoom), QVariant()); }
void JXMessageParser::sendShowSmoothZoom(bool on) { send(typeName(ShowSmoothZoom), on); }
void JXMessageParser::sendTrigDynEnhance() { send(typeName(TrigDynEnhance), QVariant()); }
void JXMessageParser::sendShowDynEnhance(bool on) { send(typeName(ShowDynEnhance), on); }
void JXMessageParser::sendRotateRight() { send(typeName(TrigRotRight), QVariant()); }
void JXMessageParser::sendRotateLeft() { send(typeName(TrigRotLeft), QVariant()); }
void JXMessageParser::sendRotate180() { send(typeName(TrigRot180), QVariant()); }
void JXMessageParser::sendZoomIn(const QPointF &point) { send(typeName(ZoomInAt), point); }
void JXMessageParser::sendZoomOut(const QPointF &point) { send(typeName(ZoomOutAt), point); }
void JXMessageParser::sendProjectMax() { send(typeName(TrigProjectMax), QVariant()); }
void JXMessageParser::sendProjectMin() { send(typeName(TrigProjectMin), QVariant()); }
void JXMessageParser::sendNegative() { send(typeName(TrigNegative), QVariant()); }
void JXMessageParser::sendBrightnessContrast(const QList<QVariant> &values) { send(typeName(BrightnessContrast), values); }
void JXMessageParser::sendLevels(const QList<QVariant> &values) { send(typeName(Levels), values); }
// Has no signal of its own on the receiving side: a parser there raises it as genericMessage with
// the type "BLOB".
void JXMessageParser::sendBlob(const QByteArray &bytes) { send(typeName(Blob), bytes); }
// clang-format on

bool JXMessageParser::sendFile(const QString &path)
{
    // Only the last path component is sent: "/data/scans/a.png" travels as "a.png".
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The whole file travels in one frame; what could never be sent is
    // refused before it is read.
    QByteArray array;
    // On failure the array may hold part of the file, so it must not be sent.
    if (!JXImageFile::build(name, &file, &array)) {
        // The limit printed depends on the name, whose text shares the frame with the content.
        qWarning("JXMessageParser: \"%s\" not sent: unreadable, or larger than one frame allows (%lld bytes)",
                 qPrintable(path),
                 static_cast<long long>(JXFrameCodec::kMaxWireLength - JXImageFile::overhead(name.size())));
        return false;
    }
    // The send block is applied only here, after the file has been read into memory.
    send(typeName(ImageFile), array);
    return true;
}

void JXMessageParser::onRawMessage(const QString &type, const QVariant &payload)
{
    // Tested as each message arrives, so what comes in during a block is not replayed when the
    // block is lifted.
    if (m_receiveBlocked)
        return;
    // Payloads of another type than the catalogue's are converted where Qt
    // can, else they become the type's empty value; none is rejected.
    switch (dispatchRow(type)) {
    case Warning: emit warningMessage(payload.toString()); break;
    case Error: emit errorMessage(payload.toString()); break;
    case PositionChanged: emit positionChanged(payload.toPointF()); break;
    case VisibleAreaChanged: emit visibleAreaChanged(payload.toRectF()); break;
    case ScaleChanged: emit scaleChanged(payload.toDouble()); break;
    // As an example of the conversion, the text "12" arrives as 12, while "abc" arrives as 0,
    // which a receiver cannot tell from a real 0.
    case RedChanged: emit redChanged(payload.toInt()); break;
    case GreenChanged: emit greenChanged(payload.toInt()); break;
    case BlueChanged: emit blueChanged(payload.toInt()); break;
    case YellowChanged: emit yellowChanged(payload.toInt()); break;
    case MagentaChanged: emit magentaChanged(payload.toInt()); break;
    case CyanChanged: emit cyanChanged(payload.toInt()); break;
    // QVariant belongs to QtCore and has no toColor or toPixmap, hence the cast here and for the
    // thumbnail. A payload that cannot be converted gives an invalid colour, or a null pixmap
    // there.
    case ViewChanChanged: emit viewChanChanged(qvariant_cast<QColor>(payload)); break;
    case ViewChannelsChanged: emit viewChannelsChanged(payload.toList()); break;
    case EnhancementChanged: emit enhancementChanged(payload.toInt()); break;
    case PageChanged: emit pageChanged(payload.toInt()); break;
    case NumPagesChanged: emit numPagesChanged(payload.toInt()); break;
    // An unconvertible payload gives an invalid size of -1 by -1, not 0 by 0, so receivers can
    // test isValid.
    case ImageSize: emit imageSizeChanged(payload.toSize()); break;
    case MetadataChanged: emit metadataChanged(payload.toString()); break;
    case ThumbnailChanged: emit thumbnailChanged(qvariant_cast<QPixmap>(payload)); break;
    case ThumbSizeChanged: emit thumbSizeChanged(payload.toSize()); break;
    case ChannelsList: emit channelsListChanged(payload.toStringList()); break;
    case EnhancementList: emit enhancementListChanged(payload.toStringList()); break;
    case LocalFileName: emit localFileName(payload.toString()); break;
    case OperationStart: emit operationStart(payload.toString()); break;
    case OperationEnd: emit operationEnd(); break;
    case OperationProgress: emit operationProgress(payload.toInt()); break;
    case PhysPixelSizeX: emit physPixelSizeX(payload.toDouble()); break;
    case PhysPixelSizeUnit: emit physPixelSizeUnit(payload.toString()); break;
    case ImageInfoText: emit imageInfoText(payload.toString()); break;
    case FullVirtualScreen: emit fullVirtualScreen(); break;
    case CursorPosition: emit cursorPositionChanged(payload.toPointF()); break;
    case CloseWall: emit closeWall(); break;
    case ShowScaleBar: emit showScaleBarChanged(payload.toBool()); break;
    case ShowMetadata: emit showMetadataChanged(payload.toBool()); break;
    case TrigSmoothZoom: emit trigSmoothZoom(); break;
    case ShowSmoothZoom: emit showSmoothZoom(payload.toBool()); break;
    case TrigDynEnhance: emit trigDynEnhance(); break;
    case ShowDynEnhance: emit showDynEnhance(payload.toBool()); break;
    case TrigRotRight: emit rotateRight(); break;
    case TrigRotLeft: emit rotateLeft(); break;
    case TrigRot180: emit rotate180(); break;
    case ZoomInAt: emit zoomIn(payload.toPointF()); break;
    case ZoomOutAt: emit zoomOut(payload.toPointF()); break;
    case TrigProjectMax: emit projectMax(); break;
    case TrigProjectMin: emit projectMin(); break;
    case TrigNegative: emit negative(); break;
    case BrightnessContrast: emit brightnessContrast(payload.toList()); break;
    case Levels: emit levels(payload.toList()); break;
    // The braces are required: without them the jump to the default label would cross the
    // initialisation of these locals, which C++ rejects.
    case ImageFile: {
        // Only an array that is exactly a name and a content is a file.
        const QByteArray array = payload.toByteArray();
        QString name;
        QByteArray content;
        // For the name "a.png" and 3 bytes of content the array is 4 + 10 + 4 + 3 = 21 bytes; with
        // 20 or 22 the content's count no longer matches and the message is dropped. A payload
        // that converts to an empty array fails too, being shorter than the first count.
        if (!JXImageFile::split(array, &name, &content)) {
            qWarning("JXMessageParser: \"IMAGE_FILE\" dropped: its %lld bytes are not exactly a name and a content",
                     static_cast<long long>(array.size()));
            break;
        }
        emit fileBlob(name, content);
        break;
    }
    // Reached for types outside the table and for "BLOB". The payload is passed on unconverted, as
    // no type is known for it.
    default: emit genericMessage(type, payload); break;
    }
}
