// The worker pool and the work it takes: every band made once, failures
// answered, and the half-size levels, the pyramid and every resampling
// method giving the bytes of the one-thread path, on odd sizes, single rows
// and more bands asked for than there are rows.

#include "dhistogram.h"
#include "dimagepyramid.h"
#include "dresample.h"
#include "kovparallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Sets the pool's configuration for one scope.
class ConfigScope {
public:
    // The old configuration is read in the initialiser list, before the new one replaces it. The
    // default smallest band of 1 lets even tiny images be split; with a larger one the small cases
    // could fall back to a single band and compare that path with itself.
    explicit ConfigScope(unsigned threads, uint64_t minimumBandWork = 1)
        : m_saved(kov::parallelConfig())
    {
        kov::ParallelConfig config;
        config.threads = threads;
        config.minimumBandWork = minimumBandWork;
        kov::setParallelConfig(config);
    }
    // Scopes may overlap, as two do in BandsCoverTheItemsInOrder. They end in reverse order, so
    // each puts back what it found.
    ~ConfigScope() { kov::setParallelConfig(m_saved); }

private:
    kov::ParallelConfig m_saved;
};

// The configurations compared with one thread: a few threads with bands as
// small as one row, and far more threads than any test image has rows.
struct Spread {
    const char *name;
    unsigned threads;
};
const Spread kSpreads[] = {{"7 threads", 7}, {"bands above rows", 300}};

// Depth alone does not fix the format: 16 bits may be signed or unsigned, and 32 bits integer or
// float, so the pixel type goes with it.
struct SampleKind {
    const char *name;
    unsigned depth;
    unsigned pixelType;
};
const SampleKind kTypedKinds[] = {{"u8", 8, kov::PixelUnsigned},  {"u16", 16, kov::PixelUnsigned},
                                  {"s16", 16, kov::PixelSigned},  {"u32", 32, kov::PixelUnsigned},
                                  {"f32", 32, kov::PixelFloat},   {"f64", 64, kov::PixelFloat}};

// Samples that depend on position and channel; floats get finite values.
DImage makeImage(unsigned w, unsigned h, const SampleKind &kind, unsigned channels = 2)
{
    DImage image(w, h, kind.depth, channels);
    EXPECT_FALSE(image.isEmpty());
    // The constructor is given only the depth, so the pixel type is set afterwards, before the
    // samples are written.
    image.bitmap()->info.pixelType = kind.pixelType;
    // The seed depends on the size alone, so equal arguments give equal images. The state runs on
    // from one channel to the next, which makes the planes differ.
    uint32_t state = 12345u + w * 7u + h;
    for (unsigned c = 0; c < channels; ++c) {
        uint8_t *p = image.plane(int(c));
        const uint64_t bytes = planeSizeInBytes(image.bitmap());
        for (uint64_t i = 0; i < bytes; ++i) {
            state = state * 1103515245u + 12345u;
            // Takes bits 16 to 23 of the state, because the low bits of such a generator repeat
            // after short periods.
            p[i] = uint8_t(state >> 16);
        }
        // Random bytes could form infinities or not-a-numbers, so float planes are written again
        // with values from -5000 to about 9286, plus the channel number.
        if (kind.pixelType == kov::PixelFloat) {
            const uint64_t n = uint64_t(w) * h;
            for (uint64_t i = 0; i < n; ++i) {
                const double v = double((i * 2654435761u) % 100000) / 7.0 - 5000.0 + c;
                if (kind.depth == 32)
                    reinterpret_cast<float *>(p)[i] = float(v);
                else
                    reinterpret_cast<double *>(p)[i] = v;
            }
        }
    }
    return image;
}

::testing::AssertionResult sameBytes(const DImage &a, const DImage &b)
{
    // Geometry is compared first, because the plane size of a is then used to read both images.
    if (a.width() != b.width() || a.height() != b.height() || a.channels() != b.channels()
        || a.depth() != b.depth() || a.isEmpty() != b.isEmpty())
        return ::testing::AssertionFailure() << "geometry differs";
    const uint64_t size = planeSizeInBytes(a.bitmap());
    // The comparison is of raw bytes, so float results must agree to the last bit and not merely
    // within a tolerance.
    for (unsigned c = 0; c < a.channels(); ++c)
        if (size && std::memcmp(a.plane(int(c)), b.plane(int(c)), size) != 0)
            return ::testing::AssertionFailure() << "channel " << c << " differs";
    return ::testing::AssertionSuccess();
}

TEST(ParallelBands, EveryBandOnceAndFailuresAnswered)
{
    ConfigScope scope(8);
    for (uint32_t bands : {1u, 2u, 7u, 64u, 1000u}) {
        // One counter for each band, since in a plain total a band made twice could hide another
        // left out. They are atomic because bands may run on different threads.
        std::vector<std::atomic<int>> made(bands);
        EXPECT_TRUE(kov::runBands(bands, [&](uint32_t b) { ++made[b]; }));
        for (uint32_t b = 0; b < bands; ++b)
            EXPECT_EQ(made[b].load(), 1) << bands << " bands, band " << b;
    }
    // A throwing band fails the piece and keeps the others.
    std::atomic<int> count{0};
    // The exception must not leave runBands but turn into a false result. The counter is raised
    // before the throw, so band 5 is included in the 16.
    EXPECT_FALSE(kov::runBands(16, [&](uint32_t b) {
        ++count;
        if (b == 5)
            throw std::runtime_error("band");
    }));
    EXPECT_EQ(count.load(), 16);
    // Bands that split their own work again.
    std::atomic<int> inner{0};
    // With 8 threads and 8 outer bands, every thread may already be inside an outer band when the
    // inner ones are asked for. If those waited for a free worker, the call would never return. 8
    // x 8 inner bands make 64.
    EXPECT_TRUE(kov::runBands(8, [&](uint32_t) { kov::runBands(8, [&](uint32_t) { ++inner; }); }));
    EXPECT_EQ(inner.load(), 64);
    // No bands is a success in which the function is not called.
    EXPECT_TRUE(kov::runBands(0, [](uint32_t) { FAIL(); }));
}

TEST(ParallelBands, BandsCoverTheItemsInOrder)
{
    for (uint64_t items : {0ull, 1ull, 3ull, 17ull}) {
        for (uint32_t bands : {1u, 2u, 5u, 40u}) {
            uint64_t next = 0;
            for (uint32_t b = 0; b < bands; ++b) {
                // Each band must begin where the one before ended, which rules out gaps and
                // overlaps. With 3 items in 40 bands most bands are empty, and the rule still has
                // to hold.
                EXPECT_EQ(kov::bandBegin(b, bands, items), next);
                next = kov::bandEnd(b, bands, items);
            }
            EXPECT_EQ(next, items);
        }
    }
    ConfigScope one(1);
    // One thread means one band, however much work there is.
    EXPECT_EQ(kov::bandCount(uint64_t(1) << 40, 1000), 1u);
    ConfigScope many(300, 10);
    // At least 10 units of work for each band: 1000 would allow 100 bands, but there are only 3
    // items. Below, 35 / 10 gives 3 and 19 / 10 gives 1, rounded down.
    EXPECT_EQ(kov::bandCount(1000, 3), 3u);
    EXPECT_EQ(kov::bandCount(35, 100), 3u);
    EXPECT_EQ(kov::bandCount(19, 100), 1u);
}

TEST(ParallelHalfSize, SameBytesAsOneThread)
{
    struct Case {
        unsigned w, h;
    };
    const Case sizes[] = {{3, 2}, {2, 3}, {5, 3}, {101, 67}, {2, 41}, {257, 2}};
    std::vector<SampleKind> kinds(std::begin(kTypedKinds), std::end(kTypedKinds));
    // The packed depths put samples across or inside bytes, so with odd widths a row may end in
    // the middle of a byte.
    kinds.push_back({"packed 1", 1, kov::PixelUnsigned});
    kinds.push_back({"packed 4", 4, kov::PixelUnsigned});
    kinds.push_back({"packed 12", 12, kov::PixelUnsigned});
    for (const SampleKind &kind : kinds) {
        for (const Case &size : sizes) {
            SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(size.w) + "x"
                         + std::to_string(size.h));
            const DImage source = makeImage(size.w, size.h, kind);
            DImage expected;
            {
                ConfigScope one(1);
                expected = source.halfSize();
            }
            // Without this, two empty results would count as equal and the case would prove
            // nothing.
            ASSERT_FALSE(expected.isEmpty());
            for (const Spread &spread : kSpreads) {
                ConfigScope scope(spread.threads);
                EXPECT_TRUE(sameBytes(source.halfSize(), expected)) << spread.name;
            }
        }
    }
}

TEST(ParallelPyramid, EveryLevelAsOneThread)
{
    const DImage source = makeImage(333, 211, kTypedKinds[1], 3);
    DImagePyramid expected;
    {
        ConfigScope one(1);
        expected.createFrom(source);
    }
    for (const Spread &spread : kSpreads) {
        ConfigScope scope(spread.threads);
        DImagePyramid pyramid;
        pyramid.createFrom(source);
        // The loop below uses the level number for both pyramids, so a different number of levels
        // has to end the test here.
        ASSERT_EQ(pyramid.size(), expected.size());
        for (unsigned level = 0; level < pyramid.size(); ++level)
            EXPECT_TRUE(sameBytes(pyramid.imageAt(level), expected.imageAt(level)))
                << spread.name << " level " << level;
    }
}

TEST(ParallelResample, EveryMethodAndOrderAsOneThread)
{
    struct Case {
        const char *name;
        unsigned srcW, srcH, dstW, dstH;
    };
    // Reductions and enlargements that take each order of the passes, the
    // interleaved strips and the whole intermediate plane.
    const Case cases[] = {
        {"reduce by 4", 203, 157, 51, 39},   {"enlarge by 2", 37, 23, 75, 47},
        {"one row", 301, 1, 77, 1},          {"to one row", 64, 50, 33, 1},
        {"wide to tall", 300, 64, 30, 200},  {"tall to wide", 64, 300, 200, 30},
        {"strong reduction", 400, 380, 19, 21}, {"one column", 1, 90, 1, 31},
    };
    // With 6 sample kinds, 8 sizes, 3 methods and 2 thread settings, this makes 288 comparisons.
    const ResampleMethod methods[] = {ResampleNearest, ResampleBilinear, ResampleBicubic};
    for (const SampleKind &kind : kTypedKinds) {
        for (const Case &c : cases) {
            const DImage source = makeImage(c.srcW, c.srcH, kind);
            for (ResampleMethod method : methods) {
                SCOPED_TRACE(std::string(kind.name) + " " + c.name + " method "
                             + std::to_string(int(method)));
                DImage expected;
                {
                    ConfigScope one(1);
                    expected = source.resample(c.dstW, c.dstH, method, false);
                }
                ASSERT_FALSE(expected.isEmpty());
                for (const Spread &spread : kSpreads) {
                    ConfigScope scope(spread.threads);
                    EXPECT_TRUE(sameBytes(source.resample(c.dstW, c.dstH, method, false), expected))
                        << spread.name;
                }
            }
        }
    }
}

TEST(ParallelResample, SinglePassesAsOneThread)
{
    const unsigned srcW = 97, srcH = 61, dstW = 40, dstH = 23;
    const DImage source = makeImage(srcW, srcH, kTypedKinds[1], 1);
    const auto *in = reinterpret_cast<const uint16_t *>(source.plane(0));
    // Runs one pass alone: the horizontal one turns 97 x 61 into 40 x 61, the vertical one 97 x 61
    // into 97 x 23. Outputs start at 7, so a sample that one run writes and another skips shows as
    // a difference, unless its value is 7 itself.
    const auto run = [&](bool horizontal, unsigned threads) {
        ConfigScope scope(threads);
        DTriangleFilter<float> filter;
        std::vector<uint16_t> out(size_t(horizontal ? dstW : srcW) * (horizontal ? srcH : dstH), 7);
        const bool ok = horizontal
                            ? filterPassX(in, srcW, srcH, srcW, out.data(), dstW, srcH, dstW, filter, 1.0f)
                            : filterPassY(in, srcW, srcH, srcW, out.data(), srcW, dstH, srcW, filter, 1.0f);
        EXPECT_TRUE(ok);
        return out;
    };
    for (bool horizontal : {true, false}) {
        const std::vector<uint16_t> expected = run(horizontal, 1);
        for (const Spread &spread : kSpreads)
            EXPECT_EQ(run(horizontal, spread.threads), expected) << spread.name << horizontal;
    }
}

TEST(ParallelHistogram, SameRangeAndCountsAsOnePass)
{
    std::vector<SampleKind> kinds(std::begin(kTypedKinds), std::end(kTypedKinds));
    kinds.push_back({"s32", 32, kov::PixelSigned});
    kinds.push_back({"s8", 8, kov::PixelSigned});
    for (const SampleKind &kind : kinds) {
        // With 37 rows these widths give 37, 259 and 44437 samples, from almost nothing to share
        // out up to a real load.
        for (unsigned w : {1u, 7u, 1201u}) {
            DImage image = makeImage(w, 37, kind, 1);
            const uint64_t n = uint64_t(w) * 37;
            // A not-a-number amid the floats must stay out of the range.
            if (kind.pixelType == kov::PixelFloat && n > 5) {
                if (kind.depth == 32)
                    reinterpret_cast<float *>(image.plane(0))[n / 2] = std::nanf("");
                else
                    reinterpret_cast<double *>(image.plane(0))[n / 2] = std::nan("");
            }
            // 77 is odd, so the mask runs through all 256 byte values once in every 256 samples,
            // in scattered order.
            std::vector<uint8_t> mask(n);
            for (uint64_t i = 0; i < n; ++i)
                mask[i] = uint8_t(i * 77);
            for (const uint8_t *m : {static_cast<const uint8_t *>(nullptr), static_cast<const uint8_t *>(mask.data())}) {
                SCOPED_TRACE(std::string(kind.name) + " width " + std::to_string(w)
                             + (m ? " masked" : ""));
                DHistogram expected;
                {
                    ConfigScope one(1);
                    // The one-thread result comes from compute() and the others from the
                    // constructor, so this also holds the two ways in to the same answer.
                    expected.compute(kind.depth, image.plane(0), n, kind.pixelType, m);
                }
                for (const Spread &spread : kSpreads) {
                    ConfigScope scope(spread.threads);
                    const DHistogram h(kind.depth, image.plane(0), n, kind.pixelType, m);
                    EXPECT_EQ(h.bins(), expected.bins()) << spread.name;
                    EXPECT_EQ(h.rangeKnown(), expected.rangeKnown());
                    // The doubles are compared by their bits: a not-a-number equals itself here,
                    // and 0.0 differs from -0.0, neither of which == would give.
                    for (auto pair : {std::make_pair(h.min(), expected.min()),
                                      std::make_pair(h.max(), expected.max()),
                                      std::make_pair(h.offset(), expected.offset()),
                                      std::make_pair(h.scale(), expected.scale())})
                        EXPECT_EQ(std::memcmp(&pair.first, &pair.second, sizeof(double)), 0)
                            << spread.name << " " << pair.first << " " << pair.second;
                }
            }
        }
    }
}

} // namespace
