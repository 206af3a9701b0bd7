// The image manager's thumbnail, projections, rotation and description.
// Multi-page files are written with libtiff into a temporary
// folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>

#include <tiffio.h>

#include <vector>

#include "jximagemanager.h"

namespace {

// A grey 8-bit TIFF whose page i holds values[i] everywhere.
bool writePages(const QString &path, uint32_t w, uint32_t h, const std::vector<uint8_t> &values)
{
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    // One row buffer serves a whole page, since all its rows are equal.
    std::vector<uint8_t> row(w);
    for (uint8_t value : values) {
        // The tags are set again for every page: TIFFWriteDirectory closes the current directory
        // and starts an empty one.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // The whole page is a single strip.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        std::fill(row.begin(), row.end(), value);
        for (uint32_t y = 0; y < h; ++y)
            if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) {
                TIFFClose(tif);
                return false;
            }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return true;
}

// Plane c is filled with 100 + c, so three channels hold 100, 101 and 102, which are 0x64, 0x65
// and 0x66 in the pixel checks.
DImage greyImage(unsigned w, unsigned h, unsigned channels = 1)
{
    DImage image(w, h, 8, channels);
    for (unsigned c = 0; c < channels; ++c)
        std::fill_n(image.plane(int(c)), size_t(w) * h, uint8_t(100 + c));
    return image;
}

// Stands in for loadImage() with an image made in memory: fills the pyramid, sets zoom level 0,
// computes the histogram and updates the tables last.
void show(JXImageManager &manager, const DImage &image)
{
    manager.pyramid.createFrom(image);
    manager.setZoomLevel(0, true);
    manager.computeHistogram(QRect(), 0);
    manager.updateLuts();
}

// testAbortProc is a plain function pointer that cannot carry state, so the answer is passed
// through this global: 0 lets the work go on, 1 cancels it.
int g_abortAnswer = 0;
int32_t abortTest()
{
    return g_abortAnswer;
}

class JXImageManagerInfo : public ::testing::Test {
protected:
    // A fatal failure in SetUp() keeps the test body from running without a folder.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const char *name) const { return m_dir.filePath(QLatin1String(name)); }

    QTemporaryDir m_dir;
};

TEST_F(JXImageManagerInfo, ThumbnailFitsAndKeepsTheZoom)
{
    JXImageManager manager;
    manager.setThreadCount(4);
    show(manager, greyImage(4000, 3000, 3));
    // A zoom other than the 0 set by show(), so that a thumbnail that left its own zoom behind
    // would be noticed.
    ASSERT_TRUE(manager.setZoomLevel(2));
    const QPixmap thumbnail = manager.makeThumbnail(QSize(200, 200));
    // The height is 149, one less than the exact 200 * 3000 / 4000 = 150.
    EXPECT_EQ(thumbnail.size(), QSize(200, 149));
    EXPECT_EQ(manager.zoomLevel(), 2);
    EXPECT_EQ(manager.pyramid.position(), 0u);
    const QImage pixels = thumbnail.toImage();
    // The mask drops alpha; red, green and blue show planes 0, 1 and 2.
    EXPECT_EQ(pixels.pixel(100, 70) & 0xFFFFFFu, 0x646566u);
}

TEST_F(JXImageManagerInfo, ThumbnailsOfAnyShapeAndSize)
{
    JXImageManager manager;
    manager.setThreadCount(4);
    struct Case {
        const char *name;
        unsigned w, h;
        QSize request;
        QSize expected;
    };
    // The expected sizes keep the aspect ratio inside the request. 100000 x 100 at width 200 would
    // be 0.2 pixels high and is held at 1. For 300 x 200 the height of 100 decides, giving a width
    // of 150. No side exceeds 4096: 4096 * 6000 / 9000 is 2730.67, cut to 2730. A request with a
    // zero side gives a null pixmap.
    const Case cases[] = {
        {"long thin image", 100000, 100, QSize(200, 200), QSize(200, 1)},
        {"tall thin image", 60, 90000, QSize(200, 200), QSize(1, 200)},
        {"huge request", 300, 200, QSize(100000, 100), QSize(150, 100)},
        {"request beyond the limit, in pieces", 9000, 6000, QSize(100000, 100000),
         QSize(4096, 2730)},
        {"empty request", 300, 200, QSize(0, 100), QSize(0, 0)},
    };
    for (const Case &c : cases) {
        show(manager, greyImage(c.w, c.h));
        const QPixmap thumbnail = manager.makeThumbnail(c.request);
        EXPECT_EQ(thumbnail.size(), c.expected) << c.name;
        // The empty request has no pixel to look at.
        if (!thumbnail.isNull()) {
            const QImage pixels = thumbnail.toImage();
            // Grey: red shows channel 0, green and blue name no channel.
            EXPECT_EQ(pixels.pixel(pixels.width() - 1, pixels.height() - 1) & 0xFFFFFFu, 0x640000u)
                << c.name;
        }
    }
    manager.clear();
    EXPECT_TRUE(manager.makeThumbnail(QSize(200, 200)).isNull());
}

TEST_F(JXImageManagerInfo, ProjectionsOverThePagesOfTheFile)
{
    const QString file = path("stack.tif");
    // The largest value is on the middle page, so showing the first or last page unchanged cannot
    // pass for the maximum.
    ASSERT_TRUE(writePages(file, 64, 48, {10, 30, 20}));
    JXImageManager manager;
    ASSERT_TRUE(manager.loadImage(file, -1));
    ASSERT_EQ(manager.numPages, 3);
    ASSERT_TRUE(manager.setZoomLevel(1));

    EXPECT_TRUE(manager.projectMax());
    EXPECT_EQ(manager.pyramid.imageAt(0).plane(0)[0], 30);
    EXPECT_EQ(manager.zoomLevel(), 1);
    EXPECT_TRUE(manager.projectMin());
    // The image shown is 30 everywhere after projectMax(), yet the minimum is 10: the projection
    // works from the pages of the file, not from the image on screen. The index 64 * 48 - 1 is the
    // last sample of the plane.
    EXPECT_EQ(manager.pyramid.imageAt(0).plane(0)[64 * 48 - 1], 10);
    EXPECT_EQ(manager.numPages, 3);

    // Cancelled: the projection fails and the image shown stays.
    manager.testAbortProc = abortTest;
    g_abortAnswer = 1;
    // The shown image is still the minimum, 10; a maximum that got through would leave 30.
    EXPECT_FALSE(manager.projectMax());
    g_abortAnswer = 0;
    EXPECT_EQ(manager.pyramid.imageAt(0).plane(0)[0], 10);

    // The file is gone: the same.
    ASSERT_TRUE(QFile::remove(file));
    EXPECT_FALSE(manager.projectMax());
    EXPECT_FALSE(manager.isEmpty());
    EXPECT_EQ(manager.pyramid.imageAt(0).plane(0)[0], 10);
}

TEST_F(JXImageManagerInfo, RotationKeepsTheZoom)
{
    JXImageManager manager;
    show(manager, greyImage(300, 200));
    // Zoom -1 selects pyramid position 1, so the rotated image needs its smaller levels rebuilt
    // for the position to hold.
    ASSERT_TRUE(manager.setZoomLevel(-1));
    EXPECT_TRUE(manager.rotateImage(90));
    EXPECT_EQ(manager.pyramid.imageAt(0).width(), 200u);
    EXPECT_EQ(manager.pyramid.imageAt(0).height(), 300u);
    EXPECT_EQ(manager.zoomLevel(), -1);
    EXPECT_EQ(manager.pyramid.position(), 1u);
    // 45 degrees reports success but leaves the width at 200.
    EXPECT_TRUE(manager.rotateImage(45));
    EXPECT_EQ(manager.pyramid.imageAt(0).width(), 200u);
    manager.clear();
    // Without an image there is nothing to rotate and the call reports failure.
    EXPECT_FALSE(manager.rotateImage(90));
}

TEST_F(JXImageManagerInfo, DescriptionOfTheImage)
{
    JXImageManager manager;
    EXPECT_TRUE(manager.isPixelSizeUnknown());
    // An empty manager still gives a full text, with zero sizes and one z and t.
    EXPECT_EQ(manager.imageInfoText(), QStringLiteral("[x:0 y:0 z:1 t:1] chan: 0/0bit Unsigned"));
    show(manager, greyImage(1024, 768, 3));
    EXPECT_EQ(manager.imageInfoText(),
              QStringLiteral("[x:1024 y:768 z:1 t:1] chan: 3/8bit Unsigned"));
    DImage floats(10, 20, 32, 2);
    // The constructor is given only size, depth and channel count, so the sample type is set by
    // hand; the text then says Float where the other images say Unsigned.
    floats.bitmap()->info.pixelType = 3;
    show(manager, floats);
    EXPECT_EQ(manager.imageInfoText(), QStringLiteral("[x:10 y:20 z:1 t:1] chan: 2/32bit Float"));
}

} // namespace
