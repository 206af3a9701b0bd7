// The image manager's renderArea: pixels through the tables at scale 1 and
// below and magnified, the clipping of any requested area to the image and
// to the display image, dynamic enhancement, and the band dispatch with
// several threads.
#include <gtest/gtest.h>

#include <QImage>

#include <cstring>
#include <vector>

#include "jximagemanager.h"

namespace {

constexpr QRgb kSentinel = 0xFF123456u;

// An 8-bit image whose channel c holds (x * 3 + y * 5 + c * 50) & 0xFF.
DImage patternImage(unsigned w, unsigned h, unsigned channels)
{
    DImage image(w, h, 8, channels);
    for (unsigned c = 0; c < channels; ++c) {
        uint8_t *plane = image.plane(int(c));
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x)
                plane[size_t(y) * w + x] = uint8_t(x * 3 + y * 5 + c * 50);
    }
    return image;
}

uint32_t patternPixel(unsigned x, unsigned y)
{
    const uint32_t r = uint8_t(x * 3 + y * 5);
    const uint32_t g = uint8_t(x * 3 + y * 5 + 50);
    const uint32_t b = uint8_t(x * 3 + y * 5 + 100);
    return 0xFF000000u | r << 16 | g << 8 | b;
}

// Shows the image with identity tables ("None" on 8-bit samples).
void show(JXImageManager &manager, const DImage &image)
{
    manager.pyramid.createFrom(image);
    manager.setZoomLevel(0, true);
    manager.computeHistogram(QRect(), 0);
    manager.updateLuts();
}

QImage *sentinelDisplay(JXImageManager &manager)
{
    QImage *display = manager.renderArea(QRect(0, 0, 1, 1));
    display->fill(kSentinel);
    return display;
}

// Pixels of the display image inside w x h that differ from the pattern
// at (left + x, top + y), and pixels outside it that were written.
int mismatches(const QImage &display, int left, int top, int w, int h)
{
    int bad = 0;
    for (int y = 0; y < display.height(); ++y)
        for (int x = 0; x < display.width(); ++x) {
            const QRgb p = display.pixel(x, y);
            const bool inside = x < w && y < h;
            if (inside ? p != patternPixel(unsigned(left + x), unsigned(top + y)) : p != kSentinel)
                ++bad;
        }
    return bad;
}

TEST(JXImageManagerRender, ScaleOneThroughTheTables)
{
    JXImageManager manager;
    manager.setThreadCount(4);
    show(manager, patternImage(300, 200, 3));
    QImage *display = sentinelDisplay(manager);
    ASSERT_GE(display->width(), 200);
    ASSERT_GE(display->height(), 150);
    EXPECT_EQ(manager.renderArea(QRect(10, 20, 180, 120)), display);
    EXPECT_EQ(mismatches(*display, 10, 20, 180, 120), 0);

    // Level 1 at zoom -1: pixels of the half-size level.
    ASSERT_TRUE(manager.zoomOut());
    display->fill(kSentinel);
    manager.renderArea(QRect(0, 0, 150, 100));
    const DImage &level1 = manager.pyramid.imageAt(1);
    EXPECT_EQ(qRed(display->pixel(7, 9)), level1.plane(0)[9 * 150 + 7]);
    EXPECT_EQ(qBlue(display->pixel(149, 99)), level1.plane(2)[99 * 150 + 149]);
}

TEST(JXImageManagerRender, AreasAreClippedToImageAndDisplay)
{
    JXImageManager manager;
    manager.setThreadCount(4);
    QImage *display = sentinelDisplay(manager);
    const int dw = display->width();
    const int dh = display->height();
    // Larger than the display image in both directions.
    show(manager, patternImage(unsigned(dw) + 100, unsigned(dh) + 80, 3));

    struct Case {
        const char *name;
        QRect area;
        int left, top, w, h;  // what is written
    };
    const Case cases[] = {
        {"edge tile past the right and bottom", QRect(dw - 50, dh, 1024, 1024), dw - 50, dh, 150,
         80},
        {"bigger than the display", QRect(0, 0, dw + 100, dh + 80), 0, 0, dw, dh},
        {"last pixel", QRect(dw + 99, dh + 79, 1, 1), dw + 99, dh + 79, 1, 1},
        {"starts past the image", QRect(dw + 100, 0, 10, 10), 0, 0, 0, 0},
        {"negative origin", QRect(-5, -5, 100, 100), 0, 0, 0, 0},
        {"inverted rectangle: one pixel", QRect(QPoint(30, 40), QPoint(10, 10)), 30, 40, 1, 1},
    };
    for (const Case &c : cases) {
        display->fill(kSentinel);
        manager.renderArea(c.area);
        EXPECT_EQ(mismatches(*display, c.left, c.top, c.w, c.h), 0) << c.name;
    }
}

TEST(JXImageManagerRender, MagnifiedAreasAreClipped)
{
    JXImageManager manager;
    manager.setThreadCount(4);
    show(manager, patternImage(120, 90, 3));
    ASSERT_TRUE(manager.setZoomLevel(1));
    QImage *display = sentinelDisplay(manager);
    for (bool smooth : {false, true}) {
        manager.smoothZoom = smooth;
        display->fill(kSentinel);
        // 240 x 180 zoomed: only 40 x 30 of the tile lie inside.
        manager.renderArea(QRect(200, 150, 1024, 1024));
        int written = 0;
        for (int y = 0; y < display->height(); ++y)
            for (int x = 0; x < display->width(); ++x)
                written += display->pixel(x, y) != kSentinel;
        EXPECT_EQ(written, 40 * 30) << smooth;
    }
    // Nearest: zoomed columns 0, 1, 2 show source columns 0, 1, 1.
    manager.smoothZoom = false;
    manager.renderArea(QRect(0, 0, 240, 180));
    EXPECT_EQ(display->pixel(0, 0), patternPixel(0, 0));
    EXPECT_EQ(display->pixel(1, 0), patternPixel(1, 0));
    EXPECT_EQ(display->pixel(2, 0), patternPixel(1, 0));
    EXPECT_EQ(display->pixel(239, 179), patternPixel(119, 89));
}

TEST(JXImageManagerRender, ThreadCountsGiveTheSamePixels)
{
    const DImage image = patternImage(700, 500, 3);
    std::vector<QImage> results;
    for (int threads : {1, 4, 16}) {
        for (int zoom : {0, 1}) {
            JXImageManager manager;
            manager.setThreadCount(threads);
            show(manager, image);
            manager.setDisplayChannel(JXImageManager::SlotYellow, 2);
            manager.smoothZoom = true;
            manager.setZoomLevel(zoom, true);
            results.push_back(manager.renderArea(QRect(3, 5, 600, 400))->copy(0, 0, 600, 400));
        }
    }
    EXPECT_EQ(results[2], results[0]);
    EXPECT_EQ(results[4], results[0]);
    EXPECT_EQ(results[3], results[1]);
    EXPECT_EQ(results[5], results[1]);
}

TEST(JXImageManagerRender, DynamicEnhancementStretchesTheAreaShown)
{
    // Left half dark (10 .. 19), right half bright.
    DImage image(200, 100, 8, 1);
    for (unsigned y = 0; y < 100; ++y)
        for (unsigned x = 0; x < 200; ++x)
            image.plane(0)[y * 200 + x] = uint8_t(x < 100 ? 10 + x % 10 : 240);
    JXImageManager manager;
    show(manager, image);
    manager.setEnhancement(1);  // "Stretch by Min/Max"
    manager.dynamicEnhancement = true;
    const QImage *display = manager.renderArea(QRect(0, 0, 100, 100));
    // The area's own range 10 .. 19: (v - 10) * 256 / 9.
    EXPECT_EQ(qRed(display->pixel(0, 0)), 0);
    EXPECT_EQ(qRed(display->pixel(5, 0)), 142);
    EXPECT_EQ(qRed(display->pixel(9, 0)), 255);
}

TEST(JXImageManagerRender, WithoutImageTheDisplayIsBlack)
{
    JXImageManager manager;
    QImage *display = sentinelDisplay(manager);
    manager.renderArea(QRect(0, 0, 10, 10));
    EXPECT_EQ(display->pixel(0, 0), 0xFF000000u);
    EXPECT_EQ(display->pixel(display->width() - 1, display->height() - 1), 0xFF000000u);
}

} // namespace
