// How long does the remote wait, while dragging its view frame, from sending
// "POSITION_CHANGED" to the wall's "VISIBLE_AREA_CHANGED" answer, with the
// wall's repaint of its canvas included? The wall is a TileViewer showing an
// 8192 x 8192 three-channel 16-bit image (the demo's size and sample type) at
// 1:1 on a 1920 x 1080 offscreen canvas; the remote is a JXClient with its
// parser on 127.0.0.1, in the same process and event loop. Each iteration
// moves the centre by one drag step, as a remote's drag sends it.
//
// One 60 Hz frame (16.7 ms) is the budget; compare the median with the raw
// socket echo of protocol_bench (the floor set by Qt's sockets).
#include "dimage.h"
#include "jxclient.h"
#include "jxmessageparser.h"
#include "offscreendesktop.h"
#include "scrollImageView.h"
#include "tileviewer.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace {

constexpr unsigned kImageSide = 8192;
constexpr int kCanvasWidth = 1920;
constexpr int kCanvasHeight = 1080;
// A drag's step between two reports of the remote's thumbnail frame, in
// image pixels at 1:1.
constexpr double kDragStep = 24.0;
constexpr int kTrials = 5;
constexpr int kWaitMs = 30000;

// Counts the canvas's paints, to show each answer came with its repaint.
class PaintCounter : public QObject
{
public:
    using QObject::QObject;
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

struct Scene
{
    std::unique_ptr<TileViewer> wall;
    std::unique_ptr<JXClient> client;
    std::unique_ptr<JXMessageParser> parser;
    bool answered = false;
    PaintCounter *paintCounter = nullptr;
};

Scene *g_scene = nullptr;

// Runs the event loop until the flag is set; false after kWaitMs.
bool waitFor(const bool &flag)
{
    const QDeadlineTimer deadline(kWaitMs);
    while (!flag && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return flag;
}

// Smooth gradients with some texture, different per channel, so the tables
// and the pyramid see a real range of values.
void fillImage(DImage &image)
{
    for (int channel = 0; channel < 3; ++channel) {
        auto *samples = reinterpret_cast<uint16_t *>(image.plane(channel));
        for (unsigned y = 0; y < kImageSide; ++y) {
            uint16_t *row = samples + size_t(y) * kImageSide;
            for (unsigned x = 0; x < kImageSide; ++x)
                row[x] = uint16_t((x * (channel + 1) + y * (3 - channel) + ((x ^ y) & 255)) * 2);
        }
    }
}

void BM_PositionToVisibleArea(benchmark::State &state)
{
    Scene &scene = *g_scene;
    // From the middle along a diagonal and back, always inside the image;
    // kept across runs, so every request moves the view (a request for the
    // centre already shown is not answered).
    static double offset = 0;
    static double direction = 1;
    const double centre = kImageSide / 2.0;
    const int paintsBefore = scene.paintCounter->paints;
    for (auto _ : state) {
        offset += direction * kDragStep;
        if (offset > 2000 || offset < -2000)
            direction = -direction;
        scene.answered = false;
        scene.parser->sendPositionChanged(QPointF(centre + offset, centre + offset / 2));
        if (!waitFor(scene.answered)) {
            state.SkipWithError("the wall did not answer");
            break;
        }
        // The canvas's repaint of what the move exposed.
        QCoreApplication::processEvents();
    }
    state.counters["paints_per_move"] =
        double(scene.paintCounter->paints - paintsBefore) / double(std::max<int64_t>(state.iterations(), 1));
    state.counters["surface_px"] = double(scene.wall->canvas()->surface->width()) *
                                   scene.wall->canvas()->surface->height();
}
BENCHMARK(BM_PositionToVisibleArea)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kTrials);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    // A screen with room for a window whose canvas is 1920 x 1080.
    if (!useOffscreenDesktop(dir, 2400, 1500))
        return 1;
    QApplication app(argc, argv);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.filePath("user"));
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, dir.filePath("system"));
    {
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Kelvanor"),
                           QStringLiteral("Orbany"));
        settings.setValue(QStringLiteral("ServerPort"), 0);
        settings.setValue(QStringLiteral("AllowSavePosition"), false);
    }

    const std::string imagePath = dir.filePath("demo.tif").toStdString();
    {
        DImage image(kImageSide, kImageSide, 16, 3);
        if (!image.plane(2)) {
            std::fprintf(stderr, "cannot allocate the image\n");
            return 1;
        }
        fillImage(image);
        if (!image.write(imagePath, "TIFF", "compression none")) {
            std::fprintf(stderr, "cannot write %s\n", imagePath.c_str());
            return 1;
        }
    }

    Scene scene;
    g_scene = &scene;
    scene.wall = std::make_unique<TileViewer>();
    TileViewer &wall = *scene.wall;
    wall.move(0, 0);
    wall.resize(2100, 1300);
    wall.show();
    QCoreApplication::processEvents();
    const QSize surface = wall.canvas()->surface->size();
    wall.resize(wall.size() + QSize(kCanvasWidth, kCanvasHeight) - surface);
    QCoreApplication::processEvents();
    if (wall.canvas()->surface->size() != QSize(kCanvasWidth, kCanvasHeight))
        std::fprintf(stderr, "canvas is %dx%d\n", wall.canvas()->surface->width(), wall.canvas()->surface->height());

    wall.loadFile(QString::fromStdString(imagePath), -1);
    if (wall.currentFile().isEmpty()) {
        std::fprintf(stderr, "cannot load the image\n");
        return 1;
    }
    wall.serverStart();
    scene.paintCounter = new PaintCounter(wall.canvas()->surface);
    wall.canvas()->surface->installEventFilter(scene.paintCounter);

    scene.client = std::make_unique<JXClient>();
    scene.parser = std::make_unique<JXMessageParser>(scene.client.get());
    QObject::connect(scene.parser.get(), &JXMessageParser::visibleAreaChanged, scene.parser.get(),
                     [&scene] { scene.answered = true; });
    bool connected = false;
    QObject::connect(scene.client.get(), &JXMessenger::connected, scene.client.get(), [&connected] { connected = true; });
    scene.client->connectToServer(QStringLiteral("127.0.0.1"), wall.server().listener()->serverPort());
    if (!waitFor(connected)) {
        std::fprintf(stderr, "cannot connect to the wall\n");
        return 1;
    }
    // 1:1, the scale at which a drag moves the most pixels.
    scene.answered = false;
    scene.parser->sendScaleChanged(0.5);
    if (!waitFor(scene.answered)) {
        std::fprintf(stderr, "the wall did not zoom to 1:1\n");
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    scene.parser.reset();
    scene.client.reset();
    scene.wall.reset();
    return 0;
}
