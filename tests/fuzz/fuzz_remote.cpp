// Fuzz entry point of the wall's handling of a remote's requests: the input
// is what a remote writes, frame bodies each behind a 4-byte big-endian
// length. It is read as the server's messenger reads a connection: frame by
// frame, each judged by its length and its head by the wall's server (with
// a small file limit) before its body is taken, and the input ends where a
// frame is refused, as the connection would. Every body the frame decoder
// accepts goes to the wall's parser as the messenger would hand it on, so
// the parser's conversions and every request slot of the main window
// (channels, enhancement, zoom, positions, pages, thumbnail size, files sent
// over, rotations and projections) see hostile values, in the order the
// server keeps (a request behind a file waits for its load). The wall shows a
// small generated image and stores files in a folder of its own, emptied
// for every input; no remote is connected, so nothing is answered and local
// file names are refused.

#include "dimage.h"
#include "jxframecodec.h"
#include "jxframereader.h"
#include "tileviewer.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// Frames per input: enough for any sequence of requests that matters.
constexpr int kMaxFrames = 64;
// Turns of the event loop a held reader may take to be let go (a file sent
// over loads on the first).
constexpr int kMaxHeldTurns = 100;
constexpr unsigned kImageWidth = 64;
constexpr unsigned kImageHeight = 48;
// Files of the seeds fit; a few bytes more are refused.
constexpr qint64 kImageFileLimit = 1024;

struct Wall
{
    std::unique_ptr<QApplication> app;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TileViewer> window;
    QString image;
    QString downloads;
};

void quietMessages(QtMsgType, const QMessageLogContext &, const QString &)
{
}

// Once the process ends: the window (it saves its settings) and the folder
// go; the application stays, since Qt's own statics are already gone by then
// and destroying it would touch them.
void closeWall();

Wall &wall()
{
    static Wall *made = [] {
        auto *created = new Wall;
        Wall &w = *created;
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "fuzz_remote";
        static char *argv[] = {name, nullptr};
        w.app = std::make_unique<QApplication>(argc, argv);
        if (!qEnvironmentVariableIsSet("KOV_FUZZ_VERBOSE"))
            qInstallMessageHandler(quietMessages);
        w.dir = std::make_unique<QTemporaryDir>();
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, w.dir->filePath("user"));
        QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, w.dir->filePath("system"));
        w.downloads = w.dir->filePath("downloads");
        QDir().mkpath(w.downloads);
        {
            QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Kelvanor"),
                               QStringLiteral("Orbany"));
            settings.setValue(QStringLiteral("DownloadPath"), w.downloads);
            settings.setValue(QStringLiteral("AllowSavePosition"), false);
        }
        // A three-channel picture with a gradient per channel.
        w.image = w.dir->filePath("wall.bmp");
        DImage image(kImageWidth, kImageHeight, 8, 3);
        for (int channel = 0; channel < 3; ++channel) {
            auto *samples = static_cast<uint8_t *>(image.plane(channel));
            for (unsigned i = 0; i < kImageWidth * kImageHeight; ++i)
                samples[i] = uint8_t(i * (channel + 1));
        }
        if (!image.write(w.image.toStdString(), "BMP", ""))
            std::abort();
        w.window = std::make_unique<TileViewer>();
        w.window->server().setImageFileLimit(kImageFileLimit);
        w.window->resize(320, 240);
        w.window->show();
        std::atexit(closeWall);
        return created;
    }();
    return *made;
}

void closeWall()
{
    Wall &w = wall();
    w.window.reset();
    w.dir.reset();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Wall &w = wall();
    TileViewer &window = *w.window;
    if (window.currentFile() != w.image || window.imageManager().isEmpty())
        window.loadFile(w.image, -1);
    QDir(w.downloads).removeRecursively();
    QDir().mkpath(w.downloads);

    QBuffer input;
    input.setData(reinterpret_cast<const char *>(data), qsizetype(size));
    input.open(QIODevice::ReadOnly);
    JXFrameReader frames(&window.server());
    for (int frame = 0; frame < kMaxFrames && frames.read(&input) == JXFrameReader::Result::Frame; ++frame) {
        const QByteArray body = frames.takeBody();
        QString type;
        QVariant payload;
        if (!JXFrameCodec::decodeBody(body, &type, &payload))
            break;
        // As the server's messenger hands a whole frame on.
        emit window.server().message(type, payload);
        QCoreApplication::processEvents();
        // A request whose load is still to run holds the reader: the
        // messenger hands the next frame on once it has run.
        for (int turn = 0; turn < kMaxHeldTurns && window.server().isReadingHeld(); ++turn)
            QCoreApplication::processEvents();
    }
    return 0;
}
