// DImageStack: regions in three dimensions, slices across the pages,
// projections and the histograms of the whole stack.
//
// Everything that walks a row or a column through all pages checks first
// that every page has page 0's geometry: a stack read from a file may mix
// page sizes, and a row of page 0 is no row of a smaller page.

#include "dimagestack.h"

#include <cmath>
#include <cstring>
#include <new>

#include "dhistogramlist.h"

namespace {

// floor(value + 0.5) clamped to [0, upper]; NaN gives 0.
unsigned int roundClamped(double value, unsigned int upper)
{
    const double rounded = std::floor(value + 0.5);
    if (!(rounded > 0.0))
        return 0;
    if (rounded >= static_cast<double>(upper))
        return upper;
    return static_cast<unsigned int>(rounded);
}

// A slice of `width` x `rows` with page 0's channels, depth and pixel type.
DImage allocateSlice(const DImage &first, unsigned int width, unsigned int rows)
{
    DImage slice;
    if (slice.allocate(width, rows, first.channels(), first.depth()) != 0)
        return DImage();
    slice.bitmap()->info.pixelType = first.pixelType();
    return slice;
}

} // namespace

// ---- regions ------------------------------------------------------------------------------------

bool DImageStack::roi(unsigned int x, unsigned int y, unsigned int z, unsigned int width,
                      unsigned int height, unsigned int depth)
{
    if (isEmpty() || !pagesMatchPageZero(false))
        return false;
    const unsigned int fullW = m_pages[0].width();
    const unsigned int fullH = m_pages[0].height();
    const unsigned int count = size();

    if (x >= fullW)
        x = 0;
    if (y >= fullH)
        y = 0;
    if (z >= count)
        z = 0;
    // 0 means "to the end" on all three axes; written as "w > W - x" so that
    // no sum can wrap.
    if (width == 0 || width > fullW - x)
        width = fullW - x;
    if (height == 0 || height > fullH - y)
        height = fullH - y;
    if (depth == 0 || depth > count - z)
        depth = count - z;

    try {
        // Copied into a new list rather than erased: erasing shifts pages by
        // assignment, which keeps the tags of the page overwritten when the
        // one moving in has none.
        std::vector<DImage> kept(m_pages.begin() + z, m_pages.begin() + (size_t(z) + depth));
        m_pages.swap(kept);
    } catch (...) {
        return false;
    }
    if (x == 0 && y == 0 && width == fullW && height == fullH)
        return true;
    for (size_t i = 0; i < m_pages.size(); ++i) {
        reportProgress(static_cast<uint32_t>(i), static_cast<uint32_t>(m_pages.size()), "ROI");
        if (i >= m_pages.size())
            break;
        m_pages[i] = m_pages[i].roi(x, y, width, height);
    }
    return true;
}

DImageStack DImageStack::roiCopy(double x, double y, double z, double width, double height,
                                 double depth) const
{
    if (isEmpty() || !pagesMatchPageZero(false))
        return DImageStack();
    const unsigned int fullW = m_pages[0].width();
    const unsigned int fullH = m_pages[0].height();
    const unsigned int count = size();
    if (fullW == 0 || fullH == 0)
        return DImageStack();
    if (x == 0 && y == 0 && z == 0 && width == fullW && height == fullH && depth == count)
        return deepCopy();

    const unsigned int rx = roundClamped(x, fullW - 1);
    const unsigned int ry = roundClamped(y, fullH - 1);
    const unsigned int rz = roundClamped(z, count - 1);
    const unsigned int rw = roundClamped(width, fullW - rx);
    const unsigned int rh = roundClamped(height, fullH - ry);
    const unsigned int rd = roundClamped(depth, count - rz);

    DImageStack result;
    try {
        result.m_pages.reserve(rd);
        for (unsigned int i = rz; i < rz + rd; ++i)
            result.m_pages.push_back(m_pages[i].roi(rx, ry, rw, rh));
    } catch (const std::bad_alloc &) {
        return DImageStack();
    }
    return result;
}

// ---- slices -------------------------------------------------------------------------------------

DImage DImageStack::xzSlice(unsigned int row) const
{
    if (m_pages.empty() || row >= m_pages[0].height() || !pagesMatchPageZero(true))
        return DImage();
    const DImage &first = m_pages[0];
    DImage slice = allocateSlice(first, first.width(), size());
    if (slice.isEmpty())
        return DImage();
    const uint64_t stride = first.bytesPerLine();
    for (unsigned int c = 0; c < first.channels(); ++c) {
        uint8_t *target = slice.plane(static_cast<int>(c));
        for (size_t i = 0; i < m_pages.size(); ++i) {
            const uint8_t *source = m_pages[i].plane(static_cast<int>(c));
            if (source)
                std::memcpy(target + i * stride, source + uint64_t(row) * stride, stride);
        }
    }
    return slice;
}

DImage DImageStack::yzSlice(unsigned int column) const
{
    if (m_pages.empty() || column >= m_pages[0].width() || !pagesMatchPageZero(true))
        return DImage();
    const DImage &first = m_pages[0];
    if (first.hasPackedDepth())
        return DImage();
    DImage slice = allocateSlice(first, first.height(), size());
    if (slice.isEmpty())
        return DImage();
    const uint64_t stride = slice.bytesPerLine();
    for (unsigned int c = 0; c < first.channels(); ++c) {
        uint8_t *target = slice.plane(static_cast<int>(c));
        for (size_t i = 0; i < m_pages.size(); ++i) {
            // Fails only for depths the column reader does not know; the
            // slice would hold zeros for that page.
            const DImage &page = m_pages[i];
            if (page.plane(static_cast<int>(c)) && !page.column(c, column, target + i * stride))
                return DImage();
        }
    }
    return slice;
}

// ---- projections --------------------------------------------------------------------------------

DImage DImageStack::maxProjection() const
{
    if (m_pages.empty())
        return DImage();
    DImage result = m_pages[0].deepCopy();
    for (size_t i = 1; i < m_pages.size(); ++i)
        result.pixelMax(m_pages[i]);
    return result;
}

DImage DImageStack::minProjection() const
{
    if (m_pages.empty())
        return DImage();
    DImage result = m_pages[0].deepCopy();
    for (size_t i = 1; i < m_pages.size(); ++i)
        result.pixelMin(m_pages[i]);
    return result;
}

// ---- histograms ---------------------------------------------------------------------------------

namespace {

// The mask of one page: 8-bit, the page's size, one channel or at least
// `channels`.
bool maskFits(const DImage &mask, const DImage &page, unsigned int channels)
{
    if (mask.isEmpty() || mask.depth() != 8)
        return false;
    if (mask.channels() > 1 && mask.channels() < channels)
        return false;
    return page.isEmpty() || (mask.width() == page.width() && mask.height() == page.height());
}

// Plane c of the mask, or its last plane when it has fewer.
const uint8_t *maskPlane(const DImage *mask, unsigned int c)
{
    return mask ? mask->plane(static_cast<int>(c)) : nullptr;
}

// The page's plane of channel c when the page can be counted into a
// histogram of page 0's type; null otherwise.
const void *countablePlane(const DImage &page, const DImage &first, unsigned int c)
{
    if (page.isEmpty() || c >= page.channels() || page.depth() != first.depth()
        || page.pixelType() != first.pixelType())
        return nullptr;
    return page.plane(static_cast<int>(c));
}

// maskOf(i) gives the mask of page i, or null without a mask.
template <typename MaskOf>
bool computeStackHistograms(DHistogramList &list, const DImageStack &stack, MaskOf maskOf)
{
    const unsigned int pages = stack.size();
    const DImage &first = stack.imageAt(0);
    const unsigned int channels = first.channels();
    for (unsigned int i = 0; i < pages; ++i) {
        const DImage *mask = maskOf(i);
        if (mask && !maskFits(*mask, stack.imageAt(i), channels))
            return false;
    }
    try {
        DHistogramList result;
        result.resize(channels);
        for (unsigned int c = 0; c < channels; ++c) {
            DHistogram &histogram = result[c];
            histogram.init(first.depth(), first.pixelType());
            for (unsigned int i = 0; i < pages; ++i) {
                const DImage &page = stack.imageAt(i);
                if (const void *samples = countablePlane(page, first, c))
                    histogram.updateDataRange(samples, page.numPixels(), maskPlane(maskOf(i), c));
            }
            for (unsigned int i = 0; i < pages; ++i) {
                const DImage &page = stack.imageAt(i);
                if (const void *samples = countablePlane(page, first, c))
                    histogram.addData(samples, page.numPixels(), maskPlane(maskOf(i), c));
            }
        }
        list.swap(result);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

} // namespace

bool histogramsFromStack(DHistogramList &list, const DImageStack &stack)
{
    return computeStackHistograms(list, stack, [](unsigned int) -> const DImage * { return nullptr; });
}

bool histogramsFromStack(DHistogramList &list, const DImageStack &stack, const DImage &mask)
{
    return computeStackHistograms(list, stack, [&](unsigned int) { return &mask; });
}

bool histogramsFromStack(DHistogramList &list, const DImageStack &stack, const DImageStack &mask)
{
    if (mask.size() < stack.size())
        return false;
    return computeStackHistograms(list, stack,
                                  [&](unsigned int i) { return &mask.imageAt(i); });
}
