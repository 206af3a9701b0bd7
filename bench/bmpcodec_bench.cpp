// How fast the format layer's base moves pixels: BMP reading and writing
// through memory, the memory stream's growth, and the 16- to 8-bit preview
// stretch. Inputs are generated; figures are bytes of pixels per second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bmpcodec.h"
#include "codecio.h"
#include "formatmanager.h"

namespace {

// Each benchmark prepares its 2048 x 2048 source before the timed loop, then repeats one operation
// and reports iterations times a fixed byte count. The BMP benchmarks go through a FormatManager
// given only the BMP codec, and the two readers first encode their own input with it, so they need
// writing to work too.
constexpr uint32_t kSide = 2048;

// Ties the planes to a scope, so a bitmap declared inside a timed loop is released on every pass.
struct Bitmap {
    ImageBitmap b;
    Bitmap() { initBitmap(&b); }
    ~Bitmap() { freeBitmapPlanes(&b); }
};

void fill(Bitmap &bitmap, uint32_t channels, uint32_t depth)
{
    allocBitmap(&bitmap.b, kSide, kSide, channels, depth);
    const uint64_t size = planeSizeInBytes(&bitmap.b);
    for (uint32_t c = 0; c < channels; ++c) {
        auto *plane = static_cast<uint8_t *>(bitmap.b.bits[c]);
        // Works on bytes whatever the depth. Since 31 is odd, all 256 values appear before the
        // pattern repeats; byte 9 of channel 1 is 280, stored as 24.
        for (uint64_t i = 0; i < size; ++i)
            plane[i] = static_cast<uint8_t>(i * 31 + c);
    }
}

void BM_BmpWriteRgb(benchmark::State &state)
{
    FormatManager manager({bmpCodecHeader()});
    Bitmap source;
    fill(source, 3, 8);
    for (auto _ : state) {
        uint32_t length = 0;
        uint8_t *bytes = manager.writeImageToMemory(&source.b, "BMP", &length);
        benchmark::DoNotOptimize(bytes);
        // The caller owns the encoded buffer, so it is freed on every pass and the release is
        // timed too.
        delete[] bytes;
    }
    // Widening first keeps the product in 64 bits: at 12,582,912 bytes a pass, 342 passes already
    // exceed 32 bits.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide * 3);
}
BENCHMARK(BM_BmpWriteRgb)->Unit(benchmark::kMillisecond);

void BM_BmpReadRgb(benchmark::State &state)
{
    FormatManager manager({bmpCodecHeader()});
    Bitmap source;
    fill(source, 3, 8);
    uint32_t length = 0;
    uint8_t *bytes = manager.writeImageToMemory(&source.b, "BMP", &length);
    for (auto _ : state) {
        // A fresh, empty target each pass, so its setup and release count in the read time.
        Bitmap target;
        benchmark::DoNotOptimize(manager.readImageFromMemory(bytes, length, &target.b));
    }
    delete[] bytes;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide * 3);
}
BENCHMARK(BM_BmpReadRgb)->Unit(benchmark::kMillisecond);

void BM_BmpReadGrey8(benchmark::State &state)
{
    FormatManager manager({bmpCodecHeader()});
    Bitmap source;
    fill(source, 1, 8);
    uint32_t length = 0;
    uint8_t *bytes = manager.writeImageToMemory(&source.b, "BMP", &length);
    for (auto _ : state) {
        Bitmap target;
        benchmark::DoNotOptimize(manager.readImageFromMemory(bytes, length, &target.b));
    }
    delete[] bytes;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide);
}
BENCHMARK(BM_BmpReadGrey8)->Unit(benchmark::kMillisecond);

// Many small writes into an owned stream: the growth by a quarter keeps the
// number of reallocations logarithmic.
void BM_MemoryStreamSmallWrites(benchmark::State &state)
{
    const std::vector<uint8_t> chunk(64, 7);
    const int64_t chunks = 1 << 16;
    for (auto _ : state) {
        MemoryStream stream;
        // Starting from nothing on every pass puts the whole growth to 4 MiB (65,536 writes of 64
        // bytes) inside the timing.
        initMemoryStream(&stream, 0, nullptr);
        for (int64_t i = 0; i < chunks; ++i)
            memoryStreamWrite(chunk.data(), 1, static_cast<uint32_t>(chunk.size()), &stream);
        benchmark::DoNotOptimize(stream.data);
        releaseMemoryStream(&stream);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * chunks * 64);
}
BENCHMARK(BM_MemoryStreamSmallWrites)->Unit(benchmark::kMillisecond);

void BM_Stretch16To8(benchmark::State &state)
{
    Bitmap source;
    fill(source, 1, 16);
    Bitmap target;
    // Allocated once, outside the loop, unlike the targets of the BMP readers.
    allocBitmap(&target.b, kSide, kSide, 1, 8);
    for (auto _ : state)
        benchmark::DoNotOptimize(stretch16To8(&source.b, &target.b));
    // Counts the 16-bit source only, two bytes a sample, not the 8-bit result.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide * 2);
}
BENCHMARK(BM_Stretch16To8)->Unit(benchmark::kMillisecond);

} // namespace
