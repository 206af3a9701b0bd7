// The OIB codec: the sample file (values from python3-olefile 0.46 and
// python3-tifffile), and synthesised files for the page count and plane
// names, units, dates, channel names and display colours, and every way a
// file or a caller can make it fail.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "codecio.h"
#include "compoundfixtures.h"
#include "dimage.h"
#include "dimagestack.h"
#include "formatmanager.h"
#include "formattestsupport.h"
#include "metadatasession.h"
#include "oib/oibcodec.h"
#include "oib/oibinternal.h"
#include "oibwriter.h"
#include "testdata.h"

namespace {

// Holds only the latest message. The codec calls plain functions, so the test state is global, and
// building another OibFile clears it.
std::string g_lastError;
// One (done, total) pair for each report, in the order received; its length also drives
// abortTest().
std::vector<std::pair<uint32_t, uint32_t>> g_progress;
int g_abortAfter = -1;  // reports before the abort test answers 1; -1 never

int32_t recordError(uint32_t, const char *text)
{
    g_lastError = text ? text : "";
    return 0;
}

void recordProgress(uint32_t done, uint32_t total, const char *text)
{
    EXPECT_STREQ(text, "Reading OIB");
    g_progress.emplace_back(done, total);
}

// The report is counted before the comparison, so with g_abortAfter at 0 the first report makes
// the size 1 and the answer turns to 1.
int32_t abortTest()
{
    return g_abortAfter >= 0 && static_cast<int>(g_progress.size()) > g_abortAfter ? 1 : 0;
}

// Returns the path even when the file could not be created; the test then fails when it tries to
// open it.
std::string writeFile(const ScratchDir &dir, const std::string &name, const std::vector<uint8_t> &bytes)
{
    const std::string path = dir.path(name);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

// The codec on one file through its own entry points.
class OibFile {
public:
    // Sets up the handle but does not open the file. It also resets the shared error, progress and
    // abort state, so a test must set g_abortAfter after this has run.
    explicit OibFile(const std::string &path) : m_codec(oibCodecHeader()), m_path(path)
    {
        g_lastError.clear();
        g_progress.clear();
        g_abortAfter = -1;
        m_h = m_codec->createHandle();
        // The handle keeps a pointer into m_path, so the string must stay unchanged and in place
        // for as long as the handle is used.
        m_h.fileName = m_path.c_str();
        m_h.error = recordError;
        m_h.progress = recordProgress;
        m_h.testAbort = abortTest;
        m_h.image = m_bitmap.get();
    }
    // Closes before destroying the handle, also after an open that failed. The path and the bitmap
    // that the handle points to are members and outlive this body.
    ~OibFile()
    {
        m_codec->close(&m_h);
        m_codec->destroyHandle(&m_h);
    }

    // The second argument 0 opens for reading; ReadsOnlyFilesByName passes 1 to ask for writing.
    // The result is 0 on success and 1 on failure.
    int open() { return m_codec->open(&m_h, 0); }
    int read(uint32_t page) { return m_codec->readPage(&m_h, page); }
    uint32_t pages() { return m_codec->pageCount(&m_h); }
    ImageInfo info() { return m_codec->pageInfo(&m_h, 0); }
    DTagMap metadata()
    {
        DTagMap map;
        m_codec->exportMetadata(&m_h, &map);
        return map;
    }
    // Widens a sample of any depth to 32 bits; depths other than 8 and 16 are read as 32-bit
    // values. It needs a bitmap filled by read() and does not check the coordinates.
    uint32_t sample(uint32_t c, uint32_t x, uint32_t y)
    {
        const ImageInfo &i = m_bitmap.info();
        const uint64_t at = static_cast<uint64_t>(y) * i.width + x;
        if (i.depth == 8)
            return m_bitmap.plane(c)[at];
        if (i.depth == 16)
            return reinterpret_cast<const uint16_t *>(m_bitmap.plane(c))[at];
        return reinterpret_cast<const uint32_t *>(m_bitmap.plane(c))[at];
    }
    CodecHandle &handle() { return m_h; }
    TestBitmap &bitmap() { return m_bitmap; }

private:
    const CodecHeader *m_codec;
    std::string m_path;
    CodecHandle m_h;
    TestBitmap m_bitmap;
};

// Writes the layout as a file and opens it; the open's result in *opened.
struct SynthesisedOib {
    explicit SynthesisedOib(const OibLayout &layout) : path(writeFile(dir, "synth.oib", buildOib(layout))), file(path)
    {
        // Kept rather than asserted, because BadFilesFail expects some opens to fail.
        opened = file.open();
    }
    // Members are initialised in the order of declaration: the folder must exist before the path
    // is written into it, and the path before the file is set up on it. On destruction the file is
    // closed before the folder goes.
    ScratchDir dir;
    std::string path;
    OibFile file;
    int opened = 1;
};

// Reads the same file three ways: through the codec's entry points, through a metadata session and
// through DImage.
TEST(OibCodec, SampleFile)
{
    const std::string path = testDataPath("oib/test.oib");
    if (!std::ifstream(path).good())
        GTEST_SKIP() << "sample files absent: ../shared/testdata/oib";
    OibFile file(path);
    ASSERT_EQ(file.open(), 0) << g_lastError;
    ASSERT_EQ(file.pages(), 1u);
    const ImageInfo info = file.info();
    EXPECT_EQ(info.width, 256u);
    EXPECT_EQ(info.height, 256u);
    EXPECT_EQ(info.channels, 3u);
    EXPECT_EQ(info.depth, 16u);
    EXPECT_EQ(info.zsize, 1u);
    EXPECT_EQ(info.tsize, 1u);
    // Z and T have length one and are left out of the dimensions, which leaves X, Y and the
    // channels.
    ASSERT_EQ(info.dimensionCount, 3u);
    EXPECT_EQ(info.dimensions[2].axis, kov::AxisC);
    ASSERT_EQ(file.read(0), 0) << g_lastError;

    // A sum and a maximum for each channel, all different, so that swapped channels show as well
    // as wrong samples.
    const uint64_t sums[3] = {1458233, 92526, 21348604};
    const uint32_t maxima[3] = {820, 72, 620};
    for (uint32_t c = 0; c < 3; ++c) {
        uint64_t sum = 0;
        uint32_t most = 0;
        for (uint32_t y = 0; y < 256; ++y)
            for (uint32_t x = 0; x < 256; ++x) {
                sum += file.sample(c, x, y);
                most = std::max(most, file.sample(c, x, y));
            }
        EXPECT_EQ(sum, sums[c]) << "channel " << c;
        EXPECT_EQ(most, maxima[c]) << "channel " << c;
    }
    EXPECT_EQ(file.sample(2, 0, 0), 310u);

    // Through the reading session, as the viewer reads it.
    MetadataSession session;
    // The metadata is looked at only after the file was started, the page read and the page's
    // metadata parsed, in that order.
    ASSERT_EQ(session.startReading(path), 0);
    TestBitmap bitmap;
    ASSERT_EQ(session.readPage(bitmap.get(), 0), 0);
    session.parsePageMetadata(0);
    const DTagMap &m = session.metadata();
    const struct {
        const char *key;
        const char *value;
    } keys[] = {
        {"format", "OIB"},
        // 45.135 um over 255 steps between the first and the last pixel,
        // the resolution the file's own plane images state.
        {"pixel_resolution_x", "0.177"},
        {"pixel_resolution_y", "0.177"},
        {"pixel_resolution_unit_x", "microns"},
        {"pixel_resolution_z", "0"},
        {"pixel_resolution_t", "0"},
        {"date_time", "2012-07-26 15:13:35"},
        {"channel_0_name", ""},
        {"channel_1_name", "Alexa Fluor 546"},
        {"channel_2_name", "None"},
        {"display_channel_red", "1"},
        {"display_channel_green", "0"},
        {"display_channel_blue", "2"},
        {"custom/Reference Image Parameter/ValidBitCounts", "12"},
    };
    for (const auto &k : keys) {
        // Presence is checked apart from the value, because channel_0_name is expected to exist
        // with an empty text.
        EXPECT_TRUE(m.hasTag(k.key)) << k.key;
        EXPECT_EQ(m.getTag(k.key), k.value) << k.key;
    }
    // An axis of length one has a resolution of 0 and no unit key.
    EXPECT_FALSE(m.hasTag("pixel_resolution_unit_z"));
    EXPECT_FALSE(m.hasTag("pixel_resolution_unit_t"));
    for (const auto &entry : m) {
        // rfind with position 0 looks only at the start of the key, so a result other than 0 means
        // that the key does not begin with the prefix.
        EXPECT_NE(entry.first.rfind("custom/Sequential Group", 0), 0u) << entry.first;
        EXPECT_NE(entry.first.rfind("custom/ProfileSaveInfo", 0), 0u) << entry.first;
    }
    EXPECT_NEAR(session.pixelSizeX(), 0.177, 1e-9);

    DImage image;
    ASSERT_TRUE(image.read(path));
    EXPECT_EQ(image.tags().getTagInt("display_channel_red"), 1);
}

// Three Z positions times four T positions make 12 pages. Dimensions are listed as X, Y, channel,
// Z, T.
TEST(OibCodec, PagesAndPlaneNames)
{
    OibLayout layout;
    layout.axisCount = 5;
    layout.zSize = 3;
    layout.tSize = 4;
    SynthesisedOib oib(layout);
    ASSERT_EQ(oib.opened, 0) << g_lastError;
    EXPECT_EQ(oib.file.pages(), 12u);
    const ImageInfo info = oib.file.info();
    EXPECT_EQ(info.zsize, 3u);
    EXPECT_EQ(info.tsize, 4u);
    ASSERT_EQ(info.dimensionCount, 5u);
    EXPECT_EQ(info.dimensions[3].axis, kov::AxisZ);
    EXPECT_EQ(info.dimensions[4].axis, kov::AxisT);
    // Page 5 is the plane named C001Z003T002: Z runs fastest.
    ASSERT_EQ(oib.file.read(5), 0) << g_lastError;
    // Page 5 is 1 * 3 + 2, so Z index 2 and T index 1. The plane names count from one, oibSample()
    // from zero.
    EXPECT_EQ(oib.file.sample(0, 3, 1), oibSample(0, 2, 1, 3, 1));
    EXPECT_EQ(oib.file.sample(1, 7, 3), oibSample(1, 2, 1, 7, 3));

    // Every page through the image stack.
    DImageStack stack(oib.path);
    ASSERT_EQ(stack.size(), 12u);
    // Page 11 is 3 * 3 + 2, the last position of both axes. Only the first byte of the plane is
    // compared, hence the cast.
    EXPECT_EQ(stack.imageAt(11).plane(0)[0], static_cast<uint8_t>(oibSample(0, 2, 3, 0, 0)));
}

// The axis count, not the Z size, decides whether Z makes pages. With three axes a Z of 3 is still
// reported in zsize and as a fourth dimension, but there is one page. A Z of 0 counts as 1 and
// adds no dimension.
TEST(OibCodec, AxisCountDecidesThePages)
{
    const struct {
        const char *name;
        int axisCount;
        int zSize;
        uint32_t pages;
        uint32_t zsize;
        uint32_t dimensions;
    } cases[] = {
        {"AxisCount 3 with Z 3: one page, Z still described", 3, 3, 1, 3, 4},
        {"AxisCount 4 with Z 3", 4, 3, 3, 3, 4},
        {"AxisCount 4 with Z 0 counts the axis once", 4, 0, 1, 1, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OibLayout layout;
        layout.axisCount = c.axisCount;
        layout.zSize = c.zSize;
        SynthesisedOib oib(layout);
        ASSERT_EQ(oib.opened, 0) << g_lastError;
        EXPECT_EQ(oib.file.pages(), c.pages);
        EXPECT_EQ(oib.file.info().zsize, c.zsize);
        EXPECT_EQ(oib.file.info().dimensionCount, c.dimensions);
        ASSERT_EQ(oib.file.read(0), 0) << g_lastError;
        EXPECT_EQ(oib.file.sample(0, 0, 0), oibSample(0, 0, 0, 0, 0));
    }
}

TEST(OibCodec, PagePastTheEndReadsTheLast)
{
    OibLayout layout;
    layout.axisCount = 4;
    layout.zSize = 3;
    SynthesisedOib oib(layout);
    ASSERT_EQ(oib.opened, 0) << g_lastError;
    ASSERT_EQ(oib.file.read(7), 0) << g_lastError;
    // The handle receives the page actually read, 2, and not the 7 that was asked for.
    EXPECT_EQ(oib.file.handle().pageNumber, 2u);
    EXPECT_EQ(oib.file.sample(1, 2, 2), oibSample(1, 2, 0, 2, 2));
}

// Two channels of four rows give eight reports. Each comes with the number of rows finished before
// it, so they run from 0 of 8 to 7 of 8 and there is no 8 of 8.
TEST(OibCodec, ProgressCountsRowsOfEveryChannel)
{
    SynthesisedOib oib(OibLayout{});
    ASSERT_EQ(oib.opened, 0) << g_lastError;
    ASSERT_EQ(oib.file.read(0), 0) << g_lastError;
    ASSERT_EQ(g_progress.size(), 8u);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(g_progress[i], std::make_pair(i, 8u));
}

// A step is the extent divided by one less than the number of positions: 3.5 / 7 = 0.5 in X and 4
// / 2 = 2 in Z. Nanometres and milliseconds are then divided by 1000, giving 0.0005, 0.002 and
// 0.002. Quotes around a date are removed only as a pair.
TEST(OibCodec, UnitsAndDates)
{
    const struct {
        const char *name;
        const char *xUnit;
        const char *zUnit;
        const char *tUnit;
        const char *date;
        const char *x;
        const char *z;
        const char *t;
        const char *dateTime;  // null: no key
    } cases[] = {
        {"microns and seconds", "um", "um", "s", "'2020-01-02 03:04:05'", "0.5", "2", "2",
         "2020-01-02 03:04:05"},
        {"nm and ms", "nm", "nm", "ms", "2020-01-02 03:04:05", "0.0005", "0.002", "0.002",
         "2020-01-02 03:04:05"},
        {"a quote at one end stays", "mm", "um", "min", "'2020-01-02", "0.5", "2", "2",
         "'2020-01-02"},
        {"no date", "um", "um", "s", "", "0.5", "2", "2", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OibLayout layout;
        layout.axisCount = 5;
        layout.zSize = 3;
        layout.tSize = 4;
        // From the first to the last of 8, 4, 3 and 4 positions: steps of
        // 0.5, 0.5, 2 and 2.
        layout.extents[0] = 3.5;
        layout.extents[1] = 1.5;
        layout.extents[2] = 4.0;
        layout.extents[3] = 6.0;
        layout.units[0] = c.xUnit;
        layout.units[2] = c.zUnit;
        layout.units[3] = c.tUnit;
        layout.date = c.date;
        SynthesisedOib oib(layout);
        ASSERT_EQ(oib.opened, 0) << g_lastError;
        const DTagMap m = oib.file.metadata();
        EXPECT_EQ(m.getTag("pixel_resolution_x"), c.x);
        // The Y unit keeps the layout's default, so this value is the same in each case and shows
        // that a change to the X unit does not spread to Y.
        EXPECT_EQ(m.getTag("pixel_resolution_y"), "0.5");
        EXPECT_EQ(m.getTag("pixel_resolution_z"), c.z);
        EXPECT_EQ(m.getTag("pixel_resolution_t"), c.t);
        EXPECT_EQ(m.getTag("pixel_resolution_unit_z"), "microns");
        EXPECT_EQ(m.getTag("pixel_resolution_unit_t"), "seconds");
        // Without a date the key is missing altogether rather than empty.
        EXPECT_EQ(m.hasTag("date_time"), c.dateTime != nullptr);
        if (c.dateTime) {
            EXPECT_EQ(m.getTag("date_time"), c.dateTime);
        }
    }
}

// Red, green and blue start as channels 0, 1 and 2, or -1 where there is no such channel. A
// channel whose contrast is strictly largest in one colour then takes that colour: {100, 0, 0} on
// channel 1 gives red 1, while {50, 50, 0} is a tie and changes nothing. Where two channels claim
// blue, the later one keeps it.
TEST(OibCodec, ChannelNamesAndDisplayColours)
{
    const struct {
        const char *name;
        int channels;
        int sections;
        bool shortNames;
        std::vector<std::array<int, 3>> contrasts;
        size_t names;
        int red, green, blue;
    } cases[] = {
        {"two channels, no tables", 2, -1, false, {}, 2, 0, 1, -1},
        {"a strictly largest red contrast makes the channel red", 2, -1, false, {{0, 0, 0}, {100, 0, 0}}, 2,
         1, 1, -1},
        {"a tie changes nothing", 2, -1, true, {{0, 100, 100}, {50, 50, 0}}, 2, 0, 1, -1},
        {"tables named like the sample's planes", 3, -1, true, {{0, 100, 0}, {100, 0, 0}, {0, 0, 0}}, 3, 1, 0, 2},
        {"five sections for three channels", 3, 5, false, {}, 5, 0, 1, 2},
        {"a later channel wins", 3, -1, false, {{0, 0, 9}, {0, 0, 0}, {0, 0, 8}}, 3, 0, 1, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OibLayout layout;
        layout.channels = c.channels;
        // The number of names follows the channel sections, not the channels: five sections for
        // three channels give five names.
        layout.channelSections = c.sections;
        layout.shortNames = c.shortNames;
        layout.contrasts = c.contrasts;
        SynthesisedOib oib(layout);
        ASSERT_EQ(oib.opened, 0) << g_lastError;
        const DTagMap m = oib.file.metadata();
        // Goes one past the largest count in the table, so that a surplus name is noticed.
        for (size_t i = 0; i < 6; ++i) {
            const std::string key = "channel_" + std::to_string(i) + "_name";
            EXPECT_EQ(m.hasTag(key), i < c.names) << key;
            if (i < c.names) {
                EXPECT_EQ(m.getTag(key), "dye " + std::to_string(i + 1));
            }
        }
        // The fallback -9 differs from -1, so an expected -1 has to be a value stored under the
        // key and cannot stand for a missing key.
        EXPECT_EQ(m.getTagInt("display_channel_red", -9), c.red);
        EXPECT_EQ(m.getTagInt("display_channel_green", -9), c.green);
        EXPECT_EQ(m.getTagInt("display_channel_blue", -9), c.blue);
        EXPECT_EQ(m.getTag("custom/Reference Image Parameter/ValidBitCounts"), "12");
        // These two groups are kept out of the custom keys, while the reference image parameters
        // above are exported.
        EXPECT_FALSE(m.hasTag("custom/Sequential Group 0 Parameters Common/Sequence"));
        EXPECT_FALSE(m.hasTag("custom/ProfileSaveInfo/Profile"));
    }
}

// Names stop at index 14 although the file has 16 channels. The 2 x 2 planes keep the synthesised
// file small.
TEST(OibCodec, SixteenChannelsLookAtFifteenSections)
{
    OibLayout layout;
    layout.width = 2;
    layout.height = 2;
    layout.channels = 16;
    SynthesisedOib oib(layout);
    ASSERT_EQ(oib.opened, 0) << g_lastError;
    const DTagMap m = oib.file.metadata();
    EXPECT_TRUE(m.hasTag("channel_14_name"));
    EXPECT_FALSE(m.hasTag("channel_15_name"));
}

// Faults in the image description stop the open, and the page count is then 0. Faults in a single
// plane show only when the page is read, after an open that succeeded.
TEST(OibCodec, BadFilesFail)
{
    struct Case {
        const char *name;
        // A plain function pointer is enough, since the lambdas in the table capture nothing. Each
        // one changes a fresh default layout, so the cases do not affect each other.
        void (*edit)(OibLayout &);
        bool openFails;
        const char *error;
    };
    const Case cases[] = {
        {"600 channels", [](OibLayout &s) { s.channels = 600; s.channelSections = 0; s.width = 1; s.height = 1; },
         true, "600 channels; 1 to 512"},
        {"no width", [](OibLayout &s) { s.width = 0; }, true, "image size 0 x 4"},
        {"ImageDepth 3", [](OibLayout &s) { s.imageDepth = 3; }, true, "ImageDepth 3"},
        {"an 8-bit plane where ImageDepth says 2", [](OibLayout &s) { s.planeBits = 8; }, false, "of 8 bits"},
        {"a broken plane strip", [](OibLayout &s) { s.brokenPlane = 1; }, false, "row 0 of the plane C002.tif"},
        {"a key shorter than its prefix names no stream",
         [](OibLayout &s) { s.extraInfo = "[A]\r\nB=Storage00001/Main Name_C001.tif\r\n"; }, false,
         "no stream holds the plane C001.tif"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OibLayout layout;
        c.edit(layout);
        SynthesisedOib oib(layout);
        if (c.openFails) {
            EXPECT_EQ(oib.opened, 1);
            EXPECT_EQ(oib.file.pages(), 0u);
        } else {
            ASSERT_EQ(oib.opened, 0) << g_lastError;
            EXPECT_EQ(oib.file.read(0), 1);
        }
        // Only a part of the message is compared, so its other wording may change without breaking
        // the table.
        EXPECT_NE(g_lastError.find(c.error), std::string::npos) << g_lastError;
    }

    ScratchDir dir;
    // Building this OibFile clears the message left by the last case, so the text checked below
    // can only come from this open.
    OibFile notCompound(writeFile(dir, "plain.oib", std::vector<uint8_t>(2048, 7)));
    EXPECT_EQ(notCompound.open(), 1);
    EXPECT_EQ(g_lastError, "OIB: the file is not a compound document");
}

// The 24 small blocks of 64 bytes hold 1536 bytes, so a claim of 4000 cannot be met. The read has
// to fail with both numbers instead of returning a shorter text.
TEST(OibCodec, TextStreamLargerThanItsBlocks)
{
    ScratchDir dir;
    CompoundFixture fixture;
    // "/OibInfo.txt" holds 1532 bytes in 24 small blocks; its record claims more.
    putLE32(fixture.bytes.data() + fixture.writer.recordOffset(fixture.record(0)) + 120, 4000);
    CompoundFile file(writeFile(dir, "claims.cfb", fixture.bytes));
    ASSERT_TRUE(file.open());
    std::string text;
    std::string why;
    EXPECT_FALSE(readStreamText(file, "/OibInfo.txt", &text, &why));
    EXPECT_EQ(why, "the stream \"/OibInfo.txt\" claims 4000 bytes, but its blocks hold 1536");
    // One damaged record does not spoil the file: another stream is still readable through the
    // same object.
    ASSERT_TRUE(readStreamText(file, "/Storage/Tiny", &text, &why)) << why;
    EXPECT_EQ(text.size(), 4u);  // 10 bytes: the byte-order mark and four units
}

TEST(OibCodec, AbortIsAFailure)
{
    SynthesisedOib oib(OibLayout{});
    ASSERT_EQ(oib.opened, 0) << g_lastError;
    // Has to follow the construction above, which sets the value back to -1.
    g_abortAfter = 0;
    EXPECT_EQ(oib.file.read(0), 1);
    EXPECT_EQ(g_lastError, "OIB: reading aborted");
    // A single report means that the codec stopped at the first request to abort.
    EXPECT_EQ(g_progress.size(), 1u);
    // Rows not read stay zero.
    EXPECT_EQ(oib.file.sample(0, 0, 0), 0u);
}

// The codec needs a file name, so the same bytes are refused from memory and accepted once they
// are written to disk.
TEST(OibCodec, ReadsOnlyFilesByName)
{
    ScratchDir dir;
    const std::vector<uint8_t> bytes = buildOib(OibLayout{});
    FormatManager manager;
    manager.error = recordError;
    TestBitmap bitmap;
    // Cleared by hand, because no OibFile has been built yet in this test to do it.
    g_lastError.clear();
    EXPECT_EQ(manager.readImageFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), bitmap.get()), 1);
    EXPECT_NE(g_lastError.find("caller's stream"), std::string::npos) << g_lastError;

    const std::string path = writeFile(dir, "named.oib", bytes);
    EXPECT_EQ(manager.readImageFile(path.c_str(), bitmap.get(), 0), 0);
    EXPECT_EQ(bitmap.info().channels, 2u);

    OibFile writer(path);
    // Calls the codec directly, since OibFile::open() only asks for reading. The handle is still
    // closed and destroyed by the destructor.
    EXPECT_EQ(oibCodecHeader()->open(&writer.handle(), 1), 1);
    EXPECT_EQ(g_lastError, "OIB: the codec cannot write");
}

} // namespace
