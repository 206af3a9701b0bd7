// How long does DImagePyramid::createFrom take on a 16384 x 16384
// single-channel page in memory, single-threaded, next to one plain copy of
// the source's bytes? Milliseconds, median of five trials, for unsigned 8-
// and 16-bit samples. The build's counter "x_memcpy" is its time over the
// median of plain copies of the source measured in the same process.
//
// Two copies are timed: into a block already mapped (the bare memory
// traffic) and into a new block each time (the page faults that the new
// levels of a pyramid pay too). The levels together hold a third of the
// source, and every sample is read once and written once more per level.
//
// For scale, the same run times numpy's 2 x 2 mean pyramid (sums in 32
// bits, down to the same 50-pixel side) through /usr/bin/python3 when numpy
// is installed; its cases are skipped without it. It is a yardstick, not a
// dependency.

#include "benchsupport.h"
#include "dimagepyramid.h"

#include <benchmark/benchmark.h>

#include "kovparallel.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The question here is one thread's speed: the worker pool is held to the
// calling thread (parallel_bench compares it with the whole machine).
const bool g_oneThread = [] {
    kov::ParallelConfig config;
    config.threads = 1;
    kov::setParallelConfig(config);
    return true;
}();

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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Median seconds of plain copies of the source into a mapped block.
double plainCopySeconds(const DImage &image)
{
    const uint64_t size = planeSizeInBytes(image.bitmap());
    std::vector<uint8_t> target(size, 1);
    std::vector<double> times;
    for (int i = 0; i < kRepetitions; ++i) {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(target.data(), image.plane(0), size);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
        times.push_back(secondsSince(start));
    }
    return median(times);
}

void BM_CreatePyramid(benchmark::State &state)
{
    const DImage &image = source(static_cast<unsigned int>(state.range(0)));
    const double copy = plainCopySeconds(image);
    DImagePyramid pyramid;
    double built = 0.0;
    unsigned int levels = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        pyramid.createFrom(image);
        benchmark::DoNotOptimize(pyramid.imageAt(1).plane(0));
        const double seconds = secondsSince(start);
        built += seconds;
        state.SetIterationTime(seconds);
        levels = pyramid.size();
        // Releasing the levels is the next build's first step; it is left
        // out here so that only the build is timed.
        pyramid.clear();
    }
    state.counters["x_memcpy"] = built / double(state.iterations()) / copy;
    state.counters["levels"] = levels;
}

void BM_CopyIntoMappedBlock(benchmark::State &state)
{
    const DImage &image = source(static_cast<unsigned int>(state.range(0)));
    const uint64_t size = planeSizeInBytes(image.bitmap());
    std::vector<uint8_t> target(size, 1);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(target.data(), image.plane(0), size);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
        state.SetIterationTime(secondsSince(start));
    }
}

void BM_CopyIntoNewBlock(benchmark::State &state)
{
    const DImage &image = source(static_cast<unsigned int>(state.range(0)));
    const uint64_t size = planeSizeInBytes(image.bitmap());
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        uint8_t *target = allocPlane(size);
        std::memcpy(target, image.plane(0), size);
        benchmark::DoNotOptimize(target);
        benchmark::ClobberMemory();
        state.SetIterationTime(secondsSince(start));
        freePlane(target);
    }
}

// ---- numpy ---------------------------------------------------------------------------------------

const char kNumpyScript[] = R"(
import sys, time
import numpy as np
side, trials = 16384, int(sys.argv[1])
for bits in (8, 16):
    dt = np.uint8 if bits == 8 else np.uint16
    a = np.random.default_rng(7).integers(0, 1 << bits, size=(side, side), dtype=dt)
    def pyramid(a):
        levels = [a]
        while min(levels[-1].shape) > 50:
            l = levels[-1]
            h, w = l.shape[0] // 2 * 2, l.shape[1] // 2 * 2
            s = l[0:h:2, 0:w:2].astype(np.uint32)
            s += l[1:h:2, 0:w:2]
            s += l[0:h:2, 1:w:2]
            s += l[1:h:2, 1:w:2]
            levels.append((s >> 2).astype(dt))
        return levels
    times = []
    for _ in range(trials):
        t = time.perf_counter()
        pyramid(a)
        times.append(time.perf_counter() - t)
    times.sort()
    print(bits, times[len(times) // 2])
)";

// Median seconds per bit depth; empty when python3 or numpy is missing.
const std::map<int, double> &numpyTimes()
{
    static std::map<int, double> times;
    static bool ran = false;
    if (ran)
        return times;
    ran = true;
    std::istringstream printed(runPythonScript(kNumpyScript, std::to_string(kRepetitions)));
    int bits;
    double seconds;
    while (printed >> bits >> seconds)
        times[bits] = seconds;
    return times;
}

void BM_NumpyPyramid(benchmark::State &state)
{
    const auto &times = numpyTimes();
    const auto it = times.find(static_cast<int>(state.range(0)));
    if (it == times.end()) {
        state.SkipWithError("python3-numpy is not installed");
        for (auto _ : state) {
        }
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(it->second);
}

#define KOV_PYRAMID_BENCH(fn)                                                                      \
    BENCHMARK(fn)                                                                                  \
        ->ArgName("bits")                                                                          \
        ->Arg(8)                                                                                   \
        ->Arg(16)                                                                                  \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->UseManualTime()                                                                          \
        ->Iterations(1)                                                                            \
        ->Repetitions(kRepetitions)                                                                \
        ->ReportAggregatesOnly(true)

KOV_PYRAMID_BENCH(BM_CreatePyramid);
KOV_PYRAMID_BENCH(BM_CopyIntoMappedBlock);
KOV_PYRAMID_BENCH(BM_CopyIntoNewBlock);

// numpy measures its own median of five trials in one process.
BENCHMARK(BM_NumpyPyramid)
    ->ArgName("bits")
    ->Arg(8)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

} // namespace
