// How long does DImage::resampleViaPyramid take to reduce a 16384 x 16384
// single-channel page in memory, single-threaded? Milliseconds, median of
// five trials, for unsigned 8- and 16-bit samples, bilinear, to 1000 x 1000
// (filtered from the 1024 level) and to 4096 x 4096 (the 4096 level itself).

#include "dimage.h"
#include "dresample.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <map>

namespace {

constexpr unsigned int kSide = 16384;
constexpr int kRepetitions = 5;

DImage makeSource(unsigned int depth)
{
    DImage image(kSide, kSide, depth, 1);
    uint8_t *p = image.plane(0);
    const uint64_t size = planeSizeInBytes(image.bitmap());
    for (uint64_t i = 0; i < size; ++i)
        p[i] = static_cast<uint8_t>(i * 131 + (i >> 14));
    return image;
}

const DImage &source(unsigned int depth)
{
    static std::map<unsigned int, DImage> sources;
    auto it = sources.find(depth);
    if (it == sources.end())
        it = sources.emplace(depth, makeSource(depth)).first;
    return it->second;
}

void BM_ResampleViaPyramid(benchmark::State &state)
{
    const unsigned int depth = static_cast<unsigned int>(state.range(0));
    const unsigned int side = static_cast<unsigned int>(state.range(1));
    const DImage &image = source(depth);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const DImage result = image.resampleViaPyramid(side, side, ResampleBilinear, false);
        benchmark::DoNotOptimize(result.plane(0));
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (result.width() != side)
            state.SkipWithError("resampling failed");
    }
}

} // namespace

BENCHMARK(BM_ResampleViaPyramid)
    ->ArgNames({"bits", "side"})
    ->Args({8, 1000})
    ->Args({8, 4096})
    ->Args({16, 1000})
    ->Args({16, 4096})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->UseManualTime();
