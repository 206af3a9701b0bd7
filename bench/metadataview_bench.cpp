// How long is the remote's GUI thread busy showing the wall's metadata of a
// TIFF whose ImageDescription holds 1 MB? The HTML is the one the wall sends
// in "METADATA_CHANGED": the file is written here, loaded by the wall's
// image manager, and its metadata text taken as the wall would send it. One
// iteration hands it to the remote's metadata view (shown, 240 x 400, as in
// a remote's window) and paints the view: the time until the user sees the
// text. The view may lay out the rest of the text afterwards, in steps
// between events; the counters give the longest of those steps (how long
// the window does not answer) and all of that work together, both in
// milliseconds. The median of several repetitions is the figure.
//
// Argument: what the description holds. 0: "name: value" lines, as an
// acquisition program writes them; 1: the same length without a blank or a
// line feed (no break opportunity).
//
// BM_ShowHostileMetadata: the same for a hostile wall's METADATA_CHANGED of
// 16 Mi characters (the most the view reads): 0, object replacement
// characters (U+FFFC); 1, letters of ten scripts in turn; 2, Latin letters
// and blanks, for comparison. The stall is the longest the GUI thread is
// busy at once: taking the text in and painting, or one step of the layout
// afterwards.
//
// BM_StatusLine: the remote's window taking a wall's IMAGE_INFO_TEXT of
// 16 Mi characters into its status line and showing it (0: ASCII letters,
// 1: ten scripts in turn; 2: the ASCII letters put into the status label
// whole, for comparison); a message longer than a wall sends never gets
// this far (the client refuses its frame), so this is the window's bound
// alone.

#include "jximagemanager.h"
#include "jxmetadataedit.h"
#include "jxremotewidget.h"
#include "benchsupport.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

namespace {

constexpr size_t kDescriptionBytes = 1 << 20;
constexpr uint32_t kImageSide = 64;
constexpr int kViewWidth = 240;
constexpr int kViewHeight = 400;
// The layout counts as finished once it has not changed for this long.
constexpr int kQuietMs = 300;

std::string descriptionText(bool unbroken)
{
    std::string text;
    text.reserve(kDescriptionBytes + 64);
    for (int line = 0; text.size() < kDescriptionBytes; ++line) {
        if (unbroken)
            text += "Exposure" + std::to_string(line) + "=12.5ms;";
        else
            text += "Exposure " + std::to_string(line) + ": 12.5 ms\n";
    }
    text.resize(kDescriptionBytes);
    return text;
}

void writeDescribedTiff(const std::string &path, const std::string &description)
{
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return;
    std::vector<uint8_t> samples(size_t(kImageSide) * kImageSide, 100);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kImageSide);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kImageSide);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kImageSide);
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
    TIFFWriteEncodedStrip(tif, 0, samples.data(), static_cast<tmsize_t>(samples.size()));
    TIFFWriteDirectory(tif);
    TIFFClose(tif);
}

// The metadata HTML the wall sends for the file; empty when it does not load.
QString wallMetadataHtml(bool unbroken)
{
    const std::string path = benchTempPath(unbroken ? "metadataview-unbroken.tif" : "metadataview-lines.tif");
    writeDescribedTiff(path, descriptionText(unbroken));
    GeneratedFiles::add(path);
    JXImageManager manager;
    if (!manager.loadImage(QString::fromStdString(path), -1))
        return QString();
    return manager.metadataText();
}

struct LayoutSteps
{
    double longestMs = 0;
    double totalMs = 0;
};

// Runs the event loop until the view's layout has not changed for a while,
// timing each round.
LayoutSteps finishLayout(JXMetadataEdit &view)
{
    LayoutSteps steps;
    QElapsedTimer sinceChange;
    sinceChange.start();
    const QMetaObject::Connection connection =
        QObject::connect(view.document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
                         [&sinceChange] { sinceChange.restart(); });
    while (sinceChange.elapsed() < kQuietMs) {
        QElapsedTimer round;
        round.start();
        QCoreApplication::processEvents();
        const double ms = double(round.nsecsElapsed()) * 1e-6;
        steps.longestMs = std::max(steps.longestMs, ms);
        steps.totalMs += ms;
        QThread::msleep(1);
    }
    QObject::disconnect(connection);
    return steps;
}

// The benchmark's loop: the view (240 x 400, shown) takes the HTML in and
// paints it, timed; then, untimed, its layout finishes and it is cleared.
// Gives the last iteration's layout steps and its time until painted.
LayoutSteps showRepeatedly(benchmark::State &state, const QString &html, double *paintedMs)
{
    JXMetadataEdit view;
    view.resize(kViewWidth, kViewHeight);
    view.show();
    LayoutSteps steps;
    for (auto _ : state) {
        QElapsedTimer shown;
        shown.start();
        view.setMetadataHtml(html);
        view.viewport()->repaint();
        *paintedMs = double(shown.nsecsElapsed()) * 1e-6;
        state.PauseTiming();
        steps = finishLayout(view);
        view.setMetadataHtml(QString());
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["html_chars"] = double(html.size());
    state.counters["longest_step_ms"] = steps.longestMs;
    state.counters["steps_total_ms"] = steps.totalMs;
    return steps;
}

void BM_ShowWallMetadata(benchmark::State &state)
{
    const QString html = wallMetadataHtml(state.range(0) != 0);
    if (html.isEmpty()) {
        state.SkipWithError("the TIFF did not load");
        return;
    }
    double paintedMs = 0;
    showRepeatedly(state, html, &paintedMs);
}

BENCHMARK(BM_ShowWallMetadata)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

constexpr qsizetype kHostileChars = qsizetype(16) << 20;

enum class Letters { Objects, MixedScripts, Latin };

// kHostileChars characters of the kind.
QString hostileText(Letters letters)
{
    if (letters == Letters::Objects)
        return QString(kHostileChars, QChar::ObjectReplacementCharacter);
    if (letters == Letters::Latin)
        return QStringLiteral("Exposure ").repeated(kHostileChars / 9 + 1).left(kHostileChars);
    const char32_t scripts[] = {U'A', 0x0627, 0x4E00, 0x0915, 0x0E01, 0x05D0, 0x0410, 0x1F600, 0x13A0, 0x1780};
    QString text;
    text.reserve(kHostileChars);
    for (std::size_t i = 0; text.size() < kHostileChars - 1; ++i) {
        const char32_t c = scripts[i % std::size(scripts)];
        if (QChar::requiresSurrogates(c))
            text += QChar(QChar::highSurrogate(c)), text += QChar(QChar::lowSurrogate(c));
        else
            text += QChar(char16_t(c));
    }
    return text;
}

void BM_ShowHostileMetadata(benchmark::State &state)
{
    double paintedMs = 0;
    const LayoutSteps steps = showRepeatedly(state, hostileText(Letters(state.range(0))), &paintedMs);
    state.counters["take_in_and_paint_ms"] = paintedMs;
    state.counters["stall_ms"] = std::max(paintedMs, steps.longestMs);
}

BENCHMARK(BM_ShowHostileMetadata)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

void BM_StatusLine(benchmark::State &state)
{
    const bool whole = state.range(0) == 2;
    const QString text =
        state.range(0) == 1 ? hostileText(Letters::MixedScripts) : QString(kHostileChars, QLatin1Char('x'));
    QTemporaryDir settings;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, settings.path());
    JXRemoteWidget window;
    window.resize(640, 480);
    window.show();
    QCoreApplication::processEvents();
    qsizetype shown = 0;
    for (auto _ : state) {
        if (whole)
            window.statusLabel()->setText(text);
        else
            window.nmImageInfoText(text);
        window.repaint();
        QCoreApplication::processEvents();
        state.PauseTiming();
        shown = window.statusLabel()->text().size();
        window.nmImageInfoText(QString());
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["text_chars"] = double(text.size());
    state.counters["shown_chars"] = double(shown);
}

BENCHMARK(BM_StatusLine)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
