// How fast does the TIFF codec write a large page?
//
// An 8192 x 8192 16-bit page (128 MiB) of microscopy-like samples (a smooth
// background with noise in the low five bits) written with DImage::write as
// "compression none", "packbits" and "lzw" (LZW with horizontal
// differencing). Peer in the same run: libtiff's own loop writing the same
// page with the same fields and strips, the floor for any writer built on
// libtiff. Figures are medians of five repetitions; bytes_per_second counts
// the page's samples, and ratio is the file's size over the samples'.
//
// The peer `tiffcp -c lzw:2` is timed by hand on the same data:
//     KOV_BENCH_KEEP_FILES=1 tiffwrite_bench --benchmark_filter=none
//     time tiffcp -c lzw:2 /tmp/tiffwrite_bench_none.tif /tmp/out.tif

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "dimage.h"

namespace {

constexpr uint32_t kSide = 8192;
constexpr uint64_t kPageBytes = uint64_t(kSide) * kSide * 2;

std::string tempPath(const std::string &name)
{
    return (std::filesystem::temp_directory_path() / ("tiffwrite_bench_" + name)).string();
}

const DImage &page()
{
    static const DImage image = [] {
        DImage im(kSide, kSide, 16, 1);
        auto *samples = reinterpret_cast<uint16_t *>(im.plane(0));
        uint32_t noise = 12345;
        for (uint32_t y = 0; y < kSide; ++y) {
            const double row = std::sin(y * 0.013);
            for (uint32_t x = 0; x < kSide; ++x) {
                noise = noise * 1664525u + 1013904223u;
                const double smooth = 1500.0 + 1000.0 * std::sin(x * 0.01) * row;
                samples[uint64_t(y) * kSide + x] = static_cast<uint16_t>(smooth) + (noise >> 27);
            }
        }
        return im;
    }();
    return image;
}

double fileRatio(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? double(st.st_size) / double(kPageBytes) : 0.0;
}

void writeWith(benchmark::State &state, const char *compression)
{
    const DImage &image = page();
    const std::string path = tempPath(std::string(compression) + ".tif");
    GeneratedFiles::add(path);
    const std::string options = std::string("compression ") + compression;
    for (auto _ : state) {
        if (!image.write(path, "TIFF", options)) {
            state.SkipWithError("write failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kPageBytes));
    state.counters["ratio"] = fileRatio(path);
}

void BM_DImageWriteNone(benchmark::State &state)
{
    writeWith(state, "none");
}

void BM_DImageWritePackBits(benchmark::State &state)
{
    writeWith(state, "packbits");
}

void BM_DImageWriteLzw(benchmark::State &state)
{
    writeWith(state, "lzw");
}

// libtiff alone: the same fields, default strips, one TIFFWriteEncodedStrip each.
void BM_LibtiffLzwLoop(benchmark::State &state)
{
    const DImage &image = page();
    const std::string path = tempPath("libtiff_lzw.tif");
    GeneratedFiles::add(path);
    const uint8_t *samples = image.plane(0);
    for (auto _ : state) {
        TIFF *tif = TIFFOpen(path.c_str(), "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kSide);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kSide);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        const uint32_t rows = std::max<uint32_t>(1, TIFFDefaultStripSize(tif, 0));
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
        const uint64_t rowBytes = uint64_t(kSide) * 2;
        for (uint32_t y = 0; y < kSide; y += rows) {
            const uint32_t n = std::min(rows, kSide - y);
            TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y, 0),
                                  const_cast<uint8_t *>(samples + y * rowBytes),
                                  static_cast<tmsize_t>(n * rowBytes));
        }
        TIFFClose(tif);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kPageBytes));
    state.counters["ratio"] = fileRatio(path);
}

} // namespace

BENCHMARK(BM_DImageWriteNone)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DImageWritePackBits)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DImageWriteLzw)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LibtiffLzwLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
