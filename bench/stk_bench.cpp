// How fast are the planes of a MetaMorph STK stack read, and does a plane
// cost the same wherever it lies in the stack?
//
// - Stacks of 5,000 and 20,000 planes of 64 x 64 16-bit samples (one
//   directory, the planes back to back, UIC1-4 tables), uncompressed and LZW
//   in strips of 16 rows, every plane read through one metadata session:
//   the time per plane must stay flat in the number of planes.
// - The first and the last 100 planes of the 20,000-plane stacks: the last
//   must cost as much as the first (planes are reached by offset arithmetic
//   or by their own strip entries, never by walking from the start).
//
// The files are generated once per run in the temporary folder and removed
// at exit. Figures are medians of three repetitions, in milliseconds, with
// the time per plane in microseconds. The peer figure comes from
// python3-tifffile, which reads the planes of the uncompressed stack in one
// pass, on the kept file in the same run:
//     KOV_BENCH_KEEP_FILES=1 stk_bench
//     python3 -m timeit -n 1 -r 5 -s "import tifffile" "tifffile.imread('/tmp/stk_bench_raw20000.stk', maxworkers=1)"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "../tests/formats/stk_fixture.h"
#include "imagebitmap.h"
#include "metadatasession.h"

namespace {

constexpr uint32_t kSide = 64;
constexpr uint32_t kLzwStripRows = 16;
constexpr uint32_t kWindowPlanes = 100;

std::string tempPath(const std::string &name)
{
    return (std::filesystem::temp_directory_path() / ("stk_bench_" + name)).string();
}

// The stack of that many planes, written once per run.
const std::string &stackFile(uint32_t planes, bool lzw)
{
    static std::map<std::pair<uint32_t, bool>, std::string> files;
    std::string &path = files[{planes, lzw}];
    if (!path.empty())
        return path;
    StkPlan plan;
    plan.width = kSide;
    plan.height = kSide;
    plan.planes = planes;
    plan.compression = lzw ? COMPRESSION_LZW : COMPRESSION_NONE;
    plan.predictor = lzw ? 2 : 1;
    plan.rowsPerStrip = lzw ? kLzwStripRows : 0;
    plan.samples.resize(static_cast<size_t>(kSide) * kSide * 2 * planes);
    auto *samples = reinterpret_cast<uint16_t *>(plan.samples.data());
    for (size_t i = 0; i < plan.samples.size() / 2; ++i)
        samples[i] = static_cast<uint16_t>((i * 7) ^ (i >> 9));
    plan.uic2 = stkUic2(planes, 0, 1, 2459809, 0);
    for (uint32_t p = 0; p < planes; ++p)
        plan.uic2[p * 6 + 3] = p * 100;
    plan.uic1 = {StkUic1Item::datum(1, 0), StkUic1Item::textItem(7, "bench stack")};
    const std::vector<uint8_t> bytes = writeStkFixture(plan);
    const std::string p = tempPath((lzw ? "lzw" : "raw") + std::to_string(planes) + ".stk");
    FILE *f = std::fopen(p.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        if (f)
            std::fclose(f);
        return path;
    }
    std::fclose(f);
    const int fd = ::open(p.c_str(), O_RDONLY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    GeneratedFiles::add(p);
    path = p;
    return path;
}

// Reads `count` planes from `first` on through one session per iteration.
void readPlanes(benchmark::State &state, uint32_t planes, bool lzw, uint32_t first, uint32_t count)
{
    const std::string &path = stackFile(planes, lzw);
    if (path.empty()) {
        state.SkipWithError("cannot write the stack");
        return;
    }
    for (auto _ : state) {
        MetadataSession session;
        if (session.startReading(path) != 0 || session.sessionPageCount() != planes) {
            state.SkipWithError("open failed");
            return;
        }
        auto bitmap = std::make_unique<ImageBitmap>();
        initBitmap(bitmap.get());
        for (uint32_t p = first; p < first + count; ++p) {
            if (session.readPage(bitmap.get(), p) != 0) {
                state.SkipWithError("read failed");
                return;
            }
            benchmark::DoNotOptimize(static_cast<uint8_t *>(bitmap->bits[0])[kSide * kSide * 2 - 1]);
        }
        freeBitmapPlanes(bitmap.get());
        session.endSession();
    }
    state.counters["us_per_plane"] = benchmark::Counter(
        static_cast<double>(count) * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Args: planes, LZW (0 or 1).
void BM_StkEveryPlane(benchmark::State &state)
{
    const auto planes = static_cast<uint32_t>(state.range(0));
    readPlanes(state, planes, state.range(1) != 0, 0, planes);
}

// Args: LZW (0 or 1), window (0 first, 1 last 100 planes of 20,000).
void BM_StkWindow(benchmark::State &state)
{
    constexpr uint32_t planes = 20000;
    const uint32_t first = state.range(1) ? planes - kWindowPlanes : 0;
    readPlanes(state, planes, state.range(0) != 0, first, kWindowPlanes);
}

} // namespace

BENCHMARK(BM_StkEveryPlane)
    ->ArgNames({"planes", "lzw"})
    ->Args({5000, 0})->Args({20000, 0})->Args({5000, 1})->Args({20000, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_StkWindow)
    ->ArgNames({"lzw", "last"})
    ->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20)->Repetitions(3)->ReportAggregatesOnly(true);
