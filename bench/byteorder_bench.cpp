// How fast do the in-place byte reversals run over a page of samples read in
// the other byte order? Reports bytes per second for a 16 MiB block.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "byteorder.h"

namespace {

constexpr uint32_t kBlockBytes = 16u << 20;

template <void (*swap)(void *, uint32_t), uint32_t valueBytes>
void BM_Swap(benchmark::State &state)
{
    std::vector<uint8_t> block(kBlockBytes + 1);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 7);
    // Argument 1 starts one byte in: file data is often unaligned.
    uint8_t *data = block.data() + state.range(0);
    for (auto _ : state) {
        swap(data, kBlockBytes / valueBytes);
        benchmark::DoNotOptimize(data);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBlockBytes);
}

BENCHMARK_TEMPLATE(BM_Swap, swapShorts, 2)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Swap, swapLongs, 4)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Swap, swapDoubles, 8)->Arg(0)->Arg(1);

} // namespace
