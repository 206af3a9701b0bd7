// Long operations of the main window: start, progress display, stop and
// cancellation, the banners that report events, and the two plain-function
// callbacks through which the image library reaches the window.
//
// Progress appears only once an operation has run for kProgressGateMs and
// is then refreshed at most that often: a report that is not shown costs one
// timer read and processes no events. Every shown report processes pending
// events, which keeps the window alive and lets the user or the remote
// cancel.
#include "tileviewer.h"

#include "notifyWidget.h"
#include "progresscircle.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>

#include <climits>
#include <cmath>

TileViewer *activeViewer = nullptr;

namespace {

constexpr int kPercentScale = 100;
const char kOperationStartText[] = "Processing...";

// The integer part of pos x 100 / total, 0 for a total of 0; kept within int.
int percentOf(int pos, int total)
{
    if (total == 0)
        return 0;
    const double percent = std::trunc(double(pos) * kPercentScale / double(total));
    return int(qBound(double(INT_MIN), percent, double(INT_MAX)));
}

} // namespace

void viewerProgress(uint32_t done, uint32_t total, const char *text)
{
    if (!activeViewer)
        return;
    // The window counts in int; larger counts keep their ratio.
    while (total > uint32_t(INT_MAX) || done > uint32_t(INT_MAX)) {
        total >>= 1;
        done >>= 1;
    }
    activeViewer->operationProgress(text ? QString::fromLatin1(text) : QString(), int(total), int(done));
}

int32_t viewerTestAbort()
{
    return activeViewer && activeViewer->isOperationRunning() ? 0 : 1;
}

bool TileViewer::isOperationRunning() const
{
    return !m_operations.isEmpty() && !m_operations.constLast().cancelled;
}

void TileViewer::cancelOperation()
{
    for (RunningOperation &operation : m_operations)
        operation.cancelled = true;
}

bool TileViewer::isOperationCancelled()
{
    QCoreApplication::processEvents();
    return !isOperationRunning();
}

void TileViewer::operationStart(bool determinate)
{
    Q_UNUSED(determinate)
    QCoreApplication::processEvents();
    m_progressTimer.start();
    m_operationTimer.start();
    RunningOperation operation;
    operation.timer.start();
    m_operations.append(operation);
    m_progressFinished = false;
}

void TileViewer::operationStartNow()
{
    operationStart(true);
    operationProgress(QString(), kPercentScale, 0);
}

void TileViewer::operationProgress(const QString &s, int total, int pos)
{
    if (!isOperationRunning() || m_progressFinished || m_progressTimer.elapsed() < kProgressGateMs)
        return;

    if (!m_progressBar) {
        m_progressBar = new QProgressBar(this);
        m_progressBar->setRange(0, kPercentScale);
        m_statusBar->addWidget(m_progressBar, 0);
    }
    if (!m_progressCircle) {
        m_progressCircle = new DProgressCircle(this);
        m_progressCircle->showCentered(this, QPoint(0, 0));
        m_parser->sendOperationStart(QLatin1String(kOperationStartText));
    }

    const int percent = percentOf(pos, total);
    m_progressBar->setTextVisible(true);
    m_progressBar->setValue(percent);
    m_operationLabel->setText(s);
    m_progressCircle->setProgress(percent, QString());
    m_parser->sendOperationProgress(percent);

    QCoreApplication::processEvents();
    m_progressTimer.start();
}

void TileViewer::operationProgressDT(const QString &s, uint done, uint total)
{
    while (total > uint(INT_MAX) || done > uint(INT_MAX)) {
        total >>= 1;
        done >>= 1;
    }
    operationProgress(s, int(total), int(done));
}

void TileViewer::closeProgress()
{
    if (m_progressBar) {
        m_statusBar->removeWidget(m_progressBar);
        m_progressBar->deleteLater();
        m_progressBar = nullptr;
    }
    if (m_progressCircle) {
        m_progressCircle->hide();
        m_progressCircle->deleteLater();
        m_progressCircle = nullptr;
    }
    m_progressFinished = true;
}

void TileViewer::operationStop()
{
    finishOperation(QString());
}

void TileViewer::operationFailed(const QString &why)
{
    finishOperation(why);
}

void TileViewer::finishOperation(const QString &failure)
{
    qint64 elapsed = m_operationTimer.elapsed();
    if (!m_operations.isEmpty()) {
        elapsed = m_operations.constLast().timer.elapsed();
        m_operations.removeLast();
    }
    // An outer operation that still runs keeps the progress display (and the
    // remote's) for itself.
    const bool outerRuns = isOperationRunning();
    if (!outerRuns)
        closeProgress();
    // A failure stays in the field until the next operation ends: "Done"
    // after it would read as a success.
    m_operationLabel->setText(failure.isEmpty() ? tr("Done in %1ms").arg(elapsed) : failure);
    if (!outerRuns)
        m_parser->sendOperationEnd();
    QCoreApplication::processEvents();
}

void TileViewer::operationMessage(MsgTextType id, const QString &s)
{
    switch (id) {
    case MsgInformation:
        showInfoNotification(s, kInformationMs, this);
        break;
    case MsgWarning:
        showWarningNotification(s, kWarningMs, this);
        break;
    case MsgError:
        showErrorNotification(s, kErrorMs, this);
        break;
    }
}
