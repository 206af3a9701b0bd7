// Faults the reader fuzzers found that a replayed input alone would not show
// (the replay only proves that nothing crashes): each test names its fault.

#include <gtest/gtest.h>

#include <cstring>

#include "formatmanager.h"
#include "formattestsupport.h"
#include "tiff_fixture.h"

namespace {

// Sets the single SHORT or LONG value of a tag of the first directory of a
// little-endian classic TIFF in place; a SHORT entry becomes a LONG when the
// value needs it.
void setFirstDirectoryValue(std::vector<uint8_t> &b, uint16_t tag, uint32_t value)
{
    const auto get16 = [&b](size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); };
    const size_t ifd = b[4] | b[5] << 8 | b[6] << 16 | static_cast<size_t>(b[7]) << 24;
    for (uint16_t i = 0; i < get16(ifd); ++i) {
        const size_t at = ifd + 2 + i * 12;
        if (get16(at) != tag)
            continue;
        if (get16(at + 2) == TIFF_SHORT && value > 0xFFFF)
            b[at + 2] = TIFF_LONG;
        const int bytes = get16(at + 2) == TIFF_SHORT ? 2 : 4;
        for (int k = 0; k < 4; ++k)
            b[at + 8 + k] = k < bytes ? static_cast<uint8_t>(value >> (8 * k)) : 0;
        return;
    }
    ADD_FAILURE() << "no tag " << tag;
}

std::vector<uint8_t> smallGreyTiff()
{
    TiffPagePlan plan;
    plan.width = 5;
    plan.height = 3;
    plan.samples = rampBytes(15, 3);
    return writeTiffFixture({plan});
}

// The format manager leaves a stream behind the probed bytes; libtiff reads
// its header from where the stream stands, so every TIFF read from memory or
// a caller's stream failed with "bad magic number".
TEST(ReaderRegression, TiffReadsThroughTheManagerFromMemoryAndStreams)
{
    const std::vector<uint8_t> bytes = smallGreyTiff();
    ASSERT_FALSE(bytes.empty());
    const std::vector<uint8_t> expected = rampBytes(15, 3);

    FormatManager manager;
    TestBitmap fromMemory;
    ASSERT_EQ(manager.readImageFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), fromMemory.get()), 0);
    EXPECT_EQ(fromMemory.planeBytes(0), expected);

    VectorStream caller;
    caller.bytes = bytes;
    ASSERT_EQ(manager.startReadSessionOnStream(&caller, VectorStream::read, VectorStream::seek, VectorStream::size,
                                               VectorStream::tell, VectorStream::eof, VectorStream::close,
                                               "caller.tif", nullptr),
              0);
    EXPECT_TRUE(manager.isSessionCodec("KOVRA TIFF CODEC"));
    TestBitmap fromSession;
    ASSERT_EQ(manager.readSessionPage(fromSession.get(), 0), 0);
    EXPECT_EQ(fromSession.planeBytes(0), expected);
    manager.endSession();
}

// PsiaComments (50436, ASCII) was declared with a passed count of variable
// width, which libtiff asserts against: opening any file that held the tag
// aborted the program.
TEST(ReaderRegression, PsiaCommentsTagOpensWithoutAbort)
{
    TiffPagePlan plan;
    plan.width = 2;
    plan.height = 2;
    plan.samples = rampBytes(4);
    plan.extraFields = [](TIFF *tif) {
        // The codec's tag extender, once installed, declares the tag for every
        // handle of the process; the writer follows whichever form holds.
        static char name[] = "FixturePsiaComments";
        static const TIFFFieldInfo comments = {50436, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_ASCII,
                                               FIELD_CUSTOM, 1, 1, name};
        if (!TIFFFindField(tif, 50436, TIFF_ANY))
            TIFFMergeFieldInfo(tif, &comments, 1);
        static const char text[] = "scan comment";
        if (TIFFFieldPassCount(TIFFFindField(tif, 50436, TIFF_ANY)))
            TIFFSetField(tif, 50436, static_cast<uint32_t>(sizeof text), text);
        else
            TIFFSetField(tif, 50436, text);
    };
    TiffBytesReader reader(writeTiffFixture({plan}));
    ASSERT_TRUE(reader.opened()) << TiffBytesReader::errors();
    EXPECT_EQ(reader.handle().subFormat, static_cast<uint32_t>(TiffVariantPlain));
    ASSERT_EQ(reader.read(0), 0) << TiffBytesReader::errors();
    EXPECT_EQ(reader.sample<uint8_t>(0, 1, 1), 3);
}

// The preview spread a double page over 0-255 by its range: a range that
// overflows (samples near both ends of the doubles) or a denormal one (255
// over it overflows) made a sample NaN and its byte undefined (0 in practice).
TEST(ReaderRegression, PreviewOfExtremeDoublesSpansTheByteRange)
{
    const struct {
        const char *name;
        double values[3];
        uint8_t expected[3];
    } cases[] = {
        {"range overflows", {-1.5e308, 1.5e308, 0.0}, {0, 255, 127}},
        {"denormal range", {0.0, 1e-310, 0.0}, {0, 255, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TiffPagePlan plan;
        plan.width = 3;
        plan.height = 1;
        plan.bitsPerSample = 64;
        plan.sampleFormat = SAMPLEFORMAT_IEEEFP;
        plan.samples.resize(sizeof c.values);
        std::memcpy(plan.samples.data(), c.values, sizeof c.values);
        TiffBytesReader reader(writeTiffFixture({plan}));
        ASSERT_TRUE(reader.opened());
        ASSERT_EQ(tiffCodecHeader()->readPreview(&reader.handle(), 0, 0), 0) << TiffBytesReader::errors();
        ASSERT_EQ(reader.info().depth, 8u);
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(reader.plane(0)[x], c.expected[x]) << "sample " << x;
    }
}

// A 1 x 1 page in tiles of 8192 x 8192 three 16-bit samples made the reader
// allocate a 384 MiB tile buffer for a file of a few hundred bytes; the tile
// is now refused against the file's size before anything is allocated.
TEST(ReaderRegression, TileLargerThanItsFileIsRefusedBeforeAllocation)
{
    TiffPagePlan plan;
    plan.width = 1;
    plan.height = 1;
    plan.samplesPerPixel = 3;
    plan.bitsPerSample = 16;
    plan.photometric = PHOTOMETRIC_RGB;
    plan.tileWidth = 16;
    plan.tileHeight = 16;
    plan.samples = rampBytes(6);
    std::vector<uint8_t> bytes = writeTiffFixture({plan});
    ASSERT_FALSE(bytes.empty());
    setFirstDirectoryValue(bytes, TIFFTAG_TILEWIDTH, 8192);
    setFirstDirectoryValue(bytes, TIFFTAG_TILELENGTH, 8192);
    TiffBytesReader reader(bytes);
    ASSERT_TRUE(reader.opened()) << TiffBytesReader::errors();
    EXPECT_EQ(reader.read(0), 1);
    EXPECT_NE(TiffBytesReader::errors().find("tiles of 402653184 bytes cannot come from a file of"),
              std::string::npos)
        << TiffBytesReader::errors();
}

// libtiff's CCITT decoder keeps 8 bytes per pixel of a row whatever the
// data holds: a page 50331648 pixels wide in a file of a few hundred bytes
// made it allocate 384 MiB. Its single allocations are now capped by the
// file's size, so the page fails with libtiff's refusal instead.
TEST(ReaderRegression, TinyFileCannotMakeLibtiffAllocateHundredsOfMegabytes)
{
    TiffPagePlan plan;
    plan.width = 8;
    plan.height = 1;
    plan.bitsPerSample = 1;
    plan.samples = rampBytes(1, 0x5A);
    std::vector<uint8_t> bytes = writeTiffFixture({plan});
    ASSERT_FALSE(bytes.empty());
    setFirstDirectoryValue(bytes, TIFFTAG_IMAGEWIDTH, 50331648);
    setFirstDirectoryValue(bytes, TIFFTAG_COMPRESSION, COMPRESSION_CCITTRLE);
    TiffBytesReader reader(bytes);
    ASSERT_TRUE(reader.opened()) << TiffBytesReader::errors();
    EXPECT_EQ(reader.read(0), 1);
    EXPECT_NE(TiffBytesReader::errors().find("byte limit"), std::string::npos) << TiffBytesReader::errors();
}

} // namespace
