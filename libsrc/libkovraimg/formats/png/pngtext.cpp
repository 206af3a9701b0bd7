// Text chunks of the PNG codec. Reading, each tEXt, zTXt or iTXt chunk
// becomes a group-6 tag whose text is "[Key: " keyword "]\n" and the chunk
// text, numbered in libpng's order: the chunks before the image data, then
// (once the page was read) those after it. Writing takes the keyword back
// from that prefix, so tags read from one PNG file write into another
// unchanged.

#include <cstring>
#include <new>
#include <string>

#include "codecio.h"
#include "pnginternal.h"

namespace {

const char kKeyPrefix[] = "[Key: ";
const char kKeySuffix[] = "]\n";

// The chunks known so far: before the image data, and after it once read.
template <typename Visit>
void forEachText(PngCodecState *state, Visit visit)
{
    png_infop sources[2] = {state->pngInfo, state->imageRead ? state->pngEndInfo : nullptr};
    for (png_infop source : sources) {
        if (!source)
            continue;
        png_textp texts = nullptr;
        const int count = png_get_text(state->png, source, &texts, nullptr);
        for (int i = 0; texts && i < count; ++i)
            visit(texts[i].key ? texts[i].key : "", texts[i].text ? texts[i].text : "");
    }
}

// libpng keeps a keyword's printable Latin-1 characters and turns runs of
// anything else into one space, dropping leading and trailing ones; a
// keyword left empty fails the whole file.
bool usableKeyword(const std::string &keyword)
{
    for (unsigned char ch : keyword)
        if ((ch > 32 && ch <= 126) || ch >= 161)
            return true;
    return false;
}

// A reader that lost its objects to an error (or never made them) reads the
// header again, so the texts before the image data are known.
bool readerReady(CodecHandle *h, PngCodecState *state)
{
    return state->png || readPngHeader(h, state) == 0;
}

} // namespace

int32_t pngReadTags(CodecHandle *h, uint32_t, uint32_t group, uint32_t, uint32_t)
{
    PngCodecState *state = pngStateOf(h);
    if (!state || h->ioMode != 0)
        return 1;
    if (group != CodecTagGroupPngText && group != kCodecTagAny)
        return 1;
    if (!readerReady(h, state))
        return 1;
    try {
        uint32_t index = 0;
        bool ok = true;
        forEachText(state, [&](const char *key, const char *text) {
            if (!ok)
                return;
            const std::string value = std::string(kKeyPrefix) + key + kKeySuffix + text;
            auto *data = static_cast<char *>(codecAllocate(value.size() + 1));
            if (!data) {
                ok = false;
                return;
            }
            std::memcpy(data, value.c_str(), value.size() + 1);
            const CodecTag entry{CodecTagGroupPngText, index++, 2, static_cast<uint32_t>(value.size()), data};
            if (addOrReplaceCodecTag(&h->tags, &entry) != 0) {
                codecRelease(data);
                ok = false;
            }
        });
        if (!ok)
            return pngFailure(h, "out of memory for the text chunks");
    } catch (const std::bad_alloc &) {
        return pngFailure(h, "out of memory for the text chunks");
    }
    return 0;
}

char *pngTagsAsText(CodecHandle *h)
{
    PngCodecState *state = pngStateOf(h);
    if (!state || h->ioMode != 0 || !readerReady(h, state))
        return nullptr;
    try {
        std::string all;
        forEachText(state, [&](const char *key, const char *text) {
            all += "[ Key: ";
            all += key;
            all += " ]\n";
            all += text;
            all += "\n\n";
        });
        return newCodecText(all);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

std::vector<PngTextEntry> pngTextEntriesOf(const CodecTagList &tags)
{
    std::vector<PngTextEntry> entries;
    const size_t prefixLength = sizeof kKeyPrefix - 1;
    for (uint32_t i = 0; tags.items && i < tags.count; ++i) {
        const CodecTag &tag = tags.items[i];
        // Only texts; the count bounds the bytes read, whatever the data holds.
        if (tag.type != 2 || !tag.data || tag.count == 0)
            continue;
        const char *data = static_cast<const char *>(tag.data);
        const std::string value(data, strnlen(data, tag.count));
        if (value.compare(0, prefixLength, kKeyPrefix) != 0)
            continue;
        const size_t end = value.find(kKeySuffix, prefixLength);
        if (end == std::string::npos)
            continue;
        PngTextEntry entry{value.substr(prefixLength, end - prefixLength), value.substr(end + 2)};
        if (!usableKeyword(entry.keyword))
            continue;
        entries.push_back(std::move(entry));
    }
    return entries;
}
