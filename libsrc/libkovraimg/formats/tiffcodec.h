#pragma once
// The TIFF family codec: plain TIFF, BigTIFF and the microscopy variants
// (MetaMorph STK, PSIA, Fluoview, Zeiss LSM, OME-TIFF), all on top of libtiff.

#include "kovcodec.h"

// Items of the codec record, in index order; the index is the file's variant.
enum TiffVariant : uint32_t {
    TiffVariantPlain = 0,
    TiffVariantStk = 1,
    TiffVariantPsia = 2,
    TiffVariantFluoview = 3,
    TiffVariantLsm = 4,
    TiffVariantOmeTiff = 5,
    TiffVariantBigTiff = 6,
    TiffVariantOmeBigTiff = 7,
    TiffVariantCount = 8,
};

// The codec's static record, the same on every call.
const CodecHeader *tiffCodecHeader();
