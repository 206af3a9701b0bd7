#include "jxframecodec.h"

#include <QIODevice>
#include <QtEndian>

#include <cstring>

namespace {

// Lists inside lists are legal, but nothing in the protocol nests deeper
// than two levels; Qt's decoder recurses once per level.
constexpr int kMaxNesting = 32;

// Smallest encodings, used to bound a container's claimed count by the
// bytes that are left: a QString is at least its count, a QVariant at
// least its type id and null flag.
constexpr qint64 kMinStringSize = 4;
constexpr qint64 kMinVariantSize = 5;

constexpr quint32 kNullCount = JXFrameCodec::kNullCount;

// Values (variants, strings of a string list, map keys) in one frame. Qt's
// decoder spends 5 to 6 times a container's wire size on it (a 60 MB frame
// of 10 million bools took 390 MB); no catalogue message carries more than
// a few hundred values (a channel list of at most 513 names), so this keeps
// every frame's decoded size within a small multiple of its bytes.
constexpr quint32 kMaxValues = 16384;

// Pixels of the one image a frame may carry. Qt decodes an image whatever
// its size (a 4 KB PNG can claim 2048 x 2048, 16 MB decoded); the largest
// image the wall sends is a thumbnail of 4096 x 4096.
constexpr quint64 kMaxImagePixels = 4096ull * 4096ull;

// Type ids as they appear on the wire at data-stream version 12.
enum WireType : quint32 {
    WireInvalid = 0,
    WireBool = 1,
    WireInt = 2,
    WireUInt = 3,
    WireLongLong = 4,
    WireULongLong = 5,
    WireDouble = 6,
    WireChar = 7,
    WireVariantMap = 8,
    WireVariantList = 9,
    WireString = JXFrameCodec::kStringType,
    WireStringList = 11,
    WireByteArray = JXFrameCodec::kByteArrayType,
    WireRect = 19,
    WireRectF = 20,
    WireSize = 21,
    WireSizeF = 22,
    WireLine = 23,
    WireLineF = 24,
    WirePoint = 25,
    WirePointF = 26,
    WireVariantHash = 28,
    WirePixmap = 65,
    WireColor = 67,
    WireImage = 70,
};

// Highest colour model Qt knows (QColor::ExtendedRgb).
constexpr qint8 kMaxColorModel = 5;

const uchar kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

quint32 bigEndianU32(const char *bytes)
{
    return qFromBigEndian<quint32>(bytes);
}

// Bytes of a payload value whose size its type fixes; 0 for one whose size
// its content gives, -1 for a type this protocol does not accept.
qint64 fixedValueSize(quint32 type)
{
    switch (type) {
    case WireBool:
        return 1;
    case WireChar:
        return 2;
    case WireInt:
    case WireUInt:
        return 4;
    case WireLongLong:
    case WireULongLong:
    case WireDouble:
    case WireSize:
    case WirePoint:
        return 8;
    case WireColor:
        return 11;
    case WireRect:
    case WireLine:
    case WireSizeF:
    case WirePointF:
        return 16;
    case WireRectF:
    case WireLineF:
        return 32;
    case WireInvalid:
    case WireString:
    case WireByteArray:
    case WireStringList:
    case WireVariantList:
    case WireVariantMap:
    case WireVariantHash:
    case WirePixmap:
    case WireImage:
        return 0;
    default:
        return -1;
    }
}

// Walks the data-stream encoding without building values.
class BodyWalker
{
public:
    explicit BodyWalker(const QByteArray &bytes)
        : m_data(reinterpret_cast<const uchar *>(bytes.constData())), m_left(bytes.size())
    {
    }

    bool atEnd() const { return m_left == 0; }

    bool skip(qint64 n)
    {
        if (n < 0 || n > m_left)
            return false;
        m_data += n;
        m_left -= n;
        return true;
    }

    bool readU32(quint32 *value)
    {
        if (m_left < 4)
            return false;
        *value = qFromBigEndian<quint32>(m_data);
        return skip(4);
    }

    bool peekU32(qint64 at, quint32 *value) const
    {
        if (at < 0 || m_left - at < 4)
            return false;
        *value = qFromBigEndian<quint32>(m_data + at);
        return true;
    }

    bool readI8(qint8 *value)
    {
        if (m_left < 1)
            return false;
        *value = qint8(m_data[0]);
        return skip(1);
    }

    bool string()
    {
        quint32 bytes = 0;
        if (!readU32(&bytes))
            return false;
        if (bytes == kNullCount)
            return true;
        // UTF-16 code units: an odd count is corrupt (Qt refuses it too).
        return (bytes & 1u) == 0 && skip(bytes);
    }

    bool byteArray()
    {
        quint32 bytes = 0;
        if (!readU32(&bytes))
            return false;
        return bytes == kNullCount || skip(bytes);
    }

    bool count(qint64 minElementSize, quint32 *n)
    {
        return readU32(n) && qint64(*n) <= m_left / minElementSize;
    }

    // Counts n more values against the frame's cap.
    bool countValues(quint32 n)
    {
        if (n > kMaxValues - m_values)
            return false;
        m_values += n;
        return true;
    }

    bool variant(int depth)
    {
        quint32 type = 0;
        if (depth > kMaxNesting || !countValues(1) || !readU32(&type) || !skip(1))
            return false;
        // A colour's size is fixed too, but its model is checked below.
        if (const qint64 size = fixedValueSize(type); size > 0 && type != WireColor)
            return skip(size);
        quint32 n = 0;
        switch (type) {
        case WireInvalid:
            // Qt writes, and reads back, a null string after an invalid id.
            return string();
        case WireString:
            return string();
        case WireByteArray:
            return byteArray();
        case WireStringList:
            if (!count(kMinStringSize, &n) || !countValues(n))
                return false;
            for (quint32 i = 0; i < n; ++i) {
                if (!string())
                    return false;
            }
            return true;
        case WireVariantList:
            if (!count(kMinVariantSize, &n))
                return false;
            for (quint32 i = 0; i < n; ++i) {
                if (!variant(depth + 1))
                    return false;
            }
            return true;
        case WireVariantMap:
        case WireVariantHash:
            // The keys count here, the values as variants.
            if (!count(kMinStringSize + kMinVariantSize, &n) || !countValues(n))
                return false;
            for (quint32 i = 0; i < n; ++i) {
                if (!string() || !variant(depth + 1))
                    return false;
            }
            return true;
        case WireColor: {
            qint8 model = 0;
            return readI8(&model) && model >= 0 && model <= kMaxColorModel && skip(10);
        }
        case WirePixmap:
        case WireImage:
            return image(depth);
        default:
            return false;
        }
    }

private:
    // A marker, and unless it is 0 a PNG file without a length in front:
    // its end is found by walking the chunks up to IEND, as the decoder does.
    // Its header (the first chunk) must be there and claim no more than
    // kMaxImagePixels before Qt decodes it. An image with pixels is accepted
    // only as the payload itself (depth 0), which is one value: one per
    // frame, never inside a container; a null image costs nothing anywhere.
    bool image(int depth)
    {
        quint32 marker = 0;
        if (!readU32(&marker))
            return false;
        if (marker == 0)
            return true;
        if (depth != 0)
            return false;
        if (m_left < qint64(sizeof kPngSignature)
            || memcmp(m_data, kPngSignature, sizeof kPngSignature) != 0)
            return false;
        skip(sizeof kPngSignature);
        quint32 headerLength = 0;
        quint32 width = 0;
        quint32 height = 0;
        if (!peekU32(0, &headerLength) || headerLength != 13 || m_left < 16 || memcmp(m_data + 4, "IHDR", 4) != 0
            || !peekU32(8, &width) || !peekU32(12, &height) || width == 0 || height == 0
            || quint64(width) * height > kMaxImagePixels)
            return false;
        for (;;) {
            quint32 length = 0;
            if (!readU32(&length) || length > 0x7FFFFFFFu || m_left < 4)
                return false;
            const bool end = memcmp(m_data, "IEND", 4) == 0;
            // chunk type, data, CRC
            if (!skip(4) || !skip(length) || !skip(4))
                return false;
            if (end)
                return true;
        }
    }

    const uchar *m_data;
    qint64 m_left;
    quint32 m_values = 0;
};

} // namespace

QByteArray JXFrameCodec::encodeFrame(const QString &type, const QVariant &payload)
{
    QByteArray frame;
    QDataStream out(&frame, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    out << qint32(0) << type << payload;
    if (out.status() != QDataStream::Ok)
        return QByteArray();
    const qint64 bodySize = qint64(frame.size()) - kPrefixSize;
    if (bodySize > kMaxWireLength)
        return QByteArray();
    out.device()->seek(0);
    out << qint32(bodySize);
    return frame;
}

bool JXFrameCodec::isWellFormedBody(const QByteArray &body)
{
    BodyWalker walker(body);
    return walker.string() && walker.variant(0) && walker.atEnd();
}

bool JXFrameCodec::decodeBody(const QByteArray &body, QString *type, QVariant *payload)
{
    if (body.size() > kMaxWireLength || !isWellFormedBody(body))
        return false;
    QDataStream in(body);
    in.setVersion(kStreamVersion);
    QString decodedType;
    QVariant decodedPayload;
    in >> decodedType;
    const qint64 at = in.device()->pos();
    // A byte array, the one payload that may be as large as a file, is the
    // body's own tail: the walk above showed its count fills the body.
    if (in.status() == QDataStream::Ok && body.size() - at >= 9
        && bigEndianU32(body.constData() + at) == WireByteArray && body.at(at + 4) == 0) {
        const bool null = bigEndianU32(body.constData() + at + 5) == kNullCount;
        decodedPayload = null ? QVariant(QByteArray()) : QVariant(sharedTail(body, at + 9));
    } else {
        in >> decodedPayload;
        if (in.status() != QDataStream::Ok || !in.atEnd())
            return false;
    }
    *type = decodedType;
    *payload = decodedPayload;
    return true;
}

bool JXFrameCodec::decodeClippedText(const QByteArray &start, qint64 droppedBytes, QString *type, QString *text)
{
    if (droppedBytes < 0 || droppedBytes > kMaxWireLength - start.size())
        return false;
    Head head;
    if (readHead(start, start.size() + droppedBytes, &head) != HeadStatus::Complete || head.payloadType != kStringType)
        return false;
    const qint64 textStart = head.valueOffset + 4;
    const qint64 units = (start.size() - textStart) / 2;
    QString kept(units, Qt::Uninitialized);
    qFromBigEndian<quint16>(start.constData() + textStart, units, kept.data());
    *type = head.type;
    *text = kept;
    return true;
}

bool JXFrameCodec::decodeTakenBody(const QByteArray &body, qint64 droppedBytes, QString *type, QVariant *payload)
{
    if (droppedBytes == 0)
        return decodeBody(body, type, payload);
    QString text;
    if (!decodeClippedText(body, droppedBytes, type, &text))
        return false;
    *payload = text;
    return true;
}

JXFrameCodec::HeadStatus JXFrameCodec::readHead(const QByteArray &start, qint64 bodyLength, Head *head)
{
    const qint64 have = start.size();
    // Short of what the head needs: more may come, unless the body or the
    // head window is over.
    const auto shortOf = [&](qint64 needed) {
        return needed > bodyLength || needed > kMaxHeadLength ? HeadStatus::Malformed
               : have < needed                                ? HeadStatus::Incomplete
                                                              : HeadStatus::Complete;
    };
    HeadStatus status = shortOf(4);
    if (status != HeadStatus::Complete)
        return status;
    const quint32 typeBytes = bigEndianU32(start.constData());
    if (typeBytes != kNullCount && (typeBytes & 1u) != 0)
        return HeadStatus::Malformed;
    const qint64 typeEnd = 4 + (typeBytes == kNullCount ? 0 : qint64(typeBytes));
    const qint64 valueOffset = typeEnd + 5;
    status = shortOf(valueOffset);
    if (status != HeadStatus::Complete)
        return status;
    const quint32 payloadType = bigEndianU32(start.constData() + typeEnd);
    const qint64 fixed = fixedValueSize(payloadType);
    const qint64 rest = bodyLength - valueOffset;
    if (fixed < 0 || (fixed > 0 && rest != fixed))
        return HeadStatus::Malformed;
    if (payloadType == WireInvalid || payloadType == WireString || payloadType == WireByteArray) {
        status = shortOf(valueOffset + 4);
        if (status != HeadStatus::Complete)
            return status;
        const quint32 count = bigEndianU32(start.constData() + valueOffset);
        const bool text = payloadType != WireByteArray;
        if (count == kNullCount ? rest != 4 : (rest != 4 + qint64(count) || (text && (count & 1u) != 0)))
            return HeadStatus::Malformed;
    }
    QDataStream in(QByteArray::fromRawData(start.constData(), typeEnd));
    in.setVersion(kStreamVersion);
    QString type;
    in >> type;
    if (in.status() != QDataStream::Ok)
        return HeadStatus::Malformed;
    head->type = type;
    head->payloadType = payloadType;
    head->valueOffset = valueOffset;
    return HeadStatus::Complete;
}

QByteArray JXFrameCodec::sharedTail(const QByteArray &bytes, qint64 offset)
{
    QByteArray tail = bytes;
    QByteArray::DataPointer &data = tail.data_ptr();
    if (!data.isMutable())
        return QByteArray(bytes.constData() + offset, bytes.size() - offset);
    data.ptr += offset;
    data.size -= offset;
    return tail;
}
