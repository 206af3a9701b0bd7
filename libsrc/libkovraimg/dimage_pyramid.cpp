// Resizing in two stages: strong reductions of large images first go down
// the levels of a pyramid of 2 x 2 averages, made only as far as the target
// needs, and only the last step, from the nearest level that still covers
// the target, is filtered. The averaging reads each source sample once, while
// a filtered reduction by k visits about k source samples per output sample
// and axis.
//
// DImage::resampleViaPyramid resizes one image that way; DImageStack::resize
// resizes every page of a stack with it and resamples the stack along Z by
// resizing its XZ slices.

#include "dimage.h"
#include "dimage_ops_p.h"
#include "dimagepyramid.h"
#include "dimagestack.h"
#include "dresample.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Reductions weaker than this go straight to the filter.
constexpr double kPyramidMinRatio = 1.9;
// Sources at most this wide and tall go straight to the filter.
constexpr uint32_t kPyramidMinSourceSide = 4096;

// The ratio between the larger and the smaller of two sides; at least 1
// whether the side shrinks or grows. Neither side may be 0.
double sideRatio(uint32_t a, uint32_t b)
{
    return static_cast<double>(std::max(a, b)) / static_cast<double>(std::min(a, b));
}

// The level that DImagePyramid::coarsestLevelCovering would choose for the
// target in a pyramid built from the image, without making the levels below
// it: level sizes only fall, so the first level that covers neither side of
// the target ends the search, and its size is known before it is made.
// Levels end where a pyramid's end, at a smaller side of kMinLevelSide; a
// level that cannot be made is empty and covers nothing. At most two levels
// are held at a time.
DImage coarsestLevelCovering(const DImage &image, uint32_t width, uint32_t height)
{
    const auto covers = [=](uint32_t w, uint32_t h) { return w >= width || h >= height; };
    DImage level = image;
    while (std::min(level.width(), level.height()) > DImagePyramid::kMinLevelSide
           && covers(level.width() / 2, level.height() / 2)) {
        const DImage half = level.halfSize();
        if (!covers(half.width(), half.height()))
            break;
        level = half;
    }
    return level;
}

} // namespace

DImage DImage::resampleViaPyramid(unsigned int width, unsigned int height, ResampleMethod method,
                                  bool keepAspect) const
{
    if (!m_bitmap)
        return DImage();
    const uint32_t srcW = m_bitmap->info.width;
    const uint32_t srcH = m_bitmap->info.height;
    if ((width == srcW && height == srcH) || (width == 0 && height == 0))
        return *this;
    uint32_t targetW = width;
    uint32_t targetH = height;
    resampleTargetSize(srcW, srcH, targetW, targetH, keepAspect);

    // The plain path is exactly DImage::resample with the caller's request.
    const bool direct = targetW == 0 || targetH == 0 || srcW == 0 || srcH == 0
                        || (srcW <= kPyramidMinSourceSide && srcH <= kPyramidMinSourceSide)
                        || (targetW >= srcW && targetH >= srcH)
                        || std::max(sideRatio(srcW, targetW), sideRatio(srcH, targetH))
                               < kPyramidMinRatio;
    if (direct)
        return resample(width, height, method, keepAspect);

    try {
        DImage result;
        {
            const DImage level = coarsestLevelCovering(*this, targetW, targetH);
            if (level.isEmpty())
                return resample(width, height, method, keepAspect);
            // The size is already final: the level's halvings drop fractions,
            // so fitting its aspect ratio again could move a side.
            result = level.resample(targetW, targetH, method, false);
        }
        // A level of exactly the target size comes back shared, but with the
        // level gone the result holds it alone; level 0, the source, never
        // has the target size here, so its description is not touched.
        ImageBitmap *out = result.m_bitmap;
        if (!out)
            return result;
        out->info = m_bitmap->info;
        out->info.width = targetW;
        out->info.height = targetH;
        DTagMap tags(m_tags);
        kov::detail::scaleResolutionTags(tags, srcW, srcH, targetW, targetH);
        result.m_tags.swap(tags);
        return result;
    } catch (const std::bad_alloc &) {
        return DImage();
    }
}

void DImageStack::resize(unsigned int width, unsigned int height, unsigned int pageCount,
                         ResampleMethod method, bool keepAspect)
{
    if (m_pages.empty())
        return;

    if ((width != 0 || height != 0)
        && (width != m_pages[0].width() || height != m_pages[0].height())) {
        for (size_t i = 0; i < m_pages.size(); ++i) {
            reportProgress(static_cast<uint32_t>(i), static_cast<uint32_t>(m_pages.size()),
                           "Interpolating X/Y");
            if (i >= m_pages.size())
                break;
            m_pages[i] = m_pages[i].resampleViaPyramid(width, height, method, keepAspect);
        }
    }

    if (pageCount == 0 || pageCount == m_pages.size() || m_pages.empty())
        return;
    // Rows are copied page by page with page 0's layout; packed samples are
    // not resampled and would come back as zeros.
    if (!pagesMatchPageZero(true) || m_pages[0].isEmpty() || m_pages[0].hasPackedDepth())
        return;

    try {
        const DImage first = m_pages[0];
        const unsigned int rows = first.height();
        const unsigned int columns = first.width();
        const unsigned int channels = first.channels();
        const uint64_t stride = first.bytesPerLine();

        std::vector<DImage> pages;
        pages.reserve(pageCount);
        for (unsigned int k = 0; k < pageCount; ++k) {
            pages.push_back(first.deepCopy());
            if (pages.back().isEmpty())
                return;
        }
        for (unsigned int r = 0; r < rows; ++r) {
            reportProgress(r, rows, "Interpolating Z");
            const DImage slice = xzSlice(r);
            if (slice.width() != columns || slice.channels() != channels
                || slice.depth() != first.depth())
                return;
            const DImage along = slice.resampleViaPyramid(columns, pageCount, method, false);
            if (along.isEmpty() || along.width() != columns || along.height() != pageCount)
                return;
            for (unsigned int k = 0; k < pageCount; ++k) {
                for (unsigned int c = 0; c < channels; ++c) {
                    std::memcpy(pages[k].plane(static_cast<int>(c)) + uint64_t(r) * stride,
                                along.plane(static_cast<int>(c)) + uint64_t(k) * stride, stride);
                }
            }
        }
        m_pages.swap(pages);
    } catch (const std::bad_alloc &) {
    }
}
