/*
 * Connects to a wall over one reused socket and decides from a frame's head whether its body is
 * taken and how much is kept. Metadata text passes at any length but is cut to the set limit;
 * other frames are kept whole or refused by size. Both decisions use the same metadata test, so a
 * frame let past the size limits is also one that gets clipped.
 */
#include "jxclient.h"

#include <QTcpSocket>

namespace {

const QLatin1String kMetadataType("METADATA_CHANGED");
const QLatin1String kThumbnailType("THUMBNAIL_CHANGED");

bool isMetadataText(const JXFrameCodec::Head &head)
{
    // The payload type matters too: only a string can be decoded from a clipped body.
    return head.type == kMetadataType && head.payloadType == JXFrameCodec::kStringType;
}

} // namespace

JXClient::JXClient(QObject *parent)
    : JXMessenger(parent)
{
    m_socket = new QTcpSocket(this);
    connectSocketSignals();
}

void JXClient::connectToServer(const QString &host, quint16 port)
{
    m_socket->abort();
    // Bytes of an earlier connection never count towards a frame of this one.
    resetFrame();
    m_socket->connectToHost(host, port, QIODevice::ReadWrite);
}

void JXClient::setMetadataLimit(qint64 units)
{
    // Zero or a negative limit becomes 1.
    m_metadataUnits = qBound(qint64(1), units, qint64(JXFrameCodec::kMaxWireLength / 2));
}

qint64 JXClient::maxBodyLength() const
{
    return JXFrameCodec::kMaxWireLength;
}

JXFrameReader::Admission JXClient::admitFrame(const JXFrameCodec::Head &head, const QByteArray &, qint64 bodyLength)
{
    if (isMetadataText(head))
        return JXFrameReader::Admission::Admit;
    const qint64 longest = head.type == kThumbnailType ? kMaxThumbnailLength : kMaxReportLength;
    if (bodyLength <= longest)
        return JXFrameReader::Admission::Admit;
    // The type comes from the network, so only its first 64 characters are logged.
    qWarning("JXClient: a \"%s\" frame of %lld bytes is longer than a wall sends (%lld bytes)",
             qPrintable(head.type.left(64)), static_cast<long long>(bodyLength), static_cast<long long>(longest));
    return JXFrameReader::Admission::Refuse;
}

qint64 JXClient::keptBodyLength(const JXFrameCodec::Head &head, qint64 bodyLength)
{
    // With a limit of 10 units, METADATA_CHANGED puts the value at 4 + 32 + 5 = 41, so at most 41
    // + 24 = 65 bytes are kept.
    if (!isMetadataText(head))
        return bodyLength;
    // The type, the payload's type id and null flag, the count, the text.
    return qMin(bodyLength, head.valueOffset + JXFrameCodec::encodedStringSize(m_metadataUnits));
}
