// DImage::resample: every channel plane resized by nearest sampling, the
// triangle filter or the cubic B-spline filter, with the description and
// the metadata carried over and the physical pixel size kept true.

#include "dimage.h"
#include "dimage_ops_p.h"
#include "dresample.h"

#include <new>

namespace {

// Resamples every channel of `src` into the planes of `dst` with sample type
// T. False when the plane resampler could not allocate. A plane missing from
// the source keeps the zeros its target was allocated with.
template <typename T>
bool resampleChannels(const ImageBitmap &src, ImageBitmap &dst, uint32_t width, uint32_t height,
                      ResampleMethod method)
{
    const uint32_t srcW = src.info.width;
    const uint32_t srcH = src.info.height;
    for (uint32_t c = 0; c < src.info.channels && c < kov::kMaxChannels; ++c) {
        T *out = static_cast<T *>(dst.bits[c]);
        const T *in = static_cast<const T *>(src.bits[c]);
        if (out && in && !resamplePlane(out, width, height, width, in, srcW, srcH, srcW, method))
            return false;
    }
    return true;
}

// The plane operation of the source's sample type. Other pairs (packed
// depths) are not resampled: their planes keep the zeros they were
// allocated with, so no sample is left unset.
bool resampleBitmap(const ImageBitmap &src, ImageBitmap &dst, uint32_t width, uint32_t height,
                    ResampleMethod method)
{
    bool resampled = true;
    kov::withSampleType(src.info.depth, src.info.pixelType, [&](auto sample) {
        resampled = resampleChannels<decltype(sample)>(src, dst, width, height, method);
    });
    return resampled;
}

} // namespace

void kov::detail::scaleResolutionTags(DTagMap &tags, uint32_t srcW, uint32_t srcH, uint32_t width,
                                      uint32_t height)
{
    if (width != 0 && tags.hasTag("pixel_resolution_x"))
        tags.setTagDouble("pixel_resolution_x", tags.getTagDouble("pixel_resolution_x", 0.0)
                                                    * (static_cast<double>(srcW) / width));
    if (height != 0 && tags.hasTag("pixel_resolution_y"))
        tags.setTagDouble("pixel_resolution_y", tags.getTagDouble("pixel_resolution_y", 0.0)
                                                    * (static_cast<double>(srcH) / height));
}

DImage DImage::resample(unsigned int width, unsigned int height, ResampleMethod method,
                        bool keepAspect) const
{
    if (!m_bitmap)
        return DImage();
    const uint32_t srcW = m_bitmap->info.width;
    const uint32_t srcH = m_bitmap->info.height;
    if ((width == srcW && height == srcH) || (width == 0 && height == 0))
        return *this;
    resampleTargetSize(srcW, srcH, width, height, keepAspect);

    DImage result;
    const bool allocated = result.allocate(width, height, channels(), depth()) == 0;
    ImageBitmap *out = result.m_bitmap;
    if (!out)
        return result;
    if (allocated) {
        bool resampled = false;
        try {
            resampled = resampleBitmap(*m_bitmap, *out, width, height, method);
        } catch (...) {
            // The plane operations report their failures; this only keeps
            // anything unforeseen from crossing the library's boundary.
        }
        // Never a half-made image: without the planes it is empty, as after
        // a failed allocation.
        if (!resampled)
            freeBitmapPlanes(out);
    }
    // The whole description travels, also when there are no planes.
    out->info = m_bitmap->info;
    out->info.width = width;
    out->info.height = height;

    try {
        DTagMap tags(m_tags);
        kov::detail::scaleResolutionTags(tags, srcW, srcH, width, height);
        result.m_tags.swap(tags);
    } catch (const std::bad_alloc &) {
        return DImage();
    }
    return result;
}
