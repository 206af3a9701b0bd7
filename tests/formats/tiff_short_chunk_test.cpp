// Strips and tiles that decode to less than their extent: data of a smaller
// image than the directory's fields describe (JPEG, WebP, JBIG), or data cut
// short, for every compression. libtiff answers several of these as decoded
// with part of the buffer unwritten; the page must fail at the chunk with the
// decoder's reason and keep nothing of it; JBIG data of a larger image fail
// before they are decoded. Whole chunks, including the last strips that
// libtiff trims safely, read as they were written.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "stk_fixture.h"
#include "tiff_fixture.h"
#include "tiff_mutation.h"

namespace {

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 48;

// Smooth samples, which lossy coding keeps within a few levels: channel c
// of pixel (x, y) is 40 + x + y + 30c.
std::vector<uint8_t> smoothSamples(uint32_t width, uint32_t height, uint16_t samples, bool separate)
{
    std::vector<uint8_t> bytes;
    for (uint32_t p = 0; p < (separate ? samples : 1); ++p)
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                for (uint32_t c = 0; c < (separate ? 1 : samples); ++c)
                    bytes.push_back(static_cast<uint8_t>(40 + x + y + 30 * (p + c)));
    return bytes;
}

// A 64 x 48 page of 8-bit smooth samples in strips of 16 rows, or tiles of
// 16 x 16 pixels.
TiffPagePlan smoothPage(uint16_t compression, uint16_t samples, bool tiled,
                        uint16_t photometric = PHOTOMETRIC_MINISBLACK,
                        uint16_t planar = PLANARCONFIG_CONTIG)
{
    TiffPagePlan plan;
    plan.width = kWidth;
    plan.height = kHeight;
    plan.samplesPerPixel = samples;
    plan.photometric = samples == 3 && photometric == PHOTOMETRIC_MINISBLACK ? PHOTOMETRIC_RGB : photometric;
    plan.planarConfig = planar;
    plan.compression = compression;
    if (tiled) {
        plan.tileWidth = 16;
        plan.tileHeight = 16;
    } else {
        plan.rowsPerStrip = 16;
    }
    plan.samples = smoothSamples(kWidth, kHeight, samples, planar == PLANARCONFIG_SEPARATE);
    plan.extraFields = [compression, photometric](TIFF *tif) {
        if (compression == COMPRESSION_JPEG)
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
        if (compression == COMPRESSION_WEBP)
            TIFFSetField(tif, TIFFTAG_WEBP_LOSSLESS, 1);
        if (photometric == PHOTOMETRIC_YCBCR) {
            // The writer converts RGB to YCbCr itself; no subsampling.
            TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
            if (compression == COMPRESSION_JPEG)
                TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
    };
    return plan;
}

// A page of 1-bit samples, 48 rows high, in one JBIG strip.
TiffPagePlan jbigPage(uint32_t width = kWidth)
{
    TiffPagePlan plan;
    plan.width = width;
    plan.height = kHeight;
    plan.bitsPerSample = 1;
    plan.compression = COMPRESSION_JBIG;
    plan.wholeStrips = true;
    plan.samples = rampBytes((width + 7) / 8 * kHeight, 37);
    return plan;
}

using Mutation = std::function<void(std::vector<uint8_t> &)>;

Mutation setTo(uint16_t tag, uint32_t value)
{
    return [tag, value](std::vector<uint8_t> &b) { setValue(b, tag, value); };
}

// The first strip's or tile's byte count halved.
Mutation firstChunkHalved(uint16_t countTag)
{
    return [countTag](std::vector<uint8_t> &b) { setElement(b, countTag, 0, getElement(b, countTag, 0) / 2); };
}

// The plan's file, mutated; empty (with a note) when libtiff lacks its codec.
std::vector<uint8_t> mutatedFile(const TiffPagePlan &plan, const Mutation &mutate)
{
    if (!TIFFIsCODECConfigured(plan.compression)) {
        std::printf("skipped: libtiff has no codec %u\n", plan.compression);
        return {};
    }
    std::vector<uint8_t> bytes = writeTiffFixture({plan});
    EXPECT_FALSE(bytes.empty());
    if (!bytes.empty())
        mutate(bytes);
    return bytes;
}

TEST(TiffShortChunk, ChunksDecodingShortFailThePageAndLeaveNothing)
{
    const Mutation halvedStrip = firstChunkHalved(TIFFTAG_STRIPBYTECOUNTS);
    const struct {
        const char *fault;
        TiffPagePlan plan;
        Mutation mutate;
        const char *error;
    } cases[] = {
        // Data of a smaller image than the chunk: libtiff decodes what the image has.
        {"JPEG strips of one channel, RowsPerStrip raised", smoothPage(COMPRESSION_JPEG, 1, false),
         setTo(TIFFTAG_ROWSPERSTRIP, 32),
         "strip 0 cannot be decoded (JPEGPreDecode: Improper JPEG strip/tile size, expected 64x32, got 64x16)"},
        {"JPEG YCbCr strips read as RGB, RowsPerStrip raised",
         smoothPage(COMPRESSION_JPEG, 3, false, PHOTOMETRIC_YCBCR), setTo(TIFFTAG_ROWSPERSTRIP, 65535),
         "strip 0 cannot be decoded (JPEGPreDecode: Improper JPEG strip/tile size, expected 64x48, got 64x16)"},
        {"JPEG RGB strips, ImageWidth raised", smoothPage(COMPRESSION_JPEG, 3, false), setTo(TIFFTAG_IMAGEWIDTH, 80),
         "strip 0 cannot be decoded (JPEGPreDecode: Improper JPEG strip/tile size, expected 80x16, got 64x16)"},
        {"JPEG RGB tiles, TileWidth raised", smoothPage(COMPRESSION_JPEG, 3, true), setTo(TIFFTAG_TILEWIDTH, 32),
         "tile 0 cannot be decoded (JPEGPreDecode: Improper JPEG strip/tile size, expected 32x16, got 16x16)"},
        {"JPEG tiles of one channel, TileLength raised", smoothPage(COMPRESSION_JPEG, 1, true),
         setTo(TIFFTAG_TILELENGTH, 65535),
         "tile 0 cannot be decoded (JPEGPreDecode: Improper JPEG strip/tile size, expected 16x65535, got 16x16)"},
        {"JPEG YCbCr in separate planes, colour-converted, RowsPerStrip raised",
         smoothPage(COMPRESSION_JPEG, 3, false, PHOTOMETRIC_YCBCR, PLANARCONFIG_SEPARATE),
         setTo(TIFFTAG_ROWSPERSTRIP, 32),
         "rows from 0 cannot be decoded (JPEGPreDecode: Improper JPEG strip/tile size, expected 64x32, got 64x16)"},
        {"WebP RGB strips, ImageWidth raised", smoothPage(COMPRESSION_WEBP, 3, false), setTo(TIFFTAG_IMAGEWIDTH, 80),
         "strip 0 cannot be decoded (WebP: the image of strip 0 is 64 x 16 pixels where the strip is 80 x 16)"},
        {"WebP RGB tiles, TileWidth raised", smoothPage(COMPRESSION_WEBP, 3, true), setTo(TIFFTAG_TILEWIDTH, 32),
         "tile 0 cannot be decoded (WebP: the image of tile 0 is 16 x 16 pixels where the tile is 32 x 16)"},
        {"WebP YCbCr strips, colour-converted, ImageWidth raised",
         smoothPage(COMPRESSION_WEBP, 3, false, PHOTOMETRIC_YCBCR), setTo(TIFFTAG_IMAGEWIDTH, 80),
         "strip 0 cannot be decoded (WebP: the image of strip 0 is 64 x 16 pixels where the strip is 80 x 16)"},
        {"JBIG strip, ImageWidth raised", jbigPage(), setTo(TIFFTAG_IMAGEWIDTH, 96),
         "strip 0 cannot be decoded (JBIG: Only decoded 384 bytes, whereas 576 requested)"},
        {"JBIG strip, ImageWidth raised within the row's last byte", jbigPage(60), setTo(TIFFTAG_IMAGEWIDTH, 64),
         "strip 0 cannot be decoded (JBIG: the image of strip 0 is 60 x 48 pixels where the strip is 64 x 48)"},
        // Data of a larger image: the JBIG decoder would decode it whole, in
        // memory its header sizes, before libtiff compares.
        {"JBIG strip, ImageWidth lowered", jbigPage(), setTo(TIFFTAG_IMAGEWIDTH, 32),
         "strip 0 cannot be decoded (JBIG: the image of strip 0 is 64 x 48 pixels where the strip is 32 x 48)"},
        {"JBIG strip, ImageLength lowered", jbigPage(), setTo(TIFFTAG_IMAGELENGTH, 24),
         "strip 0 cannot be decoded (JBIG: the image of strip 0 is 64 x 48 pixels where the strip is 64 x 24)"},
        // Data cut short.
        {"LZW strip cut short", smoothPage(COMPRESSION_LZW, 3, false), halvedStrip,
         "strip 0 cannot be decoded (LZWDecode: "},
        {"LZW tile cut short", smoothPage(COMPRESSION_LZW, 1, true), firstChunkHalved(TIFFTAG_TILEBYTECOUNTS),
         "tile 0 cannot be decoded (LZWDecode: "},
        {"PackBits strip cut short", smoothPage(COMPRESSION_PACKBITS, 1, false), halvedStrip,
         "strip 0 cannot be decoded (PackBitsDecode: Not enough data"},
        {"Deflate strip cut short", smoothPage(COMPRESSION_ADOBE_DEFLATE, 3, false), halvedStrip,
         "strip 0 cannot be decoded"},
        {"Zstandard strip cut short", smoothPage(COMPRESSION_ZSTD, 1, false), halvedStrip,
         "strip 0 cannot be decoded (ZSTDDecode: Not enough data"},
        {"LZMA strip cut short", smoothPage(COMPRESSION_LZMA, 1, false), halvedStrip,
         "strip 0 cannot be decoded (LZMADecode: "},
        {"JPEG strip cut short", smoothPage(COMPRESSION_JPEG, 3, false), halvedStrip,
         "strip 0 cannot be decoded (JPEGLib: Premature end of JPEG file)"},
        {"WebP strip cut short", smoothPage(COMPRESSION_WEBP, 3, false), halvedStrip,
         "strip 0 cannot be decoded (WebP"},
        {"uncompressed strip running past the end of the file", smoothPage(COMPRESSION_NONE, 3, false),
         [](std::vector<uint8_t> &b) { setElement(b, TIFFTAG_STRIPOFFSETS, 0, static_cast<uint32_t>(b.size() - 100)); },
         "strip 0 cannot be decoded"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        const std::vector<uint8_t> bytes = mutatedFile(c.plan, c.mutate);
        if (bytes.empty())
            continue;
        TiffBytesReader reader(bytes);
        ASSERT_TRUE(reader.opened()) << TiffBytesReader::errors();
        EXPECT_EQ(reader.read(), 1);
        EXPECT_NE(TiffBytesReader::errors().find(std::string("TIFF: page 0: ") + c.error), std::string::npos)
            << TiffBytesReader::errors();
        // The first chunk failed, so the page keeps nothing.
        EXPECT_TRUE(planesAreZero(reader));
    }
}

// Every byte of the planes within `tolerance` of the samples expected,
// given as the plan's are (interleaved, or plane after plane).
void expectSamples(TiffBytesReader &reader, const TiffPagePlan &plan, const std::vector<uint8_t> &expected,
                   uint32_t height, int tolerance)
{
    const ImageInfo &info = reader.info();
    ASSERT_EQ(info.width, plan.width);
    ASSERT_EQ(info.height, height);
    ASSERT_EQ(info.channels, plan.samplesPerPixel);
    const bool separate = plan.planarConfig == PLANARCONFIG_SEPARATE;
    const uint64_t rowBytes = bytesPerLine(info);
    const uint64_t writtenRowBytes = fixtureRowBytes(plan, !separate);
    for (uint32_t c = 0; c < info.channels; ++c) {
        for (uint32_t y = 0; y < height; ++y) {
            for (uint64_t i = 0; i < rowBytes; ++i) {
                const uint64_t at = separate ? (uint64_t(c) * plan.height + y) * writtenRowBytes + i
                                             : y * writtenRowBytes + i * info.channels + c;
                const int read = reader.plane(c)[y * rowBytes + i];
                ASSERT_LE(std::abs(read - expected[at]), tolerance)
                    << "channel " << c << ", row " << y << ", byte " << i;
            }
        }
    }
}

TEST(TiffShortChunk, WholeChunksReadAsWritten)
{
    TiffPagePlan edgeTiles = smoothPage(COMPRESSION_JPEG, 3, true);
    edgeTiles.width = 40;
    edgeTiles.samples = smoothSamples(40, kHeight, 3, false);
    TiffPagePlan lossyWebp = smoothPage(COMPRESSION_WEBP, 3, false);
    lossyWebp.extraFields = nullptr;
    // Luma planes with neutral chroma: converted to RGB, every channel is the luma.
    TiffPagePlan separateYCbCr = smoothPage(COMPRESSION_JPEG, 3, false, PHOTOMETRIC_YCBCR, PLANARCONFIG_SEPARATE);
    std::fill(separateYCbCr.samples.begin() + kWidth * kHeight, separateYCbCr.samples.end(), 128);
    std::vector<uint8_t> luma(separateYCbCr.samples.begin(), separateYCbCr.samples.begin() + kWidth * kHeight);
    const std::vector<uint8_t> threeLumas = [&luma] {
        std::vector<uint8_t> planes;
        for (int c = 0; c < 3; ++c)
            planes.insert(planes.end(), luma.begin(), luma.end());
        return planes;
    }();
    const Mutation unchanged = [](std::vector<uint8_t> &) {};
    const struct {
        const char *name;
        TiffPagePlan plan;
        Mutation mutate;
        uint32_t height;
        int tolerance;
        std::vector<uint8_t> expected;  // empty: the samples written
    } cases[] = {
        {"JPEG strips of one channel", smoothPage(COMPRESSION_JPEG, 1, false), unchanged, kHeight, 4, {}},
        {"JPEG YCbCr strips read as RGB", smoothPage(COMPRESSION_JPEG, 3, false, PHOTOMETRIC_YCBCR), unchanged,
         kHeight, 6, {}},
        {"JPEG RGB tiles cut by the page's edge", edgeTiles, unchanged, kHeight, 4, {}},
        {"JPEG YCbCr in separate planes, colour-converted", separateYCbCr, unchanged, kHeight, 4, threeLumas},
        // libtiff takes the last strip's first rows from data of a whole strip.
        {"JPEG last strip holding a whole strip's rows", smoothPage(COMPRESSION_JPEG, 3, false),
         setTo(TIFFTAG_IMAGELENGTH, 40), 40, 4, {}},
        {"WebP lossless strips", smoothPage(COMPRESSION_WEBP, 3, false), unchanged, kHeight, 0, {}},
        {"WebP lossless tiles", smoothPage(COMPRESSION_WEBP, 3, true), unchanged, kHeight, 0, {}},
        {"WebP lossy strips", lossyWebp, unchanged, kHeight, 12, {}},
        {"JBIG strip", jbigPage(), unchanged, kHeight, 0, {}},
        // libtiff recomputes the byte counts of an uncompressed page whose
        // first two differ (a known fault of some writers).
        {"uncompressed strip with too small a byte count", smoothPage(COMPRESSION_NONE, 3, false),
         firstChunkHalved(TIFFTAG_STRIPBYTECOUNTS), kHeight, 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = mutatedFile(c.plan, c.mutate);
        if (bytes.empty())
            continue;
        TiffBytesReader reader(bytes);
        ASSERT_TRUE(reader.opened()) << TiffBytesReader::errors();
        ASSERT_EQ(reader.read(), 0) << TiffBytesReader::errors();
        expectSamples(reader, c.plan, c.expected.empty() ? c.plan.samples : c.expected, c.height, c.tolerance);
    }
}

TEST(TiffShortChunk, StackPlaneOfASmallerJpegImageFails)
{
    // The STK reader decodes the strips it read itself: the same rule holds.
    StkPlan plan;
    plan.width = 16;
    plan.height = 16;
    plan.bitsPerSample = 8;
    plan.compression = COMPRESSION_JPEG;
    plan.planes = 2;
    plan.samples = smoothSamples(16, 32, 1, false);
    plan.uic2 = stkUic2(2, 0, 1);
    std::vector<uint8_t> bytes = writeStkFixture(plan);
    {
        TiffBytesReader reader(bytes);
        ASSERT_TRUE(reader.opened());
        ASSERT_EQ(reader.read(1), 0) << TiffBytesReader::errors();
        EXPECT_NEAR(reader.plane(0)[15 * 16 + 15], 40 + 15 + 31, 4);
    }
    setValue(bytes, TIFFTAG_IMAGEWIDTH, 32);
    TiffBytesReader reader(bytes);
    ASSERT_TRUE(reader.opened());
    EXPECT_EQ(reader.read(1), 1);
    EXPECT_NE(TiffBytesReader::errors().find("strip 1 cannot be decoded (JPEGPreDecode: Improper JPEG strip/tile size, "
                                             "expected 32x16, got 16x16)"),
              std::string::npos)
        << TiffBytesReader::errors();
    EXPECT_TRUE(planesAreZero(reader));
}

} // namespace
