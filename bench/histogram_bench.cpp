// How many samples per second do the histogram and look-up-table kernels take
// on one thread? Every benchmark runs over one 16384 x 16384 plane (256 Mi
// samples) and reports items_per_second, the median of five repetitions.
//
// The samples imitate a 12-bit camera image stored in 16 bits: a smooth
// pattern between 400 and 3400 with 7 bits of noise, so neighbouring samples
// often share a bin, as in real flat regions. The other types are derived from
// it (8-bit: value / 16; signed 16-bit: value - 2048; float: value / 4). The
// mask selects a centred disc of about half the pixels.
//
//     v(x, y) = 400 + 1500 (1 + sin(0.013 x) cos(0.021 y)) + (i * 2654435761 mod 2^32) >> 25
//
// with i = y * 16384 + x, truncated to an integer. The same formula in numpy
// feeds the peer measurement of other libraries.

#include "dhistogram.h"
#include "dlut.h"

#include <benchmark/benchmark.h>

#include "kovparallel.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// The question here is one thread's speed: the worker pool is held to the
// calling thread (parallel_bench compares it with the whole machine).
const bool g_oneThread = [] {
    kov::ParallelConfig config;
    config.threads = 1;
    kov::setParallelConfig(config);
    return true;
}();

constexpr size_t kSide = 16384;
constexpr size_t kSamples = kSide * kSide;

std::vector<uint16_t> cameraSamples()
{
    std::vector<double> a(kSide), b(kSide);
    for (size_t k = 0; k < kSide; ++k) {
        a[k] = std::sin(0.013 * double(k));
        b[k] = std::cos(0.021 * double(k));
    }
    std::vector<uint16_t> s(kSamples);
    for (size_t y = 0; y < kSide; ++y) {
        for (size_t x = 0; x < kSide; ++x) {
            const uint64_t i = y * kSide + x;
            const uint32_t noise = uint32_t(i * 2654435761u) >> 25;
            s[i] = uint16_t(400.0 + 1500.0 * (1.0 + a[x] * b[y]) + double(noise));
        }
    }
    return s;
}

const std::vector<uint16_t> &camera()
{
    static const std::vector<uint16_t> s = cameraSamples();
    return s;
}

template <typename T, typename Convert>
std::vector<T> derived(Convert convert)
{
    const std::vector<uint16_t> &c = camera();
    std::vector<T> s(c.size());
    for (size_t i = 0; i < c.size(); ++i)
        s[i] = convert(c[i]);
    return s;
}

std::vector<uint8_t> discMask()
{
    std::vector<uint8_t> m(kSamples);
    const double r2 = double(kSide) * double(kSide) / (2.0 * M_PI);
    for (size_t y = 0; y < kSide; ++y) {
        for (size_t x = 0; x < kSide; ++x) {
            const double dx = double(x) - kSide / 2.0, dy = double(y) - kSide / 2.0;
            m[y * kSide + x] = dx * dx + dy * dy < r2 ? 255 : 0;
        }
    }
    return m;
}

template <typename T>
void runAddData(benchmark::State &state, const std::vector<T> &samples, unsigned depth,
                unsigned pixelType, bool masked)
{
    const std::vector<uint8_t> mask = masked ? discMask() : std::vector<uint8_t>();
    const uint8_t *m = masked ? mask.data() : nullptr;
    DHistogram h(depth, pixelType);
    h.computeDataRange(samples.data(), samples.size(), m);
    for (auto _ : state) {
        h.clear();
        h.addData(samples.data(), samples.size(), m);
        benchmark::DoNotOptimize(h.bins().data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(samples.size()));
}

void BM_HistogramU8(benchmark::State &state)
{
    runAddData(state, derived<uint8_t>([](uint16_t v) { return uint8_t(v >> 4); }), 8, 1,
               state.range(0));
}

void BM_HistogramU16(benchmark::State &state)
{
    runAddData(state, camera(), 16, 1, state.range(0));
}

void BM_HistogramS16(benchmark::State &state)
{
    runAddData(state, derived<int16_t>([](uint16_t v) { return int16_t(int(v) - 2048); }), 16, 2,
               state.range(0));
}

void BM_HistogramF32(benchmark::State &state)
{
    runAddData(state, derived<float>([](uint16_t v) { return float(v) / 4.f; }), 32, 3,
               state.range(0));
}

void BM_DataRangeF32(benchmark::State &state)
{
    const std::vector<float> s = derived<float>([](uint16_t v) { return float(v) / 4.f; });
    DHistogram h(32, 3);
    for (auto _ : state) {
        h.computeDataRange(s.data(), s.size());
        benchmark::DoNotOptimize(h.max());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}

template <typename In>
void runApply(benchmark::State &state, const std::vector<In> &src, unsigned depth)
{
    const DHistogram in(depth, src.data(), src.size(), 1);
    const DLut lut(in, DHistogram(8, 1), 1);
    std::vector<uint8_t> dst(src.size());
    for (auto _ : state) {
        lut.apply(src.data(), dst.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}

void BM_LutApplyU16ToU8(benchmark::State &state)
{
    runApply(state, camera(), 16);
}

void BM_LutApplyU8ToU8(benchmark::State &state)
{
    runApply(state, derived<uint8_t>([](uint16_t v) { return uint8_t(v >> 4); }), 8);
}

void configure(benchmark::internal::Benchmark *b)
{
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
}

} // namespace

BENCHMARK(BM_HistogramU8)->ArgName("masked")->Arg(0)->Arg(1)->Apply(configure);
BENCHMARK(BM_HistogramU16)->ArgName("masked")->Arg(0)->Arg(1)->Apply(configure);
BENCHMARK(BM_HistogramS16)->ArgName("masked")->Arg(0)->Arg(1)->Apply(configure);
BENCHMARK(BM_HistogramF32)->ArgName("masked")->Arg(0)->Arg(1)->Apply(configure);
BENCHMARK(BM_DataRangeF32)->Apply(configure);
BENCHMARK(BM_LutApplyU16ToU8)->Apply(configure);
BENCHMARK(BM_LutApplyU8ToU8)->Apply(configure);
