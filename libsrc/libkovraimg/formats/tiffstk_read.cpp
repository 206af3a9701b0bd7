// Reading one plane of a MetaMorph STK file. The file has one directory;
// its image data holds the N planes one after another, each laid out as the
// directory describes one image.
//
// An uncompressed plane p lies at the first strip offset + p x plane bytes
// and is read with one read straight into the bitmap's plane, converted to
// host order by its sample type. A compressed plane has its own S strips at
// entries p x S to p x S + S - 1 of the strip tables (S strips per plane):
// each is read as raw bytes and decoded by libtiff with the directory's
// compression and predictor as strip i of the directory, which is the index
// libtiff accepts (it knows only S strips), straight into the plane's rows.
// Either way plane p costs the same whatever p is.

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "codecio.h"
#include "dstring.h"
#include "tiffstk.h"

namespace {

const char kProgressText[] = "Reading STK";
// The uncompressed read reports one step of this many.
constexpr uint32_t kRawProgressSteps = 10;
// Where a caller's stream can seek to (its seek takes a signed 32-bit offset).
constexpr uint64_t kStreamSeekLimit = std::numeric_limits<int32_t>::max();

std::string planeText(uint32_t plane)
{
    return DString::format("STK plane %u: ", plane);
}

// The TIFF type whose byte swap brings samples of this depth to host order.
uint32_t sampleSwapType(uint32_t depth)
{
    switch (depth) {
    case 16:
        return TIFF_SHORT;
    case 32:
        return TIFF_LONG;
    case 64:
        return TIFF_DOUBLE;
    default:
        return TIFF_BYTE;
    }
}

int readRawPlane(TiffCodecState &state, const StkInfo &stk, CodecHandle *h, ImageBitmap *bitmap,
                 uint32_t plane)
{
    const uint64_t planeBytes = planeSizeInBytes(bitmap->info);
    if (stk.stripOffsets.empty())
        return tiffFail(h, state, planeText(plane) + "the file has no strip offsets");
    uint64_t skip = 0;
    uint64_t offset = 0;
    uint64_t end = 0;
    if (!checkedMultiply(plane, planeBytes, &skip) || !checkedAdd(stk.stripOffsets[0], skip, &offset) ||
        !checkedAdd(offset, planeBytes, &end))
        return tiffFail(h, state, planeText(plane) + "its offset exceeds 64 bits");
    const uint64_t fileSize = state.ifdChain.fileSize;
    if (fileSize != 0 && end > fileSize)
        return tiffFail(h, state, planeText(plane) +
                                      DString::format("its %llu bytes at %llu lie beyond the file's %llu",
                                                      static_cast<unsigned long long>(planeBytes),
                                                      static_cast<unsigned long long>(offset),
                                                      static_cast<unsigned long long>(fileSize)));
    if (CodecHandle::hasReadProcedures(h) && offset > kStreamSeekLimit)
        return tiffFail(h, state, planeText(plane) +
                                      DString::format("it lies at %llu, beyond the %llu bytes a stream can seek to",
                                                      static_cast<unsigned long long>(offset),
                                                      static_cast<unsigned long long>(kStreamSeekLimit)));
    CodecHandle::reportProgress(h, 0, kRawProgressSteps, kProgressText);
    if (CodecHandle::abortRequested(h) == 1)
        return tiffFail(h, state, planeText(plane) + "reading aborted");
    if (!readTiffBlock(state.tif, state.ifdChain, offset, planeBytes, sampleSwapType(bitmap->info.depth),
                       bitmap->bits[0])) {
        // Whatever a short read left in the plane is not the plane's.
        std::memset(bitmap->bits[0], 0, planeBytes);
        return tiffFail(h, state, planeText(plane) +
                                      DString::format("its %llu bytes at %llu cannot be read",
                                                      static_cast<unsigned long long>(planeBytes),
                                                      static_cast<unsigned long long>(offset)));
    }
    return 0;
}

int readCompressedPlane(TiffCodecState &state, const StkInfo &stk, CodecHandle *h,
                        ImageBitmap *bitmap, uint32_t plane)
{
    TIFF *tif = state.tif;
    const ImageInfo &info = bitmap->info;
    const uint64_t rowBytes = bytesPerLine(info);
    const uint64_t scanline = TIFFScanlineSize64(tif);
    if (scanline != rowBytes)
        return tiffFail(h, state, planeText(plane) +
                                      DString::format("scanline of %llu bytes where %llu were expected",
                                                      static_cast<unsigned long long>(scanline),
                                                      static_cast<unsigned long long>(rowBytes)));
    const uint32_t rowsPerStrip = state.fields.rowsPerStrip;
    const uint64_t strips = stk.stripsPerPlane;
    const uint64_t needed = (static_cast<uint64_t>(info.height) + rowsPerStrip - 1) / rowsPerStrip;
    if (rowsPerStrip == 0 || strips != needed)
        return tiffFail(h, state, planeText(plane) +
                                      DString::format("%llu strips per plane where %u rows in strips of %u need %llu",
                                                      static_cast<unsigned long long>(strips), info.height,
                                                      rowsPerStrip, static_cast<unsigned long long>(needed)));
    const uint64_t first = static_cast<uint64_t>(plane) * strips;
    const uint64_t tableEntries = std::min(stk.stripOffsets.size(), stk.stripByteCounts.size());
    if (first + strips > tableEntries)
        return tiffFail(h, state, planeText(plane) +
                                      DString::format("it needs strip entries %llu to %llu, but the strip tables hold %llu",
                                                      static_cast<unsigned long long>(first),
                                                      static_cast<unsigned long long>(first + strips - 1),
                                                      static_cast<unsigned long long>(tableEntries)));
    auto *target = static_cast<uint8_t *>(bitmap->bits[0]);
    std::vector<uint8_t> raw;
    for (uint64_t i = 0; i < strips; ++i) {
        CodecHandle::reportProgress(h, static_cast<uint32_t>(i), static_cast<uint32_t>(strips), kProgressText);
        if (CodecHandle::abortRequested(h) == 1)
            return tiffFail(h, state, planeText(plane) +
                                          DString::format("reading aborted at strip %llu",
                                                          static_cast<unsigned long long>(i)));
        const uint64_t y = i * rowsPerStrip;
        const uint64_t outBytes = std::min<uint64_t>(rowsPerStrip, info.height - y) * rowBytes;
        const uint64_t offset = stk.stripOffsets[first + i];
        const uint64_t size = stk.stripByteCounts[first + i];
        if (size == 0 || !readTiffBlockAlloc(tif, state.ifdChain, offset, size, TIFF_BYTE, &raw))
            return tiffFail(h, state, planeText(plane) +
                                          DString::format("strip %llu (%llu bytes at %llu) is not in the file",
                                                          static_cast<unsigned long long>(first + i),
                                                          static_cast<unsigned long long>(size),
                                                          static_cast<unsigned long long>(offset)));
        uint8_t *rows = target + y * rowBytes;
        // Exactly outBytes, the rows of this strip that the plane has left,
        // with the samples in host order.
        const TiffStoredChunk stored{raw.data(), size};
        if (!decodeTiffChunk(tif, state.fields.compression, static_cast<uint32_t>(i), &stored, rows,
                             TiffChunkTarget::FreshPlane, outBytes, static_cast<uint64_t>(rowsPerStrip) * rowBytes,
                             state.libtiffError))
            return tiffFail(h, state, planeText(plane) +
                                          DString::format("strip %llu cannot be decoded",
                                                          static_cast<unsigned long long>(first + i)));
    }
    return 0;
}

} // namespace

int readStkPlane(TiffCodecState &state, CodecHandle *h, ImageBitmap *bitmap)
{
    const StkInfo *stk = stkInfo(state);
    const uint32_t plane = h->pageNumber;
    if (!stk || !bitmap || !bitmap->bits[0])
        return tiffFail(h, state, planeText(plane) + "the stack is not open");
    if (plane >= stk->planeCount)
        return tiffFail(h, state, planeText(plane) + DString::format("the stack has %u planes", stk->planeCount));
    const ImageInfo &info = bitmap->info;
    // The planes follow one another as single-sample images; the plane size
    // counts one whole-byte sample per pixel.
    if (info.channels != 1 || state.fields.decoding != TiffDecoding::Samples)
        return tiffFail(h, state, planeText(plane) +
                                      DString::format("%u samples per pixel (STK planes have 1)", info.channels));
    if (info.depth != 8 && info.depth != 16 && info.depth != 32 && info.depth != 64)
        return tiffFail(h, state, planeText(plane) +
                                      DString::format("%u bits per sample (8, 16, 32 or 64 are supported)", info.depth));
    if (state.fields.tiled)
        return tiffFail(h, state, planeText(plane) + "tiled STK files are not supported");
    state.libtiffError.clear();
    const int result = state.fields.compression == COMPRESSION_NONE
                           ? readRawPlane(state, *stk, h, bitmap, plane)
                           : readCompressedPlane(state, *stk, h, bitmap, plane);
    if (result != 0)
        return 1;
    if (state.fields.invertMinIsWhite)
        invertMinIsWhite(bitmap);
    return 0;
}
