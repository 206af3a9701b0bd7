// Pixel and channel operations of DImage: region, half size, negative,
// threshold, per-sample minimum and maximum, channel remapping. Rotation
// lives in dimage_rotate.cpp.
//
// roi, halfSize and negative return new images; threshold, pixelMin,
// pixelMax and the channel remapping change the shared bitmap in place.
// Packed 1-, 4- and 12-bit images are handled bit by bit, never as whole
// bytes of samples that do not fill them.

#include "dimage.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dimage_halfrow_p.h"
#include "dimage_ops_p.h"
#include "dstring.h"
#include "kovparallel.h"

using namespace kov::detail;

namespace {

// ---- region -----------------------------------------------------------------------------

// Copies `bitCount` bits of a row starting at bit `bitOffset` to the start of
// `out` and clears the padding bits of the last output byte. Reads stay
// within the `inBytes` bytes of the source row.
void copyRowBits(const uint8_t *in, uint64_t inBytes, uint64_t bitOffset, uint64_t bitCount,
                 uint8_t *out)
{
    const uint64_t outBytes = (bitCount + 7) / 8;
    const uint64_t first = bitOffset / 8;
    const unsigned int shift = static_cast<unsigned int>(bitOffset % 8);
    if (shift == 0) {
        std::memcpy(out, in + first, outBytes);
    } else {
        for (uint64_t i = 0; i < outBytes; ++i) {
            const uint64_t at = first + i;
            const unsigned int high = static_cast<unsigned int>(in[at]) << shift;
            const unsigned int low = at + 1 < inBytes ? in[at + 1] >> (8 - shift) : 0u;
            out[i] = static_cast<uint8_t>(high | low);
        }
    }
    if (const unsigned int used = static_cast<unsigned int>(bitCount % 8))
        out[outBytes - 1] &= static_cast<uint8_t>(0xFFu << (8 - used));
}

// ---- half size ----------------------------------------------------------------------------

// The sum of four samples needs two more bits than one sample.
template <typename T> struct SumOf { using type = T; };
template <> struct SumOf<uint8_t> { using type = uint32_t; };
template <> struct SumOf<uint16_t> { using type = uint32_t; };
template <> struct SumOf<uint32_t> { using type = uint64_t; };
template <> struct SumOf<int8_t> { using type = int32_t; };
template <> struct SumOf<int16_t> { using type = int32_t; };
template <> struct SumOf<int32_t> { using type = int64_t; };

// Output x of a row pair: the four samples at 2x and 2x + 1 of both rows;
// integers divided by 4 truncated toward zero, floats times 0.25.
template <typename T>
void halfRowScalar(const T *r0, const T *r1, T *out, unsigned int from, unsigned int to)
{
    using Sum = typename SumOf<T>::type;
    for (unsigned int x = from; x < to; ++x) {
        const Sum sum = Sum(r0[2 * x]) + Sum(r0[2 * x + 1]) + Sum(r1[2 * x]) + Sum(r1[2 * x + 1]);
        if constexpr (std::is_floating_point<T>::value)
            out[x] = sum * T(0.25);
        else
            out[x] = static_cast<T>(sum / 4);
    }
}

template <typename T>
void halfRow(const T *r0, const T *r1, T *out, unsigned int outWidth)
{
    halfRowScalar(r0, r1, out, 0, outWidth);
}

#if defined(__SSE2__)
// The AVX2 kernels' share of a row, when the processor has them: the SSE2
// loops and the plain one finish what is left.
template <typename T>
unsigned int halfRowAvx2(const T *r0, const T *r1, T *out, unsigned int outWidth)
{
    static const bool available = kov_halfrow_avx2::available();
    return available ? kov_halfrow_avx2::halfRow(r0, r1, out, outWidth) : 0u;
}

// Sixteen outputs per step: pairs summed in 16-bit lanes (at most 1020).
template <>
void halfRow<uint8_t>(const uint8_t *r0, const uint8_t *r1, uint8_t *out, unsigned int outWidth)
{
    const __m128i low = _mm_set1_epi16(0x00FF);
    unsigned int x = halfRowAvx2(r0, r1, out, outWidth);
    for (; x + 16 <= outWidth; x += 16) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r0 + 2 * x));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r0 + 2 * x + 16));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r1 + 2 * x));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r1 + 2 * x + 16));
        __m128i s0 = _mm_add_epi16(_mm_and_si128(a0, low), _mm_srli_epi16(a0, 8));
        s0 = _mm_add_epi16(s0, _mm_add_epi16(_mm_and_si128(b0, low), _mm_srli_epi16(b0, 8)));
        __m128i s1 = _mm_add_epi16(_mm_and_si128(a1, low), _mm_srli_epi16(a1, 8));
        s1 = _mm_add_epi16(s1, _mm_add_epi16(_mm_and_si128(b1, low), _mm_srli_epi16(b1, 8)));
        const __m128i packed = _mm_packus_epi16(_mm_srli_epi16(s0, 2), _mm_srli_epi16(s1, 2));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), packed);
    }
    halfRowScalar(r0, r1, out, x, outWidth);
}

// Eight outputs per step: pairs summed in 32-bit lanes; the quotients fit 16
// bits and are packed through the signed range (SSE2 has no unsigned pack).
template <>
void halfRow<uint16_t>(const uint16_t *r0, const uint16_t *r1, uint16_t *out, unsigned int outWidth)
{
    const __m128i low = _mm_set1_epi32(0xFFFF);
    const __m128i bias32 = _mm_set1_epi32(0x8000);
    const __m128i bias16 = _mm_set1_epi16(static_cast<short>(0x8000));
    unsigned int x = halfRowAvx2(r0, r1, out, outWidth);
    for (; x + 8 <= outWidth; x += 8) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r0 + 2 * x));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r0 + 2 * x + 8));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r1 + 2 * x));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r1 + 2 * x + 8));
        __m128i s0 = _mm_add_epi32(_mm_and_si128(a0, low), _mm_srli_epi32(a0, 16));
        s0 = _mm_add_epi32(s0, _mm_add_epi32(_mm_and_si128(b0, low), _mm_srli_epi32(b0, 16)));
        __m128i s1 = _mm_add_epi32(_mm_and_si128(a1, low), _mm_srli_epi32(a1, 16));
        s1 = _mm_add_epi32(s1, _mm_add_epi32(_mm_and_si128(b1, low), _mm_srli_epi32(b1, 16)));
        s0 = _mm_sub_epi32(_mm_srli_epi32(s0, 2), bias32);
        s1 = _mm_sub_epi32(_mm_srli_epi32(s1, 2), bias32);
        const __m128i packed = _mm_xor_si128(_mm_packs_epi32(s0, s1), bias16);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), packed);
    }
    halfRowScalar(r0, r1, out, x, outWidth);
}
#endif

template <typename T>
void halfPlane(const uint8_t *in, uint64_t inStride, uint8_t *out, uint64_t outStride,
               unsigned int outWidth, unsigned int outHeight)
{
    for (unsigned int y = 0; y < outHeight; ++y) {
        const uint8_t *r0 = in + 2 * uint64_t(y) * inStride;
        halfRow(reinterpret_cast<const T *>(r0), reinterpret_cast<const T *>(r0 + inStride),
                reinterpret_cast<T *>(out + y * outStride), outWidth);
    }
}

// Packed planes: each row pair is unpacked to raw values, averaged like 8-
// or 16-bit samples and packed again.
bool halfPackedPlane(unsigned int depth, const uint8_t *in, uint64_t inStride, unsigned int inWidth,
                     uint8_t *out, uint64_t outStride, unsigned int outWidth, unsigned int outHeight)
{
    const size_t element = depth == 12 ? 2 : 1;
    std::vector<uint8_t> rows;
    try {
        rows.resize((2 * size_t(inWidth) + outWidth) * element);
    } catch (const std::bad_alloc &) {
        return false;
    }
    uint8_t *r0 = rows.data();
    uint8_t *r1 = r0 + inWidth * element;
    uint8_t *o = r1 + inWidth * element;
    for (unsigned int y = 0; y < outHeight; ++y) {
        const uint8_t *src = in + 2 * uint64_t(y) * inStride;
        unpackRawRow(depth, src, r0, inWidth);
        unpackRawRow(depth, src + inStride, r1, inWidth);
        if (element == 2)
            halfRow(reinterpret_cast<const uint16_t *>(r0), reinterpret_cast<const uint16_t *>(r1),
                    reinterpret_cast<uint16_t *>(o), outWidth);
        else
            halfRow(r0, r1, o, outWidth);
        packRawRow(depth, o, out + y * outStride, outWidth);
    }
    return true;
}

// ---- negative -------------------------------------------------------------------------------

// Integers of every width: the complement of each byte is the complement of
// each sample, max - v for unsigned and -1 - v for signed samples, which
// never overflows.
void complementBytes(const uint8_t *in, uint8_t *out, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>(~in[i]);
}

template <typename T>
void negateFloats(const uint8_t *in, uint8_t *out, uint64_t count)
{
    const T *s = reinterpret_cast<const T *>(in);
    T *d = reinterpret_cast<T *>(out);
    for (uint64_t i = 0; i < count; ++i)
        d[i] = -s[i];
}

// ---- threshold, minimum, maximum ------------------------------------------------------

// Channels may share a plane (after remapChannels); a plane is thresholded
// once, since a second pass would turn the zeros of a threshold at or below
// zero into maxima.
template <typename T>
void thresholdPlanes(ImageBitmap *bitmap, uint64_t count, double t)
{
    const T high = sampleMaximum<T>();
    const unsigned int channels = bitmap->info.channels;
    for (unsigned int c = 0; c < channels; ++c) {
        T *p = reinterpret_cast<T *>(planeOf(bitmap, c));
        if (!p || std::find(bitmap->bits, bitmap->bits + c, bitmap->bits[c]) != bitmap->bits + c)
            continue;
        for (uint64_t i = 0; i < count; ++i)
            p[i] = t > static_cast<double>(p[i]) ? T(0) : high;
    }
}

// Compared so that a NaN on either side keeps the own sample.
template <typename T>
void minRow(T *a, const T *b, unsigned int width)
{
    for (unsigned int x = 0; x < width; ++x)
        a[x] = b[x] < a[x] ? b[x] : a[x];
}

template <typename T>
void maxRow(T *a, const T *b, unsigned int width)
{
    for (unsigned int x = 0; x < width; ++x)
        a[x] = a[x] < b[x] ? b[x] : a[x];
}

// rowOp(own row, other's row, width) over every row of every channel, with
// the own pixel type deciding the element type; false, changing nothing,
// for a damaged record, when width, height, channels or depth differ or for
// a pair outside the eight.
template <typename RowOp>
bool combineSamples(DImage &image, const DImage &other, RowOp rowOp)
{
    if (!image.bitmap() || image.channels() > kov::kMaxChannels ||
        image.width() != other.width() || image.height() != other.height() ||
        image.channels() != other.channels() || image.depth() != other.depth())
        return false;
    return kov::withSampleType(image.depth(), image.pixelType(), [&](auto sample) {
        using T = decltype(sample);
        image.forEachRowPair<T>(other, [&](T *a, const T *b, unsigned int w) { rowOp(a, b, w); });
    });
}

} // namespace

// ---- region -----------------------------------------------------------------------------------

DImage DImage::roi(unsigned int x, unsigned int y, unsigned int w, unsigned int h) const
{
    if (!m_bitmap)
        return DImage();
    const unsigned int fullW = width();
    const unsigned int fullH = height();
    if (x == 0 && y == 0 && w == fullW && h == fullH)
        return *this;
    // Written as "w > W - x" so that no sum can wrap.
    if (x >= fullW)
        x = 0;
    if (w > fullW - x)
        w = fullW - x;
    if (y >= fullH)
        y = 0;
    if (h > fullH - y)
        h = fullH - y;

    DImage result;
    if (!allocateLike(result, *this, w, h, depth()))
        return DImage();

    const uint64_t bits = depth();
    const uint64_t inStride = bytesPerLine();
    const uint64_t outStride = result.bytesPerLine();
    for (unsigned int c = 0; c < channels(); ++c) {
        const uint8_t *in = planeOf(m_bitmap, c);
        uint8_t *out = planeOf(result.m_bitmap, c);
        if (!in)
            continue;
        in += uint64_t(y) * inStride;
        for (unsigned int row = 0; row < h; ++row, in += inStride, out += outStride)
            copyRowBits(in, inStride, x * bits, w * bits, out);
    }
    return result;
}

// ---- half size -------------------------------------------------------------------------------

DImage DImage::halfSize() const
{
    if (!m_bitmap)
        return DImage();
    const unsigned int d = depth();
    const bool packed = isPackedDepth(d);
    if (!packed && !kov::isSampleType(d, pixelType()))
        return DImage();
    const unsigned int outW = width() / 2;
    const unsigned int outH = height() / 2;
    if (outW == 0 || outH == 0)
        return DImage();

    try {
        DImage result;
        if (!allocateLike(result, *this, outW, outH, d))
            return DImage();

        const uint64_t inStride = bytesPerLine();
        const uint64_t outStride = result.bytesPerLine();
        // Bands of output rows: each reads its own two source rows per
        // output row and writes only its rows.
        const uint32_t bands = kov::bandCount(2 * uint64_t(outH) * inStride, outH);
        for (unsigned int c = 0; c < channels(); ++c) {
            const uint8_t *in = planeOf(m_bitmap, c);
            uint8_t *out = planeOf(result.m_bitmap, c);
            if (!in)
                continue;
            std::atomic<bool> made{true};
            const bool ran = kov::runBands(bands, [&](uint32_t band) {
                const uint64_t y0 = kov::bandBegin(band, bands, outH);
                const auto rows = static_cast<unsigned int>(kov::bandEnd(band, bands, outH) - y0);
                const uint8_t *bandIn = in + 2 * y0 * inStride;
                uint8_t *bandOut = out + y0 * outStride;
                if (packed) {
                    if (!halfPackedPlane(d, bandIn, inStride, width(), bandOut, outStride, outW, rows))
                        made = false;
                    return;
                }
                kov::withSampleType(d, pixelType(), [&](auto sample) {
                    halfPlane<decltype(sample)>(bandIn, inStride, bandOut, outStride, outW, rows);
                });
            });
            if (!ran || !made)
                return DImage();
        }

        result.m_tags = m_tags;
        scaleResolutionTags(result.m_tags, width(), height(), outW, outH);
        return result;
    } catch (const std::bad_alloc &) {
        return DImage();
    }
}

// ---- negative ---------------------------------------------------------------------------------

DImage DImage::negative() const
{
    if (!m_bitmap)
        return DImage();
    DImage result;
    if (!allocateLike(result, *this, width(), height(), depth()))
        return DImage();

    const unsigned int d = depth();
    const unsigned int type = pixelType();
    const uint64_t size = planeSizeInBytes(m_bitmap);
    const uint64_t stride = bytesPerLine();
    const unsigned int padding = static_cast<unsigned int>((uint64_t(width()) * d) % 8);
    for (unsigned int c = 0; c < channels(); ++c) {
        const uint8_t *in = planeOf(m_bitmap, c);
        uint8_t *out = planeOf(result.m_bitmap, c);
        if (!in)
            continue;
        if (type == kov::PixelFloat && d == 32) {
            negateFloats<float>(in, out, numPixels());
        } else if (type == kov::PixelFloat && d == 64) {
            negateFloats<double>(in, out, numPixels());
        } else if (kov::isSampleType(d, type) || isPackedDepth(d)) {
            complementBytes(in, out, size);
            // Packed rows end on a byte boundary: their padding stays 0.
            if (padding)
                for (uint64_t y = 0; y < height(); ++y)
                    out[y * stride + stride - 1] &= static_cast<uint8_t>(0xFFu << (8 - padding));
        } else {
            std::memcpy(out, in, size);
        }
    }
    return result;
}

// ---- threshold, minimum, maximum -------------------------------------------------------

bool DImage::threshold(double t)
{
    if (!m_bitmap || channels() > kov::kMaxChannels)
        return false;
    ImageBitmap *bitmap = m_bitmap;
    const uint64_t count = numPixels();
    return kov::withSampleType(depth(), pixelType(), [&](auto sample) {
        thresholdPlanes<decltype(sample)>(bitmap, count, t);
    });
}

bool DImage::pixelMin(const DImage &other)
{
    return combineSamples(*this, other,
                          [](auto *a, const auto *b, unsigned int w) { minRow(a, b, w); });
}

bool DImage::pixelMax(const DImage &other)
{
    return combineSamples(*this, other,
                          [](auto *a, const auto *b, unsigned int w) { maxRow(a, b, w); });
}

// ---- channels ---------------------------------------------------------------------------------

void DImage::remapChannels(const std::vector<int> &map)
{
    if (!m_bitmap || map.size() > kov::kMaxChannels)
        return;
    ImageBitmap &bitmap = *m_bitmap;
    const int n = static_cast<int>(std::min(bitmap.info.channels, kov::kMaxChannels));
    const auto inRange = [n](int source) { return source >= 0 && source < n; };

    // Everything that can fail comes first, so a failure changes nothing.
    uint8_t *zeroPlane = nullptr;
    if (!std::all_of(map.begin(), map.end(), inRange)) {
        zeroPlane = allocPlane(planeSizeInBytes(bitmap.info));
        if (!zeroPlane)
            return;
    }
    try {
        if (!m_tags.empty()) {
            std::vector<std::string> names(static_cast<size_t>(n));
            for (int c = 0; c < n; ++c)
                names[c] = m_tags.getTag(DString::format("channel_%d_name", c));
            DTagMap tags(m_tags);
            for (size_t i = 0; i < map.size(); ++i)
                tags.setTag(DString::format("channel_%d_name", static_cast<int>(i)),
                            inRange(map[i]) ? names[map[i]] : std::string("empty"));
            m_tags.swap(tags);
        }
    } catch (const std::bad_alloc &) {
        freePlane(zeroPlane);
        return;
    }

    void *planes[kov::kMaxChannels] = {};
    for (size_t i = 0; i < map.size(); ++i)
        planes[i] = inRange(map[i]) ? bitmap.bits[map[i]] : zeroPlane;
    for (int c = 0; c < n; ++c) {
        void *old = bitmap.bits[c];
        if (!old || std::find(planes, planes + map.size(), old) != planes + map.size())
            continue;
        // Forget every channel that shares the block before its one free.
        std::replace(bitmap.bits + c, bitmap.bits + n, old, static_cast<void *>(nullptr));
        freePlane(old);
    }
    std::copy(planes, planes + kov::kMaxChannels, bitmap.bits);
    bitmap.info.channels = static_cast<uint32_t>(map.size());
}

void DImage::keepChannel(int channel)
{
    remapChannels(std::vector<int>(1, channel));
}
