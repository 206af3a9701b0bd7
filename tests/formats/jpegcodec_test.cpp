// The JPEG codec through the format manager: fixtures written with libjpeg
// in the test (grey, RGB, CMYK, other component counts), cut and damaged
// files, the abort test, the writer's depths, layouts and "quality" option
// (seen in the quantisation table libjpeg reads back), a caller's stream
// that stops taking bytes, and the sample photograph.

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "codecio.h"
#include "dimage.h"
#include "formatmanager.h"
#include "formattestsupport.h"
#include "jpeg/jpegcodec.h"
#include "png/pngcodec.h"
#include "testdata.h"

namespace {

// ---- libjpeg in the test ----------------------------------------------------------

struct TestJpegError {
    // This must stay the first member. libjpeg hands the handler a pointer to it, and
    // testJpegErrorExit casts that pointer to the whole struct to reach the jump buffer.
    jpeg_error_mgr manager;
    // Filled by setjmp in the function that owns the struct. The jump is valid only while that
    // function is still running, so the struct lives on its stack beside the libjpeg object.
    jmp_buf jump;
};

// libjpeg does not expect error_exit to return, and its default handler ends the process. Jumping
// back to the caller's setjmp turns a libjpeg error into an ordinary failed result and keeps the
// test program alive.
void testJpegErrorExit(j_common_ptr object)
{
    std::longjmp(reinterpret_cast<TestJpegError *>(object->err)->jump, 1);
}

// The defaults describe a 16 x 16 RGB image at quality 100. A test changes the fields it cares
// about and later calls the same sample function to learn which values it should read back.
struct JpegFixture {
    uint32_t width = 16;
    uint32_t height = 16;
    int components = 3;
    J_COLOR_SPACE space = JCS_RGB;
    int quality = 100;
    bool progressive = false;
    // Sample of component c at (x, y).
    uint8_t (*sample)(uint32_t x, uint32_t y, int c) = [](uint32_t x, uint32_t, int c) {
        // The value changes every 8 columns, so each 8 x 8 JPEG block is flat. Component 1 is 100
        // for x 0 to 7 and 120 for x 8 to 15. The cast wraps above 255: component 3 at x 16 is 40
        // + 180 + 40 = 260, stored as 4.
        return static_cast<uint8_t>(40 + 60 * c + (x / 8) * 20);
    };
};

// Returns the complete file, or an empty vector when libjpeg reports an error. Tests assert that
// the result is not empty, so a broken fixture is not mistaken for a codec refusal.
std::vector<uint8_t> writeJpeg(const JpegFixture &f)
{
    jpeg_compress_struct encoder;
    TestJpegError error;
    encoder.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = testJpegErrorExit;
    // A null buffer makes jpeg_mem_dest allocate one with malloc and replace it as the data grows.
    // The memory belongs to this function, which releases it with std::free and not through
    // libjpeg.
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // This has to come before the first libjpeg call that can fail. Any later error lands here
    // with a nonzero value, and the encoder is released before the empty result is returned.
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&encoder);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&encoder);
    jpeg_mem_dest(&encoder, &buffer, &size);
    encoder.image_width = f.width;
    encoder.image_height = f.height;
    encoder.input_components = f.components;
    encoder.in_color_space = f.space;
    jpeg_set_defaults(&encoder);
    // Two and five components have no standard colour space, so they are stored as given, without
    // conversion. The reader can then be checked against the raw sample values.
    if (f.space == JCS_UNKNOWN)
        jpeg_set_colorspace(&encoder, JCS_UNKNOWN);
    // TRUE caps the quantisation entries at 255, the largest value a baseline table can hold.
    jpeg_set_quality(&encoder, f.quality, TRUE);
    if (f.progressive)
        jpeg_simple_progression(&encoder);
    // A scan holds at most four components: more take a second scan.
    jpeg_scan_info scans[2] = {{4, {0, 1, 2, 3}, 0, 63, 0, 0}, {1, {4, 0, 0, 0}, 0, 63, 0, 0}};
    // The script puts components 0 to 3 in the first scan and component 4 in the second, each with
    // all 64 coefficients at full precision. The encoder keeps a pointer to the array, so it has
    // to outlive jpeg_finish_compress.
    if (f.components == 5) {
        encoder.scan_info = scans;
        encoder.num_scans = 2;
    }
    jpeg_start_compress(&encoder, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(f.width) * f.components);
    // jpeg_write_scanlines advances next_scanline, so the loop needs no counter of its own, and
    // the same field serves as y for the samples. The row buffer is refilled for each call.
    while (encoder.next_scanline < f.height) {
        for (uint32_t x = 0; x < f.width; ++x)
            for (int c = 0; c < f.components; ++c)
                row[x * f.components + c] = f.sample(x, encoder.next_scanline, c);
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&encoder, &pointer, 1);
    }
    // Finishing writes the remaining data and the end marker, and sets the final buffer pointer
    // and size. Copying the bytes before this call would take an incomplete file.
    jpeg_finish_compress(&encoder);
    jpeg_destroy_compress(&encoder);
    // The buffer was not allocated from the encoder's own memory pools, so it is still valid after
    // jpeg_destroy_compress. It is copied here and freed afterwards.
    std::vector<uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// An independent view of a written file: the tests compare these values with what the codec was
// asked to write, without going through the codec's own reader.
struct JpegHeader {
    bool ok = false;
    uint32_t width = 0, height = 0;
    int components = 0;
    J_COLOR_SPACE space = JCS_UNKNOWN;
    // Zero means that table slot 0 was absent. An entry libjpeg scales itself is at least 1, so
    // zero cannot be confused with a quality setting.
    unsigned firstLuminanceQuant = 0;
};

// What libjpeg itself reads from the bytes' header.
JpegHeader readJpegHeader(const std::vector<uint8_t> &bytes)
{
    JpegHeader header;
    jpeg_decompress_struct decoder;
    TestJpegError error;
    decoder.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = testJpegErrorExit;
    // A fresh header is returned, so after a failure ok is false and no half-read values reach the
    // test.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&decoder);
        return JpegHeader();
    }
    jpeg_create_decompress(&decoder);
    jpeg_mem_src(&decoder, bytes.data(), bytes.size());
    // Reads up to the start of the first scan, by which time the frame size and the tables before
    // it are known. No pixels are decoded. TRUE makes a stream with tables but no image an error.
    jpeg_read_header(&decoder, TRUE);
    header.ok = true;
    header.width = decoder.image_width;
    header.height = decoder.image_height;
    header.components = decoder.num_components;
    header.space = decoder.jpeg_color_space;
    // Slot 0 is where libjpeg's default setup puts the luminance table. Entry 0 is the step for
    // the block's average brightness, and it moves clearly with the quality setting.
    header.firstLuminanceQuant = decoder.quant_tbl_ptrs[0] ? decoder.quant_tbl_ptrs[0]->quantval[0] : 0;
    jpeg_destroy_decompress(&decoder);
    return header;
}

// ---- reading through the manager ------------------------------------------------------

std::string g_lastError;
// A free function has no object to write to, so the message goes into a global. Null text becomes
// an empty string, which keeps the assignment valid and lets tests search the result without a
// check.
int32_t keepError(uint32_t, const char *text)
{
    g_lastError = text ? text : "";
    return 0;
}

int g_abortAfter = -1;  // answers 1 on this call (counted from 0); -1 never
int g_abortCalls = 0;
// The comparison uses the count before it is raised. With g_abortAfter at 5 the sixth call answers
// 1, and later calls answer 0 again. At -1 nothing matches, because the count starts at 0.
int32_t abortOnCall()
{
    return g_abortCalls++ == g_abortAfter ? 1 : 0;
}

// A manager with the JPEG and PNG codecs and the error callback attached. Construction also resets
// the shared globals, so a test that wants an abort must set g_abortAfter after creating its
// Reader.
struct Reader {
    Reader() : manager({jpegCodecHeader(), pngCodecHeader()})
    {
        g_lastError.clear();
        g_abortAfter = -1;
        g_abortCalls = 0;
        manager.error = keepError;
    }
    // Passes the manager's result through: the tests expect 0 for success and 1 for failure. The
    // message for a failure is then in g_lastError.
    int read(const std::vector<uint8_t> &bytes, TestBitmap &bitmap)
    {
        return manager.readImageFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), bitmap.get());
    }
    FormatManager manager;
};

// Both differences are tested, so the order of the arguments does not matter, and the limit itself
// passes. With the default of 3, 100 and 103 are near and 100 and 104 are not.
bool near(int a, int b, int tolerance = 3)
{
    return a - b <= tolerance && b - a <= tolerance;
}

// ---- probing ----

TEST(JpegCodecTest, ProbeSeesTheManagersZeroPaddedBuffer)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> prefix;
        int32_t expected;
    };
    const Case cases[] = {
        {"two bytes FF D8", {0xFF, 0xD8}, -1},
        {"FF D8 FF E0", {0xFF, 0xD8, 0xFF, 0xE0}, 0},
        {"FF D8 FE", {0xFF, 0xD8, 0xFE}, -1},
        {"PNG signature", {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, -1},
    };
    for (const Case &c : cases) {
        // The zeros stand for what follows a short file in the probe buffer. For the two-byte case
        // the third byte is therefore 0 and not FF, and the codec must answer -1 although the
        // length it is told is 56.
        std::vector<uint8_t> buffer(56, 0);
        std::copy(c.prefix.begin(), c.prefix.end(), buffer.begin());
        EXPECT_EQ(jpegCodecHeader()->probe(buffer.data(), 56), c.expected) << c.name;
    }
    // The third byte is present in the array in both calls, but the first call declares a length
    // of 2. The probe must go by the declared length and not look at the byte beyond it.
    const uint8_t three[3] = {0xFF, 0xD8, 0xFF};
    EXPECT_EQ(jpegCodecHeader()->probe(three, 2), -1);
    EXPECT_EQ(jpegCodecHeader()->probe(three, 3), 0);
}

// The same table for both codecs, through a manager whose buffer a codec with
// 56 probe bytes widened: short files are probed with zeros behind them.
TEST(JpegCodecTest, ManagerProbesShortFilesWithZerosBehindThem)
{
    CodecHeader wide = {};
    wide.headerSize = sizeof(CodecHeader);
    wide.name = "WIDE";
    wide.probeSize = 56;
    // Declines whatever it is shown, so this codec affects the size of the probe buffer but can
    // never be the chosen format.
    wide.probe = [](const uint8_t *, uint32_t) -> int32_t { return -1; };
    FormatManager manager({jpegCodecHeader(), pngCodecHeader(), &wide});
    // The largest probe size among the codecs decides the buffer. The cases below depend on this
    // padding, so the test stops here if it is not 56.
    ASSERT_EQ(manager.probeBufferSize(), 56u);
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        // The position in the list given to the manager: 0 is JPEG, 1 is PNG, and -1 means that no
        // codec accepted the bytes.
        int codec;
    };
    const Case cases[] = {
        {"FF D8", {0xFF, 0xD8}, -1},
        {"FF D8 FF E0", {0xFF, 0xD8, 0xFF, 0xE0}, 0},
        {"FF D8 FE", {0xFF, 0xD8, 0xFE}, -1},
        {"7 bytes of the PNG signature", {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A}, -1},
        {"the PNG signature", {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, 1},
    };
    for (const Case &c : cases) {
        VectorStream caller;
        caller.bytes = c.bytes;
        // Fills the manager's buffer and has to come before probeFormat, which judges that buffer.
        // A file of two bytes must still count as a successful read.
        ASSERT_TRUE(manager.readProbeFromStream(&caller, VectorStream::read, VectorStream::seek)) << c.name;
        EXPECT_EQ(manager.probeFormat(), c.codec) << c.name;
    }
}

// ---- reading fixtures ----

TEST(JpegCodecTest, ComponentCountsGiveAsManyPlanes)
{
    struct Case {
        const char *name;
        int components;
        J_COLOR_SPACE space;
    };
    // RGB passes through a colour conversion in the file, while the CMYK values are stored
    // unconverted. The codec must hand CMYK back with the same numbers, not as 255 minus them.
    const Case cases[] = {
        {"grey", 1, JCS_GRAYSCALE},
        {"two components", 2, JCS_UNKNOWN},
        {"RGB", 3, JCS_RGB},
        {"CMYK, not inverted", 4, JCS_CMYK},
    };
    for (const Case &c : cases) {
        JpegFixture f;
        // Three blocks wide and one high, so columns 3 and 20 fall well inside the first and third
        // blocks.
        f.width = 24;
        f.height = 8;
        f.components = c.components;
        f.space = c.space;
        const std::vector<uint8_t> bytes = writeJpeg(f);
        ASSERT_FALSE(bytes.empty()) << c.name;
        Reader reader;
        TestBitmap b;
        ASSERT_EQ(reader.read(bytes, b), 0) << c.name << ": " << g_lastError;
        EXPECT_EQ(b.info().width, 24u) << c.name;
        EXPECT_EQ(b.info().height, 8u) << c.name;
        EXPECT_EQ(b.info().channels, static_cast<uint32_t>(c.components)) << c.name;
        EXPECT_EQ(b.info().depth, 8u) << c.name;
        EXPECT_EQ(b.info().imageMode, 0u) << c.name;
        EXPECT_EQ(b.info().pixelType, 1u) << c.name;
        EXPECT_EQ(b.info().pages, 1u) << c.name;
        // Channel 0 should read about 40 at column 3 and 80 at column 20. For CMYK, channel 3 goes
        // from 220 to the wrapped value 4, so a swapped channel or column shows up clearly.
        for (int ch = 0; ch < c.components; ++ch) {
            // Flat 8 x 8 blocks survive quality 100 almost unchanged.
            EXPECT_TRUE(near(b.at(ch, 3, 4), f.sample(3, 4, ch))) << c.name << " channel " << ch;
            EXPECT_TRUE(near(b.at(ch, 20, 4), f.sample(20, 4, ch))) << c.name << " channel " << ch;
        }
    }
}

TEST(JpegCodecTest, MoreThanFourComponentsAreRefused)
{
    JpegFixture f;
    f.components = 5;
    f.space = JCS_UNKNOWN;
    const std::vector<uint8_t> bytes = writeJpeg(f);
    // Separates a fixture that libjpeg could not write from a file that the codec refuses. The
    // refusal itself must name the count it found in the header.
    ASSERT_FALSE(bytes.empty());
    Reader reader;
    TestBitmap b;
    EXPECT_EQ(reader.read(bytes, b), 1);
    EXPECT_NE(g_lastError.find("5 components"), std::string::npos) << g_lastError;
}

TEST(JpegCodecTest, AbortAtRowKKeepsTheRowsBeforeAndFails)
{
    JpegFixture f;
    f.components = 1;
    f.space = JCS_GRAYSCALE;
    f.height = 32;
    // A constant far from zero: after lossy coding a decoded row is still nonzero, so a zero
    // sample marks a row that was not stored.
    f.sample = [](uint32_t, uint32_t, int) -> uint8_t { return 200; };
    const std::vector<uint8_t> bytes = writeJpeg(f);
    // The first, a middle and the last row. Aborting at 0 must leave no rows, and aborting at 31
    // must leave all but one.
    for (int k : {0, 5, 31}) {
        Reader reader;
        reader.manager.testAbort = abortOnCall;
        // Set after the Reader exists, since its constructor puts the value back to -1.
        g_abortAfter = k;
        TestBitmap b;
        EXPECT_EQ(reader.read(bytes, b), 1) << "abort at row " << k;
        EXPECT_NE(g_lastError.find("aborted at row " + std::to_string(k)), std::string::npos) << g_lastError;
        // The failed read must still leave a bitmap of full size. The loop reads all 32 rows, so
        // it must not start on a smaller one.
        ASSERT_EQ(b.info().height, 32u);
        // The abort is asked about before a row is stored. With k at 5, rows 0 to 4 hold the
        // picture and rows 5 to 31 are still zero.
        for (uint32_t y = 0; y < 32; ++y)
            EXPECT_EQ(b.at(0, 7, y) != 0, static_cast<int>(y) < k) << "abort at row " << k << ", row " << y;
    }
}

TEST(JpegCodecTest, DamagedFiles)
{
    // Texture, so that the data far outweighs the tables.
    JpegFixture f;
    f.width = 128;
    f.height = 128;
    f.components = 1;
    f.space = JCS_GRAYSCALE;
    f.sample = [](uint32_t x, uint32_t y, int) { return static_cast<uint8_t>(x * 7 + y * 13); };
    const std::vector<uint8_t> good = writeJpeg(f);
    // The cases below cut the file to a half and a quarter. This size guarantees that even the
    // quarter reaches about 1000 bytes and that the half keeps plenty of picture data.
    ASSERT_GT(good.size(), 4000u);

    // Cut after half the data: libjpeg completes the page by its own rules.
    {
        // The top rows are coded first, so they are intact in the front half. The pixel checked is
        // in row 1, where the pattern gives 5 * 7 + 1 * 13 = 48.
        std::vector<uint8_t> cut(good.begin(), good.begin() + good.size() / 2);
        Reader reader;
        TestBitmap b;
        ASSERT_EQ(reader.read(cut, b), 0) << g_lastError;
        EXPECT_EQ(b.info().height, 128u);
        ASSERT_EQ(b.info().channels, 1u);
        EXPECT_TRUE(near(b.at(0, 5, 1), f.sample(5, 1, 0)));
    }
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *error;
    };
    // The three leading bytes satisfy the probe, so the file gets as far as the JPEG codec and
    // fails there, not as an unknown format.
    std::vector<uint8_t> garbage = {0xFF, 0xD8, 0xFF};
    for (int i = 0; i < 60; ++i)
        garbage.push_back(static_cast<uint8_t>(i * 37 + 11));
    // Forty bytes pass the probe but end inside the tables, before the frame header has given any
    // picture size.
    std::vector<uint8_t> cutHeader(good.begin(), good.begin() + 40);
    // SOF0 (FF C0, length, precision, height, width) claiming 65500 x 65500.
    std::vector<uint8_t> huge = good;
    // The bound keeps the writes up to i + 8 inside the file. FF DC is 65500, the largest side
    // libjpeg accepts, so libjpeg itself does not object to the header and the codec has to refuse
    // it.
    for (size_t i = 2; i + 9 < huge.size(); ++i) {
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = huge[i + 7] = 0xFF;
            huge[i + 6] = huge[i + 8] = 0xDC;
            break;
        }
    }
    // About 4.29 billion pixels are now claimed by a small remainder of the file. The expected
    // message comes from comparing the claim with the data, before memory of that size is
    // requested.
    huge.resize(huge.size() / 4);
    const Case cases[] = {
        {"garbage after FF D8 FF", garbage, "JPEG: "},
        {"header cut short", cutHeader, "JPEG: "},
        {"65500 x 65500 from a few hundred bytes", huge, "claims"},
    };
    for (const Case &c : cases) {
        Reader reader;
        TestBitmap b;
        EXPECT_EQ(reader.read(c.bytes, b), 1) << c.name;
        EXPECT_NE(g_lastError.find(c.error), std::string::npos) << c.name << ": " << g_lastError;
        // A refused file must leave no plane behind in the caller's bitmap.
        EXPECT_EQ(b->bits[0], nullptr) << c.name;
    }
}

// ---- the sample photograph ----

struct ChannelStats {
    uint64_t sum = 0;
    // The limits start crossed over, so the first sample sets both. An empty plane would leave 255
    // and 0.
    int minimum = 255, maximum = 0;
};

// Walks the plane byte by byte, so the figures are sample values only for 8-bit images.
// expectChelsea checks the size and channel count before calling it.
ChannelStats statsOf(TestBitmap &b, uint32_t c)
{
    ChannelStats s;
    const uint64_t size = planeSizeInBytes(b.get());
    for (uint64_t i = 0; i < size; ++i) {
        const int v = b.plane(c)[i];
        s.sum += v;
        s.minimum = std::min(s.minimum, v);
        s.maximum = std::max(s.maximum, v);
    }
    return s;
}

// The ASSERT lines leave this helper but not the calling test. They keep the sums from being taken
// over planes of the wrong size or number.
void expectChelsea(TestBitmap &b, const std::string &how)
{
    ASSERT_EQ(b.info().width, 451u) << how;
    ASSERT_EQ(b.info().height, 300u) << how;
    ASSERT_EQ(b.info().channels, 3u) << how;
    EXPECT_EQ(b.info().depth, 8u) << how;
    EXPECT_EQ(b.info().imageMode, 0u) << how;
    EXPECT_EQ(b.info().pages, 1u) << how;
    // Values of two independent decoders.
    const uint64_t sums[3] = {19977154, 15076307, 11761309};
    const int maxima[3] = {222, 189, 188};
    // The sums are compared exactly, without the tolerance used elsewhere, so a difference of one
    // in a single sample fails unless another cancels it. This is what proves that the routes
    // decode alike.
    for (uint32_t c = 0; c < 3; ++c) {
        const ChannelStats s = statsOf(b, c);
        EXPECT_EQ(s.sum, sums[c]) << how << " channel " << c;
        EXPECT_EQ(s.maximum, maxima[c]) << how << " channel " << c;
        EXPECT_EQ(s.minimum, 0) << how << " channel " << c;
    }
}

// A file that cannot be opened gives an empty vector, which the photograph test treats as a reason
// to skip.
std::vector<uint8_t> fileBytes(const std::string &path)
{
    std::vector<uint8_t> bytes;
    if (FILE *file = std::fopen(path.c_str(), "rb")) {
        uint8_t block[65536];
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, file)) > 0)
            bytes.insert(bytes.end(), block, block + n);
        std::fclose(file);
    }
    return bytes;
}

TEST(JpegCodecTest, SamplePhotographReadsAlikeFromEveryRoute)
{
    const std::string path = testDataPath("jpeg/chelsea.jpg");
    const std::vector<uint8_t> bytes = fileBytes(path);
    if (bytes.empty())
        GTEST_SKIP() << "sample folder jpeg/ is absent";

    // No codec list is given, so this also checks that the JPEG codec is among those the manager
    // knows by default.
    FormatManager manager;
    {
        TestBitmap b;
        ASSERT_EQ(manager.readImageFile(path.c_str(), b.get()), 0);
        expectChelsea(b, "file");
    }
    {
        TestBitmap b;
        ASSERT_EQ(manager.readImageFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), b.get()), 0);
        expectChelsea(b, "memory");
    }
    {
        VectorStream caller;
        caller.bytes = bytes;
        ASSERT_EQ(manager.startReadSessionOnStream(&caller, VectorStream::read, VectorStream::seek,
                                                   VectorStream::size, VectorStream::tell, VectorStream::eof,
                                                   VectorStream::close, "chelsea.jpg", nullptr),
                  0);
        EXPECT_STREQ(manager.sessionFormatName(), "JPEG");
        EXPECT_EQ(manager.sessionPageCount(), 1u);
        // Reading page 0 twice in one session means the codec must go back to the start of the
        // data and decode again, not continue from the end of the first pass.
        for (int round = 0; round < 2; ++round) {
            TestBitmap b;
            ASSERT_EQ(manager.readSessionPage(b.get(), 0), 0) << "round " << round;
            expectChelsea(b, "stream session, round " + std::to_string(round));
        }
        manager.endSession();
        // The stream belongs to the caller. Ending the session must leave it open, even though a
        // close callback was supplied.
        EXPECT_EQ(caller.closeCalls, 0);
    }
    {
        // Twice in one session on the file.
        ASSERT_EQ(manager.startReadSession(path.c_str()), 0);
        for (int round = 0; round < 2; ++round) {
            TestBitmap b;
            ASSERT_EQ(manager.readSessionPage(b.get(), 0), 0);
            expectChelsea(b, "file session, round " + std::to_string(round));
        }
        manager.endSession();
    }
    DImage image;
    // The same file through the image class, which must also record the format name as a tag.
    ASSERT_TRUE(image.read(path, 0));
    EXPECT_EQ(image.width(), 451u);
    EXPECT_EQ(image.tags().getTag("format"), "JPEG");
}

// ---- writing ----

// The bytes the manager writes for the bitmap with the session's options.
int writeWithOptions(TestBitmap &source, const char *options, std::vector<uint8_t> *out)
{
    FormatManager manager({jpegCodecHeader()});
    manager.error = keepError;
    VectorStream caller;
    // A page is written only if the session started, so a refused start returns its own error code
    // and not that of a later call.
    int result = manager.startWriteSessionOnStream(&caller, VectorStream::read, VectorStream::write,
                                                   VectorStream::flush, VectorStream::seek, VectorStream::size,
                                                   VectorStream::tell, VectorStream::eof, VectorStream::close,
                                                   "out.jpg", "JPEG", options);
    if (result == 0)
        result = manager.writeSessionPage(source.get(), 0);
    // The session is ended on failure too, and before the bytes are copied, so the copy is taken
    // once the manager has finished with the stream.
    manager.endSession();
    *out = caller.bytes;
    return result;
}

TEST(JpegCodecTest, QualityOptionSeenInTheQuantisationTable)
{
    TestBitmap source;
    source.makePattern(16, 16, 3, 8);
    struct Case {
        const char *name;
        const char *options;
        // libjpeg scales the first entry, 16, by a percentage: 100 % at quality 50 keeps 16, 0 %
        // at quality 100 gives 0 and is raised to 1, and 5000 % at quality 1 gives 800 and is
        // capped at 255.
        unsigned firstQuant;
    };
    // libjpeg's luminance table starts at 16 (quality 50), 1 (100), 255 (1).
    const Case cases[] = {
        {"no option: a fresh handle writes at 100", nullptr, 1},
        {"quality 50", "quality 50", 16},
        {"quality 1", "quality 1", 255},
        {"quality 0 is raised to 1", "quality 0", 255},
        {"quality 250 is lowered to 100", "quality 250", 1},
        {"a word is 100", "quality best", 1},
        {"capitals are ignored", "quality 50 QUALITY 1", 16},
        {"the last token alone is ignored", "quality 50 quality", 16},
        {"later wins", "quality 1 quality 50", 16},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes;
        ASSERT_EQ(writeWithOptions(source, c.options, &bytes), 0) << c.name << ": " << g_lastError;
        const JpegHeader header = readJpegHeader(bytes);
        ASSERT_TRUE(header.ok) << c.name;
        EXPECT_EQ(header.firstLuminanceQuant, c.firstQuant) << c.name;
    }
    // The one-call writer's quality argument.
    FormatManager manager({jpegCodecHeader()});
    uint32_t length = 0;
    // Here the quality is a number and not an option string. Quality 1 must reach libjpeg just the
    // same and give 255.
    uint8_t *written = manager.writeImageToMemory(source.get(), "JPEG", 1, &length);
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(readJpegHeader(std::vector<uint8_t>(written, written + length)).firstLuminanceQuant, 255u);
    // The returned buffer belongs to the caller and is released with delete[], once its bytes have
    // been copied for the header check.
    delete[] written;
}

TEST(JpegCodecTest, WrittenLayoutsReadBack)
{
    struct Case {
        const char *name;
        uint32_t channels, depth;
        bool palette;
        int components;      // in the written file
        int expected[3];     // samples read back at (2, 2)
    };
    const Case cases[] = {
        {"8-bit grey", 1, 8, false, 1, {90, 0, 0}},
        {"8-bit palette", 1, 8, true, 3, {30, 60, 120}},
        {"two channels: blue 0", 2, 8, false, 3, {90, 150, 0}},
        {"four channels: the first three", 4, 8, false, 3, {90, 150, 210}},
        {"16-bit grey: the high byte", 1, 16, false, 1, {0x12, 0, 0}},
        {"16-bit RGB: the high bytes", 3, 16, false, 3, {0x12, 0x56, 0x9A}},
        {"4-bit grey: x 17", 1, 4, false, 1, {9 * 17, 0, 0}},
    };
    for (const Case &c : cases) {
        TestBitmap source;
        // Flat 8 x 8 planes fill exactly one block per component, so the coding loss stays within
        // the tolerance of near.
        ASSERT_EQ(allocBitmap(source.get(), 8, 8, c.channels, c.depth), 0);
        const uint64_t size = planeSizeInBytes(source.get());
        const uint8_t bytes8[4] = {90, 150, 210, 250};
        const uint16_t words[3] = {0x1234, 0x5678, 0x9ABC};
        for (uint32_t ch = 0; ch < c.channels; ++ch) {
            // The size is in bytes, so for 16 bits i / 2 writes each word twice and stays in
            // range. For 4 bits one byte holds two samples of 9, which read back as 9 * 17 = 153,
            // since 17 maps 15 to 255.
            for (uint64_t i = 0; i < size; ++i) {
                if (c.depth == 16)
                    reinterpret_cast<uint16_t *>(source.plane(ch))[i / 2] = words[ch];
                else if (c.depth == 4)
                    source.plane(ch)[i] = 0x99;
                else
                    source.plane(ch)[i] = c.palette ? 7 : bytes8[ch];
            }
        }
        if (c.palette) {
            source->info.paletteSize = 8;
            // The samples are all index 7, the last entry of a palette of 8. The bytes 1E, 3C and
            // 78 below the top byte are red, green and blue, and the writer must expand them to
            // three components.
            source->info.palette[7] = 0xFF1E3C78;  // 30, 60, 120
        }
        FormatManager manager({jpegCodecHeader()});
        uint32_t length = 0;
        uint8_t *written = manager.writeImageToMemory(source.get(), "JPEG", 100, &length);
        ASSERT_NE(written, nullptr) << c.name;
        const std::vector<uint8_t> file(written, written + length);
        delete[] written;
        // The count comes from libjpeg's own header reader, so a fault shared by the codec's
        // writer and reader would not hide here.
        EXPECT_EQ(readJpegHeader(file).components, c.components) << c.name;
        Reader reader;
        TestBitmap back;
        ASSERT_EQ(reader.read(file, back), 0) << c.name;
        for (int ch = 0; ch < c.components; ++ch)
            EXPECT_TRUE(near(back.at(ch, 2, 2), c.expected[ch])) << c.name << " channel " << ch << ": "
                                                                 << int(back.at(ch, 2, 2));
    }
}

TEST(JpegCodecTest, DepthsWithoutARepresentationAreRefused)
{
    for (uint32_t depth : {1u, 12u, 32u, 64u}) {
        TestBitmap source;
        ASSERT_EQ(allocBitmap(source.get(), 8, 8, 1, depth), 0);
        FormatManager manager({jpegCodecHeader()});
        manager.error = keepError;
        // Cleared for each depth, so the message checked is the one this write produced.
        g_lastError.clear();
        uint32_t length = 0;
        EXPECT_EQ(manager.writeImageToMemory(source.get(), "JPEG", 90, &length), nullptr) << depth;
        EXPECT_NE(g_lastError.find("cannot write " + std::to_string(depth) + "-bit"), std::string::npos)
            << g_lastError;
    }
}

// A caller's stream that takes a fixed number of bytes and then no more.
struct FullStream : VectorStream {
    // A request is taken whole or refused with 0. At position 900, 100 bytes still fit and 101 do
    // not. The product is computed in 64 bits so it cannot wrap below the limit.
    static uint32_t write(const void *buffer, uint32_t size, uint32_t count, void *stream)
    {
        auto *s = static_cast<VectorStream *>(stream);
        if (s->position + static_cast<uint64_t>(size) * count > 1000)
            return 0;
        return VectorStream::write(buffer, size, count, stream);
    }
};

TEST(JpegCodecTest, AStreamThatStopsTakingBytesFailsTheWrite)
{
    TestBitmap source;
    source.makePattern(128, 128, 3, 8);  // noise: far more than 1000 bytes
    FormatManager manager({jpegCodecHeader()});
    manager.error = keepError;
    g_lastError.clear();
    FullStream caller;
    EXPECT_EQ(manager.writeImageToStream(&caller, FullStream::read, FullStream::write, FullStream::flush,
                                         FullStream::seek, FullStream::size, FullStream::tell, FullStream::eof,
                                         FullStream::close, "full.jpg", source.get(), "JPEG", 90, nullptr,
                                         nullptr),
              1);
    EXPECT_NE(g_lastError.find("JPEG: "), std::string::npos);
    // Even after a failed write the manager must not close a stream it does not own.
    EXPECT_EQ(caller.closeCalls, 0);
}

TEST(JpegCodecTest, FileRoundTripAndPageInfo)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.path("photo.jpg");
    TestBitmap source;
    source.makePattern(40, 24, 3, 8);
    FormatManager manager;
    ASSERT_EQ(manager.writeImageFile(path.c_str(), source.get(), "JPEG", "quality 90"), 0);
    // libjpeg confirms the file on disk before the codec reads it, so a later failure points to
    // the reader.
    EXPECT_EQ(readJpegHeader(fileBytes(path)).width, 40u);
    ASSERT_EQ(manager.startReadSession(path.c_str()), 0);
    CodecHandle *h = manager.sessionHandle();
    // Starting a session does not yet decode the header: the page description stays zero until a
    // page has been read. The value is a copy, so the read below cannot change what is checked.
    const ImageInfo before = manager.sessionCodec()->pageInfo(h, 0);
    EXPECT_EQ(before.width, 0u);
    EXPECT_EQ(before.height, 0u);
    TestBitmap back;
    ASSERT_EQ(manager.readSessionPage(back.get(), 0), 0);
    EXPECT_EQ(back.info().width, 40u);
    EXPECT_EQ(back.info().height, 24u);
    manager.endSession();
}

} // namespace
