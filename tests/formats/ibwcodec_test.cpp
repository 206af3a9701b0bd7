// The Igor binary wave codec: waves built here in both byte orders and in
// every sample type (the type is a set of flags), the scaling into 8 bits,
// layers and their bounds, the note's date and keys, and the sample files
// of an atomic-force microscope and of the format's own documentation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "bytesession.h"
#include "codecio.h"
#include "dimage.h"
#include "formattestsupport.h"
#include "ibwcodec.h"
#include "testdata.h"

namespace {

// The description buildIbw turns into bytes. Dimensions, points and samples are independent, so a
// test can make the header claim more than the data hold. The defaults are a little-endian 2 x 2
// wave of 4-byte floats with a layer count of 0, which reads as one page.
struct Wave {
    bool bigEndian = false;
    uint16_t type = 2;
    int32_t dims[3] = {2, 2, 0};
    std::vector<double> samples;  // complex waves: real and imaginary parts in turn
    int32_t points = -1;          // -1: every sample (pairs for complex waves)
    std::string formula;
    std::string note;
};

// Overwrites `size` bytes from `at` on with the low bytes of value; the vector must already reach
// that far. Value 5 in 2 bytes gives 05 00, or 00 05 when bigEndian is set, whatever the byte
// order of the machine.
void putBytes(std::vector<uint8_t> &v, size_t at, uint64_t value, int size, bool bigEndian)
{
    for (int i = 0; i < size; ++i)
        v[at + (bigEndian ? size - 1 - i : i)] = static_cast<uint8_t>(value >> (8 * i));
}

// Returns the sample's bit pattern in the low bytes of the result and its length in *size, leaving
// the byte order to putBytes. Floating-point values keep their bits, integers are converted by
// value.
uint64_t sampleBits(uint16_t type, double value, int *size)
{
    const bool isUnsigned = (type & 0x40) != 0;
    // Masks off 0x40 (unsigned) and 0x01 (complex), so 0x03 and 0x42 are both written as floats
    // and 0x50 as a 16-bit integer. Type 0 ends in the default and takes 4 bytes a sample, which
    // gives the text wave below some data.
    switch (type & ~0x41) {
    case 2: {
        const float f = static_cast<float>(value);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        *size = 4;
        return bits;
    }
    case 4: {
        uint64_t bits;
        std::memcpy(&bits, &value, 8);
        *size = 8;
        return bits;
    }
    case 8:
        *size = 1;
        // Converting a negative double straight to an unsigned type is undefined, so signed values
        // pass through the signed type first: -3 becomes 0xFD.
        return isUnsigned ? static_cast<uint8_t>(value) : static_cast<uint8_t>(static_cast<int8_t>(value));
    case 16:
        *size = 2;
        return isUnsigned ? static_cast<uint16_t>(value) : static_cast<uint16_t>(static_cast<int16_t>(value));
    default:
        *size = 4;
        return isUnsigned ? static_cast<uint32_t>(value) : static_cast<uint32_t>(static_cast<int32_t>(value));
    }
}

// Lays out 384 bytes of headers, then the samples, the formula and the note. Offsets written as 64
// + n belong to the second header, which starts at byte 64; fields not set here stay zero.
std::vector<uint8_t> buildIbw(const Wave &w)
{
    std::vector<uint8_t> v(384, 0);
    putBytes(v, 0, 5, 2, w.bigEndian);
    putBytes(v, 8, w.formula.size(), 4, w.bigEndian);
    putBytes(v, 12, w.note.size(), 4, w.bigEndian);
    const int32_t values = static_cast<int32_t>(w.samples.size());
    // An explicit count wins even if it disagrees with the samples. Otherwise a complex wave has
    // half as many points as values: 8 values make 4 points.
    const int32_t points = w.points >= 0 ? w.points : ((w.type & 1) ? values / 2 : values);
    putBytes(v, 64 + 12, static_cast<uint32_t>(points), 4, w.bigEndian);
    putBytes(v, 64 + 16, w.type, 2, w.bigEndian);
    for (int d = 0; d < 3; ++d)
        putBytes(v, 64 + 68 + 4 * d, static_cast<uint32_t>(w.dims[d]), 4, w.bigEndian);
    for (double s : w.samples) {
        int size = 0;
        const uint64_t bits = sampleBits(w.type, s, &size);
        // putBytes does not grow the vector, so room is made first and the sample fills the new
        // tail.
        v.resize(v.size() + size);
        putBytes(v, v.size() - size, bits, size, w.bigEndian);
    }
    v.insert(v.end(), w.formula.begin(), w.formula.end());
    v.insert(v.end(), w.note.begin(), w.note.end());
    return v;
}

std::vector<uint8_t> planeOf(TestBitmap &b)
{
    return b.planeBytes(0);
}

// Reads one page; empty on failure.
std::vector<uint8_t> readWave(const Wave &w, uint32_t page = 0)
{
    // An empty vector equals no expected page, so a failed open or read also fails the caller's
    // comparison.
    ByteSession session(buildIbw(w));
    if (session.open() != 0)
        return {};
    TestBitmap b;
    if (session.readPage(b, page) != 0)
        return {};
    return planeOf(b);
}

// The probe answers 0 for a match and -1 otherwise. The bytes 5 1 read as 261 or 1281, so neither
// order makes them version 5, and a single byte is too short to hold the version.
TEST(IbwProbe, VersionFiveInEitherByteOrder)
{
    const CodecHeader *codec = ibwCodecHeader();
    const uint8_t little[] = {5, 0};
    const uint8_t big[] = {0, 5};
    const uint8_t other[] = {5, 1};
    EXPECT_EQ(codec->probe(little, 2), 0);
    EXPECT_EQ(codec->probe(big, 2), 0);
    EXPECT_EQ(codec->probe(other, 2), -1);
    EXPECT_EQ(codec->probe(little, 1), -1);
}

TEST(IbwRead, BothByteOrdersGiveTheSameWave)
{
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian);
        Wave w;
        w.bigEndian = bigEndian;
        w.samples = {-3, -1, 1, 5};
        w.note = "Note:text";
        ByteSession session(buildIbw(w));
        ASSERT_EQ(session.open(), 0);
        EXPECT_EQ(session.formatName(), "IBW");
        EXPECT_EQ(session.manager.sessionPageCount(), 1u);
        TestBitmap b;
        ASSERT_EQ(session.readPage(b, 0), 0) << ByteSession::errors();
        EXPECT_EQ(b.info().width, 2u);
        EXPECT_EQ(b.info().height, 2u);
        EXPECT_EQ(b.info().depth, 8u);
        EXPECT_EQ(b.info().pages, 1u);
        // The samples span 8, so they scale to 0, 63.75, 127.5 and 255, rounded to 0, 64, 128,
        // 255. The two rows then swap, which puts 128, 255 first.
        EXPECT_EQ(planeOf(b), (std::vector<uint8_t>{128, 255, 0, 64}));
        EXPECT_STREQ(ibwNoteText(session.handle()), "Note:text");
    }
}

// The wave's first row is the bottom of the scan: every layer comes with its
// rows reversed (an odd height keeps its middle row), in both byte orders.
TEST(IbwRead, LayersComeBottomRowFirst)
{
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian);
        Wave w;
        w.bigEndian = bigEndian;
        w.type = 0x10;
        w.dims[0] = 2;
        w.dims[1] = 3;
        w.dims[2] = 2;
        // Layer 0 spans 5, so one step is 51 and its rows are 0 51, 102 153, 204 255 before the
        // reversal. Layer 1 falls from 15 to 10 and is scaled by its own extremes to 255 204, 153
        // 102, 51 0.
        w.samples = {0, 1, 2, 3, 4, 5, 15, 14, 13, 12, 11, 10};
        EXPECT_EQ(readWave(w, 0), (std::vector<uint8_t>{204, 255, 102, 153, 0, 51})) << ByteSession::errors();
        EXPECT_EQ(readWave(w, 1), (std::vector<uint8_t>{51, 0, 153, 102, 255, 204})) << ByteSession::errors();
    }
}

// The smallest finite sample maps to 0, the largest to 255 and the rest are rounded in between,
// with the same result in both byte orders.
TEST(IbwRead, EveryNumericTypeIsScaledBetweenItsExtremes)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> signedRamp = {-3, -1, 1, 5};
    const std::vector<double> crossing = {0, 128, 255, 64};
    struct Case {
        const char *name;
        uint16_t type;
        std::vector<double> samples;
        std::vector<uint8_t> expected;
    };
    // NaN and the infinities stay out of the range: nan, inf, 1, 3 is scaled over 1 to 3, with NaN
    // at 0 and infinity at 255. Without a finite sample, or with equal ones, all bytes are 0. The
    // span of 3e308 is more than a double holds, yet 0 must land on 128. For int32, 0 and -1 fall
    // on either side of 127.5 and give 128 and 127. An imaginary 100 counted into the range would
    // flatten the ramp.
    const Case cases[] = {
        {"float", 0x02, signedRamp, {0, 64, 128, 255}},
        {"negative floats", 0x02, {-8, -7, -6, -4}, {0, 64, 128, 255}},
        {"equal floats", 0x02, {2.5, 2.5, 2.5, 2.5}, {0, 0, 0, 0}},
        {"non-finite floats", 0x02, {nan, inf, 1, 3}, {0, 255, 0, 255}},
        {"minus infinity", 0x02, {-inf, 1, 2, 3}, {0, 0, 128, 255}},
        {"no finite float", 0x02, {nan, inf, -inf, nan}, {0, 0, 0, 0}},
        {"double", 0x04, signedRamp, {0, 64, 128, 255}},
        {"double range beyond the largest", 0x04, {-1.5e308, 0, 1.5e308, 0}, {0, 128, 255, 128}},
        {"int8", 0x08, signedRamp, {0, 64, 128, 255}},
        {"int16", 0x10, signedRamp, {0, 64, 128, 255}},
        {"int32", 0x20, {-2147483648.0, 0, 2147483647.0, -1}, {0, 128, 255, 127}},
        {"uint8", 0x48, crossing, {0, 128, 255, 64}},
        {"uint16", 0x50, {0, 32768, 65535, 16384}, {0, 128, 255, 64}},
        {"uint32", 0x60, {0, 2147483648.0, 4294967295.0, 1073741824.0}, {0, 128, 255, 64}},
        // Real parts scaled; the imaginary parts are the second of each pair.
        {"complex float", 0x03, {-3, 100, -1, -50, 1, 7, 5, 0}, {0, 64, 128, 255}},
        {"complex double", 0x05, {-3, 100, -1, -50, 1, 7, 5, 0}, {0, 64, 128, 255}},
    };
    for (const Case &c : cases) {
        for (bool bigEndian : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bigEndian ? " big-endian" : " little-endian"));
            Wave w;
            w.bigEndian = bigEndian;
            w.type = c.type;
            // One row: the scaling, not the order of rows, is at stake.
            w.dims[0] = 4;
            w.dims[1] = 1;
            w.samples = c.samples;
            w.note = "Date: Tue, Mar 18, 2008";
            EXPECT_EQ(readWave(w), c.expected) << ByteSession::errors();
        }
    }
}

TEST(IbwRead, LayersAreClampedAndBoundedByTheData)
{
    Wave w;
    w.dims[2] = 4;
    // Each layer is 0, 1, 2 and a last value of its own (30, 70, 110, 150), so the scaled bytes
    // differ between layers and a wrong one would show.
    for (int i = 0; i < 16; ++i)
        w.samples.push_back(i % 4 == 3 ? 10 * i : i % 4);
    w.formula = "formula";
    w.note = "a note that is no layer";
    ByteSession session(buildIbw(w));
    ASSERT_EQ(session.open(), 0);
    EXPECT_EQ(session.manager.sessionPageCount(), 4u);
    TestBitmap last;
    TestBitmap beyond;
    ASSERT_EQ(session.readPage(last, 3), 0);
    ASSERT_EQ(session.readPage(beyond, 9), 0);
    EXPECT_EQ(planeOf(beyond), planeOf(last));

    // Fewer points than the layers claim: the pages are the whole layers the
    // points hold, and a page past them reads the last.
    w.points = 10;
    ByteSession shortWave(buildIbw(w));
    ASSERT_EQ(shortWave.open(), 0);
    // 10 points hold 10 / 4 = 2 whole layers. The 2 points left over make no page, although all 16
    // samples are still in the file.
    EXPECT_EQ(shortWave.manager.sessionPageCount(), 2u);
    TestBitmap second;
    TestBitmap third;
    ASSERT_EQ(shortWave.readPage(second, 1), 0) << ByteSession::errors();
    ASSERT_EQ(shortWave.readPage(third, 2), 0) << ByteSession::errors();
    EXPECT_EQ(planeOf(third), planeOf(second));
}

// A real wave of 4 layers whose header claims 2^31 - 1 of them: the pages are
// the 4 its data hold, in both byte orders, each read from its own place.
TEST(IbwRead, LayerCountBeyondTheDataGivesTheLayersTheDataHold)
{
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian);
        Wave w;
        w.bigEndian = bigEndian;
        w.type = 0x10;
        w.dims[2] = 0x7FFFFFFF;
        // Layer k holds 10 k .. 10 k + 3, scaled to the same ramp; layer 3
        // is reversed so that a page read from the wrong place shows.
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < 4; ++i)
                w.samples.push_back(k == 3 ? 40 - i : 10 * k + i);
        w.note = "Note:after the data";
        ByteSession session(buildIbw(w));
        // The open succeeds because the points field, 16 here, agrees with the file; the excessive
        // layer count is cut to 16 / 4 = 4 instead of being an error.
        ASSERT_EQ(session.open(), 0) << ByteSession::errors();
        EXPECT_EQ(session.manager.sessionPageCount(), 4u);
        EXPECT_EQ(session.codec()->pageInfo(session.handle(), 0).pages, 4u);
        // A note position worked out from the claimed layers would lie far past the end of the
        // file.
        EXPECT_STREQ(ibwNoteText(session.handle()), "Note:after the data");
        for (uint32_t page : {0u, 2u, 3u, 9u}) {
            SCOPED_TRACE(page);
            TestBitmap b;
            ASSERT_EQ(session.readPage(b, page), 0) << ByteSession::errors();
            // Layer 2 scales 20..23 to 0 85 170 255 and layer 3 scales 40..37 to 255 170 85 0;
            // swapping the rows gives the two expected pages. Page 9 is clamped to layer 3.
            const std::vector<uint8_t> expected =
                page >= 3 ? std::vector<uint8_t>{85, 0, 255, 170} : std::vector<uint8_t>{170, 255, 0, 85};
            EXPECT_EQ(planeOf(b), expected);
        }
    }
}

// A header that promises more data than the file has fails at open, saying
// what it promised and what the file has.
TEST(IbwOpen, HeaderPromisingMoreThanTheFileFails)
{
    struct Case {
        const char *name;
        int32_t dims[3];
        int32_t points;  // -1: the samples written
        const char *error;
    };
    // The messages tell two checks apart. The points must fit the file: 400 x 4 = 1600 bytes, or
    // 0x7FFFFFFF x 4 = 8589934588, against the 16 present. One layer must fit the wave data: 4 x 4
    // points of 4 bytes are 64 against 16. In the huge case a layer comes to just under 2^64
    // bytes, more than a signed 64-bit integer holds, and must still be reported as too large.
    const Case cases[] = {
        {"points beyond the file", {2, 2, 0}, 400,
         "the header promises 1600 bytes of wave data, but the file has 16 after the headers"},
        {"65536 x 65536 x 65536", {65536, 65536, 65536}, -1,
         "a layer of 65536 x 65536 points of 4 bytes is larger than the 16 bytes of wave data"},
        {"65536 layers of 65536 x 65536 points", {65536, 65536, 65536}, 0x7FFFFFFF,
         "the header promises 8589934588 bytes of wave data, but the file has 16"},
        {"huge", {0x7FFFFFFF, 0x7FFFFFFF, 0}, -1, "points of 4 bytes is larger than the 16 bytes"},
        {"a layer beyond the points", {4, 4, 0}, -1, "a layer of 4 x 4 points of 4 bytes is larger"},
    };
    for (const Case &c : cases) {
        for (bool bigEndian : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bigEndian ? " big-endian" : " little-endian"));
            Wave w;
            w.bigEndian = bigEndian;
            std::copy(std::begin(c.dims), std::end(c.dims), w.dims);
            w.points = c.points;
            w.samples = {-3, -1, 1, 5};
            ByteSession session(buildIbw(w));
            EXPECT_EQ(session.open(), 1);
            EXPECT_NE(ByteSession::errors().find(c.error), std::string::npos) << ByteSession::errors();
        }
    }
}

// These waves open, since their data match the points in the header, and are refused when a page
// is read. That keeps the note reachable for waves that are no picture, as the one-dimensional
// sample files below show.
TEST(IbwRead, WavesThatAreNoImageFail)
{
    struct Case {
        const char *name;
        Wave wave;
        const char *error;
    };
    std::vector<Case> cases;
    Wave oneDimension;
    oneDimension.dims[1] = 0;
    cases.push_back({"one dimension", oneDimension, "a wave of 2 x 0 points is not an image"});
    Wave negative;
    negative.dims[1] = -2;
    // The expected message has height 0, not -2: a negative dimension counts as 0.
    cases.push_back({"negative height", negative, "a wave of 2 x 0 points is not an image"});
    Wave text;
    text.type = 0;
    cases.push_back({"text wave", text, "sample type 0x00 is not a numeric wave"});
    Wave unsignedFloat;
    unsignedFloat.type = 0x42;
    cases.push_back({"unsigned float", unsignedFloat, "sample type 0x42"});
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All cases get the same four samples, so the dimensions or the type are the one thing
        // wrong.
        c.wave.samples = {-3, -1, 1, 5};
        ByteSession session(buildIbw(c.wave));
        ASSERT_EQ(session.open(), 0);
        TestBitmap b;
        EXPECT_EQ(session.readPage(b, 0), 1);
        EXPECT_NE(ByteSession::errors().find(c.error), std::string::npos) << ByteSession::errors();
        // A refused page must leave the bitmap without a plane.
        EXPECT_EQ(b->bits[0], nullptr);
    }
    // A negative number of layers is one layer.
    Wave layers;
    layers.dims[2] = -4;
    layers.samples = {-3, -1, 1, 5};
    ByteSession session(buildIbw(layers));
    ASSERT_EQ(session.open(), 0);
    EXPECT_EQ(session.manager.sessionPageCount(), 1u);
}

TEST(IbwMetadata, DateAndTimeAtTheStartOfNoteLines)
{
    struct Case {
        const char *note;
        const char *expected;
    };
    // A key counts at the start of a line, and a carriage return or a line feed ends one:
    // FMapScanTime, ScanTime and StartDate contain the words but are passed over. 3 PM becomes 15,
    // 12 AM becomes 00 and 12 PM stays 12. A missing date or time leaves zeros in its half of the
    // tag.
    const Case cases[] = {
        {"Date: Tue, Mar 18, 2008\rTime: 14:05:09\r", "2008-03-18 14:05:09"},
        {"FMapScanTime: 17.753\rDate:2021-10-11\rTime:3:52:01 PM\r", "2021-10-11 15:52:01"},
        {"Time:12:30:00 AM\nDate:2001-02-03", "2001-02-03 00:30:00"},
        {"Time: 12:30:00 PM", "0000-00-00 12:30:00"},
        {"ScanTime: 3:04:05\nStartDate: Tue, Mar 18, 2008", "0000-00-00 00:00:00"},
        {"", "0000-00-00 00:00:00"},
    };
    ScratchDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.note);
        Wave w;
        w.samples = {1, 2, 3, 4};
        w.note = c.note;
        const std::vector<uint8_t> bytes = buildIbw(w);
        const std::string path = dir.path("wave.ibw");
        FILE *file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        // The image is read back by path, so the buffered bytes have to reach the file first.
        std::fclose(file);
        DImage image;
        ASSERT_TRUE(image.read(path));
        EXPECT_EQ(image.tags().getTag("date_time"), c.expected);
    }
}

TEST(IbwSampleFiles, AtomicForceMicroscopeLayers)
{
    const std::string path = testDataPath("ibw/AR_20211011.ibw");
    if (!std::ifstream(path))
        GTEST_SKIP() << "sample folder ibw/ is absent";
    // Sums and corner pixels of the scaled layers; the raw minimum and
    // maximum of layer 0 (-3.24599e-08, 5.07883e-08) agree with an
    // independent reader of the float samples. The wave's first row is the
    // page's last (`fileFirst` below the top-left `corner`), the orientation
    // in which an independent scanning-probe viewer shows layer 0.
    struct Layer {
        uint64_t sum;
        uint8_t corner;
        uint8_t fileFirst;
    };
    const Layer layers[] = {{1627187, 65, 136}, {2017761, 105, 140}, {1151434, 46, 62}, {1583105, 73, 141}};
    for (uint32_t page = 0; page < 4; ++page) {
        SCOPED_TRACE(page);
        DImage image;
        ASSERT_TRUE(image.read(path, static_cast<int>(page)));
        ASSERT_EQ(image.bitmap()->info.width, 128u);
        ASSERT_EQ(image.bitmap()->info.height, 128u);
        EXPECT_EQ(image.bitmap()->info.pages, 4u);
        uint64_t sum = 0;
        for (uint32_t i = 0; i < 128 * 128; ++i)
            sum += image.plane(0)[i];
        // The sum covers all 16384 pixels but says nothing of their order; the two corner pixels
        // below check the orientation.
        EXPECT_EQ(sum, layers[page].sum);
        EXPECT_EQ(image.plane(0)[0], layers[page].corner);
        // Index 127 * 128 is the first pixel of the last row, where the wave's first sample lands
        // once the rows are reversed.
        EXPECT_EQ(image.plane(0)[127 * 128], layers[page].fileFirst);
        if (page == 0) {
            EXPECT_EQ(image.tags().getTag("date_time"), "2021-10-11 15:52:01");
            EXPECT_EQ(image.tags().getTag("custom/ImagingMode"), "AC Mode");
            EXPECT_EQ(image.tags().getTag("custom/ScanSize"), " 4e-06");
            EXPECT_EQ(image.tags().getTag("image_num_p"), "4");
        }
    }
    DImage last;
    DImage beyond;
    ASSERT_TRUE(last.read(path, 3));
    ASSERT_TRUE(beyond.read(path, 9));
    EXPECT_EQ(std::memcmp(last.plane(0), beyond.plane(0), 128 * 128), 0);
}

// Both files must give the same page info, 5 points wide and 0 high. The session starts and the
// note can be read, but reading the page fails with 1.
TEST(IbwSampleFiles, OneDimensionalWavesInBothByteOrders)
{
    const std::string win = testDataPath("ibw/win-version5.ibw");
    const std::string mac = testDataPath("ibw/mac-version5.ibw");
    if (!std::ifstream(win) || !std::ifstream(mac))
        GTEST_SKIP() << "sample folder ibw/ is absent";
    ImageInfo infos[2];
    int index = 0;
    for (const std::string &path : {win, mac}) {
        SCOPED_TRACE(path);
        FormatManager manager;
        ASSERT_EQ(manager.startReadSession(path.c_str()), 0);
        EXPECT_STREQ(manager.sessionFormatName(), "IBW");
        // The info is copied out, so it can be checked after the session has ended.
        infos[index++] = manager.sessionCodec()->pageInfo(manager.sessionHandle(), 0);
        EXPECT_STREQ(ibwNoteText(manager.sessionHandle()), "This is a test.");
        TestBitmap b;
        EXPECT_EQ(manager.readSessionPage(b.get(), 0), 1);
        manager.endSession();
    }
    for (const ImageInfo &info : infos) {
        EXPECT_EQ(info.width, 5u);
        EXPECT_EQ(info.height, 0u);
        EXPECT_EQ(info.pages, 1u);
        EXPECT_EQ(info.depth, 8u);
        EXPECT_EQ(info.channels, 1u);
    }
}

} // namespace
