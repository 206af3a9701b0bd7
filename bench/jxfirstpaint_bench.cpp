// How long does the wall take from the start of its process to the first
// full paint of its canvas? Each trial starts this program again as the
// wall would start: a QApplication on the offscreen platform, the main
// window shown, the file loaded as from the command line (read, pyramid,
// histograms, tables), then one synchronous repaint of the whole canvas,
// which renders every visible tile. Timed from the spawn to the end of that
// paint; the counter "load_ms" is the child's own time from the load to the
// painted canvas (median). Milliseconds, mean of five trials, once with the
// pool limited to one thread and once on the whole machine.
//
// Two files, generated once per run: a 16384 x 16384 16-bit page in 256 x
// 256 tiles of a BigTIFF, and an 8192 x 8192 three-channel 16-bit page in
// strips of 64 rows.

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "kovparallel.h"
#include "scrollImageView.h"
#include "tileviewer.h"

namespace {

constexpr uint32_t kTile = 256;
constexpr int kTrials = 5;
const char kChildVariable[] = "KOV_FIRSTPAINT_CHILD";
const char kThreadsVariable[] = "KOV_FIRSTPAINT_THREADS";

// The child: the wall's start-up, the load and one full paint; prints the
// seconds from the load to the painted canvas, then ends without teardown.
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
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
        static int argc = 1;
        static char name[] = "jxfirstpaint";
        static char *argv[] = {name, nullptr};
        auto *app = new QApplication(argc, argv);
        (void)app;
        auto *viewer = new TileViewer();
        viewer->resize(1920, 1080);
        viewer->show();
        QCoreApplication::processEvents();
        const auto start = std::chrono::steady_clock::now();
        viewer->loadFile(QString::fromLocal8Bit(path), -1);
        viewer->canvas()->repaint();
        std::printf("%f\n", secondsSince(start));
        std::fflush(stdout);
        std::_Exit(viewer->windowTitle().isEmpty() ? 2 : 0);
    }
} g_child;

void writeRgbStrips(const std::string &p)
{
    constexpr uint32_t side = 8192;
    constexpr uint32_t rows = 64;
    TIFF *tif = TIFFOpen(p.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
    std::vector<uint16_t> strip(size_t(side) * rows * 3);
    for (uint32_t s = 0; s < side / rows; ++s) {
        for (uint32_t k = 0; k < rows; ++k)
            for (uint32_t x = 0; x < side; ++x)
                for (uint32_t c = 0; c < 3; ++c)
                    strip[(size_t(k) * side + x) * 3 + c] = static_cast<uint16_t>(x * (c + 3) + (s * rows + k) * 5);
        TIFFWriteEncodedStrip(tif, s, strip.data(), static_cast<tmsize_t>(strip.size() * 2));
    }
    TIFFClose(tif);
}

std::string generated(int kind)
{
    static std::string paths[2];
    if (paths[kind].empty()) {
        const std::string p = (std::filesystem::temp_directory_path()
                               / (kind == 0 ? "jxfirstpaint_tiled.tif" : "jxfirstpaint_rgb.tif"))
                                  .string();
        if (kind == 0)
            writeTiledGrey16BigTiff(p, 16384, kTile);
        else
            writeRgbStrips(p);
        paths[kind] = p;
    }
    return paths[kind];
}

struct Cleanup {
    ~Cleanup()
    {
        if (std::getenv(kChildVariable))
            return;
        for (const char *name : {"jxfirstpaint_tiled.tif", "jxfirstpaint_rgb.tif"})
            std::remove((std::filesystem::temp_directory_path() / name).string().c_str());
    }
} g_cleanup;

void BM_FirstPaint(benchmark::State &state, int kind)
{
    timeChildRuns(state, kChildVariable, kThreadsVariable, generated(kind), "the wall did not load the file", "load_ms");
}

} // namespace

BENCHMARK_CAPTURE(BM_FirstPaint, tiled_16384_u16, 0)->ArgName("threads")->Arg(1)->Arg(0)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kTrials);
BENCHMARK_CAPTURE(BM_FirstPaint, rgb_8192_u16, 1)->ArgName("threads")->Arg(1)->Arg(0)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kTrials);
