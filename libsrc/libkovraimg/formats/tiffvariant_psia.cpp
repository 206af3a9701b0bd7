// The PSIA variant of the TIFF codec. Until its reader is built, its files
// read as plain TIFF pages.

#include "tiffinternal.h"

TiffVariantOps psiaVariantOps()
{
    TiffVariantOps ops = {};
    return ops;
}
