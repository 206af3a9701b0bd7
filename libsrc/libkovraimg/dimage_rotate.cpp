// Rotation of DImage by right angles.
//
// A quarter turn is a transpose with one axis reversed. Walking the source
// row by row would write the target one sample per row, a cache miss per
// sample on large planes, so the planes are cut into square tiles that are
// transposed in cache, in N x N blocks held in registers (SSE2 where
// available), and written out as runs of whole target lines. The reversed
// axis costs nothing: the clockwise turn reads the tile's rows bottom-up,
// the counter-clockwise one writes the target rows bottom-up.
//
// Samples are moved by element size only, whatever the pixel type. Packed
// 1-, 4- and 12-bit planes are unpacked to whole elements, turned and packed
// again, so their samples move bit-correctly.

#include "dimage.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "dimage_ops_p.h"

using namespace kov::detail;

namespace {

// One cache line: the unit of prefetches and of streamed runs.
constexpr unsigned int kLineBytes = 64;

// Tiles are this many bytes square: the two tile buffers (32 KB at most)
// stay in cache, and every source and target row is touched in runs of
// whole lines. Measured best among 64 to 512 on large planes.
constexpr unsigned int kTileBytes = 128;
// Planes at least this large are written with streaming stores.
constexpr uint64_t kStreamingBytes = 8u << 20;

enum class Turn { Clockwise, CounterClockwise, Half };

// Asks for the lines of the next tile's part of a source row while this
// tile is being worked on. Into the L2 cache only: a tile's worth of
// requests for the L1 would stall on its few outstanding-miss slots.
inline void prefetchLines(const void *from, size_t bytes)
{
#if defined(__SSE2__)
    const char *p = static_cast<const char *>(from);
    for (size_t offset = 0; offset < bytes; offset += kLineBytes)
        _mm_prefetch(p + offset, _MM_HINT_T2);
#else
    (void)from;
    (void)bytes;
#endif
}

// A run of `Bytes` bytes (whole lines) from a 64-byte aligned buffer to a
// target row, with streaming stores when asked for and the run starts a
// line: a streamed partial line costs far more than a cached store.
template <size_t Bytes>
inline void writeRun(void *target, const void *from, bool streaming)
{
#if defined(__SSE2__)
    if (streaming && reinterpret_cast<uintptr_t>(target) % kLineBytes == 0) {
        __m128i *t = static_cast<__m128i *>(target);
        const __m128i *f = static_cast<const __m128i *>(from);
        for (size_t i = 0; i < Bytes / 16; ++i)
            _mm_stream_si128(t + i, _mm_load_si128(f + i));
        return;
    }
#else
    (void)streaming;
#endif
    std::memcpy(target, from, Bytes);
}

// Streaming stores are weakly ordered: fence them before the plane is used.
inline void finishStreaming()
{
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

// Target row m of a block gets element m of the block's source rows 0 to
// rows - 1, in that order. Strides are in elements and may be negative.
template <typename T>
void transposeScalar(const T *in, ptrdiff_t inStride, T *out, ptrdiff_t outStride,
                     unsigned int rows, unsigned int cols)
{
    for (unsigned int m = 0; m < cols; ++m) {
        T *o = out + ptrdiff_t(m) * outStride;
        for (unsigned int k = 0; k < rows; ++k)
            o[k] = in[ptrdiff_t(k) * inStride + m];
    }
}

#if defined(__SSE2__)
template <typename T> __m128i unpackLow(__m128i a, __m128i b);
template <typename T> __m128i unpackHigh(__m128i a, __m128i b);
template <> inline __m128i unpackLow<uint8_t>(__m128i a, __m128i b) { return _mm_unpacklo_epi8(a, b); }
template <> inline __m128i unpackHigh<uint8_t>(__m128i a, __m128i b) { return _mm_unpackhi_epi8(a, b); }
template <> inline __m128i unpackLow<uint16_t>(__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); }
template <> inline __m128i unpackHigh<uint16_t>(__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); }
template <> inline __m128i unpackLow<uint32_t>(__m128i a, __m128i b) { return _mm_unpacklo_epi32(a, b); }
template <> inline __m128i unpackHigh<uint32_t>(__m128i a, __m128i b) { return _mm_unpackhi_epi32(a, b); }
template <> inline __m128i unpackLow<uint64_t>(__m128i a, __m128i b) { return _mm_unpacklo_epi64(a, b); }
template <> inline __m128i unpackHigh<uint64_t>(__m128i a, __m128i b) { return _mm_unpackhi_epi64(a, b); }

// An N x N block, one 16-byte register per row. Interleaving row k with row
// k + N/2 rotates the bits of every (row, column) address by one place;
// log2(N) rounds swap the row and column bits, which is the transpose.
template <typename T>
void transposeBlock(const T *in, ptrdiff_t inStride, T *out, ptrdiff_t outStride)
{
    constexpr unsigned int N = 16 / sizeof(T);
    __m128i r[N];
    for (unsigned int k = 0; k < N; ++k)
        r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + ptrdiff_t(k) * inStride));
    for (unsigned int round = 1; round < N; round *= 2) {
        __m128i t[N];
        for (unsigned int k = 0; k < N / 2; ++k) {
            t[2 * k] = unpackLow<T>(r[k], r[k + N / 2]);
            t[2 * k + 1] = unpackHigh<T>(r[k], r[k + N / 2]);
        }
        std::copy(t, t + N, r);
    }
    for (unsigned int m = 0; m < N; ++m)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + ptrdiff_t(m) * outStride), r[m]);
}
#else
template <typename T>
void transposeBlock(const T *in, ptrdiff_t inStride, T *out, ptrdiff_t outStride)
{
    constexpr unsigned int N = 16 / sizeof(T);
    transposeScalar(in, inStride, out, outStride, N, N);
}
#endif

// Elements from p to the next cache-line boundary; 0 when p is on one.
template <typename T>
unsigned int elementsToLine(const T *p)
{
    const unsigned int offset = static_cast<unsigned int>(reinterpret_cast<uintptr_t>(p) % kLineBytes);
    return offset ? (kLineBytes - offset) / sizeof(T) : 0;
}

// Source (row i, column j) of a w x h plane goes to target (row j, column
// h - 1 - i) clockwise, to (row w - 1 - j, column i) counter-clockwise.
//
// Tile by tile: the tile's source rows are copied into a small buffer (each
// source line is read once, whole), transposed there in N x N blocks into a
// second buffer, and its rows written out as runs of whole target lines;
// large planes write them with streaming stores, since the target will not
// be read back before it leaves the cache anyway. Working on the planes
// directly would make rows that lie a power of two apart compete for the
// same cache sets. The tile grid starts with a narrower tile where the
// planes' first rows are not line-aligned (heap blocks rarely are), so that
// the other tiles fall on whole lines. False when the buffers cannot be had.
template <typename T>
bool rotateQuarter(const T *src, T *dst, unsigned int w, unsigned int h, Turn turn)
{
    constexpr unsigned int N = 16 / sizeof(T);
    constexpr unsigned int S = kTileBytes / sizeof(T);  // tile side in elements
    struct Buffers {
        alignas(64) T in[S * S];
        alignas(64) T out[S * S];
    };
    std::unique_ptr<Buffers> buffers(new (std::nothrow) Buffers);
    if (!buffers)
        return false;
    T *const in = buffers->in;
    T *const out = buffers->out;
    const bool clockwise = turn == Turn::Clockwise;
    const bool streaming = uint64_t(w) * h * sizeof(T) >= kStreamingBytes;
    const ptrdiff_t W = w;
    const ptrdiff_t H = h;
    const unsigned int firstRows = elementsToLine(dst);
    const unsigned int firstCols = elementsToLine(src);

    // Target columns c0 .. c0 + rows - 1 hold source rows i0 .. i0 + rows - 1.
    for (unsigned int c0 = 0, rows = firstRows ? firstRows : S; c0 < h; c0 += rows, rows = S) {
        rows = std::min(rows, h - c0);
        const unsigned int i0 = clockwise ? h - c0 - rows : c0;
        for (unsigned int j0 = 0, cols = firstCols ? firstCols : S; j0 < w; j0 += cols, cols = S) {
            cols = std::min(cols, w - j0);
            const bool full = rows == S && cols == S;
            const unsigned int nextCols = j0 + cols < w ? std::min(S, w - j0 - cols) : 0;
            // Clockwise the rows are taken bottom-up, so that the transposed
            // rows come out reversed as the target wants them.
            for (unsigned int k = 0; k < rows; ++k) {
                const T *row = src + (clockwise ? ptrdiff_t(i0) + rows - 1 - k : ptrdiff_t(i0) + k) * W;
                if (nextCols)
                    prefetchLines(row + j0 + cols, nextCols * sizeof(T));
                if (full)
                    std::memcpy(in + k * S, row + j0, S * sizeof(T));
                else
                    std::memcpy(in + k * S, row + j0, cols * sizeof(T));
            }
            if (full) {
                for (unsigned int k = 0; k < S; k += N)
                    for (unsigned int m = 0; m < S; m += N)
                        transposeBlock(in + k * S + m, S, out + m * S + k, S);
            } else {
                transposeScalar(in, S, out, S, rows, cols);
            }
            for (unsigned int m = 0; m < cols; ++m) {
                T *target = dst + (clockwise ? ptrdiff_t(j0) + m : W - 1 - j0 - m) * H + c0;
                if (rows == S)
                    writeRun<sizeof(T) * S>(target, out + m * S, streaming);
                else
                    std::memcpy(target, out + m * S, rows * sizeof(T));
            }
        }
    }
    finishStreaming();
    return true;
}

template <typename T>
bool rotatePlane(const uint8_t *in, uint8_t *out, unsigned int w, unsigned int h, Turn turn)
{
    const T *src = reinterpret_cast<const T *>(in);
    T *dst = reinterpret_cast<T *>(out);
    if (turn != Turn::Half)
        return rotateQuarter(src, dst, w, h, turn);
    for (unsigned int i = 0; i < h; ++i) {
        const T *row = src + uint64_t(i) * w;
        std::reverse_copy(row, row + w, dst + uint64_t(h - 1 - i) * w);
    }
    return true;
}

bool rotatePlaneBySize(unsigned int elementBytes, const uint8_t *in, uint8_t *out, unsigned int w,
                       unsigned int h, Turn turn)
{
    switch (elementBytes) {
    case 1: return rotatePlane<uint8_t>(in, out, w, h, turn);
    case 2: return rotatePlane<uint16_t>(in, out, w, h, turn);
    case 4: return rotatePlane<uint32_t>(in, out, w, h, turn);
    case 8: return rotatePlane<uint64_t>(in, out, w, h, turn);
    default: return false;
    }
}

// A packed plane through two unpacked scratch planes (bytes for 1 and 4
// bits, 16-bit values for 12). False when they cannot be had, which is also
// the answer for planes whose widened form would pass the plane limit.
bool rotatePackedPlane(unsigned int depth, const uint8_t *in, uint64_t inStride, uint8_t *out,
                       uint64_t outStride, unsigned int w, unsigned int h, Turn turn)
{
    const unsigned int element = depth == 12 ? 2 : 1;
    const uint64_t size = uint64_t(w) * h * element;
    uint8_t *wide = allocPlane(size);
    uint8_t *turned = allocPlane(size);
    bool ok = wide && turned;
    if (ok) {
        for (unsigned int y = 0; y < h; ++y)
            unpackRawRow(depth, in + y * inStride, wide + uint64_t(y) * w * element, w);
        ok = rotatePlaneBySize(element, wide, turned, w, h, turn);
    }
    if (ok) {
        const unsigned int outW = turn == Turn::Half ? w : h;
        const unsigned int outH = turn == Turn::Half ? h : w;
        for (unsigned int y = 0; y < outH; ++y)
            packRawRow(depth, turned + uint64_t(y) * outW * element, out + y * outStride, outW);
    }
    freePlane(wide);
    freePlane(turned);
    return ok;
}

} // namespace

DImage DImage::rotate(double angle) const
{
    if (!m_bitmap)
        return DImage();
    Turn turn;
    if (angle == 90.0)
        turn = Turn::Clockwise;
    else if (angle == -90.0)
        turn = Turn::CounterClockwise;
    else if (angle == 180.0)
        turn = Turn::Half;
    else
        return *this;

    const unsigned int d = depth();
    const bool packed = isPackedDepth(d);
    if (!packed && d != 8 && d != 16 && d != 32 && d != 64)
        return DImage();
    const unsigned int w = width();
    const unsigned int h = height();
    const bool quarter = turn != Turn::Half;

    try {
        DImage result;
        if (!allocateLike(result, *this, quarter ? h : w, quarter ? w : h, d))
            return DImage();
        for (unsigned int c = 0; c < channels(); ++c) {
            const uint8_t *in = planeOf(m_bitmap, c);
            uint8_t *out = planeOf(result.m_bitmap, c);
            if (!in)
                continue;
            const bool turned = packed ? rotatePackedPlane(d, in, bytesPerLine(), out,
                                                           result.bytesPerLine(), w, h, turn)
                                       : rotatePlaneBySize(d / 8, in, out, w, h, turn);
            if (!turned)
                return DImage();
        }

        result.m_tags = m_tags;
        DTagMap &tags = result.m_tags;
        if (quarter && tags.hasTag("pixel_resolution_x") && tags.hasTag("pixel_resolution_y")) {
            const double x = tags.getTagDouble("pixel_resolution_x");
            const double y = tags.getTagDouble("pixel_resolution_y");
            tags.setTagDouble("pixel_resolution_x", y);
            tags.setTagDouble("pixel_resolution_y", x);
        }
        return result;
    } catch (const std::bad_alloc &) {
        return DImage();
    }
}
