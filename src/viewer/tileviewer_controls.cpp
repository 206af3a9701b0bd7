// The main window's side of the controls panel: building and filling it,
// showing it, and the slots that turn its requests into changes of the
// image manager or the canvas.
#include "tileviewer.h"

#include "controlsWidget.h"

#include <QAction>
#include <QCoreApplication>

#include <algorithm>
#include <climits>

int displaySlotOfColour(int colour)
{
    static const int kSlots[JXControlsWidget::kColours] = {
        JXImageManager::SlotRed,    JXImageManager::SlotGreen,   JXImageManager::SlotBlue,
        JXImageManager::SlotYellow, JXImageManager::SlotMagenta, JXImageManager::SlotCyan};
    return colour >= 0 && colour < JXControlsWidget::kColours ? kSlots[colour] : JXImageManager::SlotUnused;
}

QSize levelZeroSize(const JXImageManager &manager)
{
    const DImage &level0 = manager.pyramid.imageAt(0);
    return QSize(int(std::min<uint32_t>(level0.width(), INT_MAX)), int(std::min<uint32_t>(level0.height(), INT_MAX)));
}

void TileViewer::createControls()
{
    m_controls = new JXControlsWidget(this);
    m_controls->setChannels(m_imageManager.channelNames(), m_imageManager.displayChannel(JXImageManager::SlotRed),
                            m_imageManager.displayChannel(JXImageManager::SlotGreen),
                            m_imageManager.displayChannel(JXImageManager::SlotBlue));
    m_controls->setEnhancements(m_imageManager.enhancementNames(), 0);
    // Each box goes to the same place, above the ones added before: from
    // the last modifier to the first they end up in list order.
    for (auto it = m_imageManager.modifiers.crbegin(); it != m_imageManager.modifiers.crend(); ++it)
        m_controls->addModifierBox(*it);

    connect(m_controls, &JXControlsWidget::channelsChanged, this, &TileViewer::onChannelsChanged);
    connect(m_controls, &JXControlsWidget::enhancementChanged, this, &TileViewer::onEnhancementChanged);
    connect(m_controls, &JXControlsWidget::zoomChanged, this, &TileViewer::onZoomChanged);
    connect(m_controls, &JXControlsWidget::visCenterChanged, this, &TileViewer::onVisCenterChanged);
    connect(m_controls, &JXControlsWidget::visCenterSelected, this, &TileViewer::onVisCenterSelected);
    connect(m_controls, &JXControlsWidget::pageChanged, this, &TileViewer::onPageChanged);
}

void TileViewer::showControls()
{
    m_controls->setVisible(m_controls->isHidden());
    m_controlsAct->setChecked(!m_controls->isHidden());
}

QPixmap TileViewer::updatePanelThumbnail()
{
    const QSize size = levelZeroSize(m_imageManager);
    const QPixmap thumbnail = m_imageManager.makeThumbnail(m_panelThumbSize);
    m_controls->setThumbnail(thumbnail, size.width(), size.height());
    // A new thumbnail starts without a frame, and a page of the same size
    // keeps its view without reporting it again.
    m_controls->onViewChanged(m_imageManager.scale(), m_imageManager.screenToImage(m_canvas->visibleRect()));
    return thumbnail;
}

void TileViewer::refreshView()
{
    m_canvas->updateScreen();
    const QPixmap thumbnail = updatePanelThumbnail();
    // The remote's thumbnail takes the new look too; its frame, which a new
    // thumbnail clears, comes back with the visible area.
    sendRemoteThumbnail(thumbnail);
    updateVisArea(m_canvas->visibleRect());
}

void TileViewer::updatePanelChannels()
{
    // Selecting is no choice of the user's: the panel emits nothing. Its
    // visibility boxes follow, as the remote's do.
    for (int colour = 0; colour < JXControlsWidget::kColours; ++colour)
        m_controls->showChannel(colour, m_imageManager.displayChannel(displaySlotOfColour(colour)));
}

void TileViewer::onChannelsChanged(int r, int g, int b, int y, int m, int c)
{
    const int chosen[JXControlsWidget::kColours] = {r, g, b, y, m, c};
    for (int colour = 0; colour < JXControlsWidget::kColours; ++colour)
        m_imageManager.setDisplayChannel(displaySlotOfColour(colour), chosen[colour]);
    refreshView();
    reportChannels();
}

bool TileViewer::applyEnhancement(int e)
{
    const QList<JXLutGenerator *> &generators = m_imageManager.generators();
    if (e < 0 || e >= generators.size())
        return false;
    m_imageManager.setEnhancement(e);
    m_controls->setEnhancementControlsWidget(generators[e]->controlsWidget());
    refreshView();
    return true;
}

void TileViewer::onEnhancementChanged(int e)
{
    if (applyEnhancement(e))
        m_parser->sendEnhancementChanged(m_imageManager.currentGenerator);
}

void TileViewer::onZoomChanged(int z)
{
    changeZoom(z, false);
}

void TileViewer::onVisCenterChanged(QPointF center)
{
    cancelOperation();
    QCoreApplication::processEvents();
    m_canvas->centerOn(m_imageManager.imageToScreen(center), false);
}

void TileViewer::onVisCenterSelected(QPointF center)
{
    // An arrow key on the thumbnail chooses a centre with no drag before
    // it: the view goes there first (after a drag it is there already, and
    // centring changes nothing).
    const QPointF target = m_imageManager.imageToScreen(center);
    const QPointF current = m_canvas->visibleCenter();
    if (qAbs(target.x() - current.x()) >= 1 || qAbs(target.y() - current.y()) >= 1) {
        cancelOperation();
        QCoreApplication::processEvents();
        m_canvas->centerOn(target, false);
    }
    m_canvas->updateScreen();
}
