// How fast does the OME-TIFF reader go through a file of many pages?
//
// Files of 64 x 64 8-bit pages of 2 channels, 2,500, 5,000 and 10,000 pages
// (5,000 to 20,000 directories), written with the codec's own OME-TIFF
// writer, every page read through one metadata session. The time per page
// must stay flat: channel directories are reached by offset, never by
// walking the chain from the start. Peer in the same run: libtiff's own loop
// over the same file (walk the chain once for the offsets, then
// TIFFSetSubDirectory and TIFFReadEncodedStrip per directory), the floor for
// any reader built on libtiff.
//
// The files are generated once per run in the temporary folder and removed
// at exit. Figures are medians of three repetitions, in milliseconds, with
// the time per page as a counter. The peer figure for python3-tifffile comes
// from the kept files:
//     KOV_BENCH_KEEP_FILES=1 ometiff_bench
//     python3 -c "import tifffile; tifffile.imread('/tmp/ometiff_bench_10000.ome.tif', maxworkers=1)"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "codecio.h"
#include "imagebitmap.h"
#include "metadatasession.h"

namespace {

constexpr uint32_t kSide = 64;
constexpr uint32_t kChannels = 2;

std::string tempPath(uint32_t pages)
{
    return (std::filesystem::temp_directory_path() / ("ometiff_bench_" + std::to_string(pages) + ".ome.tif"))
        .string();
}

const std::string &omeFile(uint32_t pages)
{
    static std::string paths[3];
    const int slot = pages <= 2500 ? 0 : pages <= 5000 ? 1 : 2;
    if (paths[slot].empty()) {
        const std::string p = tempPath(pages);
        GeneratedFiles::add(p);
        auto bitmap = std::make_unique<ImageBitmap>();
        initBitmap(bitmap.get());
        allocBitmap(bitmap.get(), kSide, kSide, kChannels, 8);
        bitmap->info.zsize = 1;
        bitmap->info.tsize = pages;
        MetadataSession session;
        if (session.startWriteSession(p.c_str(), "OME-TIFF", "compression none") != 0)
            return paths[slot];
        for (uint32_t page = 0; page < pages; ++page) {
            for (uint32_t c = 0; c < kChannels; ++c)
                static_cast<uint8_t *>(bitmap->bits[c])[0] = static_cast<uint8_t>(page + c);
            session.writePage(bitmap.get(), page);
        }
        session.endSession();
        freeBitmapPlanes(bitmap.get());
        paths[slot] = p;
    }
    return paths[slot];
}

// Every page through one session.
void BM_OmeTiffReadEveryPage(benchmark::State &state)
{
    const uint32_t pages = static_cast<uint32_t>(state.range(0));
    const std::string &path = omeFile(pages);
    for (auto _ : state) {
        if (!readEveryPage(state, path, pages, kChannels))
            return;
    }
    setPerPageCounter(state, pages);
}

// libtiff alone: the chain walked once, then every directory by offset.
void BM_LibtiffDirectoryLoop(benchmark::State &state)
{
    const uint32_t pages = static_cast<uint32_t>(state.range(0));
    const std::string &path = omeFile(pages);
    std::vector<uint8_t> strip(kSide * kSide);
    for (auto _ : state) {
        TIFF *tif = TIFFOpen(path.c_str(), "rm");
        if (!tif) {
            state.SkipWithError("open failed");
            return;
        }
        std::vector<uint64_t> offsets;
        do
            offsets.push_back(TIFFCurrentDirOffset(tif));
        while (TIFFReadDirectory(tif));
        for (uint64_t offset : offsets) {
            TIFFSetSubDirectory(tif, offset);
            TIFFReadEncodedStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
            benchmark::DoNotOptimize(strip[0]);
        }
        TIFFClose(tif);
        if (offsets.size() != static_cast<size_t>(pages) * kChannels) {
            state.SkipWithError("unexpected directory count");
            return;
        }
    }
    setPerPageCounter(state, pages);
}

} // namespace

BENCHMARK(BM_OmeTiffReadEveryPage)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_LibtiffDirectoryLoop)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
