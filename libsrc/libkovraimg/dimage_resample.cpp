// DImage::resample: every channel plane resized by nearest sampling, the
// triangle filter or the cubic B-spline filter, with the description and
// the metadata carried over and the physical pixel size kept true.

#include "dimage.h"
#include "dresample.h"

#include <cstring>
#include <new>

namespace {

// Resamples every channel of `src` into the planes of `dst` with sample type
// T. Planes missing from the source give zeros. False when the plane
// resampler could not allocate.
template <typename T>
bool resampleChannels(const ImageBitmap &src, ImageBitmap &dst, uint32_t width, uint32_t height,
                      ResampleMethod method)
{
    const uint32_t srcW = src.info.width;
    const uint32_t srcH = src.info.height;
    for (uint32_t c = 0; c < src.info.channels && c < kov::kMaxChannels; ++c) {
        T *out = static_cast<T *>(dst.bits[c]);
        if (!out)
            continue;
        const T *in = static_cast<const T *>(src.bits[c]);
        if (!in) {
            std::memset(out, 0, static_cast<size_t>(width) * height * sizeof(T));
            continue;
        }
        if (!resamplePlane(out, width, height, width, in, srcW, srcH, srcW, method))
            return false;
    }
    return true;
}

// The plane operation of the source's sample type, chosen by (depth,
// pixelType) in the library's order. Other pairs (packed depths) are not
// resampled and their planes are cleared, so no sample is left unset.
bool resampleBitmap(const ImageBitmap &src, ImageBitmap &dst, uint32_t width, uint32_t height,
                    ResampleMethod method)
{
    const uint32_t depth = src.info.depth;
    const uint32_t type = src.info.pixelType;
    if (depth == 8 && type == kov::PixelUnsigned)
        return resampleChannels<uint8_t>(src, dst, width, height, method);
    if (depth == 16 && type == kov::PixelUnsigned)
        return resampleChannels<uint16_t>(src, dst, width, height, method);
    if (depth == 32 && type == kov::PixelUnsigned)
        return resampleChannels<uint32_t>(src, dst, width, height, method);
    if (depth == 8 && type == kov::PixelSigned)
        return resampleChannels<int8_t>(src, dst, width, height, method);
    if (depth == 16 && type == kov::PixelSigned)
        return resampleChannels<int16_t>(src, dst, width, height, method);
    if (depth == 32 && type == kov::PixelSigned)
        return resampleChannels<int32_t>(src, dst, width, height, method);
    if (depth == 32 && type == kov::PixelFloat)
        return resampleChannels<float>(src, dst, width, height, method);
    if (depth == 64 && type == kov::PixelFloat)
        return resampleChannels<double>(src, dst, width, height, method);
    const uint64_t bytes = planeSizeInBytes(dst.info);
    for (uint32_t c = 0; c < dst.info.channels && c < kov::kMaxChannels; ++c)
        if (dst.bits[c])
            std::memset(dst.bits[c], 0, static_cast<size_t>(bytes));
    return true;
}

// "pixel_resolution_x" and "_y" scaled so the image keeps its physical size.
// A side resized to 0 has no pixel size to speak of; its key is left alone
// rather than becoming infinite.
void scaleResolutionTags(DTagMap &tags, uint32_t srcW, uint32_t srcH, uint32_t width,
                         uint32_t height)
{
    if (width != 0 && tags.hasTag("pixel_resolution_x"))
        tags.setTagDouble("pixel_resolution_x", tags.getTagDouble("pixel_resolution_x", 0.0)
                                                    * (static_cast<double>(srcW) / width));
    if (height != 0 && tags.hasTag("pixel_resolution_y"))
        tags.setTagDouble("pixel_resolution_y", tags.getTagDouble("pixel_resolution_y", 0.0)
                                                    * (static_cast<double>(srcH) / height));
}

} // namespace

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
        scaleResolutionTags(tags, srcW, srcH, width, height);
        result.m_tags.swap(tags);
    } catch (const std::bad_alloc &) {
        return DImage();
    }
    return result;
}
