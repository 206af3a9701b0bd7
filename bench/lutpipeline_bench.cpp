// How long does the display engine take to rebuild its display tables, and
// to count the histograms of one canvas tile? Both run on the GUI thread:
// the tables after every slider move of a modifier, and with dynamic
// enhancement both before every tile that is rendered.
//
// BM_UpdateLuts: one JXImageManager::updateLuts on a 3-channel image of
// 16-bit samples (65536-entry tables); arguments: generator index (0 "None",
// 1 "Stretch by Min/Max", 3 "Equalize") and modifiers (0 none, 1 Negative,
// Brightness/Contrast and Levels all enabled). Reports the time per call.
//
// BM_AreaHistogram: JXImageManager::computeHistogram over a 1024 x 1024 tile
// of a 2048 x 2048 level with 3 channels; argument: bits per sample (8, 16).
// Reports samples per second.
//
// Samples: a smooth pattern between 400 and 3400 with 7 bits of noise (8-bit
// samples are v / 16), as a 12-bit camera writes them.

#include "jximagemanager.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

DImage makeImage(unsigned width, unsigned height, unsigned depth)
{
    DImage image(width, height, depth, 3);
    for (unsigned c = 0; c < 3; ++c) {
        uint8_t *plane = image.plane(static_cast<int>(c));
        for (unsigned y = 0; y < height; ++y) {
            for (unsigned x = 0; x < width; ++x) {
                const uint64_t i = uint64_t(y) * width + x;
                const double v = 400 + 1500 * (1 + std::sin(0.013 * (x + 37 * c)) * std::cos(0.021 * y)) +
                                 double((uint32_t(i * 2654435761u)) >> 25);
                if (depth == 16) {
                    const uint16_t sample = static_cast<uint16_t>(v);
                    std::memcpy(plane + 2 * i, &sample, 2);
                } else {
                    plane[i] = static_cast<uint8_t>(v / 16);
                }
            }
        }
    }
    return image;
}

void BM_UpdateLuts(benchmark::State &state)
{
    JXImageManager manager;
    manager.pyramid.createFrom(makeImage(512, 512, 16));
    manager.computeHistogram(QRect(), 0);
    manager.setEnhancement(static_cast<int>(state.range(0)));
    if (state.range(1)) {
        auto *brightness = static_cast<JXBrightnessContrastLutModifier *>(manager.modifiers[1]);
        auto *levels = static_cast<JXLevelsLutModifier *>(manager.modifiers[2]);
        brightness->setBrightness(20);
        brightness->setContrast(30);
        levels->setRange(0, 20, 230);
        for (JXLutModifier *modifier : manager.modifiers)
            modifier->setEnabled(true);
    }
    for (auto _ : state) {
        manager.updateLuts();
        benchmark::DoNotOptimize(manager.luts()[0].data());
    }
}
BENCHMARK(BM_UpdateLuts)
    ->ArgsProduct({{0, 1, 3}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

void BM_AreaHistogram(benchmark::State &state)
{
    JXImageManager manager;
    manager.pyramid.createFrom(makeImage(2048, 2048, static_cast<unsigned>(state.range(0))));
    const QRect tile(512, 512, 1024, 1024);
    for (auto _ : state) {
        manager.computeHistogram(tile, 0);
        benchmark::DoNotOptimize(manager.histograms()[0].bins().data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(tile.width()) * tile.height() * 3);
}
BENCHMARK(BM_AreaHistogram)
    ->Arg(8)
    ->Arg(16)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

} // namespace
