// The Zeiss LSM variant of the TIFF codec: confocal files in which each
// image directory is followed by one holding its thumbnail, so page p is
// directory 2p and the thumbnails are never read. The first directory's
// CarlZeissLSMInfo (34412) carries the information block (little-endian
// whatever the file's byte order): the Z, channel and time counts, the voxel
// sizes in metres, the time interval and the offset of the scan-information
// tree (tifflsmscan.cpp).
//
// Writers of the format often store strip byte counts that run past the end
// of the file. libtiff reads such an uncompressed strip (it needs only the
// decoded size) but refuses a compressed one, so compressed strips are read
// up to the end of the file here and decoded from that buffer.

#include <algorithm>
#include <memory>

#include "codecio.h"
#include "dstring.h"
#include "dtagmap.h"
#include "tifflsm.h"

namespace {

constexpr uint16_t kTagLsmInfo = 34412;
// The information block's fields used here lie in its first 128 bytes; a
// shorter block is unreadable. Longer blocks shorter than the documented 488
// bytes exist (the rest reads as 0).
constexpr uint64_t kLsmBlockMinBytes = 128;

LsmInfo *lsmInfo(const TiffCodecState &state)
{
    return dynamic_cast<LsmInfo *>(state.variantInfo.get());
}

int lsmSetUp(TiffCodecState &state, CodecHandle *)
{
    auto info = std::make_unique<LsmInfo>();
    info->directoryCount = state.info.pages;
    info->lsmPageCount = info->directoryCount / 2;
    state.info.pages = info->lsmPageCount;
    const TiffIfd *first = state.ifdChain.ifds.empty() ? nullptr : &state.ifdChain.ifds[0];
    TiffTagData data;
    if (state.tif && first && readIfdTagData(state.tif, state.ifdChain, *first, kTagLsmInfo, &data) &&
        data.bytes.size() >= kLsmBlockMinBytes) {
        LsmInfo &l = *info;
        l.block = LeBlock(std::move(data.bytes));
        l.blockRead = true;
        l.zCount = l.block.i32(16);
        l.channelCount = l.block.i32(20);
        l.tCount = l.block.i32(24);
        l.voxelSizeX = l.block.f64(40);
        l.voxelSizeY = l.block.f64(48);
        l.voxelSizeZ = l.block.f64(56);
        l.timeInterval = l.block.f64(88);
        readLsmScanInfo(state, l, l.block.u32(124));
    }
    state.variantInfo = std::move(info);
    return 0;
}

uint32_t lsmPageDirectory(const TiffCodecState &state, uint32_t page)
{
    const LsmInfo *l = lsmInfo(state);
    if (!l || page >= l->lsmPageCount)
        return static_cast<uint32_t>(state.directoryOffsets.size());
    return 2 * page;
}

void lsmImageInfo(TiffCodecState &state)
{
    const LsmInfo *l = lsmInfo(state);
    if (!l)
        return;
    ImageInfo &info = state.info;
    setTiffStackAxes(info, l->zCount, l->tCount);
    if (!l->blockRead)
        return;
    info.resUnits = 5;  // micrometres per pixel
    info.xRes = l->voxelSizeX * 1000000.0;
    info.yRes = l->voxelSizeY * 1000000.0;
}

// Offsets and byte counts of the current directory's strips; false when
// libtiff has none.
bool stripTables(TIFF *tif, const uint64_t **offsets, const uint64_t **counts)
{
    return TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, offsets) == 1 &&
           TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, counts) == 1 && *offsets && *counts;
}

void lsmPrepareDirectory(TiffCodecState &state, CodecHandle *)
{
    LsmInfo *l = lsmInfo(state);
    if (!l)
        return;
    l->clipStrips = false;
    if (state.fields.compression == COMPRESSION_NONE || state.fields.tiled ||
        state.fields.decoding != TiffDecoding::Samples)
        return;
    const uint64_t *offsets = nullptr;
    const uint64_t *counts = nullptr;
    if (!stripTables(state.tif, &offsets, &counts))
        return;
    const uint64_t fileSize = tiffFileSize(state.tif);
    const uint32_t strips = TIFFNumberOfStrips(state.tif);
    for (uint32_t s = 0; s < strips; ++s) {
        if (offsets[s] < fileSize && counts[s] > fileSize - offsets[s]) {
            l->clipStrips = true;
            return;
        }
    }
}

int lsmFail(CodecHandle *h, TiffCodecState &state, const std::string &message)
{
    return tiffFail(h, state, "LSM: page " + std::to_string(h->pageNumber) + ": " + message);
}

// The strips of the current directory, each read from its offset up to its
// byte count or the end of the file, decoded with libtiff from that buffer.
int readClippedStrips(TiffCodecState &state, CodecHandle *h, ImageBitmap *bitmap)
{
    TIFF *tif = state.tif;
    const ImageInfo &info = bitmap->info;
    const uint32_t channels = info.channels;
    const bool separate = state.fields.planarConfig == PLANARCONFIG_SEPARATE && channels > 1;
    const bool direct = separate || channels == 1;
    const uint64_t rowBytes = bytesPerLine(info);
    const uint64_t scanline = static_cast<uint64_t>(TIFFScanlineSize64(tif));
    const uint64_t expected = direct ? rowBytes
                                     : (static_cast<uint64_t>(info.width) * channels * info.depth + 7) / 8;
    if (scanline != expected)
        return lsmFail(h, state, DString::format("scanline of %llu bytes where %llu were expected",
                                                 static_cast<unsigned long long>(scanline),
                                                 static_cast<unsigned long long>(expected)));
    const uint32_t rowsPerStrip = std::max<uint32_t>(1, state.fields.rowsPerStrip);
    const uint64_t stripsPerPlane = (static_cast<uint64_t>(info.height) + rowsPerStrip - 1) / rowsPerStrip;
    const uint32_t planes = separate ? channels : 1;
    const uint64_t *offsets = nullptr;
    const uint64_t *counts = nullptr;
    if (!stripTables(tif, &offsets, &counts) || TIFFNumberOfStrips(tif) < stripsPerPlane * planes)
        return lsmFail(h, state, "the strip tables are shorter than the page needs");
    const uint64_t fileSize = tiffFileSize(tif);
    std::vector<uint8_t> decoded;
    std::vector<uint8_t> raw;
    std::vector<uint8_t *> rows(channels);
    for (uint32_t plane = 0; plane < planes; ++plane) {
        for (uint64_t s = 0; s < stripsPerPlane; ++s) {
            const uint64_t y = s * rowsPerStrip;
            const uint64_t stripRows = std::min<uint64_t>(rowsPerStrip, info.height - y);
            CodecHandle::reportProgress(h, static_cast<uint32_t>(plane * info.height + y), planes * info.height,
                                        "Reading LSM");
            if (CodecHandle::abortRequested(h) == 1)
                return lsmFail(h, state, DString::format("reading aborted at row %llu",
                                                         static_cast<unsigned long long>(y)));
            const uint32_t strip = static_cast<uint32_t>(plane * stripsPerPlane + s);
            const uint64_t offset = offsets[strip];
            if (offset == 0 || offset >= fileSize)
                return lsmFail(h, state, DString::format("strip %u starts outside the file", strip));
            const uint64_t size = std::min(counts[strip], fileSize - offset);
            if (!readTiffBlockAlloc(tif, state.ifdChain, offset, size, 1, &raw))
                return lsmFail(h, state, DString::format("strip %u cannot be read", strip));
            const uint64_t bytes = stripRows * scanline;
            uint8_t *target = nullptr;
            if (direct) {
                target = static_cast<uint8_t *>(bitmap->bits[plane]) + y * rowBytes;
            } else {
                decoded.resize(bytes);
                target = decoded.data();
            }
            const TiffStoredChunk stored{raw.data(), raw.size()};
            if (!decodeTiffChunk(tif, state.fields.compression, strip, &stored, target,
                                 direct ? TiffChunkTarget::FreshPlane : TiffChunkTarget::Scratch, bytes,
                                 rowsPerStrip * scanline, state.libtiffError))
                return lsmFail(h, state, DString::format("strip %u cannot be decoded", strip));
            if (direct)
                continue;
            for (uint64_t r = 0; r < stripRows; ++r) {
                for (uint32_t c = 0; c < channels; ++c)
                    rows[c] = static_cast<uint8_t *>(bitmap->bits[c]) + (y + r) * rowBytes;
                deinterleaveSamples(decoded.data() + r * scanline, channels, info.depth, info.width, rows.data(), 0);
            }
        }
    }
    if (state.fields.invertMinIsWhite)
        invertMinIsWhite(bitmap);
    return 0;
}

int lsmReadPlanes(TiffCodecState &state, CodecHandle *h, ImageBitmap *bitmap)
{
    const LsmInfo *l = lsmInfo(state);
    if (!l || !l->clipStrips)
        return kTiffReadAsPlain;
    try {
        return readClippedStrips(state, h, bitmap);
    } catch (...) {
        return lsmFail(h, state, "out of memory");
    }
}

void lsmMetadata(TiffCodecState &state, CodecHandle *, DTagMap &map)
{
    const LsmInfo *l = lsmInfo(state);
    if (!l)
        return;
    map.addTag("image_num_z", DString::format("%d", l->zCount));
    map.addTag("image_num_t", DString::format("%d", l->tCount));
    map.addTag("image_num_c", DString::format("%d", l->channelCount));
    map.addTagDouble("pixel_resolution_x", l->voxelSizeX * 1000000.0);
    map.addTagDouble("pixel_resolution_y", l->voxelSizeY * 1000000.0);
    map.addTagDouble("pixel_resolution_z", l->voxelSizeZ * 1000000.0);
    map.addTagDouble("pixel_resolution_t", l->timeInterval);
    map.addTag("pixel_resolution_unit_x", "microns");
    map.addTag("pixel_resolution_unit_y", "microns");
    map.addTag("pixel_resolution_unit_z", "microns");
    map.addTag("pixel_resolution_unit_t", "seconds");
    addLsmScanKeys(*l, map);
}

} // namespace

TiffVariantOps lsmVariantOps()
{
    TiffVariantOps ops = {};
    // Reads the information block and the scan-information tree once; never
    // fails the open. The page count becomes half the directories.
    ops.setUp = lsmSetUp;
    // Page p is directory 2p; a page past the last maps past the chain.
    ops.pageDirectory = lsmPageDirectory;
    // Voxel size as pixel size, and the stack axes.
    ops.imageInfo = lsmImageInfo;
    // Notes compressed strips that run past the end of the file.
    ops.prepareDirectory = lsmPrepareDirectory;
    // Decodes such strips from what the file holds; otherwise the plain reader.
    ops.readPlanes = lsmReadPlanes;
    // Counts, voxel sizes and the scan-information keys.
    ops.exportMetadata = lsmMetadata;
    return ops;
}
