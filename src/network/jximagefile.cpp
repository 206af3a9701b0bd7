#include "jximagefile.h"

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

namespace {

constexpr quint32 kNullCount = JXFrameCodec::kNullCount;
constexpr qint64 kCountSize = 4;
constexpr qint64 kReadChunk = 1 << 20;
// The byte-array variant's type id and null flag.
constexpr qint64 kVariantHeaderSize = 5;

quint32 bigEndianU32(const char *bytes)
{
    return qFromBigEndian<quint32>(bytes);
}

// Where the content's count lies in bytes that start with a name at
// `nameAt`: -1 when the name's count is odd or its text passes `end`.
qint64 contentCountAt(const char *bytes, qint64 nameAt, qint64 end)
{
    const quint32 nameBytes = bigEndianU32(bytes + nameAt);
    if (nameBytes == kNullCount)
        return nameAt + kCountSize;
    if ((nameBytes & 1u) != 0 || qint64(nameBytes) > end - nameAt - kCountSize)
        return -1;
    return nameAt + kCountSize + qint64(nameBytes);
}

} // namespace

QString JXImageFile::type()
{
    return QStringLiteral("IMAGE_FILE");
}

qint64 JXImageFile::overhead(qint64 nameUnits)
{
    return JXFrameCodec::encodedStringSize(type().size()) + kVariantHeaderSize + kCountSize
           + JXFrameCodec::encodedStringSize(nameUnits) + kCountSize;
}

bool JXImageFile::build(const QString &name, QIODevice *file, QByteArray *array)
{
    const qint64 limit = JXFrameCodec::kMaxWireLength - overhead(name.size());
    if (limit < 0 || (!file->isSequential() && file->size() > limit))
        return false;
    array->clear();
    {
        QDataStream out(array, QIODevice::WriteOnly);
        out.setVersion(JXFrameCodec::kStreamVersion);
        out << name << quint32(0);
        if (out.status() != QDataStream::Ok)
            return false;
    }
    const qint64 contentAt = array->size();
    const bool sized = !file->isSequential();
    // Room for the content and the one byte that shows the end was reached.
    if (sized)
        array->reserve(contentAt + file->size() + 1);
    // Read into the array itself: the content is held once.
    for (;;) {
        const qint64 held = array->size() - contentAt;
        qint64 chunk = qMin(kReadChunk, limit - held + 1);
        if (sized)
            chunk = qMin(chunk, qMax<qint64>(file->size() - held, 1));
        const qint64 had = array->size();
        array->resize(had + chunk);
        const qint64 got = file->read(array->data() + had, chunk);
        array->resize(had + qMax<qint64>(got, 0));
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (array->size() - contentAt > limit)
            return false;
    }
    qToBigEndian<quint32>(quint32(array->size() - contentAt), array->data() + contentAt - kCountSize);
    return true;
}

bool JXImageFile::split(const QByteArray &array, QString *name, QByteArray *content)
{
    const qint64 size = array.size();
    if (size < kCountSize)
        return false;
    const qint64 countAt = contentCountAt(array.constData(), 0, size);
    if (countAt < 0 || size - countAt < kCountSize)
        return false;
    const quint32 count = bigEndianU32(array.constData() + countAt);
    const qint64 contentAt = countAt + kCountSize;
    // A short array would yield the real name with a cut content, which the
    // receiver would store as the file.
    if (count == kNullCount ? size != contentAt : size - contentAt != qint64(count))
        return false;
    QDataStream in(QByteArray::fromRawData(array.constData(), countAt));
    in.setVersion(JXFrameCodec::kStreamVersion);
    QString decodedName;
    in >> decodedName;
    if (in.status() != QDataStream::Ok)
        return false;
    *name = decodedName;
    *content = count == kNullCount ? QByteArray() : JXFrameCodec::sharedTail(array, contentAt);
    return true;
}

JXFrameCodec::HeadStatus JXImageFile::readContentSize(const QByteArray &start, qint64 arrayOffset,
                                                     qint64 bodyLength, qint64 *size)
{
    using Status = JXFrameCodec::HeadStatus;
    const qint64 have = start.size();
    if (have < arrayOffset + kCountSize)
        return Status::Incomplete;
    const qint64 nameAt = arrayOffset + kCountSize;
    // The byte array's count was checked with the head; a null array holds
    // no file.
    if (nameAt + kCountSize > bodyLength || bigEndianU32(start.constData() + arrayOffset) == kNullCount)
        return Status::Malformed;
    if (have < nameAt + kCountSize)
        return Status::Incomplete;
    const qint64 countAt = contentCountAt(start.constData(), nameAt, bodyLength);
    if (countAt < 0 || countAt + kCountSize > bodyLength)
        return Status::Malformed;
    if (have < countAt + kCountSize)
        return Status::Incomplete;
    const quint32 count = bigEndianU32(start.constData() + countAt);
    const qint64 rest = bodyLength - countAt - kCountSize;
    if (count == kNullCount ? rest != 0 : rest != qint64(count))
        return Status::Malformed;
    *size = count == kNullCount ? 0 : qint64(count);
    return Status::Complete;
}
