// How much memory does the repository client hold while it stores an image
// body of 3 GiB that the server sends as fast as the connection takes it:
// with a length, in chunks, and in chunks that never end (stopped once
// 3 GiB are stored)? Peak resident memory above the resident memory before
// the transfer, in MiB (counter "peak_MiB"), with the process's whole peak
// ("process_peak_MiB": libraries and the server included) and the rate
// ("MiB/s").
//
// The peer figure: curl storing the same bodies into a file, its peak
// resident memory in MiB as GNU time reports it (curl is started through
// time, which forks: a child started from this process directly would
// report this process's peak, which its address space began as).
//
// The server runs on a thread of this process, so its own few MiB of
// queues count in the client's figure. The files go to the temporary folder
// (3 GiB free are needed) and are removed after each run. KOV_BENCH_BODY_MIB
// sets another body size.
#include "quendlestandinthread.h"
#include "quendlikAccess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr int kPollMs = 10;
const char kUser[] = "u";
const char kPassword[] = "p";

qint64 bodyBytes()
{
    const char *mib = std::getenv("KOV_BENCH_BODY_MIB");
    return (mib ? std::atoll(mib) : 3072) * kMiB;
}

// A line "Name:   N kB" of /proc/self/status, in bytes.
qint64 statusBytes(const std::string &name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0)
            return std::atoll(line.c_str() + name.size() + 1) * 1024;
    }
    return -1;
}

// Starts the peak anew at the current resident memory.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

enum Shape { kWithLength, kChunked, kChunkedEndless };

QuendleStandIn::Answer answerOf(Shape shape)
{
    QuendleStandIn::Answer answer;
    answer.contentType = "application/octet-stream";
    answer.generated = bodyBytes();
    answer.delivery = shape == kWithLength ? QuendleStandIn::Delivery::WithLength
                      : shape == kChunked  ? QuendleStandIn::Delivery::Chunked
                                           : QuendleStandIn::Delivery::ChunkedEndless;
    return answer;
}

const char *labelOf(Shape shape)
{
    return shape == kWithLength ? "with a length" : shape == kChunked ? "in chunks" : "in chunks that never end";
}

// The processes whose parent is parent, from /proc.
std::vector<pid_t> childrenOf(pid_t parent)
{
    std::vector<pid_t> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const pid_t pid = pid_t(entry.toInt(&numeric));
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!numeric || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest.at(1).toInt() == parent)
            children.push_back(pid);
    }
    return children;
}

// The size of the one file in folder (the transfer's temporary file, or
// the file it became).
qint64 storedBytes(const QString &folder)
{
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden);
    return files.isEmpty() ? 0 : files.first().size();
}

// A server of one body of the shape given, on its own thread, and a
// folder to store it in.
struct Stage
{
    explicit Stage(Shape shape)
    {
        server.setAnswer("/image", answerOf(shape));
        started = server.start();
    }
    // Skips the benchmark when not.
    bool ready(benchmark::State &state) const
    {
        if (!started || !folder.isValid())
            state.SkipWithError("no server or no folder");
        return started && folder.isValid();
    }

    QuendleStandInThread server{QString(), QLatin1String(kUser), QLatin1String(kPassword)};
    QTemporaryDir folder;
    bool started = false;
};

void BM_DownloaderPeakMemory(benchmark::State &state)
{
    const auto shape = Shape(state.range(0));
    Stage stage(shape);
    if (!stage.ready(state))
        return;
    XRAccess access;
    access.setServerUrl(QUrl(stage.server.baseUrl()));
    access.setUserName(QLatin1String(kUser));
    access.setPassword(QLatin1String(kPassword));
    // Chunks that never end are stopped once the body's size is stored.
    QTimer enough;
    enough.setInterval(kPollMs);
    QObject::connect(&enough, &QTimer::timeout, &access, [&] {
        if (storedBytes(stage.folder.path()) >= bodyBytes())
            access.abort();
    });
    const QString path = stage.folder.filePath("image");
    for (auto _ : state) {
        resetPeak();
        const qint64 before = statusBytes("VmRSS");
        QElapsedTimer clock;
        clock.start();
        if (shape == kChunkedEndless)
            enough.start();
        const int status = access.getFile(QUrl(stage.server.baseUrl() + "/image"), path);
        enough.stop();
        const double seconds = double(clock.elapsed()) / 1000.0;
        const qint64 peak = statusBytes("VmHWM");
        const bool expected = shape == kChunkedEndless ? access.errorString() == "cancelled"
                                                       : status == 0 && QFileInfo(path).size() == bodyBytes();
        QFile::remove(path);
        if (!expected) {
            state.SkipWithError(access.errorString().toStdString().c_str());
            return;
        }
        state.counters["peak_MiB"] = double(peak - before) / double(kMiB);
        state.counters["process_peak_MiB"] = double(peak) / double(kMiB);
        state.counters["MiB/s"] = double(bodyBytes()) / double(kMiB) / seconds;
        state.counters["buffered_KiB"] = double(access.peakBufferedBytes()) / 1024.0;
    }
    state.SetLabel(labelOf(shape));
}

void BM_CurlPeakMemory(benchmark::State &state)
{
    const auto shape = Shape(state.range(0));
    Stage stage(shape);
    if (!stage.ready(state))
        return;
    const std::string path = stage.folder.filePath("image").toStdString();
    const std::string report = stage.folder.filePath("peak").toStdString();
    const std::string url = (stage.server.baseUrl() + "/image").toStdString();
    const std::string credentials = std::string(kUser) + ":" + kPassword;
    for (auto _ : state) {
        std::vector<std::string> args = {"/usr/bin/time", "-f", "%M", "-o", report, "curl", "-s", "-u",
                                         credentials, "-o", path, url};
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, args.front().c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("GNU time is not installed");
            return;
        }
        int status = 0;
        bool stopped = false;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            // curl itself is ended: time would end without its report.
            if (shape == kChunkedEndless && !stopped && storedBytes(stage.folder.path()) >= bodyBytes()) {
                for (const pid_t child : childrenOf(pid))
                    stopped = kill(child, SIGTERM) == 0 || stopped;
            }
            usleep(kPollMs * 1000);
        }
        QFile::remove(QString::fromStdString(path));
        QFile peakReport(QString::fromStdString(report));
        qint64 peakKiB = -1;
        if (peakReport.open(QIODevice::ReadOnly)) {
            // The last line: a signal's note may come before it.
            const QList<QByteArray> lines = peakReport.readAll().trimmed().split('\n');
            peakKiB = lines.last().trimmed().toLongLong();
        }
        if (peakKiB <= 0 || (shape != kChunkedEndless && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))) {
            state.SkipWithError("curl failed, or is not installed");
            return;
        }
        state.counters["peak_MiB"] = double(peakKiB) * 1024.0 / double(kMiB);
    }
    state.SetLabel(labelOf(shape));
}

BENCHMARK(BM_DownloaderPeakMemory)
    ->Arg(kWithLength)
    ->Arg(kChunked)
    ->Arg(kChunkedEndless)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_CurlPeakMemory)
    ->Arg(kWithLength)
    ->Arg(kChunked)
    ->Arg(kChunkedEndless)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
