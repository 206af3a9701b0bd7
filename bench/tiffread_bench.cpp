// How fast does the TIFF codec decode pages into a DImage?
//
// - A 16384 x 16384 16-bit page (512 MiB), uncompressed, once in 256 x 256
//   tiles in a BigTIFF and once in strips of 64 rows in a classic TIFF, read
//   with DImage::read. Peer in the same run: libtiff's own loop of
//   TIFFReadEncodedTile / TIFFReadEncodedStrip into one buffer, which is the
//   floor for any reader built on libtiff.
// - A 4096 x 4096 16-bit page in Deflate tiles of 256 x 256 with the
//   horizontal predictor, read with DImage::read: every tile's data are
//   checked to decode to exactly the tile before libtiff decodes them.
// - Pages whose strips go through the check that each was decoded whole,
//   the buffer a decoder may leave short being cleared before it runs: a
//   4096 x 4096 RGB page in JPEG strips of 16 rows (YCbCr, read as RGB
//   through a strip buffer) and an 8192 x 8192 16-bit page in LZW strips of
//   64 rows with the horizontal predictor (decoded into the plane on the
//   worker pool).
// - Files of 5,000, 10,000 and 20,000 pages of 64 x 64 bytes, every page read
//   through one metadata session: the time per page must stay flat (pages
//   are reached by offset, never by walking the chain from the start). Peer
//   in the same run: python3-opencv's cv2.imreadmulti on the same 20,000-page
//   file with 16 threads (skipped when python3-opencv is not installed).
// - Opening a file whose directory chain is 70,001 directories long (more
//   than a 16-bit count holds): one walk of the chain, no page read; then
//   the same with its last page read, which makes libtiff learn the chain
//   once for its own handle. Peers in the same run: libtiff's own count of
//   the directories (TIFFNumberOfDirectories) and python3-tifffile's
//   (len(TiffFile(path).pages)).
//
// The files are generated once per run in the temporary folder and removed
// at exit; the first read after writing them finds them in the page cache, as
// do the peers. Figures are medians of five repetitions, in milliseconds.
// The peer figure for python3-tifffile comes from the kept tiled file:
//     KOV_BENCH_KEEP_FILES=1 tiffread_bench --benchmark_filter=Tiled
//     python3 -c "import tifffile; tifffile.imread('/tmp/tiffread_bench_tiled.tif', maxworkers=1)"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "dimage.h"
#include "imagebitmap.h"
#include "metadatasession.h"

namespace {

constexpr uint32_t kSide = 16384;
constexpr uint32_t kTile = 256;
constexpr uint32_t kStripRows = 64;
constexpr uint32_t kSmallSide = 64;

std::string tempPath(const std::string &name)
{
    return (std::filesystem::temp_directory_path() / ("tiffread_bench_" + name)).string();
}

// Writes a generated file back to disk, so that no write-back competes with
// the reads that follow; its pages stay cached.
void settle(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

uint16_t sampleAt(uint32_t x, uint32_t y)
{
    return static_cast<uint16_t>((x * 7 + y * 13) ^ (x >> 3));
}

// A side x side page of 16-bit grey samples.
void setPageFields(TIFF *tif, uint32_t side = kSide, uint16_t compression = COMPRESSION_NONE)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
}

// The tiles of a side x side page of sampleAt values, kTile on a side.
void writeSampleTiles(TIFF *tif, uint32_t side)
{
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
    std::vector<uint16_t> tile(kTile * kTile);
    for (uint32_t y = 0; y < side; y += kTile) {
        for (uint32_t x = 0; x < side; x += kTile) {
            for (uint32_t k = 0; k < kTile; ++k)
                for (uint32_t i = 0; i < kTile; ++i)
                    tile[k * kTile + i] = sampleAt(x + i, y + k);
            TIFFWriteTile(tif, tile.data(), x, y, 0, 0);
        }
    }
}

// The strips of a side x side page of sampleAt values, kStripRows high.
void writeSampleStrips(TIFF *tif, uint32_t side)
{
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kStripRows);
    std::vector<uint16_t> strip(static_cast<size_t>(side) * kStripRows);
    for (uint32_t s = 0; s < side / kStripRows; ++s) {
        for (uint32_t k = 0; k < kStripRows; ++k)
            for (uint32_t x = 0; x < side; ++x)
                strip[static_cast<size_t>(k) * side + x] = sampleAt(x, s * kStripRows + k);
        TIFFWriteEncodedStrip(tif, s, strip.data(), static_cast<tmsize_t>(strip.size() * 2));
    }
}

const std::string &tiledFile()
{
    static const std::string path = [] {
        const std::string p = tempPath("tiled.tif");
        GeneratedFiles::add(p);
        TIFF *tif = TIFFOpen(p.c_str(), "w8");
        setPageFields(tif);
        writeSampleTiles(tif, kSide);
        TIFFClose(tif);
        settle(p);
        return p;
    }();
    return path;
}

const std::string &strippedFile()
{
    static const std::string path = [] {
        const std::string p = tempPath("strips.tif");
        GeneratedFiles::add(p);
        TIFF *tif = TIFFOpen(p.c_str(), "w");
        setPageFields(tif);
        writeSampleStrips(tif, kSide);
        TIFFClose(tif);
        settle(p);
        return p;
    }();
    return path;
}

constexpr uint32_t kDeflateSide = 4096;

const std::string &deflateTiledFile()
{
    static const std::string path = [] {
        const std::string p = tempPath("deflate.tif");
        GeneratedFiles::add(p);
        TIFF *tif = TIFFOpen(p.c_str(), "w");
        setPageFields(tif, kDeflateSide, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        writeSampleTiles(tif, kDeflateSide);
        TIFFClose(tif);
        settle(p);
        return p;
    }();
    return path;
}

constexpr uint32_t kJpegSide = 4096;
constexpr uint32_t kJpegStripRows = 16;
constexpr uint32_t kLzwSide = 8192;

const std::string &jpegStripsFile()
{
    static const std::string path = [] {
        const std::string p = tempPath("jpeg.tif");
        GeneratedFiles::add(p);
        TIFF *tif = TIFFOpen(p.c_str(), "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kJpegSide);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kJpegSide);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kJpegStripRows);
        std::vector<uint8_t> row(static_cast<size_t>(kJpegSide) * 3);
        for (uint32_t y = 0; y < kJpegSide; ++y) {
            for (uint32_t x = 0; x < kJpegSide; ++x)
                for (uint32_t c = 0; c < 3; ++c)
                    row[static_cast<size_t>(x) * 3 + c] = static_cast<uint8_t>(sampleAt(x, y) >> (c * 2));
            TIFFWriteScanline(tif, row.data(), y, 0);
        }
        TIFFClose(tif);
        settle(p);
        return p;
    }();
    return path;
}

const std::string &lzwStripsFile()
{
    static const std::string path = [] {
        const std::string p = tempPath("lzw.tif");
        GeneratedFiles::add(p);
        TIFF *tif = TIFFOpen(p.c_str(), "w");
        setPageFields(tif, kLzwSide, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        writeSampleStrips(tif, kLzwSide);
        TIFFClose(tif);
        settle(p);
        return p;
    }();
    return path;
}

const std::string &manyPagesFile(uint32_t pages)
{
    static std::string paths[3];
    const int slot = pages <= 5000 ? 0 : pages <= 10000 ? 1 : 2;
    if (paths[slot].empty()) {
        const std::string p = tempPath("pages" + std::to_string(pages) + ".tif");
        GeneratedFiles::add(p);
        writeManyPagesTiff(p, pages, kSmallSide);
        settle(p);
        paths[slot] = p;
    }
    return paths[slot];
}

// A page of `side` x `side` pixels of `bytesPerPixel` bytes, read with DImage::read.
void readPage(benchmark::State &state, const std::string &path, uint32_t side, uint32_t bytesPerPixel)
{
    for (auto _ : state) {
        DImage image;
        if (!image.read(path, 0)) {
            state.SkipWithError("read failed");
            return;
        }
        benchmark::DoNotOptimize(image.plane(0)[static_cast<size_t>(side) * side - 1]);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(side) * side * bytesPerPixel);
}

void BM_DImageReadTiled(benchmark::State &state)
{
    readPage(state, tiledFile(), kSide, 2);
}

void BM_DImageReadStrips(benchmark::State &state)
{
    readPage(state, strippedFile(), kSide, 2);
}

void BM_DImageReadDeflateTiled(benchmark::State &state)
{
    readPage(state, deflateTiledFile(), kDeflateSide, 2);
}

void BM_DImageReadJpegStrips(benchmark::State &state)
{
    readPage(state, jpegStripsFile(), kJpegSide, 3);
}

void BM_DImageReadLzwStrips(benchmark::State &state)
{
    readPage(state, lzwStripsFile(), kLzwSide, 2);
}

// libtiff alone: every tile or strip decoded into one page buffer.
void libtiffLoop(benchmark::State &state, const std::string &path, bool tiled)
{
    std::unique_ptr<uint8_t[]> page(new uint8_t[static_cast<size_t>(kSide) * kSide * 2]);
    for (auto _ : state) {
        TIFF *tif = TIFFOpen(path.c_str(), "rm");
        const uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
        const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t *target = page.get() + static_cast<size_t>(i) * size;
            if (tiled)
                TIFFReadEncodedTile(tif, i, target, size);
            else
                TIFFReadEncodedStrip(tif, i, target, size);
        }
        TIFFClose(tif);
        benchmark::DoNotOptimize(page[static_cast<size_t>(kSide) * kSide * 2 - 1]);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kSide) * kSide * 2);
}

void BM_LibtiffTileLoop(benchmark::State &state)
{
    libtiffLoop(state, tiledFile(), true);
}

void BM_LibtiffStripLoop(benchmark::State &state)
{
    libtiffLoop(state, strippedFile(), false);
}

// Every page of a many-page file through one session.
void BM_ReadEveryPage(benchmark::State &state)
{
    const uint32_t pages = static_cast<uint32_t>(state.range(0));
    const std::string &path = manyPagesFile(pages);
    for (auto _ : state) {
        if (!readEveryPage(state, path, pages))
            return;
    }
    setPerPageCounter(state, pages);
}

// cv2.imreadmulti of every page, the median of `runs` runs in seconds.
const char kOpenCvScript[] = R"(
import sys, time
import cv2
cv2.setNumThreads(16)
path, pages, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
times = []
for _ in range(runs):
    start = time.perf_counter()
    ok, images = cv2.imreadmulti(path, flags=cv2.IMREAD_UNCHANGED)
    times.append(time.perf_counter() - start)
    if not ok or len(images) != pages:
        sys.exit(1)
times.sort()
print(times[len(times) // 2])
)";

void BM_OpenCvReadEveryPage(benchmark::State &state)
{
    const uint32_t pages = static_cast<uint32_t>(state.range(0));
    const std::string printed = runPythonScript(kOpenCvScript, manyPagesFile(pages) + " " + std::to_string(pages) + " 3");
    const double seconds = std::atof(printed.c_str());
    if (seconds <= 0.0) {
        state.SkipWithError("python3-opencv is not installed");
        for (auto _ : state) {
        }
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(seconds);
    setPerPageCounter(state, pages);
}

// A file of 70,001 pages of one pixel each.
const std::string &longChainFile()
{
    static const std::string path = [] {
        const std::string p = tempPath("chain.tif");
        GeneratedFiles::add(p);
        writeManyPagesTiff(p, 70001, 1);
        settle(p);
        return p;
    }();
    return path;
}

constexpr uint32_t kLongChainPages = 70001;

void BM_OpenLongChain(benchmark::State &state)
{
    const std::string &path = longChainFile();
    for (auto _ : state) {
        MetadataSession session;
        if (session.startReading(path) != 0 || session.sessionPageCount() != kLongChainPages) {
            state.SkipWithError("open failed");
            return;
        }
        session.endSession();
    }
}

void BM_OpenLongChainReadLastPage(benchmark::State &state)
{
    const std::string &path = longChainFile();
    for (auto _ : state) {
        MetadataSession session;
        ImageBitmap bitmap;
        initBitmap(&bitmap);
        if (session.startReading(path) != 0 || session.readPage(&bitmap, kLongChainPages - 1) != 0) {
            state.SkipWithError("read failed");
            return;
        }
        freeBitmapPlanes(&bitmap);
        session.endSession();
    }
}

void BM_LibtiffCountLongChain(benchmark::State &state)
{
    const std::string &path = longChainFile();
    for (auto _ : state) {
        TIFF *tif = TIFFOpen(path.c_str(), "r");
        if (!tif || TIFFNumberOfDirectories(tif) != kLongChainPages) {
            state.SkipWithError("libtiff count failed");
            return;
        }
        TIFFClose(tif);
    }
}

// len(TiffFile(path).pages), the median of `runs` runs in seconds.
const char kTifffileCountScript[] = R"(
import sys, time
import tifffile
path, pages, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
times = []
for _ in range(runs):
    start = time.perf_counter()
    with tifffile.TiffFile(path) as tif:
        if len(tif.pages) != pages:
            sys.exit(1)
    times.append(time.perf_counter() - start)
times.sort()
print(times[len(times) // 2])
)";

void BM_TifffileCountLongChain(benchmark::State &state)
{
    const std::string printed =
        runPythonScript(kTifffileCountScript, longChainFile() + " " + std::to_string(kLongChainPages) + " 5");
    const double seconds = std::atof(printed.c_str());
    if (seconds <= 0.0) {
        state.SkipWithError("python3-tifffile is not installed");
        for (auto _ : state) {
        }
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(seconds);
}

} // namespace

BENCHMARK(BM_DImageReadTiled)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LibtiffTileLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DImageReadStrips)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LibtiffStripLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DImageReadDeflateTiled)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DImageReadJpegStrips)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DImageReadLzwStrips)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadEveryPage)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_OpenCvReadEveryPage)->Arg(20000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_OpenLongChain)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_OpenLongChainReadLastPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LibtiffCountLongChain)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_TifffileCountLongChain)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(1);
