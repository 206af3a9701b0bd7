// The image manager's zoom model: moves between pyramid levels and
// magnifications, best fit, zoomed sizes, the magnification bound and the
// coordinate conversions. Images are built in memory and handed to the
// manager's pyramid directly.
#include <gtest/gtest.h>

#include <climits>

#include <QPointF>
#include <QRectF>
#include <QSize>

#include "jximagemanager.h"

namespace {

// Levels of a width x height image: halved while the smaller side exceeds 50.
void showImage(JXImageManager &manager, unsigned width, unsigned height)
{
    manager.pyramid.createFrom(DImage(width, height, 8, 1));
    manager.setZoomLevel(0, true);
}

TEST(JXImageManagerZoom, MovesBetweenLevelsAndMagnifications)
{
    JXImageManager manager;
    showImage(manager, 400, 400);  // levels 400, 200, 100, 50
    ASSERT_EQ(manager.pyramid.size(), 4u);

    // Magnifying leaves the pyramid at level 0.
    EXPECT_TRUE(manager.zoomIn());
    EXPECT_EQ(manager.zoomLevel(), 1);
    EXPECT_EQ(manager.pyramid.position(), 0u);
    EXPECT_TRUE(manager.zoomOut());
    EXPECT_EQ(manager.zoomLevel(), 0);

    // Down to the coarsest level, and no further.
    EXPECT_TRUE(manager.setZoomLevel(-3));
    EXPECT_EQ(manager.pyramid.position(), 3u);
    EXPECT_FALSE(manager.zoomOut());
    EXPECT_EQ(manager.zoomLevel(), -3);

    EXPECT_TRUE(manager.setZoomLevel(-2));
    EXPECT_TRUE(manager.zoomIn());
    EXPECT_EQ(manager.zoomLevel(), -1);
    EXPECT_EQ(manager.pyramid.position(), 1u);

    // Back to 1:1.
    EXPECT_TRUE(manager.setZoomLevel(0));
    EXPECT_FALSE(manager.zoomNormal());
    EXPECT_TRUE(manager.setZoomLevel(3));
    EXPECT_TRUE(manager.zoomNormal());
    EXPECT_EQ(manager.zoomLevel(), 0);
    EXPECT_EQ(manager.pyramid.position(), 0u);
}

TEST(JXImageManagerZoom, SetZoomLevelNeedsForceOrAChangeAndAnExistingLevel)
{
    JXImageManager manager;
    showImage(manager, 200, 200);  // levels 200, 100, 50
    ASSERT_EQ(manager.pyramid.size(), 3u);

    ASSERT_TRUE(manager.setZoomLevel(-1));
    EXPECT_FALSE(manager.setZoomLevel(-1));
    EXPECT_TRUE(manager.setZoomLevel(-1, true));

    EXPECT_FALSE(manager.setZoomLevel(-7));
    EXPECT_FALSE(manager.setZoomLevel(INT_MIN));
    EXPECT_EQ(manager.zoomLevel(), -1);
    EXPECT_EQ(manager.pyramid.position(), 1u);

    // A level past the pyramid at a rebuild leaves z alone and level 0 shown.
    ASSERT_TRUE(manager.setZoomLevel(-2));
    manager.pyramid.createFrom(DImage(60, 60, 8, 1));  // two levels
    EXPECT_FALSE(manager.setZoomLevel(-2, true));
    EXPECT_EQ(manager.zoomLevel(), -2);
    EXPECT_EQ(manager.pyramid.position(), 0u);
}

TEST(JXImageManagerZoom, MovesAreRefusedWhileThePyramidIsBuilt)
{
    static JXImageManager *manager = nullptr;
    static bool refused = true;
    static int reports = 0;
    JXImageManager local;
    manager = &local;
    refused = true;
    reports = 0;
    showImage(local, 400, 400);
    ASSERT_TRUE(local.setZoomLevel(-1));

    local.pyramid.progressProc = [](uint32_t, uint32_t, const char *) {
        ++reports;
        refused = refused && manager->isEmpty() && !manager->zoomIn() && !manager->zoomOut() &&
                  !manager->setZoomLevel(-2) && manager->zoomLevel() == -1;
    };
    local.pyramid.createFrom(DImage(400, 400, 8, 1));
    local.pyramid.progressProc = nullptr;
    EXPECT_GT(reports, 0);
    EXPECT_TRUE(refused);
    manager = nullptr;
}

TEST(JXImageManagerZoom, BestFitOnAFullHdCanvas)
{
    const struct {
        unsigned width, height;
        int expected;
    } cases[] = {
        {300, 200, 2},        // r = 5.4: magnified 4 times
        {600, 300, 1},        // r = 3.2
        {1000, 1000, 0},      // r = 1.08
        {1920, 500, 0},       // as wide as the canvas: every level fits
        {10000, 10000, -4},   // 625 x 625 is the largest level inside
    };
    for (const auto &c : cases) {
        JXImageManager manager;
        showImage(manager, c.width, c.height);
        EXPECT_EQ(manager.bestFitZoom(QSize(1920, 1080)), c.expected)
            << c.width << " x " << c.height;
    }
    JXImageManager empty;
    EXPECT_EQ(empty.bestFitZoom(QSize(1920, 1080)), 0);
}

TEST(JXImageManagerZoom, ZoomedSizes)
{
    JXImageManager manager;
    showImage(manager, 1001, 400);
    ASSERT_TRUE(manager.setZoomLevel(1));
    EXPECT_EQ(manager.zoomedWidth(), 2002u);
    EXPECT_EQ(manager.zoomedHeight(), 800u);
    EXPECT_DOUBLE_EQ(manager.scale(), 2.0);
    ASSERT_TRUE(manager.setZoomLevel(-1));
    EXPECT_EQ(manager.zoomedWidth(), manager.pyramid.imageAt(1).width());
    EXPECT_EQ(manager.zoomedWidth(), 500u);
    EXPECT_DOUBLE_EQ(manager.scale(), 0.5);

    JXImageManager empty;
    EXPECT_EQ(empty.zoomedWidth(), 0u);
    EXPECT_EQ(empty.zoomedHeight(), 0u);
}

TEST(JXImageManagerZoom, MagnificationStopsBeforeZoomedSizesOverflow)
{
    JXImageManager manager;
    showImage(manager, 10000, 60);
    // 10000 * 2^17 fits an int, 10000 * 2^18 does not.
    EXPECT_EQ(manager.maxZoomLevel(), 17);
    ASSERT_TRUE(manager.setZoomLevel(16));
    EXPECT_TRUE(manager.zoomIn());
    EXPECT_FALSE(manager.zoomIn());
    EXPECT_EQ(manager.zoomLevel(), 17);
    EXPECT_EQ(manager.zoomedWidth(), 10000u << 17);

    // A request beyond the bound is reduced to it, also when re-applied
    // after a rebuild with a larger image.
    ASSERT_TRUE(manager.setZoomLevel(0));
    EXPECT_TRUE(manager.setZoomLevel(40));
    EXPECT_EQ(manager.zoomLevel(), 17);
    manager.pyramid.createFrom(DImage(20000, 60, 8, 1));
    EXPECT_TRUE(manager.setZoomLevel(manager.zoomLevel(), true));
    EXPECT_EQ(manager.zoomLevel(), 16);
    EXPECT_LE(manager.zoomedWidth(), unsigned(INT_MAX));
}

TEST(JXImageManagerZoom, CoordinatesAreClampedToTheImage)
{
    JXImageManager manager;
    showImage(manager, 1000, 800);

    const struct {
        int zoom;
        QPointF screen, image;
    } toImage[] = {
        {0, {5000, 10}, {999, 10}},
        {0, {-3, -0.5}, {0, 0}},
        {0, {999.5, 799.5}, {999, 799}},
        {1, {1998, 1597}, {999, 798.5}},
        {1, {2000, 1600}, {999, 799}},
        {-2, {100, 50}, {400, 200}},
        {-2, {250, 250}, {999, 799}},
    };
    for (const auto &c : toImage) {
        ASSERT_TRUE(manager.setZoomLevel(c.zoom, true));
        EXPECT_EQ(manager.screenToImage(c.screen), c.image) << "zoom " << c.zoom;
    }

    const struct {
        int zoom;
        QPointF image, screen;
    } toScreen[] = {
        {0, {999, 799}, {999, 799}},
        {0, {1000, -1}, {999, 0}},
        {1, {999, 799}, {1998, 1598}},
        {1, {1000, 800}, {1999, 1599}},
        {-1, {1000, 800}, {499, 399}},
        {-1, {10, 20}, {5, 10}},
    };
    for (const auto &c : toScreen) {
        ASSERT_TRUE(manager.setZoomLevel(c.zoom, true));
        EXPECT_EQ(manager.imageToScreen(c.image), c.screen) << "zoom " << c.zoom;
    }

    // A rectangle converts its two corners.
    ASSERT_TRUE(manager.setZoomLevel(1, true));
    EXPECT_EQ(manager.screenToImage(QRectF(100, 200, 300, 2000)), QRectF(50, 100, 150, 699));

    JXImageManager empty;
    EXPECT_EQ(empty.screenToImage(QPointF(10, 10)), QPointF(0, 0));
    EXPECT_EQ(empty.imageToScreen(QPointF(10, 10)), QPointF(0, 0));
}

} // namespace
