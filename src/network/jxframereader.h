#pragma once
// The frames of one connection, collected from its bytes as they arrive:
// the length prefix, then the body, taken in as it comes and held once, here
// (never reserved up front for a length that is only claimed). Before its
// bulk is buffered a frame is judged twice by the end that reads it: its
// length against the longest body that end takes in, and its head (the type
// and how the payload starts, JXFrameCodec::readHead). A frame refused either
// way can never be taken, and the connection is to be dropped.
//
// It knows no socket: the messenger reads a connection with it, and a fuzzer
// its input.
#include "jxframecodec.h"

#include <QByteArray>
#include <QString>

class QIODevice;

class JXFrameReader
{
public:
    enum class Admission {
        // More of the body is needed to decide; never more than
        // JXFrameCodec::kMaxHeadLength bytes, after which the frame is
        // refused.
        Wait,
        Admit,
        Refuse,
    };

    // What an end takes in.
    class Judge
    {
    public:
        virtual ~Judge() = default;
        // The longest frame body; a longer length prefix is refused at once.
        virtual qint64 maxBodyLength() const = 0;
        // A frame by its head, once that has arrived: `start` holds the
        // body's first bytes (all of them for a short body), of `bodyLength`
        // in all.
        virtual Admission admitFrame(const JXFrameCodec::Head &head, const QByteArray &start, qint64 bodyLength) = 0;
        // The bytes of an admitted body to keep; those past them are
        // dropped. The whole body unless an end says otherwise.
        virtual qint64 keptBodyLength(const JXFrameCodec::Head &head, qint64 bodyLength)
        {
            Q_UNUSED(head);
            return bodyLength;
        }
    };

    enum class Result {
        // The frame is not whole yet.
        NeedMore,
        // A whole body is ready: takeBody.
        Frame,
        // The frame can never be taken (refusal says why).
        Refused,
    };

    explicit JXFrameReader(Judge *judge);

    // Takes from `source` what the current frame still lacks, never a byte
    // of the next one.
    Result read(QIODevice *source);
    // The body of the frame just read whole, or the part of it kept; the
    // reader starts afresh. `dropped` receives the bytes of the body's end
    // that were not kept.
    QByteArray takeBody(qint64 *dropped = nullptr);
    // Forgets the frame being collected (a new connection, a lost one).
    void reset();

    // A length prefix has been read and its body is not taken yet.
    bool isCollecting() const { return m_length != 0; }
    // Bytes of the current body taken in so far, kept or dropped.
    qint64 collectedBytes() const { return m_body.size() + m_dropped; }
    // Why the last frame was refused.
    const QString &refusal() const { return m_refusal; }

private:
    Result refuse(const QString &why);
    // Moves what has arrived of the body from the source, until the body
    // holds `upTo` bytes; false when it could not be held.
    bool collect(QIODevice *source, qint64 upTo);
    // Drops what has arrived of the body past the part kept.
    void dropRest(QIODevice *source);
    Result judgeHead();

    Judge *m_judge;
    // Body length of the frame being collected; 0 while the next four bytes
    // are a length prefix.
    qint32 m_length = 0;
    QByteArray m_body;
    bool m_admitted = false;
    // Once admitted: the bytes of the body kept, and those dropped so far.
    qint64 m_kept = 0;
    qint64 m_dropped = 0;
    QString m_refusal;
};
