// DImagePyramid: the levels and their progress reports, the level choice for
// a target size, building from a file, and DImage::resampleViaPyramid.

#include "dimagepyramid.h"

#include "dresample.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// An 8-bit w x h image whose samples depend on x and y.
DImage makeImage(unsigned w, unsigned h, unsigned channels = 1)
{
    DImage image(w, h, 8, channels);
    EXPECT_FALSE(image.isEmpty());
    for (unsigned c = 0; c < channels; ++c) {
        uint8_t *p = image.plane(int(c));
        // The cast wraps each sum modulo 256, so large images repeat values. Sample (2, 3) of
        // channel 1 is 14 + 39 + 29 = 82; the channel term makes swapped planes show. Rows are
        // indexed without padding.
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x)
                p[size_t(y) * w + x] = uint8_t(x * 7 + y * 13 + c * 29);
    }
    return image;
}

// Compares geometry and samples only; tags and the other header fields may differ. The geometry
// test has to come first, because memcmp takes its length from a and would run past a smaller
// plane of b.
bool samePlanes(const DImage &a, const DImage &b)
{
    if (a.width() != b.width() || a.height() != b.height() || a.channels() != b.channels()
        || a.depth() != b.depth())
        return false;
    const uint64_t size = planeSizeInBytes(a.bitmap());
    for (unsigned c = 0; c < a.channels(); ++c)
        if (std::memcmp(a.plane(int(c)), b.plane(int(c)), size) != 0)
            return false;
    return true;
}

// The callback has no context argument, so the pyramid under test is reached through this pointer.
// Null means reports are recorded but nothing is queried. Tests reset it after the build, before
// their local pyramid goes out of scope.
DImagePyramid *g_probed = nullptr;
std::vector<std::pair<uint32_t, uint32_t>> g_reports;
std::vector<std::string> g_texts;
bool g_busyAnswersHeld = true;

void probeProgress(uint32_t done, uint32_t total, const char *text)
{
    g_reports.emplace_back(done, total);
    g_texts.emplace_back(text);
    if (!g_probed)
        return;
    DImagePyramid &p = *g_probed;
    // Once one answer is wrong the flag stays false until watch() resets it, so a single check
    // after the build covers every report. While busy, the pyramid has to look empty, refuse to
    // move and answer 0 for both level choices.
    g_busyAnswersHeld = g_busyAnswersHeld && p.isBusy() && p.isEmpty() && p.imageAt(0).isEmpty()
                        && !p.previous() && !p.first() && !p.next() && !p.setPosition(0)
                        && p.coarsestLevelCovering(1, 1) == 0 && p.largestLevelInside(1, 1) == 0;
}

// Has to run before the build it observes: it drops reports left by an earlier row or test and
// installs the callback.
void watch(DImagePyramid &pyramid)
{
    g_probed = &pyramid;
    g_reports.clear();
    g_texts.clear();
    g_busyAnswersHeld = true;
    pyramid.progressProc = probeProgress;
}

// ---- building ---------------------------------------------------------------------------------

TEST(DImagePyramid, LevelsAndProgress)
{
    struct Row {
        unsigned width, height;
        std::vector<std::pair<unsigned, unsigned>> levels;
        uint32_t total;
    };
    // Halving goes on while the smaller side is above 50: 62 x 50 stops, whereas 51 x 5000 is
    // still halved, to 25 x 2500, with odd sizes rounded down. The total is larger than the number
    // of reports: 1000 x 800 reports four times out of 10. The 0 for 40 x 40 is not compared,
    // since a single level makes no report.
    const Row rows[] = {
        {1000, 800, {{1000, 800}, {500, 400}, {250, 200}, {125, 100}, {62, 50}}, 10},
        {51, 5000, {{51, 5000}, {25, 2500}}, 6},
        {40, 40, {{40, 40}}, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.width << "x" << r.height);
        const DImage source = makeImage(r.width, r.height, 2);
        DImagePyramid pyramid;
        watch(pyramid);
        pyramid.createFrom(source);
        g_probed = nullptr;

        EXPECT_FALSE(pyramid.isBusy());
        EXPECT_TRUE(g_busyAnswersHeld);
        EXPECT_EQ(pyramid.position(), 0u);
        ASSERT_EQ(pyramid.size(), r.levels.size());
        // Level 0 is the source itself and is not reported, so five levels give four reports,
        // numbered from 1.
        ASSERT_EQ(g_reports.size(), r.levels.size() - 1);
        for (size_t i = 0; i < g_reports.size(); ++i) {
            EXPECT_EQ(g_reports[i], std::make_pair(uint32_t(i + 1), r.total));
            EXPECT_EQ(g_texts[i], "Constructing pyramid, level " + std::to_string(i + 1));
        }
        // Equal bitmap pointers mean that level 0 shares the source's pixels instead of copying
        // them.
        EXPECT_EQ(pyramid.imageAt(0).bitmap(), source.bitmap());
        for (unsigned k = 0; k < pyramid.size(); ++k) {
            const DImage &level = pyramid.imageAt(k);
            EXPECT_EQ(level.width(), r.levels[k].first);
            EXPECT_EQ(level.height(), r.levels[k].second);
            if (k == 0)
                continue;
            // Made from the level before, with planes of its own.
            EXPECT_TRUE(samePlanes(level, pyramid.imageAt(k - 1).halfSize()));
            for (unsigned j = 0; j < k; ++j)
                for (unsigned c = 0; c < 2; ++c)
                    EXPECT_NE(level.plane(int(c)), pyramid.imageAt(j).plane(int(c)));
        }
    }
}

TEST(DImagePyramid, EmptyImageAndRebuilds)
{
    DImagePyramid pyramid;
    watch(pyramid);
    pyramid.createFrom(DImage());
    g_probed = nullptr;
    // Either no level or one empty level is accepted here; what counts is that the pyramid answers
    // as empty and idle, without a report.
    EXPECT_LE(pyramid.size(), 1u);
    EXPECT_TRUE(g_reports.empty());
    EXPECT_TRUE(pyramid.isEmpty());
    EXPECT_FALSE(pyramid.isBusy());

    // A new build replaces the levels, also when it starts from one of them.
    pyramid.createFrom(makeImage(400, 200));
    ASSERT_EQ(pyramid.size(), 3u);
    // Leaves position 0 on purpose, so that the position check after the rebuild shows that
    // createFrom resets it.
    EXPECT_TRUE(pyramid.next());
    // The argument is one of the levels about to be replaced, so its pixels have to outlive the
    // old levels. Starting from 200 x 100 leaves one halving, to 100 x 50.
    pyramid.createFrom(pyramid.imageAt(1));
    ASSERT_EQ(pyramid.size(), 2u);
    EXPECT_EQ(pyramid.position(), 0u);
    EXPECT_EQ(pyramid.imageAt(0).width(), 200u);
    EXPECT_EQ(pyramid.imageAt(1).width(), 100u);

    pyramid.clear();
    EXPECT_TRUE(pyramid.isEmpty());
}

TEST(DImagePyramid, MovesBetweenLevels)
{
    DImagePyramid pyramid;
    pyramid.createFrom(makeImage(400, 400));
    // The widths are 400, 200, 100 and 50. A failed previous() at level 0 must leave the position
    // where it is.
    ASSERT_EQ(pyramid.size(), 4u);
    EXPECT_FALSE(pyramid.previous());
    EXPECT_EQ(pyramid.position(), 0u);
    EXPECT_TRUE(pyramid.next());
    EXPECT_TRUE(pyramid.next());
    EXPECT_EQ(pyramid.image().width(), 100u);
    EXPECT_TRUE(pyramid.previous());
    EXPECT_EQ(pyramid.image().width(), 200u);
    EXPECT_TRUE(pyramid.toFirst());
    EXPECT_EQ(pyramid.image().width(), 400u);
}

// ---- level choice ------------------------------------------------------------------------------

TEST(DImagePyramid, LevelChoice)
{
    DImagePyramid pyramid;
    // Pages are appended directly, without createFrom, which gives exactly 1000 x 800, 500 x 400
    // and 250 x 200. The choice depends on sizes alone, so the samples are not filled.
    for (unsigned w : {1000u, 500u, 250u})
        pyramid.appendPage(DImage(w, w * 4 / 5, 8, 1));

    struct Row {
        unsigned width, height, covering, inside;
    };
    // One side is enough to cover a target: 250 x 200 covers 600 x 100 by its height, but neither
    // of its sides reaches 300 x 300, so level 1 is taken there. Lying inside needs both sides:
    // for 600 x 100 no level fits and the coarsest, 2, is the answer. If nothing covers, as for
    // 2000 x 2000, the answer is level 0. Equal sizes satisfy both, as 500 x 400 shows.
    const Row rows[] = {
        {300, 300, 1, 2},
        {600, 100, 2, 2},
        {2000, 2000, 0, 0},
        {600, 450, 0, 1},
        {100, 100, 2, 2},
        {5000, 5000, 0, 0},
        {500, 400, 1, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.width << "x" << r.height);
        EXPECT_EQ(pyramid.coarsestLevelCovering(r.width, r.height), r.covering);
        EXPECT_EQ(pyramid.largestLevelInside(r.width, r.height), r.inside);
    }

    DImagePyramid single;
    single.appendPage(DImage(1000, 800, 8, 1));
    EXPECT_EQ(single.largestLevelInside(10, 10), 0u);
    EXPECT_EQ(single.coarsestLevelCovering(10, 10), 0u);
}

// ---- from a file --------------------------------------------------------------------------------

std::string writeGreyTiff(unsigned w, unsigned h)
{
    const std::string path = testing::TempDir() + "dimagepyramid_grey.tif";
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tif, nullptr);
    // EXPECT_NE does not leave the function, and ASSERT_NE cannot be used in one that returns a
    // value, so the null handle is caught here. The caller's load then fails.
    if (!tif)
        return path;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
    std::vector<uint8_t> row(w);
    // For the 120 x 100 image used below the largest sample is 119 + 99 = 218, so nothing wraps.
    for (unsigned y = 0; y < h; ++y) {
        for (unsigned x = 0; x < w; ++x)
            row[x] = uint8_t(x + y);
        TIFFWriteScanline(tif, row.data(), y, 0);
    }
    TIFFClose(tif);
    return path;
}

TEST(DImagePyramid, FromFile)
{
    DImagePyramid pyramid;
    ASSERT_TRUE(pyramid.fromFile(writeGreyTiff(120, 100)));
    ASSERT_EQ(pyramid.size(), 2u);
    EXPECT_EQ(pyramid.imageAt(1).width(), 60u);
    // Index 3 * 120 + 5 is column 5 of row 3, written as 5 + 3 = 8.
    EXPECT_EQ(pyramid.imageAt(0).plane(0)[3 * 120 + 5], 8);

    // The pyramid still holds two levels here, so size 0 afterwards shows that a failed load drops
    // the old content.
    EXPECT_FALSE(pyramid.fromFile(testing::TempDir() + "dimagepyramid_missing.tif"));
    EXPECT_EQ(pyramid.size(), 0u);
}

// ---- resizing through the pyramid ----------------------------------------------------------------

TEST(DImageResampleViaPyramid, ChoosesLevelOrPlainResampling)
{
    struct Row {
        unsigned srcW, srcH, width, height;
        bool keepAspect;
        ResampleMethod method;
        int halvings;  // the level resampled from; -1: plain DImage::resample
        unsigned expectW, expectH;
    };
    // The first two rows sit on either side of a limit on the side length: 4096 x 4096 is
    // resampled directly, while 4097 x 100, with far fewer pixels, goes through a level. A level
    // is also skipped when none below the source covers the target: 6000 x 300 halves to 3000 x
    // 150, and neither side reaches 4000 x 300. For 10000 x 2000, 2500 x 2500 qualifies by its
    // height alone.
    const Row rows[] = {
        {4096, 4096, 100, 100, false, ResampleNearest, -1, 100, 100},
        {4097, 100, 1000, 24, false, ResampleBilinear, 1, 1000, 24},
        {5000, 5000, 10000, 10000, false, ResampleNearest, -1, 10000, 10000},
        {5000, 5000, 10000, 2000, false, ResampleNearest, 1, 10000, 2000},
        {8000, 6000, 1000, 1000, true, ResampleBicubic, 3, 1000, 750},
        {6000, 300, 4000, 300, false, ResampleBilinear, -1, 4000, 300},
        // The levels end where the smaller side reaches 50, although
        // further halvings (to 156 x 3) would still cover the target.
        {20000, 100, 100, 2, false, ResampleBilinear, 1, 100, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.srcW << "x" << r.srcH << " to " << r.width << "x"
                                        << r.height);
        const DImage source = makeImage(r.srcW, r.srcH);
        const DImage result = source.resampleViaPyramid(r.width, r.height, r.method, r.keepAspect);
        ASSERT_EQ(result.width(), r.expectW);
        ASSERT_EQ(result.height(), r.expectH);
        DImage expected;
        if (r.halvings < 0) {
            expected = source.resample(r.width, r.height, r.method, r.keepAspect);
        } else {
            // The expected image is rebuilt by hand from repeated halfSize() calls. The aspect
            // ratio is already worked into expectW and expectH, as with 1000 x 750 for a 1000 x
            // 1000 request, so the final resample must not apply it again.
            DImage level = source;
            for (int i = 0; i < r.halvings; ++i)
                level = level.halfSize();
            expected = level.resample(r.expectW, r.expectH, r.method, false);
        }
        EXPECT_TRUE(samePlanes(result, expected));
    }
}

TEST(DImageResampleViaPyramid, ExactLevelKeepsTheAveragesAndTheSourceDescription)
{
    DImage source = makeImage(8000, 6000);
    source.bitmap()->info.resUnits = 5;
    source.bitmap()->info.xRes = 0.25;
    source.bitmap()->info.imageMode = 1;
    source.tags().setTagDouble("pixel_resolution_x", 0.5);
    source.tags().setTagDouble("pixel_resolution_y", 0.5);
    source.tags().setTag("note", "kept");

    // Three halvings of 8000 x 6000 give exactly 1000 x 750. The level is then the result as it
    // stands, and the bicubic method must leave no trace in the samples.
    const DImage result = source.resampleViaPyramid(1000, 750, ResampleBicubic, false);
    const DImage averaged = source.halfSize().halfSize().halfSize();
    ASSERT_EQ(averaged.width(), 1000u);
    EXPECT_TRUE(samePlanes(result, averaged));
    EXPECT_EQ(result.bitmap()->info.resUnits, 5u);
    EXPECT_EQ(result.bitmap()->info.xRes, 0.25);
    EXPECT_EQ(result.bitmap()->info.width, 1000u);
    EXPECT_EQ(result.bitmap()->info.height, 750u);
    // Each result pixel spans 8000 / 1000 = 8 source pixels, so the size per pixel grows from 0.5
    // to 4.0. The header's xRes, in contrast, is carried over unchanged; only width and height
    // follow the new size.
    EXPECT_DOUBLE_EQ(result.tags().getTagDouble("pixel_resolution_x"), 4.0);
    EXPECT_DOUBLE_EQ(result.tags().getTagDouble("pixel_resolution_y"), 4.0);
    EXPECT_EQ(result.tags().getTag("note"), "kept");
    // The source is untouched.
    EXPECT_EQ(source.width(), 8000u);
    EXPECT_DOUBLE_EQ(source.tags().getTagDouble("pixel_resolution_x"), 0.5);
}

TEST(DImageResampleViaPyramid, SharedCopiesAndEmptySources)
{
    const DImage source = makeImage(5000, 4200);
    // The source is wide enough for the pyramid, yet a request for its own size returns the same
    // bitmap, and so does a request of 0 x 0. Comparing pointers shows that no pixels were copied.
    EXPECT_EQ(source.resampleViaPyramid(5000, 4200, ResampleBilinear, false).bitmap(),
              source.bitmap());
    EXPECT_EQ(source.resampleViaPyramid(0, 0, ResampleBilinear, true).bitmap(), source.bitmap());
    EXPECT_TRUE(DImage().resampleViaPyramid(10, 10, ResampleBilinear, false).isEmpty());
}

} // namespace
