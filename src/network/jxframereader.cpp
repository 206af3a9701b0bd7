#include "jxframereader.h"

#include <QIODevice>
#include <QtEndian>

#include <new>
#include <utility>

JXFrameReader::JXFrameReader(Judge *judge)
    : m_judge(judge)
{
}

void JXFrameReader::reset()
{
    m_length = 0;
    m_body = QByteArray();
    m_admitted = false;
    m_kept = 0;
    m_dropped = 0;
}

QByteArray JXFrameReader::takeBody(qint64 *dropped)
{
    if (dropped)
        *dropped = m_dropped;
    QByteArray body = std::move(m_body);
    reset();
    return body;
}

JXFrameReader::Result JXFrameReader::refuse(const QString &why)
{
    m_refusal = why;
    reset();
    return Result::Refused;
}

JXFrameReader::Result JXFrameReader::read(QIODevice *source)
{
    if (m_length == 0) {
        if (source->bytesAvailable() < JXFrameCodec::kPrefixSize)
            return Result::NeedMore;
        uchar prefix[JXFrameCodec::kPrefixSize];
        if (source->read(reinterpret_cast<char *>(prefix), sizeof prefix) != qint64(sizeof prefix))
            return refuse(QStringLiteral("length prefix unreadable"));
        const qint32 length = qFromBigEndian<qint32>(prefix);
        // A frame of this length could never arrive, or can never be right:
        // waiting for it would stall the connection for good.
        const qint64 longest = m_judge->maxBodyLength();
        if (length <= 0 || length > longest)
            return refuse(QStringLiteral("frame length %1 outside 1..%2").arg(length).arg(longest));
        m_length = length;
    }
    const QString noMemory = QStringLiteral("no memory for a frame of %1 bytes").arg(m_length);
    // Until the head is admitted, no more than the head window is taken in.
    if (!m_admitted) {
        if (!collect(source, qMin<qint64>(m_length, JXFrameCodec::kMaxHeadLength)))
            return refuse(noMemory);
        const Result judged = judgeHead();
        if (judged != Result::Frame)
            return judged;
    }
    if (!collect(source, m_kept))
        return refuse(noMemory);
    if (m_body.size() < m_kept)
        return Result::NeedMore;
    dropRest(source);
    return m_body.size() + m_dropped < m_length ? Result::NeedMore : Result::Frame;
}

void JXFrameReader::dropRest(QIODevice *source)
{
    const qint64 wanted = qMin<qint64>(m_length - m_kept - m_dropped, source->bytesAvailable());
    if (wanted <= 0)
        return;
    const qint64 skipped = source->skip(wanted);
    if (skipped > 0)
        m_dropped += skipped;
}

bool JXFrameReader::collect(QIODevice *source, qint64 upTo)
{
    const qint64 wanted = qMin<qint64>(upTo - m_body.size(), source->bytesAvailable());
    if (wanted <= 0)
        return true;
    const qint64 had = m_body.size();
    try {
        // Grown in place: reallocation keeps a large block where it is.
        m_body.resize(had + wanted);
    } catch (const std::bad_alloc &) {
        return false;
    }
    const qint64 got = source->read(m_body.data() + had, wanted);
    m_body.resize(had + qMax<qint64>(got, 0));
    return got == wanted;
}

// Frame once the head is admitted (the body may still be short).
JXFrameReader::Result JXFrameReader::judgeHead()
{
    JXFrameCodec::Head head;
    const JXFrameCodec::HeadStatus status = JXFrameCodec::readHead(m_body, m_length, &head);
    if (status == JXFrameCodec::HeadStatus::Incomplete)
        return Result::NeedMore;
    Admission admission = status == JXFrameCodec::HeadStatus::Complete ? m_judge->admitFrame(head, m_body, m_length)
                                                                        : Admission::Refuse;
    // An end may look further into the body than the head, never past the
    // head window.
    if (admission == Admission::Wait) {
        if (m_body.size() < qMin<qint64>(m_length, JXFrameCodec::kMaxHeadLength))
            return Result::NeedMore;
        admission = Admission::Refuse;
    }
    if (admission == Admission::Refuse)
        return refuse(
            QStringLiteral("frame \"%1\" of %2 bytes refused by its head").arg(head.type.left(64)).arg(m_length));
    m_admitted = true;
    m_kept = qBound(qint64(0), m_judge->keptBodyLength(head, m_length), qint64(m_length));
    // The head window may have taken in more than is kept.
    if (m_body.size() > m_kept) {
        m_dropped = m_body.size() - m_kept;
        m_body.truncate(m_kept);
    }
    return Result::Frame;
}
