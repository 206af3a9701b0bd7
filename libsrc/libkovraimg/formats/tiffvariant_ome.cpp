// The OME-TIFF variants of the TIFF codec. Reading: the first directory's
// OME-XML document gives the page count (Z x T planes, each holding every
// channel), the directory of each channel and the metadata keys; a file
// whose document has no Pixels element reads as plain TIFF pages. Writing
// (OME-TIFF and OME-BigTIFF alike, both variant 5 when writing): a directory
// per channel, the document in the first. The pieces live in formats/ome/.
// A BigTIFF is never read as OME-TIFF, so the OME-BigTIFF item has no hooks.

#include "ome/ometiff.h"

TiffVariantOps omeTiffVariantOps()
{
    TiffVariantOps ops = {};
    // Fails the open only for a document of more than 512 channels.
    ops.setUp = openOmeTiff;
    // Channel 0's directory; one past the chain for a page that does not exist.
    ops.pageDirectory = omeTiffPageDirectory;
    // Sets channels, Z and T sizes, axes and microns per pixel every time a
    // directory is described.
    ops.imageInfo = omeImageInfo;
    ops.keepsPalette = false;
    // Fails, never reads past a plane, when a channel directory does not
    // match channel 0's; answers kTiffReadAsPlain for pages of samples.
    ops.readPage = readOmeTiffPage;
    ops.exportMetadata = exportOmeTiffMetadata;
    // Refuses a page unlike the first, which the document describes.
    ops.writePage = writeOmeTiffPage;
    return ops;
}

TiffVariantOps omeBigTiffVariantOps()
{
    TiffVariantOps ops = {};
    return ops;
}
