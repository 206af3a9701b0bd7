#pragma once
// The OME-TIFF variant of the TIFF codec: what its reader keeps about a
// file, the mapping of (page, channel) to directories, and the steps that
// the variant hooks (tiffvariant_ome.cpp) run.

#include <cstdint>
#include <string>

#include "tiffinternal.h"

// The document's description of a file being read.
struct OmeTiffInfo : TiffVariantInfo {
    // Pages: Z x T, at most the file's directories.
    uint64_t planes = 1;
    // SizeC after the single-channel rule; SamplesPerPixel where the
    // channels are the samples of one directory.
    uint32_t channels = 1;
    // SizeZ and SizeT, each at least 1.
    uint32_t zsize = 1;
    uint32_t tsize = 1;
    // The first directory holds more than one sample per pixel: a page is
    // one directory read as a plain page.
    bool samplesAreChannels = false;
    // DimensionOrder as written; the first four letters decide.
    std::string dimensionOrder;
    // Microns per pixel and seconds per time point; 0 when unknown.
    double physicalSizeX = 0.0;
    double physicalSizeY = 0.0;
    double physicalSizeZ = 0.0;
    double timeIncrement = 0.0;
    // The first directory's ImageDescription.
    std::string description;
};

// What the writer keeps: the first page's description, which the document
// describes and every later page must match.
struct OmeTiffWriterInfo : TiffVariantInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;
    uint32_t depth = 0;
    uint32_t pixelType = 0;
};

// The reader's record, or null when the file had no usable document (it then
// reads as plain TIFF pages).
const OmeTiffInfo *omeTiffInfo(const TiffCodecState &state);

// ---- reading (ometiffread.cpp) --------------------------------------------------

// Parses the first ImageDescription into state.variantInfo and sets the page
// count. 0, or 1 (reported) without a libtiff handle or directories, or for
// more than 512 channels.
int openOmeTiff(TiffCodecState &state, CodecHandle *h);
// The directory of channel c of page p by the dimension order, computed in
// 64 bits (an overflow gives UINT64_MAX, past every chain).
uint64_t omePlaneDirectory(const OmeTiffInfo &ome, uint64_t page, uint64_t channel);
// The directory of page p when the channels are its samples.
uint64_t omePageDirectory(const OmeTiffInfo &ome, uint64_t page);
// The hook: channel 0's directory (the page's own when channels are
// samples); the directory count, one past the chain, for a page that does
// not exist.
uint32_t omeTiffPageDirectory(const TiffCodecState &state, uint32_t page);
// Channels, Z and T sizes, axes and pixel size over the directory's fields.
void omeImageInfo(TiffCodecState &state);
// Assembles the handle's page from its channel directories. 0, 1 (reported)
// or kTiffReadAsPlain when the page is one directory of samples.
int readOmeTiffPage(TiffCodecState &state, CodecHandle *h, ImageBitmap *bitmap);

// ---- metadata (ometiffmetadata.cpp) ----------------------------------------------

// Sizes, physical sizes, the raw document, channel names, stage positions,
// date, objective and original metadata. Keys already in the map win.
void exportOmeTiffMetadata(TiffCodecState &state, CodecHandle *h, DTagMap &map);

// ---- writing (ometiffwrite.cpp) ---------------------------------------------------

// The document describing a file of pages like `info`, with the physical
// sizes, channel names and "custom/" keys of the map when one is given.
std::string buildOmeTiffXml(const ImageInfo &info, const DTagMap *map);
// Writes each channel of the handle's bitmap as a directory of its own; the
// first carries the document. 0, or 1 (reported).
int writeOmeTiffPage(TiffCodecState &state, CodecHandle *h);
