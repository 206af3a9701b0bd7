#pragma once
// What the benchmark programs share: generated files in the temporary folder
// (removed at exit unless KOV_BENCH_KEEP_FILES is set, to time other readers
// on the same files), reading every page of a file through one metadata
// session, a per-page counter, starting and timing a child process, and
// running a python peer script.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imagebitmap.h"
#include "metadatasession.h"

extern char **environ;

inline std::string benchTempPath(const std::string &name)
{
    return (std::filesystem::temp_directory_path() / name).string();
}

// The files a benchmark program wrote; removed when the program ends.
class GeneratedFiles
{
public:
    static void add(const std::string &path) { instance().m_paths.push_back(path); }

private:
    static GeneratedFiles &instance()
    {
        static GeneratedFiles files;
        return files;
    }
    ~GeneratedFiles()
    {
        if (std::getenv("KOV_BENCH_KEEP_FILES"))
            return;
        for (const std::string &p : m_paths)
            std::remove(p.c_str());
    }
    std::vector<std::string> m_paths;
};

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Opens the file in one metadata session and reads every page into one
// bitmap; false (with the benchmark's error set) when the file does not
// open with `pages` pages, a page fails, or a page has other than
// `channels` channels (0: any).
inline bool readEveryPage(benchmark::State &state, const std::string &path, uint32_t pages, uint32_t channels = 0)
{
    MetadataSession session;
    if (session.startReading(path) != 0 || session.sessionPageCount() != pages) {
        state.SkipWithError("open failed");
        return false;
    }
    auto bitmap = std::make_unique<ImageBitmap>();
    initBitmap(bitmap.get());
    bool ok = true;
    for (uint32_t p = 0; p < pages && ok; ++p) {
        ok = session.readPage(bitmap.get(), p) == 0 && (channels == 0 || bitmap->info.channels == channels);
        if (ok)
            benchmark::DoNotOptimize(static_cast<uint8_t *>(bitmap->bits[bitmap->info.channels - 1])[0]);
    }
    if (!ok)
        state.SkipWithError("read failed");
    freeBitmapPlanes(bitmap.get());
    session.endSession();
    return ok;
}

// A TIFF of `pages` grey 8-bit pages of side x side samples, page p filled
// with p (truncated to a byte), each in one strip.
inline void writeManyPagesTiff(const std::string &path, uint32_t pages, uint32_t side)
{
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return;
    std::vector<uint8_t> samples(size_t(side) * side);
    for (uint32_t page = 0; page < pages; ++page) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, side);
        std::fill(samples.begin(), samples.end(), static_cast<uint8_t>(page));
        TIFFWriteEncodedStrip(tif, 0, samples.data(), static_cast<tmsize_t>(samples.size()));
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
}

// An uncompressed BigTIFF of one side x side 16-bit grey page in tiles of
// tile x tile, sample (x, y) = x * 7 + y * 13 (truncated to 16 bits).
inline void writeTiledGrey16BigTiff(const std::string &path, uint32_t side, uint32_t tile)
{
    TIFF *tif = TIFFOpen(path.c_str(), "w8");
    if (!tif)
        return;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
    std::vector<uint16_t> samples(size_t(tile) * tile);
    for (uint32_t y = 0; y < side; y += tile)
        for (uint32_t x = 0; x < side; x += tile) {
            for (uint32_t k = 0; k < tile; ++k)
                for (uint32_t i = 0; i < tile; ++i)
                    samples[size_t(k) * tile + i] = static_cast<uint16_t>((x + i) * 7 + (y + k) * 13);
            TIFFWriteTile(tif, samples.data(), x, y, 0, 0);
        }
    TIFFClose(tif);
}

// Microseconds per page of each iteration.
inline void setPerPageCounter(benchmark::State &state, uint32_t pages)
{
    state.counters["us_per_page"] = benchmark::Counter(
        static_cast<double>(pages) * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Starts the program with the extra environment, its standard output on a
// pipe; the pipe's reading end (the caller closes it), or -1 when the
// program could not be started.
inline int spawnWithOutput(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnv,
                           pid_t &pid)
{
    std::vector<std::string> envStrings(extraEnv);
    for (char **e = environ; *e; ++e)
        envStrings.emplace_back(*e);
    std::vector<char *> envp;
    for (std::string &s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args(argv);
    std::vector<char *> argp;
    for (std::string &s : args)
        argp.push_back(s.data());
    argp.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return -1;
    }
    return out[0];
}

// Runs the program with the extra environment; the seconds from spawn to
// exit (0 on failure), and what the child printed (its own seconds) in
// `printed`.
inline double spawnAndTime(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnv,
                           double &printed)
{
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int output = spawnWithOutput(argv, extraEnv, pid);
    if (output < 0)
        return 0.0;
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = read(output, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    close(output);
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = secondsSince(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 0.0;
    printed = std::atof(text.c_str());
    return seconds;
}

// Times this program started again as a child that does one piece of work
// (chosen by `childVariable` = `path` and `threadsVariable` = the
// benchmark's argument) and prints its own seconds: the iteration time is
// spawn to exit, and the counter `counter` the median the child printed, in
// milliseconds.
inline void timeChildRuns(benchmark::State &state, const char *childVariable, const char *threadsVariable,
                          const std::string &path, const char *failure, const char *counter)
{
    std::vector<double> printedTimes;
    for (auto _ : state) {
        double printed = 0.0;
        const double seconds =
            spawnAndTime({"/proc/self/exe"},
                         {std::string(childVariable) + "=" + path,
                          std::string(threadsVariable) + "=" + std::to_string(state.range(0))},
                         printed);
        if (seconds <= 0.0) {
            state.SkipWithError(failure);
            break;
        }
        printedTimes.push_back(printed);
        state.SetIterationTime(seconds);
    }
    if (!printedTimes.empty()) {
        std::sort(printedTimes.begin(), printedTimes.end());
        state.counters[counter] = printedTimes[printedTimes.size() / 2] * 1e3;
    }
}

// Runs a python script with /usr/bin/python3 (its errors discarded) and
// answers what it printed; empty when python3 or a module it imports is
// missing.
inline std::string runPythonScript(const char *script, const std::string &arguments)
{
    char path[] = "/tmp/bench_peer_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return std::string();
    FILE *file = fdopen(fd, "w");
    if (!file)
        return std::string();
    std::fputs(script, file);
    std::fclose(file);
    std::string text;
    const std::string command = "/usr/bin/python3 " + std::string(path) + " " + arguments + " 2>/dev/null";
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, got);
        pclose(pipe);
    }
    std::remove(path);
    return text;
}
