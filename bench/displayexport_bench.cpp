// How long does exporting what the wall shows take? A 3840 x 2160 display of
// a three-channel 8-bit picture: rendered through the tables into the export
// image and written as a PNG file, as File > Save Display does. Peer in the
// same run: ImageMagick's convert writing the same pixels (raw RGB in) as a
// PNG file, start-up included; skipped when no real convert is installed.
#include "canvastestsupport.h"
#include "tileviewer.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

TileViewer *g_window = nullptr;
QTemporaryDir *g_dir = nullptr;

void BM_SaveDisplayPng(benchmark::State &state)
{
    const QString target = g_dir->filePath(QStringLiteral("display.png"));
    for (auto _ : state) {
        if (!g_window->saveDisplayTo(target)) {
            state.SkipWithError("export failed");
            return;
        }
    }
}

bool convertAvailable()
{
    QProcess probe;
    probe.start(QStringLiteral("convert"), {QStringLiteral("-version")});
    return probe.waitForFinished(10000) && probe.readAllStandardOutput().contains("ImageMagick");
}

void BM_ConvertWritesPng(benchmark::State &state)
{
    if (!convertAvailable()) {
        state.SkipWithError("ImageMagick's convert is not installed");
        return;
    }
    const QImage shown = g_window->renderDisplayImage().convertToFormat(QImage::Format_RGB888);
    const QString raw = g_dir->filePath(QStringLiteral("display.rgb"));
    QFile file(raw);
    if (shown.isNull() || !file.open(QIODevice::WriteOnly)) {
        state.SkipWithError("no pixels");
        return;
    }
    for (int y = 0; y < shown.height(); ++y)
        file.write(reinterpret_cast<const char *>(shown.constScanLine(y)), qint64(shown.width()) * 3);
    file.close();
    const QStringList arguments = {QStringLiteral("-size"), QStringLiteral("%1x%2").arg(kWidth).arg(kHeight),
                                   QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("rgb:") + raw,
                                   g_dir->filePath(QStringLiteral("convert.png"))};
    for (auto _ : state) {
        QProcess convert;
        convert.start(QStringLiteral("convert"), arguments);
        if (!convert.waitForFinished(60000) || convert.exitCode() != 0) {
            state.SkipWithError("convert failed");
            return;
        }
    }
}

} // namespace

BENCHMARK(BM_SaveDisplayPng)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ConvertWritesPng)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    g_dir = &dir;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window's settings stay in the temporary folder.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.filePath(QStringLiteral("user")));
    QApplication app(argc, argv);

    const QString image = dir.filePath(QStringLiteral("picture.bmp"));
    if (!writePatternImage(image, kWidth, kHeight)) {
        std::fprintf(stderr, "cannot write the picture\n");
        return 1;
    }
    TileViewer window;
    g_window = &window;
    window.resize(kWidth + 400, kHeight + 400);
    window.show();
    QCoreApplication::processEvents();
    window.loadFile(image, -1);
    const QSize shown = window.canvas()->visibleRect().size().toSize();
    if (shown != QSize(kWidth, kHeight))
        std::fprintf(stderr, "the display is %dx%d\n", shown.width(), shown.height());

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
