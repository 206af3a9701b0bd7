// Loading: every image the wall shows comes through loadFile, from the open
// dialog, a drop, the command line, a later instance, the page keys and the
// page sliders.
//
// A load processes events (its start, its progress, its stop), so a drop, a
// later instance or a page key can ask for another load while one runs.
// Such a request cancels the running load, which stops at its next abort
// check, and waits as the one pending request: a newer request replaces it,
// and it runs once the current load has returned. Nothing is ever loaded
// inside a running load, whose reading session and pyramid the image manager
// would refuse to share anyway.
#include "tileviewer.h"

#include "controlsWidget.h"
#include "dconfig.h"
#include "dsliderlabel.h"
#include "notifyWidget.h"
#include "scalebar.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace {

const char kRepositoryScheme[] = "orbany://";
const char kFileMessagePrefix[] = "-file ";
// How soon a load that found the image manager busy with another operation
// (a projection, a rotation) tries again.
constexpr int kDeferredLoadRetryMs = 20;

// A T or Z count of the file as a slider count: at least 1, within int.
int axisCount(uint32_t count)
{
    return int(std::clamp<uint32_t>(count, 1u, uint32_t(INT_MAX)));
}

// The status field's line after a failed load: "Cannot load NAME: reason".
// The library's reason already begins with the file's name ("a.tif: no such
// file").
QString loadFailureText(const QString &fileName, const QString &reason)
{
    const QString name = QFileInfo(fileName).fileName();
    QString oneLine = reason.simplified();
    if (oneLine.isEmpty())
        return QCoreApplication::translate("TileViewer", "Cannot load %1.").arg(name);
    if (!oneLine.startsWith(name + QLatin1String(": ")))
        oneLine = name + QLatin1String(": ") + oneLine;
    return QCoreApplication::translate("TileViewer", "Cannot load %1").arg(oneLine);
}

// The page sliders are set with their signals blocked: their labels learn
// of it here.
void updateSliderLabels(const QWidget *area)
{
    for (DSliderLabel *label : area->findChildren<DSliderLabel *>(QString(), Qt::FindDirectChildrenOnly))
        label->updateText();
}

} // namespace

int32_t viewerError(uint32_t, const char *text)
{
    std::fprintf(stderr, "jx: %s\n", text ? text : "");
    return 0;
}

void TileViewer::loadFile(const QString &name, int page)
{
    loadFile(name, page, nullptr);
}

void TileViewer::loadFile(const QString &name, int page, std::shared_ptr<const JXOpenedFile> opened)
{
    // No file named (a cancelled dialog, a web URL dropped, a page key
    // before anything was loaded): nothing happens, and whatever runs goes
    // on.
    if (name.isEmpty())
        return;
    // Another page of the file shown comes from that same file, even when
    // its name leads elsewhere by now.
    if (!opened && page >= 0 && name == m_currentFile)
        opened = m_currentOpened;
    m_pendingLoad = LoadRequest{name, page, std::move(opened)};
    // Whatever runs (a load, a projection, a tile-by-tile repaint) stops at
    // its next check.
    cancelOperation();
    if (m_loadRunning)
        return; // the running load takes the request up when it returns
    if (m_imageManager.isOperationRunning()) {
        // Another operation holds the manager and this call runs inside its
        // event processing: wait until it has returned.
        if (!m_deferredLoadScheduled) {
            m_deferredLoadScheduled = true;
            QTimer::singleShot(kDeferredLoadRetryMs, this, &TileViewer::runDeferredLoad);
        }
        return;
    }
    runLoads();
}

void TileViewer::runDeferredLoad()
{
    m_deferredLoadScheduled = false;
    if (m_loadRunning || !m_pendingLoad)
        return;
    if (m_imageManager.isOperationRunning()) {
        m_deferredLoadScheduled = true;
        QTimer::singleShot(kDeferredLoadRetryMs, this, &TileViewer::runDeferredLoad);
        return;
    }
    runLoads();
}

void TileViewer::runLoads()
{
    m_loadRunning = true;
    while (m_pendingLoad) {
        const LoadRequest request = *m_pendingLoad;
        m_pendingLoad.reset();
        // Lets the cancelled work reach its next check.
        QCoreApplication::processEvents();
        if (m_pendingLoad)
            continue; // superseded meanwhile
        runLoad(request);
    }
    m_loadRunning = false;
    if (m_remoteWaitsForLoad) {
        // The remote's load has run, or a newer request replaced it.
        m_remoteWaitsForLoad = false;
        updateRemoteHold();
    }
}

void TileViewer::runLoad(const LoadRequest &request)
{
    const QString &name = request.name;
    const int page = request.page;

    // A repository link carries credentials: it is never loaded as a file
    // nor shown anywhere; the image it names is downloaded and loaded.
    if (name.startsWith(QLatin1String(kRepositoryScheme))) {
        const QString downloaded = downloadRepositoryLink(name);
        if (!downloaded.isEmpty() && !m_pendingLoad)
            runLoad(LoadRequest{downloaded, page, nullptr});
        return;
    }

    operationStart(true);
    if (m_pendingLoad) {
        // A newer request came in while the operation started.
        operationStop();
        return;
    }
    if (!m_imageManager.loadImage(name, page, request.opened)) {
        const QString reason = m_imageManager.lastLoadError();
        // A load stopped for a newer request is no failure to report (nor
        // one whose stop let a newer request in).
        if (m_pendingLoad)
            operationStop();
        else
            operationFailed(loadFailureText(name, reason));
        if (!m_pendingLoad) {
            // The banner renders rich text; a file name and the library's
            // reason (its second line) are shown as written.
            QString text = tr("Cannot load %1.").arg(name.toHtmlEscaped());
            if (!reason.isEmpty())
                text += QStringLiteral("<br>") + reason.toHtmlEscaped();
            showInfoNotification(text, kInformationMs, this);
        }
        // A slider moved during the load goes back to the page shown.
        setSlidersFromPage(m_currentPage);
        return;
    }

    m_config->setPath(QStringLiteral("ImagePath"), name);
    setWindowTitle(name);
    m_infoLabel->setText(m_imageManager.imageInfoText());
    updateImageCommands();
    m_currentFile = name;
    m_currentOpened = request.opened;
    m_currentPage = std::max(page, 0);
    if (page < 0) {
        updateControls();
        reportImageInfo();
    }
    m_controls->onPageChanged(m_currentPage);
    const QPixmap thumbnail = updatePanelThumbnail();

    // Without a connected remote the parser drops its messages.
    const QSize loadedSize = levelZeroSize(m_imageManager);
    m_parser->sendPageChanged(m_currentPage);
    // A new file's report told the remote the rest. A page of another size:
    // the remote maps the frame with the size, so it comes before the
    // thumbnail; the information line is the page's, as on the wall.
    if (page >= 0) {
        if (loadedSize != m_lastImageSize)
            m_parser->sendImageSizeChanged(loadedSize);
        m_parser->sendImageInfoText(m_imageManager.imageInfoText());
    }
    sendRemoteThumbnail(thumbnail);

    setSlidersFromPage(m_currentPage);
    operationStop();

    const QSize imageSize = levelZeroSize(m_imageManager);
    if (imageSize == m_lastImageSize) {
        m_canvas->updateScreen();
        // The view stays, but the new thumbnail cleared the remote's frame.
        updateVisArea(m_canvas->visibleRect());
    } else {
        m_imageManager.setZoomLevel(m_imageManager.bestFitZoom(m_canvas->canvasRect().size().toSize()), false);
        m_canvas->setupView(QSize(int(m_imageManager.zoomedWidth()), int(m_imageManager.zoomedHeight())),
                            m_canvas->visibleCenter());
    }
    // The best fit may have changed the display scale since the bar was set.
    if (m_scaleBar && !m_scaleBar->isEmpty())
        m_scaleBar->setScale(m_imageManager.pixelSizeX(0), QStringLiteral("um"));
    m_lastImageSize = imageSize;
}

void TileViewer::updateControls()
{
    m_controls->setChannels(m_imageManager.channelNames(), m_imageManager.displayChannel(JXImageManager::SlotRed),
                            m_imageManager.displayChannel(JXImageManager::SlotGreen),
                            m_imageManager.displayChannel(JXImageManager::SlotBlue));
    m_controls->setEnhancements(m_imageManager.enhancementNames(), m_imageManager.currentGenerator);
    m_controls->setMetadata(m_imageManager.metadata());
    m_controls->setNumPages(m_imageManager.numPages);
    setupPageSliders();
    updateScaleBar();
    updateMetadataBar();
}

void TileViewer::setupPageSliders()
{
    const ImageInfo *info = m_imageManager.pyramid.imageAt(0).imageInfo();
    const int tCount = info ? axisCount(info->tsize) : 1;
    const int zCount = info ? axisCount(info->zsize) : 1;
    // Setting them up is no page request.
    const QSignalBlocker blockT(m_sliderT);
    const QSignalBlocker blockZ(m_sliderZ);
    m_sliderT->setRange(0, tCount - 1);
    m_sliderT->setSingleStep(1);
    m_sliderT->setValue(0);
    m_sliderT->setVisible(tCount > 1);
    m_sliderZ->setRange(0, zCount - 1);
    m_sliderZ->setSingleStep(1);
    m_sliderZ->setValue(0);
    m_sliderZ->setVisible(zCount > 1);
    updateSliderLabels(m_centralArea);
}

void TileViewer::setSlidersFromPage(int page)
{
    const ImageInfo *info = m_imageManager.pyramid.imageAt(0).imageInfo();
    const int nz = info ? axisCount(info->zsize) : 1;
    const QSignalBlocker blockT(m_sliderT);
    const QSignalBlocker blockZ(m_sliderZ);
    m_sliderZ->setValue(page % nz);
    m_sliderT->setValue(page / nz);
    updateSliderLabels(m_centralArea);
}

void TileViewer::onSliderT(int)
{
    onSliderZ(0);
}

void TileViewer::onSliderZ(int)
{
    // Both sliders name the page together; a move during a load does nothing
    // (the load puts them back on the page it shows).
    if (m_loadRunning || isOperationRunning())
        return;
    const ImageInfo *info = m_imageManager.pyramid.imageAt(0).imageInfo();
    const qint64 nz = info ? axisCount(info->zsize) : 1;
    const qint64 page = nz * m_sliderT->value() + m_sliderZ->value();
    // A file may claim more T or Z planes than it has pages.
    if (page < 0 || page >= m_imageManager.numPages)
        return;
    loadFile(m_currentFile, int(page));
}

void TileViewer::onPageChanged(int p)
{
    loadFile(m_currentFile, p);
}

void TileViewer::open()
{
    const QString name = QFileDialog::getOpenFileName(this, tr("Open File"),
                                                      m_config->getPath(QStringLiteral("ImagePath")),
                                                      JXImageManager::fileDialogFilter());
    if (name.isEmpty())
        return;
    loadFile(name, -1);
    m_config->setPath(QStringLiteral("ImagePath"), name);
}

void TileViewer::onOtherInstanceMessage(const QString &message)
{
    const QString prefix = QLatin1String(kFileMessagePrefix);
    if (!message.startsWith(prefix, Qt::CaseInsensitive))
        return;
    const QString name = message.mid(prefix.size());
    if (!name.isEmpty())
        loadFile(name, -1);
}
