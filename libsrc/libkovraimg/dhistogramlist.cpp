// Per-channel histogram and look-up-table lists.

#include "dhistogramlist.h"
#include "dimage.h"

#include <new>

namespace {

constexpr unsigned kMaskDepth = 8;

// Histogram c from plane c of the image, under plane c of the mask (its last
// plane when it has fewer). False, leaving the list as it was, when memory
// for the list runs out.
bool computeChannels(DHistogramList &list, const DImage &image, const DImage *mask)
{
    const unsigned channels = image.channels();
    try {
        list.resize(channels);
    } catch (const std::bad_alloc &) {
        return false;
    }
    const uint64_t count = image.numPixels();
    for (unsigned c = 0; c < channels; ++c) {
        const uint8_t *maskPlane = mask ? mask->plane(static_cast<int>(c)) : nullptr;
        list[c].compute(image.depth(), image.plane(static_cast<int>(c)), count, image.pixelType(),
                        maskPlane);
    }
    return true;
}

// Sizes the list to the inputs and lets initEntry(lut, input, output) set up
// each entry; false, leaving the list as it was, for lists of different
// lengths.
template <typename InitEntry>
bool initEach(DLutList &list, const std::vector<DHistogram> &inputs,
              const std::vector<DHistogram> &outputs, const InitEntry &initEntry)
{
    if (inputs.size() != outputs.size())
        return false;
    try {
        list.resize(inputs.size());
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (size_t c = 0; c < inputs.size(); ++c)
        initEntry(list[c], inputs[c], outputs[c]);
    return true;
}

} // namespace

DHistogramList::DHistogramList(int count, unsigned depth, unsigned pixelType)
{
    if (count <= 0)
        return;
    try {
        if (depth > 0)
            assign(static_cast<size_t>(count), DHistogram(depth, pixelType));
        else
            assign(static_cast<size_t>(count), DHistogram());
    } catch (const std::bad_alloc &) {
        clear();
    }
}

void DHistogramList::compute(const DImage &image)
{
    computeChannels(*this, image, nullptr);
}

bool DHistogramList::compute(const DImage &image, const DImage &mask)
{
    if (mask.isEmpty() || mask.depth() != kMaskDepth)
        return false;
    if (mask.channels() > 1 && mask.channels() < image.channels())
        return false;
    // The mask's planes are read for the image's width x height bytes.
    if (mask.width() != image.width() || mask.height() != image.height())
        return false;
    return computeChannels(*this, image, &mask);
}

bool DLutList::init(const std::vector<DHistogram> &inputs, const std::vector<DHistogram> &outputs)
{
    return initEach(*this, inputs, outputs,
                    [](DLut &lut, const DHistogram &in, const DHistogram &out) { lut.init(in, out); });
}

bool DLutList::init(const std::vector<DHistogram> &inputs, const std::vector<DHistogram> &outputs,
                    int generatorIndex)
{
    return initEach(*this, inputs, outputs, [=](DLut &lut, const DHistogram &in, const DHistogram &out) {
        lut.init(in, out, generatorIndex);
    });
}

bool DLutList::init(const std::vector<DHistogram> &inputs, const std::vector<DHistogram> &outputs,
                    LutGeneratorProc generator)
{
    return initEach(*this, inputs, outputs, [=](DLut &lut, const DHistogram &in, const DHistogram &out) {
        lut.init(in, out, generator);
    });
}

unsigned DLutList::outputDepth() const
{
    return empty() ? 0 : front().output().depth();
}

unsigned DLutList::outputPixelType() const
{
    return empty() ? 0 : front().output().pixelType();
}
