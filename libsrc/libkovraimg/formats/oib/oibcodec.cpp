// Olympus Image Binary (OIB): an OLE2 compound document that packs the set
// of files an Olympus confocal microscope writes for one acquisition: the
// UTF-16 texts "/OibInfo.txt" (which stream stands for which file) and the
// main ".oif" text (axes, channels, acquisition parameters), one look-up
// table text per channel, and one small TIFF file per channel and (Z, T)
// position. A page is one (Z, T) position with every channel, at the depth
// the main text states. Metadata: the pixel sizes of the axes, the
// acquisition date, the dye names, the display colour each look-up table
// gives its channel, and every acquisition parameter under "custom/".
//
// The codec reads the named file through its own compound-document reader;
// a caller's stream cannot be used. It cannot write.

#include "oibcodec.h"

#include <memory>
#include <new>

#include "codecio.h"
#include "dstring.h"
#include "oibinternal.h"

namespace {

const uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// Sections of the main text left out of the "custom/" keys.
const char *const kPrivateSections[] = {"Sequential Group", "ProfileSaveInfo"};

void destroyState(CodecHandle *h)
{
    if (!h)
        return;
    delete oibState(h);
    h->codecParams = nullptr;
}

int32_t oibProbe(const uint8_t *bytes, uint32_t length)
{
    if (!bytes || length < sizeof kSignature)
        return -1;
    for (size_t i = 0; i < sizeof kSignature; ++i) {
        if (bytes[i] != kSignature[i])
            return -1;
    }
    return 0;
}

CodecHandle oibCreateHandle()
{
    return initCodecHandle();
}

void oibClose(CodecHandle *h)
{
    destroyState(h);
}

int32_t oibOpen(CodecHandle *h, uint32_t mode)
{
    if (!h)
        return 1;
    try {
        destroyState(h);
        h->ioMode = mode;
        if (mode != 0)
            return oibFail(h, "the codec cannot write");
        // The compound reader needs the file itself; a caller's stream (a
        // read from memory) must not make it open some file of that name.
        if (h->stream)
            return oibFail(h, "only files can be read, not a caller's stream");
        if (!h->fileName)
            return oibFail(h, "no file name");
        auto state = std::make_unique<OibCodecState>();
        if (readOibHeader(h, *state) != 0)
            return 1;
        h->codecParams = state.release();
        return 0;
    } catch (...) {
        destroyState(h);
        return oibFail(h, "out of memory while reading the header");
    }
}

uint32_t oibPageCount(CodecHandle *h)
{
    const OibCodecState *state = oibState(h);
    return state ? state->info.pages : 0;
}

ImageInfo oibPageInfo(CodecHandle *h, uint32_t)
{
    const OibCodecState *state = oibState(h);
    return state ? state->info : initImageInfo();
}

int32_t oibReadPage(CodecHandle *h, uint32_t page)
{
    OibCodecState *state = oibState(h);
    if (!state)
        return 1;
    try {
        h->pageNumber = page;
        return readOibPlanes(h, *state);
    } catch (...) {
        return oibFail(h, "out of memory while reading a page");
    }
}

int32_t oibReadTags(CodecHandle *h, uint32_t, uint32_t, uint32_t, uint32_t)
{
    return oibState(h) ? 0 : 1;
}

int32_t oibAddTags(CodecHandle *)
{
    return 1;
}

char *oibTagsAsText(CodecHandle *)
{
    return nullptr;
}

bool isPrivateKey(const std::string &key)
{
    const DString text(key);
    for (const char *section : kPrivateSections) {
        if (text.startsWith(section))
            return true;
    }
    return false;
}

void exportKeys(const OibCodecState &state, DTagMap &map)
{
    const char *sizeKeys[4] = {"pixel_resolution_x", "pixel_resolution_y", "pixel_resolution_z",
                               "pixel_resolution_t"};
    const char *unitKeys[4] = {"pixel_resolution_unit_x", "pixel_resolution_unit_y",
                               "pixel_resolution_unit_z", "pixel_resolution_unit_t"};
    for (int i = 0; i < 4; ++i)
        map.setTagDouble(sizeKeys[i], state.pixelSizes[i]);
    for (int i = 0; i < 4; ++i) {
        if (state.pixelSizes[i] > 0.0)
            map.setTag(unitKeys[i], i < 3 ? "microns" : "seconds");
    }

    std::string date = state.mainInfo.getTag("Acquisition Parameters Common/ImageCaputreDate");
    if (!date.empty()) {
        if (date.size() >= 2 && date.front() == '\'' && date.back() == '\'')
            date = date.substr(1, date.size() - 2);
        map.setTag("date_time", date);
    }

    for (size_t i = 0; i < state.channelNames.size(); ++i)
        map.setTag(DString::format("channel_%d_name", static_cast<int>(i)), state.channelNames[i]);
    map.setTagInt("display_channel_red", state.displayMap[0]);
    map.setTagInt("display_channel_green", state.displayMap[1]);
    map.setTagInt("display_channel_blue", state.displayMap[2]);

    for (const auto &entry : state.mainInfo) {
        if (!isPrivateKey(entry.first))
            map.setTag("custom/" + entry.first, entry.second);
    }
}

void oibExportMetadata(CodecHandle *h, DTagMap *map)
{
    const OibCodecState *state = oibState(h);
    if (!state || !state->file || !map)
        return;
    try {
        exportKeys(*state, *map);
    } catch (...) {
        oibFail(h, "out of memory while exporting the metadata");
    }
}

const CodecFormatItem kOibItems[] = {
    {"OIB", "Olympus Image Binary", "oib", 1, 0, 1, 0, 0,
     // maxWidth, maxHeight, maxPages, samples 1..1, bits 16..16 (informational: the reader
     // takes the file's depth), lutUnsupported
     {0, 0, 0, 1, 1, 16, 16, 1}},
};

CodecHeader makeOibHeader()
{
    CodecHeader header = {};
    header.headerSize = sizeof(CodecHeader);
    header.version = "1.0.5";
    header.name = "Olympus Image Binary CODEC";
    header.description = "Olympus Image Binary CODEC";
    header.probeSize = 8;
    header.itemListVersion = 1;
    header.itemCount = sizeof kOibItems / sizeof kOibItems[0];
    header.items = kOibItems;
    header.probe = oibProbe;                  // any OLE2 signature; reads 8 bytes, never more
    header.createHandle = oibCreateHandle;    // initCodecHandle, nothing of its own
    header.destroyHandle = oibClose;          // frees the state and closes the file; repeatable
    header.open = oibOpen;                    // reading by name only; refuses sizes it cannot hold
    header.close = oibClose;                  // repeatable, also after a failed open
    header.pageCount = oibPageCount;          // the (Z, T) positions counted by AxisCount
    header.pageInfo = oibPageInfo;            // the same description for every page
    header.readPage = oibReadPage;            // every channel's plane; a page past the end reads the last
    header.readTags = oibReadTags;            // no old-style tags: 0 while open
    header.addTags = oibAddTags;              // unsupported: 1
    header.tagsAsText = oibTagsAsText;        // no text: null
    header.exportMetadata = oibExportMetadata;  // replaces the keys it writes
    return header;
}

} // namespace

OibCodecState *oibState(const CodecHandle *h)
{
    return h ? static_cast<OibCodecState *>(h->codecParams) : nullptr;
}

const CodecHeader *oibCodecHeader()
{
    static const CodecHeader header = makeOibHeader();
    return &header;
}
