// Sample conversions of DImage: widening packed 1-, 4- and 12-bit samples,
// deep copies, depth conversion through look-up tables and applying a list
// of tables. Every operation returns a new image and leaves its source alone.
//
// Look-up tables read and write whole planes in the types their histograms
// name, so a table is only ever applied to a plane whose samples have the
// size it reads, and only pairs the tables can write are allocated: anything
// else gives an empty image rather than unwritten samples.

#include "dimage.h"

#include <cstring>
#include <new>

#include "dhistogramlist.h"
#include "dimage_ops_p.h"

using namespace kov::detail;

// ---- row kernels -------------------------------------------------------------------

void unpack1BitRow(uint8_t *out, const uint8_t *in, unsigned int width)
{
    const unsigned int whole = width / 8;
    for (unsigned int i = 0; i < whole; ++i) {
        const unsigned int byte = in[i];
        for (unsigned int bit = 0; bit < 8; ++bit)
            out[bit] = static_cast<uint8_t>((byte >> (7 - bit)) & 1u);
        out += 8;
    }
    const unsigned int rest = width % 8;
    for (unsigned int bit = 0; bit < rest; ++bit)
        out[bit] = static_cast<uint8_t>((in[whole] >> (7 - bit)) & 1u);
}

void unpack4BitRow(uint8_t *out, const uint8_t *in, unsigned int width)
{
    const unsigned int pairs = width / 2;
    for (unsigned int i = 0; i < pairs; ++i) {
        out[2 * i] = static_cast<uint8_t>(in[i] >> 4);
        out[2 * i + 1] = static_cast<uint8_t>(in[i] & 0x0F);
    }
    if (width % 2)
        out[width - 1] = static_cast<uint8_t>(in[pairs] >> 4);
}

namespace {

// The 12-bit value in the top twelve bits, its top four bits repeated below
// them: 0 stays 0, 4095 becomes 65535, and the order of values is kept.
inline uint16_t widen12(unsigned int v)
{
    return static_cast<uint16_t>((v << 4) | (v >> 8));
}

template <typename Store>
void walk12BitRow(const uint8_t *in, unsigned int width, Store store)
{
    const unsigned int pairs = width / 2;
    for (unsigned int i = 0; i < pairs; ++i, in += 3) {
        store(2 * i, (unsigned(in[0]) << 4) | (in[1] >> 4));
        store(2 * i + 1, (unsigned(in[1] & 0x0F) << 8) | in[2]);
    }
    if (width % 2)
        store(width - 1, (unsigned(in[0]) << 4) | (in[1] >> 4));
}

} // namespace

void unpack12BitRow(uint16_t *out, const uint8_t *in, unsigned int width)
{
    walk12BitRow(in, width, [out](unsigned int i, unsigned int v) { out[i] = widen12(v); });
}

namespace kov {
namespace detail {

void unpackRawRow(unsigned int depth, const uint8_t *in, void *out, unsigned int width)
{
    if (depth == 1) {
        unpack1BitRow(static_cast<uint8_t *>(out), in, width);
    } else if (depth == 4) {
        unpack4BitRow(static_cast<uint8_t *>(out), in, width);
    } else if (depth == 12) {
        uint16_t *o = static_cast<uint16_t *>(out);
        walk12BitRow(in, width, [o](unsigned int i, unsigned int v) { o[i] = static_cast<uint16_t>(v); });
    }
}

void packRawRow(unsigned int depth, const void *in, uint8_t *out, unsigned int width)
{
    const uint64_t bytes = (uint64_t(width) * depth + 7) / 8;
    std::memset(out, 0, bytes);
    if (depth == 1) {
        const uint8_t *s = static_cast<const uint8_t *>(in);
        for (unsigned int i = 0; i < width; ++i)
            out[i / 8] |= static_cast<uint8_t>((s[i] & 1u) << (7 - i % 8));
    } else if (depth == 4) {
        const uint8_t *s = static_cast<const uint8_t *>(in);
        for (unsigned int i = 0; i < width; ++i)
            out[i / 2] |= static_cast<uint8_t>((s[i] & 0x0Fu) << (i % 2 ? 0 : 4));
    } else if (depth == 12) {
        const uint16_t *s = static_cast<const uint16_t *>(in);
        for (unsigned int i = 0; i + 1 < width; i += 2, out += 3) {
            const unsigned int a = s[i] & 0xFFFu;
            const unsigned int b = s[i + 1] & 0xFFFu;
            out[0] = static_cast<uint8_t>(a >> 4);
            out[1] = static_cast<uint8_t>(((a & 0x0F) << 4) | (b >> 8));
            out[2] = static_cast<uint8_t>(b);
        }
        if (width % 2) {
            const unsigned int a = s[width - 1] & 0xFFFu;
            out[0] = static_cast<uint8_t>(a >> 4);
            out[1] = static_cast<uint8_t>((a & 0x0F) << 4);
        }
    }
}

} // namespace detail
} // namespace kov

// ---- widening and copies -----------------------------------------------------------

DImage DImage::ensureTypedDepth() const
{
    if (!m_bitmap)
        return DImage();
    const unsigned int oldDepth = depth();
    if (!isPackedDepth(oldDepth))
        return *this;
    const unsigned int newDepth = oldDepth == 12 ? 16 : 8;

    DImage result;
    if (!allocateLike(result, *this, width(), height(), newDepth))
        return DImage();

    const unsigned int w = width();
    const unsigned int h = height();
    const uint64_t inStride = bytesPerLine();
    const uint64_t outStride = result.bytesPerLine();
    for (unsigned int c = 0; c < channels(); ++c) {
        const uint8_t *in = planeOf(m_bitmap, c);
        uint8_t *out = planeOf(result.m_bitmap, c);
        if (!in)
            continue;  // a missing source plane widens to the zeros it was allocated with
        for (unsigned int y = 0; y < h; ++y, in += inStride, out += outStride) {
            if (oldDepth == 1)
                unpack1BitRow(out, in, w);
            else if (oldDepth == 4)
                unpack4BitRow(out, in, w);
            else
                unpack12BitRow(reinterpret_cast<uint16_t *>(out), in, w);
        }
    }
    return result;
}

DImage DImage::deepCopy() const
{
    if (!m_bitmap)
        return DImage();
    DImage result;
    if (!allocateLike(result, *this, width(), height(), depth()))
        return DImage();
    const uint64_t size = planeSizeInBytes(m_bitmap);
    for (unsigned int c = 0; c < channels(); ++c) {
        if (const uint8_t *in = planeOf(m_bitmap, c))
            std::memcpy(planeOf(result.m_bitmap, c), in, size);
    }
    return result;
}

// ---- look-up tables ----------------------------------------------------------------------

namespace {

// Maps every plane of `source` through its table into `target`. The caller
// checked that each table reads samples of the source's size and writes
// samples of the target's size. False when a table refuses its planes.
template <typename TableOf>
bool applyTables(const DImage &source, DImage &target, TableOf tableOf)
{
    const uint64_t count = source.numPixels();
    const ImageBitmap *in = source.bitmap();
    ImageBitmap *out = target.bitmap();
    for (unsigned int c = 0; c < source.channels(); ++c) {
        const uint8_t *from = planeOf(in, c);
        if (!from)
            continue;
        if (!tableOf(c).apply(from, planeOf(out, c), count))
            return false;
    }
    return true;
}

} // namespace

DImage DImage::convertDepth(unsigned int newDepth, int generator, unsigned int newPixelType) const
{
    if (!m_bitmap)
        return DImage();
    try {
        // Tables read only the eight sample types: packed samples are widened first.
        const DImage source = ensureTypedDepth();
        if (source.isEmpty() || !kov::isSampleType(source.depth(), source.pixelType()))
            return DImage();
        const unsigned int outType = newPixelType ? newPixelType : source.pixelType();
        if (!kov::isSampleType(newDepth, outType))
            return DImage();

        DImage result;
        if (!allocateLike(result, source, width(), height(), newDepth))
            return DImage();
        result.m_bitmap->info.pixelType = outType;

        // One channel at a time: the tables of a many-channel 16-bit image
        // would otherwise all be held at once, for the same result.
        const DHistogram output(newDepth, outType);
        const uint64_t count = source.numPixels();
        DLut table;
        const bool applied = applyTables(source, result, [&](unsigned int c) -> const DLut & {
            const DHistogram input(source.depth(), planeOf(source.m_bitmap, c), count,
                                   source.pixelType());
            table = DLut(input, output, generator);
            return table;
        });
        return applied ? result : DImage();
    } catch (const std::bad_alloc &) {
        return DImage();
    }
}

DImage DImage::toDepth(unsigned int newDepth) const
{
    if (!m_bitmap)
        return DImage();
    if (newDepth == depth())
        return *this;
    return convertDepth(newDepth, 1, kov::PixelUnsigned);
}

DImage DImage::applyLuts(const DLutList &luts) const
{
    if (!m_bitmap)
        return DImage();
    if (luts.size() < channels())
        return *this;
    try {
        const DImage source = ensureTypedDepth();
        if (source.isEmpty())
            return DImage();
        const unsigned int outDepth = luts.outputDepth();
        const unsigned int outType = luts.outputPixelType();
        if (!kov::isSampleType(outDepth, outType))
            return DImage();
        // A table reads its input type and writes its output type over the
        // whole plane: any other size would run past one of the planes.
        for (unsigned int c = 0; c < source.channels(); ++c) {
            const DLut &lut = luts[c];
            if (lut.input().depth() != source.depth() || lut.output().depth() != outDepth ||
                lut.output().pixelType() != outType)
                return DImage();
        }

        DImage result;
        if (!allocateLike(result, source, width(), height(), outDepth))
            return DImage();
        result.m_bitmap->info.pixelType = outType;
        const bool applied =
            applyTables(source, result, [&](unsigned int c) -> const DLut & { return luts[c]; });
        return applied ? result : DImage();
    } catch (const std::bad_alloc &) {
        return DImage();
    }
}
