// The MetaMorph STK reader: detection, the planes as pages (time or Z
// series), plane reading in both byte orders with and without compression,
// the UIC1-4 tables, the metadata keys and page dates, hostile tables, and
// the calendar of the stored day numbers.
// Values of the sample file come from python3-tifffile.

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>

#include "dimage.h"
#include "dtagmap.h"
#include "formattestsupport.h"
#include "metadatasession.h"
#include "stk_fixture.h"
#include "testdata.h"
#include "tiffinternal.h"
#include "tiffstk.h"

namespace {

const CodecHeader *codec()
{
    return tiffCodecHeader();
}

const char kMovie[] = "stk/movie.stk";
// 2022-08-18 as a stored day number (its Julian Day Number less one).
constexpr uint32_t kDay20220818 = 2459809;

// Planes of 16-bit samples that differ from plane to plane.
std::vector<uint8_t> planeRamp(const StkPlan &plan, uint32_t bytesPerSample = 2)
{
    // The size comes from the plan as it stands at the call, so width, height, planes and
    // samplesPerPixel must be set first. A test that changes one of them afterwards has to build
    // its samples again.
    const size_t samples = size_t(plan.width) * plan.height * plan.samplesPerPixel * plan.planes;
    std::vector<uint8_t> bytes(samples * bytesPerSample);
    for (size_t i = 0; i < samples; ++i) {
        // The low bytesPerSample bytes of v become the sample on a little-endian host;
        // bytesPerSample must not exceed the 8 bytes v has. Sample 0 is 0, and sample 1 is
        // 0x9E3779B1, which leaves 0x79B1 in 16 bits.
        const uint64_t v = i * 2654435761u + (i >> 3);
        std::memcpy(bytes.data() + i * bytesPerSample, &v, bytesPerSample);
    }
    return bytes;
}

// The plan most tests start from: 16-bit planes, a UIC2 table with the first z distance 0/1, which
// makes a time series, and two UIC1 items. All planes get the same day and time, 1000 ms after
// midnight.
StkPlan basicPlan(uint32_t planes = 3)
{
    StkPlan plan;
    plan.planes = planes;
    plan.samples = planeRamp(plan);
    plan.uic2 = stkUic2(planes, 0, 1, kDay20220818, 1000);
    // The order matters to callers: the hostile cases change uic1[1] and expect the text item
    // there.
    plan.uic1 = {StkUic1Item::datum(1, 7), StkUic1Item::textItem(7, "fixture")};
    return plan;
}

bool testDataExists(const char *file)
{
    return std::ifstream(testDataPath(file)).good();
}

// Exports the keys from a reader that is merely opened; no page has to be read first.
DTagMap metadataOf(TiffBytesReader &reader)
{
    DTagMap map;
    codec()->exportMetadata(&reader.handle(), &map);
    return map;
}

// Requests page 0's tags of one group and returns the text of the page date tag, or an empty
// string when the request brought none. The text is copied out, so it stays valid after a later
// request refills the handle's list.
std::string pageDates(TiffBytesReader &reader, uint32_t group)
{
    CodecHandle &h = reader.handle();
    codec()->readTags(&h, 0, group, kCodecTagAny, kCodecTagAny);
    const int i = findCodecTag(&h.tags, CodecTagGroupPageDate, 33629);
    if (i < 0)
        return std::string();
    const CodecTag &tag = h.tags.items[i];
    EXPECT_EQ(tag.type, static_cast<uint32_t>(TIFF_ASCII));
    const std::string text(static_cast<const char *>(tag.data), tag.count);
    // count leaves out the terminator, yet a zero byte must follow the text, because the sample
    // file test reads the data as a C string.
    EXPECT_EQ(static_cast<const char *>(tag.data)[tag.count], '\0');
    return text;
}

// Abort callback that asks to stop at the first call, before any row can be kept.
int32_t abortAlways()
{
    return 1;
}

// ---- the sample file ------------------------------------------------------------------------

TEST(TiffStk, MovieIsATimeSeriesOfTwoPlanes)
{
    if (!testDataExists(kMovie))
        GTEST_SKIP() << "no sample files in ../shared/testdata";
    struct Plane {
        uint32_t page;
        std::vector<std::array<uint32_t, 3>> samples;  // x, y, value
        // The sum over all 400 pixels catches a wrong pixel that the few spot samples would miss.
        uint64_t sum;
    };
    const Plane planes[] = {
        {0, {{0, 0, 104}}, 40715},
        {1, {{0, 0, 101}, {10, 6, 100}, {19, 19, 100}}, 39976},
    };
    for (const Plane &p : planes) {
        SCOPED_TRACE(p.page);
        DImage image;
        ASSERT_TRUE(image.read(testDataPath(kMovie), static_cast<int>(p.page)));
        const ImageInfo &info = *image.imageInfo();
        EXPECT_EQ(info.width, 20u);
        EXPECT_EQ(info.height, 20u);
        EXPECT_EQ(info.depth, 16u);
        EXPECT_EQ(info.pixelType, 1u);
        EXPECT_EQ(info.pages, 2u);
        EXPECT_EQ(info.zsize, 1u);
        EXPECT_EQ(info.tsize, 2u);
        // Asserted, not just expected, because entries 2 and 3 are read next. Z has a size of 1
        // and so gets no axis: T follows C directly.
        ASSERT_EQ(info.dimensionCount, 4u);
        EXPECT_EQ(info.dimensions[2].axis, uint32_t(kov::AxisC));
        EXPECT_EQ(info.dimensions[3].axis, uint32_t(kov::AxisT));
        uint64_t sum = 0;
        for (uint32_t y = 0; y < 20; ++y) {
            const auto *row = reinterpret_cast<const uint16_t *>(image.plane(0) + y * image.bytesPerLine());
            // The running sum is handed back in as the start value, so the addition is done in 64
            // bits and goes on from row to row.
            sum = std::accumulate(row, row + 20, sum);
        }
        EXPECT_EQ(sum, p.sum);
        for (const auto &s : p.samples) {
            uint16_t v;
            std::memcpy(&v, image.plane(0) + s[1] * image.bytesPerLine() + s[0] * 2, 2);
            EXPECT_EQ(v, s[2]) << "x " << s[0] << " y " << s[1];
        }
    }
    DImage beyond;
    // Page 2 is one past the last plane and must fail rather than give some other plane.
    EXPECT_FALSE(beyond.read(testDataPath(kMovie), 2));
}

TEST(TiffStk, MovieKeysAndPageDates)
{
    if (!testDataExists(kMovie))
        GTEST_SKIP() << "no sample files in ../shared/testdata";
    MetadataSession session;
    ASSERT_EQ(session.startReading(testDataPath(kMovie)), 0);
    TestBitmap page;
    // Only page 1 is read, yet the keys and the page date text below cover both planes.
    ASSERT_EQ(session.readPage(page.get(), 1), 0);
    session.parsePageMetadata(1);
    const DTagMap &map = session.metadata();
    const std::pair<const char *, const char *> keys[] = {
        {"image_num_t", "2"},
        {"image_num_z", "1"},
        {"label", "Temporary Timelapse Image"},
        {"date_time_planes/0", "2022-08-18 13:49:34"},
        {"date_time_planes/1", "2022-08-18 13:49:35"},
        // The planes' times, 13:49:34.528 and 13:49:35.392, agree with an
        // independent reader of the UIC2 tag.
        {"pixel_resolution_t", "0.864"},
        {"pixel_resolution_unit_t", "seconds"},
        {"custom/MinScale", "95"},
        {"custom/MaxScale", "104"},
        {"custom/CreateTime", "2022-08-18 13:49:35"},
        {"custom/grayMin", "-1/1"},
        {"custom/AutoScaleHiInfo", "2/1"},
        {"custom/CalibrationUnits", ""},
        {"custom/Software", "MetaMorph 6.1"},
        {"custom/Exposure", " 200 ms"},
        {"format", "STK"},
    };
    for (const auto &k : keys) {
        // Presence is checked apart from the value, so a missing key is reported as missing and
        // not only as a different text.
        EXPECT_TRUE(map.hasTag(k.first)) << k.first;
        EXPECT_EQ(map.getTag(k.first), k.second) << k.first;
    }
    // The units are not microns: no pixel size from the calibration.
    EXPECT_FALSE(map.hasTag("pixel_resolution_x"));
    // The two planes have different dates, so each has its own key under date_time_planes. The
    // single date_time_plane key is for stacks whose planes share one date, as in
    // PlaneDatesAndZPositions.
    EXPECT_FALSE(map.hasTag("date_time_plane"));

    const CodecTagList *tags = session.pageTags();
    ASSERT_NE(tags, nullptr);
    const int i = findCodecTag(tags, CodecTagGroupPageDate, 33629);
    ASSERT_GE(i, 0);
    EXPECT_EQ(std::string(static_cast<const char *>(tags->items[i].data)),
              "Page 000: 2022-08-18 13:49:34\nPage 001: 2022-08-18 13:49:35\n");
    session.endSession();
}

// ---- fixtures ------------------------------------------------------------------------------------

TEST(TiffStk, DetectionNeedsUic2Uic3OrUic4)
{
    const struct {
        const char *name;
        bool uic1;
        bool uic2;
        bool uic4;
        uint32_t variant;
    } cases[] = {
        {"UIC1 alone", true, false, false, TiffVariantPlain},
        {"UIC4 alone", false, false, true, TiffVariantStk},
        {"UIC2 alone", false, true, false, TiffVariantStk},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // With one plane, the page count is 1 and page 0 reads whether the file is taken as a
        // stack or as a plain TIFF; only subFormat tells the cases apart.
        StkPlan plan = basicPlan(1);
        // The plan starts with both UIC1 and UIC2, so each case removes what it does not name.
        if (!c.uic1)
            plan.uic1.clear();
        if (!c.uic2)
            plan.uic2.clear();
        if (c.uic4)
            plan.uic4 = {{28, {1, 1, 2, 1}}};
        TiffBytesReader reader(writeStkFixture(plan));
        ASSERT_TRUE(reader.opened()) << TiffBytesReader::errors();
        EXPECT_EQ(reader.handle().subFormat, c.variant);
        EXPECT_EQ(reader.pages(), 1u);
        EXPECT_EQ(reader.read(0), 0) << TiffBytesReader::errors();
    }
}

TEST(TiffStk, FirstZDistanceChoosesZOrT)
{
    // Only a positive distance makes a Z series. A numerator of 0, a denominator of 0 and a
    // negative numerator all give a time series; uint32_t(-1) is the stored form of -1, so the
    // reader has to take the numerator as signed.
    const struct {
        uint32_t numerator;
        uint32_t denominator;
        bool zSeries;
    } cases[] = {{0, 1, false}, {2, 0, false}, {uint32_t(-1), 1, false}, {1, 2, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(int32_t(c.numerator)) + "/" + std::to_string(c.denominator));
        StkPlan plan = basicPlan(4);
        plan.uic2 = stkUic2(4, c.numerator, c.denominator);
        TiffBytesReader reader(writeStkFixture(plan));
        ASSERT_TRUE(reader.opened()) << TiffBytesReader::errors();
        // The last plane's info is asked for, but sizes and axes describe the whole stack: 4 by 1
        // or 1 by 4, never both above 1.
        const ImageInfo info = reader.pageInfo(3);
        EXPECT_EQ(info.pages, 4u);
        EXPECT_EQ(info.zsize, c.zSeries ? 4u : 1u);
        EXPECT_EQ(info.tsize, c.zSeries ? 1u : 4u);
        ASSERT_EQ(info.dimensionCount, 4u);
        EXPECT_EQ(info.dimensions[3].axis, uint32_t(c.zSeries ? kov::AxisZ : kov::AxisT));
        const DTagMap map = metadataOf(reader);
        EXPECT_EQ(map.getTag("image_num_z"), c.zSeries ? "4" : "1");
        // The spacing keys follow the axis: a Z series gets a z step, a time series a time unit,
        // and neither gets the other's.
        EXPECT_EQ(map.hasTag("pixel_resolution_z"), c.zSeries);
        EXPECT_EQ(map.hasTag("pixel_resolution_unit_t"), !c.zSeries);
    }
}

TEST(TiffStk, StackAxesRule)
{
    // X, Y and C are present in each case. Z and then T are added only for a count above 1, so 5
    // by 3 gives five axes and 1 by 1 gives three.
    const struct {
        uint32_t z;
        uint32_t t;
        std::vector<uint32_t> axes;
    } cases[] = {
        {1, 1, {kov::AxisX, kov::AxisY, kov::AxisC}},
        {5, 1, {kov::AxisX, kov::AxisY, kov::AxisC, kov::AxisZ}},
        {1, 3, {kov::AxisX, kov::AxisY, kov::AxisC, kov::AxisT}},
        {5, 3, {kov::AxisX, kov::AxisY, kov::AxisC, kov::AxisZ, kov::AxisT}},
    };
    for (const auto &c : cases) {
        ImageInfo info = initImageInfo();
        setTiffStackAxes(info, c.z, c.t);
        EXPECT_EQ(info.zsize, c.z);
        EXPECT_EQ(info.tsize, c.t);
        ASSERT_EQ(info.dimensionCount, c.axes.size());
        for (size_t i = 0; i < c.axes.size(); ++i)
            EXPECT_EQ(info.dimensions[i].axis, c.axes[i]) << c.z << " " << c.t << " axis " << i;
    }
}

TEST(TiffStk, LastPlaneEqualsWhatWasWritten)
{
    const struct {
        const char *name;
        bool bigEndian;
        uint16_t compression;
        uint16_t predictor;
        uint16_t bits;
        uint16_t sampleFormat;
        uint32_t rowsPerStrip;
    } cases[] = {
        {"II raw 16", false, COMPRESSION_NONE, 1, 16, SAMPLEFORMAT_UINT, 0},
        {"MM raw 16", true, COMPRESSION_NONE, 1, 16, SAMPLEFORMAT_UINT, 0},
        {"MM raw float", true, COMPRESSION_NONE, 1, 32, SAMPLEFORMAT_IEEEFP, 0},
        {"MM raw double", true, COMPRESSION_NONE, 1, 64, SAMPLEFORMAT_IEEEFP, 0},
        {"II LZW predictor 16", false, COMPRESSION_LZW, 2, 16, SAMPLEFORMAT_UINT, 2},
        {"MM LZW predictor 16", true, COMPRESSION_LZW, 2, 16, SAMPLEFORMAT_UINT, 2},
        {"MM LZW 8", true, COMPRESSION_LZW, 1, 8, SAMPLEFORMAT_UINT, 0},
        {"MM Deflate predictor 16, last strip short", true, COMPRESSION_ADOBE_DEFLATE, 2, 16, SAMPLEFORMAT_UINT, 2},
        {"II Deflate 8", false, COMPRESSION_ADOBE_DEFLATE, 1, 8, SAMPLEFORMAT_UINT, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StkPlan plan = basicPlan(5);
        // With 5 rows, a rowsPerStrip of 2 gives strips of 2, 2 and 1 rows, so the last strip of
        // each plane is short.
        plan.width = 7;
        plan.height = 5;
        plan.bigEndian = c.bigEndian;
        plan.compression = c.compression;
        plan.predictor = c.predictor;
        plan.bitsPerSample = c.bits;
        plan.sampleFormat = c.sampleFormat;
        plan.rowsPerStrip = c.rowsPerStrip;
        // Built again because basicPlan filled the samples for its own size and 16 bits.
        plan.samples = planeRamp(plan, c.bits / 8);
        if (c.sampleFormat == SAMPLEFORMAT_IEEEFP) {
            // Finite values with distinct bytes.
            for (size_t i = 0; i < plan.samples.size() / (c.bits / 8); ++i) {
                // The floating-point rows have 32 or 64 bits only, so the other branch can take 64
                // for granted. The loop replaces each sample of the ramp.
                if (c.bits == 32) {
                    const float v = float(i) * 1.25f + 0.5f;
                    std::memcpy(plan.samples.data() + i * 4, &v, 4);
                } else {
                    const double v = double(i) * -3.125 + 1e-3;
                    std::memcpy(plan.samples.data() + i * 8, &v, 8);
                }
            }
        }
        TiffBytesReader reader(writeStkFixture(plan));
        ASSERT_TRUE(reader.opened()) << TiffBytesReader::errors();
        ASSERT_EQ(reader.pages(), 5u);
        // For 16 bits this is 7 * 5 * 16 / 8 = 70 bytes, so plane 4 starts at byte 280 of the
        // plan's samples.
        const uint64_t planeBytes = uint64_t(plan.width) * plan.height * c.bits / 8;
        // The last plane is read first and then earlier ones, so a plane has to be found by its
        // number and not by following on from the read before.
        for (uint32_t p : {4u, 0u, 2u}) {
            ASSERT_EQ(reader.read(p), 0) << TiffBytesReader::errors();
            EXPECT_EQ(reader.info().depth, c.bits);
            // The comparison is byte for byte with the plan's samples in both byte orders, so byte
            // swapping and the predictor must both be undone, in the right order, before the plane
            // is handed out.
            EXPECT_EQ(std::memcmp(reader.plane(0), plan.samples.data() + p * planeBytes, planeBytes), 0)
                << "plane " << p;
        }
        // One past the last plane fails, and the message names the page asked for.
        EXPECT_EQ(reader.read(5), 1);
        EXPECT_NE(TiffBytesReader::errors().find("page 5"), std::string::npos) << TiffBytesReader::errors();
    }
}

TEST(TiffStk, AnAbortFailsWithRowsLeftZero)
{
    // Raw and compressed planes are both tried, as the abort has to be noticed with and without a
    // decoder at work.
    for (uint16_t compression : {uint16_t(COMPRESSION_NONE), uint16_t(COMPRESSION_LZW)}) {
        StkPlan plan = basicPlan(2);
        plan.compression = compression;
        TiffBytesReader reader(writeStkFixture(plan), abortAlways);
        ASSERT_TRUE(reader.opened());
        // Plane 1 is read because the ramp gives it samples other than zero: rows copied before
        // the abort was noticed would show in the loop below.
        EXPECT_EQ(reader.read(1), 1);
        EXPECT_NE(TiffBytesReader::errors().find("aborted"), std::string::npos) << TiffBytesReader::errors();
        for (uint32_t y = 0; y < plan.height; ++y)
            for (uint32_t x = 0; x < plan.width; ++x)
                EXPECT_EQ(reader.sample<uint16_t>(0, x, y), 0);
    }
}

TEST(TiffStk, Uic4RunSkipsUnknownIdsByTheirTwoBytes)
{
    // Id 5 stands between the two known ids and carries no values. If it were skipped by a wrong
    // length, id 29 behind it would be lost or misread, and the camera sensor checks would fail.
    StkPlan plan = basicPlan(2);
    // Stage positions 1/1, 2/1 and 3/1, 4/1; camera sensor 5/1, 6/1 and 5/1, 6/1.
    plan.uic4 = {{28, {1, 1, 2, 1, 3, 1, 4, 1}}, {5, {}}, {29, {5, 1, 6, 1, 5, 1, 6, 1}}};
    TiffBytesReader reader(writeStkFixture(plan));
    ASSERT_TRUE(reader.opened());
    const DTagMap map = metadataOf(reader);
    // The base key takes plane 0's value. Keys for single planes are added because the planes
    // differ: plane 1 has 3/1 and 4/1.
    EXPECT_EQ(map.getTag("stage_position_x"), "1");
    EXPECT_EQ(map.getTag("stage_position_x_planes/1"), "3");
    EXPECT_EQ(map.getTag("stage_position_y_planes/1"), "4");
    // Identical on every plane: the base key alone.
    EXPECT_EQ(map.getTag("camera_sensor_x"), "5");
    EXPECT_EQ(map.getTag("camera_sensor_y"), "6");
    EXPECT_FALSE(map.hasTag("camera_sensor_x_planes/0"));
}

TEST(TiffStk, Uic1ValuesAndTextsInBothByteOrders)
{
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        StkPlan plan = basicPlan(2);
        plan.bigEndian = big;
        // Numbers follow different rules by id: id 10 is unsigned, so 0xFFFFFFFF reads 4294967295,
        // while id 23 is signed and reads -1/1. The calibration 1/4 and 3/4 becomes 0.25 and 0.75
        // because the units read um. That text needs its explicit length of 5 to carry the zero
        // byte and the xx behind it, which the reader must cut off.
        plan.uic1 = {
            StkUic1Item::datum(3, 1),
            StkUic1Item::block(4, {1, 4}),
            StkUic1Item::block(5, {3, 4}),
            StkUic1Item::textItem(6, std::string("um\0xx", 5)),
            StkUic1Item::textItem(7, "Stack name"),
            StkUic1Item::datum(10, 0xFFFFFFFFu),
            StkUic1Item::block(16, {dateToJulianDay(2000, 1, 1), 45296000}),
            StkUic1Item::block(23, {uint32_t(-1), 1}),
            StkUic1Item::block(42, {9}),
            // An offset of 0 is no value, an unknown id is ignored.
            StkUic1Item::datum(21, 0),
            StkUic1Item::datum(99, 5),
        };
        // Two texts are taken from the description as well: what follows "Acquired from ", and
        // what follows "Exposure:", whose leading space is kept.
        plan.description = "Acquired from Scope 7\r\nExposure: 20 ms\r\n";
        // 0.864 s apart across a change of second (whole seconds give 1).
        plan.uic2 = stkUic2(2, 0, 1, kDay20220818, 36059528);  // 10:00:59.528
        // A plane has six words, so word 9 is the fourth of plane 1, its time. The step is
        // 36060392 - 36059528 = 864 ms.
        plan.uic2[9] = 36060392;                                // 10:01:00.392
        TiffBytesReader reader(writeStkFixture(plan));
        ASSERT_TRUE(reader.opened());
        const DTagMap map = metadataOf(reader);
        // LastSavedTime and grayX appear though the plan gives them no value: a date falls back to
        // zeros and a fraction to 0/1. A text without a value, grayUnitName below, gets no key at
        // all.
        const std::pair<const char *, const char *> keys[] = {
            {"label", "Stack name"},
            {"custom/Name", "Stack name"},
            {"custom/CalibrationUnits", "um"},
            {"pixel_resolution_x", "0.25"},
            {"pixel_resolution_y", "0.75"},
            {"pixel_resolution_unit_x", "microns"},
            {"custom/XCalibration", "1/4"},
            {"custom/ThreshStateRed", "4294967295"},
            {"custom/CreateTime", "2000-01-01 12:34:56"},
            {"custom/LastSavedTime", "0000-00-00 00:00:00"},
            {"custom/grayMin", "-1/1"},
            {"custom/grayX", "0/1"},
            {"custom/Gamma", "9"},
            {"pixel_resolution_t", "0.864"},
            {"date_time_planes/1", "2022-08-18 10:01:00"},
            {"custom/AcquiredFrom", "Scope 7"},
            {"custom/Exposure", " 20 ms"},
        };
        for (const auto &k : keys)
            EXPECT_EQ(map.getTag(k.first), k.second) << k.first;
        EXPECT_FALSE(map.hasTag("custom/grayUnitName"));
    }
}

TEST(TiffStk, TimeStepCountsThePlanesDates)
{
    // UIC2 words 2 and 3 of a plane are its date and time; plane 1's start at word 8.
    const struct {
        const char *name;
        uint32_t firstDay, firstTime, secondDay, secondTime;
        // The step in seconds, without a sign. Across midnight it is 500 + 250 = 750 ms, in
        // whichever order the planes come. If either day is 0 the days are left out, which leaves
        // 86399500 - 250 ms = 86399.25 s.
        const char *step;
    } cases[] = {
        {"across midnight", kDay20220818, 86399500, kDay20220818 + 1, 250, "0.75"},
        {"a day and a second apart", kDay20220818, 1000, kDay20220818 + 1, 2000, "86401"},
        {"second plane first", kDay20220818 + 1, 250, kDay20220818, 86399500, "0.75"},
        {"a date missing: times alone", 0, 86399500, kDay20220818, 250, "86399.25"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StkPlan plan = basicPlan(2);
        plan.uic2 = stkUic2(2, 0, 1);
        plan.uic2[2] = c.firstDay;
        plan.uic2[3] = c.firstTime;
        plan.uic2[8] = c.secondDay;
        plan.uic2[9] = c.secondTime;
        TiffBytesReader reader(writeStkFixture(plan));
        ASSERT_TRUE(reader.opened());
        EXPECT_EQ(metadataOf(reader).getTag("pixel_resolution_t"), c.step);
    }
}

TEST(TiffStk, PlaneDatesAndZPositions)
{
    StkPlan plan = basicPlan(3);
    // The distance 3/2 makes this a Z series with a step of 1.5, and every plane gets the same
    // date and time.
    plan.uic2 = stkUic2(3, 3, 2, kDay20220818, 1000);
    // Id 40 holds one fraction per plane: 10/1, 11/1 and 12/1. Id 41 tells which of them are
    // valid, so the positions count only together with it.
    plan.uic1 = {StkUic1Item::block(40, {10, 1, 11, 1, 12, 1}), StkUic1Item::datum(41, 0)};
    {
        TiffBytesReader reader(writeStkFixture(plan));
        ASSERT_TRUE(reader.opened());
        const DTagMap map = metadataOf(reader);
        EXPECT_EQ(map.getTag("date_time_plane"), "2022-08-18 00:00:01");
        EXPECT_FALSE(map.hasTag("date_time_planes/0"));
        EXPECT_EQ(map.getTag("pixel_resolution_z"), "1.5");
        EXPECT_EQ(map.getTag("stage_distance_z"), "1.5");
        // Id 41 at 0 holds no validity flags: no z positions.
        EXPECT_FALSE(map.hasTag("stage_position_z"));
        // The shared date shrinks to one key in the metadata, but the page date text still lists
        // each plane on its own line.
        EXPECT_EQ(pageDates(reader, CodecTagGroupPageDate),
                  "Page 000: 2022-08-18 00:00:01\nPage 001: 2022-08-18 00:00:01\nPage 002: 2022-08-18 00:00:01\n");
    }
    // Replaces the second UIC1 item, id 41, with one flag per plane; the positions of id 40 now
    // appear.
    plan.uic1[1] = StkUic1Item::block(41, {1, 1, 1});
    TiffBytesReader reader(writeStkFixture(plan));
    ASSERT_TRUE(reader.opened());
    const DTagMap map = metadataOf(reader);
    EXPECT_EQ(map.getTag("stage_position_z"), "10");
    EXPECT_EQ(map.getTag("stage_position_z_planes/2"), "12");
    // Other groups get no page dates; a group-0 request gets none either.
    EXPECT_EQ(pageDates(reader, CodecTagGroupTiff), "");
    // The wildcard group does bring the page dates.
    EXPECT_NE(pageDates(reader, kCodecTagAny), "");
}

TEST(TiffStk, PlanesWithoutTablesGetNoPlaneKeys)
{
    // UIC4 alone claims 200 planes; nothing holds their dates or positions,
    // and only the first planes' samples are in the file.
    StkPlan plan = basicPlan(2);
    plan.uic2.clear();
    plan.uic4 = {{5, {}}};
    // The count is raised apart from the table, which holds no values, and the samples stay those
    // of two planes.
    plan.uic4Count = 200;
    TiffBytesReader reader(writeStkFixture(plan));
    ASSERT_TRUE(reader.opened()) << TiffBytesReader::errors();
    // The page count follows the claim without a check against the file's size. Page 1 reads
    // because its samples are there; page 199 fails only when its own data are looked for.
    EXPECT_EQ(reader.pages(), 200u);
    EXPECT_EQ(reader.read(1), 0) << TiffBytesReader::errors();
    EXPECT_EQ(reader.read(199), 1);
    EXPECT_NE(TiffBytesReader::errors().find("beyond the file"), std::string::npos) << TiffBytesReader::errors();
    const DTagMap map = metadataOf(reader);
    // Without a UIC2 table there is no z distance, so the planes count as a time series.
    EXPECT_EQ(map.getTag("image_num_t"), "200");
    EXPECT_EQ(map.getTag("label"), "fixture");
    EXPECT_FALSE(map.hasTag("date_time_plane"));
    EXPECT_FALSE(map.hasTag("date_time_planes/0"));
    EXPECT_FALSE(map.hasTag("pixel_resolution_t"));
    EXPECT_EQ(pageDates(reader, CodecTagGroupPageDate), "");
}

TEST(TiffStk, RepeatedUic1IdsTakeTheLastValue)
{
    StkPlan plan = basicPlan(2);
    // Ids 7 and 40 both come twice, with another id between, and id 7 comes a third time at offset
    // 0.
    plan.uic1 = {StkUic1Item::textItem(7, "first"), StkUic1Item::block(40, {1, 1, 2, 1}),
                 StkUic1Item::datum(1, 5), StkUic1Item::textItem(7, "second"),
                 StkUic1Item::block(40, {3, 1, 4, 1}), StkUic1Item::datum(7, 0)};
    TiffBytesReader reader(writeStkFixture(plan));
    ASSERT_TRUE(reader.opened());
    // Looks at the parsed tables directly, where a repeated id would show even if the exported
    // keys hid it.
    const StkInfo *stk = stkInfo(*tiffState(&reader.handle()));
    ASSERT_NE(stk, nullptr);
    // Id 7 at offset 0 holds nothing: the text before it stays.
    ASSERT_TRUE(stk->texts[StkIdName].has_value());
    EXPECT_EQ(*stk->texts[StkIdName], "second");
    // Two entries for two planes: the second block replaces the first. Appending would give four,
    // and entry 1 would then hold 2/1.
    ASSERT_EQ(stk->stagePositionZ.size(), 2u);
    EXPECT_EQ(stk->stagePositionZ[1].numerator, 4u);
    EXPECT_EQ(stk->words[1], 5u);
}

// UIC2 alone still makes the file a stack, and its dates are there, but the export gives no keys
// at all without UIC1.
TEST(TiffStk, NoUic1NoKeys)
{
    StkPlan plan = basicPlan(2);
    plan.uic1.clear();
    TiffBytesReader reader(writeStkFixture(plan));
    ASSERT_TRUE(reader.opened());
    EXPECT_TRUE(metadataOf(reader).empty());
}

// ---- hostile files ------------------------------------------------------------------------------

TEST(TiffStk, BadTablesFailWithAMessageOrOpenCleanly)
{
    const struct {
        const char *name;
        std::function<void(StkPlan &)> mutate;
        // Three outcomes are told apart. A plane count that cannot be right stops the opening; a
        // bad UIC1 count or text length is tolerated and page 0 still reads; bad strip tables or
        // an unsupported sample layout let the file open but fail the page.
        bool opens;
        int readResult;  // page 0
        const char *error;
    } cases[] = {
        {"no planes", [](StkPlan &p) { p.uic2Count = 0; }, false, 1, "no planes"},
        {"2^31 planes in UIC2", [](StkPlan &p) { p.uic2Count = 1ll << 31; }, false, 1, "planes cannot come from"},
        {"UIC2 beyond the file", [](StkPlan &p) { p.uic2Count = p.planes + 20; }, false, 1, "UIC2 table"},
        {"2^31 planes in UIC3",
         [](StkPlan &p) {
             // UIC2 is removed so that the plane count has to come from UIC3, which has two words
             // per plane.
             p.uic2.clear();
             p.uic3 = std::vector<uint32_t>(2 * p.planes, 1);
             p.uic3Count = 1ll << 31;
         },
         false, 1, "planes cannot come from"},
        {"UIC3 beyond the file",
         [](StkPlan &p) {
             p.uic2.clear();
             p.uic3 = std::vector<uint32_t>(2 * p.planes, 1);
             p.uic3Count = 60;
         },
         false, 1, "UIC3 table"},
        {"2^31 planes in UIC4",
         [](StkPlan &p) {
             p.uic2.clear();
             p.uic4 = {{28, {1, 1, 2, 1}}};
             p.uic4Count = 1ll << 31;
         },
         false, 1, "planes cannot come from"},
        {"UIC1 count 2^32 - 1", [](StkPlan &p) { p.uic1Count = 0xFFFFFFFFll; }, true, 0, ""},
        {"string length 2^31",
         [](StkPlan &p) {
             // uic1[1] is the text item of basicPlan.
             p.uic1[1].lengthOverride = 1ll << 31;
         },
         true, 0, ""},
        {"string length beyond the file",
         [](StkPlan &p) {
             p.uic1[1].lengthOverride = 100000;
         },
         true, 0, ""},
        {"strip tables shorter than N x S",
         [](StkPlan &p) {
             p.compression = COMPRESSION_LZW;
             p.rowsPerStrip = 1;
             // One row per strip needs three entries for the 3 rows of a plane, so two entries are
             // too few even for page 0.
             p.stripEntries = 2;
         },
         true, 1, "strip tables hold 2"},
        {"3 samples per pixel",
         [](StkPlan &p) {
             p.samplesPerPixel = 3;
             p.samples = planeRamp(p);
         },
         true, 1, "3 samples per pixel"},
        {"12 bits per sample",
         [](StkPlan &p) {
             p.bitsPerSample = 12;
             p.samples.resize(size_t(p.width) * p.height * p.planes * 2);
         },
         true, 1, "12 bits per sample"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StkPlan plan = basicPlan(3);
        c.mutate(plan);
        TiffBytesReader reader(writeStkFixture(plan));
        EXPECT_EQ(reader.opened(), c.opens) << TiffBytesReader::errors();
        // A file that did not open is not read, so readResult has no effect in those rows.
        if (reader.opened()) {
            EXPECT_EQ(reader.read(0), c.readResult) << TiffBytesReader::errors();
            // The exported map is dropped: the export only has to get through the damaged UIC1
            // items.
            if (c.readResult == 0)
                metadataOf(reader);
        }
        EXPECT_NE(TiffBytesReader::errors().find(c.error), std::string::npos) << TiffBytesReader::errors();
    }
}

TEST(TiffStk, StripTablesHoldEveryPlaneButTheLast)
{
    StkPlan plan = basicPlan(3);
    plan.compression = COMPRESSION_LZW;
    plan.rowsPerStrip = 2;  // two strips per plane of 3 rows
    // Three planes of two strips need six entries. Plane 1 uses entries 2 and 3 and reads; plane 2
    // needs 4 and 5, of which 5 is missing, so it fails as a whole although its first strip is
    // listed.
    plan.stripEntries = 5;
    TiffBytesReader reader(writeStkFixture(plan));
    ASSERT_TRUE(reader.opened());
    EXPECT_EQ(reader.read(1), 0) << TiffBytesReader::errors();
    EXPECT_EQ(reader.read(2), 1);
    EXPECT_NE(TiffBytesReader::errors().find("strip entries 4 to 5"), std::string::npos)
        << TiffBytesReader::errors();
}

TEST(TiffStk, PageCountIsThePlaneCount)
{
    const StkPlan two = basicPlan(2);
    // More planes than 16 bits can count, so a page number or count narrowed to 16 bits would
    // wrap: 70000 would become 4464.
    const StkPlan many = basicPlan(70000);
    const struct {
        const char *name;
        // A reference to two or many above, which outlive the table, so the samples of 70,000
        // planes are not copied.
        const StkPlan &plan;
        std::vector<uint8_t> file;
    } cases[] = {
        {"two planes before a chain of 70,000 directories", two, withChainedCopies(writeStkFixture(two), 70000)},
        {"70,000 planes", many, writeStkFixture(many)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TiffBytesReader reader(c.file);
        ASSERT_TRUE(reader.opened()) << TiffBytesReader::errors();
        EXPECT_EQ(reader.handle().subFormat, static_cast<uint32_t>(TiffVariantStk));
        // In the first case the directories chained behind the stack must not add pages: the count
        // stays 2, and reading page 2 fails below although more directories follow.
        const uint32_t pages = c.plan.planes;
        EXPECT_EQ(reader.pages(), pages);
        ASSERT_EQ(reader.read(pages - 1), 0) << TiffBytesReader::errors();
        const size_t planeBytes = size_t(c.plan.width) * c.plan.height * 2;
        EXPECT_EQ(std::memcmp(reader.plane(0), c.plan.samples.data() + (pages - 1) * planeBytes, planeBytes), 0);
        EXPECT_EQ(reader.read(pages), 1);
    }
}

// ---- calendar --------------------------------------------------------------------------------------

TEST(TiffStkCalendar, DayNumbersAndTimes)
{
    // Day 2299160 and the day before it are 1582-10-15 and 1582-10-04: the change from the Julian
    // to the Gregorian calendar skips ten dates. Day 0 means no date and gives zeros. Milliseconds
    // are cut off, so 49774528 gives 13:49:34 and not :35.
    const struct {
        uint32_t day;
        uint32_t milliseconds;
        const char *text;
    } cases[] = {
        {2299160, 0, "1582-10-15 00:00:00"},
        {2299159, 0, "1582-10-04 00:00:00"},
        {2451544, 45296000, "2000-01-01 12:34:56"},
        {0, 0, "0000-00-00 00:00:00"},
        {kDay20220818, 49774528, "2022-08-18 13:49:34"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(julianDateTimeText(c.day, c.milliseconds), c.text) << c.day;
    EXPECT_EQ(julianDayText(2451544), "2000-01-01");
    // The last millisecond of a day must not round up to 24:00:00.
    EXPECT_EQ(millisecondsText(86399999), "23:59:59");
    EXPECT_EQ(dateToJulianDay(2000, 1, 1), 2451544u);
    EXPECT_EQ(dateToJulianDay(1582, 10, 15), 2299160u);
    EXPECT_EQ(dateToJulianDay(1582, 10, 4), 2299159u);
    int64_t q = 0;
    int64_t r = 0;
    // The quotient is cut towards zero and the remainder takes the dividend's sign: -3 * 2 - 1 =
    // -7. Rounding down would give -4 and 1.
    divideWithRemainder(-7, 2, &q, &r);
    EXPECT_EQ(q, -3);
    EXPECT_EQ(r, -1);
}

TEST(TiffStkCalendar, DateToDayInvertsDayToDate)
{
    // The range takes in days on both sides of the calendar change at 2299160, so both branches
    // are inverted. The assertion stops at the first wrong day instead of reporting up to 800,001
    // of them.
    for (uint32_t day = 1800000; day <= 2600000; ++day) {
        const StkDate date = julianDayToDate(day);
        ASSERT_EQ(dateToJulianDay(date.year, date.month, date.day), day)
            << day << ": " << date.year << "-" << date.month << "-" << date.day;
    }
}

} // namespace
