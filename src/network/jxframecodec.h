#pragma once
// Frames of the wall control protocol.
//
// A frame is a signed 32-bit big-endian length (the bytes that follow, the
// prefix not counted), then the message type as a data-stream QString and
// the payload as a data-stream QVariant, both at data-stream version 12
// (QDataStream::Qt_4_6). Neither end sends a version, so every stream that
// writes or reads a frame, nested ones included, must be set to it.
//
// The bytes come from the network, so a frame body is walked before Qt's
// own decoder sees it: counts are checked against the bytes that are really
// there (Qt reserves room for a container's claimed count up front),
// nesting is bounded (Qt decodes nested lists recursively), the values of
// one frame are capped (Qt's containers cost several times their wire size)
// and an image is accepted only as the payload itself, one per frame, with
// a PNG header whose size is within a pixel budget (Qt decodes any size).
// Before that, while a long body is still arriving, its head (the type and
// how the payload starts) is read from its first bytes, so a body that can
// never be right is refused before it is buffered whole.
#include <QByteArray>
#include <QDataStream>
#include <QString>
#include <QVariant>

#include <limits>

class JXFrameCodec
{
public:
    // Largest frame body a messenger accepts unless its end allows more (the
    // wall takes a file sent whole up to its own limit): the type and the
    // payload together. A negative length is always a broken frame.
    static constexpr qint32 kMaxFrameLength = 1 << 30;
    // The most a length prefix can state, and so the largest body ever
    // produced.
    static constexpr qint32 kMaxWireLength = std::numeric_limits<qint32>::max();
    static constexpr int kPrefixSize = 4;
    // The type string and the payload's type id lie within this many first
    // bytes of a body: the head of a frame is judged before its bulk is
    // buffered.
    static constexpr qint64 kMaxHeadLength = 64 * 1024;
    static constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_4_6;
    // Wire type ids of a string and of a byte-array payload.
    static constexpr quint32 kStringType = 10;
    static constexpr quint32 kByteArrayType = 12;
    // The count of a null string or byte array.
    static constexpr quint32 kNullCount = 0xFFFFFFFFu;

    // What the first bytes of a frame body say about the whole.
    struct Head
    {
        QString type;
        // The payload's wire type id.
        quint32 payloadType = 0;
        // Where the payload's value begins in the body (after its type id
        // and null flag).
        qint64 valueOffset = 0;
    };
    enum class HeadStatus { Incomplete, Malformed, Complete };

    // Reads the head of a body of `bodyLength` bytes from its first bytes
    // (`start`, at most the whole body). Complete once the type string and
    // the payload's type id and null flag are there; a string or byte-array
    // payload also needs its count, which must fill the rest of the body
    // exactly, as must the value of a fixed size. Malformed when the bytes
    // can never start a body this protocol accepts (an odd or overlong
    // string count, an unknown payload type, no head within kMaxHeadLength);
    // Incomplete while more bytes could still make it complete.
    static HeadStatus readHead(const QByteArray &start, qint64 bodyLength, Head *head);

    // The whole frame, prefix included. Empty when the payload cannot be
    // encoded or the body would exceed kMaxWireLength; a negative length is
    // never produced.
    static QByteArray encodeFrame(const QString &type, const QVariant &payload);

    // Decodes one frame body (the bytes after the prefix). Fails when the
    // body is not exactly one type string and one payload of an encoding
    // this protocol accepts; then type and payload are left unchanged. A
    // byte-array payload shares the body's buffer rather than copying it.
    static bool decodeBody(const QByteArray &body, QString *type, QVariant *payload);

    // Decodes the start of a body whose string payload was kept only in
    // part: the last `droppedBytes` bytes of the body never arrived here.
    // Fails unless the start is a type string and a string payload whose
    // count covers the kept bytes and the dropped ones; the text is the
    // whole UTF-16 units kept.
    static bool decodeClippedText(const QByteArray &start, qint64 droppedBytes, QString *type, QString *text);
    // What a frame reader took: a whole body (`droppedBytes` 0) as
    // decodeBody does, else the kept start of a text as decodeClippedText.
    static bool decodeTakenBody(const QByteArray &body, qint64 droppedBytes, QString *type, QVariant *payload);

    // Checks the structure of a frame body without building any value: true
    // when it holds exactly a type string and one payload whose encoding is
    // accepted, with every count backed by bytes and nesting bounded.
    static bool isWellFormedBody(const QByteArray &body);

    // Bytes that a QString of `units` UTF-16 code units takes in a frame.
    static constexpr qint64 encodedStringSize(qint64 units) { return 4 + 2 * units; }

    // The bytes of `bytes` from `offset` to its end, sharing its buffer
    // instead of copying it (a copy for bytes made by fromRawData, whose
    // lifetime only their owner knows). Being a tail, it keeps the
    // terminating zero every QByteArray has after its end.
    static QByteArray sharedTail(const QByteArray &bytes, qint64 offset);
};
