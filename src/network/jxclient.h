#pragma once
// The remote's end of the wall control protocol: one socket, created with
// the client and reused by every connection attempt.
//
// What a wall sends is small but for two reports: its thumbnail, and its
// metadata, whose text holds what the image file holds (a description of
// hundreds of megabytes is a valid file). A thumbnail frame over the largest
// a wall makes, and any other frame over kMaxReportLength, is refused by its
// head, before the rest of it is buffered, and the connection is dropped.
// The metadata is taken at any length, but its text only up to what the
// remote shows: the rest of the frame is dropped as it arrives.
#include "jxmessenger.h"

class JXClient : public JXMessenger
{
    Q_OBJECT

public:
    explicit JXClient(QObject *parent = nullptr);

    // Drops any current connection or attempt and connects anew; the outcome
    // arrives later as `connected` or `error`.
    void connectToServer(const QString &host, quint16 port);

    // Largest body of a report other than the thumbnail and the metadata:
    // numbers, sizes, short texts and lists of names. A channel list of
    // thousands of long names fits, more than the remote's choosers take.
    static constexpr qint64 kMaxReportLength = qint64(4) << 20;
    // The wall's thumbnail is at most kMaxThumbnailSide pixels on a side, as
    // a PNG: at worst stored without compression, four bytes a pixel and a
    // filter byte a row, plus a little for zlib's blocks and the chunks.
    static constexpr qint64 kMaxThumbnailSide = 4096;
    static constexpr qint64 kMaxThumbnailLength =
        kMaxThumbnailSide * (1 + 4 * kMaxThumbnailSide) * 65 / 64 + JXFrameCodec::kMaxHeadLength;
    // UTF-16 units of the metadata's text kept unless set otherwise.
    static constexpr qint64 kDefaultMetadataUnits = qint64(16) << 20;
    // The metadata's text is kept up to `units` UTF-16 units (at least 1).
    void setMetadataLimit(qint64 units);
    qint64 metadataLimit() const { return m_metadataUnits; }

    // The metadata up to the wire's limit, the thumbnail up to
    // kMaxThumbnailLength, every other frame up to kMaxReportLength.
    qint64 maxBodyLength() const override;
    JXFrameReader::Admission admitFrame(const JXFrameCodec::Head &head, const QByteArray &start,
                                        qint64 bodyLength) override;
    qint64 keptBodyLength(const JXFrameCodec::Head &head, qint64 bodyLength) override;

private:
    qint64 m_metadataUnits = kDefaultMetadataUnits;
};
