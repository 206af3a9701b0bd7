// Igor binary wave, version 5: the wave files of a scientific graphing and
// analysis application, in which scanning-probe microscopes save their
// images. A 64-byte file header (version 5, the sizes of the formula and the
// note), a 320-byte wave header (number of points, sample type, the size of
// each dimension), the samples from byte 384, then the formula and the note
// text. Every field is in the file's byte order, told by the version field
// (05 00 little-endian, 00 05 big-endian). Dimension 0 is the image width,
// dimension 1 its height, dimension 2 counts the layers, one page each, as
// many as the wave's data hold.
// A layer's first row is the bottom of the scan, as the instrument's own
// software shows it: pages are turned top row first, like the NanoScope and
// PSIA readers do, so that the three scanning-probe formats agree.
// The sample type is a set of flags: 0x01 complex, 0x40 unsigned, on one of
// the base types 2 (32-bit float), 4 (64-bit float), 8, 16, 32 (integers of
// that many bits); 0 is a text wave. Each layer is scaled between its
// smallest and largest finite sample into 8-bit grey. The note holds
// "name:value" lines, among them the acquisition date and time.

#include "ibwcodec.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "codecio.h"
#include "dstring.h"
#include "dtagmap.h"
#include "kovbuffer.h"

namespace {

// The prefix of every message the codec reports.
constexpr char kCodecName[] = "IBW";

constexpr uint32_t kBinHeaderSize = 64;
constexpr uint32_t kWaveHeaderSize = 324;  // the 320-byte header and the first 4 bytes of the data
constexpr uint32_t kDataOffset = 384;
constexpr uint32_t kProbeBytes = 2;
constexpr uint16_t kVersion = 5;
constexpr uint32_t kComplexFlag = 0x01;
constexpr uint32_t kUnsignedFlag = 0x40;
constexpr uint32_t kTypeFloat32 = 2;
constexpr uint32_t kTypeFloat64 = 4;
constexpr uint32_t kTypeInt8 = 8;
constexpr uint32_t kTypeInt16 = 16;
constexpr uint32_t kTypeInt32 = 32;
constexpr uint32_t kLevels = 256;
constexpr const char *kReadingText = "Reading IBW";
// Beyond the stream's 32-bit reads.
constexpr uint64_t kMaxLayerBytes = UINT32_MAX;

// Offsets in the file.
constexpr uint32_t kFormulaSizeAt = 8;
constexpr uint32_t kNoteSizeAt = 12;
constexpr uint32_t kPointCountAt = 12;   // in the wave header
constexpr uint32_t kTypeAt = 16;         // in the wave header
constexpr uint32_t kDimensionsAt = 68;   // in the wave header: sizes of dimensions 0, 1, 2

struct IbwCodecState {
    ImageInfo info = initImageInfo();
    bool headerRead = false;
    bool bigEndian = false;
    bool swapBytes = false;
    uint32_t type = 0;
    // Bytes of one component (of a complex pair); 0 for text waves and
    // unknown types, which have no samples to scale.
    uint32_t componentSize = 0;
    uint32_t elementSize = 1;
    uint64_t dataOffset = kDataOffset;
    uint64_t dataSize = 0;
    uint64_t dataEnd = 0;
    uint64_t notesOffset = 0;
    std::string note;
};

uint16_t read16(const uint8_t *p, bool bigEndian)
{
    return bigEndian ? static_cast<uint16_t>((p[0] << 8) | p[1]) : static_cast<uint16_t>(p[0] | (p[1] << 8));
}

int32_t read32(const uint8_t *p, bool bigEndian)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(p[bigEndian ? i : 3 - i]) << (8 * (3 - i));
    return static_cast<int32_t>(v);
}

// Sizes are signed in the file; a negative one counts as 0.
uint32_t nonNegative(int32_t value)
{
    return value < 0 ? 0u : static_cast<uint32_t>(value);
}

// Bytes of one component for a type's base, or 0 for text and unknown types.
uint32_t componentBytes(uint32_t type)
{
    const uint32_t base = type & ~(kComplexFlag | kUnsignedFlag);
    const bool isUnsigned = (type & kUnsignedFlag) != 0;
    switch (base) {
    case kTypeFloat32:
        return isUnsigned ? 0 : 4;
    case kTypeFloat64:
        return isUnsigned ? 0 : 8;
    case kTypeInt8:
        return 1;
    case kTypeInt16:
        return 2;
    case kTypeInt32:
        return 4;
    default:
        return 0;
    }
}

IbwCodecState *stateOf(CodecHandle *h)
{
    return h ? static_cast<IbwCodecState *>(h->codecParams) : nullptr;
}

int32_t fail(CodecHandle *h, const std::string &text)
{
    return reportCodecFailure(h, kCodecName, text);
}

void readNote(CodecHandle *h, IbwCodecState &s, int32_t formulaSize, int32_t noteSize)
{
    s.note.clear();
    const uint64_t fileSize = streamSize(h);
    if (formulaSize < 0 || noteSize < 1 || static_cast<uint64_t>(noteSize) > fileSize)
        return;
    uint64_t end = 0;
    if (!checkedAdd(s.notesOffset, static_cast<uint64_t>(noteSize), &end) || end > fileSize
        || s.notesOffset > INT32_MAX || streamSeek(h, static_cast<int64_t>(s.notesOffset), 0) != 0)
        return;
    std::string note(static_cast<size_t>(noteSize), '\0');
    if (!streamReadExact(h, &note[0], static_cast<uint32_t>(noteSize)))
        return;
    for (char &c : note)
        if (c == '\r')
            c = '\n';
    s.note = std::move(note);
}

// The pages of a wave: its layers (a wave of two dimensions is one), as many
// as its data hold. 0, or 1 with the reason reported when the header promises
// more data than the file has, or a layer larger than the wave's data: a
// layer count or a size taken from such a header would describe pages that
// no read can fill. A wave that is no image (text, one dimension) is one
// page, whose read says why it fails.
int32_t heldLayers(CodecHandle *h, const IbwCodecState &s, uint32_t layers, uint32_t *pages)
{
    *pages = 1;
    const uint32_t width = s.info.width;
    const uint32_t height = s.info.height;
    if (s.componentSize == 0 || width == 0 || height == 0)
        return 0;
    const uint64_t fileSize = streamSize(h);
    const uint64_t available = fileSize > kDataOffset ? fileSize - kDataOffset : 0;
    if (fileSize != 0 && s.dataSize > available)
        return fail(h, DString::format("the header promises %llu bytes of wave data, but the file has %llu "
                                       "after the headers",
                                       static_cast<unsigned long long>(s.dataSize),
                                       static_cast<unsigned long long>(available)));
    uint64_t layerBytes = 0;
    if (!checkedMultiply(static_cast<uint64_t>(width) * height, s.elementSize, &layerBytes)
        || layerBytes > s.dataSize)
        return fail(h, DString::format("a layer of %u x %u points of %u bytes is larger than the %llu bytes of "
                                       "wave data",
                                       width, height, s.elementSize,
                                       static_cast<unsigned long long>(s.dataSize)));
    const uint64_t held = s.dataSize / layerBytes;
    const uint64_t claimed = layers > 1 ? layers : 1;
    *pages = static_cast<uint32_t>(claimed < held ? claimed : held);
    return 0;
}

// 0, or 1 with the reason reported for a file that is no version 5 wave or
// whose header promises data the file does not have. A header too short to
// read leaves the description without pages.
int32_t readHeaders(CodecHandle *h, IbwCodecState &s)
{
    s.info = initImageInfo();
    uint8_t bin[kBinHeaderSize];
    if (streamSeek(h, 0, 0) != 0 || !streamReadExact(h, bin, kBinHeaderSize))
        return 0;
    if (bin[0] == kVersion && bin[1] == 0)
        s.bigEndian = false;
    else if (bin[0] == 0 && bin[1] == kVersion)
        s.bigEndian = true;
    else
        return fail(h, DString::format("version bytes %02x %02x; only version 5 is read", bin[0], bin[1]));
    s.swapBytes = s.bigEndian != hostIsBigEndian();
    const int32_t formulaSize = read32(bin + kFormulaSizeAt, s.bigEndian);
    const int32_t noteSize = read32(bin + kNoteSizeAt, s.bigEndian);

    uint8_t wave[kWaveHeaderSize];
    if (!streamReadExact(h, wave, kWaveHeaderSize))
        return 0;
    const uint32_t points = nonNegative(read32(wave + kPointCountAt, s.bigEndian));
    s.type = read16(wave + kTypeAt, s.bigEndian);
    s.componentSize = componentBytes(s.type);
    s.elementSize = s.componentSize == 0 ? 1 : s.componentSize * ((s.type & kComplexFlag) ? 2 : 1);
    s.dataOffset = kDataOffset;
    checkedMultiply(points, s.elementSize, &s.dataSize);
    checkedAdd(s.dataSize, kDataOffset, &s.dataEnd);
    checkedAdd(s.dataEnd, formulaSize < 0 ? 0u : static_cast<uint32_t>(formulaSize), &s.notesOffset);

    ImageInfo &info = s.info;
    info.width = nonNegative(read32(wave + kDimensionsAt, s.bigEndian));
    info.height = nonNegative(read32(wave + kDimensionsAt + 4, s.bigEndian));
    const uint32_t layers = nonNegative(read32(wave + kDimensionsAt + 8, s.bigEndian));
    if (heldLayers(h, s, layers, &info.pages) != 0)
        return 1;
    info.channels = 1;
    info.imageMode = kov::ImageModeGrey;
    info.depth = 8;
    info.pixelType = kov::PixelUnsigned;
    info.paletteSize = 0;
    for (uint32_t i = 0; i < kov::kMaxPaletteSize; ++i)
        info.palette[i] = 0xFF000000u + i * 0x010101u;
    s.headerRead = true;
    readNote(h, s, formulaSize, noteSize);
    return 0;
}

void ibwClose(CodecHandle *h)
{
    if (!h)
        return;
    if (h->stream)
        streamClose(h);
    delete stateOf(h);
    h->codecParams = nullptr;
}

int32_t ibwProbe(const uint8_t *bytes, uint32_t length)
{
    if (!bytes || length < kProbeBytes)
        return -1;
    return (bytes[0] == kVersion && bytes[1] == 0) || (bytes[0] == 0 && bytes[1] == kVersion) ? 0 : -1;
}

CodecHandle ibwCreateHandle()
{
    return initCodecHandle();
}

int32_t ibwOpen(CodecHandle *h, uint32_t mode)
{
    return openReadingCodec<IbwCodecState>(h, mode, kCodecName, ibwClose, readHeaders);
}

uint32_t ibwPageCount(CodecHandle *h)
{
    const IbwCodecState *s = stateOf(h);
    return s ? s->info.pages : 0;
}

ImageInfo ibwPageInfo(CodecHandle *h, uint32_t)
{
    const IbwCodecState *s = stateOf(h);
    return s ? s->info : initImageInfo();
}

// The difference of two samples as the scaling defines it: for floats the
// single-precision difference, for the others the exact one.
template <typename T>
double sampleDifference(T a, T b)
{
    return static_cast<double>(a) - static_cast<double>(b);
}

double sampleDifference(float a, float b)
{
    return static_cast<double>(a - b);
}

template <typename T>
T loadSample(const uint8_t *p)
{
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Scales the width x height samples of type T, `stride` bytes apart (the
// real part of a complex pair), between the layer's smallest and largest
// finite sample: step = range / 256 (256 when the range is 0), level =
// (sample - min) / step truncated into 0..255. NaN gives 0, infinities the
// ends; a layer without a finite sample is 0. The layer's last row becomes
// the plane's first.
template <typename T>
void scaleLayer(const uint8_t *raw, uint32_t width, uint32_t height, uint32_t stride, uint8_t *out)
{
    const uint64_t count = static_cast<uint64_t>(width) * height;
    bool found = false;
    T low = T();
    T high = T();
    for (uint64_t i = 0; i < count; ++i) {
        const T v = loadSample<T>(raw + i * stride);
        if (!std::isfinite(static_cast<double>(v)))
            continue;
        if (!found || v < low)
            low = v;
        if (!found || v > high)
            high = v;
        found = true;
    }
    if (!found) {
        std::memset(out, 0, static_cast<size_t>(count));
        return;
    }
    // A range beyond the largest double (or float) is taken in halves.
    double step = sampleDifference(high, low) / kLevels;
    const bool halves = !std::isfinite(step);
    if (halves)
        step = (0.5 * static_cast<double>(high) - 0.5 * static_cast<double>(low)) / kLevels;
    if (step == 0.0)
        step = kLevels;
    for (uint32_t row = 0; row < height; ++row) {
        const uint8_t *source = raw + static_cast<uint64_t>(row) * width * stride;
        uint8_t *target = out + static_cast<uint64_t>(height - 1 - row) * width;
        for (uint32_t x = 0; x < width; ++x) {
            const T v = loadSample<T>(source + static_cast<uint64_t>(x) * stride);
            const double d = static_cast<double>(v);
            double level = 0.0;
            if (std::isinf(d))
                level = d > 0 ? kLevels : 0.0;
            else if (!std::isnan(d))
                level = (halves ? 0.5 * d - 0.5 * static_cast<double>(low) : sampleDifference(v, low)) / step;
            target[x] = level >= kLevels - 1 ? static_cast<uint8_t>(kLevels - 1)
                        : level > 0.0        ? static_cast<uint8_t>(level)
                                             : 0;
        }
    }
}

void swapComponents(uint8_t *raw, uint64_t bytes, uint32_t componentSize)
{
    const uint32_t count = static_cast<uint32_t>(bytes / componentSize);
    if (componentSize == 2)
        swapShorts(raw, count);
    else if (componentSize == 4)
        swapLongs(raw, count);
    else if (componentSize == 8)
        swapDoubles(raw, count);
}

void scaleByType(uint32_t type, const uint8_t *raw, uint32_t width, uint32_t height, uint32_t stride,
                 uint8_t *out)
{
    const bool isUnsigned = (type & kUnsignedFlag) != 0;
    switch (type & ~(kComplexFlag | kUnsignedFlag)) {
    case kTypeFloat32:
        return scaleLayer<float>(raw, width, height, stride, out);
    case kTypeFloat64:
        return scaleLayer<double>(raw, width, height, stride, out);
    case kTypeInt8:
        return isUnsigned ? scaleLayer<uint8_t>(raw, width, height, stride, out) : scaleLayer<int8_t>(raw, width, height, stride, out);
    case kTypeInt16:
        return isUnsigned ? scaleLayer<uint16_t>(raw, width, height, stride, out)
                          : scaleLayer<int16_t>(raw, width, height, stride, out);
    default:
        return isUnsigned ? scaleLayer<uint32_t>(raw, width, height, stride, out)
                          : scaleLayer<int32_t>(raw, width, height, stride, out);
    }
}

int32_t ibwReadPage(CodecHandle *h, uint32_t page)
{
    IbwCodecState *s = stateOf(h);
    if (!s || !h->stream || !h->image)
        return 1;
    h->pageNumber = page;
    if (!s->headerRead)
        return fail(h, "the file is too short for the wave headers");
    if (s->componentSize == 0)
        return fail(h, DString::format("sample type 0x%02x is not a numeric wave", s->type));
    const ImageInfo &info = s->info;
    if (info.width == 0 || info.height == 0)
        return fail(h, DString::format("a wave of %u x %u points is not an image", info.width, info.height));
    // A page past the last reads the last; the formula and the note are no layer.
    if (page >= info.pages)
        page = info.pages - 1;

    uint64_t count = 0;
    uint64_t layerBytes = 0;
    uint64_t needed = 0;
    uint64_t offset = 0;
    if (!checkedMultiply(info.width, info.height, &count) || !checkedMultiply(count, s->elementSize, &layerBytes)
        || !checkedMultiply(static_cast<uint64_t>(page) + 1, layerBytes, &needed)
        || !checkedMultiply(page, layerBytes, &offset) || !checkedAdd(offset, s->dataOffset, &offset))
        return fail(h, "the layer size overflows");
    if (needed > s->dataSize)
        return fail(h, DString::format("layer %u needs %llu bytes of data, but the wave holds %llu", page,
                                       static_cast<unsigned long long>(needed),
                                       static_cast<unsigned long long>(s->dataSize)));
    const uint64_t fileSize = streamSize(h);
    const std::string what = DString::format("IBW: the wave data of %llu bytes after the headers",
                                             static_cast<unsigned long long>(s->dataSize));
    if (checkClaimedBytes(h, what.c_str(), s->dataEnd, fileSize, false) != 0)
        return 1;
    if (layerBytes > kMaxLayerBytes || offset > INT32_MAX)
        return fail(h, DString::format("layer %u lies beyond the 2 GiB the stream can reach", page));

    if (allocBitmapFromInfo(h, &s->info, h->image) != 0)
        return fail(h, DString::format("cannot allocate a page of %u x %u samples", info.width, info.height));
    KovBuffer raw;
    if (!raw.allocate(layerBytes))
        return fail(h, DString::format("cannot allocate %llu bytes for layer %u",
                                       static_cast<unsigned long long>(layerBytes), page));
    CodecHandle::reportProgress(h, 0, 10, kReadingText);
    if (streamSeek(h, static_cast<int64_t>(offset), 0) != 0 || !streamReadExact(h, raw.data, raw.size))
        return fail(h, DString::format("cannot read layer %u (%llu bytes at offset %llu)", page,
                                       static_cast<unsigned long long>(layerBytes),
                                       static_cast<unsigned long long>(offset)));
    if (s->swapBytes)
        swapComponents(raw.data, layerBytes, s->componentSize);
    scaleByType(s->type, raw.data, info.width, info.height, s->elementSize,
                static_cast<uint8_t *>(h->image->bits[0]));
    return 0;
}

int32_t ibwReadTags(CodecHandle *, uint32_t, uint32_t, uint32_t, uint32_t)
{
    return 0;
}

int32_t ibwAddTags(CodecHandle *)
{
    return 1;
}

char *ibwTagsAsText(CodecHandle *)
{
    return nullptr;
}

// 1 to 12 for "Jan" to "Dec" (three characters, case-sensitive), else 0.
int monthNumber(const char *name)
{
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i)
        if (std::strncmp(name, kMonths[i], 3) == 0)
            return i + 1;
    return 0;
}

// "Date: Tue, Mar 18, 2008" or "Date:2021-10-11", and "Time: 14:05:09" or
// "Time:3:52:01 PM", each at the start of a note line; names such as
// "FMapScanTime:" end in the same letters and must not match.
std::string noteDateTime(const std::string &note)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool haveDate = false;
    bool haveTime = false;
    size_t position = 0;
    while (position < note.size() && !(haveDate && haveTime)) {
        size_t end = note.find('\n', position);
        if (end == std::string::npos)
            end = note.size();
        const std::string line = note.substr(position, end - position);
        position = end + 1;
        if (!haveDate && line.compare(0, 5, "Date:") == 0) {
            haveDate = true;
            if (std::sscanf(line.c_str(), "Date: %d-%d-%d", &year, &month, &day) != 3) {
                char weekday[4] = {};
                char monthName[4] = {};
                year = month = day = 0;
                std::sscanf(line.c_str(), "Date: %3s, %3s %d, %d", weekday, monthName, &day, &year);
                month = monthNumber(monthName);
            }
        } else if (!haveTime && line.compare(0, 5, "Time:") == 0) {
            haveTime = true;
            char marker[3] = {};
            std::sscanf(line.c_str(), "Time: %d:%d:%d %2s", &hour, &minute, &second, marker);
            const DString meridiem = DString(marker).toUpper();
            if (meridiem == "PM" && hour >= 1 && hour <= 11)
                hour += 12;
            else if (meridiem == "AM" && hour == 12)
                hour = 0;
        }
    }
    return DString::format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", year, month, day, hour, minute, second);
}

void ibwExportMetadata(CodecHandle *h, DTagMap *map)
{
    const IbwCodecState *s = stateOf(h);
    if (!s || !map)
        return;
    try {
        map->addTag("date_time", noteDateTime(s->note));
        map->parseIni(s->note, ":", "custom", "");
    } catch (...) {
        fail(h, "out of memory while exporting the metadata");
    }
}

const CodecFormatItem kIbwItems[] = {
    {"IBW", "Igor binary file format v5", "ibw", 1, 0, 1, 0, 0,
     // maxWidth, maxHeight, maxPages, samples 1..any, bits any, lutUnsupported
     {0, 0, 0, 1, 0, 0, 0, 1}},
};

CodecHeader makeIbwHeader()
{
    CodecHeader header = {};
    header.headerSize = sizeof(CodecHeader);
    header.version = "1.0.0";
    header.name = "IBW CODEC";
    header.description = "IBW CODEC";
    header.probeSize = 12;
    header.itemListVersion = 1;
    header.itemCount = sizeof kIbwItems / sizeof kIbwItems[0];
    header.items = kIbwItems;
    header.probe = ibwProbe;                  // 05 00 or 00 05 in the first two bytes; never reads more
    header.createHandle = ibwCreateHandle;    // initCodecHandle
    header.destroyHandle = ibwClose;          // as close; repeatable
    // Reading only. Fails, reporting why, without a stream, for another
    // version, and for a numeric image wave whose header promises more data
    // than the file has or a layer larger than its data; headers too short
    // to read still open, without pages.
    header.open = ibwOpen;
    header.close = ibwClose;                  // harmless on a closed handle
    header.pageCount = ibwPageCount;          // the layers the data hold; 1 for a wave of two dimensions
    header.pageInfo = ibwPageInfo;            // one 8-bit grey description for every page
    // A page past the last reads the last. Fails before allocating for
    // waves that are no image (text, unknown type, a size of 0) and for a
    // layer beyond the wave's data or the file.
    header.readPage = ibwReadPage;
    header.readTags = ibwReadTags;            // no old-style tags: 0, nothing added
    header.addTags = ibwAddTags;              // unsupported: 1
    header.tagsAsText = ibwTagsAsText;        // null
    // "date_time" (always) and the note's "name:value" lines as "custom/";
    // keys already in the map keep their values.
    header.exportMetadata = ibwExportMetadata;
    return header;
}

} // namespace

const CodecHeader *ibwCodecHeader()
{
    static const CodecHeader header = makeIbwHeader();
    return &header;
}

const char *ibwNoteText(const CodecHandle *h)
{
    const IbwCodecState *s = h ? static_cast<const IbwCodecState *>(h->codecParams) : nullptr;
    return s ? s->note.c_str() : "";
}
