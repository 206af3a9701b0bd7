#pragma once
// Internals shared by the DImage conversion and operation files: the choice
// of element type from (depth, pixelType), the type maxima, raw packed-row
// access and the description copy every new image starts from. Not part of
// the library's interface.

#include <cstdint>
#include <limits>
#include <new>

#include "dimage.h"

namespace kov {
namespace detail {

// Calls op(T()) with the element type of the pair, testing the eight pairs
// in their fixed order; false, calling nothing, for any other pair.
template <typename Op>
bool withSampleType(unsigned int depth, unsigned int pixelType, Op &&op)
{
    if (pixelType == PixelUnsigned) {
        if (depth == 8) { op(uint8_t()); return true; }
        if (depth == 16) { op(uint16_t()); return true; }
        if (depth == 32) { op(uint32_t()); return true; }
    } else if (pixelType == PixelSigned) {
        if (depth == 8) { op(int8_t()); return true; }
        if (depth == 16) { op(int16_t()); return true; }
        if (depth == 32) { op(int32_t()); return true; }
    } else if (pixelType == PixelFloat) {
        if (depth == 32) { op(float()); return true; }
        if (depth == 64) { op(double()); return true; }
    }
    return false;
}

inline bool isSampleType(unsigned int depth, unsigned int pixelType)
{
    return withSampleType(depth, pixelType, [](auto) {});
}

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

// A (depth, pixelType) pair the look-up tables can write: 8-, 16- and 32-bit
// integers, 32-bit float and 64-bit double.
inline bool isWritableLutOutput(unsigned int depth, unsigned int pixelType)
{
    if (pixelType == PixelUnsigned || pixelType == PixelSigned)
        return depth == 8 || depth == 16 || depth == 32;
    if (pixelType == PixelFloat)
        return depth == 32 || depth == 64;
    return false;
}

// The plane of channel c, or null for a channel the record cannot hold.
inline uint8_t *planeOf(const ImageBitmap *bitmap, unsigned int c)
{
    return c < kMaxChannels ? static_cast<uint8_t *>(bitmap->bits[c]) : nullptr;
}

// Gives `target` (freshly allocated with the new geometry) the source's whole
// description, keeping the target's own width, height, channels and depth,
// which match its planes.
inline void copyDescription(const ImageBitmap &source, ImageBitmap &target)
{
    const ImageInfo own = target.info;
    target.info = source.info;
    target.info.width = own.width;
    target.info.height = own.height;
    target.info.channels = own.channels;
    target.info.depth = own.depth;
}

// Raw packed samples (no scaling) of a row, the top bits of each byte first.
// 1- and 4-bit samples go to bytes, 12-bit ones to 16-bit values 0 to 4095.
void unpackRawRow(unsigned int depth, const uint8_t *in, void *out, unsigned int width);
// The reverse: `width` raw samples packed into a row of ceil(depth x width
// / 8) bytes; the padding bits of the last byte are 0.
void packRawRow(unsigned int depth, const void *in, uint8_t *out, unsigned int width);

} // namespace detail
} // namespace kov
