// Page reading of the TIFF codec on files written by libtiff in the test.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tiff_fixture.h"

namespace {

// Writes small TIFF pages with libtiff and checks that the codec reads them back as the expected
// planes and image information. Typically a TiffPagePlan describes the page, writeTiffFixture
// turns it into file bytes, and TiffBytesReader opens and reads those, after which samples are
// compared with the source values. The helpers here turn typed values into the host-order bytes
// that a plan takes. The subsampled YCbCr test drives libtiff directly instead, as it needs a raw
// strip. The abort test shares a global counter with its callback and must reset it before
// reading.
std::vector<uint8_t> words16(const std::vector<uint16_t> &values)
{
    std::vector<uint8_t> bytes(values.size() * 2);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Copies the memory of the elements as it stands, so T has to be a plain arithmetic type and the
// result is in host byte order.
template <typename T>
std::vector<uint8_t> bytesOf(const std::vector<T> &values)
{
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Values wrap at 65536, which long ramps rely on: with step 7, element 9362 is 65537 and is stored
// as 1. Tests that recalculate a sample must apply the same cast.
std::vector<uint16_t> ramp16(size_t count, uint32_t step)
{
    std::vector<uint16_t> values(count);
    for (size_t i = 0; i < count; ++i)
        values[i] = static_cast<uint16_t>(i * step + 3);
    return values;
}

// Plane bytes of the reader's bitmap.
std::vector<uint8_t> planeBytes(TiffBytesReader &reader, uint32_t channel)
{
    // The size is that of a single plane, including any padding bits at the row ends, so comparing
    // two results also compares the padding.
    const uint64_t size = planeSizeInBytes(reader.bitmap());
    return std::vector<uint8_t>(reader.plane(channel), reader.plane(channel) + size);
}

TEST(TiffRead, ByteOrdersAndBigTiffGiveTheSameSamples)
{
    // 13 x 7 pixels of two interleaved 16-bit samples.
    TiffPagePlan plan;
    plan.width = 13;
    plan.height = 7;
    plan.samplesPerPixel = 2;
    plan.bitsPerSample = 16;
    // Seven rows in strips of three leave a last strip of one row, so a short final strip is
    // covered too.
    plan.rowsPerStrip = 3;
    // The ramp reaches 181 * 97 + 3 = 17560, so the samples use both bytes and a missed or doubled
    // byte swap shows up.
    const std::vector<uint16_t> values = ramp16(13 * 7 * 2, 97);
    plan.samples = words16(values);
    for (const char *mode : {"wl", "wb", "w8"}) {
        SCOPED_TRACE(mode);
        TiffBytesReader reader(writeTiffFixture({plan}, mode));
        ASSERT_TRUE(reader.opened());
        // Mode "w8" writes BigTIFF, which has its own subFormat; the two classic byte orders share
        // 0.
        EXPECT_EQ(reader.handle().subFormat, std::strcmp(mode, "w8") == 0 ? 6u : 0u);
        ASSERT_EQ(reader.read(), 0) << TiffBytesReader::errors();
        EXPECT_EQ(reader.info().channels, 2u);
        EXPECT_EQ(reader.info().depth, 16u);
        EXPECT_EQ(reader.info().pixelType, 1u);
        EXPECT_EQ(reader.info().imageMode, 12u);
        // The source is interleaved while the reader gives one plane per channel. The last sample,
        // x 12, y 6, channel 1, is value (6 * 13 + 12) * 2 + 1 = 181.
        for (uint32_t y = 0; y < 7; ++y)
            for (uint32_t x = 0; x < 13; ++x)
                for (uint32_t c = 0; c < 2; ++c)
                    ASSERT_EQ(reader.sample<uint16_t>(c, x, y), values[(y * 13 + x) * 2 + c]);
    }
}

TEST(TiffRead, TiledPagesEqualStrippedPages)
{
    struct Case {
        const char *name;
        uint16_t samples;
        uint16_t planar;
    };
    const Case cases[] = {
        {"one channel", 1, PLANARCONFIG_CONTIG},
        {"interleaved RGB", 3, PLANARCONFIG_CONTIG},
        {"separate RGB", 3, PLANARCONFIG_SEPARATE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TiffPagePlan strips;
        // With tiles of 256 x 256 this size needs two tiles side by side. The right one holds only
        // 44 real columns, and both have 56 padding rows below the picture, so the reader has to
        // clip in both directions.
        strips.width = 300;
        strips.height = 200;
        strips.samplesPerPixel = c.samples;
        strips.bitsPerSample = 16;
        strips.planarConfig = c.planar;
        strips.photometric = c.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
        // 200 rows make 28 full strips of 7 rows and a last one of 4.
        strips.rowsPerStrip = 7;
        strips.samples = words16(ramp16(300 * 200 * c.samples, 7));
        // The copy keeps the samples and format, so the two files differ only in how the page is
        // divided.
        TiffPagePlan tiles = strips;
        tiles.rowsPerStrip = 0;
        tiles.tileWidth = 256;
        tiles.tileHeight = 256;

        TiffBytesReader stripped(writeTiffFixture({strips}));
        TiffBytesReader tiled(writeTiffFixture({tiles}));
        ASSERT_EQ(stripped.read(), 0) << TiffBytesReader::errors();
        ASSERT_EQ(tiled.read(), 0) << TiffBytesReader::errors();
        EXPECT_EQ(tiled.info().tileWidth, 256u);
        // A tile width of 0 is how a stripped page is told from a tiled one.
        EXPECT_EQ(stripped.info().tileWidth, 0u);
        for (uint32_t ch = 0; ch < c.samples; ++ch)
            EXPECT_EQ(planeBytes(tiled, ch), planeBytes(stripped, ch)) << "channel " << ch;
        // Spot check against the source: pixel (299, 199), last channel.
        const uint32_t last = c.samples - 1;
        // Separate planes follow each other as whole pictures, while interleaved samples sit
        // together per pixel. For RGB both formulas give 179999 for this last sample, whose
        // expected value is 179999 * 7 + 3 = 1259996, or 14812 after the cast to 16 bits.
        const size_t index = c.planar == PLANARCONFIG_SEPARATE
                                 ? (last * 200 + 199) * 300 + 299
                                 : (199 * 300 + 299) * c.samples + last;
        EXPECT_EQ(tiled.sample<uint16_t>(last, 299, 199), static_cast<uint16_t>(index * 7 + 3));
    }
}

TEST(TiffRead, WhiteIsZeroPagesAreInverted)
{
    TiffPagePlan grey;
    grey.width = 5;
    grey.height = 3;
    grey.photometric = PHOTOMETRIC_MINISWHITE;
    grey.samples = {0, 1, 2, 100, 255, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    TiffBytesReader greyReader(writeTiffFixture({grey}));
    ASSERT_EQ(greyReader.read(), 0);
    // Inversion of unsigned 8-bit samples is 255 - v, so the stored 100 must come back as 155.
    for (uint32_t i = 0; i < 15; ++i)
        EXPECT_EQ(greyReader.plane(0)[i], 255 - grey.samples[i]);

    // 1 bit, 13 pixels wide: two bytes per row, every row inverted, padding included.
    TiffPagePlan bilevel;
    bilevel.width = 13;
    bilevel.height = 3;
    bilevel.bitsPerSample = 1;
    bilevel.photometric = PHOTOMETRIC_MINISWHITE;
    // The complement works on whole bytes: 0xA5 becomes 0x5A, and 0x08, whose low three bits are
    // padding, becomes 0xF7.
    bilevel.samples = {0xA5, 0x08, 0xFF, 0xF8, 0x00, 0x10};
    TiffBytesReader bilevelReader(writeTiffFixture({bilevel}));
    ASSERT_EQ(bilevelReader.read(), 0);
    ASSERT_EQ(planeSizeInBytes(bilevelReader.bitmap()), 6u);
    // The cast is needed because ~ promotes the byte to int and would give a negative number.
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(bilevelReader.plane(0)[i], static_cast<uint8_t>(~bilevel.samples[i])) << i;

    // Signed integers become ~v, floats -v.
    TiffPagePlan signedPage = grey;
    signedPage.bitsPerSample = 16;
    signedPage.sampleFormat = SAMPLEFORMAT_INT;
    // The limits are included because ~v maps -32768 to 32767 and back, whereas -v has no 16-bit
    // result for -32768.
    const std::vector<int16_t> signedValues = {-32768, -1, 0, 1, 32767, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    signedPage.samples = bytesOf(signedValues);
    TiffBytesReader signedReader(writeTiffFixture({signedPage}));
    ASSERT_EQ(signedReader.read(), 0);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(signedReader.sample<int16_t>(0, i, 0), static_cast<int16_t>(~signedValues[i]));

    TiffPagePlan floatPage = grey;
    floatPage.bitsPerSample = 32;
    floatPage.sampleFormat = SAMPLEFORMAT_IEEEFP;
    // The values go far outside 0 to 1, so an inversion written as 1 - v or clipped to a range
    // would fail. The zero becomes -0.0, which still compares equal to 0.
    const std::vector<float> floatValues = {-2.5f, 0.0f, 1.25f, 3e30f, -1e-3f, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    floatPage.samples = bytesOf(floatValues);
    TiffBytesReader floatReader(writeTiffFixture({floatPage}));
    ASSERT_EQ(floatReader.read(), 0);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(floatReader.sample<float>(0, i, 0), -floatValues[i]);
}

TEST(TiffRead, FourBitPalettePage)
{
    TiffPagePlan plan;
    plan.width = 3;
    plan.height = 2;
    plan.bitsPerSample = 4;
    plan.photometric = PHOTOMETRIC_PALETTE;
    // Each row of three 4-bit indices takes two bytes, and the last half byte is padding. The rows
    // hold the indices 0, 1, 15 and 2, 3, 4.
    plan.samples = {0x01, 0xF0, 0x23, 0x40};
    // The map lists all 16 reds, then the greens, then the blues. The wanted 8-bit value is in the
    // high byte and 0x7F fills the low one, so entry 15 has 0xF0, 0xF1 and 0xF2 and must become
    // 0xFFF0F1F2.
    for (uint32_t channel = 0; channel < 3; ++channel)
        for (uint32_t i = 0; i < 16; ++i)
            plan.colourMap.push_back(static_cast<uint16_t>((i * 16 + channel) << 8 | 0x7F));
    TiffBytesReader reader(writeTiffFixture({plan}));
    ASSERT_EQ(reader.read(), 0);
    EXPECT_EQ(reader.info().imageMode, 2u);
    EXPECT_EQ(reader.info().depth, 4u);
    EXPECT_EQ(reader.info().paletteSize, 16u);
    EXPECT_EQ(reader.info().palette[0], 0xFF000102u);
    EXPECT_EQ(reader.info().palette[15], 0xFFF0F1F2u);
    // Entries beyond the palette keep the grey default.
    EXPECT_EQ(reader.info().palette[200], 0xFFC8C8C8u);
    // The plane keeps the packed indices exactly as stored; they are neither widened to bytes nor
    // replaced by colours.
    EXPECT_EQ(std::vector<uint8_t>(reader.plane(0), reader.plane(0) + 4), plan.samples);
}

TEST(TiffRead, JpegYCbCrPageReadsAsRgb)
{
    TiffPagePlan plan;
    plan.width = 32;
    plan.height = 16;
    plan.samplesPerPixel = 3;
    plan.photometric = PHOTOMETRIC_YCBCR;
    plan.compression = COMPRESSION_JPEG;
    plan.rowsPerStrip = 16;
    // The writer converts RGB to YCbCr itself.
    plan.extraFields = [](TIFF *tif) {
        // libtiff knows these tags only while the JPEG codec is active, so the hook has to run
        // after the compression has been set.
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    };
    for (uint32_t i = 0; i < 32 * 16; ++i) {
        plan.samples.push_back(200);
        plan.samples.push_back(100);
        plan.samples.push_back(50);
    }
    // Copied after the samples are filled in, so both layouts encode the same picture. The tiled
    // page consists of two 16 x 16 tiles.
    TiffPagePlan tiled = plan;
    tiled.tileWidth = 16;
    tiled.tileHeight = 16;
    for (const TiffPagePlan &page : {plan, tiled}) {
        SCOPED_TRACE(page.tileWidth ? "tiles" : "strips");
        TiffBytesReader reader(writeTiffFixture({page}));
        ASSERT_EQ(reader.read(), 0) << TiffBytesReader::errors();
        EXPECT_EQ(reader.info().channels, 3u);
        EXPECT_EQ(reader.info().depth, 8u);
        EXPECT_EQ(reader.info().imageMode, 3u);
        const int expected[] = {200, 100, 50};
        // Pixel (17, 9) lies in the second tile of the tiled page. JPEG is lossy, hence the
        // tolerance of 4 levels.
        for (uint32_t c = 0; c < 3; ++c)
            EXPECT_NEAR(reader.sample<uint8_t>(c, 17, 9), expected[c], 4) << c;
    }
}

TEST(TiffRead, SubsampledYCbCrGoesThroughColourConversion)
{
    // 4 x 4 pixels, 2 x 2 subsampling: per 2 x 2 block four Y, one Cb, one Cr,
    // written as a raw strip because libtiff does not subsample by itself.
    const std::vector<uint8_t> blocks = {
        60, 60, 60, 60, 128, 128,  90, 90, 90, 90, 128, 128,  // rows 0-1
        120, 120, 120, 120, 128, 128,  200, 200, 200, 200, 128, 128,  // rows 2-3
    };
    std::vector<uint8_t> bytes;
    {
        registerFixtureTags();
        MemoryStream stream;
        // The file is written to a stream in memory through libtiff's client callbacks.
        initMemoryStream(&stream, 0, nullptr);
        TIFF *tif = TIFFClientOpen("ycbcr.tif", "wl", &stream, memoryStreamClientRead,
                                   memoryStreamClientWrite, memoryStreamClientSeek,
                                   memoryStreamClientClose, memoryStreamClientSize,
                                   memoryStreamClientMap, memoryStreamClientUnmap);
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // The subsampling tells the reader how the raw bytes are grouped: 16 pixels take four
        // blocks of 6 bytes, 24 in all, instead of 48.
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4);
        // A raw strip is stored as given, without any encoding. The const_cast is there because
        // libtiff takes a non-const pointer.
        ASSERT_EQ(TIFFWriteRawStrip(tif, 0, const_cast<uint8_t *>(blocks.data()),
                                    static_cast<tmsize_t>(blocks.size())),
                  static_cast<tmsize_t>(blocks.size()));
        ASSERT_TRUE(TIFFWriteDirectory(tif));
        TIFFClose(tif);
        // The bytes are copied after TIFFClose, when the file is complete, and before the stream
        // that holds them is released.
        bytes.assign(stream.data, stream.data + stream.length);
        releaseMemoryStream(&stream);
    }
    TiffBytesReader reader(bytes);
    ASSERT_EQ(reader.read(), 0) << TiffBytesReader::errors();
    EXPECT_EQ(reader.info().channels, 3u);
    EXPECT_EQ(reader.info().depth, 8u);
    // Neutral chroma gives grey pixels whose level follows Y, block by block.
    const uint8_t topLeft = reader.sample<uint8_t>(0, 0, 0);
    const uint8_t topRight = reader.sample<uint8_t>(0, 3, 0);
    const uint8_t bottomLeft = reader.sample<uint8_t>(1, 1, 3);
    const uint8_t bottomRight = reader.sample<uint8_t>(2, 2, 2);
    EXPECT_LT(topLeft, topRight);
    EXPECT_LT(topRight, bottomLeft);
    EXPECT_LT(bottomLeft, bottomRight);
    // Pixel (3, 3) shares its block with (2, 2), so all its channels must be close to that level.
    for (uint32_t c = 0; c < 3; ++c)
        EXPECT_NEAR(reader.sample<uint8_t>(c, 3, 3), bottomRight, 2);
}

TEST(TiffRead, SampleFormatsGivePixelTypes)
{
    struct Case {
        const char *name;
        uint16_t bits;
        uint16_t format;
        uint32_t pixelType;
    };
    // The expected pixel type follows the sample format alone: 1 for unsigned, 2 for signed and 3
    // for floating point, whatever the bit depth.
    const Case cases[] = {
        {"unsigned 8", 8, SAMPLEFORMAT_UINT, 1},
        {"signed 16", 16, SAMPLEFORMAT_INT, 2},
        {"signed 32", 32, SAMPLEFORMAT_INT, 2},
        {"float 32", 32, SAMPLEFORMAT_IEEEFP, 3},
        {"float 64", 64, SAMPLEFORMAT_IEEEFP, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TiffPagePlan plan;
        plan.width = 4;
        plan.height = 2;
        plan.bitsPerSample = c.bits;
        plan.sampleFormat = c.format;
        // The bytes are arbitrary, since this loop checks the reported type and depth but no
        // sample values. The product is the page size in bytes, for example 4 * 2 * 64 / 8 = 64
        // for doubles.
        plan.samples = rampBytes(4 * 2 * c.bits / 8, 37);
        TiffBytesReader reader(writeTiffFixture({plan}, "wb"));
        ASSERT_EQ(reader.read(), 0);
        EXPECT_EQ(reader.info().pixelType, c.pixelType);
        EXPECT_EQ(reader.info().depth, c.bits);
    }
    // Big-endian doubles arrive in host order.
    TiffPagePlan plan;
    plan.width = 2;
    plan.height = 1;
    plan.bitsPerSample = 64;
    plan.sampleFormat = SAMPLEFORMAT_IEEEFP;
    plan.samples = bytesOf(std::vector<double>{-1.5, 6.02e23});
    TiffBytesReader reader(writeTiffFixture({plan}, "wb"));
    ASSERT_EQ(reader.read(), 0);
    // Exact comparison is right here: the bytes are only reordered, never calculated with.
    EXPECT_EQ(reader.sample<double>(0, 0, 0), -1.5);
    EXPECT_EQ(reader.sample<double>(0, 1, 0), 6.02e23);
}

TEST(TiffRead, PackedInterleavedSamplesAreSplit)
{
    struct Case {
        const char *name;
        uint16_t bits;
        uint16_t samples;
        uint32_t width;
        uint32_t tile;  // 0: strips
    };
    // The widths make rows end inside a byte in most layouts, and 12-bit samples start in the
    // middle of a byte at every second position. The tiled widths leave a partly used last tile:
    // 37 pixels fill two tiles of 16 and 5 columns of a third, 41 leave 9 columns.
    const Case cases[] = {
        {"1 bit x 3, strips", 1, 3, 13, 0},
        {"4 bit x 2, strips", 4, 2, 7, 0},
        {"12 bit x 2, strips", 12, 2, 5, 0},
        {"12 bit x 3, tiles", 12, 3, 37, 16},
        {"1 bit x 2, tiles", 1, 2, 41, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t height = 5;
        // Sample values wrap at maximum + 1. Since the factors 7, 3 and 5 are odd, a step to the
        // next pixel, row or channel always changes the value, even with 1 bit, so samples put in
        // a wrong neighbouring place are noticed.
        const uint32_t maximum = (1u << c.bits) - 1;
        // Sample value per (x, y, channel), packed from the top bit.
        auto value = [&](uint32_t x, uint32_t y, uint32_t ch) { return (x * 7 + y * 3 + ch * 5) % (maximum + 1); };
        TiffPagePlan plan;
        plan.width = c.width;
        plan.height = height;
        plan.samplesPerPixel = c.samples;
        plan.bitsPerSample = c.bits;
        plan.rowsPerStrip = 2;
        plan.tileWidth = c.tile;
        plan.tileHeight = c.tile;
        const uint64_t rowBytes = fixtureRowBytes(plan, true);
        // The packing below only sets bits and never clears them, so the buffer has to start at
        // zero. Every row begins on a byte boundary.
        plan.samples.assign(rowBytes * height, 0);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < c.width; ++x) {
                for (uint32_t ch = 0; ch < c.samples; ++ch) {
                    // Bit position of the sample in its interleaved row. With two 12-bit channels,
                    // x 1 and channel 1 start at (1 * 2 + 1) * 12 = 36, the middle of byte 4.
                    const uint64_t bit = (static_cast<uint64_t>(x) * c.samples + ch) * c.bits;
                    for (uint32_t b = 0; b < c.bits; ++b) {
                        if (value(x, y, ch) >> (c.bits - 1 - b) & 1) {
                            const uint64_t at = bit + b;
                            plan.samples[y * rowBytes + at / 8] |= static_cast<uint8_t>(0x80 >> (at % 8));
                        }
                    }
                }
            }
        }
        TiffBytesReader reader(writeTiffFixture({plan}));
        ASSERT_EQ(reader.read(), 0) << TiffBytesReader::errors();
        ASSERT_EQ(reader.info().channels, c.samples);
        // A plane holds one channel, so its rows are shorter than those of the file and need their
        // own stride.
        const uint64_t planeRow = bytesPerLine(reader.bitmap());
        for (uint32_t ch = 0; ch < c.samples; ++ch) {
            for (uint32_t y = 0; y < height; ++y) {
                for (uint32_t x = 0; x < c.width; ++x) {
                    const uint8_t *row = reader.plane(ch) + y * planeRow;
                    uint32_t got = 0;
                    for (uint32_t b = 0; b < c.bits; ++b) {
                        // Without the other channels in between, the position depends on x alone:
                        // a 12-bit sample at x 1 starts at bit 12, not at 24 as in a two-channel
                        // file row.
                        const uint64_t at = static_cast<uint64_t>(x) * c.bits + b;
                        got = got << 1 | ((row[at / 8] >> (7 - at % 8)) & 1);
                    }
                    ASSERT_EQ(got, value(x, y, ch)) << "x " << x << " y " << y << " channel " << ch;
                }
            }
        }
    }
}

// The callback takes no arguments, so its count has to live outside it. It is never reset by the
// callback itself.
int32_t g_abortCalls = 0;
int32_t abortOnFifthRow()
{
    // Lets four calls pass and then asks for the abort on the fifth and every later call.
    return ++g_abortCalls >= 5 ? 1 : 0;
}

TEST(TiffRead, AbortEndsTheReadAsAFailureWithUnreadRowsZero)
{
    TiffPagePlan plan;
    plan.width = 8;
    plan.height = 10;
    // With one row per strip the fifth call comes before row 4, so rows 0 to 3 are read.
    plan.rowsPerStrip = 1;
    // The fill is not zero, so rows that were read can be told from rows that were not.
    plan.samples.assign(80, 0xAB);
    g_abortCalls = 0;
    TiffBytesReader reader(writeTiffFixture({plan}), abortOnFifthRow);
    EXPECT_EQ(reader.read(), 1);
    EXPECT_NE(TiffBytesReader::errors().find("aborted at row 4"), std::string::npos)
        << TiffBytesReader::errors();
    // The failed read keeps its plane: row 3 holds the last data, and the bytes from 4 * 8 = 32 on
    // must be zero, not leftover memory.
    ASSERT_NE(reader.plane(0), nullptr);
    EXPECT_EQ(reader.plane(0)[3 * 8], 0xAB);
    for (uint32_t i = 4 * 8; i < 80; ++i)
        ASSERT_EQ(reader.plane(0)[i], 0) << i;
}

TEST(TiffRead, PagesAreReachedInAnyOrder)
{
    std::vector<TiffPagePlan> pages;
    for (uint32_t p = 0; p < 4; ++p) {
        TiffPagePlan plan;
        // Each page has its own width, 3 to 6, and its own grey level, 0 to 30, so landing on the
        // wrong page is noticed in both the information and the pixels.
        plan.width = 3 + p;
        plan.height = 2;
        plan.samples.assign(plan.width * 2, static_cast<uint8_t>(10 * p));
        pages.push_back(plan);
    }
    TiffBytesReader reader(writeTiffFixture(pages));
    ASSERT_EQ(reader.pages(), 4u);
    // The order covers a jump forward, a return to the first page, the same page twice and a step
    // back.
    for (uint32_t p : {2u, 0u, 3u, 3u, 1u}) {
        ASSERT_EQ(reader.read(p), 0);
        EXPECT_EQ(reader.info().width, 3 + p);
        EXPECT_EQ(reader.info().pages, 4u);
        EXPECT_EQ(reader.plane(0)[0], 10 * p);
    }
    EXPECT_EQ(reader.pageInfo(1).width, 4u);
    // Page numbers start at 0, so 4 is the first one past the end and must fail with the page
    // named in the message.
    EXPECT_EQ(reader.read(4), 1);
    EXPECT_NE(TiffBytesReader::errors().find("page 4"), std::string::npos);
    // pageInfo has no error result: an unknown page gives a width of 0, while the page count is
    // still filled in.
    const ImageInfo beyond = reader.pageInfo(9);
    EXPECT_EQ(beyond.width, 0u);
    EXPECT_EQ(beyond.pages, 4u);
}

TEST(TiffRead, PreviewHasThreeEightBitPlanes)
{
    // Four 16-bit channels: the fourth is dropped, the rest stretched.
    TiffPagePlan plan;
    plan.width = 6;
    plan.height = 4;
    plan.samplesPerPixel = 4;
    plan.bitsPerSample = 16;
    plan.planarConfig = PLANARCONFIG_SEPARATE;
    plan.samples = words16(ramp16(6 * 4 * 4, 11));
    TiffBytesReader reader(writeTiffFixture({plan}));
    const CodecHeader *codec = tiffCodecHeader();
    ASSERT_EQ(codec->readPreview(&reader.handle(), 0, 0), 0);
    EXPECT_EQ(reader.info().channels, 3u);
    EXPECT_EQ(reader.info().depth, 8u);
    EXPECT_EQ(reader.info().width, 6u);
    // In the ramp, plane 0 starts with the lowest value, 3, and plane 2 ends with sample 71, 784,
    // the highest of the three planes kept. They must land on 0 and 255. The dropped fourth plane
    // rises to 1048 and must not influence the range.
    EXPECT_EQ(reader.plane(0)[0], 0);
    EXPECT_EQ(reader.plane(2)[23], 255);

    // One channel of 12 bits is repeated into three 8-bit planes.
    TiffPagePlan grey;
    grey.width = 2;
    grey.height = 1;
    grey.bitsPerSample = 12;
    grey.samples = {0x00, 0x0F, 0xFF};  // 0 and 4095
    TiffBytesReader greyReader(writeTiffFixture({grey}));
    ASSERT_EQ(codec->readPreview(&greyReader.handle(), 0, 0), 0);
    EXPECT_EQ(greyReader.info().channels, 3u);
    // This compares pointers, not contents: the three planes are the same buffer, so a write
    // through one of them changes all three.
    EXPECT_EQ(greyReader.plane(0), greyReader.plane(2));
    // The stored 0 and 4095 reach the two ends of the 8-bit range.
    EXPECT_EQ(greyReader.plane(1)[0], 0);
    EXPECT_EQ(greyReader.plane(1)[1], 255);
}

} // namespace
