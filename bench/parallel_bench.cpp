// How much faster do the pyramid, the resizes and the histogram get on the
// worker pool than on one thread, and where do they stand next to OpenCV on
// all threads?
//
// - DImagePyramid::createFrom of a 16384 x 16384 16-bit page;
// - DImage::resample of that page to 4096 x 4096, bilinear and bicubic, and
//   of an 8192 x 8192 page to 16384 x 16384, bicubic;
// - DHistogram::compute over the 16384 x 16384 16-bit plane.
// Each is timed with the pool limited to one thread ("threads:1") and with
// the machine's processors ("threads:0"); milliseconds, median of five.
//
// Peers in the same run, through /usr/bin/python3 when python3-opencv is
// installed (skipped otherwise): cv2.resize with INTER_AREA halving down to
// the same 50-pixel side for the pyramid, INTER_AREA for the reductions,
// INTER_CUBIC for the enlargement and cv2.calcHist for the histogram, on as
// many threads as OpenCV takes (cv2.getNumThreads()).

#include "benchsupport.h"
#include "dhistogram.h"
#include "dimagepyramid.h"
#include "dresample.h"
#include "kovparallel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr unsigned int kSide = 16384;
constexpr unsigned int kHalfSide = 8192;
constexpr unsigned int kReducedSide = 4096;
constexpr int kRepetitions = 5;

DImage makeSource(unsigned int side)
{
    DImage image(side, side, 16, 1);
    auto *p = reinterpret_cast<uint16_t *>(image.plane(0));
    const uint64_t n = uint64_t(side) * side;
    for (uint64_t i = 0; i < n; ++i)
        p[i] = static_cast<uint16_t>(i * 131 + (i >> 14) * 7);
    return image;
}

const DImage &source(unsigned int side)
{
    static std::map<unsigned int, DImage> sources;
    auto it = sources.find(side);
    if (it == sources.end())
        it = sources.emplace(side, makeSource(side)).first;
    return it->second;
}

class ThreadLimit {
public:
    explicit ThreadLimit(unsigned threads) : m_saved(kov::parallelConfig())
    {
        kov::ParallelConfig config = m_saved;
        config.threads = threads;
        kov::setParallelConfig(config);
    }
    ~ThreadLimit() { kov::setParallelConfig(m_saved); }

private:
    kov::ParallelConfig m_saved;
};

template <typename Work>
void timeWork(benchmark::State &state, Work work)
{
    const ThreadLimit limit(static_cast<unsigned>(state.range(0)));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        work();
        state.SetIterationTime(secondsSince(start));
    }
    state.counters["pool_threads"] = kov::parallelThreads();
}

void BM_Pyramid16384(benchmark::State &state)
{
    const DImage &image = source(kSide);
    DImagePyramid pyramid;
    timeWork(state, [&] {
        pyramid.createFrom(image);
        benchmark::DoNotOptimize(pyramid.imageAt(1).plane(0));
        pyramid.clear();
    });
}

void BM_ReduceBy4Bilinear(benchmark::State &state)
{
    const DImage &image = source(kSide);
    timeWork(state, [&] {
        const DImage out = image.resample(kReducedSide, kReducedSide, ResampleBilinear, false);
        benchmark::DoNotOptimize(out.plane(0));
    });
}

void BM_ReduceBy4Bicubic(benchmark::State &state)
{
    const DImage &image = source(kSide);
    timeWork(state, [&] {
        const DImage out = image.resample(kReducedSide, kReducedSide, ResampleBicubic, false);
        benchmark::DoNotOptimize(out.plane(0));
    });
}

void BM_EnlargeBy2Bicubic(benchmark::State &state)
{
    const DImage &image = source(kHalfSide);
    timeWork(state, [&] {
        const DImage out = image.resample(kSide, kSide, ResampleBicubic, false);
        benchmark::DoNotOptimize(out.plane(0));
    });
}

void BM_Histogram16384(benchmark::State &state)
{
    const DImage &image = source(kSide);
    timeWork(state, [&] {
        DHistogram h;
        h.compute(16, image.plane(0), uint64_t(kSide) * kSide, kov::PixelUnsigned);
        benchmark::DoNotOptimize(h.bins().data());
    });
}

// ---- OpenCV ----------------------------------------------------------------

const char kOpenCvScript[] = R"(
import sys, time
import numpy as np
import cv2
trials = int(sys.argv[1])
big = (np.arange(16384 * 16384, dtype=np.uint64) * 131 % 65536).astype(np.uint16).reshape(16384, 16384)
half = np.ascontiguousarray(big[:8192, :8192])
def pyramid():
    level = big
    while min(level.shape) > 50:
        level = cv2.resize(level, (level.shape[1] // 2, level.shape[0] // 2), interpolation=cv2.INTER_AREA)
cases = {
    'pyramid': pyramid,
    'reduce_area': lambda: cv2.resize(big, (4096, 4096), interpolation=cv2.INTER_AREA),
    'reduce_linear': lambda: cv2.resize(big, (4096, 4096), interpolation=cv2.INTER_LINEAR),
    'enlarge_cubic': lambda: cv2.resize(half, (16384, 16384), interpolation=cv2.INTER_CUBIC),
    'histogram': lambda: cv2.calcHist([big], [0], None, [65536], [0, 65536]),
}
for name, fn in cases.items():
    times = []
    for _ in range(trials):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    times.sort()
    print(name, times[len(times) // 2], cv2.getNumThreads())
)";

struct PeerTime {
    double seconds = 0.0;
    int threads = 0;
};

const std::map<std::string, PeerTime> &openCvTimes()
{
    static std::map<std::string, PeerTime> times;
    static bool ran = false;
    if (ran)
        return times;
    ran = true;
    std::istringstream printed(runPythonScript(kOpenCvScript, std::to_string(kRepetitions)));
    std::string name;
    PeerTime t;
    while (printed >> name >> t.seconds >> t.threads)
        times[name] = t;
    return times;
}

void BM_OpenCv(benchmark::State &state, const char *name)
{
    const auto &times = openCvTimes();
    const auto it = times.find(name);
    if (it == times.end()) {
        state.SkipWithError("python3-opencv is not installed");
        for (auto _ : state) {
        }
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(it->second.seconds);
    state.counters["cv_threads"] = it->second.threads;
}

} // namespace

#define KOV_POOL_BENCH(fn)                                                                         \
    BENCHMARK(fn)->ArgName("threads")->Arg(1)->Arg(0)->UseManualTime()->Unit(                     \
        benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)

KOV_POOL_BENCH(BM_Pyramid16384);
KOV_POOL_BENCH(BM_ReduceBy4Bilinear);
KOV_POOL_BENCH(BM_ReduceBy4Bicubic);
KOV_POOL_BENCH(BM_EnlargeBy2Bicubic);
KOV_POOL_BENCH(BM_Histogram16384);

#define KOV_OPENCV_BENCH(name)                                                                     \
    BENCHMARK_CAPTURE(BM_OpenCv, name, #name)->UseManualTime()->Unit(benchmark::kMillisecond)     \
        ->Iterations(1)

KOV_OPENCV_BENCH(pyramid);
KOV_OPENCV_BENCH(reduce_area);
KOV_OPENCV_BENCH(reduce_linear);
KOV_OPENCV_BENCH(enlarge_cubic);
KOV_OPENCV_BENCH(histogram);
