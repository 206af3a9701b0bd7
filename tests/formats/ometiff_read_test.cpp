// OME-TIFF reading: pages of (Z, T) planes holding every channel, the
// directory of each channel by the dimension order, hostile sizes in the
// document, mismatched channel directories and the metadata keys. Values of
// the sample files come from python3-tifffile.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dtagmap.h"
#include "ome/ometiff.h"
#include "ome/omexmltext.h"
#include "testdata.h"
#include "tiff_fixture.h"
#include "tiffinternal.h"

namespace {

// A document around a Pixels start tag and further elements.
std::string omeDocument(const std::string &pixelsAttributes, const std::string &more = std::string(),
                        const std::string &imageAttributes = std::string())
{
    // Both attribute strings are appended straight after existing tag text, so a non-empty value
    // has to begin with a blank. `more` lands after the Pixels element but still inside Image.
    return "<?xml version=\"1.0\"?><OME xmlns=\"x\"><Image ID=\"Image:0\"" + imageAttributes + "><Pixels" +
           pixelsAttributes + "><TiffData/></Pixels>" + more + "</Image></OME>";
}

// `count` directories of 4 x 2 8-bit samples, every sample of directory d
// holding d; the first carries the description.
std::vector<uint8_t> omeFile(const std::string &description, uint32_t count,
                             const std::function<void(TiffPagePlan &, uint32_t)> &adjust = nullptr)
{
    std::vector<TiffPagePlan> pages(count);
    for (uint32_t d = 0; d < count; ++d) {
        TiffPagePlan &p = pages[d];
        p.width = 4;
        p.height = 2;
        // Eight bytes fill 4 x 2 samples of 8 bits. Directory numbers above 255 wrap in the cast;
        // that happens in the 600-directory file, whose samples are not looked at.
        p.samples.assign(8, static_cast<uint8_t>(d));
        if (d == 0)
            p.extraFields = [description](TIFF *tif) { TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str()); };
        // Runs after the defaults so that it can override them. An adjustment that changes the
        // width, depth or samples per pixel also has to resize `samples` to fit.
        if (adjust)
            adjust(p, d);
    }
    return writeTiffFixture(pages);
}

// Adds up the bytes of one channel's plane, which equals the sum of its samples for 8-bit images
// but not for deeper ones.
uint64_t planeSum(const ImageBitmap *bitmap, uint32_t c)
{
    const auto *plane = static_cast<const uint8_t *>(bitmap->bits[c]);
    uint64_t sum = 0;
    for (uint64_t i = 0; i < planeSizeInBytes(bitmap->info); ++i)
        sum += plane[i];
    return sum;
}

DTagMap metadataOf(TiffBytesReader &reader)
{
    DTagMap map;
    tiffCodecHeader()->exportMetadata(&reader.handle(), &map);
    return map;
}

// A file that can't be opened gives an empty vector, which the sample test takes as its cue to
// skip.
std::vector<uint8_t> fileBytes(const std::string &path)
{
    std::vector<uint8_t> bytes;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    // An int, so that the byte 0xFF stays distinct from EOF.
    int c;
    while ((c = std::fgetc(f)) != EOF)
        bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return bytes;
}

TEST(OmeTiffRead, SampleFilesGivePlanesOfEveryChannel)
{
    const std::string dir = testDataPath("ome-tiff");
    const std::vector<uint8_t> text = fileBytes(dir + "/18x24y5z5t2c8b-text.ome.tiff");
    // GTEST_SKIP leaves the test here, so the two other sample files go unchecked as well.
    if (text.empty())
        GTEST_SKIP() << "sample files missing: ../shared/testdata/ome-tiff";

    TiffBytesReader reader(text);
    ASSERT_TRUE(reader.opened()) << TiffBytesReader::errors();
    // 5 z positions by 5 time points; the two channels of a position share a page instead of
    // adding to the count.
    EXPECT_EQ(reader.pages(), 25u);
    const ImageInfo info = reader.pageInfo(0);
    EXPECT_EQ(info.width, 18u);
    EXPECT_EQ(info.height, 24u);
    EXPECT_EQ(info.channels, 2u);
    EXPECT_EQ(info.depth, 8u);
    EXPECT_EQ(info.zsize, 5u);
    EXPECT_EQ(info.tsize, 5u);
    ASSERT_EQ(info.dimensionCount, 5u);
    const uint32_t axes[] = {kov::AxisX, kov::AxisY, kov::AxisC, kov::AxisZ, kov::AxisT};
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(info.dimensions[i].axis, axes[i]);
    // Page / channel: sum (directory).
    const struct {
        uint32_t page, channel;
        uint64_t sum;
    } sums[] = {{0, 0, 94605}, {7, 0, 17850}, {14, 0, 91545}, {17, 1, 37554}, {24, 1, 72832}};
    // The page numbers have gaps, so a read has to find its directory without the pages before it
    // having been read.
    for (const auto &s : sums) {
        ASSERT_EQ(reader.read(s.page), 0) << TiffBytesReader::errors();
        EXPECT_EQ(planeSum(reader.bitmap(), s.channel), s.sum) << "page " << s.page;
    }
    // Pages count from 0, so 24 is the last one and 25 must be refused.
    EXPECT_NE(reader.read(25), 0);

    TiffBytesReader swatch(fileBytes(dir + "/6x4y1z1t3c8b-swatch.ome.tiff"));
    ASSERT_TRUE(swatch.opened());
    EXPECT_EQ(swatch.pages(), 1u);
    ASSERT_EQ(swatch.read(0), 0) << TiffBytesReader::errors();
    EXPECT_EQ(swatch.info().channels, 3u);
    EXPECT_EQ(planeSum(swatch.bitmap(), 0), 3417u);
    EXPECT_EQ(planeSum(swatch.bitmap(), 1), 3415u);
    EXPECT_EQ(planeSum(swatch.bitmap(), 2), 3417u);
    EXPECT_EQ(swatch.info().resUnits, 5u);
    EXPECT_EQ(swatch.info().xRes, 10000.0);
    EXPECT_EQ(metadataOf(swatch).getTag("pixel_resolution_x"), "10000");

    TiffBytesReader single(fileBytes(dir + "/single-channel.ome.tif"));
    ASSERT_TRUE(single.opened());
    ASSERT_EQ(single.read(0), 0) << TiffBytesReader::errors();
    EXPECT_EQ(single.info().width, 239u);
    EXPECT_EQ(single.info().height, 167u);
    EXPECT_EQ(planeSum(single.bitmap(), 0), 2815537u);
    const DTagMap map = metadataOf(single);
    EXPECT_EQ(map.getTag("date_time"), "2007-06-19 16:54:34");
    EXPECT_EQ(map.getTag("image_num_c"), "1");
    EXPECT_FALSE(map.hasTag("pixel_resolution_x"));
}

// The letter after XY varies fastest. With z, t and c all 1, XYCZT gives 1 + 2 * (1 + 2 * 1) = 7,
// XYCTZ gives 1 + 2 * (1 + 3 * 1) = 9 and XYTCZ gives 1 + 3 * (1 + 2 * 1) = 10. The unknown order
// YXQQ still opens and gives the same 7 as XYCZT.
TEST(OmeTiffRead, DimensionOrderPicksTheDirectory)
{
    // Z 2, T 3, C 2: channel 1 of page 3 (z 1, t 1).
    const struct {
        const char *order;
        uint8_t directory;
    } cases[] = {{"XYCZT", 7}, {"XYCTZ", 9}, {"XYZCT", 7}, {"XYZTC", 9},
                 {"XYTCZ", 10}, {"XYTZC", 10}, {"YXQQ", 7}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.order);
        TiffBytesReader reader(omeFile(omeDocument(std::string(" DimensionOrder=\"") + c.order +
                                                   "\" SizeC=\"2\" SizeZ=\"2\" SizeT=\"3\""),
                                       12));
        ASSERT_TRUE(reader.opened());
        // 12 directories over 2 channels leave 6 pages. Z runs fastest over the pages whatever the
        // order in the file, so page 3 is z = 3 % 2 = 1 and t = 3 / 2 = 1.
        EXPECT_EQ(reader.pages(), 6u);
        ASSERT_EQ(reader.read(3), 0) << TiffBytesReader::errors();
        EXPECT_EQ(reader.info().channels, 2u);
        // All samples of a directory hold its number, so a single one tells which directory
        // supplied channel 1.
        EXPECT_EQ(reader.plane(1)[5], c.directory);
    }
}

// Sizes of 0, -1 and 4294967295 count as 1, while 2147483647 is kept. The page count is held to
// the directories present, but the sizes are not: 8 x 8 planes over 5 directories give 5 pages
// with zsize and tsize still 8.
TEST(OmeTiffRead, DocumentSizesAndTheirLimits)
{
    const struct {
        const char *name;
        std::string document;
        // SizeC holds only if there are directories enough. 3 channels by 10 z would need 30, so
        // with 10 the channels fall back to 1 and there are 10 pages. SizeC 600 falls back the
        // same way over 3 directories, but over 600 it stands and the open fails.
        uint32_t directories;
        bool opens;
        // `dimensions` is 3 for X, Y and C, plus one each for Z and T when that size is above 1,
        // so SizeZ 10 alone gives 4.
        uint32_t pages, channels, zsize, tsize, dimensions;
        const char *error;
    } cases[] = {
        {"blanks around =", omeDocument(" SizeZ = \"10\" SizeT=\"3\" SizeC=\"1\""), 30, true, 30, 1, 10, 3, 5, ""},
        {"SizeC 3 over 10 directories", omeDocument(" SizeC=\"3\" SizeZ=\"10\""), 10, true, 10, 1, 10, 1, 4, ""},
        {"more planes than directories", omeDocument(" SizeZ=\"8\" SizeT=\"8\""), 5, true, 5, 1, 8, 8, 5, ""},
        {"SizeZ -1", omeDocument(" SizeZ=\"-1\" SizeC=\"2\""), 4, true, 1, 2, 1, 1, 3, ""},
        {"SizeZ 0", omeDocument(" SizeZ=\"0\" SizeT=\"0\" SizeC=\"0\""), 2, true, 1, 1, 1, 1, 3, ""},
        {"SizeZ 4294967295", omeDocument(" SizeZ=\"4294967295\" SizeT=\"2\""), 3, true, 2, 1, 1, 2, 4, ""},
        {"huge Z and T", omeDocument(" SizeZ=\"2147483647\" SizeT=\"2147483647\" SizeC=\"9\""), 3, true, 3, 1,
         2147483647u, 2147483647u, 5, ""},
        {"SizeC 600 as single channels", omeDocument(" SizeC=\"600\""), 3, true, 1, 1, 1, 1, 3, ""},
        {"SizeC 600", omeDocument(" SizeC=\"600\""), 600, false, 0, 0, 0, 0, 0, "600 channels"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TiffBytesReader reader(omeFile(c.document, c.directories));
        EXPECT_EQ(reader.opened(), c.opens);
        // The counts in a row that must not open are placeholders and are not compared.
        if (!c.opens) {
            EXPECT_NE(TiffBytesReader::errors().find(c.error), std::string::npos) << TiffBytesReader::errors();
            continue;
        }
        EXPECT_EQ(reader.pages(), c.pages);
        const ImageInfo info = reader.pageInfo(0);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.zsize, c.zsize);
        EXPECT_EQ(info.tsize, c.tsize);
        EXPECT_EQ(info.dimensionCount, c.dimensions);
        for (uint32_t page = 0; page < c.pages; ++page)
            EXPECT_EQ(reader.read(page), 0) << page << TiffBytesReader::errors();
        EXPECT_NE(reader.read(c.pages), 0);
    }
}

// All of these files open; the mismatch shows when page 0 is read, so a successful open does not
// promise readable pages.
TEST(OmeTiffRead, ChannelDirectoriesMustMatchChannelZero)
{
    const std::string twoChannels = omeDocument(" SizeC=\"2\"");
    const struct {
        const char *name;
        // Four adjustments change directory 1 alone and leave channel 0 as the reference, while
        // the tiled one changes both. A width of 8, a depth of 16 bits or a second sample each
        // doubles the 8 bytes to 16.
        std::function<void(TiffPagePlan &, uint32_t)> adjust;
        const char *error;
    } cases[] = {
        {"wider", [](TiffPagePlan &p, uint32_t d) { if (d == 1) { p.width = 8; p.samples.assign(16, 1); } }, "channel 1"},
        {"deeper", [](TiffPagePlan &p, uint32_t d) { if (d == 1) { p.bitsPerSample = 16; p.samples.assign(16, 1); } }, "channel 1"},
        {"signed", [](TiffPagePlan &p, uint32_t d) { if (d == 1) p.sampleFormat = SAMPLEFORMAT_INT; }, "channel 1"},
        {"two samples", [](TiffPagePlan &p, uint32_t d) { if (d == 1) { p.samplesPerPixel = 2; p.samples.assign(16, 1); } }, "samples per pixel"},
        {"tiled", [](TiffPagePlan &p, uint32_t) { p.tileWidth = 16; p.tileHeight = 16; }, "tiled"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TiffBytesReader reader(omeFile(twoChannels, 2, c.adjust));
        ASSERT_TRUE(reader.opened()) << TiffBytesReader::errors();
        EXPECT_NE(reader.read(0), 0);
        EXPECT_NE(TiffBytesReader::errors().find(c.error), std::string::npos) << TiffBytesReader::errors();
    }
}

TEST(OmeTiffRead, SamplesAsChannelsKeepTheirCount)
{
    // SizeC 1 over RGB directories: each page is one directory of 3 samples.
    const std::vector<uint8_t> bytes = omeFile(omeDocument(" SizeC=\"1\" SizeT=\"2\""), 2, [](TiffPagePlan &p, uint32_t d) {
        p.samplesPerPixel = 3;
        p.photometric = PHOTOMETRIC_RGB;
        p.samples.resize(24);
        // The samples are interleaved, so i % 3 is the channel. Each pixel of directory 1 holds
        // 10, 11, 12, which the reader has to split into three planes.
        for (size_t i = 0; i < p.samples.size(); ++i)
            p.samples[i] = static_cast<uint8_t>(10 * d + i % 3);
    });
    TiffBytesReader reader(bytes);
    ASSERT_TRUE(reader.opened());
    EXPECT_EQ(reader.pages(), 2u);
    ASSERT_EQ(reader.read(1), 0) << TiffBytesReader::errors();
    // The directory's own 3 samples decide the channel count here, not the document's SizeC of 1.
    EXPECT_EQ(reader.info().channels, 3u);
    EXPECT_EQ(reader.info().tsize, 2u);
    for (uint32_t c = 0; c < 3; ++c)
        EXPECT_EQ(reader.plane(c)[7], 10 + c);
}

// Directory 1 holds 1 throughout, so inverting its 8-bit samples gives 255 - 1 = 254. Channel 0
// keeps its 0, which shows that the inversion goes by directory and not by page.
TEST(OmeTiffRead, WhiteIsZeroChannelsAreInverted)
{
    TiffBytesReader reader(omeFile(omeDocument(" SizeC=\"2\""), 2, [](TiffPagePlan &p, uint32_t d) {
        if (d == 1)
            p.photometric = PHOTOMETRIC_MINISWHITE;
    }));
    ASSERT_EQ(reader.read(0), 0) << TiffBytesReader::errors();
    EXPECT_EQ(reader.plane(0)[0], 0);
    EXPECT_EQ(reader.plane(1)[0], 254);
}

// Elements lacking a child stand before siblings that have one, so a search running past an
// element's end would borrow a wrong value. LightSource:1 has no Laser, and channel 1 must take
// the name and ExWave of its LogicalChannel, not HeNe. Lasers name channels 0 and 2, so DAPI and
// 400 appear in no channel name.
TEST(OmeTiffRead, MetadataComesFromEachElementsOwnChildren)
{
    const std::string more =
        "<CreationDate>2009-05-06T10:11:12</CreationDate>"
        "<Instrument ID=\"Instrument:0\"><Objective Model = \"Plan &amp; Apo\"/>"
        "<NominalMagnification>63</NominalMagnification></Instrument>"
        "<LightSource ID=\"LightSource:0\"><Laser LaserMedium=\"Argon\" Wavelength=\"488\"/></LightSource>"
        "<LightSource ID=\"LightSource:1\"/>"
        "<LightSource ID=\"LightSource:2\"><Laser LaserMedium=\"HeNe\"/></LightSource>"
        "<LogicalChannel ID=\"LogicalChannel:0\" ExWave=\"400\"><ChannelComponent Index=\"2\"/></LogicalChannel>"
        "<LogicalChannel ID=\"LogicalChannel:1\" Name=\"GFP &quot;a&quot;\" ExWave=\"488\"></LogicalChannel>"
        "<LogicalChannel ID=\"LogicalChannel:2\" Name=\"DAPI\"><ChannelComponent Index=\"0\"/></LogicalChannel>"
        "<Plane TheZ=\"1\" TheT=\"0\"><StagePosition PositionX=\"1.5\" PositionY=\"2\" PositionZ=\"3\"/></Plane>"
        "<Plane TheZ=\"0\" TheT=\"1\"></Plane>"
        "<Plane TheZ=\"1\" TheT=\"1\"/>"
        "<Plane TheZ=\"0\" TheT=\"2\"><StagePosition PositionX=\"7\"/></Plane>"
        "<CustomAttributes><OriginalMetadata Name=\"Lens\" Value=\"40x\"/>"
        "<OriginalMetadata Name=\"Empty\" Value=\"\"/><OriginalMetadata Name=\"a&lt;b\" Value=\"x&#10;y\"/>"
        "</CustomAttributes>";
    // 3 channels by 2 z by 3 t need 18 directories. PixelSizeX goes on the Image tag here, not on
    // Pixels, and still has to give the x resolution.
    TiffBytesReader reader(omeFile(omeDocument(" SizeC=\"3\" SizeZ=\"2\" SizeT=\"3\" TimeIncrement=\"0.25\"", more,
                                               " PixelSizeX=\"0.5\""),
                                   18));
    ASSERT_TRUE(reader.opened());
    const DTagMap map = metadataOf(reader);
    // The number ending a stage_position key is the 1-based place of the Plane in the document,
    // not a value worked out from TheZ and TheT: the fourth Plane, at z 0 and t 2, is 4. Its
    // missing PositionY comes out as "0".
    const struct {
        const char *key;
        const char *value;
    } expected[] = {
        {"image_num_z", "2"}, {"image_num_t", "3"}, {"image_num_c", "3"},
        {"pixel_resolution_x", "0.5"}, {"pixel_resolution_unit_x", "microns"},
        {"pixel_resolution_t", "0.25"}, {"pixel_resolution_unit_t", "seconds"},
        {"date_time", "2009-05-06 10:11:12"}, {"objective", "Plan & Apo"}, {"magnification", "63X"},
        {"channel_0_name", "Argon - 488nm"}, {"channel_1_name", "GFP \"a\" - 488nm"}, {"channel_2_name", "HeNe"},
        {"stage_position_x/1", "1.5"}, {"stage_position_z/1", "3"},
        {"stage_position_x/4", "7"}, {"stage_position_y/4", "0"},
        {"custom/Lens", "40x"}, {"custom/a<b", "x\ny"},
    };
    for (const auto &e : expected)
        EXPECT_EQ(map.getTag(e.key, "(absent)"), e.value) << e.key;
    // Planes without a StagePosition of their own take none.
    EXPECT_FALSE(map.hasTag("stage_position_x/2"));
    EXPECT_FALSE(map.hasTag("stage_position_x/3"));
    // An empty Value gives no custom key, and a missing y size gives no key instead of a zero.
    EXPECT_FALSE(map.hasTag("custom/Empty"));
    EXPECT_FALSE(map.hasTag("pixel_resolution_y"));
    EXPECT_NE(map.getTag("raw/ome-tiff").find("<OME"), std::string::npos);
    EXPECT_EQ(reader.pageInfo(0).xRes, 0.5);
}

// The text stops after the hour, so date_time is left out altogether and not exported in part.
TEST(OmeTiffRead, ShortCreationDatesAreNoDates)
{
    TiffBytesReader reader(omeFile(omeDocument(" SizeC=\"1\"", "<CreationDate>2009-05-06T10</CreationDate>"), 1));
    ASSERT_TRUE(reader.opened());
    EXPECT_FALSE(metadataOf(reader).hasTag("date_time"));
}

TEST(OmeXmlText, AttributesAndEscapes)
{
    // Spaces on either side of = are dropped, but the tab before one stays, as do the blanks
    // between attributes.
    EXPECT_EQ(normalizeXmlAttributes("<P a = \"1\"  b=  \"2\"\tc\t=\"3\">"), "<P a=\"1\"  b=\"2\"\tc\t=\"3\">");
    const std::string tag = "<Pixels PhysicalSizeZ=\"9\" SizeZ=\"4\" Name=\"a&amp;b&#65;&#x42;&bogus;&\"";
    // PhysicalSizeZ comes first and ends in the same letters, so a plain substring search would
    // return 9.
    EXPECT_EQ(xmlAttribute(tag, "SizeZ"), "4");
    // &#65; and &#x42; become A and B, while the unknown &bogus; and the lone & pass through as
    // written.
    EXPECT_EQ(xmlAttribute(tag, "Name"), "a&bAB&bogus;&");
    EXPECT_EQ(xmlAttribute(tag, "SizeC"), "");
    EXPECT_EQ(xmlAttributeInt(tag, "SizeC", 7), 7);
    EXPECT_EQ(escapeXmlAttribute("a\"&<b>\t"), "a&quot;&amp;&lt;b&gt;&#9;");
    EXPECT_EQ(unescapeXml(escapeXmlAttribute("x\"&<>\x01y")), "x\"&<>\x01y");
    // Character 233 lies beyond ASCII and comes out as two UTF-8 bytes.
    EXPECT_EQ(unescapeXml("&#233;"), "\xC3\xA9");
}

} // namespace
