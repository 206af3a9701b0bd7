// The OME-TIFF variants of the TIFF codec. Until their reader and writer are
// built, OME-TIFF files read as plain TIFF pages.

#include "tiffinternal.h"

TiffVariantOps omeTiffVariantOps()
{
    TiffVariantOps ops = {};
    return ops;
}

TiffVariantOps omeBigTiffVariantOps()
{
    TiffVariantOps ops = {};
    return ops;
}
