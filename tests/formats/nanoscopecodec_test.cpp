// The NanoScope codec: headers built here (image sections with and without
// data, scan sizes and units, the header's end markers, sample widths),
// the samples' sign and row order, aborting, the metadata keys, and a file
// of a NanoScope III controller.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bytesession.h"
#include "codecio.h"
#include "dimage.h"
#include "dtagmap.h"
#include "formattestsupport.h"
#include "nanoscopecodec.h"
#include "testdata.h"

namespace {

// The builder pads or cuts the header to exactly this many bytes, so the first image with data
// starts here. A header that grew past 4096 bytes would lose its last lines without warning.
constexpr size_t kDataStart = 4096;

// The declared size and the samples are written independently and never compared, so a test can
// declare one size and store another. ramp() keeps the two in step.
struct NanoImage {
    uint32_t width = 2;
    uint32_t height = 2;
    std::vector<int16_t> samples;  // in file order: bottom row first
    // False leaves out both the "Data offset" line and the samples, so the images after it move up
    // in the file.
    bool withOffset = true;
    // Changes only the header line; the builder stores two bytes per sample whatever this says.
    int bytesPerPixel = 2;
    std::string name = "Height";
    // The whole header line with its leading backslash, so that a test can vary the unit and the
    // number of values as well as the size.
    std::string scanSize = "\\Scan size: 1 1 ~m";
    std::vector<std::string> extraLines;
};

struct NanoFile {
    std::string firstLine = "\\*File list";
    std::string date = "\\Date: 07:17:13 PM Tue Apr 08 2008";
    std::vector<NanoImage> images;
    // Whether the byte 0x1A follows the last header line.
    bool endOfText = true;
    std::string afterHeader;  // bytes between the header and the data
};

// Lays out a file in two passes over the images: the first writes header lines and works out each
// data offset, the second appends the samples. Both passes must skip the same images and count two
// bytes per sample, or the offsets in the header would no longer point at the data.
std::vector<uint8_t> buildNanoscope(const NanoFile &f)
{
    // The scan list states its own scan size and "Samps/line: 999", which differ from every image
    // here. A reader that took them for an image's values would report the wrong width or
    // resolution.
    std::vector<std::string> lines = {f.firstLine, "\\Version: 0x05310001", f.date, "\\*Ciao scan list",
                                      "\\Scan size: 1000 nm", "\\Samps/line: 999"};
    // Runs ahead of the data still to be written. With a 2 x 2 image followed by a 3 x 2 one, the
    // first starts at 4096 and the second at 4096 + 4 * 2 = 4104.
    size_t offset = kDataStart;
    for (const NanoImage &image : f.images) {
        lines.push_back("\\*Ciao image list");
        if (image.withOffset)
            lines.push_back("\\Data offset: " + std::to_string(offset));
        lines.push_back("\\Bytes/pixel: " + std::to_string(image.bytesPerPixel));
        lines.push_back("\\Samps/line: " + std::to_string(image.width));
        lines.push_back("\\Number of lines: " + std::to_string(image.height));
        lines.push_back(image.scanSize);
        lines.push_back("\\@2:Image Data: S [" + image.name + "] \"" + image.name + "\"");
        lines.insert(lines.end(), image.extraLines.begin(), image.extraLines.end());
        if (image.withOffset)
            offset += image.samples.size() * 2;
    }
    lines.push_back("\\*File list end");
    std::string text;
    for (const std::string &line : lines)
        text += line + "\r\n";
    if (f.endOfText)
        text += '\x1a';
    text += f.afterHeader;
    std::vector<uint8_t> v(text.begin(), text.end());
    // Zero bytes fill the gap up to the data, so a header without the end-of-text byte is followed
    // by zeros or by afterHeader.
    v.resize(kDataStart, 0);
    for (const NanoImage &image : f.images) {
        if (!image.withOffset)
            continue;
        for (int16_t s : image.samples) {
            // Low byte first: -32768 is stored as 00 80 and -1 as FF FF. The mask after the shift
            // removes the sign bits that the shift brings in.
            v.push_back(static_cast<uint8_t>(s & 0xFF));
            v.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
        }
    }
    return v;
}

// Counts upward in file order, so the smallest values lie in the bottom row: ramp(3, 2, 100) puts
// 100 to 102 at the bottom and 103 to 105 on top. Images of more than 32768 samples wrap into
// negative values, which matters only to tests that look at samples.
NanoImage ramp(uint32_t width, uint32_t height, int16_t first)
{
    NanoImage image;
    image.width = width;
    image.height = height;
    for (uint32_t i = 0; i < width * height; ++i)
        image.samples.push_back(static_cast<int16_t>(first + i));
    return image;
}

// Row 0 is the top row of the decoded image. The rows are taken as packed without padding, and
// memcpy reads the two bytes without relying on the plane's alignment.
uint16_t sampleAt(TestBitmap &b, uint32_t x, uint32_t y)
{
    uint16_t v;
    std::memcpy(&v, b.plane(0) + (static_cast<size_t>(y) * b.info().width + x) * 2, 2);
    return v;
}

// Asks the codec directly through the session's handle, so the session must have been opened
// first. No page has to be read.
DTagMap exportedMetadata(ByteSession &session)
{
    DTagMap map;
    session.codec()->exportMetadata(session.handle(), &map);
    return map;
}

// The probe answers 0 for a match and -1 otherwise. It compares a prefix, case included: text
// after "\*File list" does not matter, while a buffer one character short of it is refused.
TEST(NanoscopeProbe, FileListOrForceFileListAtTheStart)
{
    const CodecHeader *codec = nanoscopeCodecHeader();
    struct Case {
        std::string bytes;
        int32_t expected;
    };
    const Case cases[] = {
        {"\\*File lis", -1},
        {"\\*File list\r\n", 0},
        {"\\*File listing anything", 0},
        {"\\*Force file list\r\n", 0},
        {"\\*file list\r\n", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(codec->probe(reinterpret_cast<const uint8_t *>(c.bytes.data()), static_cast<uint32_t>(c.bytes.size())),
                  c.expected)
            << c.bytes;
}

// Adding 32768 maps the signed range onto the unsigned one in the same order: -32768 becomes 0, -1
// becomes 32767, 0 becomes 32768 and 32767 becomes 65535. The four samples cover both ends and
// both sides of zero, and each row has its own values, so a missing row turn shows too.
TEST(NanoscopeRead, SamplesLoseTheirSignAndRowsTurnTopFirst)
{
    NanoFile f;
    NanoImage image;
    // File rows: bottom (-32768, -1), then top (0, 32767).
    image.samples = {-32768, -1, 0, 32767};
    f.images = {image};
    ByteSession session(buildNanoscope(f));
    ASSERT_EQ(session.open(), 0);
    EXPECT_EQ(session.formatName(), "NANOSCOPE");
    TestBitmap b;
    ASSERT_EQ(session.readPage(b, 0), 0) << ByteSession::errors();
    EXPECT_EQ(b.info().depth, 16u);
    EXPECT_EQ(b.info().pixelType, 1u);
    EXPECT_EQ(sampleAt(b, 0, 0), 32768);
    EXPECT_EQ(sampleAt(b, 1, 0), 65535);
    EXPECT_EQ(sampleAt(b, 0, 1), 0);
    EXPECT_EQ(sampleAt(b, 1, 1), 32767);
}

// Pages and image_N names count only the sections with data, so "Phase", third in the file,
// becomes page 1 and image_1. The lines of the section without data end up among the custom keys.
TEST(NanoscopeRead, SectionsWithoutDataAreDroppedIntoTheHeaderText)
{
    NanoFile f;
    NanoImage missing = ramp(2, 2, 0);
    missing.withOffset = false;
    missing.name = "Deflection";
    missing.extraLines = {"\\Line direction: Retrace"};
    // A width other than the first image's tells the two pages apart.
    NanoImage phase = ramp(3, 2, 100);
    phase.name = "Phase";
    f.images = {ramp(2, 2, 0), missing, phase};
    ByteSession session(buildNanoscope(f));
    ASSERT_EQ(session.open(), 0);
    ASSERT_EQ(session.manager.sessionPageCount(), 2u);
    TestBitmap b;
    // A page past the last reads the last.
    ASSERT_EQ(session.readPage(b, 7), 0);
    EXPECT_EQ(b.info().width, 3u);
    EXPECT_EQ(b.info().pages, 2u);
    // The ramp's first sample, 100, is the left end of the bottom row, which is row 1 after the
    // turn.
    EXPECT_EQ(sampleAt(b, 0, 1), 100 + 32768);
    const DTagMap map = exportedMetadata(session);
    EXPECT_EQ(map.getTag("image_0_name"), "Height");
    EXPECT_EQ(map.getTag("image_1_name"), "Phase");
    EXPECT_EQ(map.getTag("custom/File list/Version"), " 0x05310001");
    // The scan list's lines before the images are header lines, not an image's.
    EXPECT_EQ(map.getTag("custom/Ciao scan list/Samps/line"), " 999");
    EXPECT_EQ(map.getTag("custom/Ciao image list/Line direction"), " Retrace");
    // The line is split at its first colon, which leaves "@2" as the key and keeps the later colon
    // in the value. Values are not trimmed: the one here has no space after the colon, while "
    // 999" above keeps its own.
    EXPECT_EQ(map.getTag("custom/Ciao image list/@2"), "Image Data: S [Deflection] \"Deflection\"");
}

// The scan size is brought to microns and divided by the number of pixels, not by the steps
// between them: 5000 nm is 5 microns, over 512 pixels. A line without a unit counts as microns.
TEST(NanoscopeRead, ScanSizeGivesMicronsPerPixel)
{
    struct Case {
        std::string line;
        double expected;
    };
    const Case cases[] = {
        {"\\Scan size: 5000 5000 nm", 5.0 / 512},
        {"\\Scan size: 10 10 ~m", 10.0 / 512},
        {"\\Scan size: 10 10", 10.0 / 512},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        NanoFile f;
        NanoImage image = ramp(512, 512, 0);
        image.scanSize = c.line;
        f.images = {image};
        ByteSession session(buildNanoscope(f));
        ASSERT_EQ(session.open(), 0);
        // The page info comes from the header alone, before any samples are read.
        const ImageInfo info = session.codec()->pageInfo(session.handle(), 0);
        EXPECT_EQ(info.resUnits, 5u);
        EXPECT_DOUBLE_EQ(info.xRes, c.expected);
        EXPECT_DOUBLE_EQ(info.yRes, c.expected);
    }
}

// With no 0x1A byte, the "\*File list end" line is the only thing left to stop the header reader.
TEST(NanoscopeRead, HeaderEndsAtItsEndLineWithoutTheEndOfTextByte)
{
    NanoFile f;
    f.images = {ramp(2, 2, 0)};
    f.endOfText = false;
    // Bytes after the header that would be a third image section if they
    // were read as header lines.
    f.afterHeader = "\\*Ciao image list\r\n\\Data offset: 4096\r\n\\Samps/line: 1\r\n\\Number of lines: 1\r\n"
                    "\\Scan size: 1 1 nm\r\n";
    ByteSession session(buildNanoscope(f));
    ASSERT_EQ(session.open(), 0);
    EXPECT_EQ(session.manager.sessionPageCount(), 1u);
    TestBitmap b;
    ASSERT_EQ(session.readPage(b, 0), 0);
    // The bytes after the header declare a width of 1, so 2 also shows that they did not overwrite
    // the real section.
    EXPECT_EQ(b.info().width, 2u);
}

// A reader that skipped two bytes at each line end would swallow the backslash that opens the next
// line, and the sections and keys checked below would not be found.
TEST(NanoscopeRead, LinesEndingInACarriageReturnAloneLoseNoByte)
{
    NanoFile f;
    f.images = {ramp(3, 2, 0)};
    std::vector<uint8_t> bytes = buildNanoscope(f);
    // CR LF becomes CR: every header line is one byte shorter, the data stays.
    std::vector<uint8_t> header(bytes.begin(), bytes.begin() + kDataStart);
    std::vector<uint8_t> crOnly;
    for (size_t i = 0; i < header.size(); ++i)
        if (!(header[i] == '\n' && i > 0 && header[i - 1] == '\r'))
            crOnly.push_back(header[i]);
    // Restores the header to its full length, since the "Data offset" line still says 4096.
    crOnly.resize(kDataStart, 0);
    crOnly.insert(crOnly.end(), bytes.begin() + kDataStart, bytes.end());
    ByteSession session(crOnly);
    ASSERT_EQ(session.open(), 0);
    ASSERT_EQ(session.manager.sessionPageCount(), 1u);
    TestBitmap b;
    ASSERT_EQ(session.readPage(b, 0), 0) << ByteSession::errors();
    EXPECT_EQ(b.info().width, 3u);
    EXPECT_EQ(exportedMetadata(session).getTag("custom/File list/Version"), " 0x05310001");
}

// In each case the open succeeds and the failure comes from reading the page, with a message and
// with no plane allocated in the bitmap.
TEST(NanoscopeRead, PagesThatCannotBeReadFail)
{
    struct Case {
        const char *name;
        NanoFile file;
        size_t cut;  // bytes kept; 0 keeps the file whole
        const char *error;
    };
    std::vector<Case> cases;
    NanoFile wide;
    NanoImage wideImage = ramp(2, 2, 0);
    wideImage.bytesPerPixel = 4;
    wide.images = {wideImage};
    cases.push_back({"32-bit samples", wide, 0, "image 0 has 4 bytes per pixel; only 2 are read"});
    NanoFile cut;
    cut.images = {ramp(4, 4, 0)};
    // A 4 x 4 image needs 4096 + 4 * 4 * 2 = 4128 bytes, while the cut leaves 4096 + 20 = 4116.
    cases.push_back({"data beyond the file", cut, kDataStart + 20, "image 0 claims 4128 bytes, but the file has 4116"});
    NanoFile force;
    force.firstLine = "\\*Force file list";
    cases.push_back({"force curve without images", force, 0, "holds no image section"});
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = buildNanoscope(c.file);
        if (c.cut)
            bytes.resize(c.cut);
        ByteSession session(bytes);
        ASSERT_EQ(session.open(), 0);
        TestBitmap b;
        EXPECT_EQ(session.readPage(b, 0), 1);
        EXPECT_NE(ByteSession::errors().find(c.error), std::string::npos) << ByteSession::errors();
        EXPECT_EQ(b->bits[0], nullptr);
    }
}

// Shared by the two callbacks below, which are plain functions and so cannot carry state of their
// own.
int g_progressCalls = 0;

void countProgress(uint32_t, uint32_t, const char *)
{
    ++g_progressCalls;
}

// Answers 1 from the second progress report on, so the first row exchange is finished and the
// second is not.
int32_t abortOnSecondRow()
{
    return g_progressCalls >= 2 ? 1 : 0;
}

// Four rows need two exchanges, 0 with 3 and 1 with 2. Stored bottom first as 0, 1, 2, 3, they
// stand as 3, 1, 2, 0 after one exchange. Every row already has 32768 added, exchanged or not.
TEST(NanoscopeRead, AbortWhileTheRowsTurnFailsTheRead)
{
    NanoFile f;
    f.images = {ramp(1, 4, 0)};
    ByteSession session(buildNanoscope(f));
    session.manager.progress = countProgress;
    session.manager.testAbort = abortOnSecondRow;
    ASSERT_EQ(session.open(), 0);
    // Reset after the open, so that only reports made while reading the page count.
    g_progressCalls = 0;
    TestBitmap b;
    EXPECT_EQ(session.readPage(b, 0), 1);
    EXPECT_NE(ByteSession::errors().find("aborted after 1 of 2 row exchanges"), std::string::npos)
        << ByteSession::errors();
    // The outer rows were exchanged, the inner ones not.
    EXPECT_EQ(sampleAt(b, 0, 0), 3 + 32768);
    EXPECT_EQ(sampleAt(b, 0, 1), 1 + 32768);
    EXPECT_EQ(sampleAt(b, 0, 2), 2 + 32768);
    EXPECT_EQ(sampleAt(b, 0, 3), 0 + 32768);
}

// 07 PM becomes 19, 12 AM becomes 00 and 12 PM stays 12. The month name turns into a number and
// the weekday is dropped.
TEST(NanoscopeMetadata, DateOnTheTwentyFourHourClock)
{
    struct Case {
        const char *line;
        const char *expected;
    };
    const Case cases[] = {
        {"\\Date: 07:17:13 PM Tue Apr 08 2008", "2008-04-08 19:17:13"},
        {"\\Date: 12:01:02 AM Wed Jan 02 2008", "2008-01-02 00:01:02"},
        {"\\Date: 12:01:02 PM Wed Jan 02 2008", "2008-01-02 12:01:02"},
        {"\\Date: 09:30:00 AM Fri Dec 31 1999", "1999-12-31 09:30:00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        NanoFile f;
        f.date = c.line;
        f.images = {ramp(2, 2, 0)};
        ByteSession session(buildNanoscope(f));
        ASSERT_EQ(session.open(), 0);
        EXPECT_EQ(exportedMetadata(session).getTag("date_time"), c.expected);
    }
    NanoFile undated;
    // Another line takes the date's place. The file has no images either, yet it opens and its
    // metadata can be exported, only without a date.
    undated.date = "\\Start context: OL2";
    ByteSession session(buildNanoscope(undated));
    ASSERT_EQ(session.open(), 0);
    EXPECT_FALSE(exportedMetadata(session).hasTag("date_time"));
}

TEST(NanoscopeSampleFiles, HeightAndPhaseOfANanoscopeThreeFile)
{
    const std::string path = testDataPath("nanoscope/kpg20080408.007");
    if (!std::ifstream(path))
        GTEST_SKIP() << "sample folder nanoscope/ is absent";
    // Values from the raw samples at the header's data offsets (an
    // independent reader agrees on the raw range -25668..32766), with the
    // sign bit inverted and the rows turned; pixels as (column, row).
    struct Pixel {
        uint32_t x, y;
        uint16_t value;
    };
    struct Page {
        uint64_t sum;
        uint16_t min, max;
        std::vector<Pixel> pixels;
    };
    // The first page's minimum follows from the raw range: -25668 + 32768 = 7100. The pixel at (0,
    // 255) is the first sample stored for its image, so it checks the row turn.
    const Page pages[] = {
        {2159304608u, 7100, 65534, {{0, 0, 26578}, {255, 0, 29855}, {0, 255, 17658}}},
        {2147657468u, 26045, 65534, {{0, 0, 32061}, {255, 0, 34175}, {0, 255, 32341}}},
    };
    for (uint32_t page = 0; page < 2; ++page) {
        SCOPED_TRACE(page);
        DImage image;
        ASSERT_TRUE(image.read(path, static_cast<int>(page)));
        const ImageInfo &info = image.bitmap()->info;
        ASSERT_EQ(info.width, 256u);
        ASSERT_EQ(info.height, 256u);
        EXPECT_EQ(info.depth, 16u);
        EXPECT_EQ(info.pages, 2u);
        EXPECT_EQ(info.resUnits, 5u);
        // One micron over 256 pixels is 0.00390625, the text expected for pixel_resolution_x
        // below.
        EXPECT_DOUBLE_EQ(info.xRes, 1.0 / 256);
        EXPECT_DOUBLE_EQ(info.yRes, 1.0 / 256);
        const auto *samples = reinterpret_cast<const uint16_t *>(image.plane(0));
        uint64_t sum = 0;
        uint16_t low = 65535, high = 0;
        for (uint32_t i = 0; i < 256 * 256; ++i) {
            sum += samples[i];
            low = std::min(low, samples[i]);
            high = std::max(high, samples[i]);
        }
        EXPECT_EQ(sum, pages[page].sum);
        EXPECT_EQ(low, pages[page].min);
        EXPECT_EQ(high, pages[page].max);
        for (const Pixel &p : pages[page].pixels)
            EXPECT_EQ(samples[p.y * 256 + p.x], p.value) << p.x << "," << p.y;
        const DTagMap &tags = image.tags();
        EXPECT_EQ(tags.getTag("image_0_name"), "Height");
        EXPECT_EQ(tags.getTag("image_1_name"), "Phase");
        EXPECT_EQ(tags.getTag("custom/File list/Version"), " 0x05310001");
        EXPECT_EQ(tags.getTag("date_time"), "2008-04-08 19:17:13");
        EXPECT_EQ(tags.getTag("pixel_resolution_x"), "0.00390625");
    }
    // A page number past the end gives the last page, here compared over the whole plane.
    DImage last;
    DImage beyond;
    ASSERT_TRUE(last.read(path, 1));
    ASSERT_TRUE(beyond.read(path, 7));
    EXPECT_EQ(std::memcmp(last.plane(0), beyond.plane(0), 256 * 256 * 2), 0);
}

} // namespace
