// The wall's messages applied to the remote's controls. Each message is
// checked first and dropped whole when it fails: the widgets would otherwise
// take values that they clamp or turn into -1 (and the remote would later
// send those back), grow without bound, or read local files.
#include "jxremotewidget.h"

#include "channelvisibility.h"
#include "dsubarealabel.h"
#include "jxmessageparser.h"
#include "jxshowntext.h"
#include "progresscircle.h"
#include "scalebar.h"
#include "ui_jxremoteform.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace {

bool entriesFit(const QStringList &list, int maxEntries)
{
    if (list.size() > maxEntries)
        return false;
    return std::all_of(list.cbegin(), list.cend(), [](const QString &entry) {
        return entry.size() <= JXRemoteWidget::kMaxEntryLength;
    });
}

bool isFinite(const QRectF &rect)
{
    return std::isfinite(rect.x()) && std::isfinite(rect.y()) && std::isfinite(rect.width())
           && std::isfinite(rect.height());
}

int longerSide(const QSize &size)
{
    return std::max(size.width(), size.height());
}

// Restores the parser's sending switch however the caller leaves.
class SendBlocker
{
public:
    explicit SendBlocker(JXMessageParser *parser)
        : m_parser(parser), m_was(parser->isSendBlocked())
    {
        m_parser->setSendBlocked(true);
    }
    ~SendBlocker() { m_parser->setSendBlocked(m_was); }
    SendBlocker(const SendBlocker &) = delete;
    SendBlocker &operator=(const SendBlocker &) = delete;

private:
    JXMessageParser *m_parser;
    bool m_was;
};

} // namespace

void JXRemoteWidget::connectParser()
{
    JXMessageParser *p = m_parser;
    connect(p, &JXMessageParser::channelsListChanged, this, &JXRemoteWidget::nmChannelsListChanged);
    connect(p, &JXMessageParser::redChanged, this, &JXRemoteWidget::nmRedChanged);
    connect(p, &JXMessageParser::greenChanged, this, &JXRemoteWidget::nmGreenChanged);
    connect(p, &JXMessageParser::blueChanged, this, &JXRemoteWidget::nmBlueChanged);
    connect(p, &JXMessageParser::yellowChanged, this, &JXRemoteWidget::nmYellowChanged);
    connect(p, &JXMessageParser::magentaChanged, this, &JXRemoteWidget::nmMagentaChanged);
    connect(p, &JXMessageParser::cyanChanged, this, &JXRemoteWidget::nmCyanChanged);
    connect(p, &JXMessageParser::enhancementListChanged, this, &JXRemoteWidget::nmEnhancementListChanged);
    connect(p, &JXMessageParser::enhancementChanged, this, &JXRemoteWidget::nmEnhancementChanged);
    connect(p, &JXMessageParser::pageChanged, this, &JXRemoteWidget::nmPageChanged);
    connect(p, &JXMessageParser::numPagesChanged, this, &JXRemoteWidget::nmNumPagesChanged);
    connect(p, &JXMessageParser::imageSizeChanged, this, &JXRemoteWidget::nmImageSizeChanged);
    connect(p, &JXMessageParser::metadataChanged, this, &JXRemoteWidget::nmMetadataChanged);
    connect(p, &JXMessageParser::thumbnailChanged, this, &JXRemoteWidget::nmThumbnailChanged);
    connect(p, &JXMessageParser::visibleAreaChanged, this, &JXRemoteWidget::nmVisibleAreaChanged);
    connect(p, &JXMessageParser::scaleChanged, this, &JXRemoteWidget::nmScaleChanged);
    connect(p, &JXMessageParser::operationStart, this, &JXRemoteWidget::nmOperationStart);
    connect(p, &JXMessageParser::operationProgress, this, &JXRemoteWidget::nmOperationProgress);
    connect(p, &JXMessageParser::operationEnd, this, &JXRemoteWidget::nmOperationEnd);
    connect(p, &JXMessageParser::physPixelSizeX, this, &JXRemoteWidget::nmPhysPixelSizeX);
    connect(p, &JXMessageParser::physPixelSizeUnit, this, &JXRemoteWidget::nmPhysPixelSizeUnit);
    connect(p, &JXMessageParser::imageInfoText, this, &JXRemoteWidget::nmImageInfoText);
    // Check marks follow the wall's switches; setting one sends nothing.
    connect(p, &JXMessageParser::showSmoothZoom, m_form->actionUse_Smooth_Zoom, &QAction::setChecked);
    connect(p, &JXMessageParser::showDynEnhance, m_form->actionUse_Dynamic_Enhancement, &QAction::setChecked);
    connect(p, &JXMessageParser::showScaleBarChanged, m_form->actionShowScaleBar, &QAction::setChecked);
    connect(p, &JXMessageParser::showMetadataChanged, m_form->actionShowMetaData, &QAction::setChecked);
}

void JXRemoteWidget::setChannelNames(const QStringList &list, int red, int green, int blue)
{
    for (QComboBox *combo : m_channelCombos) {
        combo->clear();
        combo->addItems(list);
    }
    const std::array<int, ColourCount> chosen{red, green, blue, 0, 0, 0};
    for (std::size_t colour = 0; colour < chosen.size(); ++colour)
        m_channelCombos[colour]->setCurrentIndex(chosen[colour]);
    // The check boxes keep their states; what they remember starts afresh.
    m_rememberedChannel = chosen;
}

void JXRemoteWidget::nmChannelsListChanged(const QStringList &channels)
{
    if (!entriesFit(channels, kMaxChannelEntries))
        return;
    setChannelNames(channels, 0, 0, 0);
}

void JXRemoteWidget::setChannel(Colour colour, qint32 index)
{
    // Outside the list the chooser would show nothing (-1) and send that
    // back with the next channel request: such an index is dropped. The
    // visibility box follows the wall's, without sending anything.
    showChannelChosenElsewhere(m_channelCombos[colour], m_channelChecks[colour], m_rememberedChannel[colour], index);
}

void JXRemoteWidget::nmRedChanged(qint32 index)
{
    setChannel(Red, index);
}

void JXRemoteWidget::nmGreenChanged(qint32 index)
{
    setChannel(Green, index);
}

void JXRemoteWidget::nmBlueChanged(qint32 index)
{
    setChannel(Blue, index);
}

void JXRemoteWidget::nmYellowChanged(qint32 index)
{
    setChannel(Yellow, index);
}

void JXRemoteWidget::nmMagentaChanged(qint32 index)
{
    setChannel(Magenta, index);
}

void JXRemoteWidget::nmCyanChanged(qint32 index)
{
    setChannel(Cyan, index);
}

void JXRemoteWidget::nmEnhancementListChanged(const QStringList &enhancements)
{
    if (!entriesFit(enhancements, kMaxEnhancementEntries))
        return;
    m_form->enhanceCombo->clear();
    m_form->enhanceCombo->addItems(enhancements);
    m_form->enhanceCombo->setCurrentIndex(0);
}

void JXRemoteWidget::nmEnhancementChanged(qint32 index)
{
    if (index < 0 || index >= m_form->enhanceCombo->count())
        return;
    m_form->enhanceCombo->setCurrentIndex(index);
}

void JXRemoteWidget::setPagesTitle()
{
    // Wide arithmetic: page + 1 of a page count near INT_MAX.
    m_form->pagesGroup->setTitle(tr("Page %1/%2").arg(qint64(m_page) + 1).arg(m_pages));
}

void JXRemoteWidget::onPageChanged(int value)
{
    if (value == m_page)
        return;
    m_page = value;
    // Its valueChanged finds the page equal and sends nothing.
    m_form->horizontalSlider->setValue(value);
    setPagesTitle();
}

void JXRemoteWidget::nmPageChanged(qint32 value)
{
    if (value < 0 || value >= m_pages)
        return;
    SendBlocker blocker(m_parser);
    onPageChanged(value);
}

void JXRemoteWidget::setNumPages(int count)
{
    m_pages = count;
    // A maximum of -1 (no image) would drag the minimum down with it, and a
    // later move would ask for page -1.
    m_form->horizontalSlider->setRange(0, std::max(0, count - 1));
    onPageChanged(0);
    m_page = 0;
    const bool several = m_pages > 1;
    m_form->pageZeroBtn->setEnabled(several);
    m_form->pageMinsBtn->setEnabled(several);
    m_form->pagePlusBtn->setEnabled(several);
    m_form->horizontalSlider->setEnabled(m_controlsEnabled && several);
    setPagesTitle();
}

void JXRemoteWidget::nmNumPagesChanged(qint32 count)
{
    if (count < 0)
        return;
    SendBlocker blocker(m_parser);
    setNumPages(count);
}

void JXRemoteWidget::nmImageSizeChanged(const QSize &size)
{
    // 0 x 0 is a wall without an image; (-1, -1) is also what an
    // unconvertible payload gives.
    if (size.width() < 0 || size.height() < 0)
        return;
    m_imageSize = size;
    m_form->thumbLabel->setImageArea(size, QRectF());
}

void JXRemoteWidget::nmMetadataChanged(const QString &html)
{
    // The client keeps no more of a long text than the view reads; the
    // view's note counts what it dropped.
    m_form->metaEdit->setMetadataHtml(html, m_client.clippedTextUnits());
}

void JXRemoteWidget::setThumbnail(const QPixmap &thumbnail, int width, int height)
{
    if (!thumbnail.isNull())
        m_form->thumbLabel->setPixmap(thumbnail);
    m_form->thumbLabel->setImageArea(QSize(width, height), QRectF());
    m_form->thumbLabel->repaint();
}

void JXRemoteWidget::placeScaleBar()
{
    // The bar lies over the thumbnail label, wherever the menu bar and the
    // margins put that label in the window.
    m_scaleBar->showOver(m_form->thumbLabel, m_form->thumbLabel->mapTo(this, QPoint()));
}

void JXRemoteWidget::nmThumbnailChanged(const QPixmap &thumbnail)
{
    // A label's minimum size follows its pixmap: a larger thumbnail than
    // asked for would make the window outgrow the screen.
    if (thumbnail.width() > m_requestedThumbSize.width()
        || thumbnail.height() > m_requestedThumbSize.height())
        return;
    setThumbnail(thumbnail, m_imageSize.width(), m_imageSize.height());
    if (m_showScaleBar && m_physPixelSizeX > 0 && !thumbnail.isNull()) {
        // Longer sides: after a 90-degree turn the wall sends no new image
        // size, and the widths would then belong to different axes.
        m_thumbScaleFactor = double(longerSide(m_imageSize)) / double(longerSide(thumbnail.size()));
        m_scaleBar->setScale(m_physPixelSizeX * m_thumbScaleFactor, QString());
        if (!m_scaleBar->isEmpty()) {
            placeScaleBar();
            return;
        }
    }
    m_scaleBar->hide();
}

void JXRemoteWidget::nmVisibleAreaChanged(const QRectF &area)
{
    if (!isFinite(area))
        return;
    m_form->thumbLabel->setSubArea(area);
    m_form->thumbLabel->repaint();
}

void JXRemoteWidget::setScaleTitle(double scale)
{
    if (scale < 1)
        m_form->scaleGroup->setTitle(QString::asprintf("Scale: [1:%.0f]", 1.0 / scale));
    else
        m_form->scaleGroup->setTitle(QString::asprintf("Scale: [%.0f:1]", scale));
}

void JXRemoteWidget::nmScaleChanged(double scale)
{
    if (!std::isfinite(scale) || scale <= 0)
        return;
    setScaleTitle(scale);
}

void JXRemoteWidget::nmOperationStart(const QString &text)
{
    m_operationText = text;
    m_operationTime.restart();
}

void JXRemoteWidget::operationProgress(const QString &, int total, int position)
{
    if (m_operationTime.elapsed() < kProgressIntervalMs)
        return;
    if (!m_progressCircle) {
        m_progressCircle = new DProgressCircle(this);
        m_progressCircle->showCentered(this, QPoint(0, 0));
        setControlsEnabled(false);
    }
    // Bounded before the conversion: an int far outside 0..100 (or a total
    // of 0) has no int percentage.
    const double share = total > 0 ? std::clamp(position * 100.0 / total, 0.0, 100.0) : 0.0;
    m_progressCircle->setProgress(static_cast<int>(share), QString());
    // Further messages (more progress, the end) may be applied in here.
    QCoreApplication::processEvents();
    m_operationTime.restart();
}

void JXRemoteWidget::nmOperationProgress(qint32 percent)
{
    operationProgress(m_operationText, 100, percent);
}

void JXRemoteWidget::dropProgressCircle()
{
    delete m_progressCircle.data();
}

void JXRemoteWidget::nmOperationEnd()
{
    dropProgressCircle();
    setControlsEnabled(isConnected());
}

void JXRemoteWidget::nmPhysPixelSizeX(double size)
{
    if (!std::isfinite(size))
        return;
    if (size <= 0) {
        // Unknown: no bar until the wall names a size.
        m_physPixelSizeX = 0;
        m_scaleBar->setScale(0.0, QString());
        m_scaleBar->hide();
        return;
    }
    m_physPixelSizeX = size;
    m_scaleBar->setScale(m_physPixelSizeX * m_thumbScaleFactor, QString());
}

void JXRemoteWidget::nmPhysPixelSizeUnit(const QString &unit)
{
    m_scaleBar->setUnits(JXShownText::oneLine(unit, kMaxUnitLength));
}

void JXRemoteWidget::nmImageInfoText(const QString &text)
{
    m_statusLabel->setText(JXShownText::oneLine(text, kMaxInfoTextLength));
}
