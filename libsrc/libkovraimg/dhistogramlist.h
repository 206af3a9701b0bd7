#pragma once
// Per-channel lists of histograms and look-up tables, entry c for channel c.
// Depth conversions build one histogram list from the source image, one of
// empty target histograms, a table list from the two, and then apply table c
// to plane c.

#include "dhistogram.h"
#include "dlut.h"

#include <vector>

class DImage;

class DHistogramList : public std::vector<DHistogram> {
public:
    DHistogramList() = default;
    // `count` histograms, each init(depth, pixelType) when depth > 0,
    // otherwise of depth 0 without bins; a count of 0 or less gives an empty
    // list.
    DHistogramList(int count, unsigned depth, unsigned pixelType);

    // One histogram per channel of the image (DHistogram::compute over the
    // width x height samples of each plane); an image without channels gives
    // an empty list.
    void compute(const DImage &image);
    // The same, counting only the pixels whose mask byte is above 128. The
    // mask is an 8-bit image of the image's width and height with one channel
    // (used for every channel) or at least as many channels as the image.
    // Returns false and leaves the list untouched for any other mask.
    bool compute(const DImage &image, const DImage &mask);
};

class DLutList : public std::vector<DLut> {
public:
    // Entry c becomes DLut::init(inputs[c], outputs[c]) with the generator it
    // has (new entries: the full-range generator). Returns false and leaves
    // the list untouched when the two lists differ in length.
    bool init(const std::vector<DHistogram> &inputs, const std::vector<DHistogram> &outputs);
    // The same with the generator of that index (0 to 3; another index keeps
    // each entry's generator).
    bool init(const std::vector<DHistogram> &inputs, const std::vector<DHistogram> &outputs,
              int generatorIndex);
    // The same with the given generator function.
    bool init(const std::vector<DHistogram> &inputs, const std::vector<DHistogram> &outputs,
              LutGeneratorProc generator);

    // Depth and pixel type of entry 0's output histogram: what a converter
    // allocates. 0 for an empty list.
    unsigned outputDepth() const;
    unsigned outputPixelType() const;
};
