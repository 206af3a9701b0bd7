#pragma once
// DScrollImageView: the tiled canvas in the middle of the wall's main window.
// It keeps no pixels of its own: whatever part of its drawing surface needs
// painting is cut into tiles of at most tileSize x tileSize, each rendered on
// demand by the image manager into its display image and drawn from there.
// The view keeps the scroll position and the two scroll bars, centres an
// image smaller than the surface on a grey ground, turns drags, clicks,
// wheel turns and arrow keys into panning and zoom requests, and reports the
// visible area and the image pixel under the mouse.
//
// Coordinates are zoom coordinates (pixels of the image as shown at the
// current zoom) unless called canvas positions (pixels of the surface, (0, 0)
// at its top-left corner). The zoom itself is the main window's business: it
// changes the manager's zoom and hands the view the new size and the point to
// centre (setupView).
//
// On a desktop of more than kLargeDisplayPixels pixels (a display wall) a full
// repaint runs tile by tile and synchronously, as an operation of the host
// window, so that a new view position or a new load interrupts it between
// tiles.
#include <QCursor>
#include <QElapsedTimer>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QRegion>
#include <QSize>
#include <QVector>
#include <QWidget>

class JXImageManager;
class QKeyEvent;
class QPainter;
class QScrollBar;

// The values are Qt cursor shapes.
using JXCursorShape = Qt::CursorShape;

// What the canvas needs of the window that owns it: the window's one notion
// of a running operation and its page keys. Kept abstract so that the canvas
// can be driven without the main window.
class DScrollImageViewHost
{
public:
    virtual ~DScrollImageViewHost() = default;
    // Starts an operation; the canvas starts one only when none runs.
    virtual void operationStart(bool determinate) = 0;
    // Ends the operation the canvas started.
    virtual void operationStop() = 0;
    // Processes pending events once, then answers true when no operation is
    // running (none started, or the running one was cancelled).
    virtual bool isOperationCancelled() = 0;
    // Keys the canvas does not use itself.
    virtual void viewKeyPressed(QKeyEvent *event) = 0;
    virtual void viewKeyReleased(QKeyEvent *event) = 0;
};

// The drawing surface: no painting code of its own (the view paints it from
// an event filter); mouse and wheel events pass on to the view, keys reach
// the view as its focus proxy.
class DSlowPaintWidget : public QWidget
{
    Q_OBJECT
public:
    explicit DSlowPaintWidget(QWidget *parent);
};

class DScrollImageView : public QWidget
{
    Q_OBJECT
public:
    // A desktop of more pixels than this repaints tile by tile.
    static constexpr qint64 kLargeDisplayPixels = 12000000;
    static constexpr int kDefaultTileSize = 1024;
    // Cursor moves are reported at most this often.
    static constexpr qint64 kCursorReportMs = 100;
    // The surface's ground where no image is.
    static constexpr QRgb kGroundColor = 0xFF808080;

    explicit DScrollImageView(QWidget *parent = nullptr);
    ~DScrollImageView() override;

    // Cuts a region into tiles: for each rectangle in the region's order,
    // rows from its top down and, in a row, tiles from its left edge right;
    // each tile is the tileWidth x tileHeight square at its corner clipped to
    // the rectangle. Every pixel of the region lies in exactly one tile.
    static QVector<QRect> splitIntoTiles(const QRegion &region, int tileWidth, int tileHeight);

    // The image's new size in zoom coordinates and the point to put in the
    // middle of the surface.
    void setupView(QSize size, QPointF center);
    void centerOn(QPointF point, bool force);
    // The one way the position changes; clamped to the scroll range. Does
    // nothing when the image fits the surface, or (unless forced) when the
    // position would not change.
    void scrollTo(QPointF topLeft, bool force);
    // Redraws everything: scheduled in normal mode, tile by tile at once on a
    // large display.
    void updateScreen();
    void setLargeCursors(bool on);

    // (0, 0, surface width, surface height).
    QRectF canvasRect() const;
    QPointF scrollPosition() const { return m_scrollPos; }
    // The visible part of the image in zoom coordinates; empty without image.
    QRectF visibleRect() const;
    QPointF visibleCenter() const;

    QSize imageSize() const { return m_imageSize; }
    bool isLargeDisplay() const { return m_largeDisplay; }
    bool largeCursors() const { return m_useLargeCursors; }
    int tileSize() const { return m_tileSize; }
    QScrollBar *horizontalBar() const { return m_horizontalBar; }
    QScrollBar *verticalBar() const { return m_verticalBar; }
    const QCursor &largeArrowCursor() const { return m_largeArrowCursor; }
    const QCursor &largeDragCursor() const { return m_largeDragCursor; }

    // The image model to render from, not owned; set by the main window.
    JXImageManager *manager = nullptr;
    // The window whose operations and keys the canvas uses, not owned.
    DScrollImageViewHost *viewer = nullptr;
    // The drawing surface, a child of the view.
    DSlowPaintWidget *surface = nullptr;
    // Canvas position of a centred small image's top-left corner, else
    // (0, 0); recomputed at every set-up, resize and paint.
    QPoint imageOffset;
    // Centre an image narrower or lower than the surface. The owner calls
    // updateScreen after changing it.
    bool centerSmallImages = true;
    // The vertical wheel pans instead of zooming.
    bool wheelToPan = false;

signals:
    // The visible rectangle after every scroll, resize and set-up.
    void viewAreaMoved(QRectF area);
    // One zoom step (+1 in, -1 out) about the point under the mouse.
    void zoomChangeRequest(int z, bool z_is_absolute, QPointF center);
    // The image pixel under the mouse, at most every kCursorReportMs.
    void cursorMoved(QPoint point);

public slots:
    void onUpdateScreen();
    void onSetViewCursor(JXCursorShape shape);
    void horizontalValueChanged(int value);
    void verticalValueChanged(int value);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    void updateScrollBars();
    void surfaceResized();
    // The offset a small image is centred at on the current surface.
    QPoint centredOffset() const;
    bool hasImage() const;
    void paintTiles(const QRegion &region);
    void drawTile(QPainter &painter, const QRect &tile, QPoint shift);
    void repaintTileByTile();
    void stepView(int dx, int dy);
    QPoint canvasPosition(QPointF widgetPosition) const;
    static QCursor makeLargeArrowCursor();
    static QCursor makeLargeDragCursor();

    QScrollBar *m_horizontalBar = nullptr;
    QScrollBar *m_verticalBar = nullptr;
    QPointF m_scrollPos;
    QSize m_imageSize{1, 1};
    int m_tileSize = kDefaultTileSize;
    // Largest area one render can hold: the manager's display image has the
    // desktop's size.
    QSize m_renderLimit;
    bool m_largeDisplay = false;
    bool m_useLargeCursors = false;
    QCursor m_largeArrowCursor;
    QCursor m_largeDragCursor;
    JXCursorShape m_cursorShape = Qt::ArrowCursor;
    bool m_pressed = false;
    int m_pressedButton = 0;
    QPoint m_lastMousePos;
    QElapsedTimer m_cursorTimer;
    bool m_updatingScrollBars = false;
};
