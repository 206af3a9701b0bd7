// How fast does the INI-like header parser turn an instrument's text header
// into tags? Reports bytes of header per second for a 4000-line text.

#include <benchmark/benchmark.h>

#include <string>

#include "dstring.h"
#include "dtagmap.h"

namespace {

std::string makeHeader()
{
    DString text;
    for (int section = 0; section < 40; ++section) {
        text.appendFormat("[Channel %d Parameters]\r\n", section);
        for (int key = 0; key < 100; ++key)
            text.appendFormat("Setting %d=\"%f\"\r\n", key, key * 0.25);
    }
    return std::move(text);
}

void BM_ParseIni(benchmark::State &state)
{
    const std::string header = makeHeader();
    for (auto _ : state) {
        DTagMap map;
        map.parseIni(header, "=", "custom/", "");
        benchmark::DoNotOptimize(map.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(header.size()));
}
BENCHMARK(BM_ParseIni);

} // namespace
