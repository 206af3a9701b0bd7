// DImage::resample: target sizes, what the new image carries over, and the
// dispatch by sample type.

#include "dimage.h"
#include "dresample.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// A w x h image of `channels` planes whose samples are a ramp per channel.
template <typename T>
DImage makeImage(unsigned w, unsigned h, unsigned channels, unsigned pixelType)
{
    DImage image(w, h, sizeof(T) * 8, channels);
    EXPECT_FALSE(image.isEmpty());
    image.bitmap()->info.pixelType = pixelType;
    for (unsigned c = 0; c < channels; ++c) {
        T *p = reinterpret_cast<T *>(image.plane(int(c)));
        for (size_t i = 0; i < size_t(w) * h; ++i)
            p[i] = T((i * 7 + c * 13) % 100);
    }
    return image;
}

template <typename T>
std::vector<T> planeOf(const DImage &image, int channel)
{
    const T *p = reinterpret_cast<const T *>(image.plane(channel));
    return std::vector<T>(p, p + image.numPixels());
}

TEST(DImageResample, TargetSizes)
{
    struct Row {
        unsigned srcW, srcH, width, height;
        bool keepAspect;
        unsigned expectW, expectH;
    };
    const Row rows[] = {
        {1000, 500, 400, 400, true, 400, 200},
        {1000, 500, 400, 100, true, 200, 100},
        {1000, 500, 0, 250, true, 500, 250},
        {1000, 500, 300, 0, true, 300, 150},
        {1000, 500, 300, 0, false, 300, 150},
        {1000, 500, 300, 500, false, 300, 500},
        {1001, 500, 100, 0, false, 100, 50},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.srcW << "x" << r.srcH << " to " << r.width << "x"
                                        << r.height << (r.keepAspect ? " keep" : ""));
        const DImage src(r.srcW, r.srcH, 8, 1);
        const DImage out = src.resample(r.width, r.height, ResampleNearest, r.keepAspect);
        EXPECT_EQ(out.width(), r.expectW);
        EXPECT_EQ(out.height(), r.expectH);
        EXPECT_FALSE(out.isEmpty());
    }
}

TEST(DImageResample, OwnSizeOrZeroGivesSharedCopy)
{
    DImage src = makeImage<uint8_t>(20, 10, 1, kov::PixelUnsigned);
    src.tags().setTag("a", "b");
    for (const auto &size : {std::pair<unsigned, unsigned>{20, 10}, {0, 0}}) {
        const DImage out = src.resample(size.first, size.second, ResampleBicubic, false);
        EXPECT_EQ(out.bitmapIndex(), src.bitmapIndex());
        EXPECT_EQ(out.bitmap()->refCount, 2u);
        EXPECT_EQ(out.tags().getTag("a"), "b");
    }
}

TEST(DImageResample, FittedToOwnSizeStillMakesNewImage)
{
    const DImage src = makeImage<uint8_t>(80, 60, 1, kov::PixelUnsigned);
    for (ResampleMethod method : {ResampleNearest, ResampleBilinear, ResampleBicubic}) {
        SCOPED_TRACE(method);
        const DImage out = src.resample(80, 90, method, true);
        ASSERT_EQ(out.width(), 80u);
        ASSERT_EQ(out.height(), 60u);
        EXPECT_NE(out.bitmapIndex(), src.bitmapIndex());
        if (method == ResampleBicubic)
            EXPECT_NE(planeOf<uint8_t>(out, 0), planeOf<uint8_t>(src, 0));   // smoothed
        else
            EXPECT_EQ(planeOf<uint8_t>(out, 0), planeOf<uint8_t>(src, 0));
    }
}

TEST(DImageResample, SideOfZeroGivesImageWithoutSamples)
{
    const DImage src(10000, 1, 8, 1);
    const DImage out = src.resample(100, 0, ResampleBicubic, false);
    EXPECT_EQ(out.width(), 100u);
    EXPECT_EQ(out.height(), 0u);
    EXPECT_TRUE(out.isEmpty());
}

TEST(DImageResample, CarriesDescriptionAndScalesResolution)
{
    DImage src = makeImage<int16_t>(1000, 4, 2, kov::PixelSigned);
    ImageInfo &info = src.bitmap()->info;
    info.imageMode = kov::ImageModeIndexed;
    info.paletteSize = 2;
    info.palette[1] = 0xFF112233u;
    info.resUnits = 5;
    info.xRes = 0.5;
    static const char kName[] = "DAPI";
    info.channelsDescription[1].name = kName;
    src.tags().setTagDouble("pixel_resolution_x", 0.5);
    src.tags().setTagDouble("pixel_resolution_y", 3.0);
    src.tags().setTag("objective", "x40");

    const DImage out = src.resample(250, 2, ResampleBilinear, false);
    ASSERT_FALSE(out.isEmpty());
    const ImageInfo &o = out.bitmap()->info;
    EXPECT_EQ(o.width, 250u);
    EXPECT_EQ(o.height, 2u);
    EXPECT_EQ(o.channels, 2u);
    EXPECT_EQ(o.depth, 16u);
    EXPECT_EQ(o.pixelType, unsigned(kov::PixelSigned));
    EXPECT_EQ(o.imageMode, unsigned(kov::ImageModeIndexed));
    EXPECT_EQ(o.paletteSize, 2u);
    EXPECT_EQ(o.palette[1], 0xFF112233u);
    EXPECT_EQ(o.resUnits, 5u);
    EXPECT_EQ(o.xRes, 0.5);
    EXPECT_STREQ(o.channelsDescription[1].name, "DAPI");
    EXPECT_EQ(out.tags().getTag("pixel_resolution_x"), "2");
    EXPECT_EQ(out.tags().getTag("pixel_resolution_y"), "6");
    EXPECT_EQ(out.tags().getTag("objective"), "x40");

    // The source is untouched, tags included.
    EXPECT_EQ(src.width(), 1000u);
    EXPECT_EQ(src.tags().getTag("pixel_resolution_x"), "0.5");
}

// Every channel of every sample type goes through its own plane operation:
// the image matches resamplePlane on each plane.
template <typename T>
void checkChannelsMatchPlanes(unsigned pixelType)
{
    const DImage src = makeImage<T>(31, 17, 3, pixelType);
    for (ResampleMethod method : {ResampleNearest, ResampleBilinear, ResampleBicubic}) {
        SCOPED_TRACE(method);
        const DImage out = src.resample(12, 40, method, false);
        ASSERT_FALSE(out.isEmpty());
        EXPECT_EQ(out.pixelType(), pixelType);
        for (int c = 0; c < 3; ++c) {
            std::vector<T> expected(12 * 40);
            ASSERT_TRUE(resamplePlane(expected.data(), 12, 40, 12,
                                      reinterpret_cast<const T *>(src.plane(c)), 31, 17, 31, method));
            EXPECT_EQ(0, std::memcmp(planeOf<T>(out, c).data(), expected.data(),
                                     expected.size() * sizeof(T)))
                << "channel " << c;
        }
        EXPECT_NE(planeOf<T>(out, 0), planeOf<T>(out, 1));
    }
}

TEST(DImageResample, EverySampleTypeAndChannel)
{
    checkChannelsMatchPlanes<uint8_t>(kov::PixelUnsigned);
    checkChannelsMatchPlanes<uint16_t>(kov::PixelUnsigned);
    checkChannelsMatchPlanes<uint32_t>(kov::PixelUnsigned);
    checkChannelsMatchPlanes<int8_t>(kov::PixelSigned);
    checkChannelsMatchPlanes<int16_t>(kov::PixelSigned);
    checkChannelsMatchPlanes<int32_t>(kov::PixelSigned);
    checkChannelsMatchPlanes<float>(kov::PixelFloat);
    checkChannelsMatchPlanes<double>(kov::PixelFloat);
}

TEST(DImageResample, PackedDepthKeepsDepthAndGetsZeros)
{
    DImage src(9, 4, 12, 1);
    ASSERT_FALSE(src.isEmpty());
    std::memset(src.plane(0), 0xFF, src.bytesPerLine() * src.height());
    const DImage out = src.resample(5, 3, ResampleBicubic, false);
    ASSERT_FALSE(out.isEmpty());
    EXPECT_EQ(out.depth(), 12u);
    EXPECT_EQ(out.width(), 5u);
    EXPECT_EQ(out.height(), 3u);
    const size_t bytes = out.bytesPerLine() * out.height();
    EXPECT_EQ(std::vector<uint8_t>(out.plane(0), out.plane(0) + bytes), std::vector<uint8_t>(bytes, 0));
}

TEST(DImageResample, WithoutBitmapGivesEmptyImage)
{
    DImage src;
    src.attachBitmap(nullptr);
    const DImage out = src.resample(10, 10, ResampleBilinear, false);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_EQ(out.width(), 0u);
}

TEST(DImageResample, RefusedTargetGivesEmptyImageWithDescription)
{
    // 2^31 bytes or more per plane is refused by the allocation.
    const DImage src = makeImage<uint16_t>(4, 4, 1, kov::PixelUnsigned);
    const DImage out = src.resample(70000, 70000, ResampleBilinear, false);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_EQ(out.width(), 70000u);
    EXPECT_EQ(out.depth(), 16u);
}

} // namespace
