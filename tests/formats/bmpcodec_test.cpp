// The BMP codec through the format manager: hand-built headers, hostile
// headers, round trips of every writable layout over memory, files and a
// caller's stream, and a real file checked against an independent reader.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bmpcodec.h"
#include "codecio.h"
#include "formatmanager.h"
#include "formattestsupport.h"
#include "rawcodec.h"
#include "testdata.h"

namespace {

// Checks the BMP codec in both directions through a FormatManager. For reading, buildBmp turns a
// BmpFileFields into file bytes, a test may then damage them, and readBmp decodes them into a
// TestBitmap whose samples are compared with known values. For writing, a generated pattern goes
// out through the manager to memory, a file or a stream, and comes back through the reader. The
// abort test works through two callbacks that share file-level counters, so these must be set
// before the read starts.
void put16(std::vector<uint8_t> &v, size_t at, uint32_t value)
{
    v[at] = static_cast<uint8_t>(value);
    v[at + 1] = static_cast<uint8_t>(value >> 8);
}

// Low byte first. A negative size arrives as its two's complement, so a height of -2 is stored as
// FE FF FF FF.
void put32(std::vector<uint8_t> &v, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        v[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A BMP file as another program would write it.
struct BmpFileFields {
    // 12 selects the short header in buildBmp. Any other value gets the long layout and must be at
    // least 36, because coloursUsed is written up to byte 49 of a buffer of 14 + infoSize bytes.
    uint32_t infoSize = 40;
    int32_t width = 2;
    int32_t height = 2;
    uint16_t planes = 1;
    uint16_t bitCount = 24;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0;
    std::vector<uint8_t> palette;  // raw entry bytes, 3 or 4 per entry
    std::vector<uint8_t> rows;     // raw row bytes in file order
    int64_t pixelOffset = -1;      // -1: right after the palette
};

std::vector<uint8_t> buildBmp(const BmpFileFields &s)
{
    const size_t headerBytes = 14 + s.infoSize;
    // This is what the header states. The rows go behind the palette and any zero fill, so an
    // offset smaller than the palette's end changes the statement but not where the rows lie.
    const size_t offset = s.pixelOffset >= 0 ? static_cast<size_t>(s.pixelOffset) : headerBytes + s.palette.size();
    std::vector<uint8_t> v(headerBytes, 0);
    v[0] = 'B';
    v[1] = 'M';
    put32(v, 10, static_cast<uint32_t>(offset));
    put32(v, 14, s.infoSize);
    if (s.infoSize == 12) {
        // The short form holds four 16-bit fields from byte 18 on and has no place for compression
        // or coloursUsed, which are ignored here.
        put16(v, 18, static_cast<uint32_t>(s.width));
        put16(v, 20, static_cast<uint32_t>(s.height));
        put16(v, 22, s.planes);
        put16(v, 24, s.bitCount);
    } else {
        put32(v, 18, static_cast<uint32_t>(s.width));
        put32(v, 22, static_cast<uint32_t>(s.height));
        put16(v, 26, s.planes);
        put16(v, 28, s.bitCount);
        put32(v, 30, s.compression);
        put32(v, 46, s.coloursUsed);
    }
    v.insert(v.end(), s.palette.begin(), s.palette.end());
    if (v.size() < offset)
        v.resize(offset, 0);
    v.insert(v.end(), s.rows.begin(), s.rows.end());
    put32(v, 2, static_cast<uint32_t>(v.size()));
    return v;
}

std::vector<uint8_t> greyPalette(uint32_t entries, uint32_t entryBytes)
{
    std::vector<uint8_t> p;
    for (uint32_t i = 0; i < entries; ++i) {
        // The three components of an entry differ, so a swapped order shows: entry 4 is blue 40,
        // green 41, red 42. From entry 26 on the products pass 255 and wrap, 260 becoming 4.
        p.push_back(static_cast<uint8_t>(i * 10));      // blue
        p.push_back(static_cast<uint8_t>(i * 10 + 1));  // green
        p.push_back(static_cast<uint8_t>(i * 10 + 2));  // red
        if (entryBytes == 4)
            p.push_back(0);
    }
    return p;
}

int readBmp(const std::vector<uint8_t> &bytes, TestBitmap &bitmap, std::string *message = nullptr)
{
    // With the raw codec registered beside BMP, the tests of refused headers also show that the
    // error still comes from the BMP codec. The manager lives only for this call, so its error
    // text has to be copied out before returning.
    FormatManager manager({bmpCodecHeader(), rawCodecHeader()});
    const int result = manager.readImageFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), bitmap.get());
    if (message)
        *message = manager.lastError();
    return result;
}

// ---- hand-built headers ----

TEST(BmpReadTest, TwentyFourBitRowsArePaddedAndStoredBottomUp)
{
    BmpFileFields s;
    // File row 0 is the bottom image row: pixels (B,G,R), then 2 bytes of padding.
    s.rows = {1, 2, 3, 4, 5, 6, 0xEE, 0xEE,
              7, 8, 9, 10, 11, 12, 0xEE, 0xEE};
    TestBitmap b;
    ASSERT_EQ(readBmp(buildBmp(s), b), 0);
    EXPECT_EQ(b.info().width, 2u);
    EXPECT_EQ(b.info().height, 2u);
    EXPECT_EQ(b.info().channels, 3u);
    EXPECT_EQ(b.info().depth, 8u);
    EXPECT_EQ(b.info().imageMode, 3u);
    EXPECT_EQ(b.info().paletteSize, 0u);
    // Top image row = second file row; red is byte 2 of a pixel.
    EXPECT_EQ(b.at(0, 0, 0), 9);
    EXPECT_EQ(b.at(1, 0, 0), 8);
    EXPECT_EQ(b.at(2, 0, 0), 7);
    // The arguments are channel, column and row. Pixel 1 of the bottom row is stored as 4, 5, 6,
    // which makes its red 6 and its blue 4.
    EXPECT_EQ(b.at(0, 1, 1), 6);
    EXPECT_EQ(b.at(2, 1, 1), 4);
}

TEST(BmpReadTest, NegativeHeightMeansTopRowFirst)
{
    BmpFileFields s;
    s.height = -2;
    s.bitCount = 32;
    s.rows = {1, 2, 3, 4, 5, 6, 7, 8,
              9, 10, 11, 12, 13, 14, 15, 16};
    TestBitmap b;
    ASSERT_EQ(readBmp(buildBmp(s), b), 0);
    EXPECT_EQ(b.info().height, 2u);
    EXPECT_EQ(b.info().channels, 4u);
    EXPECT_EQ(b.info().imageMode, 7u);
    EXPECT_EQ(b.at(0, 0, 0), 3);   // red of the first pixel in the file
    EXPECT_EQ(b.at(3, 0, 0), 4);   // alpha
    EXPECT_EQ(b.at(0, 1, 1), 15);
}

TEST(BmpReadTest, PaletteCountFollowsColoursUsed)
{
    struct Case {
        const char *name;
        uint32_t coloursUsed;
        uint32_t paletteBytes;  // entries actually in the file
        uint32_t expected;
    };
    // In the last case 0xFFFFFFFF entries of 4 bytes would not fit a 32-bit size; limited to 2^8 =
    // 256 entries, the palette takes the 1024 bytes the file really has.
    const Case cases[] = {
        {"colours used 0 gives 2^8", 0, 256, 256},
        {"colours used 5", 5, 5, 5},
        {"colours used beyond 2^bitcount is clamped", 0xFFFFFFFFu, 256, 256},
    };
    for (const Case &c : cases) {
        BmpFileFields s;
        s.width = 3;
        s.height = 1;
        s.bitCount = 8;
        s.coloursUsed = c.coloursUsed;
        s.palette = greyPalette(c.paletteBytes, 4);
        // Three indices and one byte of padding. Index 200 lies beyond the five entries of the
        // second case and must still come back unchanged.
        s.rows = {0, 4, 200, 0};
        TestBitmap b;
        ASSERT_EQ(readBmp(buildBmp(s), b), 0) << c.name;
        EXPECT_EQ(b.info().paletteSize, c.expected) << c.name;
        EXPECT_EQ(b.info().imageMode, 2u) << c.name;
        EXPECT_EQ(b.info().depth, 8u) << c.name;
        // Entries are packed with alpha in the top byte, then red, green and blue. Alpha becomes
        // FF although the fourth byte in the file is 0.
        EXPECT_EQ(b.info().palette[4], 0xFF2A2928u) << c.name;  // red 42, green 41, blue 40
        if (c.expected == 5) {  // entries past the file's keep the grey ramp
            EXPECT_EQ(b.info().palette[5], 0xFF050505u) << c.name;
        }
        EXPECT_EQ(b.at(0, 2, 0), 200) << c.name;
    }
}

TEST(BmpReadTest, InfoSize12HasSixteenBitSizesAndThreeBytePaletteEntries)
{
    BmpFileFields s;
    s.infoSize = 12;
    s.width = 9;
    s.height = 2;
    s.bitCount = 1;
    s.palette = greyPalette(2, 3);
    s.rows = {0xFF, 0x80, 0, 0,   // bottom row: nine set bits
              0xAA, 0x00, 0, 0};  // top row
    const std::vector<uint8_t> bytes = buildBmp(s);
    // The file has 14 + 12 + 2 x 3 + 2 x 4 = 40 bytes, so a fixed minimum of 54 would turn away a
    // valid file.
    ASSERT_LT(bytes.size(), 54u);  // a complete file shorter than the 40-byte form's header
    TestBitmap b;
    ASSERT_EQ(readBmp(bytes, b), 0);
    EXPECT_EQ(b.info().width, 9u);
    EXPECT_EQ(b.info().height, 2u);
    EXPECT_EQ(b.info().depth, 1u);
    EXPECT_EQ(b.info().paletteSize, 2u);
    EXPECT_EQ(b.info().palette[1], 0xFF0C0B0Au);
    // Nine 1-bit pixels take 2 bytes, padded to 4 in the file but not in memory. Bytes 0 and 1 of
    // the plane are therefore the top row, the second in the file, and bytes 2 and 3 are the
    // bottom row.
    EXPECT_EQ(b.plane(0)[0], 0xAA);
    EXPECT_EQ(b.plane(0)[2], 0xFF);
    EXPECT_EQ(b.plane(0)[3], 0x80);
}

// ---- hostile headers ----

struct Mutation {
    const char *name;
    void (*apply)(std::vector<uint8_t> &);
};

// A valid 4 x 2, 8-bit file with a 2-entry palette: 14 + 40 + 8 + 2 x 4 bytes.
std::vector<uint8_t> smallPaletteFile()
{
    BmpFileFields s;
    s.width = 4;
    s.height = 2;
    s.bitCount = 8;
    s.coloursUsed = 2;
    s.palette = greyPalette(2, 4);
    s.rows = {0, 1, 0, 1, 1, 0, 1, 0};
    return buildBmp(s);
}

TEST(BmpReadTest, HostileHeadersAreRefused)
{
    // Each entry starts from a valid file and changes only what its case needs, so the refusal has
    // one cause. Some values sit at the limits of signed sizes: 0xFFFFFFFC is a width of -4,
    // 0x80000000 is a height whose negation does not fit 32 signed bits, and 0x80000001 is a
    // top-down height of 2147483647 rows.
    const Mutation mutations[] = {
        {"shorter than its header", [](std::vector<uint8_t> &v) { v.resize(40); }},
        {"planes 2", [](std::vector<uint8_t> &v) { put16(v, 26, 2); }},
        {"bit count 16", [](std::vector<uint8_t> &v) { put16(v, 28, 16); }},
        {"bit count 2", [](std::vector<uint8_t> &v) { put16(v, 28, 2); }},
        {"bit count 64", [](std::vector<uint8_t> &v) { put16(v, 28, 64); }},
        {"RLE8", [](std::vector<uint8_t> &v) { put32(v, 30, 1); }},
        {"bit fields", [](std::vector<uint8_t> &v) { put16(v, 28, 32); put32(v, 30, 3); }},
        {"unknown compression", [](std::vector<uint8_t> &v) { put32(v, 30, 77); }},
        {"24 bits with RLE8", [](std::vector<uint8_t> &v) { put16(v, 28, 24); put32(v, 30, 1); }},
        {"width 0", [](std::vector<uint8_t> &v) { put32(v, 18, 0); }},
        {"negative width", [](std::vector<uint8_t> &v) { put32(v, 18, 0xFFFFFFFCu); }},
        {"height 0", [](std::vector<uint8_t> &v) { put32(v, 22, 0); }},
        {"height INT32_MIN", [](std::vector<uint8_t> &v) { put32(v, 22, 0x80000000u); }},
        {"more rows than the file holds", [](std::vector<uint8_t> &v) { put32(v, 22, 3); }},
        {"huge height", [](std::vector<uint8_t> &v) { put32(v, 22, 0x7FFFFFFFu); }},
        {"huge width", [](std::vector<uint8_t> &v) { put32(v, 18, 0x7FFFFFFFu); }},
        {"huge top-down height", [](std::vector<uint8_t> &v) { put32(v, 22, 0x80000001u); }},
        {"pixel offset 0", [](std::vector<uint8_t> &v) { put32(v, 10, 0); }},
        {"pixel offset past the end", [](std::vector<uint8_t> &v) { put32(v, 10, 5000); }},
        {"pixel offset near 2^32", [](std::vector<uint8_t> &v) { put32(v, 10, 0xFFFFFFF0u); }},
        {"info size 0", [](std::vector<uint8_t> &v) { put32(v, 14, 0); }},
        {"info size 20", [](std::vector<uint8_t> &v) { put32(v, 14, 20); }},
        {"info size past the end", [](std::vector<uint8_t> &v) { put32(v, 14, 0xFFFFFFF0u); }},
        {"palette cut short", [](std::vector<uint8_t> &v) { put32(v, 46, 200); }},
    };
    for (const Mutation &m : mutations) {
        std::vector<uint8_t> bytes = smallPaletteFile();
        m.apply(bytes);
        TestBitmap b;
        std::string message;
        EXPECT_NE(readBmp(bytes, b, &message), 0) << m.name;
        // A refused header must leave the caller's bitmap without a plane, not with one that is
        // empty or half filled.
        EXPECT_EQ(b->bits[0], nullptr) << m.name;
        // Every refusal says why, under the name of the (memory) file.
        EXPECT_EQ(message.rfind("buffer.dat: BMP: ", 0), 0u) << m.name << ": " << message;
    }
    // The loop above accepts any reason. These cases pin the reason and its numbers: three rows of
    // 4 bytes claim 12 bytes where the file has 8.
    const struct {
        const char *name;
        void (*apply)(std::vector<uint8_t> &);
        const char *message;
    } explained[] = {
        {"bit count 16", [](std::vector<uint8_t> &v) { put16(v, 28, 16); }, "16 bits per pixel (1, 4, 8, 24 or 32"},
        {"RLE8", [](std::vector<uint8_t> &v) { put32(v, 30, 1); }, "compression 1"},
        {"more rows than the file holds", [](std::vector<uint8_t> &v) { put32(v, 22, 3); },
         "the rows claims 12 bytes, but the file has 8"},
        {"palette cut short", [](std::vector<uint8_t> &v) { put32(v, 46, 200); }, "palette of 200 entries"},
    };
    for (const auto &m : explained) {
        std::vector<uint8_t> bytes = smallPaletteFile();
        m.apply(bytes);
        TestBitmap b;
        std::string message;
        EXPECT_NE(readBmp(bytes, b, &message), 0) << m.name;
        EXPECT_NE(message.find(m.message), std::string::npos) << m.name << ": " << message;
    }
    // The unmutated file reads.
    TestBitmap b;
    // Were the base file itself refused, the mutations would be refused too and prove nothing.
    EXPECT_EQ(readBmp(smallPaletteFile(), b), 0);
}

// Random damage to the headers: every outcome is a clean refusal or a
// complete image of the size the header states; the sanitizers watch memory.
TEST(BmpReadTest, DamagedHeadersNeverCrash)
{
    const std::vector<uint8_t> good = smallPaletteFile();
    // The fixed seed produces the same 3000 inputs on each run, so the round number printed by a
    // failure is enough to repeat it.
    std::mt19937 random(20240611);
    const uint32_t headerBytes = 14 + 40 + 8;
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes = good;
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) {
            // Positions run from 2 to 61. The BM signature stays intact so that the damage reaches
            // the header checks, and the pixels are left alone.
            const uint32_t at = 2 + random() % (headerBytes - 2);
            bytes[at] = static_cast<uint8_t>(random() % 3 == 0 ? 0xFF : random());
        }
        // One input in eight is also cut to between 0 and 69 bytes, so even an empty buffer can
        // occur.
        if (random() % 8 == 0)
            bytes.resize(random() % bytes.size());
        TestBitmap b;
        if (readBmp(bytes, b) == 0) {
            ++accepted;
            ASSERT_NE(b->bits[0], nullptr) << round;
            ASSERT_GE(b.info().width, 1u) << round;
            ASSERT_LE(b.info().paletteSize, 256u) << round;
        }
    }
    // Without this a codec that refused everything would pass.
    EXPECT_GT(accepted, 0);
}

// ---- round trips ----

struct Layout {
    const char *name;
    uint32_t width, height, channels, depth;
    uint32_t pixelOffset;
};

TEST(BmpWriteTest, WrittenLayoutsReadBackSampleForSample)
{
    // The expected pixel offset is 54 plus 4 bytes for each of the 2^depth palette entries, so
    // 8-bit grey gives 54 + 1024 = 1078. RGB and RGBA have no palette.
    const Layout layouts[] = {
        {"1-bit grey", 13, 3, 1, 1, 54 + 2 * 4},
        {"4-bit grey", 7, 4, 1, 4, 54 + 16 * 4},
        {"8-bit grey", 5, 3, 1, 8, 1078},
        {"RGB", 5, 3, 3, 8, 54},
        {"RGBA", 3, 2, 4, 8, 54},
    };
    FormatManager manager({bmpCodecHeader(), rawCodecHeader()});
    for (const Layout &l : layouts) {
        TestBitmap source;
        source.makePattern(l.width, l.height, l.channels, l.depth);
        // Packed rows: clear the padding bits past the last sample, which no file keeps.
        const uint64_t usedBits = static_cast<uint64_t>(l.width) * l.depth;
        // The comparison at the end takes whole planes, padding bits included. A row of 13 1-bit
        // pixels keeps the upper 5 bits of byte 1 (mask 0xF8), a row of 7 4-bit pixels the upper 4
        // of byte 3 (0xF0). Rows that end on a whole byte must be skipped, since usedBits / 8
        // would then point past their last sample.
        if (usedBits % 8)
            for (uint32_t y = 0; y < l.height; ++y)
                source.plane(0)[y * bytesPerLine(source.get()) + usedBits / 8] &=
                    static_cast<uint8_t>(0xFF << (8 - usedBits % 8));
        uint32_t length = 0;
        uint8_t *bytes = manager.writeImageToMemory(source.get(), "BMP", &length);
        ASSERT_NE(bytes, nullptr) << l.name;
        std::vector<uint8_t> file(bytes, bytes + length);
        delete[] bytes;
        const uint32_t offset = file[10] | (file[11] << 8) | (file[12] << 16) | (file[13] << 24);
        EXPECT_EQ(offset, l.pixelOffset) << l.name;
        EXPECT_EQ(file[28], l.channels * l.depth) << l.name;

        TestBitmap back;
        ASSERT_EQ(readBmp(file, back), 0) << l.name;
        ASSERT_EQ(back.info().width, l.width) << l.name;
        ASSERT_EQ(back.info().height, l.height) << l.name;
        ASSERT_EQ(back.info().channels, l.channels) << l.name;
        ASSERT_EQ(back.info().depth, l.depth) << l.name;
        for (uint32_t c = 0; c < l.channels; ++c)
            EXPECT_EQ(back.planeBytes(c), source.planeBytes(c)) << l.name << " channel " << c;
    }
}

TEST(BmpWriteTest, GreyRampAndImagePalette)
{
    FormatManager manager({bmpCodecHeader()});
    TestBitmap grey;
    grey.makePattern(2, 1, 1, 1);
    uint32_t length = 0;
    uint8_t *bytes = manager.writeImageToMemory(grey.get(), "BMP", &length);
    ASSERT_NE(bytes, nullptr);
    // Two entries: grey 0 and grey 128.
    EXPECT_EQ(bytes[54], 0);
    // Entry 1 starts at 54 + 4 = 58. The upper grey of the 1-bit ramp is 128, not 255, and stands
    // in blue, green and red alike; byte 61 is the entry's fourth byte and stays 0.
    EXPECT_EQ(bytes[58], 128);
    EXPECT_EQ(bytes[60], 128);
    EXPECT_EQ(bytes[61], 0);
    delete[] bytes;

    TestBitmap indexed;
    indexed.makePattern(2, 1, 1, 8);
    // With a palette size set, the writer takes the bitmap's own entries instead of a grey ramp.
    // Entry 3 lies at 54 + 3 x 4 = 66, and 0xFF112233 goes out blue first, as 33 22 11.
    indexed->info.paletteSize = 256;
    indexed->info.palette[3] = 0xFF112233u;
    bytes = manager.writeImageToMemory(indexed.get(), "BMP", &length);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[54 + 12], 0x33);
    EXPECT_EQ(bytes[54 + 13], 0x22);
    EXPECT_EQ(bytes[54 + 14], 0x11);
    delete[] bytes;
}

TEST(BmpWriteTest, LayoutsTheFormatCannotHoldAreRefused)
{
    FormatManager manager({bmpCodecHeader()});
    const Layout refused[] = {
        {"two channels", 4, 4, 2, 8, 0},
        {"16-bit grey", 4, 4, 1, 16, 0},
        {"16-bit RGB", 4, 4, 3, 16, 0},
        {"4-bit RGB", 4, 4, 3, 4, 0},
    };
    for (const Layout &l : refused) {
        TestBitmap source;
        source.makePattern(l.width, l.height, l.channels, l.depth);
        // Starting from 77 shows that the refused call itself sets the length to 0.
        uint32_t length = 77;
        EXPECT_EQ(manager.writeImageToMemory(source.get(), "BMP", &length), nullptr) << l.name;
        EXPECT_EQ(length, 0u) << l.name;
    }
    TestBitmap empty;
    uint32_t length = 0;
    EXPECT_EQ(manager.writeImageToMemory(empty.get(), "BMP", &length), nullptr);
}

TEST(BmpWriteTest, FilesAndCallersStreams)
{
    ScratchDir dir;
    FormatManager manager({bmpCodecHeader()});
    TestBitmap source;
    source.makePattern(6, 5, 3, 8);

    const std::string name = dir.path("round.bmp");
    ASSERT_EQ(manager.writeImageFile(name.c_str(), source.get(), "bmp", static_cast<uint8_t>(100)), 0);
    TestBitmap fromFile;
    ASSERT_EQ(manager.readImageFile(name.c_str(), fromFile.get()), 0);
    EXPECT_EQ(fromFile.planeBytes(1), source.planeBytes(1));

    VectorStream caller;
    ASSERT_EQ(manager.writeImageToStream(&caller, VectorStream::read, VectorStream::write, VectorStream::flush,
                                         VectorStream::seek, VectorStream::size, VectorStream::tell,
                                         VectorStream::eof, VectorStream::close, "stream.bmp", source.get(),
                                         "BMP", 100, nullptr, nullptr),
              0);
    // The manager closes the caller's stream once per call, after writing and again after reading.
    // VectorStream keeps its bytes when closed, which lets the same object be read back.
    EXPECT_EQ(caller.closeCalls, 1);
    // A row of 6 x 3 = 18 bytes is padded to 20, so five rows and the headers make 154 bytes.
    EXPECT_EQ(caller.bytes.size(), 54u + 5 * 20);
    TestBitmap fromStream;
    ASSERT_EQ(manager.readImageFromStream(&caller, VectorStream::read, VectorStream::seek, VectorStream::size,
                                          VectorStream::tell, VectorStream::eof, VectorStream::close,
                                          "stream.bmp", fromStream.get(), 0),
              0);
    EXPECT_EQ(fromStream.planeBytes(2), source.planeBytes(2));
    EXPECT_EQ(caller.closeCalls, 2);
}

// The two callbacks receive no context argument, so the limit and the count have to live outside
// them.
int g_abortAfterRows = 0;
int g_progressCalls = 0;
void countProgress(uint32_t, uint32_t, const char *text)
{
    EXPECT_STREQ(text, "Reading BMP");
    ++g_progressCalls;
}
int32_t abortSoon()
{
    return g_progressCalls >= g_abortAfterRows ? 1 : 0;
}

TEST(BmpReadTest, AbortIsAFailureLeavingTheRestZero)
{
    FormatManager manager({bmpCodecHeader()});
    TestBitmap source;
    source.makePattern(4, 6, 3, 8);
    uint32_t length = 0;
    uint8_t *bytes = manager.writeImageToMemory(source.get(), "BMP", &length);
    ASSERT_NE(bytes, nullptr);
    // The callbacks are installed only after the file is written, because countProgress accepts no
    // text but that of reading and its count must cover the read alone.
    manager.progress = countProgress;
    manager.testAbort = abortSoon;
    g_progressCalls = 0;
    g_abortAfterRows = 3;  // two rows (the bottom ones) are read
    TestBitmap back;
    EXPECT_EQ(manager.readImageFromMemory(bytes, length, back.get()), 1);
    delete[] bytes;
    EXPECT_NE(manager.lastError().find("reading aborted"), std::string::npos) << manager.lastError();
    // Rows are read bottom up, so those finished before the stop are image rows 5 and 4. Row 5
    // already holds the source's samples while row 0 is still zero: the partial image stays in the
    // bitmap although the call fails.
    EXPECT_EQ(back.at(0, 0, 5), source.at(0, 0, 5));
    EXPECT_EQ(back.at(0, 0, 0), 0);
}

// ---- a file written by another program ----

TEST(BmpReadTest, RealFileAgreesWithAnIndependentReader)
{
    KOV_SKIP_WITHOUT_TESTDATA();
    FormatManager manager;
    TestBitmap b;
    const std::string name = testDataPath("bmp/chelsea.bmp");
    ASSERT_EQ(manager.startReadSession(name.c_str()), 0);
    EXPECT_STREQ(manager.sessionFormatName(), "BMP");
    EXPECT_EQ(manager.sessionPageCount(), 1u);
    ASSERT_EQ(manager.readSessionPage(b.get(), 0), 0);
    manager.endSession();
    EXPECT_EQ(b.info().width, 451u);
    EXPECT_EQ(b.info().height, 300u);
    EXPECT_EQ(b.info().channels, 3u);
    // Values from ImageMagick: convert chelsea.bmp -crop 1x1+X+Y txt:
    struct Pixel {
        uint32_t x, y;
        uint8_t r, g, b;
    };
    // The corners reveal a wrong row order or row length. A row of 451 x 3 = 1353 bytes is padded
    // to 1356, so a reader that missed the 3 extra bytes would drift further with each row.
    const Pixel pixels[] = {
        {0, 0, 143, 120, 104},     {450, 0, 45, 27, 13},    {0, 299, 139, 103, 71},
        {450, 299, 162, 138, 128}, {200, 150, 125, 64, 35}, {17, 42, 171, 152, 148},
    };
    for (const Pixel &p : pixels) {
        EXPECT_EQ(b.at(0, p.x, p.y), p.r) << p.x << "," << p.y;
        EXPECT_EQ(b.at(1, p.x, p.y), p.g) << p.x << "," << p.y;
        EXPECT_EQ(b.at(2, p.x, p.y), p.b) << p.x << "," << p.y;
    }
}

} // namespace
