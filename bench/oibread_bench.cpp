// How fast are the pages of an OIB file read, and does the time per page
// stay flat as the file grows?
//
// - Files of 200 and 2,000 pages (256 x 256 16-bit planes, one channel, Z
//   only, 4096-byte blocks), every page read through one metadata session,
//   opening included. The time per page at 2,000 pages should be within
//   1.25x of that at 200: planes are found through indexes built at open,
//   not by searching the texts and the directory for every page.
// - Peer in the same run: python3-olefile (openstream) and python3-tifffile
//   (imread of the stream's bytes) on the same files through /usr/bin/python3,
//   skipped when either is missing.
//
// The files are generated once per run in the temporary folder and removed
// at exit unless KOV_BENCH_KEEP_FILES is set. Figures are medians of three
// repetitions; "us_per_page" is the number to compare.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "../tests/support/oibwriter.h"
#include "imagebitmap.h"
#include "metadatasession.h"

namespace {

constexpr int kSide = 256;

const char kPythonPeer[] = R"(
import io, sys, time
try:
    import olefile, tifffile
except ImportError:
    print('missing'); sys.exit(0)
t0 = time.perf_counter()
f = olefile.OleFileIO(sys.argv[1])
lines = f.openstream('OibInfo.txt').read().decode('utf-16').splitlines()
folder = [l.split('=', 1)[1] for l in lines if l.startswith('ThumbFolderName=')][0]
planes = [l.split('=', 1)[0] for l in lines if l.endswith('.tif')]
for s in planes:
    a = tifffile.imread(io.BytesIO(f.openstream(folder + '/' + s).read()))
t1 = time.perf_counter()
print((t1 - t0) / len(planes) * 1e6)
)";

const std::string &oibFile(int pages)
{
    static std::map<int, std::string> paths;
    std::string &path = paths[pages];
    if (path.empty()) {
        OibLayout layout;
        layout.axisCount = 4;
        layout.width = kSide;
        layout.height = kSide;
        layout.channels = 1;
        layout.zSize = pages;
        layout.blockShift = 12;
        const std::vector<uint8_t> bytes = buildOib(layout);
        const std::string name = "oibread_bench_" + std::to_string(pages) + ".oib";
        path = benchTempPath(name);
        GeneratedFiles::add(path);
        FILE *f = std::fopen(path.c_str(), "wb");
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fflush(f);
            ::fsync(fileno(f));
            std::fclose(f);
        }
    }
    return path;
}

void BM_OibReadEveryPage(benchmark::State &state)
{
    const uint32_t pages = static_cast<uint32_t>(state.range(0));
    const std::string &path = oibFile(static_cast<int>(pages));
    for (auto _ : state) {
        if (!readEveryPage(state, path, pages))
            return;
    }
    setPerPageCounter(state, pages);
}

// The python peer times itself (interpreter start-up excluded).
void BM_PythonOlefileTifffile(benchmark::State &state)
{
    const int pages = static_cast<int>(state.range(0));
    const std::string &path = oibFile(pages);
    if (::access("/usr/bin/python3", X_OK) != 0) {
        state.SkipWithError("/usr/bin/python3 missing");
        return;
    }
    const std::string script = (std::filesystem::temp_directory_path() / "oibread_bench_peer.py").string();
    if (FILE *f = std::fopen(script.c_str(), "w")) {
        std::fputs(kPythonPeer, f);
        std::fclose(f);
    }
    double usPerPage = 0;
    for (auto _ : state) {
        const std::string command = "/usr/bin/python3 " + script + " " + path;
        FILE *pipe = ::popen(command.c_str(), "r");
        char line[128] = {};
        const bool got = pipe && std::fgets(line, sizeof line, pipe);
        if (pipe)
            ::pclose(pipe);
        if (!got || std::string(line).rfind("missing", 0) == 0) {
            state.SkipWithError("python3-olefile or python3-tifffile missing");
            return;
        }
        usPerPage = std::atof(line);
        state.SetIterationTime(usPerPage * pages * 1e-6);
    }
    std::remove(script.c_str());
    state.counters["us_per_page"] = usPerPage;
}

} // namespace

BENCHMARK(BM_OibReadEveryPage)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_PythonOlefileTifffile)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->UseManualTime()
    ->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
