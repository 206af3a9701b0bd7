// How fast do the JPEG and PNG codecs read a large photograph into a DImage?
//
// A 4096 x 4096 RGB 8-bit picture (smooth gradients plus noise of +-8) is
// written once as a JPEG at quality 90 (about 4 MB) and as a PNG (about
// 29 MB) in the temporary folder and read with DImage::read. Peers in the
// same run, on the same files:
// - the plain library loop: libjpeg-turbo or libpng decoding row by row into
//   three planes, which is the floor for any reader built on them;
// - ImageMagick's `convert FILE null:` (skipped when no ImageMagick convert
//   is on the PATH), start-up included.
// Figures are medians of five repetitions, in milliseconds.

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "dimage.h"
#include "codecio.h"
#include "formatmanager.h"
#include "imagebitmap.h"

namespace {

constexpr uint32_t kSide = 4096;
// The cast comes before the multiplication, so the product is formed in 64 bits: 4096 * 4096 =
// 16777216 bytes for one 8-bit channel.
constexpr uint64_t kPlaneBytes = static_cast<uint64_t>(kSide) * kSide;

std::string tempPath(const std::string &name)
{
    return (std::filesystem::temp_directory_path() / ("jpegpngread_bench_" + name)).string();
}

// Writes the picture once in both formats through the library's writers.
struct Files {
    std::string jpeg;
    std::string png;
};

// The function-local static runs the lambda on the first call, and later calls return the same
// paths. Callers fetch a path before entering their timing loop, so making the picture and writing
// both files is not part of a measurement.
const Files &files()
{
    static const Files made = [] {
        ImageBitmap bitmap;
        initBitmap(&bitmap);
        allocBitmap(&bitmap, kSide, kSide, 3, 8);
        // The fixed seed gives the same picture on every run, so file sizes and decoding work stay
        // comparable between runs.
        uint32_t noise = 12345;
        for (uint32_t y = 0; y < kSide; ++y) {
            for (uint32_t x = 0; x < kSide; ++x) {
                // Each gradient spans 0 to 255 exactly: red is 0 at x = 0, 127 at x = 2048 and 255
                // at x = 4095. Blue follows the diagonal, where x + y reaches 8190, hence the
                // divisor 2 * kSide - 2.
                const int base[3] = {static_cast<int>(x * 255 / (kSide - 1)), static_cast<int>(y * 255 / (kSide - 1)),
                                     static_cast<int>((x + y) * 255 / (2 * kSide - 2))};
                for (uint32_t c = 0; c < 3; ++c) {
                    // Unsigned overflow is the intended modulus of this generator. The top byte is
                    // used because the low bits of such a sequence repeat after short periods.
                    noise = noise * 1664525u + 1013904223u;
                    // The remainder 0 to 16 becomes an int before 8 is subtracted; in unsigned
                    // arithmetic a remainder of 3 would wrap instead of giving -5.
                    const int value = base[c] + static_cast<int>((noise >> 24) % 17) - 8;
                    // The sum can leave the byte range at the gradient ends, from -8 to 263, so it
                    // is clamped: 250 + 8 is stored as 255, not wrapped to 2.
                    static_cast<uint8_t *>(bitmap.bits[c])[static_cast<uint64_t>(y) * kSide + x] =
                        static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
                }
            }
        }
        Files f{tempPath("photo.jpg"), tempPath("photo.png")};
        FormatManager manager;
        if (manager.writeImageFile(f.jpeg.c_str(), &bitmap, "JPEG", "quality 90") != 0
            || manager.writeImageFile(f.png.c_str(), &bitmap, "PNG", static_cast<uint8_t>(100)) != 0)
            std::fprintf(stderr, "cannot write the benchmark files\n");
        GeneratedFiles::add(f.jpeg);
        GeneratedFiles::add(f.png);
        // Both writers take their samples from these planes, so they are released only after the
        // second write.
        freeBitmapPlanes(&bitmap);
        return f;
    }();
    return made;
}

// The image is built and destroyed inside the loop, so each iteration pays for allocating and
// freeing it, as the library loops do with Planes. A failed read ends the run at once and leaves
// the counters unset.
void readWithDImage(benchmark::State &state, const std::string &path)
{
    for (auto _ : state) {
        DImage image;
        if (!image.read(path, 0)) {
            state.SkipWithError("read failed");
            return;
        }
        benchmark::DoNotOptimize(image.plane(2)[kPlaneBytes - 1]);
    }
    // Throughput counts decoded samples, 3 * 16777216 bytes per iteration, not compressed input,
    // so JPEG and PNG rates can be compared directly.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPlaneBytes) * 3);
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}

void BM_DImageReadJpeg(benchmark::State &state)
{
    readWithDImage(state, files().jpeg);
}

void BM_DImageReadPng(benchmark::State &state)
{
    readWithDImage(state, files().png);
}

// Plain new leaves the bytes uninitialised; std::make_unique would zero 48 MiB in every iteration
// before decoding starts. The size is fixed by kSide, so a larger picture must not be split into
// these planes.
struct Planes {
    std::unique_ptr<uint8_t[]> p[3];
    Planes()
    {
        for (auto &plane : p)
            plane.reset(new uint8_t[kPlaneBytes]);
    }
};

// Expects 3 * width interleaved bytes in row and writes the planes without row padding: with width
// 4096, row 2 starts at offset 8192. The 64-bit y keeps that product from overflowing.
void split(const uint8_t *row, Planes &planes, uint64_t y, uint32_t width)
{
    uint8_t *r = planes.p[0].get() + y * width;
    uint8_t *g = planes.p[1].get() + y * width;
    uint8_t *b = planes.p[2].get() + y * width;
    for (uint32_t x = 0; x < width; ++x, row += 3) {
        r[x] = row[0];
        g[x] = row[1];
        b[x] = row[2];
    }
}

// libjpeg-turbo alone: one row at a time into a row buffer, split into planes.
void BM_LibjpegLoop(benchmark::State &state)
{
    const std::string &path = files().jpeg;
    for (auto _ : state) {
        FILE *file = std::fopen(path.c_str(), "rb");
        jpeg_decompress_struct decoder;
        jpeg_error_mgr error;
        // The error manager has to be in place before the decoder is created, since creation can
        // already report through it. The standard handler ends the process on a fatal error, so
        // such an error does not return to this loop.
        decoder.err = jpeg_std_error(&error);
        jpeg_create_decompress(&decoder);
        jpeg_stdio_src(&decoder, file);
        jpeg_read_header(&decoder, TRUE);
        jpeg_start_decompress(&decoder);
        Planes planes;
        // output_width is valid only once decompression has started. Three bytes per pixel matches
        // libjpeg's default RGB output for a colour JPEG.
        std::vector<uint8_t> row(static_cast<size_t>(decoder.output_width) * 3);
        while (decoder.output_scanline < decoder.output_height) {
            // jpeg_read_scanlines advances output_scanline, so the row index is saved first; read
            // afterwards, it would place every row one too low.
            const uint32_t y = decoder.output_scanline;
            JSAMPROW target = row.data();
            jpeg_read_scanlines(&decoder, &target, 1);
            split(row.data(), planes, y, decoder.output_width);
        }
        jpeg_finish_decompress(&decoder);
        jpeg_destroy_decompress(&decoder);
        std::fclose(file);
        benchmark::DoNotOptimize(planes.p[2][kPlaneBytes - 1]);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPlaneBytes) * 3);
}

// libpng alone: one row at a time into a row buffer, split into planes.
void BM_LibpngLoop(benchmark::State &state)
{
    const std::string &path = files().png;
    for (auto _ : state) {
        FILE *file = std::fopen(path.c_str(), "rb");
        // With null handlers and no setjmp, libpng's default error handling aborts the process.
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, file);
        png_read_info(png, info);
        const uint32_t width = png_get_image_width(png, info);
        const uint32_t height = png_get_image_height(png, info);
        Planes planes;
        // No transformations are requested, so rows arrive as stored: 4096 * 3 = 12288 bytes for
        // 8-bit RGB, the layout split expects. The single pass over the rows below relies on a
        // non-interlaced file.
        std::vector<uint8_t> row(png_get_rowbytes(png, info));
        for (uint32_t y = 0; y < height; ++y) {
            png_read_row(png, row.data(), nullptr);
            split(row.data(), planes, y, width);
        }
        // Reads on through the closing chunk, so the whole file is consumed within the timing.
        png_read_end(png, nullptr);
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        benchmark::DoNotOptimize(planes.p[2][kPlaneBytes - 1]);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPlaneBytes) * 3);
}

// The first `convert` on the PATH that is a program rather than a script
// standing in for one; empty when there is none.
std::string imageMagickConvert()
{
    const char *path = std::getenv("PATH");
    std::string folders = path ? path : "";
    size_t start = 0;
    // The comparison is <= so that an empty last entry is still visited: "/usr/bin:" has length 9,
    // and after the colon start is 9. An empty entry means the current folder, and an unset PATH
    // is handled as one such entry.
    while (start <= folders.size()) {
        const size_t end = folders.find(':', start);
        const std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/convert";
        if (FILE *file = std::fopen(candidate.c_str(), "rb")) {
            char magic[4] = {};
            // The literal is split because a hex escape takes every hex digit that follows, and
            // the E would become part of it. A file shorter than four bytes fails the fread test.
            const bool elf = std::fread(magic, 1, 4, file) == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
            std::fclose(file);
            // Opening the file proved only that it is readable; executing it needs its own
            // permission check.
            if (elf && access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return std::string();
}

void convertToNull(benchmark::State &state, const std::string &path)
{
    // The PATH is searched once per process, and both formats share the result.
    static const std::string convert = imageMagickConvert();
    if (convert.empty()) {
        state.SkipWithError("no ImageMagick convert on the PATH");
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Silences the child's output and error streams without touching those of the benchmark. One
    // set of actions serves every spawn and is destroyed after the loop.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string source = path;
    std::string target = "null:";
    char *argv[] = {const_cast<char *>(convert.c_str()), source.data(), target.data(), nullptr};
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        pid_t child = 0;
        int status = 0;
        // The order matters: waitpid needs a child that was started, and the exit code means
        // something only after a normal exit. A child killed by a signal counts as a failure.
        // Waiting also reaps each child before the next one starts.
        if (posix_spawn(&child, convert.c_str(), &actions, nullptr, argv, environ) != 0
            || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("convert failed");
            // Leaves by break rather than return so that the spawn actions are still destroyed.
            break;
        }
        // Takes effect through UseManualTime in the registrations, and is given in seconds.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
    posix_spawn_file_actions_destroy(&actions);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPlaneBytes) * 3);
}

void BM_ConvertJpeg(benchmark::State &state)
{
    convertToNull(state, files().jpeg);
}

void BM_ConvertPng(benchmark::State &state)
{
    convertToNull(state, files().png);
}

} // namespace

BENCHMARK(BM_DImageReadJpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LibjpegLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
// Manual time is needed here because this process merely waits while the child works, so its own
// CPU time would show almost nothing.
BENCHMARK(BM_ConvertJpeg)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DImageReadPng)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LibpngLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ConvertPng)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true);
