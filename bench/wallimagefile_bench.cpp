// How much memory does the wall take to receive one file that a remote sends
// whole ("IMAGE_FILE")? Each trial starts this program again as the wall: a
// QApplication on the offscreen platform, the main window with its server
// on a port the system chooses, a download folder of its own. The parent is
// the remote: it writes one "IMAGE_FILE" frame of 256 MiB of content (not an
// image, so the load that follows fails at once and costs nothing) straight
// from a small buffer, then asks the wall to quit. The child prints its
// resident size before the frame and its peak afterwards (getrusage).
// Counters: "peak_MiB" the child's peak resident size, "growth_MiB" the peak
// less the size before the frame, in MiB; the mean of three trials.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "jxserver.h"
#include "tileviewer.h"

namespace {

constexpr qint64 kContentBytes = qint64(256) << 20;
constexpr size_t kChunk = size_t(1) << 20;
constexpr int kTrials = 3;
const char kChildVariable[] = "KOV_WALLFILE_CHILD";

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

// The child: the wall with its server; prints its port, and once the remote
// has asked it to quit, "<before KiB> <peak KiB>"; fails when no file was
// stored.
struct ChildRun {
    ChildRun()
    {
        if (!std::getenv(kChildVariable))
            return;
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "wallimagefile";
        static char *argv[] = {name, nullptr};
        auto *app = new QApplication(argc, argv);
        (void)app;
        auto *dir = new QTemporaryDir;
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir->filePath("user"));
        QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, dir->filePath("system"));
        QDir().mkpath(dir->filePath("downloads"));
        {
            QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Kelvanor"),
                               QStringLiteral("Orbany"));
            settings.setValue(QStringLiteral("DownloadPath"), dir->filePath("downloads"));
            settings.setValue(QStringLiteral("ServerPort"), 0);
            settings.setValue(QStringLiteral("AllowSavePosition"), false);
            settings.setValue(QStringLiteral("AllowRemoteClose"), true);
        }
        auto *viewer = new TileViewer();
        viewer->resize(800, 600);
        viewer->show();
        viewer->serverStart();
        QCoreApplication::processEvents();
        const long before = residentKiB();
        std::printf("%u\n", unsigned(viewer->server().listener()->serverPort()));
        std::fflush(stdout);
        // The remote's "CLOSE_WALL" after the file ends the event loop; what
        // the file started (its load) may still wait to run.
        QCoreApplication::exec();
        QCoreApplication::processEvents();
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        const bool stored = !QDir(dir->filePath("downloads")).entryList(QDir::Files).isEmpty();
        dir->remove();
        std::printf("%ld %ld\n", before, usage.ru_maxrss);
        std::fflush(stdout);
        std::_Exit(stored ? 0 : 3);
    }
} g_child;

void appendU32(std::string &out, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((value >> shift) & 0xFF);
}

void appendString(std::string &out, const char *latin1)
{
    appendU32(out, quint32(2 * std::strlen(latin1)));
    for (const char *c = latin1; *c; ++c) {
        out += '\0';
        out += *c;
    }
}

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done <= 0)
            return false;
        data += done;
        size -= size_t(done);
    }
    return true;
}

// One "IMAGE_FILE" frame with kContentBytes of content, written in pieces.
bool sendImageFile(int fd)
{
    std::string blobHead;
    appendString(blobHead, "blob.bin");
    appendU32(blobHead, quint32(kContentBytes));
    std::string head;
    appendString(head, "IMAGE_FILE");
    appendU32(head, 12); // byte array
    head += '\0';
    appendU32(head, quint32(blobHead.size() + kContentBytes));
    head += blobHead;
    std::string frame;
    appendU32(frame, quint32(head.size() + kContentBytes));
    frame += head;
    if (!writeAll(fd, frame.data(), frame.size()))
        return false;
    std::vector<char> chunk(kChunk);
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = char(i * 7 + 3);
    for (qint64 sent = 0; sent < kContentBytes; sent += qint64(chunk.size())) {
        if (!writeAll(fd, chunk.data(), chunk.size()))
            return false;
    }
    // The wall reads no frame once the connection is closed: it is asked to
    // quit instead, after the file (an invalid payload: "no value").
    std::string close;
    appendString(close, "CLOSE_WALL");
    appendU32(close, 0);
    close += '\1';
    appendU32(close, 0xFFFFFFFFu);
    std::string closeFrame;
    appendU32(closeFrame, quint32(close.size()));
    closeFrame += close;
    return writeAll(fd, closeFrame.data(), closeFrame.size());
}

bool readLine(int fd, std::string &line)
{
    line.clear();
    char c = 0;
    while (::read(fd, &c, 1) == 1) {
        if (c == '\n')
            return true;
        line += c;
    }
    return false;
}

// One trial: the wall's resident KiB before the frame and at its peak.
bool runTrial(long &before, long &peak)
{
    pid_t pid = 0;
    const int output = spawnWithOutput({"/proc/self/exe"}, {std::string(kChildVariable) + "=1"}, pid);
    if (output < 0)
        return false;
    std::string line;
    bool ok = readLine(output, line);
    const int port = ok ? std::atoi(line.c_str()) : 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = ok && port > 0 && fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
         && sendImageFile(fd);
    ok = ok && readLine(output, line) && std::sscanf(line.c_str(), "%ld %ld", &before, &peak) == 2;
    if (fd >= 0)
        ::close(fd);
    close(output);
    if (!ok)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_WallReceivesImageFile(benchmark::State &state)
{
    double peakSum = 0;
    double growthSum = 0;
    int trials = 0;
    for (auto _ : state) {
        long before = 0;
        long peak = 0;
        if (!runTrial(before, peak)) {
            state.SkipWithError("the wall did not take the file");
            break;
        }
        peakSum += peak / 1024.0;
        growthSum += (peak - before) / 1024.0;
        ++trials;
    }
    if (trials > 0) {
        state.counters["peak_MiB"] = peakSum / trials;
        state.counters["growth_MiB"] = growthSum / trials;
    }
}

} // namespace

BENCHMARK(BM_WallReceivesImageFile)->Unit(benchmark::kMillisecond)->Iterations(kTrials);
