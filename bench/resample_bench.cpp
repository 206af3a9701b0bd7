// How long does one filtered resize of a large plane take, single-threaded?
//
// Bicubic and bilinear reduction of a 16384 x 8192 plane to 4096 x 2048, and
// a bicubic 2x enlargement of 8192 x 4096 to 16384 x 8192, for 8- and 16-bit
// samples. Each case is a median of several trials, in milliseconds.
//
// For scale, the same run times OpenCV's resize through python3-opencv when
// it is installed (area averaging for the reductions, bicubic for the
// enlargement, one thread). It is a yardstick only, not a dependency: the
// OpenCv cases are skipped without it. Its area average reads each input
// sample once, while our kernels weigh 2 x support x blur x factor samples
// per output and axis, so it is the faster of the two by design.

#include "benchsupport.h"
#include "dresample.h"

#include <benchmark/benchmark.h>

#include "kovparallel.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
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

constexpr uint32_t kLargeW = 16384;
constexpr uint32_t kLargeH = 8192;
constexpr uint32_t kReducedW = 4096;
constexpr uint32_t kReducedH = 2048;
constexpr uint32_t kSmallW = 8192;
constexpr uint32_t kSmallH = 4096;
constexpr int kRepetitions = 5;

// A smooth gradient with noise on top: deterministic, not constant, and
// spanning most of the sample range.
template <typename T>
const std::vector<T> &plane(uint32_t w, uint32_t h)
{
    static std::map<uint64_t, std::vector<T>> planes;
    const uint64_t key = (uint64_t(w) << 32) | h;
    auto it = planes.find(key);
    if (it != planes.end())
        return it->second;
    std::vector<T> p(size_t(w) * h);
    const double top = double(T(~T(0)));
    uint32_t seed = 2024;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const double v = 0.7 * top * (double(x) / w + double(y) / h) / 2.0
                             + 0.3 * top * (seed >> 8) / double(1u << 24);
            p[size_t(y) * w + x] = T(v);
        }
    }
    return planes.emplace(key, std::move(p)).first->second;
}

template <typename T>
void resize(benchmark::State &state, ResampleMethod method, uint32_t srcW, uint32_t srcH,
            uint32_t dstW, uint32_t dstH)
{
    const std::vector<T> &src = plane<T>(srcW, srcH);
    std::vector<T> dst(size_t(dstW) * dstH);
    for (auto _ : state) {
        if (!resamplePlane(dst.data(), dstW, dstH, dstW, src.data(), srcW, srcH, srcW, method))
            state.SkipWithError("allocation failed");
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(srcW) * srcH);
}

// ---- the OpenCV yardstick ---------------------------------------------------

const char kOpenCvScript[] = R"PY(
import sys, time
try:
    import cv2, numpy as np
except ImportError:
    sys.exit(3)
cv2.setNumThreads(1)
rng = np.random.default_rng(2024)
def plane(w, h, dtype):
    top = np.iinfo(dtype).max
    ramp = (np.arange(w, dtype=np.float32)[None, :] / w + np.arange(h, dtype=np.float32)[:, None] / h) / 2
    return (0.7 * top * ramp + 0.3 * top * rng.random((h, w), dtype=np.float32)).astype(dtype)
def median(f, trials):
    times = []
    for _ in range(trials):
        t = time.perf_counter(); f(); times.append(time.perf_counter() - t)
    return sorted(times)[len(times) // 2]
trials = int(sys.argv[1])
for name, dtype in (("u8", np.uint8), ("u16", np.uint16)):
    big = plane(16384, 8192, dtype)
    print("reduce_%s %.9f" % (name, median(lambda: cv2.resize(big, (4096, 2048), interpolation=cv2.INTER_AREA), trials)))
    del big
    small = plane(8192, 4096, dtype)
    print("enlarge_%s %.9f" % (name, median(lambda: cv2.resize(small, (16384, 8192), interpolation=cv2.INTER_CUBIC), trials)))
    del small
sys.stdout.flush()
)PY";

// Runs the script once and keeps its medians (seconds per case); empty when
// python3 or OpenCV is missing.
const std::map<std::string, double> &openCvTimes()
{
    static std::map<std::string, double> times;
    static bool measured = false;
    if (measured)
        return times;
    measured = true;
    std::istringstream printed(runPythonScript(kOpenCvScript, std::to_string(kRepetitions)));
    std::string name;
    double seconds;
    while (printed >> name >> seconds)
        times[name] = seconds;
    return times;
}

void openCv(benchmark::State &state, const char *name)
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
        state.SetIterationTime(it->second);
}

void registerAll()
{
    using benchmark::RegisterBenchmark;
    auto ours = [](benchmark::internal::Benchmark *b) {
        b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(kRepetitions)
            ->ReportAggregatesOnly(true);
    };
    auto peer = [](benchmark::internal::Benchmark *b) {
        b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
    };
    ours(RegisterBenchmark("Reduce16384x8192To4096/u8/bicubic", resize<uint8_t>, ResampleBicubic,
                           kLargeW, kLargeH, kReducedW, kReducedH));
    ours(RegisterBenchmark("Reduce16384x8192To4096/u8/bilinear", resize<uint8_t>, ResampleBilinear,
                           kLargeW, kLargeH, kReducedW, kReducedH));
    peer(RegisterBenchmark("Reduce16384x8192To4096/u8/OpenCvArea", openCv, "reduce_u8"));
    ours(RegisterBenchmark("Reduce16384x8192To4096/u16/bicubic", resize<uint16_t>, ResampleBicubic,
                           kLargeW, kLargeH, kReducedW, kReducedH));
    ours(RegisterBenchmark("Reduce16384x8192To4096/u16/bilinear", resize<uint16_t>,
                           ResampleBilinear, kLargeW, kLargeH, kReducedW, kReducedH));
    peer(RegisterBenchmark("Reduce16384x8192To4096/u16/OpenCvArea", openCv, "reduce_u16"));
    ours(RegisterBenchmark("Enlarge8192x4096To2x/u8/bicubic", resize<uint8_t>, ResampleBicubic,
                           kSmallW, kSmallH, kLargeW, kLargeH));
    peer(RegisterBenchmark("Enlarge8192x4096To2x/u8/OpenCvCubic", openCv, "enlarge_u8"));
    ours(RegisterBenchmark("Enlarge8192x4096To2x/u16/bicubic", resize<uint16_t>, ResampleBicubic,
                           kSmallW, kSmallH, kLargeW, kLargeH));
    peer(RegisterBenchmark("Enlarge8192x4096To2x/u16/OpenCvCubic", openCv, "enlarge_u16"));
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
