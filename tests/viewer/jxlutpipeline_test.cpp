// The look-up-table pipeline: histograms counted from a pyramid level, the
// four generators, the three modifiers and the order in which the image
// manager applies them. Images are built in memory.
#include <gtest/gtest.h>

#include <QRect>

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "jximagemanager.h"
#include "jxlutgenerators.h"
#include "jxlutmodifiers.h"

namespace {

constexpr int kNone = 0;
constexpr int kStretch = 1;
constexpr int kTolerance = 2;
constexpr int kEqualize = 3;

// A one-channel image of `depth` bits whose samples are `values`, repeated
// to fill width x height.
DImage makeImage(unsigned width, unsigned height, unsigned depth,
                 const std::vector<unsigned> &values)
{
    DImage image(width, height, depth, 1);
    uint8_t *plane = image.plane(0);
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        const unsigned v = values[i % values.size()];
        if (depth == 16) {
            const uint16_t sample = static_cast<uint16_t>(v);
            std::memcpy(plane + 2 * i, &sample, 2);
        } else {
            plane[i] = static_cast<uint8_t>(v);
        }
    }
    return image;
}

std::vector<unsigned> ramp(unsigned first, unsigned last)
{
    std::vector<unsigned> values;
    for (unsigned v = first; v <= last; ++v)
        values.push_back(v);
    return values;
}

// Shows the image in the manager and rebuilds the tables with the generator.
void show(JXImageManager &manager, const DImage &image, int generator)
{
    manager.pyramid.createFrom(image);
    manager.computeHistogram(QRect(), 0);
    manager.setEnhancement(generator);
}

JXLevelsLutModifier *levelsOf(JXImageManager &manager)
{
    return static_cast<JXLevelsLutModifier *>(manager.modifiers[2]);
}

JXBrightnessContrastLutModifier *brightnessContrastOf(JXImageManager &manager)
{
    return static_cast<JXBrightnessContrastLutModifier *>(manager.modifiers[1]);
}

TEST(JXLutPipeline, GeneratorsAndModifiersInTheManagersOrder)
{
    JXImageManager manager;
    EXPECT_EQ(manager.enhancementNames(),
              QStringList({"None", "Stretch by Min/Max", "Stretch with tolerance", "Equalize"}));
    ASSERT_EQ(manager.modifiers.size(), 3);
    EXPECT_EQ(manager.modifiers[0]->name(), "Negative");
    EXPECT_EQ(manager.modifiers[1]->name(), "Brightness/Contrast");
    EXPECT_EQ(manager.modifiers[2]->name(), "Levels (Histogram adjustment)");
    for (const JXLutModifier *modifier : manager.modifiers) {
        EXPECT_FALSE(modifier->isEnabled());
        EXPECT_EQ(modifier->outputBits(), 8);
    }
    ASSERT_NE(levelsOf(manager), nullptr);
    ASSERT_NE(brightnessContrastOf(manager), nullptr);
    EXPECT_EQ(JXLiveEnhancement().name(), "noname");
}

TEST(JXLutPipeline, EightBitNoneIsTheIdentity)
{
    JXImageManager manager;
    show(manager, makeImage(64, 64, 8, ramp(0, 255)), kNone);
    ASSERT_EQ(manager.luts().size(), 2u);  // the channel and the table of slots that are off
    for (const auto &table : manager.luts()) {
        ASSERT_EQ(table.size(), 256u);
        for (unsigned j = 0; j < 256; ++j)
            ASSERT_EQ(table[j], j);
    }
}

// Entries of the channel's table after a generator ran on a 16-bit image.
struct GeneratorCase {
    const char *name;
    int generator;
    std::vector<unsigned> samples;
    std::vector<std::pair<unsigned, unsigned>> entries;  // index, value
};

TEST(JXLutPipeline, GeneratorsOnSixteenBitSamples)
{
    // 1000, 1500 and 2000 in bulk; 10 and 60000 far below 1 % of the peak.
    std::vector<unsigned> outliers;
    for (unsigned v : {1000u, 1500u, 2000u})
        outliers.insert(outliers.end(), 200, v);
    outliers.insert(outliers.end(), {10, 60000});

    const GeneratorCase cases[] = {
        {"full range", kNone, ramp(1000, 2000), {{0, 0}, {257, 1}, {32768, 127}, {65535, 255}}},
        {"min/max", kStretch, ramp(1000, 2000),
         {{0, 0}, {999, 0}, {1000, 0}, {1500, 128}, {2000, 255}, {65535, 255}}},
        // span 256: the one bin at 0, 255 bins above it at 255
        {"single bin", kStretch, {1000}, {{999, 0}, {1000, 0}, {1128, 128}, {1255, 255}}},
        {"tolerance", kTolerance, outliers,
         {{10, 0}, {1000, 0}, {1500, 128}, {2000, 255}, {60000, 255}}},
        {"min/max with outliers", kStretch, outliers, {{10, 0}, {11, 0}, {30005, 128}}},
        {"equalize", kEqualize, {5000}, {{0, 0}, {4999, 0}, {5000, 255}, {65535, 255}}},
    };
    for (const GeneratorCase &c : cases) {
        JXImageManager manager;
        show(manager, makeImage(128, 128, 16, c.samples), c.generator);
        ASSERT_EQ(manager.luts().size(), 2u) << c.name;
        ASSERT_EQ(manager.luts()[0].size(), 65536u) << c.name;
        for (const auto &entry : c.entries)
            EXPECT_EQ(manager.luts()[0][entry.first], entry.second)
                << c.name << " entry " << entry.first;
        // The table of slots that are off stays the full-range one.
        EXPECT_EQ(manager.luts()[1][65535], 255) << c.name;
        EXPECT_EQ(manager.luts()[1][32768], 127) << c.name;
    }
}

TEST(JXLutPipeline, EqualizeKeepsTheTableWhenEverySampleIsInBinZero)
{
    JXHistogramList histograms{DHistogram(8, 1)};
    const uint8_t zeros[16] = {};
    histograms[0].compute(8, zeros, sizeof zeros, 1);
    JXDisplayTableList tables{JXDisplayTable(256, 7)};
    JXLinearEqualizedLutGenerator().apply(&histograms, &tables);
    EXPECT_EQ(tables[0], JXDisplayTable(256, 7));

    // The base operation only makes room: one table per histogram, never shorter.
    JXDisplayTableList empty;
    JXLutGenerator().apply(&histograms, &empty);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0], JXDisplayTable(256, 0));
}

// Entries of the channel's table on an 8-bit ramp 0..255 with "None" and
// the modifiers set up by `setUp`.
struct ModifierCase {
    const char *name;
    std::function<void(JXImageManager &)> setUp;
    std::vector<std::pair<unsigned, unsigned>> entries;
};

TEST(JXLutPipeline, ModifiersOnTheIdentity)
{
    const ModifierCase cases[] = {
        {"negative", [](JXImageManager &m) { m.modifiers[0]->setEnabled(true); },
         {{0, 255}, {1, 254}, {100, 155}, {255, 0}}},
        {"neutral brightness/contrast",
         [](JXImageManager &m) { m.modifiers[1]->setEnabled(true); },
         {{0, 0}, {1, 1}, {128, 128}, {254, 254}, {255, 255}}},
        {"brightness +100",
         [](JXImageManager &m) {
             brightnessContrastOf(m)->setBrightness(100);
             m.modifiers[1]->setEnabled(true);
         },
         {{0, 255}, {1, 255}, {255, 255}}},
        {"brightness -100",
         [](JXImageManager &m) {
             brightnessContrastOf(m)->setBrightness(-100);
             m.modifiers[1]->setEnabled(true);
         },
         {{0, 0}, {128, 0}, {255, 0}}},
        {"contrast +100",
         [](JXImageManager &m) {
             brightnessContrastOf(m)->setContrast(100);
             m.modifiers[1]->setEnabled(true);
         },
         {{0, 0}, {127, 0}, {128, 255}, {255, 255}}},
        {"contrast -100",
         [](JXImageManager &m) {
             brightnessContrastOf(m)->setContrast(-100);
             m.modifiers[1]->setEnabled(true);
         },
         {{0, 128}, {200, 128}, {255, 128}}},
        // Negative runs first: its darkest display value is then 0 and
        // the full brightness shift lifts every entry to 255. The other
        // order would give 0 everywhere.
        {"negative before brightness",
         [](JXImageManager &m) {
             brightnessContrastOf(m)->setBrightness(100);
             m.modifiers[1]->setEnabled(true);
             m.modifiers[0]->setEnabled(true);
         },
         {{0, 255}, {255, 255}}},
        {"levels 50..100 for all",
         [](JXImageManager &m) {
             levelsOf(m)->setRange(0, 50, 100);
             m.modifiers[2]->setEnabled(true);
         },
         {{0, 0}, {50, 0}, {51, 5}, {75, 128}, {100, 255}, {255, 255}}},
        {"default levels",
         [](JXImageManager &m) { m.modifiers[2]->setEnabled(true); },
         {{0, 0}, {128, 128}, {254, 254}, {255, 255}}},
        // A channel's own range applies only while the selection is not "All".
        {"levels per channel",
         [](JXImageManager &m) {
             levelsOf(m)->setRange(0, 50, 100);
             levelsOf(m)->setRange(1, 0, 128);
             levelsOf(m)->setRangeIndex(1);
             m.modifiers[2]->setEnabled(true);
         },
         {{0, 0}, {64, 128}, {128, 255}}},
        {"empty levels range",
         [](JXImageManager &m) {
             levelsOf(m)->setRange(0, 100, 100);
             m.modifiers[2]->setEnabled(true);
         },
         {{0, 0}, {100, 0}, {200, 100}, {255, 155}}},
    };
    for (const ModifierCase &c : cases) {
        JXImageManager manager;
        show(manager, makeImage(64, 64, 8, ramp(0, 255)), kNone);
        c.setUp(manager);
        ASSERT_EQ(manager.luts().size(), 2u) << c.name;
        for (const auto &entry : c.entries)
            EXPECT_EQ(manager.luts()[0][entry.first], entry.second)
                << c.name << " entry " << entry.first;
        // Modifiers never touch the table of slots that are off.
        for (unsigned j = 0; j < 256; ++j)
            ASSERT_EQ(manager.luts()[1][j], j) << c.name;
    }
}

TEST(JXLutPipeline, LevelsKeepsTheDisplayHistogramsAndRanges)
{
    JXImageManager manager;
    show(manager, makeImage(16, 16, 8, {10, 60, 90}), kNone);
    JXLevelsLutModifier *levels = levelsOf(manager);
    levels->setRange(0, 50, 100);
    levels->setEnabled(true);

    ASSERT_EQ(levels->histogramsBefore().size(), 1u);
    ASSERT_EQ(levels->histogramsAfter().size(), 1u);
    const auto &before = levels->histogramsBefore()[0];
    const auto &after = levels->histogramsAfter()[0];
    EXPECT_EQ(before.binCount(10) + before.binCount(60) + before.binCount(90), 256u);
    // 10 -> 0, 60 -> 51, 90 -> 204
    EXPECT_GT(after.binCount(0), 0u);
    EXPECT_GT(after.binCount(51), 0u);
    EXPECT_GT(after.binCount(204), 0u);
    EXPECT_EQ(after.binCount(10), 0u);

    // Ranges grow with the channels and never shrink.
    levels->resizeChannels(3);
    EXPECT_EQ(levels->lowerBounds().size(), 4u);
    levels->resizeChannels(1);
    EXPECT_EQ(levels->lowerBounds().size(), 4u);
    EXPECT_EQ(levels->upperBounds()[3], 255.0);
    EXPECT_EQ(levels->lowerBound(2), 50.0);  // "All" is selected
}

TEST(JXLutPipeline, SetEnhancementIgnoresUnknownIndexes)
{
    JXImageManager manager;
    show(manager, makeImage(64, 64, 8, ramp(100, 200)), kStretch);
    const auto stretched = manager.luts();
    for (int index : {-1, 4, 1000}) {
        manager.setEnhancement(index);
        EXPECT_EQ(manager.currentGenerator, kStretch);
        EXPECT_EQ(manager.luts(), stretched);
    }
    // A bad index written directly falls back to "None".
    manager.currentGenerator = 17;
    manager.updateLuts();
    EXPECT_EQ(manager.currentGenerator, kNone);
    EXPECT_EQ(manager.luts()[0][200], 200);
}

TEST(JXLutPipeline, AreaHistograms)
{
    // Columns 0..31 hold 10, columns 32..63 hold 200.
    DImage image(64, 40, 8, 1);
    for (unsigned y = 0; y < 40; ++y) {
        std::memset(image.plane(0) + y * 64, 10, 32);
        std::memset(image.plane(0) + y * 64 + 32, 200, 32);
    }
    JXImageManager manager;
    manager.pyramid.createFrom(image);

    const struct {
        const char *name;
        QRect area;
        uint64_t low, high;  // counts of 10 and 200
    } cases[] = {
        {"whole level", QRect(0, 0, 64, 40), 32 * 40, 32 * 40},
        {"left half", QRect(0, 0, 32, 40), 32 * 40, 0},
        {"overhanging", QRect(48, 30, 100, 100), 0, 16 * 10},
        {"negative origin", QRect(-10, -10, 20, 20), 10 * 10, 0},
    };
    for (const auto &c : cases) {
        manager.computeHistogram(c.area, 0);
        ASSERT_EQ(manager.histograms().size(), 1u) << c.name;
        EXPECT_EQ(manager.histograms()[0].binCount(10), c.low) << c.name;
        EXPECT_EQ(manager.histograms()[0].binCount(200), c.high) << c.name;
    }

    // Areas without a sample inside keep the last counts.
    for (const QRect &outside : {QRect(64, 0, 10, 10), QRect(0, 40, 10, 10), QRect(-20, 0, 10, 10)}) {
        manager.computeHistogram(outside, 0);
        EXPECT_EQ(manager.histograms()[0].binCount(10), 10u * 10);
    }
    // A null area counts the whole level.
    manager.computeHistogram(QRect(), 0);
    EXPECT_EQ(manager.histograms()[0].binCount(10), 32u * 40);

    // A coarser zoom counts that level; a magnification counts level 0.
    manager.computeHistogram(QRect(), 5);
    EXPECT_EQ(manager.histograms()[0].binCount(10), 32u * 40);
}

TEST(JXLutPipeline, NothingWithoutAnImage)
{
    JXImageManager manager;
    manager.computeHistogram(QRect(), 0);
    manager.updateLuts();
    manager.setEnhancement(kEqualize);
    EXPECT_TRUE(manager.histograms().empty());
    EXPECT_TRUE(manager.luts().empty());
}

} // namespace
