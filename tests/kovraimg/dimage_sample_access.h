#pragma once
// Test helpers for the image operation tests: the eight sample types as a
// table, images of a given type, and sample access by (depth, pixelType).

#include "dimage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

struct SampleType {
    unsigned int depth;
    unsigned int pixelType;
    const char *name;
    double maximum;  // the type maximum of the threshold
};

inline const std::vector<SampleType> &sampleTypes()
{
    static const std::vector<SampleType> types = {
        {8, 1, "u8", 255.0},
        {16, 1, "u16", 65535.0},
        {32, 1, "u32", 4294967295.0},
        {8, 2, "i8", 127.0},
        {16, 2, "i16", 32767.0},
        {32, 2, "i32", 2147483647.0},
        {32, 3, "f32", double(std::numeric_limits<float>::max())},
        {64, 3, "f64", std::numeric_limits<double>::max()},
    };
    return types;
}

inline DImage makeImage(unsigned int width, unsigned int height, unsigned int depth,
                        unsigned int channels = 1, unsigned int pixelType = 1)
{
    DImage image(width, height, depth, channels);
    EXPECT_FALSE(image.isEmpty());
    if (image.bitmap())
        image.bitmap()->info.pixelType = pixelType;
    return image;
}

inline DImage makeImage(unsigned int width, unsigned int height, const SampleType &type,
                        unsigned int channels = 1)
{
    return makeImage(width, height, type.depth, channels, type.pixelType);
}

// Sample i (row-major) of channel c, read by the image's own type.
inline double sampleAt(const DImage &image, int c, uint64_t i)
{
    const uint8_t *p = image.plane(c);
    switch (image.depth() * 10 + image.pixelType()) {
    case 81: return reinterpret_cast<const uint8_t *>(p)[i];
    case 161: return reinterpret_cast<const uint16_t *>(p)[i];
    case 321: return reinterpret_cast<const uint32_t *>(p)[i];
    case 82: return reinterpret_cast<const int8_t *>(p)[i];
    case 162: return reinterpret_cast<const int16_t *>(p)[i];
    case 322: return reinterpret_cast<const int32_t *>(p)[i];
    case 323: return reinterpret_cast<const float *>(p)[i];
    case 643: return reinterpret_cast<const double *>(p)[i];
    default: ADD_FAILURE() << "no sample type for depth " << image.depth(); return 0;
    }
}

inline void setSample(DImage &image, int c, uint64_t i, double v)
{
    uint8_t *p = image.plane(c);
    switch (image.depth() * 10 + image.pixelType()) {
    case 81: reinterpret_cast<uint8_t *>(p)[i] = static_cast<uint8_t>(v); break;
    case 161: reinterpret_cast<uint16_t *>(p)[i] = static_cast<uint16_t>(v); break;
    case 321: reinterpret_cast<uint32_t *>(p)[i] = static_cast<uint32_t>(v); break;
    case 82: reinterpret_cast<int8_t *>(p)[i] = static_cast<int8_t>(v); break;
    case 162: reinterpret_cast<int16_t *>(p)[i] = static_cast<int16_t>(v); break;
    case 322: reinterpret_cast<int32_t *>(p)[i] = static_cast<int32_t>(v); break;
    case 323: reinterpret_cast<float *>(p)[i] = static_cast<float>(v); break;
    case 643: reinterpret_cast<double *>(p)[i] = v; break;
    default: ADD_FAILURE() << "no sample type for depth " << image.depth(); break;
    }
}

inline void setSamples(DImage &image, int c, const std::vector<double> &values)
{
    for (size_t i = 0; i < values.size(); ++i)
        setSample(image, c, i, values[i]);
}

inline std::vector<double> samplesOf(const DImage &image, int c = 0)
{
    std::vector<double> out(image.numPixels());
    for (uint64_t i = 0; i < out.size(); ++i)
        out[i] = sampleAt(image, c, i);
    return out;
}

// Raw packed samples (1, 4 or 12 bits, top bits first) of one row; rows
// are ceil(depth x width / 8) bytes.
inline std::vector<uint8_t> packRow(unsigned int depth, const std::vector<unsigned int> &values)
{
    std::vector<uint8_t> row((values.size() * depth + 7) / 8, 0);
    for (size_t i = 0; i < values.size(); ++i) {
        for (unsigned int b = 0; b < depth; ++b) {
            const uint64_t bit = i * depth + b;
            if ((values[i] >> (depth - 1 - b)) & 1u)
                row[bit / 8] |= static_cast<uint8_t>(0x80u >> (bit % 8));
        }
    }
    return row;
}

inline std::vector<unsigned int> unpackRow(unsigned int depth, const uint8_t *row, unsigned int width)
{
    std::vector<unsigned int> values(width, 0);
    for (unsigned int i = 0; i < width; ++i) {
        for (unsigned int b = 0; b < depth; ++b) {
            const uint64_t bit = uint64_t(i) * depth + b;
            values[i] = (values[i] << 1) | ((row[bit / 8] >> (7 - bit % 8)) & 1u);
        }
    }
    return values;
}

// A packed one-channel image whose row y holds rows[y].
inline DImage makePackedImage(unsigned int depth, const std::vector<std::vector<unsigned int>> &rows)
{
    const unsigned int width = static_cast<unsigned int>(rows.at(0).size());
    DImage image = makeImage(width, static_cast<unsigned int>(rows.size()), depth);
    for (size_t y = 0; y < rows.size(); ++y) {
        const std::vector<uint8_t> packed = packRow(depth, rows[y]);
        std::memcpy(image.plane(0) + y * image.bytesPerLine(), packed.data(), packed.size());
    }
    return image;
}

inline std::vector<std::vector<unsigned int>> packedRowsOf(const DImage &image)
{
    std::vector<std::vector<unsigned int>> rows;
    for (unsigned int y = 0; y < image.height(); ++y)
        rows.push_back(unpackRow(image.depth(), image.plane(0) + y * image.bytesPerLine(), image.width()));
    return rows;
}
