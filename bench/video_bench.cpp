// How fast does the video codec deliver pages?
//
// The input is generated once per run: 300 frames of 1920 x 1080 H.264 in a
// QuickTime file, a key frame every 30 frames, written with the codec's own
// writer (libx264 with its defaults) into the temporary folder.
// - ReadEveryPage: every page in order through one read session (decoding on
//   the decoder's frame threads, conversion to RGB planes), in frames per
//   second. Peer in the same run, FfmpegNullDecode: the command-line tool
//   decoding the same file to nothing (`ffmpeg -v error -i f -f null -`).
//   The codec should reach at least 0.7 times the peer's rate.
// - ReadEveryDamagedPage: the same on a copy with 60 runs of 8 bytes of its
//   media data overwritten, in frames per second. The decoder reports the
//   damage early on, and from there decodes on one thread so that the
//   pictures are the same on every reading: the rate of one thread, after
//   decoding the pages before the first report a second time.
// - BackwardPages: pages 298 down to 280 after page 299, in milliseconds per
//   page (the Time column); each must cost at most one group of pictures'
//   decoding (a seek to the key frame before it), never a decoding from the
//   start, which costs some 300 frames' decoding here.
// Figures are medians of three repetitions.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "../tests/support/damagedvideo.h"
#include "codecio.h"
#include "ffmpegovideo.h"
#include "formatmanager.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 300;
constexpr int kGopSize = 30;
constexpr int kFirstBackwardPage = 298;
constexpr int kLastBackwardPage = 280;
constexpr int kDamagedRuns = 60;

std::string videoPath()
{
    return (std::filesystem::temp_directory_path() / "video_bench_h264.mov").string();
}

std::string damagedVideoPath()
{
    return (std::filesystem::temp_directory_path() / "video_bench_h264_damaged.mov").string();
}

struct GeneratedVideo {
    GeneratedVideo()
    {
        VideoIO::FfmpegOVideo writer;
        writer.setWidth(kWidth);
        writer.setHeight(kHeight);
        writer.setFormatName("mov");
        writer.setCodec(AV_CODEC_ID_NONE);
        writer.setGopSize(kGopSize);
        writer.open(videoPath());
        for (int k = 0; k < kFrames; ++k) {
            unsigned char *rgb = writer.rgbFrameData();
            for (int y = 0; y < kHeight; ++y) {
                unsigned char *row = rgb + static_cast<size_t>(y) * kWidth * 3;
                for (int x = 0; x < kWidth; ++x) {
                    row[3 * x] = static_cast<unsigned char>(x + 3 * k);
                    row[3 * x + 1] = static_cast<unsigned char>(y * 2 - k);
                    row[3 * x + 2] = static_cast<unsigned char>(((x ^ y) >> 2) + k);
                }
            }
            writer.addFromRawFrame(kWidth, kHeight, 3);
        }
        writer.close();
        std::filesystem::copy_file(videoPath(), damagedVideoPath(),
                                   std::filesystem::copy_options::overwrite_existing);
        damaged = damagedvideo::damageMediaData(damagedVideoPath(), kDamagedRuns);
    }
    ~GeneratedVideo()
    {
        if (!std::getenv("KOV_BENCH_KEEP_FILES")) {
            std::remove(videoPath().c_str());
            std::remove(damagedVideoPath().c_str());
        }
    }
    bool damaged = false;
};

const GeneratedVideo &generatedVideo()
{
    static const GeneratedVideo video;
    return video;
}

void readEveryPage(benchmark::State &state, const std::string &path)
{
    ImageBitmap page;
    initBitmap(&page);
    for (auto _ : state) {
        FormatManager manager;
        if (manager.startReadSession(path.c_str()) != 0 || manager.sessionPageCount() != kFrames) {
            state.SkipWithError("the generated video does not open");
            break;
        }
        for (uint32_t p = 0; p < kFrames; ++p) {
            if (manager.readSessionPage(&page, p) != 0) {
                state.SkipWithError("a page failed");
                break;
            }
        }
        benchmark::DoNotOptimize(page.bits[0]);
        manager.endSession();
    }
    freeBitmapPlanes(&page);
    state.counters["fps"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
}

void ReadEveryPage(benchmark::State &state)
{
    generatedVideo();
    readEveryPage(state, videoPath());
}
BENCHMARK(ReadEveryPage)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

void ReadEveryDamagedPage(benchmark::State &state)
{
    if (!generatedVideo().damaged) {
        state.SkipWithError("the generated video could not be damaged");
        return;
    }
    readEveryPage(state, damagedVideoPath());
}
BENCHMARK(ReadEveryDamagedPage)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

void FfmpegNullDecode(benchmark::State &state)
{
    generatedVideo();
    const std::string command = "ffmpeg -nostdin -v error -i '" + videoPath() + "' -f null -";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("ffmpeg is not installed or failed");
            break;
        }
    }
    state.counters["fps"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(FfmpegNullDecode)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

// The Time column is the time of one page.
void BackwardPages(benchmark::State &state)
{
    generatedVideo();
    ImageBitmap page;
    initBitmap(&page);
    const int pages = kFirstBackwardPage - kLastBackwardPage + 1;
    for (auto _ : state) {
        FormatManager manager;
        if (manager.startReadSession(videoPath().c_str()) != 0 || manager.readSessionPage(&page, kFrames - 1) != 0) {
            state.SkipWithError("the generated video does not open");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        for (int p = kFirstBackwardPage; p >= kLastBackwardPage; --p) {
            if (manager.readSessionPage(&page, static_cast<uint32_t>(p)) != 0) {
                state.SkipWithError("a page failed");
                break;
            }
        }
        benchmark::DoNotOptimize(page.bits[0]);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count() / pages);
        manager.endSession();
    }
    freeBitmapPlanes(&page);
}
BENCHMARK(BackwardPages)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseManualTime();

} // namespace
