// Does loading a stack stay linear in its page count? DImageStack::load of
// files of 5,000, 40,000 and 65,535 pages (the most a TIFF file may have) of
// one 8-bit pixel each, then the
// stack released: seconds per load, median of three, and the counter
// "us_per_page". Every page is an image value of its own, so this is the
// cost of the bitmap registry as much as of reading directories.
//
// The files are written once per run with libtiff in the temporary folder
// and removed at exit.

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "dimagestack.h"

namespace {

std::string writePages(uint32_t pages)
{
    static std::map<uint32_t, std::string> written;
    const auto it = written.find(pages);
    if (it != written.end())
        return it->second;
    const std::string path =
        (std::filesystem::temp_directory_path() / ("stackload_bench_" + std::to_string(pages) + ".tif"))
            .string();
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return std::string();
    for (uint32_t p = 0; p < pages; ++p) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1u);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u);
        uint8_t sample = static_cast<uint8_t>(p);
        TIFFWriteEncodedStrip(tif, 0, &sample, 1);
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    written[pages] = path;
    return path;
}

struct Cleanup {
    ~Cleanup()
    {
        for (uint32_t pages : {5000u, 40000u, 65535u})
            std::remove((std::filesystem::temp_directory_path()
                         / ("stackload_bench_" + std::to_string(pages) + ".tif"))
                            .string()
                            .c_str());
    }
} g_cleanup;

void BM_StackLoad(benchmark::State &state)
{
    const auto pages = static_cast<uint32_t>(state.range(0));
    const std::string path = writePages(pages);
    if (path.empty()) {
        state.SkipWithError("cannot write the file");
        for (auto _ : state) {
        }
        return;
    }
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        {
            DImageStack stack;
            if (!stack.load(path, 0, 0, -1) || stack.size() != pages)
                state.SkipWithError("load failed");
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        total += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["us_per_page"] = total / double(state.iterations()) / pages * 1e6;
}

} // namespace

BENCHMARK(BM_StackLoad)->ArgName("pages")->Arg(5000)->Arg(40000)->Arg(65535)->UseManualTime()
    ->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
