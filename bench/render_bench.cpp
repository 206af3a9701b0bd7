// How many display pixels per second does the render fill? Each benchmark
// renders one full 3840 x 2160 display through the render pool, the context
// preparation and the band dispatch included, and reports items_per_second
// (pixels), the median of three repetitions.
//
// Arguments: sample type (0 unsigned 8-bit, 1 unsigned 16-bit, 2 32-bit
// float), colours (3: red, green, blue; 6: plus yellow, magenta and cyan),
// mode (0 scale 1 from a 3840 x 2160 level, 1 nearest x2 and 2 smooth x2
// from a 1920 x 1080 level) and threads (1, 4, 16).
//
// The samples imitate a 12-bit camera image: a smooth pattern between 400
// and 3400 with 7 bits of noise,
//
//     v(x, y) = 400 + 1500 (1 + sin(0.013 x) cos(0.021 y)) + (i * 2654435761 mod 2^32) >> 25
//
// with i = y * width + x and channel c shifted by 37 c columns; 8-bit samples
// are v / 16, floats v / 4. Tables come from "Stretch by Min/Max" of each
// channel's histogram, as the viewer builds them for such images.

#include "dhistogram.h"
#include "dimage.h"
#include "dlut.h"
#include "drenderthread.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kDisplayWidth = 3840;
constexpr uint32_t kDisplayHeight = 2160;
constexpr unsigned kChannels = 3;

enum SampleKind { U8 = 0, U16 = 1, F32 = 2 };
enum Mode { Scaled = 0, Nearest = 1, Smooth = 2 };

struct Source {
    DImage level;
    std::vector<DHistogram> histograms;
    std::vector<std::vector<unsigned char>> tables;
};

double cameraValue(uint64_t x, uint64_t y, uint64_t width)
{
    const uint64_t i = y * width + x;
    const uint32_t noise = uint32_t(i * 2654435761u) >> 25;
    return 400.0 + 1500.0 * (1.0 + std::sin(0.013 * double(x)) * std::cos(0.021 * double(y)))
           + double(noise);
}

std::unique_ptr<Source> makeSource(SampleKind kind, uint32_t w, uint32_t h)
{
    auto source = std::make_unique<Source>();
    const unsigned depth = kind == U8 ? 8 : kind == U16 ? 16 : 32;
    const unsigned pixelType = kind == F32 ? 3 : 1;
    source->level = DImage(w, h, depth, kChannels);
    source->level.bitmap()->info.pixelType = pixelType;
    for (unsigned c = 0; c < kChannels; ++c) {
        uint8_t *plane = source->level.plane(int(c));
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const double v = cameraValue(x + 37 * c, y, w);
                const size_t i = size_t(y) * w + x;
                if (kind == U8)
                    plane[i] = uint8_t(v / 16);
                else if (kind == U16)
                    reinterpret_cast<uint16_t *>(plane)[i] = uint16_t(v);
                else
                    reinterpret_cast<float *>(plane)[i] = float(v / 4);
            }
        DHistogram histogram;
        histogram.compute(depth, plane, uint64_t(w) * h, pixelType);
        std::vector<unsigned char> table(size_t(histogram.numBins()));
        fillLinearDataRange(histogram, table, 256, nullptr);
        source->histograms.push_back(histogram);
        source->tables.push_back(table);
    }
    return source;
}

const Source &source(SampleKind kind, bool magnified)
{
    static std::map<int, std::unique_ptr<Source>> cache;
    std::unique_ptr<Source> &slot = cache[int(kind) * 2 + int(magnified)];
    if (!slot)
        slot = magnified ? makeSource(kind, kDisplayWidth / 2, kDisplayHeight / 2)
                         : makeSource(kind, kDisplayWidth, kDisplayHeight);
    return *slot;
}

void BM_RenderDisplay(benchmark::State &state)
{
    const SampleKind kind = SampleKind(state.range(0));
    const bool sixColours = state.range(1) == 6;
    const Mode mode = Mode(state.range(2));
    const int threads = int(state.range(3));
    const bool magnified = mode != Scaled;

    const Source &src = source(kind, magnified);
    const int map[kDisplaySlots] = {0, 1, 2, -1, sixColours ? 1 : -1, sixColours ? 2 : -1,
                                    sixColours ? 0 : -1};
    std::vector<uint32_t> display(size_t(kDisplayWidth) * kDisplayHeight);
    DRenderPool pool(magnified ? DRenderPool::Magnified : DRenderPool::Scaled, threads);
    DRenderScratch scratch;
    DRenderContext context;

    for (auto _ : state) {
        prepareRenderContext(context, src.level, map, src.histograms, src.tables, kDisplayWidth,
                             scratch);
        context.target = reinterpret_cast<uint8_t *>(display.data());
        context.targetStride = uint64_t(kDisplayWidth) * 4;
        context.height = kDisplayHeight;
        if (magnified) {
            context.left = 0;
            context.top = 0;
            context.zoomScale = 2.0f;
            context.mode = mode == Smooth ? 1 : 0;
            prepareMagnification(context, scratch);
        } else {
            setRenderOrigin(context, 0, 0);
        }
        pool.render(context);
        benchmark::DoNotOptimize(display.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kDisplayWidth * kDisplayHeight);
}

} // namespace

BENCHMARK(BM_RenderDisplay)
    ->ArgNames({"type", "colours", "mode", "threads"})
    ->ArgsProduct({{U8, U16, F32}, {3, 6}, {Scaled, Nearest, Smooth}, {1, 4, 16}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
