// What the overlay widgets (progress circle, scale bar, metadata bar) share:
// with a parent they paint their own translucent panel over the image area;
// without one they are small rounded windows of their own.
#ifndef OVERLAYSTYLE_H
#define OVERLAYSTYLE_H

#include <QFont>
#include <QRectF>

class QPainter;
class QWidget;

// Hides the overlay (so that showing its parent does not show it) and, for an
// overlay without a parent, turns it into a 70 % opaque window with a black
// background.
void prepareOverlay(QWidget *overlay);

// For an overlay without a parent, masks its window to a rounded rectangle
// over (0, 0, width - 1, height - 1) with the given relative roundness (the
// percentages of QPainter::drawRoundedRect with Qt::RelativeSize). An overlay
// with a parent gets no mask.
void applyRoundedMask(QWidget *overlay, qreal xRound, qreal yRound);

// The rectangle every panel and mask is drawn over: one pixel short of the
// widget's size, so the outline stays inside it.
QRectF panelRect(const QWidget *overlay);

// The bold overlay font at the given size; sizes below 1 become 1, since Qt
// refuses them and would fall back to its default size.
QFont overlayFont(int pointSize);

#endif
