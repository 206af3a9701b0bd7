// The image value: sharing through the bitmap registry, geometry and
// allocation limits, in-place fill through shared bitmaps, tag handling on
// copy and assignment, column and interleaved-line access, palette limits.

#include "dimage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

size_t registrySize()
{
    return bitmapRegistry().size();
}

// Sample i of channel c as a double, read by the image's (depth, pixelType).
double sampleAt(const DImage &image, int c, uint64_t i)
{
    const uint8_t *p = image.plane(c);
    switch (image.depth() * 10 + image.pixelType()) {
    case 81: return reinterpret_cast<const uint8_t *>(p)[i];
    case 161: return reinterpret_cast<const uint16_t *>(p)[i];
    case 321: return reinterpret_cast<const uint32_t *>(p)[i];
    case 82: return reinterpret_cast<const int8_t *>(p)[i];
    case 162: return reinterpret_cast<const int16_t *>(p)[i];
    case 322: return reinterpret_cast<const int32_t *>(p)[i];
    case 323: return reinterpret_cast<const float *>(p)[i];
    case 643: return reinterpret_cast<const double *>(p)[i];
    default: ADD_FAILURE() << "no sample type for this image"; return 0;
    }
}

DImage makeImage(unsigned int width, unsigned int height, unsigned int depth,
                 unsigned int channels, unsigned int pixelType = kov::PixelUnsigned)
{
    DImage image(width, height, depth, channels);
    EXPECT_FALSE(image.isEmpty());
    image.bitmap()->info.pixelType = pixelType;
    return image;
}

// ---- registry lifecycle -------------------------------------------------------------

TEST(DImageRegistry, NewImageIsRegisteredLastWithOneReferenceAndNoPlanes)
{
    const size_t before = registrySize();
    DImage image;
    ASSERT_NE(image.bitmap(), nullptr);
    EXPECT_EQ(registrySize(), before + 1);
    EXPECT_EQ(image.bitmapIndex(), int(registrySize()) - 1);
    EXPECT_EQ(image.bitmap()->refCount, 1u);
    EXPECT_TRUE(image.isEmpty());
    for (void *plane : image.bitmap()->bits)
        ASSERT_EQ(plane, nullptr);
    const ImageInfo &info = *image.imageInfo();
    EXPECT_EQ(info.width, 0u);
    EXPECT_EQ(info.channels, 0u);
    EXPECT_EQ(info.pixelType, 1u);
    EXPECT_EQ(info.zsize, 1u);
    EXPECT_EQ(info.dimensionCount, 3u);
    EXPECT_TRUE(image.tags().empty());
}

TEST(DImageRegistry, CopiesShareUntilTheLastOneFreesAndLaterRecordsMoveDown)
{
    const size_t before = registrySize();
    auto first = std::make_unique<DImage>(4, 3, 8, 2);
    DImage later;
    const int firstIndex = first->bitmapIndex();
    const int laterIndex = later.bitmapIndex();
    ASSERT_EQ(laterIndex, firstIndex + 1);
    ImageBitmap *record = first->bitmap();
    uint8_t *plane0 = first->plane(0);

    auto copy = std::make_unique<DImage>(*first);
    EXPECT_EQ(copy->bitmap(), record);
    EXPECT_EQ(record->refCount, 2u);
    EXPECT_EQ(registrySize(), before + 2);

    first.reset();
    EXPECT_EQ(record->refCount, 1u);
    EXPECT_EQ(copy->plane(0), plane0);
    plane0[11] = 7; // still owned: ASan would object to a freed plane
    EXPECT_EQ(copy->bitmapIndex(), firstIndex);

    copy.reset();
    EXPECT_EQ(registrySize(), before + 1);
    EXPECT_EQ(later.bitmapIndex(), laterIndex - 1);
}

TEST(DImageRegistry, AssignmentMovesTheReferenceAndReleasesTheOldRecord)
{
    DImage source(2, 2, 8, 1);
    DImage target(2, 2, 16, 1);
    const size_t before = registrySize();
    target = source;
    EXPECT_EQ(target.bitmap(), source.bitmap());
    EXPECT_EQ(source.bitmap()->refCount, 2u);
    EXPECT_EQ(registrySize(), before - 1); // target's own record was its last reference

    DImage &alias = target;
    target = alias;
    EXPECT_EQ(source.bitmap()->refCount, 2u);

    // Re-attaching the record an image holds alone must not free it first.
    DImage alone(2, 2, 8, 1);
    ImageBitmap *record = alone.bitmap();
    alone.attachBitmap(record);
    EXPECT_EQ(alone.bitmap(), record);
    EXPECT_EQ(record->refCount, 1u);
    EXPECT_NE(alone.plane(0), nullptr);
}

// Releases from the front, the middle, the back and in a scattered order
// must leave every survivor's index equal to its position in the list, the
// list in creation order, as a plain list with erasure would.
TEST(DImageRegistry, IndexesFollowReleasesInAnyOrder)
{
    struct Order {
        const char *name;
        std::vector<size_t> (*releases)(size_t n);
    };
    const Order orders[] = {
        {"front first", [](size_t n) { std::vector<size_t> r; for (size_t i = 0; i < n; ++i) r.push_back(i); return r; }},
        {"back first", [](size_t n) { std::vector<size_t> r; for (size_t i = n; i-- > 0;) r.push_back(i); return r; }},
        {"scattered", [](size_t n) { std::vector<size_t> r; for (size_t i = 0; i < n; ++i) r.push_back(i * 37 % n); return r; }},
    };
    constexpr size_t kImages = 300;   // coprime with 37
    for (const Order &order : orders) {
        SCOPED_TRACE(order.name);
        const size_t base = registrySize();
        std::vector<std::unique_ptr<DImage>> images;
        for (size_t i = 0; i < kImages; ++i)
            images.push_back(std::make_unique<DImage>());
        size_t step = 0;
        for (size_t victim : order.releases(kImages)) {
            images[victim].reset();
            if (++step % 7 != 0 && step != kImages)
                continue;
            std::vector<ImageBitmap *> alive;
            for (const auto &image : images)
                if (image)
                    alive.push_back(image->bitmap());
            // A fresh image lands last and a copy shares its record's index.
            DImage fresh;
            ASSERT_EQ(fresh.bitmapIndex(), static_cast<int>(base + alive.size()));
            ASSERT_EQ(registrySize(), base + alive.size() + 1);
            for (size_t i = 0; i < alive.size(); ++i) {
                ASSERT_EQ(bitmapRegistryIndex(alive[i]), static_cast<int>(base + i));
                ASSERT_EQ(bitmapRegistry()[base + i], alive[i]);
            }
        }
        EXPECT_EQ(registrySize(), base);
    }
}

TEST(DImageRegistry, UnregisteredAttachLeavesNoRecordAndDefaultQueries)
{
    ImageBitmap foreign{};
    initBitmap(&foreign);
    foreign.info.width = 5;
    foreign.info.channels = 1;

    DImage image(5, 5, 8, 1);
    const size_t before = registrySize();
    image.attachBitmap(&foreign);
    EXPECT_EQ(registrySize(), before - 1);
    EXPECT_EQ(image.bitmap(), nullptr);
    EXPECT_EQ(image.bitmapIndex(), -1);
    EXPECT_EQ(bitmapRegistryIndex(nullptr), -1);
    EXPECT_EQ(image.width(), 0u);
    EXPECT_EQ(image.height(), 0u);
    EXPECT_EQ(image.depth(), 0u);
    EXPECT_EQ(image.channels(), 0u);
    EXPECT_EQ(image.pixelType(), 1u);
    EXPECT_EQ(image.bytesPerLine(), 0u);
    EXPECT_EQ(image.plane(0), nullptr);
    EXPECT_TRUE(image.isEmpty());
    EXPECT_TRUE(image.infoText().empty());
    EXPECT_EQ(image.interleavedLine(0), nullptr);
    image.fill(3);
    image.setPaletteSize(4);

    DImage copy(image); // copying an image without a record gives another one
    EXPECT_EQ(copy.bitmap(), nullptr);
    EXPECT_EQ(registrySize(), before - 1);
}

TEST(DImageRegistry, SharedPlaneBlockIsFreedOnce)
{
    DImage image(8, 8, 8, 1);
    ImageBitmap *record = image.bitmap();
    record->bits[1] = record->bits[0];
    record->bits[2] = record->bits[0];
    record->info.channels = 3;
    image.fill(9);
    EXPECT_EQ(sampleAt(image, 2, 63), 9.0);
    // Destruction frees the block; ASan reports a double free otherwise.
}

// ---- geometry and allocation ----------------------------------------------------------

struct GeometryCase {
    unsigned int width, height, depth, channels;
    uint64_t bytesPerLine;
    bool packed;
};

TEST(DImageAllocate, GeometryOfAllocatedImages)
{
    const GeometryCase cases[] = {
        {640, 480, 16, 3, 1280, false},
        {9, 2, 1, 1, 2, true},
        {3, 4, 12, 2, 5, true},
        {5, 1, 4, 1, 3, true},
        {7, 3, 64, 1, 56, false},
        {1, 1, 8, 512, 1, false},
    };
    for (const GeometryCase &g : cases) {
        SCOPED_TRACE(std::to_string(g.width) + "x" + std::to_string(g.height) + "x" +
                     std::to_string(g.depth) + "x" + std::to_string(g.channels));
        DImage image(g.width, g.height, g.depth, g.channels);
        EXPECT_EQ(image.width(), g.width);
        EXPECT_EQ(image.height(), g.height);
        EXPECT_EQ(image.depth(), g.depth);
        EXPECT_EQ(image.channels(), g.channels);
        EXPECT_EQ(image.pixelType(), 1u);
        EXPECT_EQ(image.bytesPerLine(), g.bytesPerLine);
        EXPECT_EQ(image.numPixels(), uint64_t(g.width) * g.height);
        EXPECT_EQ(image.hasPackedDepth(), g.packed);
        EXPECT_TRUE(image.tags().empty());
        EXPECT_EQ(planeSizeInBytes(image.bitmap()), g.bytesPerLine * g.height);
        std::set<uint8_t *> planes;
        for (unsigned int c = 0; c < g.channels; ++c) {
            uint8_t *plane = image.plane(int(c));
            ASSERT_NE(plane, nullptr);
            planes.insert(plane);
            const uint64_t size = g.bytesPerLine * g.height;
            for (uint64_t i = 0; i < size; ++i)
                ASSERT_EQ(plane[i], 0) << "planes start zero-filled";
        }
        EXPECT_EQ(planes.size(), g.channels) << "every channel has a block of its own";
    }
}

TEST(DImageAllocate, RefusedGeometryFailsLikeAnAllocationFailure)
{
    struct Refused {
        const char *name;
        unsigned int width, height, depth, channels;
    };
    const Refused cases[] = {
        {"513 channels", 1, 1, 8, 513},
        {"row of 2^32 bits", 0x10000000u, 1, 16, 1},
        {"plane of 2^31 bytes", 65536, 32768, 8, 1},
    };
    for (const Refused &r : cases) {
        SCOPED_TRACE(r.name);
        DImage image;
        image.tags().setTag("kept", "no");
        const size_t before = registrySize();
        EXPECT_EQ(image.allocate(r.width, r.height, r.channels, r.depth), 1);
        EXPECT_EQ(registrySize(), before) << "a new record replaced the old one";
        ASSERT_NE(image.bitmap(), nullptr);
        EXPECT_GE(image.bitmapIndex(), 0);
        EXPECT_TRUE(image.isEmpty());
        EXPECT_EQ(image.width(), 0u);
        EXPECT_EQ(image.channels(), 0u);
        EXPECT_EQ(image.depth(), 0u);
        EXPECT_TRUE(image.tags().empty());
        for (void *plane : image.bitmap()->bits)
            ASSERT_EQ(plane, nullptr);
    }
}

TEST(DImageAllocate, ReplacesOnlyThisValuesBitmapAndClearsTags)
{
    DImage image(4, 4, 8, 1);
    image.fill(5);
    image.tags().setTag("a", "1");
    image.bitmap()->info.pixelType = kov::PixelSigned;
    DImage copy = image;

    EXPECT_EQ(image.allocate(2, 2, 3, 16), 0);
    EXPECT_NE(image.bitmap(), copy.bitmap());
    EXPECT_EQ(copy.bitmap()->refCount, 1u);
    EXPECT_EQ(sampleAt(copy, 0, 15), 5.0);
    EXPECT_TRUE(image.tags().empty());
    EXPECT_EQ(image.pixelType(), 1u);
    EXPECT_EQ(copy.tags().getTag("a"), "1");

    image.clear();
    EXPECT_TRUE(image.isEmpty());
    EXPECT_EQ(image.channels(), 0u);
}

TEST(DImageQueries, PlaneClampsToTheLastChannel)
{
    DImage image(3, 3, 8, 3);
    EXPECT_EQ(image.plane(7), image.plane(2));
    EXPECT_EQ(image.plane(-1), image.plane(0));
    EXPECT_NE(image.plane(1), image.plane(2));
    EXPECT_EQ(DImage().plane(0), nullptr);
}

TEST(DImageQueries, InfoTextDescribesTheRecord)
{
    DImage image(640, 480, 16, 3);
    const std::string text = image.infoText();
    EXPECT_NE(text.find("channels: 3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("width: 640\n"), std::string::npos) << text;
    EXPECT_NE(text.find("depth: 16\n"), std::string::npos) << text;
}

// ---- sharing and tags -------------------------------------------------------------------

TEST(DImageSharing, FillOfACopyIsSeenByTheOriginal)
{
    DImage original(6, 2, 16, 2);
    DImage copy(original);
    copy.fill(1234);
    for (int c = 0; c < 2; ++c)
        for (uint64_t i = 0; i < original.numPixels(); ++i)
            ASSERT_EQ(sampleAt(original, c, i), 1234.0);
}

TEST(DImageSharing, TagsFollowCopiesButATaglessSourceKeepsTheTargetsTags)
{
    DImage tagged(2, 2, 8, 1);
    tagged.tags().setTag("pixel_resolution_x", "0.500000");
    DImage copy(tagged);
    EXPECT_EQ(copy.tags().getTag("pixel_resolution_x"), "0.500000");

    DImage tagless(3, 1, 8, 1);
    tagless.fill(42);
    copy = tagless;
    EXPECT_EQ(copy.bitmap(), tagless.bitmap());
    EXPECT_EQ(sampleAt(copy, 0, 2), 42.0);
    EXPECT_EQ(copy.tags().getTag("pixel_resolution_x"), "0.500000");
    EXPECT_EQ(copy.tags().size(), 1u);

    DImage other(1, 1, 8, 1);
    other.tags().setTag("format", "TIFF");
    copy = other;
    EXPECT_EQ(copy.tags().getTag("format"), "TIFF");
    EXPECT_FALSE(copy.tags().hasTag("pixel_resolution_x"));
}

// ---- fill ------------------------------------------------------------------------------

struct FillCase {
    unsigned int depth, pixelType;
    double value, expected;
};

TEST(DImageFill, ConvertsTheValueToEachSampleType)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const FillCase cases[] = {
        {8, 1, 200.9, 200},
        {16, 1, 65535, 65535},
        {32, 1, 4000000000.7, 4000000000.0},
        {8, 2, -1.7, -1},
        {16, 2, -1.7, -1},
        {32, 2, -2147483648.0, -2147483648.0},
        {32, 3, 0.1, double(0.1f)},
        {64, 3, 0.1, 0.1},
        // Outside the type's range: saturated, never an undefined conversion.
        {8, 1, 300, 255},
        {8, 1, -5, 0},
        {16, 2, 1e9, 32767},
        {32, 1, nan, 0},
    };
    for (const FillCase &f : cases) {
        SCOPED_TRACE("depth " + std::to_string(f.depth) + " type " + std::to_string(f.pixelType) +
                     " value " + std::to_string(f.value));
        DImage image = makeImage(5, 3, f.depth, 2, f.pixelType);
        image.fill(f.value);
        for (int c = 0; c < 2; ++c)
            for (uint64_t i = 0; i < image.numPixels(); ++i)
                ASSERT_EQ(sampleAt(image, c, i), f.expected) << "channel " << c << " sample " << i;
    }
}

TEST(DImageFill, OtherDepthAndTypePairsStayUnchanged)
{
    const struct {
        unsigned int depth, pixelType;
    } cases[] = {{1, 1}, {4, 1}, {12, 1}, {64, 1}, {16, 3}, {8, 0}};
    for (const auto &p : cases) {
        SCOPED_TRACE("depth " + std::to_string(p.depth) + " type " + std::to_string(p.pixelType));
        DImage image = makeImage(7, 2, p.depth, 1, p.pixelType);
        const uint64_t size = image.bytesPerLine() * image.height();
        std::memset(image.plane(0), 0xAB, size);
        image.fill(-1.7);
        for (uint64_t i = 0; i < size; ++i)
            ASSERT_EQ(image.plane(0)[i], 0xAB);
    }
}

// ---- column and interleaved line ------------------------------------------------------

TEST(DImageColumn, CopiesOneElementPerRowBySampleSize)
{
    const struct {
        unsigned int depth, pixelType;
        bool copies;
    } cases[] = {{8, 2, true}, {16, 1, true}, {32, 3, true}, {64, 3, true}, {64, 1, false},
                 {12, 1, false}};
    for (const auto &k : cases) {
        SCOPED_TRACE("depth " + std::to_string(k.depth) + " type " + std::to_string(k.pixelType));
        DImage image = makeImage(4, 3, k.depth, 2, k.pixelType);
        const uint64_t stride = image.bytesPerLine();
        const unsigned int bytes = k.depth / 8;
        for (unsigned int y = 0; y < 3; ++y)
            for (uint64_t b = 0; b < stride; ++b)
                image.plane(1)[y * stride + b] = uint8_t(y * 64 + b);
        std::vector<uint8_t> out(3 * 8, 0xEE);
        EXPECT_EQ(image.column(1, 2, out.data()), k.copies);
        if (!k.copies) {
            EXPECT_EQ(out[0], 0xEE);
            continue;
        }
        for (unsigned int y = 0; y < 3; ++y) {
            for (unsigned int b = 0; b < bytes; ++b) {
                ASSERT_EQ(out[y * bytes + b], uint8_t(y * 64 + 2 * bytes + b)) << "row " << y;
            }
        }
    }

    DImage image(4, 3, 8, 2);
    uint8_t out[3];
    EXPECT_FALSE(image.column(2, 0, out));
    EXPECT_FALSE(image.column(0, 4, out));
}

TEST(DImageInterleavedLine, SpreadsUpToThreeChannelsOverRgbBytes)
{
    for (unsigned int channels : {1u, 2u, 4u}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        DImage image(5, 2, 8, channels);
        for (unsigned int c = 0; c < channels; ++c)
            for (unsigned int i = 0; i < 10; ++i)
                image.plane(int(c))[i] = uint8_t(100 * (c + 1) % 256 + i);
        const uint8_t *line = image.interleavedLine(1);
        ASSERT_NE(line, nullptr);
        for (unsigned int x = 0; x < 5; ++x) {
            for (unsigned int c = 0; c < 3; ++c) {
                const uint8_t expected = c < channels ? uint8_t(100 * (c + 1) % 256 + 5 + x) : 0;
                ASSERT_EQ(line[3 * x + c], expected) << "x " << x << " c " << c;
            }
        }
    }
}

TEST(DImageInterleavedLine, NullForOtherDepthsAndRowsOutOfRange)
{
    DImage wide(4, 2, 16, 3);
    EXPECT_EQ(wide.interleavedLine(0), nullptr);
    DImage bytes(4, 2, 8, 3);
    EXPECT_EQ(bytes.interleavedLine(2), nullptr);
    EXPECT_NE(bytes.interleavedLine(1), nullptr);
}

// ---- palette ---------------------------------------------------------------------------

TEST(DImagePalette, SizeAndEntriesAreBoundedAndShared)
{
    DImage image(2, 2, 8, 1);
    DImage copy(image);
    image.setPaletteSize(2);
    image.setPaletteSize(257);
    EXPECT_EQ(copy.imageInfo()->paletteSize, 2u);

    image.setPaletteEntry(1, 0x00FF8000u);
    image.setPaletteEntry(2, 0xFFFFFFFFu);
    EXPECT_EQ(copy.imageInfo()->palette[1], 0x00FF8000u);
    EXPECT_EQ(copy.imageInfo()->palette[2], 0u);

    image.setPaletteSize(256);
    EXPECT_EQ(copy.imageInfo()->paletteSize, 256u);
}

} // namespace
