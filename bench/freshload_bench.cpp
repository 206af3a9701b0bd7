// How long does a new process take to read a 16384 x 16384 16-bit tiled
// page, build its pyramid and count its histogram, as the wall does before
// its first picture? Each trial starts this program again (so every plane
// is new memory, as in a viewer just started) and times it from the spawn
// to its exit; the counter "work_ms" is the child's own time for the three
// steps (median). Milliseconds, mean of five; once with the pool limited to one
// thread and once on the whole machine.
//
// Peer in the same run, when python3-gdal and python3-opencv are installed:
// a new python3 process that reads the same file with GDAL on all threads
// and builds an INTER_AREA pyramid with OpenCV (its interpreter start-up is
// timed separately and left out).

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "dhistogram.h"
#include "dimage.h"
#include "dimagepyramid.h"
#include "kovparallel.h"

namespace {

constexpr uint32_t kSide = 16384;
constexpr uint32_t kTile = 256;
constexpr int kTrials = 5;
const char kChildVariable[] = "KOV_FRESHLOAD_CHILD";
const char kThreadsVariable[] = "KOV_FRESHLOAD_THREADS";

// The child's whole run: read, pyramid, histogram; prints its seconds.
struct ChildRun {
    ChildRun()
    {
        const char *path = std::getenv(kChildVariable);
        if (!path)
            return;
        if (const char *threads = std::getenv(kThreadsVariable)) {
            kov::ParallelConfig config;
            config.threads = static_cast<unsigned>(std::atoi(threads));
            kov::setParallelConfig(config);
        }
        const auto start = std::chrono::steady_clock::now();
        DImage image;
        if (!image.read(path, 0))
            std::_Exit(2);
        DImagePyramid pyramid;
        pyramid.createFrom(image);
        DHistogram histogram;
        histogram.compute(16, image.plane(0), uint64_t(kSide) * kSide, 1);
        std::printf("%f\n", secondsSince(start));
        std::fflush(stdout);
        std::_Exit(0);
    }
} g_child;

std::string tiledFile()
{
    static const std::string path = [] {
        const std::string p = (std::filesystem::temp_directory_path() / "freshload_bench.tif").string();
        writeTiledGrey16BigTiff(p, kSide, kTile);
        return p;
    }();
    return path;
}

struct Cleanup {
    ~Cleanup()
    {
        if (!std::getenv(kChildVariable))
            std::remove((std::filesystem::temp_directory_path() / "freshload_bench.tif").string().c_str());
    }
} g_cleanup;

void BM_FreshProcessReadPyramidHistogram(benchmark::State &state)
{
    timeChildRuns(state, kChildVariable, kThreadsVariable, tiledFile(), "the child failed", "work_ms");
}

const char kPeerScript[] = R"(
import sys, time
t = time.perf_counter()
from osgeo import gdal
import cv2
gdal.UseExceptions()
gdal.SetConfigOption('GDAL_NUM_THREADS', 'ALL_CPUS')
ds = gdal.Open(sys.argv[1])
a = ds.GetRasterBand(1).ReadAsArray()
level = a
while min(level.shape) > 50:
    level = cv2.resize(level, (level.shape[1] // 2, level.shape[0] // 2), interpolation=cv2.INTER_AREA)
h = cv2.calcHist([a], [0], None, [65536], [0, 65536])
print(time.perf_counter() - t)
)";

void BM_PeerGdalOpenCv(benchmark::State &state)
{
    const std::string path = tiledFile();
    const std::string script = (std::filesystem::temp_directory_path() / "freshload_bench.py").string();
    if (FILE *f = std::fopen(script.c_str(), "w")) {
        std::fputs(kPeerScript, f);
        std::fclose(f);
    }
    std::vector<double> work;
    for (auto _ : state) {
        double printed = 0.0;
        const double seconds = spawnAndTime({"/usr/bin/python3", script, path}, {}, printed);
        if (seconds <= 0.0) {
            state.SkipWithError("python3-gdal or python3-opencv is not installed");
            break;
        }
        work.push_back(printed);
        state.SetIterationTime(seconds);
    }
    std::remove(script.c_str());
    if (!work.empty()) {
        std::sort(work.begin(), work.end());
        state.counters["work_ms"] = work[work.size() / 2] * 1e3;
    }
}

} // namespace

BENCHMARK(BM_FreshProcessReadPyramidHistogram)->ArgName("threads")->Arg(1)->Arg(0)->UseManualTime()
    ->Unit(benchmark::kMillisecond)->Iterations(kTrials)->Repetitions(1);
BENCHMARK(BM_PeerGdalOpenCv)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kTrials);
