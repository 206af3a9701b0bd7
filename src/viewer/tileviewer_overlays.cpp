// The scale bar and the metadata bar over the canvas: filled after every new
// image, shown or hidden by their settings ("ShowScaleBar", on by default,
// and "ShowMetadataBar", off by default), switched by the Window menu or the
// remote, and put back in their corner whenever the window is resized. A
// switch on the wall is reported to the remote, which shows it as a check
// mark; one the remote asked for is not reported back.
//
// A bar is shown only when it has something to show: the scale bar needs
// the physical pixel size, the metadata bar some metadata text. Its action
// and its setting follow the user's choice all the same.
#include "tileviewer.h"

#include "dconfig.h"
#include "scalebar.h"

#include <QAction>

namespace {

const char kScaleUnits[] = "um";

} // namespace

QPoint TileViewer::overlayOrigin() const
{
    // The overlays are children of the window, so their origin is the
    // surface's position in the window (below the menu bar), not the
    // canvas's position inside the central widget.
    return m_canvas->surface->mapTo(this, QPoint(0, 0));
}

void TileViewer::updateScaleBar()
{
    if (!m_scaleBar)
        return;
    m_scaleBar->setScale(m_imageManager.pixelSizeX(0), QLatin1String(kScaleUnits));
    if (!m_scaleBar->isEmpty() && setting(QStringLiteral("ShowScaleBar")).toBool())
        m_scaleBar->showOver(m_canvas->surface, overlayOrigin());
    else
        m_scaleBar->hide();
}

void TileViewer::updateMetadataBar()
{
    if (!m_metadataBar)
        return;
    m_metadataBar->setMetadata(m_imageManager.metadataText());
    if (!m_metadataBar->isEmpty() && setting(QStringLiteral("ShowMetadataBar")).toBool())
        m_metadataBar->showOver(m_canvas->surface, overlayOrigin());
    else
        m_metadataBar->hide();
    // Its own repaint: setting the text alone does not schedule one.
    m_metadataBar->update();
}

void TileViewer::placeOverlays()
{
    if (m_scaleBar && !m_scaleBar->isHidden())
        m_scaleBar->showOver(m_canvas->surface, overlayOrigin());
    if (m_metadataBar && !m_metadataBar->isHidden())
        m_metadataBar->showOver(m_canvas->surface, overlayOrigin());
}

void TileViewer::trigShowScale()
{
    if (!m_scaleBar)
        return;
    setScaleBarShown(!setting(QStringLiteral("ShowScaleBar")).toBool());
    m_parser->sendShowScaleBar(setting(QStringLiteral("ShowScaleBar")).toBool());
}

void TileViewer::trigShowMeta()
{
    if (!m_metadataBar)
        return;
    setMetadataBarShown(!setting(QStringLiteral("ShowMetadataBar")).toBool());
    m_parser->sendShowMetadata(setting(QStringLiteral("ShowMetadataBar")).toBool());
}

void TileViewer::setScaleBarShown(bool show)
{
    if (!m_scaleBar)
        return;
    m_config->setValue(QStringLiteral("ShowScaleBar"), show);
    m_scaleBarAct->setChecked(show);
    // The zoom may have moved while the bar was hidden (zooming updates only
    // a shown bar), so it gets the present scale before it shows.
    updateScaleBar();
}

void TileViewer::setMetadataBarShown(bool show)
{
    if (!m_metadataBar)
        return;
    m_config->setValue(QStringLiteral("ShowMetadataBar"), show);
    m_metadataBarAct->setChecked(show);
    if (show && !m_metadataBar->isEmpty())
        m_metadataBar->showOver(m_canvas->surface, overlayOrigin());
    else
        m_metadataBar->hide();
}
