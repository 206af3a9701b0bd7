// The Fluoview variant of the TIFF codec. Until its reader is built, its files
// read as plain TIFF pages.

#include "tiffinternal.h"

TiffVariantOps fluoviewVariantOps()
{
    TiffVariantOps ops = {};
    return ops;
}
