// BioRad PIC: the files of BioRad confocal microscopes. A 76-byte
// little-endian header (width, height, image count, byte format, and the
// file id 12345 at bytes 54-55), then the images one after another, each
// width x height samples of 8 bits or 16 bits little-endian, top row first,
// then 96-byte note records to the end of the file. Two or three images make
// one RGB page (blue zero for two); any other count is a stack of grey Z
// planes. The notes hold the metadata: type 1 ("Live ...") the acquisition
// date, type 20 the axis calibrations ("AXIS_2 001 0 0.15 microns") and
// name = value lines, type 21 the structure notes. They are offered as
// group-4 tags, as "raw/NoteNN" keys and as "custom/" keys.

#include "bioradcodec.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "codecio.h"
#include "dstring.h"
#include "dtagmap.h"

namespace {

// The prefix of every message the codec reports.
constexpr char kCodecName[] = "BioRad PIC";

constexpr uint32_t kHeaderSize = 76;
constexpr uint32_t kProbeBytes = 56;
constexpr uint32_t kFileIdOffset = 54;
constexpr uint32_t kNoteRecordSize = 96;
constexpr uint32_t kNoteTypeOffset = 10;
constexpr uint32_t kNoteTextOffset = 16;
constexpr uint32_t kNoteTextSize = 80;
constexpr uint32_t kNoteLive = 1;
constexpr uint32_t kNoteVariable = 20;
constexpr uint32_t kNoteStructure = 21;
constexpr uint32_t kByteFormat8Bit = 1;
constexpr uint32_t kUnitMicrometres = 5;
constexpr uint32_t kMaxRgbImages = 3;
constexpr const char *kReadingText = "Reading BIORAD";
constexpr const char *kUnknownDate = "0000-00-00 00:00:00";

// Signatures of the formats registered after this codec whose files may
// hold 39 30 at bytes 54-55 by chance: compressed PNG data or the first
// pixels of a BMP.
const uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

struct BioradCodecState {
    ImageInfo info = initImageInfo();
    uint32_t imageCount = 0;
    // 64 bits: 2 x 65535 x 65535 bytes per image, 65535 images before the notes.
    uint64_t imageSize = 0;
    uint64_t dataOffset = kHeaderSize;
    uint64_t notesOffset = 0;
    uint32_t notesFlag = 0;
    std::string dateTime;
    double pixelSizeX = 0.0;
    double pixelSizeY = 0.0;
    double pixelSizeZ = 0.0;
    std::string liveNotes;
    std::string variableNotes;
    std::string structureNotes;
};

uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8)
           | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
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

BioradCodecState *stateOf(CodecHandle *h)
{
    return h ? static_cast<BioradCodecState *>(h->codecParams) : nullptr;
}

int32_t fail(CodecHandle *h, const std::string &text)
{
    return reportCodecFailure(h, kCodecName, text);
}

void bioradClose(CodecHandle *h)
{
    if (!h)
        return;
    if (stateOf(h) && h->ioMode == 0)
        releaseCodecTagList(&h->tags);
    if (h->stream)
        streamClose(h);
    delete stateOf(h);
    h->codecParams = nullptr;
}

void readNotes(CodecHandle *h, BioradCodecState &s)
{
    s.liveNotes.clear();
    s.variableNotes.clear();
    s.structureNotes.clear();
    // Beyond the 2 GiB the stream reaches there are no notes to read.
    if (s.notesOffset > INT32_MAX || streamSeek(h, static_cast<int64_t>(s.notesOffset), 0) != 0)
        return;
    uint8_t record[kNoteRecordSize];
    while (streamReadExact(h, record, kNoteRecordSize)) {
        const uint32_t type = le16(record + kNoteTypeOffset);
        std::string *target = type == kNoteLive       ? &s.liveNotes
                              : type == kNoteVariable ? &s.variableNotes
                              : type == kNoteStructure ? &s.structureNotes
                                                       : nullptr;
        const char *text = reinterpret_cast<const char *>(record + kNoteTextOffset);
        const size_t length = strnlen(text, kNoteTextSize);
        if (!target || length == 0)
            continue;
        target->append(text, length);
        target->push_back('\n');
    }
}

// "Live Thu Mar 18 15:23:04 1999": weekday, month, day, time, year.
void readDate(BioradCodecState &s)
{
    if (s.liveNotes.empty())
        return;
    char weekday[64] = {};
    char month[4] = {};
    int day = 0, hour = 0, minute = 0, second = 0, year = 0;
    std::sscanf(s.liveNotes.c_str(), "Live %63s %3s %d %d:%d:%d %d", weekday, month, &day, &hour, &minute,
                &second, &year);
    s.dateTime = DString::format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", year, monthNumber(month), day, hour,
                                 minute, second);
}

// "AXIS_2 = 1 0 0.15 microns" or "AXIS_2 001 0 0.15 microns" (the form
// with a name); an axis without a note keeps the increment of the axis before.
void readAxisIncrement(const std::string &notes, const char *axis, float *increment)
{
    const std::string withEquals = std::string(axis) + " =";
    const std::string withName = std::string(axis) + " ";
    int type = 0;
    float origin = 0.0f;
    size_t at = notes.find(withEquals);
    if (at != std::string::npos) {
        const std::string pattern = withEquals + " %d %e %e microns ";
        std::sscanf(notes.c_str() + at, pattern.c_str(), &type, &origin, increment);
        return;
    }
    at = notes.find(withName);
    if (at != std::string::npos) {
        char name[64] = {};
        std::sscanf(notes.c_str() + at, "%63s %d %e %e microns ", name, &type, &origin, increment);
    }
}

void readAxes(BioradCodecState &s)
{
    if (s.variableNotes.empty())
        return;
    float increment = 0.0f;
    readAxisIncrement(s.variableNotes, "AXIS_2", &increment);
    s.pixelSizeX = increment;
    readAxisIncrement(s.variableNotes, "AXIS_3", &increment);
    s.pixelSizeY = increment;
    readAxisIncrement(s.variableNotes, "AXIS_4", &increment);
    s.pixelSizeZ = increment;
    s.info.xRes = s.pixelSizeX;
    s.info.yRes = s.pixelSizeY;
    s.info.resUnits = kUnitMicrometres;
}

// A header that cannot be read leaves a description without pages; the
// first readPage then fails.
void readHeader(CodecHandle *h, BioradCodecState &s)
{
    ImageInfo &info = s.info;
    info = initImageInfo();
    info.imageMode = kov::ImageModeGrey;
    info.channels = 1;
    info.depth = 8;

    uint8_t header[kHeaderSize];
    if (streamSeek(h, 0, 0) != 0 || !streamReadExact(h, header, kHeaderSize))
        return;
    const uint32_t width = le16(header);
    const uint32_t height = le16(header + 2);
    const uint32_t count = le16(header + 4);
    info.width = width;
    info.height = height;
    info.pages = count;
    s.notesFlag = le32(header + 10);
    s.imageCount = count;
    info.depth = le16(header + 14) == kByteFormat8Bit ? 8 : 16;
    info.pixelType = kov::PixelUnsigned;

    s.dataOffset = kHeaderSize;
    // At most 2^33 x 2^16: never overflows, but every size goes the checked way.
    checkedMultiply(static_cast<uint64_t>(info.depth / 8) * height, width, &s.imageSize);
    checkedMultiply(s.imageSize, count, &s.notesOffset);
    checkedAdd(s.notesOffset, kHeaderSize, &s.notesOffset);

    if (count == 2 || count == 3) {
        info.channels = 3;
        info.pages = 1;
        info.imageMode = kov::ImageModeRgb;
    }
    readNotes(h, s);
    readDate(s);
    readAxes(s);
    streamSeek(h, kHeaderSize, 0);

    if (info.pages >= 2) {
        info.dimensionCount = 4;
        info.dimensions[3].axis = kov::AxisZ;
        info.zsize = info.pages;
    }
}

int32_t bioradProbe(const uint8_t *bytes, uint32_t length)
{
    if (!bytes || length < kProbeBytes)
        return -1;
    if (bytes[kFileIdOffset] != 0x39 || bytes[kFileIdOffset + 1] != 0x30)
        return -1;
    // The id is two bytes: one PNG or BMP file in 65,536 has them there.
    if (std::memcmp(bytes, kPngSignature, sizeof kPngSignature) == 0 || (bytes[0] == 'B' && bytes[1] == 'M'))
        return -1;
    return 0;
}

CodecHandle bioradCreateHandle()
{
    return initCodecHandle();
}

int32_t bioradOpen(CodecHandle *h, uint32_t mode)
{
    // The header is read whatever it holds: a file too short for it opens
    // without pages.
    const auto read = [](CodecHandle *handle, BioradCodecState &state) {
        readHeader(handle, state);
        return 0;
    };
    return openReadingCodec<BioradCodecState>(h, mode, kCodecName, bioradClose, read);
}

uint32_t bioradPageCount(CodecHandle *h)
{
    const BioradCodecState *s = stateOf(h);
    return s ? s->info.pages : 0;
}

ImageInfo bioradPageInfo(CodecHandle *h, uint32_t)
{
    const BioradCodecState *s = stateOf(h);
    return s ? s->info : initImageInfo();
}

// Reads image `index` of the file (counted from the first) into the plane.
int32_t readImage(CodecHandle *h, const BioradCodecState &s, uint32_t index, void *plane)
{
    uint64_t offset = 0;
    if (!checkedMultiply(index, s.imageSize, &offset) || !checkedAdd(offset, s.dataOffset, &offset)
        || offset > INT32_MAX)
        return fail(h, DString::format("image %u lies beyond the 2 GiB the stream can reach", index));
    if (streamSeek(h, static_cast<int64_t>(offset), 0) != 0
        || !streamReadExact(h, plane, static_cast<uint32_t>(s.imageSize)))
        return fail(h, DString::format("cannot read image %u (%llu bytes at offset %llu)", index,
                                       static_cast<unsigned long long>(s.imageSize),
                                       static_cast<unsigned long long>(offset)));
    if (s.info.depth == 16 && hostIsBigEndian())
        swapShorts(plane, static_cast<uint32_t>(s.imageSize / 2));
    return 0;
}

int32_t bioradReadPage(CodecHandle *h, uint32_t page)
{
    BioradCodecState *s = stateOf(h);
    if (!s || !h->stream || !h->image)
        return 1;
    h->pageNumber = page;
    // Past the last page lie the notes, or the second and third image of an RGB page.
    if (page >= s->info.pages)
        return fail(h, DString::format("page %u does not exist; the file has %u", page, s->info.pages));
    const bool rgb = s->info.imageMode == kov::ImageModeRgb;
    const uint32_t first = rgb ? 0 : page;
    const uint32_t images = rgb ? (s->imageCount < kMaxRgbImages ? s->imageCount : kMaxRgbImages) : 1;

    uint64_t end = 0;
    if (!checkedMultiply(static_cast<uint64_t>(first) + images, s->imageSize, &end)
        || !checkedAdd(end, s->dataOffset, &end))
        return fail(h, "the image size overflows");
    const std::string what = DString::format("BioRad PIC: page %u", page);
    if (checkClaimedBytes(h, what.c_str(), end, streamSize(h), false) != 0)
        return 1;
    if (allocBitmapFromInfo(h, &s->info, h->image) != 0)
        return fail(h, DString::format("cannot allocate a page of %u x %u x %u samples of %u bits",
                                       s->info.width, s->info.height, s->info.channels, s->info.depth));
    CodecHandle::reportProgress(h, 0, 10, kReadingText);
    for (uint32_t i = 0; i < images; ++i)
        if (readImage(h, *s, first + i, h->image->bits[i]) != 0)
            return 1;
    // A page of two images keeps its blue plane zero, as allocated.
    return 0;
}

// Copies the text, with its terminating zero, into a group-4 tag of the list.
int addNoteTag(CodecHandle *h, uint32_t tag, const std::string &text)
{
    if (text.empty())
        return 0;
    void *data = codecAllocate(static_cast<uint64_t>(text.size()) + 1);
    if (!data)
        return fail(h, DString::format("cannot allocate note %u", tag));
    std::memcpy(data, text.c_str(), text.size() + 1);
    const CodecTag entry = {CodecTagGroupNote, tag, 2, static_cast<uint32_t>(text.size()), data};
    if (addOrReplaceCodecTag(&h->tags, &entry) != 0) {
        codecRelease(data);
        return fail(h, DString::format("cannot add note %u", tag));
    }
    return 0;
}

int32_t bioradReadTags(CodecHandle *h, uint32_t, uint32_t group, uint32_t, uint32_t)
{
    const BioradCodecState *s = stateOf(h);
    if (!s || (group != CodecTagGroupNote && group != kCodecTagAny))
        return 1;
    if (addNoteTag(h, kNoteLive, s->liveNotes) != 0 || addNoteTag(h, kNoteVariable, s->variableNotes) != 0
        || addNoteTag(h, kNoteStructure, s->structureNotes) != 0)
        return 1;
    return 0;
}

int32_t bioradAddTags(CodecHandle *)
{
    return 1;
}

char *bioradTagsAsText(CodecHandle *)
{
    return nullptr;
}

void bioradExportMetadata(CodecHandle *h, DTagMap *map)
{
    const BioradCodecState *s = stateOf(h);
    if (!s || !map)
        return;
    try {
        // The notes' sizes are read as floats; written as floats they read
        // as the notes state them (0.15, not 0.15000000596046448).
        const struct {
            const char *axis;
            float size;
        } sizes[] = {{"x", static_cast<float>(s->pixelSizeX)},
                     {"y", static_cast<float>(s->pixelSizeY)},
                     {"z", static_cast<float>(s->pixelSizeZ)}};
        for (const auto &size : sizes) {
            map->addTagFloat(std::string("pixel_resolution_") + size.axis, size.size);
            map->addTag(std::string("pixel_resolution_unit_") + size.axis, "microns");
        }
        if (!s->dateTime.empty())
            map->addTag("date_time", s->dateTime);
        if (!s->liveNotes.empty())
            map->addTag("raw/Note01", s->liveNotes);
        if (!s->variableNotes.empty())
            map->addTag("raw/Note20", s->variableNotes);
        if (!s->structureNotes.empty())
            map->addTag("raw/Note21", s->structureNotes);
        map->parseIni(s->variableNotes, "=", "custom", "");
    } catch (...) {
        fail(h, "out of memory while exporting the metadata");
    }
}

const CodecFormatItem kBioradItems[] = {
    {"BIORAD-PIC", "BioRad PIC file", "pic", 1, 0, 1, 0, 0,
     // maxWidth, maxHeight, maxPages, samples 1..1, bits 8..16, lutUnsupported
     {0, 0, 0, 1, 1, 8, 16, 1}},
};

CodecHeader makeBioradHeader()
{
    CodecHeader header = {};
    header.headerSize = sizeof(CodecHeader);
    header.version = "1.0.0";
    header.name = "KOVRA BIORAD PIC CODEC";
    header.description = "BIORAD PIC CODEC";
    header.probeSize = kProbeBytes;
    header.itemListVersion = 1;
    header.itemCount = sizeof kBioradItems / sizeof kBioradItems[0];
    header.items = kBioradItems;
    // 39 30 at bytes 54-55 of at least 56 bytes, unless the bytes begin with
    // the PNG signature or "BM"; never reads more.
    header.probe = bioradProbe;
    header.createHandle = bioradCreateHandle;      // initCodecHandle
    header.destroyHandle = bioradClose;            // as close; repeatable
    // Reading only. A header too short to read still opens, with 0 pages;
    // fails, reporting why, only without a stream.
    header.open = bioradOpen;
    // Releases the note tags, closes the stream, frees the state; harmless
    // on a closed handle.
    header.close = bioradClose;
    header.pageCount = bioradPageCount;            // Z planes; 1 for an RGB file
    header.pageInfo = bioradPageInfo;              // the one description of every page
    // Fails, before allocating, for a page past the last or whose images
    // the file does not hold.
    header.readPage = bioradReadPage;
    // Groups 4 and any: the notes as tags 1, 20 and 21; other groups fail.
    header.readTags = bioradReadTags;
    header.addTags = bioradAddTags;                // unsupported: 1
    header.tagsAsText = bioradTagsAsText;          // null
    // Pixel sizes, date, notes and the name = value lines of the axis notes;
    // keys already in the map keep their values.
    header.exportMetadata = bioradExportMetadata;
    return header;
}

} // namespace

const CodecHeader *bioradCodecHeader()
{
    static const CodecHeader header = makeBioradHeader();
    return &header;
}
