// How fast is a whole 16384 x 16384 16-bit page read with DImage::read on
// one thread and on the worker pool, next to GDAL on all threads and `cat`?
//
// Four files: uncompressed 256 x 256 tiles in a BigTIFF, the same tiles in
// LZW with horizontal differencing, and uncompressed strips of 64 rows and
// of 8 rows (2,048 strips, as many writers make them).
// Each is read with the pool limited to one thread ("threads:1") and with
// the machine's processors ("threads:0"); milliseconds, median of five. The
// files are generated once per run in the temporary folder and read from the
// page cache.
//
// Large planes are advised as huge pages only when the machine has the free
// 2 MiB blocks (libsrc/libkovraimg/hugepageadvice.h): run it once on an idle
// machine and once under bench/fragment-memory to see both paths.
//
// Peers in the same run (skipped when missing): GDAL through
// /usr/bin/python3 (python3-gdal) with GDAL_NUM_THREADS=ALL_CPUS, reading
// band 1 into an array; `cat file > /dev/null` as the floor of reading the
// bytes at all. And every page of a 20,000-page file of 64 x 64 bytes
// through one metadata session, next to cv2.imreadmulti (python3-opencv) on
// the same file: microseconds per page.

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "dimage.h"
#include "kovparallel.h"
#include "metadatasession.h"

namespace {

constexpr uint32_t kSide = 16384;
constexpr uint32_t kTile = 256;
constexpr uint32_t kStripRows = 64;
constexpr uint32_t kShortStripRows = 8;
constexpr uint32_t kSmallSide = 64;
constexpr uint32_t kManyPages = 20000;
constexpr int kRepetitions = 5;

enum FileKind { Tiled = 0, TiledLzw = 1, Strips = 2, ManyPages = 3, ShortStrips = 4 };
const char *const kFileNames[] = {"tiled", "tiled_lzw", "strips", "pages", "strips8"};
constexpr int kFileKinds = 5;

std::string tempPath(int kind)
{
    return (std::filesystem::temp_directory_path()
            / (std::string("tiffparallel_bench_") + kFileNames[kind] + ".tif"))
        .string();
}

struct Cleanup {
    ~Cleanup()
    {
        if (std::getenv("KOV_BENCH_KEEP_FILES"))
            return;
        for (int kind = 0; kind < kFileKinds; ++kind)
            std::remove(tempPath(kind).c_str());
    }
} g_cleanup;

uint16_t sampleAt(uint32_t x, uint32_t y)
{
    // Smooth with some noise, so that LZW has work but still compresses.
    return static_cast<uint16_t>(x * 3 + y * 5 + ((x * 2654435761u ^ y) >> 28));
}

void setPageFields(TIFF *tif, uint16_t compression)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kSide);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kSide);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    if (compression == COMPRESSION_LZW)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
}

const std::string &file(int kind)
{
    static std::map<int, std::string> made;
    const auto it = made.find(kind);
    if (it != made.end())
        return it->second;
    const std::string path = tempPath(kind);
    if (kind == ManyPages) {
        writeManyPagesTiff(path, kManyPages, kSmallSide);
    } else if (kind == Strips || kind == ShortStrips) {
        const uint32_t rows = kind == Strips ? kStripRows : kShortStripRows;
        TIFF *tif = TIFFOpen(path.c_str(), "w");
        setPageFields(tif, COMPRESSION_NONE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
        std::vector<uint16_t> strip(static_cast<size_t>(kSide) * rows);
        for (uint32_t s = 0; s < kSide / rows; ++s) {
            for (uint32_t k = 0; k < rows; ++k)
                for (uint32_t x = 0; x < kSide; ++x)
                    strip[static_cast<size_t>(k) * kSide + x] = sampleAt(x, s * rows + k);
            TIFFWriteEncodedStrip(tif, s, strip.data(), static_cast<tmsize_t>(strip.size() * 2));
        }
        TIFFClose(tif);
    } else {
        TIFF *tif = TIFFOpen(path.c_str(), "w8");
        setPageFields(tif, kind == TiledLzw ? COMPRESSION_LZW : COMPRESSION_NONE);
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
        std::vector<uint16_t> tile(kTile * kTile);
        for (uint32_t y = 0; y < kSide; y += kTile) {
            for (uint32_t x = 0; x < kSide; x += kTile) {
                for (uint32_t k = 0; k < kTile; ++k)
                    for (uint32_t i = 0; i < kTile; ++i)
                        tile[k * kTile + i] = sampleAt(x + i, y + k);
                TIFFWriteTile(tif, tile.data(), x, y, 0, 0);
            }
        }
        TIFFClose(tif);
    }
    return made.emplace(kind, path).first->second;
}

void BM_ReadPage(benchmark::State &state, int kind)
{
    const std::string &path = file(kind);
    const kov::ParallelConfig saved = kov::parallelConfig();
    kov::ParallelConfig config = saved;
    config.threads = static_cast<unsigned>(state.range(0));
    kov::setParallelConfig(config);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        {
            DImage image;
            if (!image.read(path, 0)) {
                state.SkipWithError("read failed");
                break;
            }
            benchmark::DoNotOptimize(image.plane(0)[static_cast<size_t>(kSide) * kSide - 1]);
        }
        state.SetIterationTime(secondsSince(start));
    }
    kov::setParallelConfig(saved);
}

void BM_ReadEveryPage(benchmark::State &state)
{
    const std::string &path = file(ManyPages);
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!readEveryPage(state, path, kManyPages))
            break;
        const double seconds = secondsSince(start);
        total += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["us_per_page"] = total / double(state.iterations()) / kManyPages * 1e6;
}

// ---- peers ----------------------------------------------------------------------

// Median seconds of a command run kRepetitions times; 0 when it fails.
double commandSeconds(const std::string &command)
{
    std::vector<double> times;
    for (int i = 0; i < kRepetitions; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0)
            return 0.0;
        times.push_back(secondsSince(start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Median seconds that the Python snippet prints for its own timed loop.
double pythonSeconds(const std::string &snippet)
{
    return std::atof(runPythonScript(snippet.c_str(), std::string()).c_str());
}

std::string timedLoop(const std::string &setup, const std::string &body)
{
    return "import sys, time\n" + setup + "\ntimes = []\nfor _ in range(" + std::to_string(kRepetitions)
           + "):\n    t = time.perf_counter()\n    " + body
           + "\n    times.append(time.perf_counter() - t)\ntimes.sort()\nprint(times[len(times) // 2])\n";
}

void reportPeer(benchmark::State &state, double seconds, const char *missing)
{
    if (seconds <= 0.0) {
        state.SkipWithError(missing);
        for (auto _ : state) {
        }
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(seconds);
}

void BM_Gdal(benchmark::State &state, int kind)
{
    const std::string setup = "from osgeo import gdal\ngdal.UseExceptions()\n"
                              "gdal.SetConfigOption('GDAL_NUM_THREADS', 'ALL_CPUS')\n"
                              "gdal.SetConfigOption('GDAL_CACHEMAX', '64')\npath = '"
                              + file(kind) + "'";
    // The dataset must outlive its band, or the binding crashes.
    reportPeer(state, pythonSeconds(timedLoop(setup, "ds = gdal.Open(path); a = ds.GetRasterBand(1).ReadAsArray()")),
               "python3-gdal is not installed");
}

void BM_Cat(benchmark::State &state, int kind)
{
    reportPeer(state, commandSeconds("cat '" + file(kind) + "' > /dev/null"), "cat failed");
}

void BM_OpenCvImreadmulti(benchmark::State &state)
{
    const std::string setup = "import cv2\npath = '" + file(ManyPages) + "'";
    const double seconds = pythonSeconds(timedLoop(setup, "ok, pages = cv2.imreadmulti(path)"));
    reportPeer(state, seconds, "python3-opencv is not installed");
    if (seconds > 0.0)
        state.counters["us_per_page"] = seconds / kManyPages * 1e6;
}

} // namespace

#define KOV_READ_BENCH(name, kind)                                                                 \
    BENCHMARK_CAPTURE(BM_ReadPage, name, kind)->ArgName("threads")->Arg(1)->Arg(0)->UseManualTime() \
        ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions)                 \
        ->ReportAggregatesOnly(true);                                                             \
    BENCHMARK_CAPTURE(BM_Gdal, name, kind)->UseManualTime()->Unit(benchmark::kMillisecond)        \
        ->Iterations(1);                                                                          \
    BENCHMARK_CAPTURE(BM_Cat, name, kind)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)

KOV_READ_BENCH(tiled, Tiled);
KOV_READ_BENCH(tiled_lzw, TiledLzw);
KOV_READ_BENCH(strips, Strips);
KOV_READ_BENCH(strips8, ShortStrips);

BENCHMARK(BM_ReadEveryPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_OpenCvImreadmulti)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
