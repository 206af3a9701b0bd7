// NanoScope II/III: the data files of NanoScope scanning-probe microscope
// controllers. A text header of lines beginning with a backslash, grouped
// in sections ("\*File list", "\*Ciao image list", ...) and ended by
// "\*File list end" and the byte 26, is followed by the images: signed 16-bit
// little-endian samples, bottom row first, each at the "\Data offset:" of its
// image section. Each image section with a size and a data offset is one
// page, read as unsigned 16-bit grey (sign bit inverted) top row first; its
// "\Scan size:" gives the pixel size and its "\@2:Image Data:" line the name
// of the channel (Height, Phase, ...). The header text before the image
// sections becomes "custom/" keys, its "\Date:" line "date_time". Later
// controllers store 32-bit samples ("\Bytes/pixel: 4"); those pages are
// refused rather than read as 16-bit noise.

#include "nanoscopecodec.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "codecio.h"
#include "dstring.h"
#include "dtagmap.h"
#include "kovbuffer.h"

namespace {

// The prefix of every message the codec reports.
constexpr char kCodecName[] = "NanoScope";

constexpr uint32_t kProbeBytes = 11;
constexpr uint32_t kLineBufferSize = 2048;
// A header is a few tens of kilobytes; without its end markers the rest of
// the file is image data, not header lines.
constexpr uint64_t kMaxHeaderBytes = 1u << 20;
constexpr uint8_t kEndOfText = 26;
constexpr int64_t kSampleBytes = 2;
constexpr uint32_t kUnitMicrometres = 5;
constexpr double kNanometresPerMicrometre = 1000.0;
constexpr const char *kReadingText = "Reading NANOSCOPE";
constexpr const char *kHeaderEnd = "\\*File list end";
constexpr const char *kDataOffsetKey = "\\Data offset:";
constexpr const char *kSamplesPerLineKey = "\\Samps/line:";
constexpr const char *kLineCountKey = "\\Number of lines:";
constexpr const char *kBytesPerPixelKey = "\\Bytes/pixel:";
constexpr const char *kScanSizeKey = "\\Scan size:";
constexpr const char *kImageDataKey = "\\@2:Image Data:";

struct NanoscopeImageRecord {
    int64_t samplesPerLine = 0;
    int64_t lineCount = 0;
    int64_t dataOffset = 0;
    int64_t bytesPerPixel = 0;  // 0 when the section does not say: 2
    std::string text;
    double scanSizeX = 0.0;
    double scanSizeY = 0.0;
    std::string name;
};

struct NanoscopeCodecState {
    ImageInfo info = initImageInfo();
    std::string headerText;
    std::vector<NanoscopeImageRecord> images;
    uint32_t channelCount = 1;
};

// The header's lines, read through the handle's stream in blocks.
class NanoscopeLineReader {
public:
    explicit NanoscopeLineReader(CodecHandle *h) : m_handle(h)
    {
        m_end = streamSeek(h, 0, 0) != 0 || !fill();
    }

    // The next line; false once the header has ended (the line then read is
    // the one after which it ended, or nothing).
    bool readLine()
    {
        if (m_end)
            return false;
        line.clear();
        uint8_t byte = 0;
        for (;;) {
            if (!peek(&byte)) {
                m_end = true;
                return true;
            }
            if (byte == '\n' || byte == '\r' || byte == kEndOfText)
                break;
            line.push_back(static_cast<char>(byte));
            advance();
            if (m_consumed > kMaxHeaderBytes) {
                m_end = true;
                return true;
            }
        }
        if (byte != kEndOfText) {
            advance();
            // A CR LF pair ends one line.
            if (byte == '\r' && peek(&byte) && byte == '\n')
                advance();
        }
        if (!peek(&byte) || byte == kEndOfText || m_consumed > kMaxHeaderBytes || line == kHeaderEnd)
            m_end = true;
        return true;
    }

    bool ended() const { return m_end; }

    std::string line;

private:
    bool fill()
    {
        m_count = streamRead(m_handle, m_buffer, 1, kLineBufferSize);
        m_position = 0;
        return m_count > 0;
    }
    bool peek(uint8_t *byte)
    {
        if (m_position >= m_count && !fill())
            return false;
        *byte = m_buffer[m_position];
        return true;
    }
    void advance()
    {
        ++m_position;
        ++m_consumed;
    }

    CodecHandle *m_handle;
    uint8_t m_buffer[kLineBufferSize];
    uint32_t m_position = 0;
    uint32_t m_count = 0;
    uint64_t m_consumed = 0;
    bool m_end = true;
};

NanoscopeCodecState *stateOf(CodecHandle *h)
{
    return h ? static_cast<NanoscopeCodecState *>(h->codecParams) : nullptr;
}

int32_t fail(CodecHandle *h, const std::string &text)
{
    return reportCodecFailure(h, kCodecName, text);
}

bool contains(const std::string &line, const char *key)
{
    return line.find(key) != std::string::npos;
}

// The integer after the key when the line begins with it; 0 otherwise.
int64_t integerAfter(const std::string &line, const char *key)
{
    const size_t length = std::strlen(key);
    if (line.compare(0, length, key) != 0)
        return 0;
    errno = 0;
    const long long value = std::strtoll(line.c_str() + length, nullptr, 10);
    return errno == ERANGE ? 0 : value;
}

// "\Scan size: 5000 5000 nm": two sizes and a unit, in micrometres; -1 for a
// size the line lacks, no conversion without a unit.
void readScanSize(const std::string &line, NanoscopeImageRecord &record)
{
    float x = -1.0f;
    float y = -1.0f;
    char unit[32] = {};
    const std::string pattern = std::string(kScanSizeKey) + " %f %f %31s";
    std::sscanf(line.c_str(), pattern.c_str(), &x, &y, unit);
    record.scanSizeX = x;
    record.scanSizeY = y;
    if (std::strncmp(unit, "nm", 2) == 0) {
        record.scanSizeX /= kNanometresPerMicrometre;
        record.scanSizeY /= kNanometresPerMicrometre;
    }
}

// One line of an image section.
void addImageLine(const std::string &line, NanoscopeImageRecord &record)
{
    if (contains(line, kDataOffsetKey))
        record.dataOffset = integerAfter(line, kDataOffsetKey);
    else if (contains(line, kSamplesPerLineKey))
        record.samplesPerLine = integerAfter(line, kSamplesPerLineKey);
    else if (contains(line, kLineCountKey))
        record.lineCount = integerAfter(line, kLineCountKey);
    else
        record.text += (line.empty() ? std::string() : line.substr(1)) + "\n";
    if (contains(line, kBytesPerPixelKey))
        record.bytesPerPixel = integerAfter(line, kBytesPerPixelKey);
    if (contains(line, kScanSizeKey))
        readScanSize(line, record);
    if (contains(line, kImageDataKey))
        record.name = DString(line).section("\"", "\"");
}

bool isSection(const std::string &line)
{
    return line.size() >= 2 && line[0] == '\\' && line[1] == '*';
}

// Microns per pixel of the record's scan size.
void describeRecord(const NanoscopeImageRecord &record, ImageInfo &info)
{
    info.width = static_cast<uint32_t>(record.samplesPerLine);
    info.height = static_cast<uint32_t>(record.lineCount);
    info.resUnits = kUnitMicrometres;
    info.xRes = record.scanSizeX / static_cast<double>(record.samplesPerLine);
    info.yRes = record.scanSizeY / static_cast<double>(record.lineCount);
}

void readHeader(CodecHandle *h, NanoscopeCodecState &s)
{
    ImageInfo &info = s.info;
    info = initImageInfo();
    info.imageMode = kov::ImageModeGrey;
    info.channels = 1;
    info.depth = 16;
    info.paletteSize = 0;
    info.tileWidth = 0;
    info.tileHeight = 0;

    NanoscopeLineReader reader(h);
    bool imagesBegun = false;
    std::vector<NanoscopeImageRecord> records;
    // The line after which the header ends is not a header line.
    while (reader.readLine() && !reader.ended()) {
        const std::string &line = reader.line;
        const bool section = isSection(line);
        if (section && contains(line, "image list")) {
            records.emplace_back();
            records.back().text = "[" + line.substr(2) + "]\n";
            imagesBegun = true;
        } else if (imagesBegun) {
            addImageLine(line, records.back());
        } else if (section) {
            s.headerText += "[" + line.substr(2) + "]\n";
        } else {
            s.headerText += (line.empty() ? std::string() : line.substr(1)) + "\n";
        }
    }

    for (NanoscopeImageRecord &record : records) {
        // Sizes beyond 32 bits are not images this reader can describe.
        const bool valid = record.samplesPerLine > 0 && record.lineCount > 0 && record.dataOffset > 0
                           && record.samplesPerLine <= UINT32_MAX && record.lineCount <= UINT32_MAX;
        if (valid)
            s.images.push_back(std::move(record));
        else
            s.headerText += record.text;
    }

    s.channelCount = 1;
    info.pages = static_cast<uint32_t>(s.images.size());
    if (s.images.empty())
        return;
    const size_t current = h->pageNumber < s.images.size() ? h->pageNumber : 0;
    describeRecord(s.images[current], info);
}

void nanoscopeClose(CodecHandle *h)
{
    if (!h)
        return;
    if (h->stream)
        streamClose(h);
    delete stateOf(h);
    h->codecParams = nullptr;
}

int32_t nanoscopeProbe(const uint8_t *bytes, uint32_t length)
{
    if (!bytes || length < kProbeBytes)
        return -1;
    if (std::memcmp(bytes, "\\*File list", kProbeBytes) == 0 || std::memcmp(bytes, "\\*Force fil", kProbeBytes) == 0)
        return 0;
    return -1;
}

CodecHandle nanoscopeCreateHandle()
{
    return initCodecHandle();
}

int32_t nanoscopeOpen(CodecHandle *h, uint32_t mode)
{
    // The header is read whatever it holds: a file too short for it opens
    // without pages.
    const auto read = [](CodecHandle *handle, NanoscopeCodecState &state) {
        readHeader(handle, state);
        return 0;
    };
    return openReadingCodec<NanoscopeCodecState>(h, mode, kCodecName, nanoscopeClose, read);
}

uint32_t nanoscopePageCount(CodecHandle *h)
{
    const NanoscopeCodecState *s = stateOf(h);
    return s ? static_cast<uint32_t>(s->images.size()) : 0;
}

ImageInfo nanoscopePageInfo(CodecHandle *h, uint32_t)
{
    const NanoscopeCodecState *s = stateOf(h);
    return s ? s->info : initImageInfo();
}

// Bottom row first in the file: rows are exchanged until the middle. An
// abort leaves the rows before it exchanged and fails the read.
int32_t turnRows(CodecHandle *h, ImageBitmap *image)
{
    const uint32_t height = image->info.height;
    const uint64_t lineBytes = bytesPerLine(image);
    KovBuffer row;
    if (height > 1 && !row.allocate(lineBytes))
        return fail(h, "cannot allocate a row");
    auto *plane = static_cast<uint8_t *>(image->bits[0]);
    const uint32_t half = height / 2;
    for (uint32_t i = 0; i < half; ++i) {
        CodecHandle::reportProgress(h, i, half, kReadingText);
        if (CodecHandle::abortRequested(h) == 1)
            return fail(h, DString::format("reading aborted after %u of %u row exchanges", i, half));
        uint8_t *top = plane + i * lineBytes;
        uint8_t *bottom = plane + (static_cast<uint64_t>(height) - 1 - i) * lineBytes;
        std::memcpy(row.data, top, static_cast<size_t>(lineBytes));
        std::memcpy(top, bottom, static_cast<size_t>(lineBytes));
        std::memcpy(bottom, row.data, static_cast<size_t>(lineBytes));
    }
    return 0;
}

int32_t nanoscopeReadPage(CodecHandle *h, uint32_t page)
{
    NanoscopeCodecState *s = stateOf(h);
    if (!s || !h->stream || !h->image)
        return 1;
    h->pageNumber = page;
    if (s->images.empty())
        return fail(h, "the file holds no image section with a size and a data offset");
    const uint32_t last = static_cast<uint32_t>(s->images.size() - 1);
    if (page > last)
        page = last;
    const NanoscopeImageRecord &record = s->images[page];
    if (record.bytesPerPixel != 0 && record.bytesPerPixel != kSampleBytes)
        return fail(h, DString::format("image %u has %lld bytes per pixel; only 2 are read", page,
                                       static_cast<long long>(record.bytesPerPixel)));

    uint64_t bytes = 0;
    uint64_t end = 0;
    if (!checkedMultiply(static_cast<uint64_t>(record.samplesPerLine), static_cast<uint64_t>(record.lineCount),
                         &bytes)
        || !checkedMultiply(bytes, kSampleBytes, &bytes)
        || !checkedAdd(bytes, static_cast<uint64_t>(record.dataOffset), &end))
        return fail(h, DString::format("image %u has a size that overflows", page));
    const std::string what = DString::format("NanoScope: image %u", page);
    if (checkClaimedBytes(h, what.c_str(), end, streamSize(h), false) != 0)
        return 1;

    describeRecord(record, s->info);
    s->info.imageMode = kov::ImageModeGrey;
    s->info.channels = s->channelCount;
    s->info.depth = 16;
    if (allocBitmapFromInfo(h, &s->info, h->image) != 0)
        return fail(h, DString::format("cannot allocate a page of %u x %u samples of 16 bits", s->info.width,
                                       s->info.height));
    ImageBitmap *image = h->image;
    if (record.dataOffset > INT32_MAX || streamSeek(h, record.dataOffset, 0) != 0
        || !streamReadExact(h, image->bits[0], static_cast<uint32_t>(bytes)))
        return fail(h, DString::format("cannot read image %u (%llu bytes at offset %lld)", page,
                                       static_cast<unsigned long long>(bytes),
                                       static_cast<long long>(record.dataOffset)));

    auto *samples = static_cast<uint16_t *>(image->bits[0]);
    const uint64_t count = bytes / kSampleBytes;
    if (hostIsBigEndian())
        swapShorts(samples, static_cast<uint32_t>(count));
    // Signed to unsigned keeping the order: -32768 becomes 0, 32767 65535.
    for (uint64_t i = 0; i < count; ++i)
        samples[i] ^= 0x8000u;
    return turnRows(h, image);
}

int32_t nanoscopeReadTags(CodecHandle *h, uint32_t, uint32_t, uint32_t, uint32_t)
{
    return h ? 0 : 1;
}

int32_t nanoscopeAddTags(CodecHandle *)
{
    return 1;
}

char *nanoscopeTagsAsText(CodecHandle *)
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

// "Date: 07:17:13 PM Tue Apr 08 2008", on the 24-hour clock.
void exportDate(const std::string &header, DTagMap *map)
{
    const size_t at = header.find("Date: ");
    if (at == std::string::npos)
        return;
    int hour = 0, minute = 0, second = 0, day = 0, year = 0;
    char marker[3] = {};
    char weekday[4] = {};
    char month[4] = {};
    std::sscanf(header.c_str() + at, "Date: %d:%d:%d %2s %3s %3s %d %d", &hour, &minute, &second, marker, weekday,
                month, &day, &year);
    const DString meridiem = DString(marker).toUpper();
    if (meridiem == "PM" && hour >= 1 && hour <= 11)
        hour += 12;
    else if (meridiem == "AM" && hour == 12)
        hour = 0;
    map->addTag("date_time", DString::format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", year, monthNumber(month), day, hour,
                                             minute, second));
}

void nanoscopeExportMetadata(CodecHandle *h, DTagMap *map)
{
    const NanoscopeCodecState *s = stateOf(h);
    if (!s || !map)
        return;
    try {
        exportDate(s->headerText, map);
        for (size_t i = 0; i < s->images.size(); ++i)
            map->setTag(DString::format("image_%d_name", static_cast<int>(i)), s->images[i].name);
        map->parseIni(s->headerText, ":", "custom/", "");
    } catch (...) {
        fail(h, "out of memory while exporting the metadata");
    }
}

const CodecFormatItem kNanoscopeItems[] = {
    {"NANOSCOPE", "NanoScope II/III file", "nan", 1, 0, 1, 0, 0,
     // maxWidth, maxHeight, maxPages, samples 1..1, bits 16..16, lutUnsupported
     {0, 0, 0, 1, 1, 16, 16, 1}},
};
// The controllers number their captures in the extension (".000", ".001",
// ...); "nan" is only the name the format goes by.
const char *const kNanoscopeReadOnlyPatterns[] = {"[0-9][0-9][0-9]"};

CodecHeader makeNanoscopeHeader()
{
    CodecHeader header = {};
    header.headerSize = sizeof(CodecHeader);
    header.version = "1.0.1";
    header.name = "NANOSCOPE CODEC";
    header.description = "NANOSCOPE CODEC";
    header.probeSize = 12;
    header.itemListVersion = 1;
    header.itemCount = sizeof kNanoscopeItems / sizeof kNanoscopeItems[0];
    header.items = kNanoscopeItems;
    header.readOnlyPatterns = kNanoscopeReadOnlyPatterns;
    // "\*File list" or "\*Force fil" in the first 11 bytes; never reads more.
    header.probe = nanoscopeProbe;
    header.createHandle = nanoscopeCreateHandle;  // initCodecHandle
    header.destroyHandle = nanoscopeClose;        // as close; repeatable
    // Reading only. Reads the header (at most 1 MiB of it); a file without
    // a usable image section opens with 0 pages. Fails, reporting why,
    // only without a stream.
    header.open = nanoscopeOpen;
    header.close = nanoscopeClose;                // harmless on a closed handle
    header.pageCount = nanoscopePageCount;        // the image sections with a size and a data offset
    header.pageInfo = nanoscopePageInfo;          // the page read last (or the first)
    // A page past the last reads the last. Fails before allocating when the
    // samples lie beyond the file or are not 16 bits; an abort while the
    // rows are turned fails the read.
    header.readPage = nanoscopeReadPage;
    header.readTags = nanoscopeReadTags;          // no old-style tags: 0, nothing added
    header.addTags = nanoscopeAddTags;            // unsupported: 1
    header.tagsAsText = nanoscopeTagsAsText;      // null
    // "date_time" (kept when present), "image_%d_name" (overwritten) and the
    // header lines before the images as "custom/<section>/<name>".
    header.exportMetadata = nanoscopeExportMetadata;
    return header;
}

} // namespace

const CodecHeader *nanoscopeCodecHeader()
{
    static const CodecHeader header = makeNanoscopeHeader();
    return &header;
}
