// How long does the canvas take to repaint a 3840 x 2160 surface from a
// 16384 x 16384 image of three 16-bit channels, zoomed to fit and at 1:1?
// One full synchronous repaint per iteration (every tile rendered by the
// image manager and drawn), offscreen, in milliseconds.
//
// And what does the Levels parameter widget add when dynamic enhancement
// rebuilds the tables before every tile, so that every tile also refreshes
// the widget's channel list and histogram curves? The two Levels runs
// differ only in the widget being shown; each iteration also delivers the
// paints the repaint scheduled (the widget's one paint per frame).
#include "jximagemanager.h"
#include "jxlutmodifiers.h"
#include "offscreendesktop.h"
#include "scrollImageView.h"

#include <QApplication>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>

namespace {

constexpr int kCanvasWidth = 3840;
constexpr int kCanvasHeight = 2160;
constexpr unsigned kImageSide = 16384;

struct Scene
{
    JXImageManager manager;
    std::unique_ptr<DScrollImageView> view;
    // Holds the Levels widget as the controls panel would.
    std::unique_ptr<QWidget> levelsPanel;
};

Scene *g_scene = nullptr;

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

void showAtZoom(benchmark::State &state, int zoom)
{
    JXImageManager &manager = g_scene->manager;
    DScrollImageView &view = *g_scene->view;
    manager.setZoomLevel(zoom, true);
    const QSize zoomed(int(manager.zoomedWidth()), int(manager.zoomedHeight()));
    view.setupView(zoomed, QPointF(zoomed.width() / 2.0, zoomed.height() / 2.0));
    QCoreApplication::processEvents();
    for (auto _ : state)
        view.surface->repaint();
    state.counters["zoom"] = zoom;
    state.counters["surface_px"] = double(view.surface->width()) * view.surface->height();
}

void BM_RepaintFit(benchmark::State &state)
{
    showAtZoom(state, g_scene->manager.bestFitZoom(QSize(kCanvasWidth, kCanvasHeight)));
}

void BM_RepaintOneToOne(benchmark::State &state)
{
    showAtZoom(state, 0);
}

void repaintWithDynamicLevels(benchmark::State &state, bool widgetShown)
{
    JXImageManager &manager = g_scene->manager;
    DScrollImageView &view = *g_scene->view;
    JXLutModifier *levels = manager.modifiers.back();
    g_scene->levelsPanel.reset();
    if (widgetShown) {
        g_scene->levelsPanel = std::make_unique<QWidget>();
        QWidget *widget = levels->controlsWidget();
        widget->setParent(g_scene->levelsPanel.get());
        widget->setGeometry(0, 0, 246, 180);
        g_scene->levelsPanel->resize(250, 200);
        g_scene->levelsPanel->show();
    }
    manager.dynamicEnhancement = true;
    levels->setEnabled(true);
    manager.setZoomLevel(manager.bestFitZoom(QSize(kCanvasWidth, kCanvasHeight)), true);
    const QSize zoomed(int(manager.zoomedWidth()), int(manager.zoomedHeight()));
    view.setupView(zoomed, QPointF(zoomed.width() / 2.0, zoomed.height() / 2.0));
    QCoreApplication::processEvents();
    for (auto _ : state) {
        view.surface->repaint();
        QCoreApplication::processEvents();
    }
    levels->setEnabled(false);
    manager.dynamicEnhancement = false;
    g_scene->levelsPanel.reset();
}

void BM_RepaintDynamicLevels(benchmark::State &state)
{
    repaintWithDynamicLevels(state, false);
}

void BM_RepaintDynamicLevelsWidget(benchmark::State &state)
{
    repaintWithDynamicLevels(state, true);
}

BENCHMARK(BM_RepaintFit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RepaintOneToOne)->Unit(benchmark::kMillisecond)->UseRealTime();
// Several repetitions each, so their medians can be compared.
BENCHMARK(BM_RepaintDynamicLevels)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_RepaintDynamicLevelsWidget)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    // A desktop of the canvas's size: the manager's display image takes it.
    if (!useOffscreenDesktop(dir, kCanvasWidth, kCanvasHeight))
        return 1;
    QApplication app(argc, argv);

    Scene scene;
    g_scene = &scene;
    {
        DImage image(kImageSide, kImageSide, 16, 3);
        if (!image.plane(2)) {
            std::fprintf(stderr, "cannot allocate the image\n");
            return 1;
        }
        fillImage(image);
        scene.manager.pyramid.createFrom(image);
    }
    scene.manager.setZoomLevel(0, true);
    scene.manager.currentGenerator = 1; // "Stretch by Min/Max", as a load of 16-bit samples picks
    scene.manager.computeHistogram(QRect(), 0);
    scene.manager.updateLuts();

    scene.view = std::make_unique<DScrollImageView>();
    scene.view->manager = &scene.manager;
    scene.view->resize(kCanvasWidth + scene.view->verticalBar()->sizeHint().width(),
                       kCanvasHeight + scene.view->horizontalBar()->sizeHint().height());
    scene.view->show();
    QCoreApplication::processEvents();
    if (scene.view->surface->size() != QSize(kCanvasWidth, kCanvasHeight))
        std::fprintf(stderr, "surface is %dx%d\n", scene.view->surface->width(), scene.view->surface->height());

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    scene.levelsPanel.reset();
    scene.view.reset();
    return 0;
}
