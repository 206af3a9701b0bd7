// The scale-bar overlay: a horizontal line of a known physical length with the
// length written below it, on a dark rounded translucent panel in the
// bottom-right corner of the image area. The user drags it, resizes it, and
// chooses in its context menu the length (automatic or fixed), whether the
// number and the panel show, and the bar's colour.
#ifndef SCALEBAR_H
#define SCALEBAR_H

#include <QColor>
#include <QLineF>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

// The overlays are placed together over the image area; their callers get
// all of them through this header.
#include "metadatabar.h"
#include "progresscircle.h"

class QAction;
class QPainter;

// Everything drawBar paints, in the bar's own coordinates.
struct DScaleBarLayout
{
    bool panel = false;     // the translucent background is drawn
    QRectF panelRect;
    qreal panelXRound = 0;  // relative roundness (Qt::RelativeSize)
    qreal panelYRound = 0;
    QLineF line;            // the bar itself, flat ends: as long as the label says
    qreal penWidth = 0;
    bool overflow = false;  // a fixed length that does not fit: dots mark it
    QPoint dots[3];
    QString label;          // number and unit; empty when no label is drawn
    int fontPointSize = 1;  // a quarter of the height, less where the label would not fit
    QPointF labelOrigin;    // start of the label's baseline
};

class DScaleBar : public QWidget
{
    Q_OBJECT
public:
    enum DragMode { NoDrag = 0, Moving = 1, ResizingRight = 3, ResizingBottom = 5 };

    explicit DScaleBar(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    // True while no scale is known (scale <= 0); the owners keep the bar
    // hidden then.
    bool isEmpty() const;
    // Sizes the bar to a fifth of the area's smaller side (half as high),
    // places it in the area's bottom-right corner (origin: the area's origin
    // in the parent's coordinates) and shows it.
    void showOver(QWidget *area, QPoint origin);

    // What drawBar paints at the bar's current size and settings.
    DScaleBarLayout barLayout() const;

    double scale() const { return m_scale; }
    QString units() const { return m_units; }
    double barSize() const { return m_barSize; }
    bool hideNumber() const { return m_hideNumber; }
    bool hideBackground() const { return m_hideBackground; }
    QColor barColor() const { return m_barColor; }
    int dragMode() const { return m_dragMode; }

public slots:
    // Physical units per screen pixel; a scale that is not a finite number
    // counts as unknown (0). Empty units leave the units as they are.
    void setScale(double scale, const QString &units);
    void setScale(double scale);
    // Neither repaints.
    void setUnits(const QString &units);
    void setUnits();
    // Paints the bar with the given painter in the bar's own coordinates,
    // never outside the bar's rectangle; the painter's state is kept. Used by
    // paintEvent and to paint the bar into exported display images.
    void drawBar(QPainter *painter);
    // The represented length in units; 0 or less is automatic.
    void setSize(double size);
    void setHideNumber(bool hide);
    void triggerHideNumber();
    void setHideBackground(bool hide);
    void triggerHideBackground();
    void setSize0();
    void setSize1();
    void setSize5();
    void setSize10();
    void setSize20();
    void setSize50();
    // Asks for the length; a cancelled dialog changes nothing.
    void setSizeManual();
    void setBrightColorBlack();
    void setBrightColorGray();
    void setBrightColorWhite();
    void setBrightColor(const QColor &color);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QAction *addMenuAction(const QString &text, void (DScaleBar::*slot)());
    // What a press at pos would start.
    DragMode dragModeAt(QPoint pos) const;

    QAction *m_actionAuto;
    QAction *m_action1;
    QAction *m_action5;
    QAction *m_action10;
    QAction *m_action20;
    QAction *m_action50;
    QAction *m_actionCustom;
    QAction *m_actionHideNumber;
    QAction *m_actionHideBackground;
    QAction *m_actionWhite;
    QAction *m_actionGray;
    QAction *m_actionBlack;

    int m_dragMode = NoDrag;
    QString m_units;
    double m_scale = 0;
    double m_barSize = 0;
    QPoint m_lastGlobalPosition;
    bool m_hideNumber = false;
    bool m_hideBackground = false;
    QColor m_barColor = QColor(255, 255, 255);
    QColor m_backgroundColor = QColor(0, 0, 0);
};

#endif
