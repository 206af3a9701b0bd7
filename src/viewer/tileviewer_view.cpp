// Zoom, the visible area and the cursor field, and the two screen modes.
//
// The canvas works in pixels of the zoomed image; the remote in level-0
// image pixels. A centre of (-1, -1) means: keep the current view centre.
#include "tileviewer.h"

#include "controlsWidget.h"
#include "dconfig.h"
#include "scalebar.h"
#include "windowmanagerstate.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>

#include <algorithm>

namespace {

const QPointF kKeepCentre(-1, -1);
// Room kept below the controls panel for the title bar a window manager
// puts above it.
constexpr int kControlsTitleAllowance = 32;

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
    // Without an image there is no pixel under the cursor to name.
    if (m_imageManager.isEmpty())
        return;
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
    // A modifier changed the tables (Negative, Brightness/Contrast, Levels):
    // the thumbnails of the panel and of the remote show the new look too.
    if (m_imageManager.isEmpty())
        m_canvas->updateScreen();
    else
        refreshView();
}

void TileViewer::fullScreen()
{
    // A window manager's full screen is the one monitor the window is on:
    // on the full virtual screen, full screen drops the frame instead.
    if (m_fullVirtualOn) {
        setVirtualFrameless(!m_virtualFrameless);
        m_statusBar->setVisible(!m_virtualFrameless);
        return;
    }
    if (windowState() != Qt::WindowFullScreen) {
        noteFrameMargins();
        setWindowState(Qt::WindowFullScreen);
        m_statusBar->hide();
    } else {
        setWindowState(Qt::WindowNoState);
        m_statusBar->show();
    }
}

void TileViewer::setVirtualFrameless(bool frameless)
{
    if (frameless == m_virtualFrameless)
        return;
    // Qt learns the frame a window manager gives back only some time after
    // the window is shown again: the frame it had before is assumed.
    noteFrameMargins();
    m_virtualFrameless = frameless;
    // Changing the flags hides a shown window. Hidden, it leaves full
    // screen at once: shown, it would ask the window manager, whose answer
    // could come after the window was shown again, full screen.
    const bool shown = isVisible();
    setWindowFlag(Qt::FramelessWindowHint, frameless);
    setWindowState(windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized));
    // Shown again before the manager handled the hiding, the window would
    // keep the full-screen state the manager gave it.
    forgetWindowManagerState(this);
    if (shown) {
        show();
        restackControls();
    }
    m_unansweredFits = 0;
    const QRect desktop = desktopRect();
    if (!m_fullVirtualOn || desktop.isEmpty())
        return;
    // The window's own rectangle, not its frame's, is set here.
    setGeometry(frameless ? desktop : desktop.marginsRemoved(m_lastFrameMargins));
}

void TileViewer::fullVirtualScreen()
{
    if (!m_fullVirtualOn) {
        if (desktopRect().isEmpty())
            return;
        // The manager would keep a full-screen or maximised window on its
        // monitor whatever its geometry: the full-screen look stays, as a
        // window without frame. The normal geometry is the one to go back
        // to, saved before the state changes: the change takes effect only
        // when the window manager answers, and until then the window has
        // the monitor's geometry.
        saveNormalGeometry();
        m_fullVirtualOn = true;
        m_unansweredFits = 0;
        if (windowState() & Qt::WindowFullScreen)
            setVirtualFrameless(true);
        else if (windowState() & Qt::WindowMaximized)
            setWindowState(windowState() & ~Qt::WindowMaximized);
        fitFrameToDesktop();
    } else {
        m_fullVirtualOn = false;
        setVirtualFrameless(false);
        setWindowState(Qt::WindowNoState);
        // Shown again with its frame, the window's frame is not known to Qt
        // yet, and a move to the frame's saved position would put the window
        // itself there: the window's own place follows from the frame it had.
        const QRect saved = m_config->savedGeometry(this, false);
        setGeometry(QRect(saved.topLeft() + QPoint(m_lastFrameMargins.left(), m_lastFrameMargins.top()), saved.size()));
        m_statusBar->show();
    }
}

void TileViewer::noteFrameMargins()
{
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    if (windowState() != Qt::WindowNoState || m_virtualFrameless || frame == client)
        return;
    m_lastFrameMargins = QMargins(client.left() - frame.left(), client.top() - frame.top(),
                                  frame.right() - client.right(), frame.bottom() - client.bottom());
}

void TileViewer::saveNormalGeometry()
{
    // On the full virtual screen the normal geometry was saved when the
    // mode was switched on.
    if (m_fullVirtualOn)
        return;
    if (!(windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized))) {
        m_config->saveGeometry(this);
        return;
    }
    // The settings keep the frame's position and the window's own size;
    // the frame's margins are those noted while the window was last normal.
    const QRect normal = normalGeometry();
    m_config->saveGeometry(this, normal.topLeft() - QPoint(m_lastFrameMargins.left(), m_lastFrameMargins.top()),
                           normal.size());
}

void TileViewer::restackControls()
{
    // A window manager stacks a window shown again above the windows that
    // belong to it: the panel is shown again after it, and stays above. It
    // does not take the focus from the main window.
    if (!m_controls || m_controls->isHidden())
        return;
    m_controls->setAttribute(Qt::WA_ShowWithoutActivating);
    m_controls->hide();
    m_controls->show();
    m_controls->setAttribute(Qt::WA_ShowWithoutActivating, false);
}

void TileViewer::placeControlsByDefault()
{
    // The top-left corner is where the main window's menus are on the full
    // virtual screen; the bottom-left corner of the primary screen holds no
    // menu in either mode.
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    m_controls->move(area.left(),
                     std::max(area.top(), area.bottom() + 1 - kControlsTitleAllowance - m_controls->height()));
}
