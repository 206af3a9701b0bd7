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
#include <QByteArray>
#include <QDataStream>
#include <QString>
#include <QVariant>

class JXFrameCodec
{
public:
    // Largest frame body accepted or produced: the type and the payload
    // together. A length above it, or a negative one, is a broken frame.
    static constexpr qint32 kMaxFrameLength = 1 << 30;
    static constexpr int kPrefixSize = 4;
    static constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_4_6;

    // The whole frame, prefix included. Empty when the payload cannot be
    // encoded or the body would exceed kMaxFrameLength; a negative or
    // oversized length is never produced.
    static QByteArray encodeFrame(const QString &type, const QVariant &payload);

    // Decodes one frame body (the bytes after the prefix). Fails when the
    // body is not exactly one type string and one payload of an encoding
    // this protocol accepts; then type and payload are left unchanged.
    static bool decodeBody(const QByteArray &body, QString *type, QVariant *payload);

    // Checks the structure of a frame body without building any value: true
    // when it holds exactly a type string and one payload whose encoding is
    // accepted, with every count backed by bytes and nesting bounded.
    static bool isWellFormedBody(const QByteArray &body);

    // Bytes that a QString of `units` UTF-16 code units takes in a frame.
    static constexpr qint64 encodedStringSize(qint64 units) { return 4 + 2 * units; }
};
