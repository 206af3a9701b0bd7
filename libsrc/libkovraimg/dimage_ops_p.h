#pragma once
// Internals shared by the DImage conversion and operation files: the type
// maxima, raw packed-row access, the allocation every new image starts from
// and the resolution tags of a resized image. Not part of the library's
// interface. The choice of element type is kov::withSampleType
// (imagebitmap.h).

#include <cstdint>
#include <limits>
#include <new>

#include "dimage.h"

namespace kov {
namespace detail {

// The "type maximum" of the threshold: the largest value, the largest finite
// one for floating point.
template <typename T>
constexpr T sampleMaximum()
{
    return std::numeric_limits<T>::max();
}

inline bool isPackedDepth(unsigned int depth)
{
    return depth == 1 || depth == 4 || depth == 12;
}

// The plane of channel c, or null for a channel the record cannot hold.
inline uint8_t *planeOf(const ImageBitmap *bitmap, unsigned int c)
{
    return c < kMaxChannels ? static_cast<uint8_t *>(bitmap->bits[c]) : nullptr;
}

// Makes `result` a new image of width x height with `depth`-bit samples,
// the source's channels and the source's whole description otherwise
// (pixel type, palette, resolution, dimensions, ...). False when its planes
// cannot be had.
inline bool allocateLike(DImage &result, const DImage &source, unsigned int width,
                         unsigned int height, unsigned int depth)
{
    if (!source.bitmap() || result.allocate(width, height, source.channels(), depth) != 0)
        return false;
    ImageInfo &info = result.bitmap()->info;
    info = source.bitmap()->info;
    info.width = width;
    info.height = height;
    info.depth = depth;
    return true;
}

// Raw packed samples (no scaling) of a row, the top bits of each byte first.
// 1- and 4-bit samples go to bytes, 12-bit ones to 16-bit values 0 to 4095.
void unpackRawRow(unsigned int depth, const uint8_t *in, void *out, unsigned int width);
// The reverse: `width` raw samples packed into a row of ceil(depth x width
// / 8) bytes; the padding bits of the last byte are 0.
void packRawRow(unsigned int depth, const void *in, uint8_t *out, unsigned int width);

// "pixel_resolution_x" and "_y", when present, multiplied by source size /
// target size, so that a resized image keeps its physical size. A side
// resized to 0 has no pixel size to speak of: its key is left alone rather
// than becoming infinite. May throw std::bad_alloc.
void scaleResolutionTags(DTagMap &tags, uint32_t srcW, uint32_t srcH, uint32_t width,
                         uint32_t height);

} // namespace detail
} // namespace kov
