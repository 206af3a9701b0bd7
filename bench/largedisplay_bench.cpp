// How long does the wall's event loop wait while the canvas repaints a
// 5760 x 2160 desktop (a 3 x 2 wall, over the large-display threshold) tile
// by tile? The canvas asks its host's cancel test, which serves pending
// events, before every tile; the longest gap between two such calls is the
// longest time a window of the program (the controls panel, a dialog) can
// wait for a repaint. Reported with the time of the whole repaint, in
// milliseconds, for a 16384 x 16384 8-bit image at fit and at 1:1, offscreen.
#include "jximagemanager.h"
#include "offscreendesktop.h"
#include "scrollImageView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace {

constexpr int kWallWidth = 5760;
constexpr int kWallHeight = 2160;
constexpr unsigned kImageSide = 16384;

// The main window's side of an operation, as far as the canvas sees it.
class GapHost : public DScrollImageViewHost
{
public:
    void operationStart(bool) override { m_running = true; }
    void operationStop() override { m_running = false; }
    bool isOperationCancelled() override
    {
        QCoreApplication::processEvents();
        if (m_sinceLast.isValid())
            m_longestNs = std::max(m_longestNs, m_sinceLast.nsecsElapsed());
        m_sinceLast.start();
        ++m_checks;
        return !m_running;
    }
    void viewKeyPressed(QKeyEvent *) override {}
    void viewKeyReleased(QKeyEvent *) override {}

    void reset()
    {
        m_sinceLast.invalidate();
        m_longestNs = 0;
        m_checks = 0;
    }
    double longestMs() const { return m_longestNs / 1e6; }
    qint64 checks() const { return m_checks; }

private:
    bool m_running = false;
    QElapsedTimer m_sinceLast;
    qint64 m_longestNs = 0;
    qint64 m_checks = 0;
};

struct Scene
{
    JXImageManager manager;
    GapHost host;
    std::unique_ptr<DScrollImageView> view;
};

Scene *g_scene = nullptr;

void repaintAtZoom(benchmark::State &state, int zoom)
{
    JXImageManager &manager = g_scene->manager;
    DScrollImageView &view = *g_scene->view;
    manager.setZoomLevel(zoom, true);
    const QSize zoomed(int(manager.zoomedWidth()), int(manager.zoomedHeight()));
    view.setupView(zoomed, QPointF(zoomed.width() / 2.0, zoomed.height() / 2.0));
    QCoreApplication::processEvents();
    double longest = 0;
    qint64 checks = 0;
    for (auto _ : state) {
        g_scene->host.reset();
        view.updateScreen();
        longest = std::max(longest, g_scene->host.longestMs());
        checks = g_scene->host.checks();
    }
    state.counters["longest_wait_ms"] = longest;
    state.counters["checks"] = double(checks);
    state.counters["large_display"] = view.isLargeDisplay() ? 1 : 0;
}

void BM_WallRepaintFit(benchmark::State &state)
{
    repaintAtZoom(state, g_scene->manager.bestFitZoom(QSize(kWallWidth, kWallHeight)));
}

void BM_WallRepaintOneToOne(benchmark::State &state)
{
    repaintAtZoom(state, 0);
}

BENCHMARK(BM_WallRepaintFit)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_WallRepaintOneToOne)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    if (!useOffscreenDesktop(dir, kWallWidth, kWallHeight))
        return 1;
    QApplication app(argc, argv);

    Scene scene;
    g_scene = &scene;
    {
        DImage image(kImageSide, kImageSide, 8, 1);
        if (!image.plane(0)) {
            std::fprintf(stderr, "cannot allocate the image\n");
            return 1;
        }
        auto *samples = static_cast<uint8_t *>(image.plane(0));
        for (unsigned y = 0; y < kImageSide; ++y) {
            uint8_t *row = samples + size_t(y) * kImageSide;
            for (unsigned x = 0; x < kImageSide; ++x)
                row[x] = uint8_t((x + y + ((x ^ y) & 63)) >> 6);
        }
        scene.manager.pyramid.createFrom(image);
    }
    scene.manager.setZoomLevel(0, true);
    scene.manager.computeHistogram(QRect(), 0);
    scene.manager.updateLuts();

    scene.view = std::make_unique<DScrollImageView>();
    scene.view->manager = &scene.manager;
    scene.view->viewer = &scene.host;
    scene.view->resize(kWallWidth + scene.view->verticalBar()->sizeHint().width(),
                       kWallHeight + scene.view->horizontalBar()->sizeHint().height());
    scene.view->show();
    QCoreApplication::processEvents();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    scene.view.reset();
    return 0;
}
