// The canvas's construction, scroll position and painting. Input handling
// and cursors are in scrollImageView_input.cpp.
#include "scrollImageView.h"

#include "dconfig.h"
#include "jximagemanager.h"

#include <QGridLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {

// Two positions closer than this on both axes count as the same.
constexpr double kSamePositionEpsilon = 1e-12;

// Positions are never negative, so truncation is the floor: the canvas's
// pixel grid is the truncated scroll position.
int wholePixels(double value)
{
    return static_cast<int>(std::trunc(value));
}

} // namespace

DSlowPaintWidget::DSlowPaintWidget(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
    // Every paint covers its whole region (tiles or grey), so Qt need not
    // clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_StaticContents);
    setMouseTracking(true);
    setAttribute(Qt::WA_PaintOnScreen, false);
    setAttribute(Qt::WA_PaintUnclipped, false);
    setAcceptDrops(true);
    setContextMenuPolicy(Qt::PreventContextMenu);
    setEnabled(true);
    setFocusPolicy(Qt::StrongFocus);
}

DScrollImageView::DScrollImageView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ImageViewForm"));
    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);

    m_horizontalBar = new QScrollBar(Qt::Horizontal, this);
    m_horizontalBar->setObjectName(QStringLiteral("horizontalScrollBar"));
    m_horizontalBar->setTracking(true);
    grid->addWidget(m_horizontalBar, 1, 0);
    m_verticalBar = new QScrollBar(Qt::Vertical, this);
    m_verticalBar->setObjectName(QStringLiteral("verticalScrollBar"));
    m_verticalBar->setTracking(true);
    grid->addWidget(m_verticalBar, 0, 1);
    surface = new DSlowPaintWidget(this);
    surface->setObjectName(QStringLiteral("widget"));
    grid->addWidget(surface, 0, 0);

    surface->installEventFilter(this);
    setMouseTracking(true);
    surface->setFocusProxy(this);
    connect(m_horizontalBar, &QScrollBar::valueChanged, this, &DScrollImageView::horizontalValueChanged);
    connect(m_verticalBar, &QScrollBar::valueChanged, this, &DScrollImageView::verticalValueChanged);

    m_tileSize = kDefaultTileSize;
    const QSize desktop = desktopSize();
    m_largeDisplay = qint64(desktop.width()) * qint64(desktop.height()) > kLargeDisplayPixels;
    m_renderLimit = desktop.isEmpty() ? QSize(m_tileSize, m_tileSize) : desktop;

    setupView(QSize(1, 1), QPointF(0, 0));

    m_largeArrowCursor = makeLargeArrowCursor();
    m_largeDragCursor = makeLargeDragCursor();

    setAcceptDrops(true);
    setEnabled(true);
    setFocusPolicy(Qt::StrongFocus);
}

DScrollImageView::~DScrollImageView() = default;

QVector<QRect> DScrollImageView::splitIntoTiles(const QRegion &region, int tileWidth, int tileHeight)
{
    QVector<QRect> tiles;
    if (tileWidth <= 0 || tileHeight <= 0)
        return tiles;
    for (const QRect &rect : region) {
        for (int y = rect.top(); y <= rect.bottom(); y += tileHeight) {
            for (int x = rect.left(); x <= rect.right(); x += tileWidth)
                tiles.append(QRect(x, y, tileWidth, tileHeight).intersected(rect));
        }
    }
    return tiles;
}

bool DScrollImageView::hasImage() const
{
    return manager && !manager->isEmpty();
}

QRectF DScrollImageView::canvasRect() const
{
    return QRectF(0, 0, surface->width(), surface->height());
}

QRectF DScrollImageView::visibleRect() const
{
    if (m_imageSize.isEmpty())
        return QRectF(m_scrollPos, QSizeF(0, 0));
    return QRectF(m_scrollPos, QSizeF(std::min(surface->width(), m_imageSize.width()),
                                      std::min(surface->height(), m_imageSize.height())));
}

QPointF DScrollImageView::visibleCenter() const
{
    const QRectF visible = visibleRect();
    return m_scrollPos + QPointF(visible.width() / 2, visible.height() / 2);
}

QPoint DScrollImageView::centredOffset() const
{
    QPoint offset(0, 0);
    if (!centerSmallImages)
        return offset;
    if (m_imageSize.width() < surface->width())
        offset.setX((surface->width() - m_imageSize.width()) / 2);
    if (m_imageSize.height() < surface->height())
        offset.setY((surface->height() - m_imageSize.height()) / 2);
    return offset;
}

void DScrollImageView::updateScrollBars()
{
    const QScopedValueRollback<bool> guard(m_updatingScrollBars, true);
    const QSize size = surface->size();
    m_horizontalBar->setRange(0, std::max(0, m_imageSize.width() - size.width()));
    m_horizontalBar->setPageStep(size.width());
    m_verticalBar->setRange(0, std::max(0, m_imageSize.height() - size.height()));
    m_verticalBar->setPageStep(size.height());
}

void DScrollImageView::surfaceResized()
{
    const QPoint oldPixel(wholePixels(m_scrollPos.x()), wholePixels(m_scrollPos.y()));
    updateScrollBars();
    const qreal x = surface->width() < m_imageSize.width() ? m_horizontalBar->value() : 0;
    const qreal y = surface->height() < m_imageSize.height() ? m_verticalBar->value() : 0;
    m_scrollPos = QPointF(x, y);
    // The surface keeps its old pixels on a resize and paints only the new
    // strips; when the position had to move or a centred image moves with
    // the size, the old pixels are misplaced and everything is redrawn.
    const QPoint offset = hasImage() ? centredOffset() : QPoint(0, 0);
    if (QPoint(wholePixels(x), wholePixels(y)) != oldPixel || offset != imageOffset)
        surface->update();
    imageOffset = offset;
    emit viewAreaMoved(visibleRect());
}

void DScrollImageView::setupView(QSize size, QPointF center)
{
    m_imageSize = size;
    // The next paint would set the offset too; cursor reports and the
    // window's readers that come before it must not see the old one.
    imageOffset = hasImage() ? centredOffset() : QPoint(0, 0);
    updateScrollBars();
    scrollTo(center - QPointF(surface->width() / 2.0, surface->height() / 2.0), true);
    if (surface->width() >= m_imageSize.width() && surface->height() >= m_imageSize.height()) {
        m_scrollPos = QPointF(0, 0);
        updateScreen();
    }
    emit viewAreaMoved(visibleRect());
}

void DScrollImageView::centerOn(QPointF point, bool force)
{
    scrollTo(point - QPointF(surface->width() / 2.0, surface->height() / 2.0), force);
}

void DScrollImageView::scrollTo(QPointF topLeft, bool force)
{
    if (surface->width() >= m_imageSize.width() && surface->height() >= m_imageSize.height())
        return;
    // qBound turns NaN into the lower bound.
    const double x = qBound(0.0, topLeft.x(), double(m_horizontalBar->maximum()));
    const double y = qBound(0.0, topLeft.y(), double(m_verticalBar->maximum()));
    const QPointF old = m_scrollPos;
    if (!force && std::abs(x - old.x()) <= kSamePositionEpsilon && std::abs(y - old.y()) <= kSamePositionEpsilon)
        return;
    m_scrollPos = QPointF(x, y);

    if (force || (manager && manager->dynamicEnhancement)) {
        updateScreen();
    } else {
        // Tiles are rendered from the truncated position, so the pixels move
        // by the difference of the truncated positions; truncating the
        // difference instead would leave the old pixels a pixel off after
        // fractional moves.
        surface->scroll(wholePixels(old.x()) - wholePixels(x), wholePixels(old.y()) - wholePixels(y));
    }
    {
        const QScopedValueRollback<bool> guard(m_updatingScrollBars, true);
        m_horizontalBar->setValue(wholePixels(x));
        m_verticalBar->setValue(wholePixels(y));
    }
    emit viewAreaMoved(visibleRect());
}

void DScrollImageView::horizontalValueChanged(int value)
{
    if (m_updatingScrollBars)
        return;
    scrollTo(QPointF(value, m_scrollPos.y()), false);
}

void DScrollImageView::verticalValueChanged(int value)
{
    if (m_updatingScrollBars)
        return;
    scrollTo(QPointF(m_scrollPos.x(), value), false);
}

void DScrollImageView::onUpdateScreen()
{
    updateScreen();
}

void DScrollImageView::updateScreen()
{
    if (!hasImage()) {
        surface->repaint();
        return;
    }
    if (!m_largeDisplay) {
        surface->update();
        return;
    }
    repaintTileByTile();
}

void DScrollImageView::repaintTileByTile()
{
    // Only a repaint that started the operation checks and stops it: inside
    // someone else's operation (a load) every tile is painted and that
    // operation is left alone.
    bool ownsOperation = false;
    if (viewer && viewer->isOperationCancelled()) {
        viewer->operationStart(true);
        ownsOperation = true;
    }
    const int width = surface->width();
    const int height = surface->height();
    bool cancelled = false;
    for (int y = 0; y < height && !cancelled; y += m_tileSize) {
        if (ownsOperation && viewer->isOperationCancelled())
            break;
        for (int x = 0; x < width; x += m_tileSize) {
            if (ownsOperation && viewer->isOperationCancelled()) {
                cancelled = true;
                break;
            }
            surface->repaint(QRect(x, y, m_tileSize, m_tileSize).intersected(surface->rect()));
        }
    }
    if (ownsOperation)
        viewer->operationStop();
}

bool DScrollImageView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == surface) {
        if (event->type() == QEvent::Paint) {
            paintTiles(static_cast<QPaintEvent *>(event)->region());
            return true;
        }
        if (event->type() == QEvent::Resize) {
            surfaceResized();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DScrollImageView::paintTiles(const QRegion &region)
{
    const bool image = hasImage();
    if (!image)
        m_imageSize = QSize(0, 0);
    imageOffset = centredOffset();

    const QRect imageRect(imageOffset, m_imageSize);
    QPainter painter(surface);
    const QColor ground = QColor::fromRgb(kGroundColor);
    for (const QRect &rect : region.subtracted(QRegion(imageRect)))
        painter.fillRect(rect, ground);
    if (!image)
        return;

    const QPoint shift(wholePixels(m_scrollPos.x() - imageOffset.x()), wholePixels(m_scrollPos.y() - imageOffset.y()));
    const QVector<QRect> tiles = splitIntoTiles(region.intersected(imageRect), m_tileSize, m_tileSize);
    for (const QRect &tile : tiles)
        drawTile(painter, tile, shift);
}

void DScrollImageView::drawTile(QPainter &painter, const QRect &tile, QPoint shift)
{
    // A render fills the display image, which has the desktop's size; on a
    // desktop smaller than a tile the tile is rendered in pieces that fit.
    const int pieceWidth = std::min(tile.width(), m_renderLimit.width());
    const int pieceHeight = std::min(tile.height(), m_renderLimit.height());
    const QColor ground = QColor::fromRgb(kGroundColor);
    for (int y = tile.top(); y <= tile.bottom(); y += pieceHeight) {
        for (int x = tile.left(); x <= tile.right(); x += pieceWidth) {
            const QRect piece = QRect(x, y, pieceWidth, pieceHeight).intersected(tile);
            const QImage *rendered = manager->renderArea(piece.translated(shift));
            QRect source(0, 0, piece.width(), piece.height());
            if (rendered)
                source = source.intersected(rendered->rect());
            if (!rendered || source.isEmpty()) {
                painter.fillRect(piece, ground);
                continue;
            }
            painter.drawImage(piece.topLeft(), *rendered, source, Qt::ColorOnly);
            if (source.size() != piece.size()) {
                const QRegion rest = QRegion(piece).subtracted(QRegion(QRect(piece.topLeft(), source.size())));
                for (const QRect &rect : rest)
                    painter.fillRect(rect, ground);
            }
        }
    }
}
