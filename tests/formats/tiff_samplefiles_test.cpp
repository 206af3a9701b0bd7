// Sample TIFF files written by other programs, read through DImage::read.
// Expected sizes and samples were taken once from independent readers
// (python3-tifffile, ImageMagick for the LZW-compressed file, and a manual
// unpacking of the 12-bit strips) and are kept here as constants.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dimage.h"
#include "testdata.h"

namespace {

// One expected sample: plane, pixel and value. A double holds the 8-, 12- and 16-bit integers and
// the widened 32-bit floats exactly, so one type serves each depth that sampleOf reads.
struct Sample {
    uint32_t channel;
    uint32_t x;
    uint32_t y;
    double value;
};

// What one page of a file must read as. page counts from 0 and picks the page to read, while pages
// is the count expected of the whole file: multipage_rgb.tif has rows for pages 0 and 1, and both
// expect 2.
struct SampleFile {
    const char *file;
    int page;
    uint32_t width;
    uint32_t height;
    uint32_t channels;
    uint32_t depth;
    uint32_t pixelType;
    uint32_t pages;
    uint32_t tileWidth;
    std::vector<Sample> samples;
};

// Fetches one sample as a double, unpacked by the image's depth alone: 32 bits are taken as float,
// so a 32-bit integer page would need a case of its own. An unlisted depth gives -1, which no row
// of the table expects, so it shows as a mismatch.
double sampleOf(const DImage &image, const Sample &s)
{
    // Channels lie in planes of their own, so the offset within a row depends on x and the depth
    // only.
    const uint8_t *row = image.plane(static_cast<int>(s.channel)) + s.y * image.bytesPerLine();
    switch (image.depth()) {
    case 8:
        return row[s.x];
    case 12: {
        // Two pixels share three bytes, high bits first. From the bytes 00 80 09, pixel 0 is (0x00
        // << 4) | 0x8 = 8 and pixel 1 is (0x0 << 8) | 0x09 = 9, the first two samples expected of
        // 12bit.cropped.tif.
        const uint8_t *p = row + (s.x / 2) * 3;
        return (s.x & 1) ? (((p[1] & 0x0F) << 8) | p[2]) : ((p[0] << 4) | (p[1] >> 4));
    }
    case 16: {
        uint16_t v;
        // Copying avoids a misaligned read through the byte pointer; the bytes are taken in the
        // host's order.
        std::memcpy(&v, row + s.x * 2, 2);
        return v;
    }
    case 32: {
        float v;
        std::memcpy(&v, row + s.x * 4, 4);
        return v;
    }
    case 64: {
        double v;
        std::memcpy(&v, row + s.x * 8, 8);
        return v;
    }
    default:
        return -1;
    }
}

TEST(TiffSampleFiles, PagesMatchAnIndependentReader)
{
    KOV_SKIP_WITHOUT_TESTDATA();
    const std::vector<SampleFile> files = {
        {"tiff-misc/multipage_rgb.tif", 0, 10, 10, 3, 64, 3, 2, 0,
         {{0, 0, 0, 0.12229198755231552}, {1, 3, 5, 0.9331255114644125}, {2, 9, 9, 0.7678071656715}}},
        {"tiff-misc/multipage_rgb.tif", 1, 10, 10, 3, 64, 3, 2, 0,
         {{0, 0, 0, 0.6118592374929207}, {1, 3, 5, 0.4351799829036278}, {2, 9, 9, 0.3733614352289092}}},
        {"tiff-bitdepth/10ct_32bit_128.tiff", 0, 128, 128, 1, 32, 3, 1, 0,
         {{0, 0, 0, -0.4526388943195343}, {0, 42, 64, 0.6707180738449097}, {0, 127, 127, 1.3954620361328125}}},
        {"tiff-bitdepth/12bit.cropped.tif", 0, 100, 100, 1, 12, 1, 1, 0,
         {{0, 0, 0, 8}, {0, 1, 0, 9}, {0, 22, 68, 30}, {0, 99, 99, 0}}},
        {"tiff-bitdepth/12in16bit.tif", 0, 100, 100, 1, 16, 1, 1, 0,
         {{0, 0, 0, 8}, {0, 1, 0, 9}, {0, 22, 68, 30}}},
        {"tiff-bitdepth/16bit.cropped.tif", 0, 64, 64, 1, 16, 1, 1, 0,
         {{0, 0, 0, 480}, {0, 21, 32, 363}, {0, 63, 63, 357}}},
        {"tiff-tiled/tiff_tiled_planar_16bit_RGB.tiff", 0, 100, 40, 3, 16, 1, 1, 256,
         {{0, 1, 0, 152}, {1, 1, 0, 77}, {2, 1, 0, 41}, {0, 50, 20, 3754}, {1, 50, 20, 2574},
          {2, 50, 20, 2762}, {0, 99, 39, 16118}, {1, 99, 39, 13311}, {2, 99, 39, 11095}}},
        {"tiff-tiled/tiff_tiled_raw.tif", 0, 278, 374, 3, 8, 1, 1, 128,
         {{0, 0, 0, 0}, {1, 200, 130, 216}, {2, 277, 373, 255}, {0, 140, 200, 228}}},
        {"bigtiff/hopper_bigtiff.tif", 0, 128, 128, 3, 8, 1, 1, 0,
         {{0, 0, 0, 20}, {1, 30, 64, 176}, {2, 127, 127, 209}}},
        {"stk/movie.stk", 0, 20, 20, 1, 16, 1, 2, 0, {{0, 0, 0, 104}, {0, 6, 10, 103}, {0, 19, 19, 101}}},
        {"lsm/test.lsm", 0, 512, 512, 1, 16, 1, 1, 0, {{0, 0, 0, 0}, {0, 170, 256, 5204}, {0, 511, 511, 0}}},
        {"ome-tiff/single-channel.ome.tif", 0, 239, 167, 1, 8, 1, 1, 0,
         {{0, 0, 0, 0}, {0, 79, 83, 63}, {0, 238, 166, 127}}},
    };
    for (const SampleFile &f : files) {
        SCOPED_TRACE(std::string(f.file) + " page " + std::to_string(f.page));
        DImage image;
        // A page that does not read ends the whole test, as nothing of it could be compared. The
        // checks below only record a failure and go on.
        ASSERT_TRUE(image.read(testDataPath(f.file), f.page));
        EXPECT_EQ(image.width(), f.width);
        EXPECT_EQ(image.height(), f.height);
        EXPECT_EQ(image.channels(), f.channels);
        EXPECT_EQ(image.depth(), f.depth);
        EXPECT_EQ(image.pixelType(), f.pixelType);
        EXPECT_EQ(image.imageInfo()->pages, f.pages);
        EXPECT_EQ(image.imageInfo()->tileWidth, f.tileWidth);
        for (const Sample &s : f.samples)
            EXPECT_EQ(sampleOf(image, s), s.value) << "channel " << s.channel << " x " << s.x << " y " << s.y;
    }
}

TEST(TiffSampleFiles, ResolutionNeedsItsUnit)
{
    KOV_SKIP_WITHOUT_TESTDATA();
    // 72 pixels per inch with the unit; a resolution without ResolutionUnit
    // gives no resolution at all.
    DImage inches(testDataPath("tiff-bitdepth/12in16bit.tif"));
    EXPECT_EQ(inches.imageInfo()->resUnits, 2u);
    EXPECT_EQ(inches.imageInfo()->xRes, 72.0);
    DImage centimetres(testDataPath("tiff-tiled/tiff_tiled_raw.tif"));
    EXPECT_EQ(centimetres.imageInfo()->resUnits, 3u);
    EXPECT_NEAR(centimetres.imageInfo()->yRes, 28.34, 1e-4);
    // OME-TIFF pages take the document's pixel size in microns.
    DImage microns(testDataPath("ome-tiff/6x4y1z1t3c8b-swatch.ome.tiff"));
    // Code 5 lies outside TIFF's own ResolutionUnit values, 1 to 3, so it cannot have been copied
    // from a valid tag.
    EXPECT_EQ(microns.imageInfo()->resUnits, 5u);
    EXPECT_EQ(microns.imageInfo()->xRes, 10000.0);
}

} // namespace
