/*
 * Gives an overlay widget its look in one of two ways, chosen by whether it has a parent. A child
 * overlay stays see-through and paints its own panel, while a parentless one gets a translucent
 * black window that is cut to rounded corners. Preparation runs once, but the mask fits one size
 * only and has to be rebuilt after each resize.
 */
#include "overlaystyle.h"

#include <QBitmap>
#include <QPainter>
#include <QPalette>
#include <QWidget>

#include <algorithm>

namespace {

const qreal kWindowOpacity = 0.7;
const char kOverlayFontFamily[] = "Helvetica [Cronyx]";

} // namespace

void prepareOverlay(QWidget *overlay)
{
    overlay->hide();
    if (overlay->parentWidget()) {
        // Only the panel the overlay paints covers what lies below it.
        overlay->setAutoFillBackground(false);
        return;
    }
    overlay->setWindowOpacity(kWindowOpacity);
    QPalette palette = overlay->palette();
    palette.setBrush(QPalette::All, QPalette::Dark, QBrush(Qt::black));
    overlay->setPalette(palette);
    overlay->setBackgroundRole(QPalette::Dark);
}

void applyRoundedMask(QWidget *overlay, qreal xRound, qreal yRound)
{
    if (overlay->parentWidget())
        return;
    // A bitmap without pixels is null and cannot be painted on, so an empty overlay drops its
    // mask.
    if (overlay->width() <= 0 || overlay->height() <= 0) {
        overlay->clearMask();
        return;
    }
    QBitmap mask(overlay->size());
    mask.fill(Qt::color0);
    QPainter painter(&mask);
    painter.setPen(Qt::color1);
    painter.setBrush(Qt::color1);
    painter.drawRoundedRect(panelRect(overlay), xRound, yRound, Qt::RelativeSize);
    painter.end();
    overlay->setMask(mask);
}

QRectF panelRect(const QWidget *overlay)
{
    return QRectF(0, 0, overlay->width() - 1, overlay->height() - 1);
}

QFont overlayFont(int pointSize)
{
    return QFont(QString::fromLatin1(kOverlayFontFamily), std::max(1, pointSize), QFont::Bold, false);
}
