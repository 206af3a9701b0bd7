// Sample shuffling of the TIFF codec: splitting interleaved (contiguous)
// samples into one plane per channel, for byte-sized and packed depths alike,
// and the inversion of WhiteIsZero pages.

#include <cstring>

#include "tiffinternal.h"

namespace {

// Moves pixel data between the file's interleaved layout and the bitmap's planes, and flips
// finished planes in place. deinterleaveSamples picks a route by depth: whole samples are copied,
// while packed ones go bit by bit through loadBits and storeBits. invertMinIsWhite works on a
// whole bitmap, and readTiffPage calls it once the page has decoded without error. Nothing is kept
// between calls, so rows or tiles can be split in any order.
template <typename T>
void deinterleaveTyped(const uint8_t *source, uint32_t channels, uint32_t width,
                       uint8_t *const *rows, uint32_t x0)
{
    // Loads and stores go through memcpy: a caller's plane need not be
    // aligned for T, and the compiler makes plain moves of them.
    const uint64_t stride = static_cast<uint64_t>(channels) * sizeof(T);
    // Channel c starts c samples into the source and advances by a whole pixel: with three 16-bit
    // channels, channel 1 reads bytes 2, 8, 14.
    for (uint32_t c = 0; c < channels; ++c) {
        // x0 shifts only the target column; the source is read from its first pixel, so a tile can
        // land in the middle of a row.
        uint8_t *target = rows[c] + static_cast<uint64_t>(x0) * sizeof(T);
        const uint8_t *from = source + static_cast<uint64_t>(c) * sizeof(T);
        for (uint32_t x = 0; x < width; ++x)
            std::memcpy(target + static_cast<uint64_t>(x) * sizeof(T), from + x * stride, sizeof(T));
    }
}

// Bits [bit, bit + count) of a most-significant-bit-first row; count <= 12,
// touching only the bytes that hold them.
uint32_t loadBits(const uint8_t *row, uint64_t bit, uint32_t count)
{
    const uint8_t *p = row + (bit >> 3);
    const uint32_t shift = static_cast<uint32_t>(bit & 7);
    // For 12 bits at bit 12, shift is 4 and two bytes are read; from CD EF the window becomes
    // CDEF00, and shifting right by 8 under the mask gives DEF.
    const uint32_t bytes = (shift + count + 7) / 8;
    uint32_t window = 0;
    for (uint32_t i = 0; i < bytes; ++i)
        window = (window << 8) | p[i];
    window <<= (3 - bytes) * 8;
    return (window >> (24 - shift - count)) & ((1u << count) - 1);
}

// Reads, merges and writes back the touched bytes, because a neighbouring sample may share the
// first or last of them and must survive.
void storeBits(uint8_t *row, uint64_t bit, uint32_t count, uint32_t value)
{
    uint8_t *p = row + (bit >> 3);
    const uint32_t shift = static_cast<uint32_t>(bit & 7);
    const uint32_t bytes = (shift + count + 7) / 8;
    uint32_t window = 0;
    for (uint32_t i = 0; i < bytes; ++i)
        window = (window << 8) | p[i];
    window <<= (3 - bytes) * 8;
    const uint32_t position = 24 - shift - count;
    const uint32_t mask = ((1u << count) - 1) << position;
    window = (window & ~mask) | ((value << position) & mask);
    for (uint32_t i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(window >> (16 - 8 * i));
}

void deinterleavePacked(const uint8_t *source, uint32_t channels, uint32_t depth, uint32_t width,
                        uint8_t *const *rows, uint32_t x0)
{
    // Runs on across channels and pixels without a gap, since packed samples follow each other
    // with no padding inside the row.
    uint64_t bit = 0;
    for (uint32_t x = 0; x < width; ++x) {
        const uint64_t targetBit = static_cast<uint64_t>(x0 + x) * depth;
        for (uint32_t c = 0; c < channels; ++c, bit += depth)
            storeBits(rows[c], targetBit, depth, loadBits(source, bit, depth));
    }
}

bool seenBefore(void *const *bits, uint32_t channel)
{
    // Channel 0 has nothing before it and gives false.
    for (uint32_t c = 0; c < channel; ++c) {
        if (bits[c] == bits[channel])
            return true;
    }
    return false;
}

template <typename T>
void negate(uint8_t *plane, uint64_t count)
{
    // Negation by value also turns 0.0 into -0.0; memcpy keeps it valid for unaligned planes.
    for (uint64_t i = 0; i < count; ++i) {
        T v;
        std::memcpy(&v, plane + i * sizeof(T), sizeof(T));
        v = -v;
        std::memcpy(plane + i * sizeof(T), &v, sizeof(T));
    }
}

} // namespace

void deinterleaveSamples(const uint8_t *source, uint32_t channels, uint32_t depth,
                         uint32_t width, uint8_t *const *rows, uint32_t x0)
{
    switch (depth) {
    case 8:
        deinterleaveTyped<uint8_t>(source, channels, width, rows, x0);
        break;
    case 16:
        deinterleaveTyped<uint16_t>(source, channels, width, rows, x0);
        break;
    case 32:
        deinterleaveTyped<uint32_t>(source, channels, width, rows, x0);
        break;
    case 64:
        deinterleaveTyped<uint64_t>(source, channels, width, rows, x0);
        break;
    case 1:
    case 4:
    case 12:
        deinterleavePacked(source, channels, depth, width, rows, x0);
        break;
    // Any other depth leaves the target rows as they were and reports nothing.
    default:
        break;
    }
}

void invertMinIsWhite(ImageBitmap *bitmap)
{
    if (!bitmap)
        return;
    const ImageInfo &info = bitmap->info;
    const uint64_t bytes = planeSizeInBytes(info);
    for (uint32_t c = 0; c < info.channels && c < kov::kMaxChannels; ++c) {
        auto *plane = static_cast<uint8_t *>(bitmap->bits[c]);
        // Channels may share one plane, and inverting it twice would restore the original values.
        if (!plane || seenBefore(bitmap->bits, c))
            continue;
        // Floats are negated, 0.25 becoming -0.25, because flipping all their bits would scramble
        // the exponent; integers are complemented, so an unsigned 8-bit 10 becomes 245.
        if (info.pixelType == kov::PixelFloat && info.depth == 32) {
            negate<float>(plane, bytes / 4);
        } else if (info.pixelType == kov::PixelFloat && info.depth == 64) {
            negate<double>(plane, bytes / 8);
        } else if (info.pixelType == kov::PixelFloat && info.depth == 16) {
            // Half floats: -v is the sign bit flipped.
            for (uint64_t i = 0; i + 2 <= bytes; i += 2) {
                uint16_t v;
                std::memcpy(&v, plane + i, 2);
                v ^= 0x8000u;
                std::memcpy(plane + i, &v, 2);
            }
        } else {
            // ~v for integers of every depth, packed ones included.
            for (uint64_t i = 0; i < bytes; ++i)
                plane[i] = static_cast<uint8_t>(~plane[i]);
        }
    }
}
