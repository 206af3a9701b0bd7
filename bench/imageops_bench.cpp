// How fast do the pyramid's half-size reduction and the quarter turn run on
// a 16384 x 16384 plane, next to a plain copy of the same bytes? Reports GB/s
// (10^9 bytes per second) of source, single-threaded; read the _median rows.
//
// Every operation allocates its result, and on a fresh block every page of
// it is faulted in on first write, which on some machines costs more than
// the work itself. So each figure comes twice: "fresh" with the allocator's
// defaults (large blocks are new pages every time), and "recycled" with the
// heap keeping and reusing freed blocks (the bare memory traffic). The copy
// allocates its target the same way.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdint>
#include <cstring>

#include "dimage.h"

namespace {

constexpr unsigned int kSide = 16384;
constexpr int kRepetitions = 5;
// glibc's default for M_MMAP_MAX.
constexpr int kDefaultMmapMax = 65536;

DImage makeSource(unsigned int depth)
{
    DImage image(kSide, kSide, depth, 1);
    uint8_t *p = image.plane(0);
    const uint64_t size = planeSizeInBytes(image.bitmap());
    for (uint64_t i = 0; i < size; ++i)
        p[i] = static_cast<uint8_t>(i * 131 + (i >> 14));
    return image;
}

// Recycled: every block comes from the heap and freed memory stays there.
void setAllocator(bool recycled)
{
    mallopt(M_MMAP_MAX, recycled ? 0 : kDefaultMmapMax);
    mallopt(M_TRIM_THRESHOLD, recycled ? 1 << 30 : 128 * 1024);
}

template <typename Operation>
void measure(benchmark::State &state, Operation operation)
{
    const bool recycled = state.range(1) != 0;
    setAllocator(recycled);
    {
        const DImage source = makeSource(static_cast<unsigned int>(state.range(0)));
        // Recycled: the first result's pages are faulted in here, not timed.
        if (recycled)
            operation(source);
        for (auto _ : state)
            operation(source);
        const double bytes = double(planeSizeInBytes(source.bitmap()));
        state.counters["GB/s"] =
            benchmark::Counter(bytes * double(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
    }
    setAllocator(false);
}

void BM_Copy(benchmark::State &state)
{
    measure(state, [](const DImage &source) {
        const uint64_t size = planeSizeInBytes(source.bitmap());
        uint8_t *copy = allocPlane(size);
        std::memcpy(copy, source.plane(0), size);
        benchmark::DoNotOptimize(copy);
        benchmark::ClobberMemory();
        freePlane(copy);
    });
}

void BM_HalfSize(benchmark::State &state)
{
    measure(state, [](const DImage &source) {
        DImage half = source.halfSize();
        benchmark::DoNotOptimize(half.plane(0));
    });
}

void BM_Rotate90(benchmark::State &state)
{
    measure(state, [](const DImage &source) {
        DImage turned = source.rotate(90);
        benchmark::DoNotOptimize(turned.plane(0));
    });
}

// Arguments: bits per sample (unsigned 8 and 16), recycled heap (0 fresh, 1 recycled).
#define KOV_IMAGE_BENCH(fn)                                                                        \
    BENCHMARK(fn)                                                                                  \
        ->ArgNames({"bits", "recycled"})                                                           \
        ->ArgsProduct({{8, 16}, {0, 1}})                                                           \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->UseRealTime()                                                                            \
        ->Repetitions(kRepetitions)                                                                \
        ->ReportAggregatesOnly(true)

KOV_IMAGE_BENCH(BM_Copy);
KOV_IMAGE_BENCH(BM_HalfSize);
KOV_IMAGE_BENCH(BM_Rotate90);

} // namespace
