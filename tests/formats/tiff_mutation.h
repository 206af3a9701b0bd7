#pragma once
// In-place changes of the fields of little-endian classic TIFF files, for
// tests that make a hostile file from a good one.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <vector>

inline uint32_t get32(const std::vector<uint8_t> &b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

inline uint16_t get16(const std::vector<uint8_t> &b, size_t at)
{
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

inline void put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void put16(std::vector<uint8_t> &b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Offset of directory n.
inline size_t ifdOffset(const std::vector<uint8_t> &b, uint32_t n)
{
    size_t at = get32(b, 4);
    for (uint32_t i = 0; i < n; ++i)
        at = get32(b, at + 2 + get16(b, at) * 12);
    return at;
}

// Offset of the entry with the tag in directory n.
inline size_t entryOffset(const std::vector<uint8_t> &b, uint16_t tag, uint32_t n = 0)
{
    const size_t ifd = ifdOffset(b, n);
    for (uint16_t i = 0; i < get16(b, ifd); ++i) {
        const size_t at = ifd + 2 + i * 12;
        if (get16(b, at) == tag)
            return at;
    }
    ADD_FAILURE() << "no tag " << tag;
    return 0;
}

// Sets an entry's single value (SHORT or LONG) in place.
inline void setValue(std::vector<uint8_t> &b, uint16_t tag, uint32_t value, uint32_t n = 0)
{
    const size_t at = entryOffset(b, tag, n);
    if (get16(b, at + 2) == TIFF_SHORT)
        put16(b, at + 8, static_cast<uint16_t>(value));
    else
        put32(b, at + 8, value);
}

// Element i of an array entry (SHORT or LONG) of directory n, held in the
// entry itself or at its offset.
inline size_t elementOffset(const std::vector<uint8_t> &b, uint16_t tag, uint32_t i, uint32_t n = 0)
{
    const size_t at = entryOffset(b, tag, n);
    const size_t size = get16(b, at + 2) == TIFF_SHORT ? 2 : 4;
    return get32(b, at + 4) * size <= 4 ? at + 8 + i * size : get32(b, at + 8) + i * size;
}

inline uint32_t getElement(const std::vector<uint8_t> &b, uint16_t tag, uint32_t i, uint32_t n = 0)
{
    const size_t at = elementOffset(b, tag, i, n);
    return get16(b, entryOffset(b, tag, n) + 2) == TIFF_SHORT ? get16(b, at) : get32(b, at);
}

inline void setElement(std::vector<uint8_t> &b, uint16_t tag, uint32_t i, uint32_t value, uint32_t n = 0)
{
    const size_t at = elementOffset(b, tag, i, n);
    if (get16(b, entryOffset(b, tag, n) + 2) == TIFF_SHORT)
        put16(b, at, static_cast<uint16_t>(value));
    else
        put32(b, at, value);
}
