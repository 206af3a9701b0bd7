// The Zeiss LSM variant: a page per image directory (thumbnails skipped),
// voxel sizes as pixel sizes, the stack axes and the scan-information keys.
// The sample's values come from python3-tifffile.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <QFileInfo>

#include "dimage.h"
#include "dstring.h"
#include "dtagmap.h"
#include "metadatasession.h"
#include "testdata.h"
#include "tiff_fixture.h"

namespace {

constexpr uint32_t kTagLsmInfo = 34412;
// Marks the information block in the written file so that the tree's offset
// can be patched in once the tree is appended.
constexpr char kBlockMarker[] = "LSMBLOCK";

// Overwrites four bytes in place, low byte first whatever the host's order. It never grows the
// vector, so b must already reach at + 4.
void put32(std::vector<uint8_t> &b, uint64_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void putDouble(std::vector<uint8_t> &b, uint64_t at, double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i)
        b[at + i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Scan-information entries, little-endian.
struct ScanTree {
    // Entries lie back to back: 12 header bytes (id, type, size, each 32 bits), then the data
    // without padding.
    std::vector<uint8_t> bytes;
    ScanTree &open(uint32_t id) { return entry(id, 0, {}); }
    // The closing id is the same for every block, so it ends the innermost one open. Nothing here
    // checks the balance, which lets a test leave blocks open.
    ScanTree &close() { return entry(0xFFFFFFFFu, 0, {}); }
    ScanTree &text(uint32_t id, const std::string &t)
    {
        std::vector<uint8_t> d(t.begin(), t.end());
        d.push_back(0);
        return entry(id, 2, d);
    }
    ScanTree &integer(uint32_t id, int32_t v)
    {
        std::vector<uint8_t> d(4);
        put32(d, 0, static_cast<uint32_t>(v));
        return entry(id, 4, d);
    }
    // An explicit size goes into the header alone and leaves the bytes that follow as they are, so
    // an entry can claim more than it carries. The default stands for the data's own length.
    ScanTree &entry(uint32_t id, uint32_t type, const std::vector<uint8_t> &data, uint32_t size = UINT32_MAX)
    {
        const uint64_t at = bytes.size();
        bytes.resize(at + 12);
        put32(bytes, at, id);
        put32(bytes, at + 4, type);
        put32(bytes, at + 8, size == UINT32_MAX ? static_cast<uint32_t>(data.size()) : size);
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
};

struct LsmPlan {
    uint32_t directories = 4;
    int32_t z = 1;
    int32_t c = 1;
    int32_t t = 1;
    double voxelX = 2.5e-7;
    // From 136 bytes on the block has room for the tree's offset and the marker; a shorter one
    // leaves plan.tree out of the file.
    uint32_t blockSize = 488;
    ScanTree tree;
    uint16_t compression = COMPRESSION_NONE;
};

// Image directories hold 4 x 4 16-bit samples equal to 100 x page + index;
// every odd directory is a 2 x 2 RGB thumbnail.
std::vector<uint8_t> lsmFile(const LsmPlan &plan)
{
    std::vector<uint8_t> block(plan.blockSize, 0);
    put32(block, 16, static_cast<uint32_t>(plan.z));
    put32(block, 20, static_cast<uint32_t>(plan.c));
    put32(block, 24, static_cast<uint32_t>(plan.t));
    putDouble(block, 40, plan.voxelX);
    putDouble(block, 48, plan.voxelX * 2);
    putDouble(block, 56, 1e-6);
    putDouble(block, 88, 0.5);
    if (block.size() >= 136)
        std::memcpy(block.data() + 128, kBlockMarker, 8);
    std::vector<TiffPagePlan> pages;
    for (uint32_t d = 0; d < plan.directories; ++d) {
        TiffPagePlan page;
        if (d % 2 == 0) {
            page.width = 4;
            page.height = 4;
            page.bitsPerSample = 16;
            page.compression = plan.compression;
            for (uint16_t i = 0; i < 16; ++i) {
                const uint16_t v = static_cast<uint16_t>(100 * (d / 2) + i);
                page.samples.push_back(static_cast<uint8_t>(v & 0xFF));
                page.samples.push_back(static_cast<uint8_t>(v >> 8));
            }
        } else {
            page.width = 2;
            page.height = 2;
            page.samplesPerPixel = 3;
            page.photometric = PHOTOMETRIC_RGB;
            page.samples.assign(12, 7);
        }
        if (d == 0)
            page.extraFields = [block](TIFF *tif) {
                TIFFSetField(tif, kTagLsmInfo, static_cast<uint32_t>(block.size()), block.data());
            };
        pages.push_back(page);
    }
    // Little-endian by request, to agree with the block and tree bytes, which are put down in that
    // order on any host.
    std::vector<uint8_t> bytes = writeTiffFixture(pages, "wl");
    if (!plan.tree.bytes.empty() && plan.blockSize >= 136) {
        const auto at = std::search(bytes.begin(), bytes.end(), kBlockMarker, kBlockMarker + 8);
        const uint64_t marker = static_cast<uint64_t>(at - bytes.begin());
        // The tree goes at the end, so its offset is the size before the append. It belongs at
        // byte 124 of the block, the four bytes in front of the marker at 128.
        put32(bytes, marker - 4, static_cast<uint32_t>(bytes.size()));
        bytes.insert(bytes.end(), plan.tree.bytes.begin(), plan.tree.bytes.end());
    }
    return bytes;
}

DTagMap metadataOf(TiffBytesReader &reader)
{
    DTagMap map;
    tiffCodecHeader()->exportMetadata(&reader.handle(), &map);
    return map;
}

TEST(TiffLsm, PagesAreEveryOtherDirectory)
{
    LsmPlan plan;
    plan.directories = 20;
    TiffBytesReader reader(lsmFile(plan));
    ASSERT_TRUE(reader.opened()) << TiffBytesReader::errors();
    EXPECT_EQ(reader.handle().subFormat, 4u);
    EXPECT_EQ(reader.pages(), 10u);
    ASSERT_EQ(reader.read(3), 0) << TiffBytesReader::errors();
    EXPECT_EQ(reader.info().width, 4u);
    // Channel 0, x 1, y 0 is index 1 of page 3, which lies in directory 6: 100 x 3 + 1.
    EXPECT_EQ(reader.sample<uint16_t>(0, 1, 0), 301);
    EXPECT_EQ(reader.info().resUnits, 5u);
    EXPECT_DOUBLE_EQ(reader.info().xRes, 0.25);
    EXPECT_DOUBLE_EQ(reader.info().yRes, 0.5);
    EXPECT_EQ(reader.read(10), 1);
    EXPECT_NE(TiffBytesReader::errors().find("page 10"), std::string::npos);

    // Five directories hold three images and two thumbnails, but the count is 5 / 2 = 2: the last
    // image has no thumbnail after it.
    plan.directories = 5;  // the odd directory is dropped
    TiffBytesReader odd(lsmFile(plan));
    EXPECT_EQ(odd.pages(), 2u);
}

TEST(TiffLsm, StackAxesFollowTheCounts)
{
    // The first three numbers go into the block, the rest is what must come out. An axis for Z or
    // T appears only where its count is above 1, while C is there even for one channel; counts of
    // 0 and -4 become a size of 1.
    const struct {
        int32_t z, c, t;
        uint32_t zsize, tsize;
        std::vector<uint32_t> axes;
    } cases[] = {
        {12, 2, 1, 12, 1, {kov::AxisX, kov::AxisY, kov::AxisC, kov::AxisZ}},
        {12, 2, 5, 12, 5, {kov::AxisX, kov::AxisY, kov::AxisC, kov::AxisZ, kov::AxisT}},
        {1, 1, 3, 1, 3, {kov::AxisX, kov::AxisY, kov::AxisC, kov::AxisT}},
        {0, 1, -4, 1, 1, {kov::AxisX, kov::AxisY, kov::AxisC}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.z) + "/" + std::to_string(c.t));
        LsmPlan plan;
        plan.z = c.z;
        plan.c = c.c;
        plan.t = c.t;
        // The file has the same two pages in each case: the sizes come from the block's counts and
        // not from the directories.
        TiffBytesReader reader(lsmFile(plan));
        ASSERT_EQ(reader.read(0), 0);
        EXPECT_EQ(reader.info().zsize, c.zsize);
        EXPECT_EQ(reader.info().tsize, c.tsize);
        ASSERT_EQ(reader.info().dimensionCount, c.axes.size());
        for (size_t i = 0; i < c.axes.size(); ++i)
            EXPECT_EQ(reader.info().dimensions[i].axis, c.axes[i]);
        const ImageInfo described = reader.pageInfo(0);
        EXPECT_EQ(described.zsize, c.zsize);
        const DTagMap map = metadataOf(reader);
        // The exported tag keeps the stored count, so the last case gives 0 here although its
        // zsize is 1.
        EXPECT_EQ(map.getTag("image_num_z"), std::to_string(c.z));
        EXPECT_EQ(map.getTag("pixel_resolution_x"), "0.25");
        EXPECT_EQ(map.getTag("pixel_resolution_unit_t"), "seconds");
    }
}

TEST(TiffLsm, ScanInformationKeys)
{
    LsmPlan plan;
    // One outer block with two tracks, the first of two channels and the second of one. After them
    // come two values too short for their type, and a text behind the close of the outer block.
    plan.tree.open(0x10000000u).text(0x10000001u, "Temp").text(0x10000004u, "Plan 40x")
        .integer(0x10000009u, 7)
        .open(0x20000000u)
        .open(0x40000000u).open(0x60000000u)
        .open(0x70000000u).text(0x70000014u, "Ch1").close()
        .open(0x70000000u).text(0x70000014u, "Ch2").close()
        .close().close()
        .open(0x40000000u).open(0x60000000u)
        .open(0x70000000u).text(0x70000014u, "Ch3").entry(0x70000003u, 3, {1, 2, 3}).close()
        .close().close()
        .close()
        .entry(0x10000016u, 5, {1, 2})  // an f64 of two bytes
        .entry(0x1000000Au, 4, {9})     // an integer of one byte
        .close()
        .text(0x10000002u, "after the outermost block");
    TiffBytesReader reader(lsmFile(plan));
    ASSERT_TRUE(reader.opened());
    const DTagMap map = metadataOf(reader);
    EXPECT_EQ(map.getTag("label"), "Temp");
    EXPECT_EQ(map.getTag("objective"), "Plan 40x");
    EXPECT_EQ(map.getTag("custom/Recording/Number of Stacks"), "7");
    // Both numbers start at 1. The channel number runs on from track to track, so the only channel
    // of track 2 is channel 3.
    const std::string channels = "custom/Recording/Tracks/Track%d/Detection channels/Detection channel%d/";
    EXPECT_EQ(map.getTag(DString::format(channels.c_str(), 1, 2) + "Detection Channel Name"), "Ch2");
    EXPECT_EQ(map.getTag(DString::format(channels.c_str(), 2, 3) + "Detection Channel Name"), "Ch3");
    EXPECT_TRUE(map.hasTag(DString::format(channels.c_str(), 2, 3) + "Detector Gain"));
    EXPECT_EQ(map.getTag(DString::format(channels.c_str(), 2, 3) + "Detector Gain"), "");
    EXPECT_TRUE(map.hasTag("custom/Recording/Zoom X"));
    EXPECT_EQ(map.getTag("custom/Recording/Zoom X", "x"), "");
    EXPECT_EQ(map.getTag("custom/Recording/Lines Per Plane", "x"), "");
    // The walk ends where the outer block closes, so the text behind it is not taken.
    EXPECT_FALSE(map.hasTag("custom/Description"));
}

TEST(TiffLsm, HostileTreesEndTheWalk)
{
    // Ten thousand 12-byte headers and not one close: the walk must neither recurse without bound
    // nor wait for the closes.
    ScanTree nested;
    for (int i = 0; i < 10000; ++i)
        nested.open(0x10000000u);
    ScanTree hugeSize;
    hugeSize.open(0x10000000u).text(0x10000001u, "kept").entry(0x10000002u, 2, {}, 0xFFFFFFFFu);
    // 0xFFFFFFF4 plus the 12 header bytes is 2^32, so a 32-bit cursor would come back to the same
    // entry and stay there. The text behind it must not become the label.
    ScanTree wrapping;
    wrapping.open(0x10000000u).entry(0x10000002u, 2, {}, 0xFFFFFFF4u).text(0x10000001u, "never");
    const struct {
        const char *name;
        ScanTree tree;
        const char *kept;
    } cases[] = {
        {"10,000 nested blocks", nested, ""},
        {"size 2^32 - 1", hugeSize, "kept"},
        {"size wrapping a 32-bit cursor", wrapping, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LsmPlan plan;
        plan.tree = c.tree;
        TiffBytesReader reader(lsmFile(plan));
        ASSERT_TRUE(reader.opened());
        EXPECT_EQ(metadataOf(reader).getTag("label"), c.kept);
        EXPECT_EQ(reader.read(0), 0);
    }
}

TEST(TiffLsm, ShortInformationBlocks)
{
    LsmPlan plan;
    plan.blockSize = 200;  // shorter than documented: the rest reads as 0
    plan.z = 3;
    TiffBytesReader shortBlock(lsmFile(plan));
    ASSERT_EQ(shortBlock.read(0), 0);
    EXPECT_EQ(shortBlock.info().zsize, 3u);
    EXPECT_DOUBLE_EQ(shortBlock.info().xRes, 0.25);

    plan.blockSize = 100;  // unreadable: no counts, no resolution
    TiffBytesReader unreadable(lsmFile(plan));
    ASSERT_EQ(unreadable.read(0), 0);
    // The 3 still lies inside these 100 bytes, at byte 16, but the block as a whole is refused.
    EXPECT_EQ(unreadable.info().zsize, 1u);
    EXPECT_EQ(unreadable.info().resUnits, 0u);
    EXPECT_EQ(unreadable.pages(), 2u);
}

// Patches the first directory's StripByteCounts (one strip) to run past the
// end of the file, as some writers of the format do.
void stretchFirstStrip(std::vector<uint8_t> &bytes)
{
    // A classic header keeps the first directory's offset at byte 4. The copies here take host
    // order, so the host has to be little-endian like the file.
    uint32_t ifd = 0;
    std::memcpy(&ifd, bytes.data() + 4, 4);
    uint16_t count = 0;
    std::memcpy(&count, bytes.data() + ifd, 2);
    for (uint16_t i = 0; i < count; ++i) {
        // A directory is a 16-bit entry count followed by 12-byte entries, each a tag, a type, a
        // count and, at byte 8, the value; entry 2 lies at ifd + 26.
        const uint64_t e = ifd + 2 + 12ull * i;
        uint16_t tag;
        std::memcpy(&tag, bytes.data() + e, 2);
        // With one strip the byte count sits in the entry itself. Four times the file size passes
        // the end from any offset.
        if (tag == TIFFTAG_STRIPBYTECOUNTS)
            put32(bytes, e + 8, static_cast<uint32_t>(bytes.size()) * 4);
    }
}

TEST(TiffLsm, StripsRunningPastTheEndAreReadToTheEnd)
{
    for (uint16_t compression : {COMPRESSION_NONE, COMPRESSION_LZW}) {
        SCOPED_TRACE(compression);
        LsmPlan plan;
        plan.compression = compression;
        std::vector<uint8_t> bytes = lsmFile(plan);
        stretchFirstStrip(bytes);
        TiffBytesReader reader(bytes);
        ASSERT_EQ(reader.read(0), 0) << TiffBytesReader::errors();
        EXPECT_EQ(reader.sample<uint16_t>(0, 3, 3), 15);
    }
}

TEST(TiffLsm, SampleFile)
{
    const std::string path = testDataPath("lsm/test.lsm");
    if (!QFileInfo::exists(QString::fromStdString(path)))
        GTEST_SKIP() << "sample files (../shared/testdata) are absent";
    DImage image;
    ASSERT_TRUE(image.read(path, 0));
    EXPECT_EQ(image.imageInfo()->pages, 1u);
    ASSERT_EQ(image.width(), 512u);
    ASSERT_EQ(image.depth(), 16u);
    // 64 bits, since 512 x 512 samples of up to 65535 can reach about 1.7e10, past 32 bits.
    uint64_t sum = 0;
    for (uint32_t y = 0; y < 512; ++y)
        for (uint32_t x = 0; x < 512; ++x) {
            uint16_t v;
            std::memcpy(&v, image.plane(0) + y * image.bytesPerLine() + 2 * x, 2);
            sum += v;
        }
    EXPECT_EQ(sum, 601635108u);
    uint16_t v;
    std::memcpy(&v, image.plane(0) + 256 * image.bytesPerLine() + 2 * 170, 2);
    EXPECT_EQ(v, 5204);

    MetadataSession session;
    ASSERT_EQ(session.startReading(path), 0);
    session.parsePageMetadata(0);
    // A reference into the session, so the checks come before endSession.
    const DTagMap &map = session.metadata();
    EXPECT_EQ(map.getTag("pixel_resolution_x"), "0.6918881841365326");
    EXPECT_EQ(map.getTag("pixel_resolution_unit_x"), "microns");
    EXPECT_EQ(map.getTag("objective"), "EC Plan-Neofluar 40x/1.30 Oil DIC M27");
    EXPECT_EQ(map.getTag("label"), "Temp");
    EXPECT_EQ(map.getTag("custom/Recording/Number of Stacks"), "10");
    EXPECT_EQ(map.getTag("custom/Recording/Tracks/Track1/Detection channels/Detection channel1/Detection Channel Name"),
              "ChS1");
    session.endSession();
}

} // namespace
