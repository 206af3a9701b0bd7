// The PSIA variant: the measured data block read instead of the TIFF
// picture, bottom row first and inverted, with the header as keys. Expected
// values of the sample file come from python3-tifffile's view of its blocks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <QFileInfo>

#include "dimage.h"
#include "dtagmap.h"
#include "metadatasession.h"
#include "testdata.h"
#include "tiff_fixture.h"

namespace {

// Builds small TIFF files in memory whose PSIA tags hold a measured block and its header, then
// checks what the codec makes of them. PsiaHeaderPlan turns field values into header bytes, and
// psiaFile attaches these and the block to an ordinary 2 x 2 picture, so a read that took the
// picture would show the wrong size. The synthetic tests go through TiffBytesReader and cover
// geometry, keys, error texts and aborting. The last test reads a real file through DImage and
// MetadataSession, and is skipped when that file is absent.
constexpr uint32_t kTagPsiaData = 50434;
constexpr uint32_t kTagPsiaHeader = 50435;

// A PSIA header with the fields the tests use, little-endian.
struct PsiaHeaderPlan {
    std::string sourceName = "Topography";
    uint32_t autoFlatten = 1;
    int32_t width = 4;
    int32_t height = 3;
    uint32_t slowScanDir = 0;
    double xScanSize = 10.0;
    double yScanSize = 6.0;
    std::string unit = "um";
    // Bytes beyond this size are dropped, so a plan that sets dataType also needs a size of at
    // least 352. The unknown sample type case uses 580 for that reason.
    uint64_t size = 276;
    int32_t dataType = -1;  // written at byte 348 when >= 0

    // Starts from zeros and writes each field at its fixed offset, so a field the plan does not
    // know reads as 0. Both helpers stop at the end of the buffer, which lets a size of 200 give a
    // truncated header instead of an overrun.
    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> b(size, 0);
        auto put = [&](uint64_t at, const void *v, size_t n) {
            for (size_t i = 0; i < n && at + i < b.size(); ++i)
                b[at + i] = static_cast<const uint8_t *>(v)[i];
        };
        // Writes only the low byte of each 16-bit unit and leaves the high byte at the zero from
        // the fill. No terminator is written: a name of 32 characters takes bytes 4 to 67.
        auto text16 = [&](uint64_t at, const std::string &t) {
            for (size_t i = 0; i < t.size() && at + 2 * i < b.size(); ++i)
                b[at + 2 * i] = static_cast<uint8_t>(t[i]);
        };
        text16(4, sourceName);
        put(92, &autoFlatten, 4);
        put(100, &width, 4);
        put(104, &height, 4);
        put(132, &slowScanDir, 4);
        put(140, &xScanSize, 8);
        put(148, &yScanSize, 8);
        text16(244, unit);
        if (dataType >= 0)
            put(348, &dataType, 4);
        return b;
    }
};

std::vector<uint8_t> psiaFile(const PsiaHeaderPlan &header, const std::vector<uint8_t> &data, const char *mode)
{
    TiffPagePlan page;
    page.width = 2;
    page.height = 2;
    page.samples = {1, 2, 3, 4};
    const std::vector<uint8_t> headerBytes = header.bytes();
    page.extraFields = [headerBytes, data](TIFF *tif) {
        // TIFFSetField is variadic, so the cast fixes the width of the count that libtiff takes
        // from the argument list.
        TIFFSetField(tif, kTagPsiaHeader, static_cast<uint32_t>(headerBytes.size()), headerBytes.data());
        // Empty data leaves the tag out altogether, which is how the "no block" case is made.
        if (!data.empty())
            TIFFSetField(tif, kTagPsiaData, static_cast<uint32_t>(data.size()), data.data());
    };
    return writeTiffFixture({page}, mode);
}

// Little-endian 16-bit samples 0, 1000, 2000, ... for a block of w x h.
std::vector<uint8_t> rampData(uint32_t w, uint32_t h)
{
    std::vector<uint8_t> d;
    for (uint32_t i = 0; i < w * h; ++i) {
        // The 12 samples of a 4 x 3 block end at 11000. Values would wrap only from sample 66 on.
        const uint16_t v = static_cast<uint16_t>(i * 1000);
        d.push_back(static_cast<uint8_t>(v & 0xFF));
        d.push_back(static_cast<uint8_t>(v >> 8));
    }
    return d;
}

TEST(TiffPsia, TheDataBlockIsThePageTurnedAndInvertedInBothByteOrders)
{
    // The block bytes are the same for both modes. Only the TIFF structure around them changes its
    // byte order, so the samples must not be swapped for "wb".
    for (const char *mode : {"wl", "wb"}) {
        SCOPED_TRACE(mode);
        PsiaHeaderPlan header;
        TiffBytesReader reader(psiaFile(header, rampData(4, 3), mode));
        ASSERT_TRUE(reader.opened()) << TiffBytesReader::errors();
        EXPECT_EQ(reader.handle().subFormat, 2u);
        ASSERT_EQ(reader.read(), 0) << TiffBytesReader::errors();
        // The size comes from the header, 4 x 3, and not from the 2 x 2 picture in the same page.
        EXPECT_EQ(reader.info().width, 4u);
        EXPECT_EQ(reader.info().height, 3u);
        EXPECT_EQ(reader.info().channels, 1u);
        EXPECT_EQ(reader.info().depth, 16u);
        EXPECT_EQ(reader.info().resUnits, 5u);
        // Pixels per axis divide the scan size: 10.0 / 4 = 2.5 and 6.0 / 3 = 2.0.
        EXPECT_DOUBLE_EQ(reader.info().xRes, 2.5);
        EXPECT_DOUBLE_EQ(reader.info().yRes, 2.0);
        // Block row 0, column 0 (stored 0) is the bottom-left pixel.
        EXPECT_EQ(reader.sample<uint16_t>(0, 0, 2), 65535);
        EXPECT_EQ(reader.sample<uint16_t>(0, 1, 2), 65535 - 1000);
        // The top-right pixel is the last one stored: block row 2, column 3 is sample 2 * 4 + 3 =
        // 11, stored as 11000 and read as 54535.
        EXPECT_EQ(reader.sample<uint16_t>(0, 3, 0), 65535 - 11000);
    }
}

TEST(TiffPsia, HeaderKeys)
{
    PsiaHeaderPlan header;
    header.sourceName = std::string(32, 'S');
    // A value without a text of its own still has to produce the key, with an empty value. That is
    // why hasTag is checked beside getTag.
    header.autoFlatten = 2;
    DTagMap map;
    TiffBytesReader reader(psiaFile(header, rampData(4, 3), "wl"));
    ASSERT_TRUE(reader.opened());
    // Exporting needs only the opened handle; no page has been read at this point.
    tiffCodecHeader()->exportMetadata(&reader.handle(), &map);
    EXPECT_EQ(map.getTag("custom/Source"), std::string(32, 'S'));
    EXPECT_TRUE(map.hasTag("custom/Auto Flatten"));
    EXPECT_EQ(map.getTag("custom/Auto Flatten"), "");
    EXPECT_EQ(map.getTag("custom/Slow Scan Dir"), "Top to Bototm");
    EXPECT_EQ(map.getTag("custom/X Scan Size"), "10.00 (um)");
    // The plan never writes this field, so the expected value comes from the zero fill.
    EXPECT_EQ(map.getTag("custom/Over Scan"), "0.00 (%)");
}

TEST(TiffPsia, BrokenFilesFailWithAReason)
{
    // Each reason is a part of the expected error text. The short block has 4 x 2 samples of 2
    // bytes, 16 in all, where the header asks for 4 x 3 x 2 = 24. The huge case claims 65536 x
    // 65536 pixels, a product that is 0 in 32 bits, so the size check has to calculate wider to
    // notice it.
    const struct {
        const char *name;
        PsiaHeaderPlan header;
        std::vector<uint8_t> data;
        const char *reason;
    } cases[] = {
        {"short header", [] { PsiaHeaderPlan p; p.size = 200; return p; }(), rampData(4, 3), "shorter than 276"},
        {"short block", PsiaHeaderPlan(), rampData(4, 2), "holds 16 bytes, 24 are needed"},
        {"no block", PsiaHeaderPlan(), {}, "no data block"},
        {"width 0", [] { PsiaHeaderPlan p; p.width = 0; return p; }(), rampData(4, 3), "0 x 3"},
        {"negative height", [] { PsiaHeaderPlan p; p.height = -3; return p; }(), rampData(4, 3), "4 x -3"},
        {"huge block claimed", [] { PsiaHeaderPlan p; p.width = 65536; p.height = 65536; return p; }(),
         rampData(4, 3), "are needed"},
        {"unknown sample type", [] { PsiaHeaderPlan p; p.size = 580; p.dataType = 7; return p; }(), rampData(4, 3),
         "sample type 7"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TiffBytesReader reader(psiaFile(c.header, c.data, "wl"));
        // Even these files must open; the fault is reported only when the page is read.
        ASSERT_TRUE(reader.opened()) << TiffBytesReader::errors();
        EXPECT_EQ(reader.read(), 1);
        EXPECT_NE(TiffBytesReader::errors().find(c.reason), std::string::npos) << TiffBytesReader::errors();
    }
}

TEST(TiffPsia, AnAbortFailsTheRead)
{
    // The callback asks for the abort on its very first call, and the read must then report
    // failure, not a partial success.
    TiffBytesReader reader(psiaFile(PsiaHeaderPlan(), rampData(4, 3), "wl"), [] { return 1; });
    ASSERT_TRUE(reader.opened());
    EXPECT_EQ(reader.read(), 1);
    EXPECT_NE(TiffBytesReader::errors().find("aborted"), std::string::npos);
}

TEST(TiffPsia, SampleFileHoldsFloatHeights)
{
    const std::string path = testDataPath("psia/Park_20210916_034.tiff");
    if (!QFileInfo::exists(QString::fromStdString(path)))
        GTEST_SKIP() << "sample files (../shared/testdata) are absent";
    DImage image;
    ASSERT_TRUE(image.read(path, 0));
    ASSERT_EQ(image.width(), 256u);
    ASSERT_EQ(image.height(), 256u);
    EXPECT_EQ(image.depth(), 32u);
    EXPECT_EQ(image.pixelType(), 3u);
    EXPECT_EQ(image.imageInfo()->resUnits, 5u);
    // This is the scan size over the width: 2.5 / 256 = 0.009765625.
    EXPECT_DOUBLE_EQ(image.imageInfo()->xRes, 0.009765625);
    // Rows are found through bytesPerLine, and the value is copied out because the plane is
    // addressed as bytes.
    auto at = [&](uint32_t x, uint32_t y) {
        float v;
        std::memcpy(&v, image.plane(0) + y * image.bytesPerLine() + x * 4, 4);
        return v;
    };
    EXPECT_FLOAT_EQ(at(0, 255), 4.185326906736009e-05f);
    EXPECT_FLOAT_EQ(at(0, 0), 5.8754718338605016e-05f);
    // The extremes over all 65536 pixels catch wrongly decoded values that the two corner checks
    // would miss.
    float lo = at(0, 0), hi = lo;
    for (uint32_t y = 0; y < 256; ++y)
        for (uint32_t x = 0; x < 256; ++x) {
            lo = std::min(lo, at(x, y));
            hi = std::max(hi, at(x, y));
        }
    EXPECT_FLOAT_EQ(lo, -6.016833358444273e-04f);
    EXPECT_FLOAT_EQ(hi, 2.049974864348769e-03f);

    MetadataSession session;
    ASSERT_EQ(session.startReading(path), 0);
    auto bitmap = std::make_unique<ImageBitmap>();
    initBitmap(bitmap.get());
    ASSERT_EQ(session.readPage(bitmap.get(), 0), 0);
    // The planes are released by hand, since the unique_ptr frees only the bitmap structure. The
    // metadata is parsed afterwards and does not need the pixels.
    freeBitmapPlanes(bitmap.get());
    session.parsePageMetadata(0);
    // The map is taken by value before endSession, because the keys are compared after the session
    // has ended.
    const DTagMap map = session.metadata();
    EXPECT_NEAR(session.pixelSizeX(), 0.009765625, 1e-6);
    session.endSession();
    const std::pair<const char *, const char *> keys[] = {
        {"custom/Source", "Topography"}, {"custom/Head Mode", "NCM"}, {"custom/AC Track", "On"},
        {"custom/Auto Flatten", "Off"}, {"custom/Over Scan", "0.10 (%)"},
        {"custom/Slow Scan Dir", "Top to Bototm"}, {"custom/X Scan Size", "2.50 (um)"},
        {"custom/Scan Rate", "1.25 (Hz)"}, {"custom/Data Gain", "-4.5094E+00 (um/step)"},
    };
    for (const auto &k : keys)
        EXPECT_EQ(map.getTag(k.first), k.second) << k.first;
}

} // namespace
