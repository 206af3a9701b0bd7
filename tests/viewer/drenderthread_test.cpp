// Render kernels and pools: sample conversion per type, the colour mix, the
// magnifiers' taps, the band split, and threaded against single-threaded
// output. The kernels run over a context built from a DImage, so no image
// manager is needed.

#include "drenderthread.h"

#include "dhistogram.h"
#include "dimage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// Rendered pixels carry 0xFF in the top byte, so this value, with 0x12 there, can't be mistaken
// for output and marks pixels no kernel wrote.
constexpr uint32_t kSentinel = 0x12345678u;

// A display table whose entries differ per channel, so a mixed-up slot or
// index shows.
std::vector<unsigned char> patternTable(size_t entries, int channel)
{
    std::vector<unsigned char> table(entries);
    for (size_t i = 0; i < entries; ++i)
        table[i] = static_cast<unsigned char>(i * 7 + (i >> 8) * 3 + size_t(channel) * 50);
    return table;
}

// With this table a displayed byte equals its 8-bit sample, so tests can state expected colours as
// sample values.
std::vector<unsigned char> identityTable()
{
    std::vector<unsigned char> table(256);
    for (size_t i = 0; i < 256; ++i)
        table[i] = static_cast<unsigned char>(i);
    return table;
}

// Fills each channel's plane with the same samples, repeated from the start when there are fewer
// than w * h, so the list must not be empty. The pixel type is set by hand because the bit depth
// can't tell integers from floating point; the callers pass 1 for unsigned, 2 for signed and 3 for
// floating-point samples.
template <typename T>
DImage typedImage(unsigned w, unsigned h, unsigned channels, unsigned pixelType,
                  const std::vector<T> &samples)
{
    DImage image(w, h, unsigned(sizeof(T) * 8), channels);
    image.bitmap()->info.pixelType = pixelType;
    for (unsigned c = 0; c < channels; ++c) {
        T *plane = reinterpret_cast<T *>(image.plane(int(c)));
        for (size_t i = 0; i < size_t(w) * h; ++i)
            plane[i] = samples[i % samples.size()];
    }
    return image;
}

// A context over `level` writing into its own w x h pixels.
struct Render {
    DImage level;
    // Channel shown in each display slot, -1 for none. Slots 0 to 2 are red, green and blue, 4 is
    // yellow, 5 magenta and 6 cyan.
    int map[kDisplaySlots] = {0, 1, 2, -1, -1, -1, -1};
    std::vector<DHistogram> histograms;
    std::vector<std::vector<unsigned char>> tables;
    DRenderScratch scratch;
    DRenderContext context;
    std::vector<uint32_t> pixels;

    void prepare(uint32_t w, uint32_t h, uint32_t left = 0, uint32_t top = 0)
    {
        prepareRenderContext(context, level, map, histograms, tables, w, scratch);
        setRenderOrigin(context, left, top);
        // The target pointer is taken after this line because assign may move the buffer. A later
        // prepare therefore has to set it again.
        pixels.assign(size_t(w) * h, kSentinel);
        context.target = reinterpret_cast<uint8_t *>(pixels.data());
        // The stride counts bytes, four for each 32-bit pixel.
        context.targetStride = uint64_t(w) * 4;
        context.height = h;
    }
    void prepareMagnified(uint32_t w, uint32_t h, float scale, int mode, uint64_t left = 0,
                          uint64_t top = 0)
    {
        // The plain preparation runs first with origin 0, since left and top mean something else
        // here: they count magnified output pixels, not source pixels. At scale 2, left 1 starts
        // halfway into source column 0.
        prepare(w, h);
        context.zoomScale = scale;
        context.mode = mode;
        context.left = left;
        context.top = top;
        // Comes last because the taps are worked out from the scale, mode and origin set above.
        // After changing one of these, prepare again before rendering.
        prepareMagnification(context, scratch);
    }
    uint32_t red(uint32_t x, uint32_t y) const
    {
        return (pixels[size_t(y) * context.width + x] >> 16) & 0xFF;
    }
};

// ---- sample conversion ------------------------------------------------------------

struct TypeCase {
    const char *name;
    double offset;
    double scale;
    std::vector<double> samples;
    std::vector<uint32_t> indexes;  // expected table index of each sample
};

// Renders two equal rows so that the step to the next row is covered too. The three channels hold
// the same samples but use different tables, so one expected index predicts three different bytes,
// and a swapped channel or a wrong index gives another colour.
template <typename T>
void checkType(const TypeCase &tc, unsigned pixelType, size_t tableEntries)
{
    SCOPED_TRACE(tc.name);
    std::vector<T> samples;
    for (double v : tc.samples)
        samples.push_back(static_cast<T>(v));
    const unsigned n = unsigned(samples.size());
    Render r;
    r.level = typedImage<T>(n, 2, 3, pixelType, samples);
    for (int c = 0; c < 3; ++c)
        r.tables.push_back(patternTable(tableEntries, c));
    r.prepare(n, 2);
    // Set after prepare, which would otherwise replace them, so that the case alone decides how a
    // sample maps to its index: (sample - offset) * scale, cut to an integer and clamped to the
    // table.
    for (int k = 0; k < 3; ++k) {
        r.context.offset[k] = tc.offset;
        r.context.scale[k] = tc.scale;
    }
    renderRows(r.context, 0, 2);
    for (unsigned y = 0; y < 2; ++y)
        for (unsigned x = 0; x < n; ++x) {
            const uint32_t i = tc.indexes[x];
            const uint32_t expected = 0xFF000000u | uint32_t(r.tables[0][i]) << 16
                                      | uint32_t(r.tables[1][i]) << 8 | r.tables[2][i];
            EXPECT_EQ(r.pixels[size_t(y) * n + x], expected) << "sample " << tc.samples[x];
        }
}

TEST(RenderConversion, EveryTypeIndexesItsTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    checkType<uint8_t>({"u8", 0, 1, {0, 17, 255}, {0, 17, 255}}, 1, 256);
    checkType<uint16_t>({"u16", 0, 1, {0, 1000, 65535}, {0, 1000, 65535}}, 1, 65536);
    checkType<int8_t>({"s8", -128, 1, {-128, 0, 127}, {0, 128, 255}}, 2, 256);
    checkType<int16_t>({"s16", -32768, 1, {-32768, -1, 0, 32767}, {0, 32767, 32768, 65535}}, 2,
                       65536);
    // 500000 gives 127.5 and is cut to 127. 4e9 lies above the signed 32-bit range, so reading it
    // as signed would give index 0 and not 255.
    checkType<uint32_t>({"u32", 0, 255.0 / 1e6, {0, 500000, 1e6, 4e9}, {0, 127, 255, 255}}, 1,
                        256);
    checkType<int32_t>({"s32", -1000, 255.0 / 2000, {-5000, -1000, 0, 1000}, {0, 0, 127, 255}},
                       2, 256);
    // NaN has no place in the order of values and is shown as index 0, while the infinities clamp
    // to the two ends.
    checkType<float>(
        {"f32", 0, 255, {0, 0.5, 1, nan, -inf, inf, -0.5}, {0, 127, 255, 0, 0, 255, 0}}, 3, 256);
    checkType<double>({"f64", 0, 255, {0, 0.5, 1, nan, 1e300, -1e300}, {0, 127, 255, 0, 255, 0}},
                      3, 256);
}

TEST(RenderConversion, TableIndexClampsAndTruncates)
{
    // The last argument is the highest index, not the table size. Fractions are cut, not rounded,
    // so 254.9 stays at 254.
    EXPECT_EQ(displayTableIndex(std::nan(""), 0, 1, 255), 0u);
    EXPECT_EQ(displayTableIndex(-0.5, 0, 1, 255), 0u);
    EXPECT_EQ(displayTableIndex(254.9, 0, 1, 255), 254u);
    EXPECT_EQ(displayTableIndex(255.5, 0, 1, 255), 255u);
    EXPECT_EQ(displayTableIndex(32767, -32768, 1, 65535), 65535u);
}

TEST(RenderConversion, PairsWithoutConverterLeaveTheRowsAlone)
{
    // These images keep the pixel type the constructor gives them, unlike the 64-bit case in
    // checkType, which is marked as floating point. The sentinel has to survive in each pixel,
    // which shows that the rows are skipped and not cleared.
    for (unsigned depth : {64u, 12u}) {
        Render r;
        r.level = DImage(4, 4, depth, 3);
        r.tables.assign(3, patternTable(65536, 0));
        r.prepare(4, 4);
        renderRows(r.context, 0, 4);
        for (uint32_t p : r.pixels)
            EXPECT_EQ(p, kSentinel) << depth;
    }
}

TEST(RenderConversion, ShortTablesAndMissingChannelsNeverReadOutside)
{
    Render r;
    r.level = typedImage<uint16_t>(3, 1, 2, 1, {0, 300, 65535});
    // Sample 0 finds the 9, while 300 and 65535 lie past the 256 entries given and come out as 0.
    // Green and blue have no usable source and stay 0, but alpha is still written.
    r.tables = {std::vector<unsigned char>(256, 9)};  // a 256-entry table for 16-bit samples
    r.map[1] = 1;   // a channel without a table
    r.map[2] = 7;   // a channel the image lacks
    r.prepare(3, 1);
    renderRows(r.context, 0, 1);
    EXPECT_EQ(r.pixels[0], 0xFF090000u);
    EXPECT_EQ(r.pixels[1], 0xFF000000u);  // padded entries are 0
    EXPECT_EQ(r.pixels[2], 0xFF000000u);
}

// ---- colour mix ---------------------------------------------------------------------

TEST(RenderMix, SlotsMixByMaximum)
{
    struct Case {
        const char *name;
        int map[kDisplaySlots];
        uint32_t expected;  // channels 0, 1, 2 hold 10, 20, 30
    };
    const Case cases[] = {
        {"red alone", {0, -1, -1, -1, -1, -1, -1}, 0xFF0A0000u},
        {"yellow alone", {-1, -1, -1, -1, 0, -1, -1}, 0xFF0A0A00u},
        {"magenta alone", {-1, -1, -1, -1, -1, 1, -1}, 0xFF140014u},
        {"cyan alone", {-1, -1, -1, -1, -1, -1, 2}, 0xFF001E1Eu},
        {"rgb", {0, 1, 2, -1, -1, -1, -1}, 0xFF0A141Eu},
        {"yellow over rgb", {0, 1, 2, -1, 2, -1, -1}, 0xFF1E1E1Eu},
        {"slot 3 never read", {-1, -1, -1, 0, -1, -1, -1}, 0xFF000000u},
    };
    for (const Case &c : cases) {
        Render r;
        r.level = DImage(70, 40, 8, 3);
        for (int ch = 0; ch < 3; ++ch)
            std::memset(r.level.plane(ch), 10 * (ch + 1), 70 * 40);
        r.tables.assign(3, identityTable());
        std::memcpy(r.map, c.map, sizeof r.map);
        r.prepare(70, 40);
        renderRows(r.context, 0, 40);
        EXPECT_EQ(r.pixels.front(), c.expected) << c.name;
        EXPECT_EQ(r.pixels.back(), c.expected) << c.name;
    }
}

TEST(RenderMix, OriginSelectsTheArea)
{
    Render r;
    std::vector<uint8_t> samples(16 * 8);
    // The 128 samples are all different, so a displayed value names exactly one source pixel: 5 *
    // 16 + 7 is column 7 of row 5.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint8_t(i);
    r.level = typedImage<uint8_t>(16, 8, 1, 1, samples);
    r.tables = {identityTable()};
    r.map[1] = r.map[2] = -1;
    r.prepare(3, 2, 5, 4);
    renderRows(r.context, 0, 2);
    EXPECT_EQ(r.red(0, 0), 4u * 16 + 5);
    EXPECT_EQ(r.red(2, 1), 5u * 16 + 7);
}

// ---- magnification ---------------------------------------------------------------

DImage gridImage(unsigned w, unsigned h)
{
    std::vector<uint8_t> samples(size_t(w) * h);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x)
            samples[size_t(y) * w + x] = uint8_t(y * 100 + x * 10);
    return typedImage<uint8_t>(w, h, 1, 1, samples);
}

TEST(RenderMagnify, NearestTakesTheRoundedSource)
{
    Render r;
    r.level = gridImage(4, 2);
    r.tables = {identityTable()};
    r.map[1] = r.map[2] = -1;
    r.prepareMagnified(8, 4, 2.0f, 0);
    renderRowsMagnified(r.context, 0, 4);
    // The source is floor(p / 2 + 0.5). Output column 1 already gives 1, and column 7 gives 4,
    // which is clamped to the last column, 3.
    const uint32_t columns[] = {0, 1, 1, 2, 2, 3, 3, 3};
    const uint32_t rows[] = {0, 1, 1, 1};
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            EXPECT_EQ(r.red(x, y), rows[y] * 100 + columns[x] * 10) << x << "," << y;

    // Starting at output column 1, the pixels are columns 1, 2 and 3 of the row above and so take
    // sources 1, 1 and 2.
    r.prepareMagnified(3, 1, 2.0f, 0, 1, 0);
    renderRowsMagnified(r.context, 0, 1);
    EXPECT_EQ(r.red(0, 0), 10u);
    EXPECT_EQ(r.red(1, 0), 10u);
    EXPECT_EQ(r.red(2, 0), 20u);
}

TEST(RenderMagnify, SmoothTapsStayInsideAtTheEdges)
{
    Render r;
    r.level = typedImage<uint8_t>(4, 4, 1, 1, std::vector<uint8_t>(16, 0));
    // One bright pixel at column 1, row 1 on black makes each result the product of its two
    // weights, apart from the cut to whole numbers.
    r.level.plane(0)[1 * 4 + 1] = 250;
    r.tables = {identityTable()};
    r.map[1] = r.map[2] = -1;
    r.prepareMagnified(8, 8, 2.0f, 1);
    const DSmoothColumn &first = r.scratch.smoothColumns.front();
    EXPECT_EQ(first.previous, 0u);
    EXPECT_EQ(first.centre, 0u);
    EXPECT_EQ(first.next, 1u);
    const DSmoothColumn &last = r.scratch.smoothColumns.back();
    // Output column 7 rounds to source 4, beyond the edge. The previous tap steps back from that
    // 4, not from the clamped centre, and so lands on 3 as well.
    EXPECT_EQ(last.previous, 3u);
    EXPECT_EQ(last.centre, 3u);
    EXPECT_EQ(last.next, 3u);
    for (const DSmoothColumn &c : r.scratch.smoothColumns) {
        EXPECT_GE(c.weightPrevious, 0.0f);
        EXPECT_NEAR(c.weightPrevious + c.weightCentre + c.weightNext, 1.0f, 1e-6f);
    }

    renderRowsMagnified(r.context, 0, 8);
    // At (2, 2) the taps are 0, 1, 2 weighted 0.2, 0.6, 0.2 on both axes.
    EXPECT_EQ(r.red(2, 2), 90u);
    // At (0, 0) the previous tap is row and column 0 itself: 3/7, 3/7, 1/7.
    EXPECT_EQ(r.red(0, 0), 5u);
    EXPECT_EQ(r.red(7, 7), 0u);
}

// Results are cut to whole bytes, so weights that add up to slightly less than 1 would turn white
// into 254. Any such loss in either pass fails here.
TEST(RenderMagnify, SmoothKeepsAFlatWhiteArea)
{
    Render r;
    r.level = typedImage<uint8_t>(5, 5, 3, 1, std::vector<uint8_t>(25, 255));
    r.tables.assign(3, identityTable());
    for (float scale : {2.0f, 4.0f, 8.0f, 16.0f}) {
        r.prepareMagnified(uint32_t(5 * scale), uint32_t(5 * scale), scale, 1);
        renderRowsMagnified(r.context, 0, r.context.height);
        for (uint32_t p : r.pixels)
            for (int shift : {0, 8, 16})
                ASSERT_EQ((p >> shift) & 0xFF, 255u) << scale;
    }
}

// The magnifiers written out naively, one output pixel at a time, in the
// same single-precision steps: the kernels precompute taps, cache converted
// rows and work on several columns at once, and must still agree exactly.
struct NaiveMagnifier {
    // Reads just the level, map and tables, never the context or its scratch data, so a mistake in
    // the precomputed taps can't slip into the expected values too. It is a reference, so the
    // Render must outlive this object.
    const Render &r;
    float s;
    uint64_t left, top;

    static uint32_t toByte(float v)
    {
        // The small bias lifts a sum such as 254.9999, short through rounding alone, back over the
        // whole number before the fraction is cut.
        v += 1.0f / 1024.0f;
        return v > 0.0f ? (v >= 255.0f ? 255u : uint32_t(v)) : 0u;
    }
    uint32_t sample(int slot, uint32_t x, uint32_t y) const
    {
        // An empty slot gives 0, which can't win the maximum in pixel(). The sample is used
        // directly as the index, so this works for 8-bit images with 256-entry tables.
        const int ch = r.map[slot];
        if (ch < 0)
            return 0;
        return r.tables[size_t(ch)][r.level.plane(ch)[size_t(y) * r.level.width() + x]];
    }
    // Finds the three source positions along one axis and their weights. For scale 4 and position
    // 5 the centre is floor(1.75) = 1 and the reach 6; sources 0, 1 and 2 lie 5, 1 and 3 away,
    // which leaves 1, 5 and 3, or 1/9, 5/9 and 3/9 after division by the sum.
    static void taps(uint64_t position, float s, uint32_t size, bool clampFirst, uint32_t t[3],
                     float w[3])
    {
        const float pf = float(position);
        const float c = std::floor(pf / s + 0.5f);
        const uint32_t last = size - 1;
        const uint32_t centre = c < float(last) ? uint32_t(c) : last;
        // Rows step from the clamped centre, columns from the unclamped one.
        const float base = clampFirst ? float(centre) : c;
        t[0] = base - 1.0f <= 0.0f ? 0 : std::min(last, uint32_t(base - 1.0f));
        t[1] = centre;
        t[2] = std::min(last, uint32_t(base + 1.0f));
        const float reach = float(1.5 * double(s));
        float sum = 0;
        for (int i = 0; i < 3; ++i) {
            w[i] = reach - std::fabs(float(t[i]) * s - pf);
            sum += w[i];
        }
        // The sum depends on the position, 7 at position 0 and 5 at position 2 for scale 2, so
        // brightness would vary without this division.
        for (int i = 0; i < 3; ++i)
            w[i] /= sum;
    }
    uint32_t smoothValue(int slot, uint32_t x, uint32_t y) const
    {
        uint32_t ry[3], cx[3];
        float wy[3], wx[3];
        taps(top + y, s, r.level.height(), true, ry, wy);
        taps(left + x, s, r.level.width(), false, cx, wx);
        float vertical[3];
        // Blends the rows first, for each of the three source columns, and cuts to a byte before
        // the columns are blended. The order of the additions matters, here and below, because
        // floating-point sums can differ in their last bit when regrouped.
        for (int i = 0; i < 3; ++i)
            vertical[i] = float(toByte(float(sample(slot, cx[i], ry[2])) * wy[2]
                                       + float(sample(slot, cx[i], ry[1])) * wy[1]
                                       + float(sample(slot, cx[i], ry[0])) * wy[0]));
        return toByte(vertical[1] * wx[1] + vertical[0] * wx[0] + vertical[2] * wx[2]);
    }
    uint32_t nearestValue(int slot, uint32_t x, uint32_t y) const
    {
        const auto source = [this](uint64_t p, uint32_t size) {
            // Same rounding and clamping as the centre tap in taps(), compared as float so that a
            // position past the edge is clamped before it is converted.
            const float c = std::floor(float(p) / s + 0.5f);
            return c < float(size - 1) ? uint32_t(c) : size - 1;
        };
        return sample(slot, source(left + x, r.level.width()), source(top + y, r.level.height()));
    }
    uint32_t pixel(uint32_t x, uint32_t y, bool smooth) const
    {
        uint32_t v[kDisplaySlots];
        for (int k = 0; k < kDisplaySlots; ++k)
            v[k] = k == kUnusedSlot ? 0 : smooth ? smoothValue(k, x, y) : nearestValue(k, x, y);
        // Yellow feeds red and green, magenta red and blue, cyan green and blue.
        const uint32_t red = std::max({v[0], v[4], v[5]});
        const uint32_t green = std::max({v[1], v[4], v[6]});
        const uint32_t blue = std::max({v[2], v[5], v[6]});
        return 0xFF000000u | red << 16 | green << 8 | blue;
    }
};

TEST(RenderMagnify, MagnifiersMatchANaiveReference)
{
    // The fixed seed makes a failure repeatable.
    std::mt19937 random(11);
    std::vector<uint8_t> samples(37 * 23);
    for (uint8_t &v : samples)
        v = uint8_t(random());
    struct Case {
        const char *name;
        float scale;
        uint64_t left, top;
        uint32_t w, h;
        int map[kDisplaySlots];
    };
    // Each area ends exactly at the magnified right and bottom edges, for example 9 + 139 = 37 * 4
    // and 13 + 79 = 23 * 4, so the clamped taps are compared too.
    const Case cases[] = {
        {"rgb x2 from the corner", 2.0f, 0, 0, 74, 46, {0, 1, 2, -1, -1, -1, -1}},
        {"six colours x4 to the far edge", 4.0f, 9, 13, 139, 79, {0, -1, 2, -1, 1, 2, 0}},
        {"red alone x8", 8.0f, 100, 50, 196, 134, {1, -1, -1, -1, -1, -1, -1}},
    };
    for (const Case &c : cases) {
        for (int mode : {0, 1}) {
            Render r;
            r.level = typedImage<uint8_t>(37, 23, 3, 1, samples);
            for (int ch = 0; ch < 3; ++ch)
                r.tables.push_back(patternTable(256, ch));
            std::memcpy(r.map, c.map, sizeof r.map);
            r.prepareMagnified(c.w, c.h, c.scale, mode, c.left, c.top);
            renderRowsMagnified(r.context, 0, c.h);
            const NaiveMagnifier naive{r, c.scale, c.left, c.top};
            // Counting the differences gives one failure for each case and mode instead of one for
            // each wrong pixel.
            int bad = 0;
            for (uint32_t y = 0; y < c.h; ++y)
                for (uint32_t x = 0; x < c.w; ++x)
                    bad += r.pixels[size_t(y) * c.w + x] != naive.pixel(x, y, mode == 1);
            EXPECT_EQ(bad, 0) << c.name << (mode ? ", smooth" : ", nearest");
        }
    }
}

// ---- bands and pools ------------------------------------------------------------------

TEST(RenderBands, SplitsIntoCeilingBands)
{
    struct Case {
        uint32_t rows;
        int threads;
        std::vector<uint32_t> sizes;
    };
    // The band height is rows / threads rounded up, and the last band takes what is left: 33 rows
    // on 4 threads give 9, 9, 9 and 6. Rounding up can leave threads without work: 33 rows on 16
    // threads make 11 bands of 3.
    const Case cases[] = {
        {33, 4, {9, 9, 9, 6}},
        {100, 8, {13, 13, 13, 13, 13, 13, 13, 9}},
        {33, 16, std::vector<uint32_t>(11, 3)},
        {5, 1, {5}},
        {0, 4, {}},
    };
    for (const Case &c : cases) {
        const std::vector<DRenderBand> bands = renderBands(c.rows, c.threads);
        std::vector<uint32_t> sizes;
        uint32_t next = 0;
        for (const DRenderBand &b : bands) {
            // Each band must start where the one before ended, with endRow exclusive, so no row is
            // drawn twice or left out.
            EXPECT_EQ(b.firstRow, next);
            sizes.push_back(b.endRow - b.firstRow);
            next = b.endRow;
        }
        EXPECT_EQ(sizes, c.sizes) << c.rows << " rows, " << c.threads << " threads";
    }
    // 64 in the first argument or 32 in the second is still small enough to stay on the calling
    // thread, as is any size with a single thread. 65 with 33 is just past both limits.
    EXPECT_TRUE(rendersOnCallingThread(64, 1000, 4));
    EXPECT_TRUE(rendersOnCallingThread(1000, 32, 4));
    EXPECT_TRUE(rendersOnCallingThread(1000, 1000, 1));
    EXPECT_FALSE(rendersOnCallingThread(65, 33, 4));
}

TEST(RenderPool, ThreadedOutputEqualsSingleThreaded)
{
    std::mt19937 random(7);
    std::vector<uint16_t> samples(301 * 203);
    for (uint16_t &s : samples)
        s = uint16_t(random());
    const DImage level = typedImage<uint16_t>(301, 203, 3, 1, samples);

    struct Case {
        const char *name;
        DRenderPool::Kind kind;
        int mode;
        float scale;
        bool extended;
    };
    const Case cases[] = {
        {"scaled", DRenderPool::Scaled, 0, 1.0f, false},
        {"scaled six colours", DRenderPool::Scaled, 0, 1.0f, true},
        {"nearest", DRenderPool::Magnified, 0, 2.0f, false},
        {"smooth", DRenderPool::Magnified, 1, 4.0f, true},
    };
    for (const Case &c : cases) {
        std::vector<std::vector<uint32_t>> outputs;
        // The run with one thread comes first and serves as the reference for the other two. Both
        // output sizes, 290 by 197 and 500 by 300, are large enough that 4 and 16 threads really
        // share the work.
        for (int threads : {1, 4, 16}) {
            Render r;
            r.level = level;
            for (int ch = 0; ch < 3; ++ch)
                r.tables.push_back(patternTable(65536, ch));
            // Has to happen before the prepare calls below, which take the map as input.
            if (c.extended)
            {
                r.map[4] = 1;
                r.map[6] = 0;
            }
            if (c.kind == DRenderPool::Scaled)
                r.prepare(290, 197, 3, 5);
            else
                r.prepareMagnified(500, 300, c.scale, c.mode, 7, 9);
            // Declared after r, the pool is destroyed before it, while the pixels its workers draw
            // into still exist.
            DRenderPool pool(c.kind, threads);
            pool.render(r.context);
            pool.render(r.context);  // the workers serve a second render
            outputs.push_back(r.pixels);
        }
        // Equal outputs alone would prove little if the three runs left the same pixels unwritten,
        // so the reference must first be complete.
        for (uint32_t p : outputs[0])
            ASSERT_NE(p, kSentinel) << c.name;
        EXPECT_EQ(outputs[1], outputs[0]) << c.name << ", 4 threads";
        EXPECT_EQ(outputs[2], outputs[0]) << c.name << ", 16 threads";
    }
}

} // namespace
