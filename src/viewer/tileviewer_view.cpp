// Zoom, the visible area and the cursor field, and the two screen modes.
//
// The canvas works in pixels of the zoomed image; the remote in level-0
// image pixels. A centre of (-1, -1) means: keep the current view centre.
#include "tileviewer.h"

#include "controlsWidget.h"
#include "dconfig.h"
#include "scalebar.h"

#include <QLabel>
#include <QStatusBar>

namespace {

const QPointF kKeepCentre(-1, -1);

} // namespace

void TileViewer::zoomIn()
{
    changeZoom(1, false, kKeepCentre);
}

void TileViewer::zoomOut()
{
    changeZoom(-1, false, kKeepCentre);
}

void TileViewer::zoomIn(QPointF center)
{
    changeZoom(1, false, center);
}

void TileViewer::zoomOut(QPointF center)
{
    changeZoom(-1, false, center);
}

void TileViewer::normalSize()
{
    changeZoom(0, false, kKeepCentre);
}

void TileViewer::fitToWindow()
{
    changeZoom(m_imageManager.bestFitZoom(m_canvas->canvasRect().size().toSize()), true, kKeepCentre);
}

void TileViewer::changeZoom(int z, bool z_is_absolute)
{
    changeZoom(z, z_is_absolute, kKeepCentre);
}

void TileViewer::changeZoom(int z)
{
    changeZoom(z, false, kKeepCentre);
}

void TileViewer::changeZoom(int z, bool z_is_absolute, QPointF center)
{
    QPointF imageCentre = m_imageManager.screenToImage(m_canvas->visibleCenter());
    if (center.x() != kKeepCentre.x() && center.y() != kKeepCentre.y())
        imageCentre = m_imageManager.screenToImage(center);

    bool changed = false;
    if (z_is_absolute)
        changed = m_imageManager.setZoomLevel(z, false);
    else if (z < 0)
        changed = m_imageManager.zoomOut();
    else if (z == 0)
        changed = m_imageManager.zoomNormal();
    else
        changed = m_imageManager.zoomIn();
    if (!changed)
        return;

    m_canvas->setupView(QSize(int(m_imageManager.zoomedWidth()), int(m_imageManager.zoomedHeight())),
                        m_imageManager.imageToScreen(imageCentre));
    if (m_scaleBar && !m_scaleBar->isEmpty() && m_config->getValue(QStringLiteral("ShowScaleBar"), true).toBool())
        m_scaleBar->setScale(m_imageManager.pixelSizeX(0), QStringLiteral("um"));
}

void TileViewer::updateVisArea(QRectF r)
{
    const QRectF area = m_imageManager.screenToImage(r);
    // The canvas exists before the panel.
    if (m_controls)
        m_controls->onViewChanged(m_imageManager.scale(), area);
    m_parser->sendVisibleAreaChanged(area);
    m_parser->sendScaleChanged(m_imageManager.scale());
}

void TileViewer::onVisCursorMoved(QPoint p)
{
    const QPoint q = m_imageManager.screenToImage(QPointF(p)).toPoint();
    if (m_imageManager.pixelSizeX(0) != 0) {
        m_cursorLabel->setText(QString::asprintf("[%dx%d]px [%.4fx%.4f]um", q.x(), q.y(),
                                                 q.x() * m_imageManager.pixelSizeX(1),
                                                 q.y() * m_imageManager.pixelSizeY(1)));
    } else {
        m_cursorLabel->setText(tr("[%1x%2]").arg(q.x()).arg(q.y()));
    }
}

void TileViewer::onRepaintRequired()
{
    m_canvas->updateScreen();
}

void TileViewer::fullScreen()
{
    if (windowState() != Qt::WindowFullScreen) {
        setWindowState(Qt::WindowFullScreen);
        m_statusBar->hide();
    } else {
        setWindowState(Qt::WindowNoState);
        m_statusBar->show();
    }
}

void TileViewer::fullVirtualScreen()
{
    // A toggle by the user ends the wait of a start-up fit.
    m_startFitPending = false;
    if (!m_fullVirtualOn) {
        const QRect desktop = desktopRect();
        if (desktop.isEmpty())
            return;
        m_config->saveGeometry(this);
        move(desktop.topLeft());
        // The frame, not the client area, covers the desktop.
        const QSize decoration = frameGeometry().size() - size();
        resize(desktop.size() - decoration);
        m_fullVirtualOn = true;
    } else {
        setWindowState(Qt::WindowNoState);
        m_config->restoreGeometry(this, false);
        m_statusBar->show();
        m_fullVirtualOn = false;
    }
}
