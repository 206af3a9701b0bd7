#pragma once
// What the benchmark programs share: generated files in the temporary folder
// (removed at exit unless KOV_BENCH_KEEP_FILES is set, to time other readers
// on the same files), reading every page of a file through one metadata
// session, a per-page counter, timing a child process, and running a python
// peer script.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// Microseconds per page of each iteration.
inline void setPerPageCounter(benchmark::State &state, uint32_t pages)
{
    state.counters["us_per_page"] = benchmark::Counter(
        static_cast<double>(pages) * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Runs the program with the extra environment; the seconds from spawn to
// exit (0 on failure), and what the child printed (its own seconds) in
// `printed`.
inline double spawnAndTime(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnv,
                           double &printed)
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
        return 0.0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return 0.0;
    }
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = secondsSince(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 0.0;
    printed = std::atof(text.c_str());
    return seconds;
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
