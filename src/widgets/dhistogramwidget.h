// Histograms of an image drawn as curves across the widget's width,
// optionally on a logarithmic scale and smoothed by cubic resampling (both
// on by default); a context menu switches the two options. Two histograms
// show as a filled area (the first) under a line (the second); more show as
// lines, the first three of a list of more than two in red, green and blue.
//
// The view keeps its own copy of the bin counts, so the histograms may
// change or go once they are set; resizing rebuilds the curves from it.
// Curves are rebuilt once per paint, however often the histograms were set
// in between, and new histograms repaint the view at most every
// kMinRepaintIntervalMs: with dynamic enhancement they change before every
// tile the wall renders, and stroking the curves costs far more than
// counting them.
#ifndef DHISTOGRAMWIDGET_H
#define DHISTOGRAMWIDGET_H

#include <QElapsedTimer>
#include <QPen>
#include <QPoint>
#include <QVector>
#include <QWidget>

#include <vector>

#include "dhistogram.h"

class QAction;
class QTimer;

class DHistogramWidget : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMinRepaintIntervalMs = 100;

    explicit DHistogramWidget(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    // Two curves: first in the palette's text colour, second in its
    // highlight colour.
    void setHistograms(const DHistogram &first, const DHistogram &second);
    // One curve per histogram of first, then one per histogram of second.
    void setHistograms(const std::vector<DHistogram> &first, const std::vector<DHistogram> &second);

    bool logScale() const { return m_logScale; }
    bool bcInterpolation() const { return m_bcInterpolation; }
    // One polyline per histogram, in widget coordinates; a curve is empty
    // when the view is too narrow for a point or the histogram holds no
    // count. Built when first needed after a change (at the latest by the
    // next paint).
    const QVector<QVector<QPoint>> &curves() const;
    const QVector<QPen> &pens() const { return m_pens; }
    // The bins as kept: counts above 2^32 - 1 are divided by one power of
    // two for the whole histogram.
    const QVector<std::vector<unsigned>> &histogramBins() const { return m_histogramBins; }
    QAction *logScaleAction() const { return m_logScaleAction; }
    QAction *interpolationAction() const { return m_interpolationAction; }
    // Pixels left free at the left and right, and at the top and bottom.
    int horizontalMargin() const { return m_horizontalMargin; }
    int verticalMargin() const { return m_verticalMargin; }

public slots:
    void setLogScale(bool on);
    void triggerLogScale();
    void setBcInterpolation(bool on);
    void triggerBcInterpolation();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void addBins(const DHistogram &histogram, const QPen &pen);
    void rebuildCurves() const;
    // Curves and repaint after a change of options.
    void refresh();
    // A repaint for new histograms, now or once the interval has passed.
    void scheduleRepaint();

    QAction *m_logScaleAction = nullptr;
    QAction *m_interpolationAction = nullptr;
    mutable QVector<QVector<QPoint>> m_curves;
    mutable bool m_curvesDirty = false;
    QTimer *m_repaintTimer = nullptr;
    QElapsedTimer m_sinceLastPaint;
    QVector<std::vector<unsigned>> m_histogramBins;
    QVector<QPen> m_pens;
    bool m_logScale = true;
    bool m_bcInterpolation = true;
    int m_horizontalMargin = 10;
    int m_verticalMargin = 1;
    int m_lineWidth = 1;
};

#endif
