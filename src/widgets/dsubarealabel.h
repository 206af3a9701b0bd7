// A thumbnail of the whole image with the frame of the part the wall shows
// (the visible area) drawn over it. The user steers the wall with it:
// dragging moves a dotted frame and reports its centre on every move, the
// release after a drag or an arrow key reports a chosen centre, a click
// without a move reports its position and button, and every mouse move
// reports the image point under the cursor. Every position is in image
// pixels.
//
// The owner sets the thumbnail with QLabel::setPixmap, then calls
// setImageArea with the image's size; whenever the wall's visible area
// changes it calls setSubArea. Dragging never moves the solid frame itself:
// only the owner does, once the wall has answered with its new area.
#ifndef DSUBAREALABEL_H
#define DSUBAREALABEL_H

#include <QLabel>
#include <QPointF>
#include <QRectF>
#include <QSize>

class DSubAreaLabel : public QLabel
{
    Q_OBJECT
public:
    explicit DSubAreaLabel(QWidget *parent = nullptr);

    // Learns the size of the image the thumbnail shows and the visible area,
    // and repaints at once without the frame. An image whose longer side is
    // 0 (a wall without image) gives the scale 1 and never a frame.
    void setImageArea(QSize imageSize, QRectF area);
    // The visible area in image pixels; repaints at once. An area without
    // width or height draws no frame.
    void setSubArea(QRectF area);
    void setShowSubArea(bool show);

    QRectF subArea() const { return m_subArea; }
    // Thumbnail pixels per image pixel.
    double scale() const { return m_scale; }
    // The thumbnail's top-left corner inside the label.
    QPointF pixmapOffset() const { return m_pixmapOffset; }
    // The frame as last painted, in label coordinates; empty while none was
    // painted since the image area was set.
    QRectF frameRect() const { return m_frameRect; }
    bool showSubArea() const { return m_showSubArea; }

    // Label point to image point and back.
    QPointF toImage(QPointF labelPoint) const;
    QRectF toLabel(const QRectF &imageRect) const;

public slots:
    void onGraphicsLayerChanged(const QRegion &region);

signals:
    // The frame is being dragged to a new centre.
    void areaPositionChanged(QPointF center);
    // A new centre was chosen: the end of a drag, or an arrow key.
    void areaPositionSelected(QPointF center);
    void cursorPositionChanged(QPointF center);
    // A press and release without any move in between.
    void toolButtonPressed(QPointF center, Qt::MouseButton button);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    void updatePixmapOffset();
    bool hasImage() const { return m_imageSize.width() > 0 || m_imageSize.height() > 0; }

    QPointF m_pixmapOffset{0, 0};
    QRectF m_frameRect;
    QRectF m_dragRect;
    QRectF m_subArea;
    QSize m_imageSize{0, 0};
    double m_scale = 1.0;
    bool m_showSubArea = true;
    bool m_pressed = false;
    bool m_moved = false;
};

#endif
