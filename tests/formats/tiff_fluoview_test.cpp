// The Fluoview variant: pages of every channel assembled from the channel
// directories, axes from the header record, dyes, display colours, palette
// and description keys. No sample file exists; the fixtures are written with
// libtiff from the layout of the header record.

#include <gtest/gtest.h>

#include <cstring>

#include "dtagmap.h"
#include "tiff_fixture.h"

namespace {

// Has to stay equal to the number registerFixtureTags registers, because libtiff refuses to set a
// tag it has no field definition for and the page would then carry no header.
constexpr uint32_t kTagFluoviewHeader = 34361;

// One axis record of the header; mmHead writes its fields at fixed offsets, so the member order
// here does not matter to the file.
struct Axis {
    std::string name;
    int32_t size;
    double resolution;
    std::string units;
};

// Builds a zeroed header of the given size and fills in 100-byte axis records starting at byte
// 284. Unused records stay all zero.
std::vector<uint8_t> mmHead(const std::vector<Axis> &axes, size_t size = 1454)
{
    std::vector<uint8_t> b(size, 0);
    for (size_t i = 0; i < axes.size() && i < 10; ++i) {
        const size_t at = 284 + 100 * i;
        // A record that would not fit whole is dropped along with those after it. The default 1454
        // bytes hold all ten (284 + 1000 = 1284), while a 100-byte header gets none.
        if (at + 100 > b.size())
            break;
        // Name and units are cut to their 16 and 64 byte slots; a text that fills its slot has no
        // terminating zero.
        std::memcpy(b.data() + at, axes[i].name.data(), std::min<size_t>(axes[i].name.size(), 16));
        std::memcpy(b.data() + at + 16, &axes[i].size, 4);
        std::memcpy(b.data() + at + 28, &axes[i].resolution, 8);
        std::memcpy(b.data() + at + 36, axes[i].units.data(), std::min<size_t>(axes[i].units.size(), 64));
    }
    return b;
}

struct FluoviewPlan {
    std::vector<Axis> axes;
    size_t headerSize = 1454;
    // Not derived from the axes: a full stack needs the product of the Ch, Z and T sizes, and a
    // test may deliberately write fewer.
    uint32_t directories = 1;
    std::string description;
    // Directory index -> a change to its plan (size, tiles).
    std::function<void(uint32_t, TiffPagePlan &)> adjust;
};

// Directory d holds 3 x 2 8-bit samples equal to d x 10 + index.
std::vector<uint8_t> fluoviewFile(const FluoviewPlan &plan)
{
    const std::vector<uint8_t> header = mmHead(plan.axes, plan.headerSize);
    std::vector<TiffPagePlan> pages;
    for (uint32_t d = 0; d < plan.directories; ++d) {
        TiffPagePlan page;
        page.width = 3;
        page.height = 2;
        // The cast wraps from directory 26 on, where 260 is stored as 4, so expected values should
        // come from lower directories.
        for (uint8_t i = 0; i < 6; ++i)
            page.samples.push_back(static_cast<uint8_t>(d * 10 + i));
        // Only the first directory carries the header and the description.
        if (d == 0) {
            const std::string description = plan.description;
            // Captured by value because the call happens later, inside writeTiffFixture, when the
            // local description no longer exists.
            page.extraFields = [header, description](TIFF *tif) {
                // The tag is registered with a 32-bit count, so the size must be passed as exactly
                // that type through the variadic call.
                TIFFSetField(tif, kTagFluoviewHeader, static_cast<uint32_t>(header.size()), header.data());
                if (!description.empty())
                    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
            };
        }
        // Runs last so that a test can override anything set above, including the samples.
        if (plan.adjust)
            plan.adjust(d, page);
        pages.push_back(page);
    }
    return writeTiffFixture(pages, "wl");
}

// A linear ramp from black to the given colour: entry i holds i/255 of each component, so entry
// 255 is the colour itself.
std::string lutSection(int channel, int r, int g, int b)
{
    std::string s = "[LUT Ch" + std::to_string(channel) + "]\n";
    for (int i = 0; i < 256; ++i)
        s += "RGB " + std::to_string(i) + "=" + std::to_string(r * i / 255) + "\t" + std::to_string(g * i / 255) +
             "\t" + std::to_string(b * i / 255) + "\n";
    return s;
}

// 2 channels x 5 Z x 3 T make 30 directories, read as 15 pages. The Y unit spells micro as the
// single byte B5, which must be understood just like "um".
const std::vector<Axis> kStackAxes = {
    {"X", 3, 0.25, "um"}, {"Y", 2, 0.5, "\xB5m"}, {"Ch", 2, 0.0, ""}, {"Z", 5, 1.5, "um"}, {"T", 3, 2.0, "s"}};

TEST(TiffFluoview, PagesHoldEveryChannel)
{
    FluoviewPlan plan;
    plan.axes = kStackAxes;
    plan.directories = 30;
    TiffBytesReader reader(fluoviewFile(plan));
    ASSERT_TRUE(reader.opened()) << TiffBytesReader::errors();
    EXPECT_EQ(reader.handle().subFormat, 3u);
    EXPECT_EQ(reader.pages(), 15u);
    const ImageInfo described = reader.pageInfo(4);
    EXPECT_EQ(described.channels, 2u);
    ASSERT_EQ(reader.read(4), 0) << TiffBytesReader::errors();
    EXPECT_EQ(reader.info().channels, 2u);
    // Channels are the slowest axis: page 4 takes channel 0 from directory 4 (40 + index 1) and
    // channel 1 from directory 15 + 4 = 19 (190 + index 5).
    EXPECT_EQ(reader.sample<uint8_t>(0, 1, 0), 41);
    EXPECT_EQ(reader.sample<uint8_t>(1, 2, 1), 195);
    EXPECT_EQ(reader.info().zsize, 5u);
    EXPECT_EQ(reader.info().tsize, 3u);
    ASSERT_EQ(reader.info().dimensionCount, 5u);
    EXPECT_EQ(reader.info().dimensions[3].axis, kov::AxisZ);
    EXPECT_EQ(reader.info().dimensions[4].axis, kov::AxisT);
    EXPECT_EQ(reader.info().resUnits, 5u);
    EXPECT_DOUBLE_EQ(reader.info().xRes, 0.25);
    // Pages count from 0, so 15 is the first one past the end.
    EXPECT_EQ(reader.read(15), 1);

    DTagMap map;
    tiffCodecHeader()->exportMetadata(&reader.handle(), &map);
    EXPECT_EQ(map.getTag("image_num_c"), "2");
    EXPECT_EQ(map.getTag("pixel_resolution_x"), "0.25");
    EXPECT_EQ(map.getTag("pixel_resolution_unit_x"), "microns");
    EXPECT_EQ(map.getTag("pixel_resolution_unit_y"), "microns");
    EXPECT_EQ(map.getTag("pixel_resolution_unit_t"), "seconds");
    EXPECT_EQ(map.getTag("channel_1_name"), "unknown");
}

TEST(TiffFluoview, ChannelDirectoriesMustAgree)
{
    FluoviewPlan plan;
    plan.axes = kStackAxes;
    plan.directories = 30;
    plan.adjust = [](uint32_t d, TiffPagePlan &page) {
        // Directory 19 is channel 1 of page 4; at 16 bits its 3 x 2 samples need 12 bytes.
        if (d == 19) {
            page.bitsPerSample = 16;
            page.samples.resize(12);
        }
        if (d == 20) {  // page 5, channel 1, tiled
            page.tileWidth = 16;
            page.tileHeight = 16;
        }
    };
    TiffBytesReader reader(fluoviewFile(plan));
    ASSERT_TRUE(reader.opened());
    EXPECT_EQ(reader.read(4), 1);
    EXPECT_NE(TiffBytesReader::errors().find("differs from channel 0"), std::string::npos)
        << TiffBytesReader::errors();
    // A different storage layout is no mismatch: channel 0 in strips and channel 1 in tiles still
    // combine, giving 200 + index 5.
    ASSERT_EQ(reader.read(5), 0) << TiffBytesReader::errors();
    EXPECT_EQ(reader.sample<uint8_t>(1, 2, 1), 205);
}

TEST(TiffFluoview, DescriptionGivesDyesColoursAndKeys)
{
    FluoviewPlan plan;
    plan.axes = kStackAxes;
    plan.directories = 2;
    plan.description = std::string("[Acquisition Parameters]\nObjective Lens=UPLAPO 60x\nMagnification=60.0\n"
                                   "Date=06-15-2009\nTime=13:05:09\n") +
                       "Channel 1 Dye=FITC\n" + lutSection(0, 0, 255, 0) + lutSection(1, 255, 0, 0);
    TiffBytesReader reader(fluoviewFile(plan));
    ASSERT_TRUE(reader.opened());
    DTagMap map;
    tiffCodecHeader()->exportMetadata(&reader.handle(), &map);
    // Dye keys count channels from 1 but the exported names from 0, so "Channel 1 Dye" names
    // channel 0. The LUT sections already count from 0.
    EXPECT_EQ(map.getTag("channel_0_name"), "FITC");
    EXPECT_EQ(map.getTag("channel_1_name"), "unknown");
    EXPECT_EQ(map.getTag("display_channel_red"), "1");
    EXPECT_EQ(map.getTag("display_channel_green"), "0");
    // Neither table is blue, so no channel is assigned to it.
    EXPECT_EQ(map.getTag("display_channel_blue"), "-1");
    EXPECT_EQ(map.getTag("objective"), "UPLAPO 60x");
    EXPECT_EQ(map.getTag("magnification"), "60.0");
    // The description puts the month first; the export reorders it to year, month, day.
    EXPECT_EQ(map.getTag("date_time"), "2009-06-15 13:05:09");
    EXPECT_EQ(map.getTag("custom/Acquisition Parameters/Objective Lens"), "UPLAPO 60x");
    // Lookup table entries are kept out of the custom keys, unlike the other sections' lines.
    EXPECT_FALSE(map.hasTag("custom/LUT Ch0/RGB 255"));
}

TEST(TiffFluoview, SingleChannelPalette)
{
    FluoviewPlan plan;
    plan.axes = {{"X", 3, 1.0, "um"}};
    plan.description = "[Acquisition Parameters]\nMagnification=10\n";
    TiffBytesReader plain(fluoviewFile(plan));
    ASSERT_EQ(plain.read(0), 0) << TiffBytesReader::errors();
    EXPECT_EQ(plain.info().channels, 1u);
    EXPECT_EQ(plain.info().paletteSize, 256u);
    // Without a lookup table the palette is a green ramp: entry 5 is 0x000500. The samples
    // themselves stay unmapped.
    EXPECT_EQ(plain.info().palette[5], 5u * 256u);
    EXPECT_EQ(plain.sample<uint8_t>(0, 2, 1), 5);

    plan.description = lutSection(0, 255, 0, 0);
    TiffBytesReader red(fluoviewFile(plan));
    ASSERT_EQ(red.read(0), 0);
    EXPECT_EQ(red.info().palette[255], 0xFFFF0000u);
}

// When the axes cannot be used, each directory becomes a page of its own, so page 3 is directory 3
// and starts at 30.
TEST(TiffFluoview, ImpossibleHeadersReadOneChannel)
{
    const struct {
        const char *name;
        std::vector<Axis> axes;
        size_t headerSize;
    } cases[] = {
        {"Ch 0", {{"Ch", 0, 0, ""}, {"Z", -2, 0, ""}}, 1454},
        {"Ch 600", {{"Ch", 600, 0, ""}}, 1454},
        {"100-byte header", {{"Ch", 2, 0, ""}}, 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FluoviewPlan plan;
        plan.axes = c.axes;
        plan.headerSize = c.headerSize;
        plan.directories = 4;
        TiffBytesReader reader(fluoviewFile(plan));
        ASSERT_TRUE(reader.opened());
        EXPECT_EQ(reader.pages(), 4u);
        ASSERT_EQ(reader.read(3), 0) << TiffBytesReader::errors();
        EXPECT_EQ(reader.info().channels, 1u);
        EXPECT_EQ(reader.info().zsize, 1u);
        EXPECT_EQ(reader.sample<uint8_t>(0, 0, 0), 30);
    }
}

} // namespace
