// The tiled canvas on an ordinary desktop: tiling, centring on grey, the
// pixels it paints, panning by wheel, drag and keys, click zoom requests,
// the cursor reports and their throttle, and large cursors. Images are
// generated, written as BMP files and loaded by a real image manager.
#include "canvastestsupport.h"
#include "jximagemanager.h"
#include "scrollImageView.h"

#include "../widgets/paintcounter.h"

#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr QRgb kGrey = 0xFF808080;

// Alpha is forced to 255 so that a grab compares by colour alone: 0x00808080 becomes 0xFF808080
// and equals kGrey.
QRgb opaque(QRgb pixel)
{
    return pixel | 0xFF000000;
}

// Wheel events reach the view from its surface only when they come from the
// platform, so the test hands them to the view at the surface's position.
void sendWheel(DScrollImageView *view, QPoint surfacePosition, QPoint angleDelta)
{
    // The event goes to the view, so its local position must be in the view's coordinates; callers
    // think in surface coordinates, as the checks do.
    const QPoint position = view->surface->mapTo(view, surfacePosition);
    // The pixel delta stays empty, so the angle delta alone tells how far the wheel turned.
    QWheelEvent event(QPointF(position), QPointF(view->mapToGlobal(position)), QPoint(), angleDelta, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // sendEvent delivers before it returns, so a caller can check the scroll position and the
    // signals right away.
    QCoreApplication::sendEvent(view, &event);
}

} // namespace

// Each test gets a new view from init(), wired to one shared image manager and a reset fake host.
// A test that needs an image calls showImage(), then drives the view through its methods or
// synthetic input. Results are read in three ways: surfacePixels() for what is on screen, signal
// spies for requests and reports, and PaintCounter for how often the surface was painted. Expected
// colours come from patternPixel(), which gives the generated image's colour at an image position,
// so a wrong offset shows up as a wrong colour.
class ScrollImageViewTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void splitsRegionsIntoTiles_data();
    void splitsRegionsIntoTiles();
    void centresSmallImageOnGrey_data();
    void centresSmallImageOnGrey();
    void paintsTheVisiblePartAfterPans();
    void surfaceLargerThanTheDesktop();
    void resizeRedrawsWhatMoved_data();
    void resizeRedrawsWhatMoved();
    void wheelPansOrRequestsZoom_data();
    void wheelPansOrRequestsZoom();
    void clickRequestsZoomDragPans();
    void cursorReportsAreThrottled();
    void cursorPixelExcludesTheGreyMargin();
    void forcedScrollRepaintsUnforcedSamePositionDoesNothing();
    void arrowKeysStepOtherKeysGoToTheHost();
    void largeCursorsFollowTheSetting();

private:
    // Loads a generated image at zoom 0 and sets the view up around center.
    void showImage(int width, int height, QPointF center);
    // What the window shows: the offscreen platform grabs its backing
    // store, so pixels shifted by a scroll are seen as they are, not
    // repainted as grab() would.
    QImage surfacePixels() const
    {
        // The flush comes first so that repaints still waiting are in the backing store when it is
        // read.
        PaintCounter::flush();
        // The grab takes window coordinates. The view is the top-level window here, so mapping the
        // surface's corner to the view gives the place to cut out.
        const QPoint origin = m_view->surface->mapTo(m_view.get(), QPoint(0, 0));
        const QSize size = m_view->surface->size();
        return m_view->screen()
            ->grabWindow(m_view->winId(), origin.x(), origin.y(), size.width(), size.height())
            .toImage();
    }

    QTemporaryDir m_dir;
    JXImageManager m_manager;
    FakeHost m_host;
    // Declared last and so destroyed first: the view holds plain pointers to m_manager and m_host,
    // which must outlive it.
    std::unique_ptr<DScrollImageView> m_view;
};

void ScrollImageViewTest::initTestCase()
{
    // A failure here makes Qt Test skip all the test functions, since the images have nowhere to
    // go.
    QVERIFY(m_dir.isValid());
}

void ScrollImageViewTest::init()
{
    // Assigning a new value clears the recorded keys and counters of the previous test, while the
    // address handed to the view stays the same.
    m_host = FakeHost();
    m_view = std::make_unique<DScrollImageView>();
    m_view->manager = &m_manager;
    m_view->viewer = &m_host;
    m_view->resize(620, 420);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    // The tests count on the ordinary mode: a large display paints tile by tile as an operation of
    // the host, which would upset the paint counts and the check of m_host.starts.
    QVERIFY(!m_view->isLargeDisplay());
}

void ScrollImageViewTest::cleanup()
{
    // The view goes before the manager is cleared, so it cannot paint from a manager that has just
    // lost its image.
    m_view.reset();
    m_manager.clear();
}

// The manager must hold the image at its zoom level before setupView() is told the size. A QVERIFY
// that fails in here returns from this helper only; the calling test goes on, already marked as
// failed.
void ScrollImageViewTest::showImage(int width, int height, QPointF center)
{
    // The size is part of the name and m_dir lasts for the whole run, so each size is written once
    // and then reused by later tests and data rows.
    const QString path = m_dir.filePath(QStringLiteral("pattern_%1x%2.bmp").arg(width).arg(height));
    QVERIFY(QFile::exists(path) || writePatternImage(path, width, height));
    QVERIFY(m_manager.loadImage(path, -1));
    m_manager.setZoomLevel(0, true);
    m_view->setupView(QSize(width, height), center);
}

void ScrollImageViewTest::splitsRegionsIntoTiles_data()
{
    QTest::addColumn<QRegion>("region");
    QTest::addColumn<QVector<QRect>>("tiles");

    // 2500 is 1024 + 1024 + 452 and 1100 is 1024 + 76, which gives three columns and two rows. The
    // order counts as well: a whole row from left to right, then the next.
    QTest::newRow("2500 x 1100 surface") << QRegion(0, 0, 2500, 1100)
                                         << QVector<QRect>{{0, 0, 1024, 1024},  {1024, 0, 1024, 1024},
                                                           {2048, 0, 452, 1024}, {0, 1024, 1024, 76},
                                                           {1024, 1024, 1024, 76}, {2048, 1024, 452, 76}};
    // 2100 is 1024 + 1024 + 52. The tiles start at x = 5, the strip's own edge, not at a multiple
    // of 1024.
    QTest::newRow("one pixel wide strip")
        << QRegion(5, 0, 1, 2100) << QVector<QRect>{{5, 0, 1, 1024}, {5, 1024, 1, 1024}, {5, 2048, 1, 52}};
    QTest::newRow("one pixel") << QRegion(7, 9, 1, 1) << QVector<QRect>{{7, 9, 1, 1}};
    // Tiles start at each rectangle's own corner, in the region's order.
    QTest::newRow("two rectangles") << (QRegion(0, 0, 100, 50) + QRegion(300, 200, 1500, 10))
                                    << QVector<QRect>{{0, 0, 100, 50}, {300, 200, 1024, 10}, {1324, 200, 476, 10}};
    QTest::newRow("empty") << QRegion() << QVector<QRect>{};
}

void ScrollImageViewTest::splitsRegionsIntoTiles()
{
    QFETCH(QRegion, region);
    QFETCH(QVector<QRect>, tiles);
    QCOMPARE(DScrollImageView::splitIntoTiles(region, 1024, 1024), tiles);
}

void ScrollImageViewTest::centresSmallImageOnGrey_data()
{
    QTest::addColumn<bool>("centred");
    QTest::newRow("centred") << true;
    QTest::newRow("top-left") << false;
}

void ScrollImageViewTest::centresSmallImageOnGrey()
{
    QFETCH(bool, centred);
    // Set before the image is shown, because setupView() is what places the image.
    m_view->centerSmallImages = centred;
    showImage(101, 51, QPointF(50, 25));

    const QSize surface = m_view->surface->size();
    // The division drops a half pixel: a surface 620 wide would give (620 - 101) / 2 = 259,
    // leaving 259 grey columns on the left and 260 on the right.
    const QPoint expected = centred ? QPoint((surface.width() - 101) / 2, (surface.height() - 51) / 2) : QPoint(0, 0);
    const QImage pixels = surfacePixels();
    QCOMPARE(m_view->imageOffset, expected);
    QCOMPARE(opaque(pixels.pixel(expected)), patternPixel(0, 0));
    // (100, 50) is the last pixel of a 101 x 51 image. The two grey checks further down sit one
    // pixel right of it and one below, so an image painted one pixel too large or too small fails.
    QCOMPARE(opaque(pixels.pixel(expected + QPoint(100, 50))), patternPixel(100, 50));
    QCOMPARE(opaque(pixels.pixel(expected + QPoint(37, 11))), patternPixel(37, 11));
    QCOMPARE(opaque(pixels.pixel(expected + QPoint(101, 50))), kGrey);
    QCOMPARE(opaque(pixels.pixel(expected + QPoint(100, 51))), kGrey);
    QCOMPARE(opaque(pixels.pixel(surface.width() - 1, surface.height() - 1)), kGrey);
    // Only a centred image has grey above and to its left; in the top-left case this point would
    // be (-1, -1), outside the grab.
    if (centred)
        QCOMPARE(opaque(pixels.pixel(expected - QPoint(1, 1))), kGrey);

    // Nothing to scroll: the bars have no range and drags and keys stay put.
    QCOMPARE(m_view->horizontalBar()->maximum(), 0);
    QCOMPARE(m_view->verticalBar()->maximum(), 0);
    QTest::mousePress(m_view->surface, Qt::LeftButton, {}, QPoint(200, 200));
    QTest::mouseMove(m_view->surface, QPoint(150, 120));
    QTest::mouseRelease(m_view->surface, Qt::LeftButton, {}, QPoint(150, 120));
    QTest::keyClick(m_view.get(), Qt::Key_Right);
    QCOMPARE(m_view->scrollPosition(), QPointF(0, 0));
}

void ScrollImageViewTest::paintsTheVisiblePartAfterPans()
{
    showImage(1500, 1000, QPointF(750, 500));
    const QSize surface = m_view->surface->size();
    // Dividing by 2.0 keeps the half pixel of an odd surface size, so the position itself may be
    // fractional.
    QCOMPARE(m_view->scrollPosition(), QPointF(750 - surface.width() / 2.0, 500 - surface.height() / 2.0));

    // Fractional positions and one-pixel pans: what is on the surface must
    // always be the image at the truncated position.
    const QList<QPointF> positions = {{100.5, 40.5}, {101, 41}, {102, 41}, {102, 40}, {1500, 1000}, {0, 0}};
    // The order matters, since each step starts from the pixels the last one left. From (100.5,
    // 40.5) to (101, 41) the truncated position moves one pixel both ways, the next step goes one
    // right, the one after it one up. (1500, 1000) is the image's full size, beyond any position
    // that still fills the surface.
    for (const QPointF &position : positions) {
        m_view->scrollTo(position, false);
        const QImage pixels = surfacePixels();
        // Read back from the view instead of taken from the list, because the view may have
        // limited the position it was given.
        const QPoint origin(int(m_view->scrollPosition().x()), int(m_view->scrollPosition().y()));
        // The corners are where a scroll uncovers new strips, so a stale or missing strip shows
        // there first.
        for (const QPoint &at : {QPoint(0, 0), QPoint(1, 1), QPoint(surface.width() - 1, surface.height() - 1),
                                 QPoint(surface.width() / 2, 3)}) {
            const QPoint image = origin + at;
            QCOMPARE(opaque(pixels.pixel(at)), patternPixel(image.x(), image.y()));
        }
    }
    QCOMPARE(m_view->scrollPosition(), QPointF(0, 0));
}

void ScrollImageViewTest::surfaceLargerThanTheDesktop()
{
    // A render fills the manager's desktop-sized display image, so a tile
    // larger than the desktop is rendered in pieces.
    const QSize desktop = m_view->screen()->virtualGeometry().size();
    m_view->resize(desktop.width() + 500, desktop.height() + 300);
    // With the centre at (0, 0) the view stays at the image's top-left corner, so a surface
    // position is also the image position compared below.
    showImage(3000, 2000, QPointF(0, 0));
    const QSize surface = m_view->surface->size();
    QVERIFY(surface.width() > desktop.width() && surface.height() > desktop.height());
    const QImage pixels = surfacePixels();
    // The two middle points lie on either side of the desktop's corner: the last pixel inside the
    // desktop's size and the first one diagonally beyond it.
    for (const QPoint &at : {QPoint(0, 0), QPoint(desktop.width() - 1, desktop.height() - 1),
                             QPoint(desktop.width(), desktop.height()), QPoint(surface.width() - 1, surface.height() - 1)})
        QCOMPARE(opaque(pixels.pixel(at)), patternPixel(at.x(), at.y()));
}

void ScrollImageViewTest::resizeRedrawsWhatMoved_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QSize>("viewSize");
    // A centred image moves with the surface's size.
    QTest::newRow("centred image, smaller view") << QSize(101, 51) << QSize(500, 300);
    QTest::newRow("centred image, larger view") << QSize(101, 51) << QSize(800, 500);
    // Scrolled to the far corner, a larger surface moves the position back.
    QTest::newRow("scrolled to the end, larger view") << QSize(900, 700) << QSize(800, 600);
}

void ScrollImageViewTest::resizeRedrawsWhatMoved()
{
    QFETCH(QSize, image);
    QFETCH(QSize, viewSize);
    // Centring on the bottom right corner pushes the view to its far end. Were the surface as
    // large as the view, a 900 wide image would stand at 900 - 620 = 280, and widening the view to
    // 800 would have to bring it back to 100.
    showImage(image.width(), image.height(), QPointF(image.width(), image.height()));
    // Called for its flush, the image is not used: the old layout has to be on the surface before
    // the resize, or nothing stale could be left behind to find.
    surfacePixels();
    QSignalSpy areaSpy(m_view.get(), &DScrollImageView::viewAreaMoved);

    m_view->resize(viewSize);
    const QImage pixels = surfacePixels();
    // A resize may report more than one move, so only the last report has to match the final area.
    QVERIFY(areaSpy.count() >= 1);
    QCOMPARE(areaSpy.last().at(0).toRectF(), m_view->visibleRect());
    const QPoint scroll(int(m_view->scrollPosition().x()), int(m_view->scrollPosition().y()));
    // For a small image this is the image's own size, not the surface's, which keeps the sampled
    // points off the grey.
    const QSize shown = m_view->visibleRect().size().toSize();
    for (const QPoint &at : {QPoint(0, 0), QPoint(shown.width() - 1, shown.height() - 1), QPoint(3, 40)}) {
        const QPoint image = scroll + at;
        QCOMPARE(opaque(pixels.pixel(m_view->imageOffset + at)), patternPixel(image.x(), image.y()));
    }
}

// A pan moves by the angle delta divided by 8, with the sign turned: 120 gives -15 and -120 gives
// 15. A delta of 4 comes to 0 in whole numbers, so the view stays and no move is reported.
void ScrollImageViewTest::wheelPansOrRequestsZoom_data()
{
    QTest::addColumn<bool>("wheelToPan");
    QTest::addColumn<QPoint>("angleDelta");
    QTest::addColumn<QPointF>("moved");
    QTest::addColumn<int>("zoomStep"); // 0: no request

    QTest::newRow("pan up") << true << QPoint(0, 120) << QPointF(0, -15) << 0;
    QTest::newRow("pan down") << true << QPoint(0, -120) << QPointF(0, 15) << 0;
    QTest::newRow("pan step of zero") << true << QPoint(0, 4) << QPointF(0, 0) << 0;
    QTest::newRow("zoom in toward the user") << false << QPoint(0, -120) << QPointF(0, 0) << 1;
    QTest::newRow("zoom out away from the user") << false << QPoint(0, 120) << QPointF(0, 0) << -1;
    QTest::newRow("horizontal always pans") << false << QPoint(120, 0) << QPointF(-15, 0) << 0;
}

void ScrollImageViewTest::wheelPansOrRequestsZoom()
{
    QFETCH(bool, wheelToPan);
    QFETCH(QPoint, angleDelta);
    QFETCH(QPointF, moved);
    QFETCH(int, zoomStep);

    showImage(1500, 1000, QPointF(750, 500));
    m_view->wheelToPan = wheelToPan;
    const QPointF before = m_view->scrollPosition();
    QSignalSpy zoomSpy(m_view.get(), &DScrollImageView::zoomChangeRequest);
    QSignalSpy areaSpy(m_view.get(), &DScrollImageView::viewAreaMoved);

    const QPoint mouse(40, 30);
    sendWheel(m_view.get(), mouse, angleDelta);

    QCOMPARE(m_view->scrollPosition(), before + moved);
    QCOMPARE(areaSpy.count(), moved.isNull() ? 0 : 1);
    if (zoomStep == 0) {
        QCOMPARE(zoomSpy.count(), 0);
    } else {
        QCOMPARE(zoomSpy.count(), 1);
        QCOMPARE(zoomSpy.at(0).at(0).toInt(), zoomStep);
        QCOMPARE(zoomSpy.at(0).at(1).toBool(), false);
        // The centre is in zoomed image coordinates: the scroll position plus the mouse's place on
        // the surface. The earlier position serves because a request leaves the scrolling to its
        // receiver.
        QCOMPARE(zoomSpy.at(0).at(2).toPointF(), before + QPointF(mouse));
    }
}

void ScrollImageViewTest::clickRequestsZoomDragPans()
{
    showImage(1500, 1000, QPointF(750, 500));
    const QPointF start = m_view->scrollPosition();
    QSignalSpy zoomSpy(m_view.get(), &DScrollImageView::zoomChangeRequest);

    // Press and release at one point make a click: the left button asks for one step in, the right
    // for one step out.
    QTest::mouseClick(m_view->surface, Qt::LeftButton, {}, QPoint(100, 80));
    QTest::mouseClick(m_view->surface, Qt::RightButton, {}, QPoint(10, 20));
    QCOMPARE(zoomSpy.count(), 2);
    QCOMPARE(zoomSpy.at(0).at(0).toInt(), 1);
    QCOMPARE(zoomSpy.at(0).at(2).toPointF(), start + QPointF(100, 80));
    QCOMPARE(zoomSpy.at(1).at(0).toInt(), -1);
    QCOMPARE(zoomSpy.at(1).at(2).toPointF(), start + QPointF(10, 20));

    PaintCounter paints(m_view->surface);
    QTest::mousePress(m_view->surface, Qt::LeftButton, {}, QPoint(100, 80));
    QTest::mouseMove(m_view->surface, QPoint(70, 60));
    // The image follows the mouse: 30 left and 20 up raises the scroll position by (30, 20).
    QCOMPARE(m_view->scrollPosition(), start + QPointF(30, 20));
    // Settling here keeps the drag's own paints out of the count, leaving just the one caused by
    // the release.
    paints.settle();
    QTest::mouseRelease(m_view->surface, Qt::LeftButton, {}, QPoint(70, 60));
    // Still the two requests from the clicks: a release that ends a drag is not taken for a click.
    QCOMPARE(zoomSpy.count(), 2);
    // The release repaints the surface after the blitted drag.
    PaintCounter::flush();
    QCOMPARE(paints.count(), 1);
}

void ScrollImageViewTest::cursorReportsAreThrottled()
{
    showImage(1500, 1000, QPointF(750, 500));
    const QPoint origin(int(m_view->scrollPosition().x()), int(m_view->scrollPosition().y()));
    QSignalSpy spy(m_view.get(), &DScrollImageView::cursorMoved);

    QTest::mouseMove(m_view->surface, QPoint(10, 10));
    QTest::mouseMove(m_view->surface, QPoint(20, 20));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toPoint(), origin + QPoint(10, 10));

    // A move dropped within the interval is not reported later.
    QTest::qSleep(DScrollImageView::kCursorReportMs + 20);
    QCOMPARE(spy.count(), 1);
    QTest::mouseMove(m_view->surface, QPoint(30, 40));
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toPoint(), origin + QPoint(30, 40));
}

void ScrollImageViewTest::cursorPixelExcludesTheGreyMargin()
{
    showImage(101, 51, QPointF(50, 25));
    const QPoint offset = m_view->imageOffset;
    // Without a margin the image corner and the surface corner would coincide, and the two ways of
    // counting could not be told apart.
    QVERIFY(offset.x() > 0 && offset.y() > 0);
    QSignalSpy cursorSpy(m_view.get(), &DScrollImageView::cursorMoved);
    QSignalSpy zoomSpy(m_view.get(), &DScrollImageView::zoomChangeRequest);

    QTest::mouseMove(m_view->surface, offset);
    QCOMPARE(cursorSpy.count(), 1);
    QCOMPARE(cursorSpy.at(0).at(0).toPoint(), QPoint(0, 0));
    // A click's centre counts from the surface's corner, margin included.
    QTest::mouseClick(m_view->surface, Qt::LeftButton, {}, offset);
    QCOMPARE(zoomSpy.count(), 1);
    // A small image is not scrolled, so the centre is the bare surface position, while the cursor
    // report for the same point was (0, 0).
    QCOMPARE(zoomSpy.at(0).at(2).toPointF(), QPointF(offset));
}

void ScrollImageViewTest::forcedScrollRepaintsUnforcedSamePositionDoesNothing()
{
    showImage(1500, 1000, QPointF(750, 500));
    PaintCounter paints(m_view->surface);
    // Paints still due from showing the image are settled first, so that the counts below belong
    // to scrollTo() alone.
    paints.settle();
    QSignalSpy areaSpy(m_view.get(), &DScrollImageView::viewAreaMoved);

    m_view->scrollTo(m_view->scrollPosition(), false);
    PaintCounter::flush();
    QCOMPARE(areaSpy.count(), 0);
    QCOMPARE(paints.count(), 0);

    m_view->scrollTo(m_view->scrollPosition(), true);
    PaintCounter::flush();
    QCOMPARE(areaSpy.count(), 1);
    QCOMPARE(paints.count(), 1);
    // In the ordinary mode a repaint does not become an operation of the host, as it does on a
    // large display.
    QCOMPARE(m_host.starts, 0);
}

void ScrollImageViewTest::arrowKeysStepOtherKeysGoToTheHost()
{
    showImage(1500, 1000, QPointF(750, 500));
    const QPointF start = m_view->scrollPosition();
    // An arrow key moves by a tenth of the visible area: 60 pixels if 600 are visible.
    const QRectF visible = m_view->visibleRect();

    QTest::keyClick(m_view.get(), Qt::Key_Right);
    QTest::keyClick(m_view.get(), Qt::Key_Down);
    QCOMPARE(m_view->scrollPosition(), start + QPointF(visible.width() / 10, visible.height() / 10));
    QTest::keyClick(m_view.get(), Qt::Key_Left);
    QTest::keyClick(m_view.get(), Qt::Key_Up);
    QCOMPARE(m_view->scrollPosition(), start);

    QTest::keyClick(m_view.get(), Qt::Key_Space);
    QTest::keyClick(m_view.get(), Qt::Key_PageDown);
    QCOMPARE(m_host.pressedKeys, (QList<int>{Qt::Key_Space, Qt::Key_PageDown}));
    QVERIFY(m_host.releasedKeys.contains(Qt::Key_PageDown));
}

void ScrollImageViewTest::largeCursorsFollowTheSetting()
{
    QWidget *surface = m_view->surface;
    // Without this attribute the surface has no cursor of its own and shows its parent's.
    QVERIFY(!surface->testAttribute(Qt::WA_SetCursor));
    // The hot spots serve to tell the two bitmap cursors apart later on: (9, 8) for the arrow, and
    // (64, 64), the middle of a 128 x 128 picture, for the drag.
    QCOMPARE(m_view->largeArrowCursor().hotSpot(), QPoint(9, 8));
    QCOMPARE(m_view->largeDragCursor().hotSpot(), QPoint(64, 64));
    QCOMPARE(m_view->largeArrowCursor().pixmap().size(), QSize(128, 128));

    m_view->setLargeCursors(true);
    QCOMPARE(surface->cursor().hotSpot(), QPoint(9, 8));
    QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(surface->cursor().hotSpot(), QPoint(64, 64));
    // The setting is changed with the button still down, so the drag cursor has to switch at once,
    // to the system's shape.
    m_view->setLargeCursors(false);
    QCOMPARE(surface->cursor().shape(), Qt::SizeAllCursor);
    QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(5, 5));
    // After the release the surface must give up its cursor altogether, not merely set an ordinary
    // arrow.
    QVERIFY(!surface->testAttribute(Qt::WA_SetCursor));

    m_view->onSetViewCursor(Qt::WaitCursor);
    QCOMPARE(surface->cursor().shape(), Qt::WaitCursor);
}

// Creates the application and runs the private slots in the order of their declaration. The moc
// output is included after it because a class with Q_OBJECT that is defined in a source file needs
// its generated code in the same unit.
QTEST_MAIN(ScrollImageViewTest)
#include "scrollimageview_qtest.moc"
