// The MetaMorph STK variant of the TIFF codec. Until its reader is built, its files
// read as plain TIFF pages.

#include "tiffinternal.h"

TiffVariantOps stkVariantOps()
{
    TiffVariantOps ops = {};
    return ops;
}
