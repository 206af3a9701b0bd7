// OME-TIFF reading: a classic TIFF whose first ImageDescription holds an
// OME-XML document. Each directory holds one plane (one channel at one Z and
// one time point) or, less often, all channels of a plane as its samples.
// The document's Pixels element gives the sizes and the dimension order that
// maps a (Z, T, channel) triple to a directory; a page of the codec is one
// (Z, T) plane with every channel, Z running fastest.
//
// Sizes come from a hostile text: each is at least 1, products and
// directory numbers are 64-bit and saturate, pages never exceed the
// directories, and every channel directory must match channel 0's in size,
// depth, sample format and samples before its strips are decoded.

#include <algorithm>
#include <cstring>
#include <memory>

#include "codecio.h"
#include "dstring.h"
#include "ometiff.h"
#include "omexmltext.h"

namespace {

constexpr uint16_t kTagImageDescription = 270;
constexpr uint16_t kTagSamplesPerPixel = 277;
constexpr uint16_t kTypeShort = 3;
constexpr uint32_t kResUnitMicrometres = 5;

// The dimension orders by their first four letters; the first is also taken
// for an order that none matches.
enum class PlaneOrder { CZ, CT, ZC, ZT, TC, TZ };

PlaneOrder planeOrderOf(const std::string &order)
{
    const std::string head = order.substr(0, 4);
    if (head == "XYCT")
        return PlaneOrder::CT;
    if (head == "XYZC")
        return PlaneOrder::ZC;
    if (head == "XYZT")
        return PlaneOrder::ZT;
    if (head == "XYTC")
        return PlaneOrder::TC;
    if (head == "XYTZ")
        return PlaneOrder::TZ;
    return PlaneOrder::CZ;
}

// a + b x c, saturating at UINT64_MAX.
uint64_t addProduct(uint64_t a, uint64_t b, uint64_t c)
{
    uint64_t product = 0;
    uint64_t sum = 0;
    if (!checkedMultiply(b, c, &product) || !checkedAdd(a, product, &sum))
        return UINT64_MAX;
    return sum;
}

uint32_t atLeastOne(int value)
{
    return value < 1 ? 1u : static_cast<uint32_t>(value);
}

// SamplesPerPixel of the first directory (1 when absent or unreadable).
uint32_t firstSamplesPerPixel(const TiffCodecState &state)
{
    TiffTagData data;
    if (!readIfdTagData(state.tif, state.ifdChain, state.ifdChain.ifds[0], kTagSamplesPerPixel, &data) ||
        data.type != kTypeShort || data.bytes.size() < sizeof(uint16_t))
        return 1;
    uint16_t samples = 1;
    std::memcpy(&samples, data.bytes.data(), sizeof samples);
    return samples;
}

void setDimensions(ImageInfo &info, const OmeTiffInfo &ome)
{
    uint32_t count = 0;
    auto add = [&](uint32_t axis) { info.dimensions[count++].axis = axis; };
    add(kov::AxisX);
    add(kov::AxisY);
    add(kov::AxisC);
    if (ome.zsize > 1)
        add(kov::AxisZ);
    if (ome.tsize > 1)
        add(kov::AxisT);
    info.dimensionCount = count;
}

int failPage(CodecHandle *h, TiffCodecState &state, ImageBitmap *bitmap, const std::string &message)
{
    if (!bitmap->bits[0])
        bitmap->info = state.info;
    return tiffFail(h, state, DString::format("OME-TIFF page %u: ", h->pageNumber) + message);
}

// Why the current directory cannot hold channel `channel` of a page like
// `page`; empty when it can.
std::string channelMismatch(const TiffCodecState &state, const ImageInfo &page, uint32_t channel)
{
    const ImageInfo &info = state.info;
    const TiffDirectoryFields &f = state.fields;
    if (f.tiled)
        return DString::format("the directory of channel %u is tiled (tiled OME-TIFF planes are not read)",
                               channel);
    if (f.samplesPerPixel != 1 || f.decoding != TiffDecoding::Samples)
        return DString::format("the directory of channel %u has %u samples per pixel where 1 was expected",
                               channel, f.samplesPerPixel);
    if (info.width != page.width || info.height != page.height || info.depth != page.depth ||
        info.pixelType != page.pixelType)
        return DString::format("the directory of channel %u holds %u x %u samples of %u bits (type %u), "
                               "channel 0's %u x %u of %u bits (type %u)",
                               channel, info.width, info.height, info.depth, info.pixelType, page.width,
                               page.height, page.depth, page.pixelType);
    return std::string();
}

} // namespace

const OmeTiffInfo *omeTiffInfo(const TiffCodecState &state)
{
    return dynamic_cast<const OmeTiffInfo *>(state.variantInfo.get());
}

int openOmeTiff(TiffCodecState &state, CodecHandle *h)
{
    if (!state.tif || state.ifdChain.ifds.empty() || state.directoryOffsets.empty())
        return 1;
    std::string description =
        ifdTagText(state.tif, state.ifdChain, state.ifdChain.ifds[0], kTagImageDescription);
    const std::string pixels = normalizeXmlAttributes(xmlStartTag(description, "<Pixels"));
    if (pixels.empty())
        return 0;

    auto ome = std::make_unique<OmeTiffInfo>();
    const uint64_t directories = state.directoryOffsets.size();
    uint64_t channels = atLeastOne(xmlAttributeInt(pixels, "SizeC", 1));
    ome->tsize = atLeastOne(xmlAttributeInt(pixels, "SizeT", 1));
    ome->zsize = atLeastOne(xmlAttributeInt(pixels, "SizeZ", 1));
    ome->dimensionOrder = xmlAttribute(pixels, "DimensionOrder");

    uint64_t planes = static_cast<uint64_t>(ome->zsize) * ome->tsize;
    const uint32_t samples = firstSamplesPerPixel(state);
    ome->samplesAreChannels = samples > 1;
    uint64_t needed = 0;
    if (ome->samplesAreChannels)
        channels = samples;
    else if (!checkedMultiply(channels, planes, &needed) || directories < needed)
        channels = 1;
    planes = std::min(planes, directories);
    if (channels > kov::kMaxChannels) {
        CodecHandle::reportError(h, 1, DString::format("OME-TIFF: %llu channels (at most %u can be read)",
                                                       static_cast<unsigned long long>(channels),
                                                       kov::kMaxChannels).c_str());
        return 1;
    }
    ome->channels = static_cast<uint32_t>(channels);
    ome->planes = planes;

    ome->physicalSizeX = xmlAttributeDouble(pixels, "PhysicalSizeX", 0.0);
    ome->physicalSizeY = xmlAttributeDouble(pixels, "PhysicalSizeY", 0.0);
    ome->physicalSizeZ = xmlAttributeDouble(pixels, "PhysicalSizeZ", 0.0);
    ome->timeIncrement = xmlAttributeDouble(pixels, "TimeIncrement", 0.0);
    // Older documents give the sizes on the Image element.
    const std::string image = normalizeXmlAttributes(xmlStartTag(description, "<Image"));
    if (ome->physicalSizeX == 0.0)
        ome->physicalSizeX = xmlAttributeDouble(image, "PixelSizeX", 0.0);
    if (ome->physicalSizeY == 0.0)
        ome->physicalSizeY = xmlAttributeDouble(image, "PixelSizeY", 0.0);
    if (ome->physicalSizeZ == 0.0)
        ome->physicalSizeZ = xmlAttributeDouble(image, "PixelSizeZ", 0.0);
    if (ome->timeIncrement == 0.0)
        ome->timeIncrement = xmlAttributeDouble(image, "PixelSizeT", 0.0);

    ome->description = std::move(description);
    state.info.pages = static_cast<uint32_t>(planes);
    state.variantInfo = std::move(ome);
    return 0;
}

uint64_t omePlaneDirectory(const OmeTiffInfo &ome, uint64_t page, uint64_t channel)
{
    const uint64_t Z = std::max<uint32_t>(ome.zsize, 1);
    const uint64_t T = std::max<uint32_t>(ome.tsize, 1);
    const uint64_t C = std::max<uint32_t>(ome.channels, 1);
    const uint64_t z = page % Z;
    const uint64_t t = page / Z;
    const uint64_t c = channel;
    switch (planeOrderOf(ome.dimensionOrder)) {
    case PlaneOrder::CT:
        return addProduct(c, C, addProduct(t, T, z));
    case PlaneOrder::ZC:
        return addProduct(z, Z, addProduct(c, C, t));
    case PlaneOrder::ZT:
        return addProduct(z, Z, addProduct(t, T, c));
    case PlaneOrder::TC:
        return addProduct(t, T, addProduct(c, C, z));
    case PlaneOrder::TZ:
        return addProduct(t, T, addProduct(z, Z, c));
    case PlaneOrder::CZ:
    default:
        return addProduct(c, C, addProduct(z, Z, t));
    }
}

uint64_t omePageDirectory(const OmeTiffInfo &ome, uint64_t page)
{
    const uint64_t Z = std::max<uint32_t>(ome.zsize, 1);
    const uint64_t T = std::max<uint32_t>(ome.tsize, 1);
    const uint64_t z = page % Z;
    const uint64_t t = page / Z;
    switch (planeOrderOf(ome.dimensionOrder)) {
    case PlaneOrder::CT:
    case PlaneOrder::TC:
    case PlaneOrder::TZ:
        return addProduct(t, T, z);
    default:
        return addProduct(z, Z, t);
    }
}

uint32_t omeTiffPageDirectory(const TiffCodecState &state, uint32_t page)
{
    const OmeTiffInfo *ome = omeTiffInfo(state);
    const uint64_t directories = state.directoryOffsets.size();
    if (!ome)
        return page;
    const uint32_t pastTheChain = static_cast<uint32_t>(std::min<uint64_t>(directories, UINT32_MAX));
    if (page >= ome->planes)
        return pastTheChain;
    const uint64_t directory = ome->samplesAreChannels ? omePageDirectory(*ome, page)
                                                       : omePlaneDirectory(*ome, page, 0);
    return directory < directories ? static_cast<uint32_t>(directory) : pastTheChain;
}

void omeImageInfo(TiffCodecState &state)
{
    const OmeTiffInfo *ome = omeTiffInfo(state);
    if (!ome)
        return;
    ImageInfo &info = state.info;
    if (!ome->samplesAreChannels)
        info.channels = ome->channels;
    info.zsize = ome->zsize;
    info.tsize = ome->tsize;
    setDimensions(info, *ome);
    info.resUnits = kResUnitMicrometres;
    info.xRes = ome->physicalSizeX;
    info.yRes = ome->physicalSizeY;
}

int readOmeTiffPage(TiffCodecState &state, CodecHandle *h, ImageBitmap *bitmap)
{
    const OmeTiffInfo *ome = omeTiffInfo(state);
    // The page's own directory is current; it reads like a plain page.
    if (!ome || ome->samplesAreChannels)
        return kTiffReadAsPlain;
    const uint32_t page = h->pageNumber;
    // readTiffPage made channel 0's directory current.
    std::string why = channelMismatch(state, state.info, 0);
    if (why.empty())
        why = state.unreadableReason;
    if (!why.empty())
        return failPage(h, state, bitmap, why);

    const ImageInfo pageInfo = state.info;
    uint64_t pageBytes = 0;
    if (!checkedMultiply(planeSizeInBytes(pageInfo), pageInfo.channels, &pageBytes))
        return failPage(h, state, bitmap, "the page's size overflows");
    const bool compressed = state.fields.compression != COMPRESSION_NONE;
    if (checkClaimedBytes(h, DString::format("OME-TIFF page %u", page).c_str(), pageBytes,
                          tiffFileSize(state.tif), compressed) != 0)
        return 1;
    if (allocBitmapFromInfo(h, &pageInfo, bitmap) != 0)
        return failPage(h, state, bitmap, DString::format("cannot allocate %u planes of %llu bytes",
                                                          pageInfo.channels,
                                                          static_cast<unsigned long long>(planeSizeInBytes(pageInfo))));

    // Each channel is decoded through a one-plane view of the page, so the
    // strip reader checks libtiff's sizes against one plane.
    auto view = std::make_unique<ImageBitmap>();
    initBitmap(view.get());
    view->info = pageInfo;
    view->info.channels = 1;
    const uint64_t directories = state.directoryOffsets.size();
    for (uint32_t c = 0; c < pageInfo.channels; ++c) {
        const uint64_t directory = omePlaneDirectory(*ome, page, c);
        if (directory >= directories)
            return failPage(h, state, bitmap, DString::format("channel %u would be directory %llu, but the file has %llu",
                                                              c, static_cast<unsigned long long>(directory),
                                                              static_cast<unsigned long long>(directories)));
        if (!selectTiffDirectory(state, static_cast<uint32_t>(directory), &why))
            return failPage(h, state, bitmap, DString::format("channel %u: %s", c, why.c_str()));
        why = channelMismatch(state, pageInfo, c);
        if (why.empty())
            why = state.unreadableReason;
        if (!why.empty())
            return failPage(h, state, bitmap, why);
        view->bits[0] = bitmap->bits[c];
        state.libtiffError.clear();
        if (readTiffStrips(state, h, view.get()) != 0)
            return 1;
        // Like a plain page: WhiteIsZero samples are shown as intensities.
        if (state.fields.invertMinIsWhite)
            invertMinIsWhite(view.get());
    }
    return 0;
}
