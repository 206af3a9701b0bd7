#pragma once
// The byte array of an "IMAGE_FILE" message: a file sent whole, as the bytes
// of a data stream (version 12) holding the file's name (QString, the name
// alone without a folder) and then its whole content (a byte array: count,
// then the bytes). The frame's payload is that array as a byte-array
// variant, so the content is the last thing in the frame.
//
// A file is the one message that may be as large as the wire allows; it is
// built, read and judged here without copying its content more than once.
#include "jxframecodec.h"

#include <QByteArray>
#include <QString>

class QIODevice;

class JXImageFile
{
public:
    // The message type the array travels in.
    static QString type();

    // Bytes of a frame body around the content of a file whose name has
    // `nameUnits` UTF-16 code units: the type, the byte-array variant's
    // header and, inside the array, the name and the content's count.
    static qint64 overhead(qint64 nameUnits);

    // The array for a file: the name, then the content read from `file` to
    // its end, straight into the array. Fails (the array is then
    // unspecified) when a read fails or the frame would exceed
    // JXFrameCodec::kMaxWireLength; a file that is found too large is not
    // read further.
    static bool build(const QString &name, QIODevice *file, QByteArray *array);

    // Splits a received array into the name and the content, which shares
    // the array's bytes. False, with both left unchanged, unless the array
    // is exactly one name and one content.
    static bool split(const QByteArray &array, QString *name, QByteArray *content);

    // The content's size, read from the first bytes of a frame body whose
    // byte-array payload begins (its count) at `arrayOffset`, a head that
    // JXFrameCodec::readHead found complete: complete once the name and the
    // content's count have arrived; malformed unless they and the content
    // fill the body exactly.
    static JXFrameCodec::HeadStatus readContentSize(const QByteArray &start, qint64 arrayOffset, qint64 bodyLength,
                                                    qint64 *size);
};
