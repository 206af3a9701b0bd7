// The TIFF codec's page description: counting the directories, switching
// between them by offset, and the ImageInfo that a directory's TIFF fields
// give, with the decoder settings (colour conversions) that decide what
// libtiff delivers and the checks that decide whether the page can be read.

#include <algorithm>

#include "codecio.h"
#include "dstring.h"
#include "tiffinternal.h"

namespace {

// Every format other than signed and floating point falls through to unsigned, complex ones
// included. That is why checkReadable takes the raw sampleFormat: the pixel type alone can no
// longer tell a complex page from an unsigned one.
uint32_t pixelTypeOf(uint16_t sampleFormat)
{
    if (sampleFormat == SAMPLEFORMAT_INT)
        return kov::PixelSigned;
    if (sampleFormat == SAMPLEFORMAT_IEEEFP)
        return kov::PixelFloat;
    return kov::PixelUnsigned;
}

// Fills an opaque grey ramp, so entry 128 becomes 0xFF808080. The size stays 0 to show that no
// colour map was read, although the entries themselves are usable.
void setGreyPalette(ImageInfo &info)
{
    for (uint32_t i = 0; i < kov::kMaxPaletteSize; ++i)
        info.palette[i] = 0xFF000000u | (i << 16) | (i << 8) | i;
    info.paletteSize = 0;
}

// The ColorMap's high bytes, 2^bits entries (at most 256).
void readColourMap(TIFF *tif, uint32_t bits, ImageInfo &info)
{
    // libtiff hands out pointers to arrays it owns, so they must not be freed here.
    uint16_t *red = nullptr;
    uint16_t *green = nullptr;
    uint16_t *blue = nullptr;
    // Any early return leaves the palette as the caller prepared it: the grey ramp with size 0.
    if (bits == 0 || bits > 16 || !TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) ||
        !red || !green || !blue)
        return;
    // A 4-bit page gives 16 entries. From 8 bits up only the first 256 are taken, even when a
    // 16-bit map holds 65536, so the index never runs past info.palette.
    const uint32_t entries = bits >= 8 ? kov::kMaxPaletteSize : (1u << bits);
    for (uint32_t i = 0; i < entries; ++i) {
        // ColorMap values are 16 bits wide: red 0x8000, green 0x4000 and blue 0 pack to
        // 0xFF804000.
        info.palette[i] = 0xFF000000u | (static_cast<uint32_t>(red[i] >> 8) << 16) |
                          (static_cast<uint32_t>(green[i] >> 8) << 8) | (blue[i] >> 8);
    }
    info.paletteSize = entries;
}

// Why the described page cannot be read; empty when it can.
std::string checkReadable(TIFF *tif, const ImageInfo &info, const TiffDirectoryFields &f,
                          uint16_t sampleFormat)
{
    if (info.width == 0 || info.height == 0)
        return DString::format("the page has no pixels (%u x %u)", info.width, info.height);
    if (info.channels == 0 || info.channels > kov::kMaxChannels)
        return DString::format("%u samples per pixel (1 to %u are supported)", info.channels,
                               kov::kMaxChannels);
    // The depth tested is the delivered one. A 2-bit page that fillTiffImageInfo turned into RGB
    // bytes arrives here as 8; one it left alone, such as signed 2-bit samples, arrives as 2.
    if (!kov::isStoredDepth(info.depth))
        return DString::format("%u bits per sample (1, 4, 8, 12, 16, 32 or 64 are supported)",
                               info.depth);
    if (sampleFormat == SAMPLEFORMAT_COMPLEXINT || sampleFormat == SAMPLEFORMAT_COMPLEXIEEEFP)
        return DString::format("complex samples (SampleFormat %u) are not supported", sampleFormat);
    if (!planeGeometryIsValid(info))
        return DString::format("a plane of %u x %u samples of %u bits exceeds the plane size limit",
                               info.width, info.height, info.depth);
    if (f.tiled && (f.tileWidth == 0 || f.tileHeight == 0))
        return DString::format("tile size %u x %u", f.tileWidth, f.tileHeight);
    // Only these pages go through libtiff's RGBA interface, which has limits of its own and
    // explains a refusal in a buffer that must hold 1024 bytes.
    if (f.decoding == TiffDecoding::Rgba) {
        char message[1024] = {0};
        if (!TIFFRGBAImageOK(tif, message))
            return std::string("colour conversion refused: ") + message;
    }
    return std::string();
}

} // namespace

// Builds the offset list that selectTiffDirectory indexes, from the chain already gathered in the
// state. Without a chain the handle's current directory counts as the only one, so an open file
// yields at least 1.
uint32_t countTiffDirectories(TiffCodecState &state)
{
    state.directoryOffsets.clear();
    state.currentDirectory = -1;
    TIFF *tif = state.tif;
    if (!tif)
        return 0;
    // Reading every directory through libtiff would parse each of them in
    // full only to count them.
    const uint64_t current = TIFFCurrentDirOffset(tif);
    const std::vector<uint64_t> &chain = state.ifdChain.offsets;
    if (chain.empty())
        state.directoryOffsets.push_back(current);
    else
        state.directoryOffsets.assign(chain.begin(), chain.end());
    // The list cannot be empty here. If the handle stands anywhere but at the first entry, the
    // index stays -1 and the next selection goes by offset.
    if (state.directoryOffsets[0] == current)
        state.currentDirectory = 0;
    return static_cast<uint32_t>(state.directoryOffsets.size());
}

// Rebuilds info, fields and unreadableReason from the directory the handle stands on, so it must
// run again after every move. Failure shows only in unreadableReason; info is filled in even for a
// page that is refused.
void fillTiffImageInfo(TiffCodecState &state)
{
    TIFF *tif = state.tif;
    const TiffVariantOps &ops = tiffVariantOps(state.variant);
    // The reset below wipes info, but the page count must survive it, as must the palette for
    // variants with keepsPalette.
    const ImageInfo previous = state.info;
    state.info = initImageInfo();
    state.info.pages = previous.pages;
    state.fields = TiffDirectoryFields();
    state.unreadableReason.clear();
    if (!tif) {
        state.unreadableReason = "no file is open";
        return;
    }
    ImageInfo &info = state.info;
    TiffDirectoryFields &f = state.fields;

    // libtiff writes through untyped variadic pointers, so each variable must have exactly its
    // tag's width. A missing size leaves 0, which checkReadable reports as a page without pixels.
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t samples = 1;
    uint16_t bits = 1;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    // A page without Photometric is read as MinIsBlack: inverting samples of
    // unknown meaning would destroy them.
    const bool hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) == 1;

    // Photometric is tested before the sample count, so RGB with a fourth sample stays RGB, while
    // grey with a second sample becomes multi-sample.
    uint32_t imageMode = kov::ImageModeGrey;
    if (photometric == PHOTOMETRIC_RGB)
        imageMode = kov::ImageModeRgb;
    else if (photometric == PHOTOMETRIC_PALETTE)
        imageMode = kov::ImageModeIndexed;
    else if (samples > 1)
        imageMode = kov::ImageModeMultiSample;

    // Colour conversions: libtiff delivers RGB bytes for these.
    bool converted = false;
    if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG &&
        planar == PLANARCONFIG_CONTIG) {
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        converted = true;
    } else if (photometric == PHOTOMETRIC_YCBCR) {
        // Subsampled samples do not map onto planes; libtiff upsamples them.
        f.decoding = TiffDecoding::Rgba;
        converted = true;
    } else if (photometric == PHOTOMETRIC_LOGLUV && planar == PLANARCONFIG_CONTIG &&
               (compression == COMPRESSION_SGILOG || compression == COMPRESSION_SGILOG24)) {
        TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_8BIT);
        converted = true;
    } else if (photometric == PHOTOMETRIC_LOGL && compression == COMPRESSION_SGILOG) {
        // LogL is delivered as one grey byte per pixel, so only depth and format change; setting
        // converted would wrongly claim three channels.
        TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_8BIT);
        bits = 8;
        sampleFormat = SAMPLEFORMAT_UINT;
    } else if (bits == 2 && sampleFormat == SAMPLEFORMAT_UINT &&
               (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE ||
                photometric == PHOTOMETRIC_PALETTE || photometric == PHOTOMETRIC_RGB)) {
        // 2-bit samples have no plane form in the library; show their colours.
        f.decoding = TiffDecoding::Rgba;
        converted = true;
    }
    // From here on the values describe what libtiff delivers, not what the file stores: a 2-bit
    // palette page is recorded as three 8-bit RGB samples.
    if (converted) {
        samples = 3;
        bits = 8;
        sampleFormat = SAMPLEFORMAT_UINT;
        imageMode = kov::ImageModeRgb;
    }

    f.compression = compression;
    f.photometric = photometric;
    f.planarConfig = planar;
    f.samplesPerPixel = samples;
    f.bitsPerSample = bits;
    // The RGBA interface already turns min-is-white into proper colours, so inverting its output
    // would undo that.
    f.invertMinIsWhite = hasPhotometric && photometric == PHOTOMETRIC_MINISWHITE &&
                         f.decoding == TiffDecoding::Samples;
    f.tiled = TIFFIsTiled(tif) != 0;
    if (f.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &f.tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &f.tileHeight);
    } else {
        uint32_t rows = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
        // An absent RowsPerStrip defaults to 4294967295, meaning one strip; with height 600 this
        // gives 600. The lower bound keeps a stored 0 from becoming a strip without rows.
        f.rowsPerStrip = std::max<uint32_t>(1, std::min(rows, height));
    }

    info.width = width;
    info.height = height;
    info.channels = samples;
    info.depth = bits;
    info.pixelType = pixelTypeOf(sampleFormat);
    info.imageMode = imageMode;
    info.tileWidth = f.tiled ? f.tileWidth : 0;
    info.tileHeight = f.tiled ? f.tileHeight : 0;

    uint16_t unit = 0;
    float xRes = 0.0f;
    float yRes = 0.0f;
    // The resolution is taken only when all three tags are present; the plain getter is used so
    // that a missing unit is not replaced by a default.
    if (TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit) == 1 &&
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xRes) == 1 &&
        TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yRes) == 1) {
        info.resUnits = unit;
        info.xRes = xRes;
        info.yRes = yRes;
    }

    if (ops.keepsPalette) {
        std::copy(previous.palette, previous.palette + kov::kMaxPaletteSize, info.palette);
        info.paletteSize = previous.paletteSize;
    } else {
        // The ramp goes in first as the fallback for a colour map that cannot be read.
        setGreyPalette(info);
        if (photometric == PHOTOMETRIC_PALETTE && f.decoding == TiffDecoding::Samples)
            readColourMap(tif, bits, info);
    }

    // The hook runs after the general fields are set and before the check, so whatever it changes
    // in info or fields is what gets checked.
    if (ops.imageInfo)
        ops.imageInfo(state);
    state.unreadableReason = checkReadable(tif, info, f, sampleFormat);
}

// Without a hook, page n is directory n. The result is not range-checked here; selectTiffDirectory
// does that.
uint32_t tiffPageDirectory(const TiffCodecState &state, uint32_t page)
{
    const TiffVariantOps &ops = tiffVariantOps(state.variant);
    return ops.pageDirectory ? ops.pageDirectory(state, page) : page;
}

// Returning true means the directory was reached, not that its page can be read; unreadableReason
// tells that. The why pointer may be null.
bool selectTiffDirectory(TiffCodecState &state, uint32_t directory, std::string *why)
{
    if (!state.tif) {
        if (why)
            *why = "no file is open";
        return false;
    }
    if (directory >= state.directoryOffsets.size()) {
        if (why)
            *why = DString::format("directory %u does not exist (the file has %u)", directory,
                                   static_cast<uint32_t>(state.directoryOffsets.size()));
        return false;
    }
    // Nothing is refilled here. Since countTiffDirectories can set the index to 0 by itself, the
    // first directory's info depends on a separate call to fillTiffImageInfo.
    if (state.currentDirectory == static_cast<int64_t>(directory))
        return true;
    state.libtiffError.clear();
    // Going from 3 to 4 tries the sequential read and accepts it only if it lands on this offset;
    // going from 4 to 2 jumps straight to the offset.
    const uint64_t offset = state.directoryOffsets[directory];
    // libtiff finds the number of a directory it has not read yet by walking
    // the chain from the start; the next directory is read without asking,
    // so a series read in order never pays for that walk.
    bool read = state.currentDirectory >= 0 && directory == state.currentDirectory + 1 &&
                TIFFReadDirectory(state.tif) && TIFFCurrentDirOffset(state.tif) == offset;
    if (!read) {
        // Drops any message from the failed sequential attempt, so that only the jump's own error
        // can remain.
        state.libtiffError.clear();
        read = TIFFSetSubDirectory(state.tif, offset) == 1;
    }
    if (!read) {
        // The handle's position is now unknown, and -1 forces the next selection to go by offset.
        // Info and fields still describe the earlier directory.
        state.currentDirectory = -1;
        if (why)
            *why = DString::format("directory %u cannot be read", directory);
        return false;
    }
    state.currentDirectory = directory;
    fillTiffImageInfo(state);
    return true;
}
