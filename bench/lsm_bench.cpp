// How fast are the pages of a long Zeiss LSM series read?
//
// Files of 2,500 and 10,000 pages, each a 64 x 64 16-bit image directory
// followed by a 16 x 16 RGB thumbnail directory, the first carrying the LSM
// information block. Every page is read through one metadata session: the
// time per page must stay flat (pages are reached by offset, never by walking
// the chain). Peer in the same run: libtiff's own loop, which walks the chain
// once, then selects each image directory by offset and decodes its strip,
// the floor for any reader built on libtiff.

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "imagebitmap.h"
#include "metadatasession.h"

namespace {

constexpr uint32_t kSide = 64;
constexpr uint32_t kThumb = 16;
constexpr uint16_t kTagLsmInfo = 34412;

void registerLsmTag()
{
    static char name[] = "CarlZeissLSMInfo";
    static const TIFFFieldInfo field = {kTagLsmInfo, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1, name};
    static TIFFExtendProc previous = nullptr;
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    previous = TIFFSetTagExtender([](TIFF *tif) {
        TIFFMergeFieldInfo(tif, &field, 1);
        if (previous)
            previous(tif);
    });
}

void setPage(TIFF *tif, uint32_t side, uint16_t samples, uint16_t bits)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, side);
}

const std::string &lsmFile(uint32_t pages)
{
    static std::string paths[2];
    const int slot = pages <= 2500 ? 0 : 1;
    if (paths[slot].empty()) {
        registerLsmTag();
        const std::string p = (std::filesystem::temp_directory_path() /
                               ("lsm_bench_" + std::to_string(pages) + ".lsm")).string();
        GeneratedFiles::add(p);
        TIFF *tif = TIFFOpen(p.c_str(), "w");
        std::vector<uint8_t> block(488, 0);
        const int32_t counts[3] = {static_cast<int32_t>(pages), 1, 1};
        std::memcpy(block.data() + 16, counts, sizeof counts);
        const double voxel = 2.5e-7;
        std::memcpy(block.data() + 40, &voxel, 8);
        std::memcpy(block.data() + 48, &voxel, 8);
        std::vector<uint16_t> image(kSide * kSide);
        std::vector<uint8_t> thumb(kThumb * kThumb * 3, 9);
        for (uint32_t page = 0; page < pages; ++page) {
            setPage(tif, kSide, 1, 16);
            if (page == 0)
                TIFFSetField(tif, kTagLsmInfo, static_cast<uint32_t>(block.size()), block.data());
            std::fill(image.begin(), image.end(), static_cast<uint16_t>(page));
            TIFFWriteEncodedStrip(tif, 0, image.data(), static_cast<tmsize_t>(image.size() * 2));
            TIFFWriteDirectory(tif);
            setPage(tif, kThumb, 3, 8);
            TIFFWriteEncodedStrip(tif, 0, thumb.data(), static_cast<tmsize_t>(thumb.size()));
            TIFFWriteDirectory(tif);
        }
        TIFFClose(tif);
        paths[slot] = p;
    }
    return paths[slot];
}

void BM_LsmReadEveryPage(benchmark::State &state)
{
    const uint32_t pages = static_cast<uint32_t>(state.range(0));
    const std::string &path = lsmFile(pages);
    for (auto _ : state) {
        if (!readEveryPage(state, path, pages))
            return;
    }
    setPerPageCounter(state, pages);
}

void BM_LibtiffLsmLoop(benchmark::State &state)
{
    const uint32_t pages = static_cast<uint32_t>(state.range(0));
    const std::string &path = lsmFile(pages);
    std::vector<uint16_t> image(kSide * kSide);
    for (auto _ : state) {
        TIFF *tif = TIFFOpen(path.c_str(), "rm");
        std::vector<uint64_t> offsets;
        do {
            offsets.push_back(TIFFCurrentDirOffset(tif));
        } while (TIFFReadDirectory(tif));
        for (size_t d = 0; d < offsets.size(); d += 2) {
            TIFFSetSubDirectory(tif, offsets[d]);
            TIFFReadEncodedStrip(tif, 0, image.data(), static_cast<tmsize_t>(image.size() * 2));
            benchmark::DoNotOptimize(image[0]);
        }
        TIFFClose(tif);
    }
    setPerPageCounter(state, pages);
}

} // namespace

BENCHMARK(BM_LsmReadEveryPage)->Arg(2500)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_LibtiffLsmLoop)->Arg(2500)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
