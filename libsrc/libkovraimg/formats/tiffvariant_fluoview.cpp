// The Fluoview variant of the TIFF codec: confocal files written as plain
// TIFF directories, one per plane of one channel: every page of channel 0,
// then every page of channel 1, and so on, so page p of channel c is
// directory P x c + p with P pages per channel. The acquisition is described
// by the MMHEAD record in FluoviewHeader (34361, little-endian whatever the
// file's byte order) with ten axis records, and by an INI-like text in the
// ImageDescription, which also names each channel's dye and holds its colour
// table ("[LUT Ch0]" ... "RGB 255=r\tg\tb"). FluoviewStamp (34362) and
// FluoviewUserBlock (34386) only mark the file.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>

#include "codecio.h"
#include "dstring.h"
#include "dtagmap.h"
#include "tiffinternal.h"
#include "tiffleblock.h"

namespace {

constexpr uint16_t kTagImageDescription = 270;
constexpr uint16_t kTagFluoviewHeader = 34361;

constexpr uint64_t kMmHeadBytes = 1454;
constexpr uint64_t kMmDimOffset = 284;
constexpr uint64_t kMmDimBytes = 100;
constexpr uint32_t kMmDimCount = 10;
constexpr int32_t kMaxChannels = static_cast<int32_t>(kov::kMaxChannels);

struct MmDimInfo {
    std::string name;
    int32_t size = 0;
    double origin = 0.0;
    double resolution = 0.0;
    std::string units;
};

struct FluoviewInfo : TiffVariantInfo {
    bool headerRead = false;
    int32_t channelCount = 0;
    int32_t zCount = 0;
    int32_t tCount = 0;
    uint32_t pagesPerChannel = 0;
    double xResolution = 0.0;
    double yResolution = 0.0;
    double zResolution = 0.0;
    MmDimInfo dims[kMmDimCount];
    uint32_t directoryCount = 0;
    std::vector<std::string> channelNames;
    std::vector<int32_t> displayChannels;
    // The description with every zero byte turned into a line feed.
    std::string description;
    // The palette of a single-channel file, read once at open.
    bool hasPalette = false;
    uint32_t palette[kov::kMaxPaletteSize] = {};
};

FluoviewInfo *fluoviewInfo(const TiffCodecState &state)
{
    return dynamic_cast<FluoviewInfo *>(state.variantInfo.get());
}

// Where each numbered marker "<prefix><n><suffix>" first occurs in the text,
// for n from 0 below `count` (no leading zeros, as "%d" writes them); one pass
// over the text, however many channels the header claims.
std::map<int32_t, size_t> numberedMarkers(const std::string &text, const std::string &prefix,
                                          const std::string &suffix, int32_t count)
{
    std::map<int32_t, size_t> found;
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
        size_t p = at + prefix.size();
        const size_t digits = p;
        int64_t n = 0;
        while (p < text.size() && std::isdigit(static_cast<unsigned char>(text[p])) && p - digits < 10)
            n = n * 10 + (text[p++] - '0');
        if (p == digits || (text[digits] == '0' && p - digits > 1) || n >= count)
            continue;
        if (text.compare(p, suffix.size(), suffix) == 0)
            found.emplace(static_cast<int32_t>(n), p + suffix.size());
    }
    return found;
}

// The word at `at`, after white space, up to the next white space.
std::string wordAt(const std::string &text, size_t at)
{
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    size_t end = at;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])))
        ++end;
    return text.substr(at, end - at);
}

// The three numbers of the colour line "RGB <i>=r\tg\tb" searched in
// [from, to); the position after the match, or npos when it is missing.
size_t readLutLine(const std::string &text, size_t from, size_t to, int i, int *r, int *g, int *b)
{
    const std::string key = DString::format("RGB %d=", i);
    const size_t at = text.find(key, from);
    if (at == std::string::npos || at + key.size() > to)
        return std::string::npos;
    // Scanned from a short copy: the numbers are on the line, and scanning
    // the rest of a huge description for each of 256 lines would not be.
    constexpr size_t kLineReach = 64;
    const std::string line = text.substr(at + key.size(), kLineReach);
    if (std::sscanf(line.c_str(), "%d\t%d\t%d", r, g, b) != 3)
        return std::string::npos;
    return at + key.size();
}

void parseDimensions(const LeBlock &head, FluoviewInfo &f)
{
    for (uint32_t i = 0; i < kMmDimCount; ++i) {
        const uint64_t base = kMmDimOffset + i * kMmDimBytes;
        MmDimInfo &d = f.dims[i];
        d.name = head.text(base, 16);
        d.size = head.i32(base + 16);
        d.origin = head.f64(base + 20);
        d.resolution = head.f64(base + 28);
        d.units = head.text(base + 36, 64);
        if (d.name.compare(0, 2, "Ch") == 0) {
            // An impossible channel count reads the file one channel a page.
            f.channelCount = d.size >= 1 && d.size <= kMaxChannels ? d.size : 1;
        } else if (d.name.compare(0, 1, "T") == 0) {
            f.tCount = std::max(d.size, 1);
        } else if (d.name.compare(0, 1, "Z") == 0) {
            f.zCount = std::max(d.size, 1);
            f.zResolution = d.resolution;
        } else if (d.name.compare(0, 1, "X") == 0) {
            f.xResolution = d.resolution;
        } else if (d.name.compare(0, 1, "Y") == 0) {
            f.yResolution = d.resolution;
        }
    }
}

// Display slot (red, green, blue) of each channel whose colour table ends in
// a colour with one component above the other two; later channels win.
void parseDisplayChannels(FluoviewInfo &f)
{
    f.displayChannels.assign(3, -1);
    for (int32_t k = 0; k < std::min(f.channelCount, 3); ++k)
        f.displayChannels[k] = k;
    for (const auto &[k, section] : numberedMarkers(f.description, "[LUT Ch", "]", f.channelCount)) {
        // The colour line belongs to this section: it is searched up to the next one.
        const size_t next = f.description.find("\n[", section);
        int r = 0, g = 0, b = 0;
        if (readLutLine(f.description, section, next == std::string::npos ? f.description.size() : next, 255, &r,
                        &g, &b) == std::string::npos)
            continue;
        if (r > g && r > b)
            f.displayChannels[0] = k;
        else if (g > r && g > b)
            f.displayChannels[1] = k;
        else if (b > r && b > g)
            f.displayChannels[2] = k;
    }
}

void readFluoviewLut(FluoviewInfo &f);

// A header shorter than the record is unreadable: the file still opens as
// Fluoview, its pages read as plain TIFF pages with no resolution.
int fluoviewSetUp(TiffCodecState &state, CodecHandle *)
{
    auto info = std::make_unique<FluoviewInfo>();
    const TiffIfd *first = state.ifdChain.ifds.empty() ? nullptr : &state.ifdChain.ifds[0];
    const bool hasDescription = state.tif && first && ifdHasTag(*first, kTagImageDescription);
    if (hasDescription) {
        info->description = ifdTagText(state.tif, state.ifdChain, *first, kTagImageDescription);
        nulToLineFeed(&info->description[0], info->description.size());
    }
    TiffTagData header;
    if (state.tif && first && readIfdTagData(state.tif, state.ifdChain, *first, kTagFluoviewHeader, &header) &&
        header.bytes.size() >= kMmHeadBytes) {
        FluoviewInfo &f = *info;
        f.headerRead = true;
        f.channelCount = f.zCount = f.tCount = 1;
        parseDimensions(LeBlock(std::move(header.bytes)), f);
        f.directoryCount = state.info.pages;
        f.pagesPerChannel = f.directoryCount / static_cast<uint32_t>(f.channelCount);
        state.info.pages = f.pagesPerChannel;
        f.channelNames.assign(static_cast<size_t>(f.channelCount), "unknown");
        if (hasDescription) {
            for (const auto &[k, at] : numberedMarkers(f.description, "Channel ", " Dye=", f.channelCount + 1)) {
                const std::string dye = k >= 1 ? wordAt(f.description, at) : std::string();
                if (!dye.empty())
                    f.channelNames[static_cast<size_t>(k - 1)] = dye;
            }
            parseDisplayChannels(f);
        }
    }
    if (info->channelCount <= 1 && !info->description.empty())
        readFluoviewLut(*info);
    state.variantInfo = std::move(info);
    return 0;
}

uint32_t fluoviewPageDirectory(const TiffCodecState &state, uint32_t page)
{
    const FluoviewInfo *f = fluoviewInfo(state);
    if (!f || !f->headerRead)
        return page;
    // A page past the last one maps past the chain, so selecting it fails.
    return page < f->pagesPerChannel ? page : static_cast<uint32_t>(state.directoryOffsets.size());
}

// The palette of a single-channel file: entry i is i x 256 unless the
// description's "[LUT Ch0]" names its colour; a missing line leaves that
// entry and the ones after it at their defaults.
void readFluoviewLut(FluoviewInfo &f)
{
    f.hasPalette = true;
    for (uint32_t i = 0; i < kov::kMaxPaletteSize; ++i)
        f.palette[i] = i * 256u;
    size_t at = f.description.find("[LUT Ch0]");
    if (at == std::string::npos)
        return;
    for (int i = 0; i < static_cast<int>(kov::kMaxPaletteSize); ++i) {
        int r = 0, g = 0, b = 0;
        at = readLutLine(f.description, at, f.description.size(), i, &r, &g, &b);
        if (at == std::string::npos)
            return;
        f.palette[i] = 0xFF000000u | (static_cast<uint32_t>(r & 0xFF) << 16) |
                          (static_cast<uint32_t>(g & 0xFF) << 8) | static_cast<uint32_t>(b & 0xFF);
    }
}

void fluoviewImageInfo(TiffCodecState &state)
{
    const FluoviewInfo *f = fluoviewInfo(state);
    if (!f)
        return;
    ImageInfo &info = state.info;
    if (f->hasPalette) {
        std::copy(f->palette, f->palette + kov::kMaxPaletteSize, info.palette);
        info.paletteSize = kov::kMaxPaletteSize;
    }
    if (!f->headerRead)
        return;
    if (f->channelCount > 1) {
        info.channels = static_cast<uint32_t>(f->channelCount);
        info.imageMode = kov::ImageModeMultiSample;
    }
    info.resUnits = 5;  // micrometres per pixel
    info.xRes = f->xResolution;
    info.yRes = f->yResolution;
    setTiffStackAxes(info, f->zCount, f->tCount);
}

int fluoviewFail(CodecHandle *h, TiffCodecState &state, const std::string &message)
{
    return tiffFail(h, state, "Fluoview: " + message);
}

bool sameLayout(const ImageInfo &a, const TiffDirectoryFields &fa, const ImageInfo &b,
                const TiffDirectoryFields &fb)
{
    return a.width == b.width && a.height == b.height && a.depth == b.depth && a.pixelType == b.pixelType &&
           fa.samplesPerPixel == fb.samplesPerPixel;
}

// A page of several channels: each channel's directory is decoded into its
// plane through the plain strip or tile reader on a one-plane view.
int fluoviewReadPage(TiffCodecState &state, CodecHandle *h, ImageBitmap *bitmap)
{
    FluoviewInfo *f = fluoviewInfo(state);
    if (!f || f->channelCount <= 1)
        return kTiffReadAsPlain;
    const uint32_t page = h->pageNumber;
    const uint32_t channels = static_cast<uint32_t>(f->channelCount);
    if (!state.unreadableReason.empty())
        return fluoviewFail(h, state, DString::format("page %u: %s", page, state.unreadableReason.c_str()));
    if (state.fields.samplesPerPixel != 1 || state.fields.decoding != TiffDecoding::Samples)
        return fluoviewFail(h, state, DString::format("page %u: channel directories of %u samples per pixel (1 is supported)",
                                                      page, state.fields.samplesPerPixel));
    const ImageInfo description = state.info;
    const ImageInfo firstInfo = state.info;
    const TiffDirectoryFields firstFields = state.fields;
    uint64_t pageBytes = 0;
    if (!checkedMultiply(planeSizeInBytes(description), channels, &pageBytes))
        return fluoviewFail(h, state, DString::format("page %u: its size overflows", page));
    if (checkClaimedBytes(h, "Fluoview page", pageBytes, tiffFileSize(state.tif),
                          firstFields.compression != COMPRESSION_NONE) != 0)
        return 1;
    if (allocBitmapFromInfo(h, &description, bitmap) != 0)
        return fluoviewFail(h, state, DString::format("page %u: cannot allocate %u planes", page, channels));

    auto view = std::make_unique<ImageBitmap>();
    int result = 0;
    for (uint32_t c = 0; c < channels && result == 0; ++c) {
        const uint64_t directory = static_cast<uint64_t>(f->pagesPerChannel) * c + page;
        std::string why;
        if (directory > UINT32_MAX || !selectTiffDirectory(state, static_cast<uint32_t>(directory), &why)) {
            result = fluoviewFail(h, state, DString::format("page %u, channel %u: %s", page, c,
                                                            why.empty() ? "no such directory" : why.c_str()));
            break;
        }
        if (!state.unreadableReason.empty() || !sameLayout(firstInfo, firstFields, state.info, state.fields)) {
            result = fluoviewFail(h, state, DString::format("page %u, channel %u: directory %llu differs from channel 0's",
                                                            page, c, static_cast<unsigned long long>(directory)));
            break;
        }
        initBitmap(view.get());
        view->info = description;
        view->info.channels = 1;
        view->bits[0] = bitmap->bits[c];
        result = state.fields.tiled ? readTiffTiles(state, h, view.get()) : readTiffStrips(state, h, view.get());
        if (result == 0 && state.fields.invertMinIsWhite)
            invertMinIsWhite(view.get());
    }
    // The page's own directory stays current, as after a plain read.
    selectTiffDirectory(state, page, nullptr);
    bitmap->info = description;
    return result;
}

std::string unitName(std::string units)
{
    DString trimmed(units);
    trimmed.trim();
    if (trimmed == "um" || trimmed == "\xB5m")
        return "microns";
    if (trimmed == "s")
        return "seconds";
    return trimmed;
}

void fluoviewMetadata(TiffCodecState &state, CodecHandle *, DTagMap &map)
{
    const FluoviewInfo *f = fluoviewInfo(state);
    if (!f)
        return;
    map.addTagInt("image_num_z", f->zCount);
    map.addTagInt("image_num_t", f->tCount);
    map.addTagInt("image_num_c", f->channelCount);
    if (f->headerRead) {
        for (const MmDimInfo &d : f->dims) {
            DString name(d.name);
            name.trim();
            const char *axis = name == "X" ? "x" : name == "Y" ? "y" : name == "Z" ? "z" : name == "T" ? "t" : nullptr;
            if (!axis)
                continue;
            map.addTagDouble(std::string("pixel_resolution_") + axis, d.resolution);
            map.addTag(std::string("pixel_resolution_unit_") + axis, unitName(d.units));
        }
    }
    for (size_t i = 0; i < f->channelNames.size(); ++i)
        map.addTag(DString::format("channel_%u_name", static_cast<unsigned>(i)), f->channelNames[i]);
    if (f->displayChannels.size() == 3) {
        map.addTagInt("display_channel_red", f->displayChannels[0]);
        map.addTagInt("display_channel_green", f->displayChannels[1]);
        map.addTagInt("display_channel_blue", f->displayChannels[2]);
    }
    if (!f->description.empty()) {
        DTagMap parsed;
        parsed.parseIni(f->description, "=", std::string(), std::string());
        parsed.eraseByPrefix("LUT Ch");
        map.addTags(parsed, "custom/");
    }
    if (map.hasTag("custom/Acquisition Parameters/Objective Lens"))
        map.addTag("objective", map.getTag("custom/Acquisition Parameters/Objective Lens"));
    if (map.hasTag("custom/Acquisition Parameters/Magnification"))
        map.addTag("magnification", map.getTag("custom/Acquisition Parameters/Magnification"));
    // The Date is month-day-year.
    const std::vector<std::string> date = DString(map.getTag("custom/Acquisition Parameters/Date")).split("-");
    const std::vector<std::string> time = DString(map.getTag("custom/Acquisition Parameters/Time")).split(":");
    if (date.size() >= 3 && time.size() >= 3) {
        map.addTag("date_time", DString::format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", DString(date[2]).toInt(),
                                                DString(date[0]).toInt(), DString(date[1]).toInt(),
                                                DString(time[0]).toInt(), DString(time[1]).toInt(),
                                                DString(time[2]).toInt()));
    }
}

} // namespace

TiffVariantOps fluoviewVariantOps()
{
    TiffVariantOps ops = {};
    // Reads the header, the dyes and the colour tables once; never fails the
    // open. The page count becomes the pages per channel.
    ops.setUp = fluoviewSetUp;
    // Page p is directory p; a page past the last maps past the chain.
    ops.pageDirectory = fluoviewPageDirectory;
    // Palette (one channel), channel count, resolution and stack axes.
    ops.imageInfo = fluoviewImageInfo;
    ops.keepsPalette = true;
    // Assembles the channels of a page; one channel reads as plain TIFF.
    ops.readPage = fluoviewReadPage;
    // Axis sizes, dyes, display colours and the description's sections.
    ops.exportMetadata = fluoviewMetadata;
    return ops;
}
