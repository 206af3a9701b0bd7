// DImage to and from QImage: grey, palette, red/green and RGB rows, images
// of other depths and types converted to bytes first, and 32-bit and wider
// QImages taken apart into three planes.

#include "dimage.h"
#include "dimage_sample_access.h"

#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

#include <vector>

namespace {

QRgb pixelAt(const QImage &image, int x, int y)
{
    return reinterpret_cast<const QRgb *>(image.constScanLine(y))[x];
}

TEST(DImageQt, ToQImageBuildsOpaqueRowsByChannelCount)
{
    DImage grey = makeImage(2, 1, 8);
    setSamples(grey, 0, {200, 3});
    QImage q = grey.toQImage();
    ASSERT_EQ(q.format(), QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(q.size(), QSize(2, 1));
    EXPECT_EQ(pixelAt(q, 0, 0), qRgba(200, 200, 200, 255));
    EXPECT_EQ(pixelAt(q, 1, 0), qRgba(3, 3, 3, 255));

    // The palette's alpha is replaced by 255.
    DImage indexed = makeImage(2, 1, 8);
    setSamples(indexed, 0, {1, 0});
    indexed.setPaletteSize(2);
    indexed.setPaletteEntry(1, qRgba(255, 128, 0, 0));
    indexed.setPaletteEntry(0, qRgba(1, 2, 3, 4));
    q = indexed.toQImage();
    EXPECT_EQ(pixelAt(q, 0, 0), qRgba(255, 128, 0, 255));
    EXPECT_EQ(pixelAt(q, 1, 0), qRgba(1, 2, 3, 255));

    DImage two = makeImage(1, 2, 8, 2);
    setSamples(two, 0, {10, 20});
    setSamples(two, 1, {30, 40});
    q = two.toQImage();
    EXPECT_EQ(pixelAt(q, 0, 0), qRgba(10, 30, 0, 255));
    EXPECT_EQ(pixelAt(q, 0, 1), qRgba(20, 40, 0, 255));

    DImage four = makeImage(1, 1, 8, 4);
    for (int c = 0; c < 4; ++c)
        setSamples(four, c, {double(50 + c)});
    EXPECT_EQ(pixelAt(four.toQImage(), 0, 0), qRgba(50, 51, 52, 255));

    const QPixmap pixmap = four.toQPixmap();
    EXPECT_EQ(pixmap.size(), QSize(1, 1));
}

// Every pixel is written whatever the source type: float images go to
// unsigned bytes instead of an 8-bit float the tables cannot write.
TEST(DImageQt, ToQImageConvertsOtherDepthsAndTypesToBytes)
{
    struct Case {
        unsigned int depth, pixelType;
        std::vector<double> samples;
    };
    const Case cases[] = {
        {16, 1, {1000, 30000, 60000}},
        {32, 3, {0.0, 0.5, 1.0}},
        {64, 3, {-1.0, 0.0, 1.0}},
        {16, 2, {-300, 0, 300}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + "/" + std::to_string(c.pixelType));
        DImage image = makeImage(3, 1, c.depth, 1, c.pixelType);
        setSamples(image, 0, c.samples);
        const QImage q = image.toQImage();
        ASSERT_EQ(q.size(), QSize(3, 1));
        EXPECT_EQ(pixelAt(q, 0, 0), qRgba(0, 0, 0, 255));
        EXPECT_EQ(pixelAt(q, 2, 0), qRgba(255, 255, 255, 255));
        const int middle = qRed(pixelAt(q, 1, 0));
        EXPECT_GT(middle, 0);
        EXPECT_LT(middle, 255);
        EXPECT_EQ(qAlpha(pixelAt(q, 1, 0)), 255);
    }

    const DImage twelve = makePackedImage(12, {{0x000, 0xFFF}});
    const QImage q = twelve.toQImage();
    EXPECT_EQ(pixelAt(q, 0, 0), qRgba(0, 0, 0, 255));
    EXPECT_EQ(pixelAt(q, 1, 0), qRgba(255, 255, 255, 255));

    DImage none;
    none.attachBitmap(nullptr);
    EXPECT_TRUE(none.toQImage().isNull());
    EXPECT_TRUE(DImage().toQImage().isNull());
}

TEST(DImageQt, FromQImageTakesRedGreenBlueOfThirtyTwoBitAndWiderImages)
{
    const QRgb colours[2] = {qRgba(10, 20, 30, 255), qRgba(200, 150, 100, 255)};
    const QImage::Format formats[] = {
        QImage::Format_RGB32,         QImage::Format_ARGB32,          QImage::Format_RGBA8888,
        QImage::Format_RGBX64,        QImage::Format_RGBA64,          QImage::Format_RGBA32FPx4,
        QImage::Format_RGBA16FPx4,    QImage::Format_A2RGB30_Premultiplied,
    };
    for (QImage::Format format : formats) {
        SCOPED_TRACE(int(format));
        QImage source(2, 1, QImage::Format_ARGB32);
        source.setPixel(0, 0, colours[0]);
        source.setPixel(1, 0, colours[1]);
        source = source.convertToFormat(format);
        ASSERT_GE(source.depth(), 32);

        DImage image;
        image.tags().setTag("k", "v");
        image.fromQImage(source);
        ASSERT_EQ(image.width(), 2u);
        ASSERT_EQ(image.channels(), 3u);
        ASSERT_EQ(image.depth(), 8u);
        EXPECT_TRUE(image.tags().empty());
        // 10-bit formats round 8-bit values back exactly.
        EXPECT_EQ(samplesOf(image, 0), (std::vector<double>{10, 200}));
        EXPECT_EQ(samplesOf(image, 1), (std::vector<double>{20, 150}));
        EXPECT_EQ(samplesOf(image, 2), (std::vector<double>{30, 100}));
    }
}

TEST(DImageQt, FromQImageFillsAMatchingImageInPlaceAndTakesPremultipliedValuesAsTheyAre)
{
    DImage image = makeImage(1, 1, 8, 3);
    image.tags().setTag("k", "v");
    const DImage sharing(image);
    QImage source(1, 1, QImage::Format_ARGB32_Premultiplied);
    reinterpret_cast<QRgb *>(source.scanLine(0))[0] = qRgba(60, 40, 20, 128);
    image.fromQImage(source);
    EXPECT_EQ(image.bitmap(), sharing.bitmap());
    EXPECT_EQ(image.tags().getTag("k"), "v");
    EXPECT_EQ(samplesOf(sharing, 0), std::vector<double>{60});
    EXPECT_EQ(samplesOf(sharing, 1), std::vector<double>{40});
    EXPECT_EQ(samplesOf(sharing, 2), std::vector<double>{20});
}

TEST(DImageQt, FromQImageIgnoresImagesOfFewerThanThirtyTwoBits)
{
    DImage image = makeImage(2, 2, 16);
    ImageBitmap *before = image.bitmap();
    for (QImage::Format format : {QImage::Format_Indexed8, QImage::Format_RGB888,
                                  QImage::Format_Grayscale16, QImage::Format_RGB16}) {
        QImage source(4, 4, format);
        source.fill(0);
        image.fromQImage(source);
        EXPECT_EQ(image.bitmap(), before);
        EXPECT_EQ(image.depth(), 16u);
    }
    image.fromQImage(QImage());
    EXPECT_EQ(image.bitmap(), before);
}

} // namespace
