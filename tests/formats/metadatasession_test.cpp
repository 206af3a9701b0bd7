// The metadata session over a scripted codec (whose page description and
// metadata keys each test chooses) and over a real TIFF file.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <map>

#include "codecio.h"
#include "metadatasession.h"
#include "testdata.h"
#include "tiff_fixture.h"

namespace {

// ---- a scripted codec: files that begin with "FAKE" -----------------------------

struct FakeScript {
    // The fields a test sets before reading; fakeReadPage copies them into the bitmap's
    // description. The defaults describe one channel with no resolution.
    uint32_t channels = 1;
    uint32_t resUnits = 0;
    double xRes = 0.0;
    double yRes = 0.0;
    std::map<std::string, std::string> keys;  // what exportMetadata adds
    std::string text;                          // what tagsAsText returns; empty: none
    // What writePage saw in the handle's tag list.
    uint32_t writtenTagCount = 0;
    // A shallow copy of the first tag. Its data pointer still refers to what the session handed
    // over, so a test must look at it while that session holds the metadata.
    CodecTag writtenTag = {};
};
// The codec's functions are free functions without a context, so script and test meet in this
// global. SetUp resets it for each test.
FakeScript g_script;
// Only the address matters: it gives an open handle a non-null codecParams, which fakeClose clears
// again.
int g_fakeState = 0;

int32_t fakeProbe(const uint8_t *bytes, uint32_t length)
{
    // The length is tested first, so a shorter buffer is never read past its end.
    return length >= 4 && std::memcmp(bytes, "FAKE", 4) == 0 ? 0 : -1;
}
CodecHandle fakeCreate() { return initCodecHandle(); }
void fakeClose(CodecHandle *h) { h->codecParams = nullptr; }
void fakeDestroy(CodecHandle *h) { fakeClose(h); }
int32_t fakeOpen(CodecHandle *h, uint32_t mode)
{
    h->ioMode = mode;
    h->codecParams = &g_fakeState;
    return 0;
}
uint32_t fakePageCount(CodecHandle *) { return 3; }
// The width encodes the page: page 0 is 10 wide and page 7 is 17. No planes are allocated, so
// tests over this codec have nothing to free.
int32_t fakeReadPage(CodecHandle *h, uint32_t page)
{
    ImageInfo info = initImageInfo();
    info.width = 10 + page;
    info.height = 5;
    info.channels = g_script.channels;
    info.depth = 8;
    info.pages = 3;
    info.resUnits = g_script.resUnits;
    info.xRes = g_script.xRes;
    info.yRes = g_script.yRes;
    // Filled in before the page number is judged. A page beyond the third therefore fails with its
    // description already in the bitmap.
    h->image->info = info;
    return page < 3 ? 0 : 1;
}
int32_t fakeReadTags(CodecHandle *, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
// An empty script text is reported as null, the codec's way of saying that there is none.
char *fakeTagsAsText(CodecHandle *) { return g_script.text.empty() ? nullptr : newCodecText(g_script.text); }
void fakeExport(CodecHandle *, DTagMap *map)
{
    for (const auto &entry : g_script.keys)
        map->addTag(entry.first, entry.second);
}
// With an empty tag list writtenTag keeps its earlier value, so tests have to look at the count
// before trusting the tag.
int32_t fakeWritePage(CodecHandle *h)
{
    g_script.writtenTagCount = h->tags.count;
    if (h->tags.count)
        g_script.writtenTag = h->tags.items[0];
    return 0;
}

const CodecFormatItem kFakeItems[] = {{"FAKE", "Scripted test format", "fake", 1, 1, 1, 1, 1, {}}};

const CodecHeader *fakeCodec()
{
    // Built once and kept for the whole run, so the pointer stays valid for each session that
    // holds it. Members that are not assigned stay zero or null.
    static const CodecHeader header = [] {
        CodecHeader h = {};
        h.headerSize = sizeof(CodecHeader);
        h.version = "0.0.1";
        h.name = "SCRIPTED CODEC";
        h.description = "scripted";
        // Four bytes are as many as fakeProbe demands. A smaller buffer would make it decline its
        // own files.
        h.probeSize = 4;
        h.itemListVersion = 1;
        h.itemCount = 1;
        h.items = kFakeItems;
        h.probe = fakeProbe;
        h.createHandle = fakeCreate;
        h.destroyHandle = fakeDestroy;
        h.open = fakeOpen;
        h.close = fakeClose;
        h.pageCount = fakePageCount;
        h.readPage = fakeReadPage;
        h.writePage = fakeWritePage;
        h.readTags = fakeReadTags;
        h.tagsAsText = fakeTagsAsText;
        h.exportMetadata = fakeExport;
        return h;
    }();
    return &header;
}

class MetadataSessionTest : public ::testing::Test {
protected:
    // The file only has to begin with FAKE for the probe to choose the scripted codec. What a page
    // looks like comes from g_script, not from the file.
    void SetUp() override
    {
        g_script = FakeScript();
        m_path = m_dir.filePath("scripted.fake").toStdString();
        FILE *f = std::fopen(m_path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("FAKE file", f);
        std::fclose(f);
    }

    // A session over the scripted codec with page 0 read and parsed.
    std::unique_ptr<MetadataSession> readScripted(uint32_t page = 0)
    {
        // The script must be set before this call. The bitmap is gone when the function returns,
        // so later queries must be answered from what the session kept. EXPECT is used because
        // ASSERT cannot leave a function that returns a value.
        auto session = std::make_unique<MetadataSession>(std::vector<const CodecHeader *>{fakeCodec()});
        EXPECT_EQ(session->startReading(m_path), 0);
        auto bitmap = std::make_unique<ImageBitmap>();
        initBitmap(bitmap.get());
        EXPECT_EQ(session->readPage(bitmap.get(), page), 0);
        session->parsePageMetadata(0);
        return session;
    }

    QTemporaryDir m_dir;
    std::string m_path;
};

TEST_F(MetadataSessionTest, DisplayChannelsFollowTheChannelCount)
{
    // The three entries are the channels shown as red, green and blue. With none or one, channel 0
    // fills all three; with two, blue is -1 for no channel; beyond three, the rest are not shown
    // but still get a name entry.
    const struct {
        uint32_t channels;
        std::vector<int> display;
    } cases[] = {{0, {0, 0, 0}}, {1, {0, 0, 0}}, {2, {0, 1, -1}}, {3, {0, 1, 2}}, {5, {0, 1, 2}}};
    for (const auto &c : cases) {
        g_script.channels = c.channels;
        auto session = readScripted();
        EXPECT_EQ(session->displayChannels(), c.display) << c.channels;
        EXPECT_EQ(session->metadataValue("display_channel_blue"), std::to_string(c.display[2]));
        EXPECT_EQ(session->channelNames().size(), c.channels);
    }
}

TEST_F(MetadataSessionTest, PixelSizesComeFromTheResolutionUnit)
{
    // Unit 6 divides by 1000, so 250 becomes 0.25; unit 5 is taken as it is; unit 4 multiplies by
    // 1000. Unit 3 counts pixels per length and is inverted: 10000 / 500 = 20. keyX is the text
    // form, without padding zeros.
    const struct {
        uint32_t units;
        double xRes;
        double yRes;
        double x;
        double y;
        const char *keyX;
    } cases[] = {
        {6, 250, 500, 0.25, 0.5, "0.25"},
        {5, 1.5, 2, 1.5, 2, "1.5"},
        {4, 0.001, 0.002, 1, 2, "1"},
        // Pixels per centimetre: 250 of them are 40 um each.
        {3, 250, 500, 40, 20, "40"},
        // A size far below a millionth keeps its digits in the text.
        {5, 1.27e-12, 2.5e-9, 1.27e-12, 2.5e-9, "1.27e-12"},
        // Inch values are print resolutions, and "none" has no unit.
        {2, 72, 72, 0, 0, ""},
        {0, 250, 250, 0, 0, ""},
        {3, 0, 0, 0, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.units);
        g_script.resUnits = c.units;
        g_script.xRes = c.xRes;
        g_script.yRes = c.yRes;
        auto session = readScripted();
        EXPECT_DOUBLE_EQ(session->pixelSizeX(), c.x);
        EXPECT_DOUBLE_EQ(session->pixelSizeY(), c.y);
        EXPECT_EQ(session->metadataValue("pixel_resolution_x"), c.keyX);
        // The unit tag exists only when a size is known. Testing x for the y tag works because
        // both sizes in each case are either set or zero.
        EXPECT_EQ(session->metadataValue("pixel_resolution_unit_y"), c.x > 0 ? "microns" : "");
    }
}

TEST_F(MetadataSessionTest, TheCodecsKeysWin)
{
    g_script.channels = 3;
    g_script.resUnits = 6;
    g_script.xRes = 250;
    g_script.yRes = 250;
    g_script.keys = {{"pixel_resolution_y", "0.3"},
                     {"image_num_x", "77"},
                     {"display_channel_red", "-5"},
                     {"display_channel_green", "-1"},
                     {"channel_1_name", "GFP"},
                     {"date_time", "2008-03-14 12:05:09"},
                     {"pixel_resolution_t", "abc"}};
    // The page description alone would give 250 / 1000 = 0.25 for both directions and a width of
    // 10. The codec's keys replace y and the width, while x and the page count keep their derived
    // values.
    auto session = readScripted();
    EXPECT_DOUBLE_EQ(session->pixelSizeX(), 0.25);
    EXPECT_DOUBLE_EQ(session->pixelSizeY(), 0.3);
    EXPECT_EQ(session->metadataValue("pixel_resolution_y"), "0.3");
    // Text that is not a number yields 0 and no error.
    EXPECT_EQ(session->pixelSizeT(), 0.0);
    EXPECT_EQ(session->metadataValue("image_num_x"), "77");
    EXPECT_EQ(session->metadataValue("image_num_p"), "3");
    // Red was given as -5, which is not a usable channel, and falls back to 0. Green's -1 is
    // accepted as no channel. Blue was not given and keeps its default of 2.
    EXPECT_EQ(session->displayChannels(), (std::vector<int>{0, -1, 2}));
    EXPECT_EQ(session->channelNames(), (std::vector<std::string>{"", "GFP", ""}));
    EXPECT_EQ(session->dateTime(), "2008-03-14 12:05:09");
    EXPECT_EQ(session->metadataValue("format"), "FAKE");
}

TEST_F(MetadataSessionTest, UnknownDateAndRepeatedReads)
{
    auto session = readScripted();
    EXPECT_EQ(session->dateTime(), "0000-00-00 00:00:00");
    // The zero date is an answer for the caller and is not stored as a tag.
    EXPECT_FALSE(session->metadata().hasTag("date_time"));

    // Reading the page again clears the map; the next query parses again.
    auto bitmap = std::make_unique<ImageBitmap>();
    initBitmap(bitmap.get());
    ASSERT_EQ(session->readPage(bitmap.get(), 0), 0);
    // Has to be checked before any query. metadata() shows the map as it is, while the lookups
    // below fill it again.
    EXPECT_TRUE(session->metadata().empty());
    EXPECT_EQ(session->pixelSizeX(), 0.0);
    EXPECT_EQ(session->metadataValue("image_num_x"), "10");

    // A failed read still takes over what the codec left in the bitmap.
    EXPECT_EQ(session->readPage(bitmap.get(), 7), 1);
    // Page 7 does not exist, yet the width 10 + 7 = 17 shows that the session copied the
    // description despite the error.
    EXPECT_EQ(session->pageInfo().width, 17u);
}

TEST_F(MetadataSessionTest, MetadataTextBelongsToItsFile)
{
    g_script.text = "[Header]\nx=1\n";
    auto session = readScripted();
    EXPECT_EQ(session->metadataText(), "[Header]\nx=1\n");
    g_script.text.clear();
    // Opening a file again, even the same one, must drop the text of the earlier session. The
    // script has no text now, so an old value would show.
    ASSERT_EQ(session->startReading(m_path), 0);
    EXPECT_EQ(session->metadataText(), "");
}

TEST_F(MetadataSessionTest, WritingHandsMetadataOverWithPageZero)
{
    MetadataSession session(std::vector<const CodecHeader *>{fakeCodec()});
    auto bitmap = std::make_unique<ImageBitmap>();
    initBitmap(bitmap.get());
    const std::string out = m_dir.filePath("out.fake").toStdString();

    ASSERT_EQ(session.startWriteSession(out.c_str(), "FAKE"), 0);
    ASSERT_EQ(session.writePage(bitmap.get(), 0), 0);
    // With nothing set, page 0 is written with an empty tag list.
    EXPECT_EQ(g_script.writtenTagCount, 0u);

    DTagMap map;
    map.setTag("channel_0_name", "DAPI");
    session.setMetadata(map);
    ASSERT_EQ(session.writePage(bitmap.get(), 0), 0);
    ASSERT_EQ(g_script.writtenTagCount, 1u);
    // The session passes its metadata as a tag of group 7, where tag 0 carries a pointer to the
    // map and tag 1 a pointer to plain text.
    EXPECT_EQ(g_script.writtenTag.group, 7u);
    EXPECT_EQ(g_script.writtenTag.tag, 0u);
    EXPECT_EQ(static_cast<DTagMap *>(g_script.writtenTag.data)->getTag("channel_0_name"), "DAPI");

    // The map set earlier has not been withdrawn, so this also shows that the text comes first
    // once both are present.
    session.setMetadataText("<OME/>");
    ASSERT_EQ(session.writePage(bitmap.get(), 0), 0);
    EXPECT_EQ(g_script.writtenTag.tag, 1u);
    EXPECT_STREQ(static_cast<const char *>(g_script.writtenTag.data), "<OME/>");

    // Metadata belongs to the first page; the list must be emptied for the next one and not
    // carried over.
    ASSERT_EQ(session.writePage(bitmap.get(), 1), 0);
    EXPECT_EQ(g_script.writtenTagCount, 0u);
    session.endSession();
    // After the session has ended, both directions must report an error and not use the old
    // handle.
    EXPECT_EQ(session.writePage(bitmap.get(), 0), 1);
    EXPECT_EQ(session.readPage(bitmap.get(), 0), 1);
}

// The TIFF writer stores micrometres as pixels per centimetre; the size
// comes back as written.
TEST_F(MetadataSessionTest, PixelSizeSurvivesATiffRoundTrip)
{
    auto bitmap = std::make_unique<ImageBitmap>();
    initBitmap(bitmap.get());
    ASSERT_EQ(allocBitmap(bitmap.get(), 4, 3, 1, 8), 0);
    bitmap->info.resUnits = 5;  // micrometres per pixel
    // Half a micrometre is 20000 pixels per centimetre in the file, and reading inverts it again:
    // 10000 / 20000 = 0.5.
    bitmap->info.xRes = 0.5;
    bitmap->info.yRes = 0.5;
    const std::string path = m_dir.filePath("half-micron.tif").toStdString();
    FormatManager writer;
    ASSERT_EQ(writer.writeImageFile(path.c_str(), bitmap.get(), "TIFF", uint8_t(100)), 0) << writer.lastError();
    // The same bitmap takes the page read back, so its planes are released first and once more at
    // the end.
    freeBitmapPlanes(bitmap.get());

    MetadataSession session;
    ASSERT_EQ(session.startReading(path), 0);
    ASSERT_EQ(session.readPage(bitmap.get(), 0), 0);
    EXPECT_DOUBLE_EQ(session.pixelSizeX(), 0.5);
    EXPECT_DOUBLE_EQ(session.pixelSizeY(), 0.5);
    freeBitmapPlanes(bitmap.get());
}

TEST_F(MetadataSessionTest, PixelSizesOfSampleFiles)
{
    KOV_SKIP_WITHOUT_TESTDATA();
    // ResolutionUnit and XResolution as an independent reader (tifffile) gives them.
    const struct {
        const char *file;
        double micrometres;
    } cases[] = {
        {"tiff-tiled/tiff_tiled_raw.tif", 352.86},   // 28.34 pixels per centimetre
        {"bigtiff/hopper_bigtiff.tif", 0.0},        // 96 pixels per inch: a print resolution
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        MetadataSession session;
        ASSERT_EQ(session.startReading(testDataPath(c.file)), 0) << session.lastError();
        auto bitmap = std::make_unique<ImageBitmap>();
        initBitmap(bitmap.get());
        ASSERT_EQ(session.readPage(bitmap.get(), 0), 0) << session.lastError();
        // 10000 / 28.34 is about 352.858, so the tolerance covers the rounding of the listed
        // value.
        EXPECT_NEAR(session.pixelSizeX(), c.micrometres, 0.005);
        freeBitmapPlanes(bitmap.get());
    }
}

TEST_F(MetadataSessionTest, TiffPageThroughTheRegisteredCodecs)
{
    TiffPagePlan plan;
    plan.width = 6;
    plan.height = 4;
    plan.samplesPerPixel = 2;
    // Six by four pixels with two samples each, 48 bytes. The same plan is used for both pages, so
    // the checks below hold whichever page is described.
    plan.samples = rampBytes(6 * 4 * 2);
    const std::vector<uint8_t> bytes = writeTiffFixture({plan, plan});
    const std::string path = m_dir.filePath("two.tif").toStdString();
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);

    MetadataSession session;
    ASSERT_EQ(session.startReading(path), 0);
    EXPECT_EQ(session.sessionPageCount(), 2u);
    auto bitmap = std::make_unique<ImageBitmap>();
    initBitmap(bitmap.get());
    ASSERT_EQ(session.readPage(bitmap.get(), 1), 0);
    session.parsePageMetadata(0);
    // The cached number is the one given to parsePageMetadata, although page 1 of the file was
    // read last.
    EXPECT_EQ(session.cachedPage(), 0);
    EXPECT_EQ(session.metadataValue("format"), "TIFF");
    EXPECT_EQ(session.metadataValue("image_num_c"), "2");
    EXPECT_EQ(session.metadataValue("image_num_p"), "2");
    EXPECT_EQ(session.metadataValue("display_channel_blue"), "-1");
    freeBitmapPlanes(bitmap.get());
    session.endSession();
    // Ending a session that is already over must do nothing.
    session.endSession();
}

} // namespace
