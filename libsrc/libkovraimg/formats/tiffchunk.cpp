// One TIFF strip or tile decoded to its whole extent, or not at all, for
// every compression; the plain, STK and LSM readers all decode through here.
//
// libtiff answers a strip or tile as decoded in several cases where its
// decoder wrote only part of the caller's buffer, the rest keeping whatever
// the buffer held before:
// - JPEG data of an image narrower or shorter than the strip or tile (its
//   fields were changed): libtiff decodes what the image has and only warns;
// - JBIG data of fewer bytes than the strip, PixarLog rows that do not
//   divide the chunk, CCITT and JPEG data that end early: a warning too;
// - WebP data of an image narrower than the strip or tile: not even a
//   warning, every row of the buffer is written up to the image's width;
// - Deflate data that run past the chunk (tiffdeflate.cpp).
// And the JBIG decoder decodes an image of any size its header states, in
// memory of that size, before libtiff compares it with the chunk: where that
// memory cannot be had, the decoder's library ends the process.
// So a chunk counts as decoded only when libtiff answers its full size and
// no message, its WebP image has the chunk's size, its JBIG image is no
// larger, and its Deflate data pass the own check. Decoders that may write less are given a cleared buffer (a
// new plane's rows are; a scratch buffer is cleared first), so that what an
// undetected shortfall leaves is zero, never earlier bytes; a chunk that
// fails is cleared as well.

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

extern "C" {
#include <jbig.h>
}

#include "codecio.h"
#include "tiffinternal.h"

namespace {

const char kWebpModule[] = "WebP";
const char kJbigModule[] = "JBIG";

// What libtiff's decoders warn when they wrote less than they were asked
// for, having filled in or left the rest: such a warning fails the chunk as
// an error does.
const char *const kShortChunkWarnings[] = {
    "Premature",  // CCITT rows ending early ("Premature EOL", "Premature EOF")
    "premature",  // libjpeg: "Premature end of JPEG file", "... premature end of data segment"
    "Improper JPEG strip/tile size",  // JPEG data of a smaller image than the chunk
    "Only decoded",                   // JBIG data of fewer bytes than the strip
    "data truncated",                 // PixarLog rows that do not divide the chunk
};

// The longest WebP head read to find the image's size: the RIFF header (12
// bytes), the first chunk's header (8) and its first 10 bytes.
constexpr uint64_t kWebpHeadBytes = 30;
// A JBIG image's header: layers, planes, then width, height and stripe
// height in 32 bits, most significant byte first, and four bytes of options.
constexpr uint64_t kJbigHeaderBytes = 20;

uint32_t little16(const uint8_t *p)
{
    return p[0] | static_cast<uint32_t>(p[1]) << 8;
}

uint32_t little24(const uint8_t *p)
{
    return little16(p) | static_cast<uint32_t>(p[2]) << 16;
}

uint32_t little32(const uint8_t *p)
{
    return little24(p) | static_cast<uint32_t>(p[3]) << 24;
}

uint32_t big32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// The size of a lossy (VP8) key frame or a lossless (VP8L) image from the
// start of its bitstream; false for anything else.
bool webpBitstreamSize(const uint8_t *data, uint64_t size, uint32_t *width, uint32_t *height)
{
    if (size >= 5 && data[0] == 0x2F) {
        const uint32_t bits = little32(data + 1);
        *width = (bits & 0x3FFF) + 1;
        *height = ((bits >> 14) & 0x3FFF) + 1;
        return true;
    }
    if (size >= 10 && data[3] == 0x9D && data[4] == 0x01 && data[5] == 0x2A) {
        *width = little16(data + 6) & 0x3FFF;
        *height = little16(data + 8) & 0x3FFF;
        return true;
    }
    return false;
}

// The size of the image a WebP chunk holds: from the canvas of an extended
// file (VP8X), else from the bitstream, with or without the RIFF wrapper
// (the decoder takes both).
bool webpImageSize(const uint8_t *data, uint64_t size, uint32_t *width, uint32_t *height)
{
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WEBP", 4) != 0)
        return webpBitstreamSize(data, size, width, height);
    if (size < 20)
        return false;
    const uint8_t *payload = data + 20;
    const uint64_t left = size - 20;
    if (std::memcmp(data + 12, "VP8X", 4) == 0) {
        if (left < 10)
            return false;
        *width = little24(payload + 4) + 1;
        *height = little24(payload + 7) + 1;
        return true;
    }
    if (std::memcmp(data + 12, "VP8L", 4) != 0 && std::memcmp(data + 12, "VP8 ", 4) != 0)
        return false;
    return webpBitstreamSize(payload, left, width, height);
}

// The pixels the decoder fills for the chunk: a whole tile, or the image's
// width by the strip's rows (fewer in the last strip of a plane).
void chunkExtent(TIFF *tif, uint32_t chunk, uint32_t *width, uint32_t *rows)
{
    if (TIFFIsTiled(tif)) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, width);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, rows);
        return;
    }
    uint32_t height = 0;
    uint32_t rowsPerStrip = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    const uint64_t perStrip = std::max<uint64_t>(1, std::min<uint64_t>(rowsPerStrip, height));
    const uint64_t stripsPerPlane = std::max<uint64_t>(1, (height + perStrip - 1) / perStrip);
    const uint64_t first = chunk % stripsPerPlane * perStrip;
    *rows = static_cast<uint32_t>(first < height ? std::min<uint64_t>(perStrip, height - first) : 0);
}

// The size of the image of a WebP chunk, from its head; false without one.
// stored is the chunk's data, or null to read its head through libtiff.
bool webpChunkImage(TIFF *tif, uint32_t chunk, const TiffStoredChunk *stored, uint32_t *width, uint32_t *height)
{
    uint8_t head[kWebpHeadBytes];
    if (stored)
        return webpImageSize(stored->data, stored->size, width, height);
    const tmsize_t got = TIFFIsTiled(tif) ? TIFFReadRawTile(tif, chunk, head, sizeof head)
                                          : TIFFReadRawStrip(tif, chunk, head, sizeof head);
    return got > 0 && webpImageSize(head, static_cast<uint64_t>(got), width, height);
}

// The planes and size of the image of a JBIG chunk as libtiff's decoder takes
// them: with the bits of the data reversed where the handle's and the page's
// fill orders ask for it, and the height that a NEWLEN marker gives, where one
// follows. False when the data cannot be read or hold no header.
bool jbigChunkImage(TIFF *tif, uint32_t chunk, const TiffStoredChunk *stored, uint32_t *planes, uint32_t *width,
                    uint32_t *height)
{
    // The decoder's reading changes the data in place: a copy is read.
    std::unique_ptr<uint8_t[]> bie;
    uint64_t size = 0;
    if (stored) {
        if (stored->size < kJbigHeaderBytes || stored->size > kTiffMaxSingleAlloc)
            return false;
        bie.reset(new (std::nothrow) uint8_t[stored->size]);
        if (!bie)
            return false;
        std::memcpy(bie.get(), stored->data, stored->size);
        size = stored->size;
    } else if (!readRawTiffChunk(tif, chunk, &bie, &size)) {
        return false;
    }
    if (size < kJbigHeaderBytes)
        return false;
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    if ((fillOrder == FILLORDER_MSB2LSB) == (TIFFIsMSB2LSB(tif) != 0))
        TIFFReverseBits(bie.get(), static_cast<tmsize_t>(size));
    jbg_newlen(bie.get(), static_cast<size_t>(size));
    *planes = bie[2];
    *width = big32(bie.get() + 4);
    *height = big32(bie.get() + 8);
    return true;
}

// True when the chunk's image may be decoded into the chunk; otherwise the
// reason goes to the handle's messages. A WebP image must have the chunk's
// size: the decoder takes narrower ones and leaves the rest of every row.
// libtiff compares the bytes a JBIG image decodes to with the chunk's, fewer
// only warning (kept as an error) and more failing once the image is
// decoded: a JBIG image must be of one plane and no larger than the chunk,
// and one narrower than the chunk must not fill rows of as many bytes.
// stored is the chunk's data, or null to read it through libtiff.
bool imageFitsChunk(TIFF *tif, uint16_t compression, uint32_t chunk, const TiffStoredChunk *stored)
{
    const bool webp = compression == COMPRESSION_WEBP;
    if (!webp && compression != COMPRESSION_JBIG)
        return true;
    const char *module = webp ? kWebpModule : kJbigModule;
    const char *kind = TIFFIsTiled(tif) ? "tile" : "strip";
    uint32_t planes = 1;
    uint32_t width = 0;
    uint32_t height = 0;
    if (webp ? !webpChunkImage(tif, chunk, stored, &width, &height)
             : !jbigChunkImage(tif, chunk, stored, &planes, &width, &height)) {
        TIFFErrorExtR(tif, module, "%s %u holds no image header", kind, chunk);
        return false;
    }
    if (planes != 1) {
        TIFFErrorExtR(tif, module, "the image of %s %u has %u planes", kind, chunk, planes);
        return false;
    }
    uint32_t chunkWidth = 0;
    uint32_t chunkRows = 0;
    chunkExtent(tif, chunk, &chunkWidth, &chunkRows);
    const bool fits = webp ? width == chunkWidth && height == chunkRows
                           : width <= chunkWidth && height <= chunkRows &&
                                 (width == chunkWidth || (width + 7) / 8 != (chunkWidth + 7) / 8);
    if (fits)
        return true;
    TIFFErrorExtR(tif, module, "the image of %s %u is %u x %u pixels where the %s is %u x %u", kind, chunk,
                  width, height, kind, chunkWidth, chunkRows);
    return false;
}

bool decodeWhole(TIFF *tif, uint16_t compression, uint32_t chunk, const TiffStoredChunk *stored, uint8_t *target,
                 TiffChunkTarget kind, uint64_t bytes, uint64_t fullBytes)
{
    if (isTiffDeflate(compression))
        return stored ? decodeDeflateData(tif, chunk, stored->data, stored->size, target, bytes, fullBytes)
                      : decodeDeflateChunk(tif, chunk, target, bytes, fullBytes);
    if (!imageFitsChunk(tif, compression, chunk, stored))
        return false;
    // Uncompressed data are copied whole or not at all; a fresh plane is
    // clear already.
    if (compression != COMPRESSION_NONE && kind == TiffChunkTarget::Scratch)
        std::memset(target, 0, bytes);
    if (stored)
        return TIFFReadFromUserBuffer(tif, chunk, stored->data, static_cast<tmsize_t>(stored->size), target,
                                      static_cast<tmsize_t>(bytes)) == 1;
    const tmsize_t got = TIFFIsTiled(tif) ? TIFFReadEncodedTile(tif, chunk, target, static_cast<tmsize_t>(bytes))
                                          : TIFFReadEncodedStrip(tif, chunk, target, static_cast<tmsize_t>(bytes));
    return got == static_cast<tmsize_t>(bytes);
}

} // namespace

bool tiffWarningMeansShortChunk(const char *text)
{
    if (!text)
        return false;
    for (const char *warning : kShortChunkWarnings)
        if (std::strstr(text, warning))
            return true;
    return false;
}

bool decodeTiffChunk(TIFF *tif, uint16_t compression, uint32_t chunk, const TiffStoredChunk *stored,
                     uint8_t *target, TiffChunkTarget kind, uint64_t bytes, uint64_t fullBytes,
                     const std::string &message)
{
    if (decodeWhole(tif, compression, chunk, stored, target, kind, bytes, fullBytes) && message.empty())
        return true;
    std::memset(target, 0, bytes);
    return false;
}

bool tiffChunkImageFits(TIFF *tif, uint16_t compression, uint32_t chunk)
{
    return imageFitsChunk(tif, compression, chunk, nullptr);
}
