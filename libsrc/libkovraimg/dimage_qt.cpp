// DImage to and from Qt's image types: the image library's only use of Qt.
//
// toQImage shows any image as 8-bit red, green and blue (palette, grey,
// red/green or the first three channels); fromQImage takes the red, green and
// blue of a 32-bit or wider QImage into three 8-bit planes.

#include "dimage.h"

#include <QImage>
#include <QPixmap>

#include <algorithm>
#include <new>

#include "dimage_ops_p.h"

namespace {

constexpr QRgb kOpaque = 0xFF000000u;

inline QRgb opaqueRgb(unsigned int r, unsigned int g, unsigned int b)
{
    return kOpaque | (r << 16) | (g << 8) | b;
}

// Formats whose 32-bit words read as QRgb (0xAARRGGBB in host order).
bool readsAsQRgb(QImage::Format format)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
           format == QImage::Format_ARGB32_Premultiplied;
}

} // namespace

QImage DImage::toQImage() const
{
    if (!m_bitmap || isEmpty())
        return QImage();
    try {
        // Always unsigned bytes: a float or signed image converted with its
        // own pixel type would ask for 8-bit samples the tables cannot write.
        const DImage bytes = depth() == 8 ? *this : ensureTypedDepth().convertDepth(8, 1, kov::PixelUnsigned);
        if (bytes.isEmpty() || bytes.depth() != 8)
            return QImage();
        const unsigned int w = bytes.width();
        const unsigned int h = bytes.height();
        QImage image(static_cast<int>(w), static_cast<int>(h), QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            return QImage();

        const ImageInfo &info = bytes.m_bitmap->info;
        const unsigned int used = std::min(bytes.channels(), 3u);
        const uint8_t *p0 = bytes.plane(0);
        const uint8_t *p1 = used > 1 ? bytes.plane(1) : nullptr;
        const uint8_t *p2 = used > 2 ? bytes.plane(2) : nullptr;
        if (!p0 || (used > 1 && !p1) || (used > 2 && !p2))
            return QImage();
        const uint64_t stride = bytes.bytesPerLine();
        for (unsigned int y = 0; y < h; ++y) {
            QRgb *row = reinterpret_cast<QRgb *>(image.scanLine(static_cast<int>(y)));
            const uint8_t *s0 = p0 + y * stride;
            if (used >= 3) {
                const uint8_t *s1 = p1 + y * stride;
                const uint8_t *s2 = p2 + y * stride;
                for (unsigned int x = 0; x < w; ++x)
                    row[x] = opaqueRgb(s0[x], s1[x], s2[x]);
            } else if (used == 2) {
                const uint8_t *s1 = p1 + y * stride;
                for (unsigned int x = 0; x < w; ++x)
                    row[x] = opaqueRgb(s0[x], s1[x], 0);
            } else if (info.paletteSize > 0) {
                // A byte indexes the 256-entry palette array whatever paletteSize says.
                for (unsigned int x = 0; x < w; ++x)
                    row[x] = kOpaque | (info.palette[s0[x]] & 0x00FFFFFFu);
            } else {
                for (unsigned int x = 0; x < w; ++x)
                    row[x] = opaqueRgb(s0[x], s0[x], s0[x]);
            }
        }
        return image;
    } catch (const std::bad_alloc &) {
        return QImage();
    }
}

QPixmap DImage::toQPixmap() const
{
    return QPixmap::fromImage(toQImage());
}

void DImage::fromQImage(const QImage &qimage)
{
    if (qimage.depth() < 32)
        return;
    // Qt 6's 64- and 128-bit formats and the byte-ordered 32-bit ones do not
    // read as QRgb words: they go through plain ARGB32 first.
    QImage converted;
    const QImage *source = &qimage;
    if (!readsAsQRgb(qimage.format())) {
        converted = qimage.convertToFormat(QImage::Format_ARGB32);
        if (converted.isNull())
            return;
        source = &converted;
    }

    const unsigned int w = static_cast<unsigned int>(source->width());
    const unsigned int h = static_cast<unsigned int>(source->height());
    const bool sameShape = m_bitmap && !isEmpty() && width() == w && height() == h &&
                           channels() == 3 && depth() == 8 && plane(1) && plane(2);
    if (!sameShape && allocate(w, h, 3, 8) != 0)
        return;

    uint8_t *planes[3] = {plane(0), plane(1), plane(2)};
    const uint64_t stride = bytesPerLine();
    for (unsigned int y = 0; y < h; ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(source->constScanLine(static_cast<int>(y)));
        uint8_t *r = planes[0] + y * stride;
        uint8_t *g = planes[1] + y * stride;
        uint8_t *b = planes[2] + y * stride;
        for (unsigned int x = 0; x < w; ++x) {
            r[x] = static_cast<uint8_t>(qRed(row[x]));
            g[x] = static_cast<uint8_t>(qGreen(row[x]));
            b[x] = static_cast<uint8_t>(qBlue(row[x]));
        }
    }
}
