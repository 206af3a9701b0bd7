// Old-style tags of the TIFF codec: the entries of a page's directory handed
// out as group-0 CodecTags (readTags), and group-0 CodecTags that a caller
// gives to the writer set on the directory being written.
//
// Reading goes through the codec's own directory reader, so a tag arrives as
// the file stores it, whole and in host byte order, whatever libtiff would
// make of it; BigTIFF files have no entries there and give no tags. Without
// a type the collection keeps what is worth handing out: the nine text tags
// and the private and extension tags above 532, but not PsiaData (the PSIA
// image itself). A hostile directory may hold thousands of entries pointing
// at the same large block, so a collection reads each tag number once and
// stops at a budget of entries and bytes.
//
// Writing maps each entry onto libtiff's field for its tag: a field that
// takes a count gets the count and the values in libtiff's storage form, a
// field that takes one value gets the value alone, a tag libtiff does not
// know is declared for the handle first. Tags that describe how the samples
// are laid out and coded, and tags that hold offsets into their own file,
// stay the writer's: copied from another file they would make this one lie.

#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "codecio.h"
#include "tiffinternal.h"

namespace {

// Tags above this are the private and extension tags.
constexpr uint16_t kLastBaselineTag = 532;
constexpr uint16_t kTagPsiaData = 50434;
constexpr uint16_t kTagStkUic2 = 33629;
// The UIC2 table holds six 32-bit words per plane; its count is the planes.
constexpr uint64_t kStkUic2BytesPerPlane = 24;
// What one collection may add to a handle's list.
constexpr uint32_t kMaxCollectedTags = 4096;
constexpr uint64_t kMaxCollectedBytes = 256u * 1024u * 1024u;

// ImageDescription and the other texts of the metadata table.
const uint16_t kTextTags[] = {269, 270, 271, 272, 285, 305, 306, 315, 316};

// The writer's own: image layout, sample coding, strips and tiles, and tags
// whose values are offsets into the file they came from.
const uint16_t kWriterOwnedTags[] = {
    256, 257, 258, 259, 262, 266, 273, 277, 278, 279, 284, 292, 293, 317, 320, 322, 323, 324, 325,
    330, 338, 339, 347, 400, 512, 513, 514, 515, 517, 518, 519, 520, 521, 530, 531, 532, 32997,
    32998, 34665, 34853, 40965,
};

// Name of the fields declared for tags that libtiff does not know; libtiff
// keeps the pointer, so it lives for the whole program.
char kCopiedTagName[] = "KovraCopiedTag";

bool isTextTag(uint32_t tag)
{
    for (uint16_t t : kTextTags) {
        if (t == tag)
            return true;
    }
    return false;
}

bool isWriterOwnedTag(uint32_t tag)
{
    for (uint16_t t : kWriterOwnedTags) {
        if (t == tag)
            return true;
    }
    return false;
}

// The directory of the handle's page; a page beyond the chain (and every
// page of a BigTIFF) reads the first directory. Null for an empty chain.
const TiffIfd *pageIfd(const CodecHandle *h, TiffCodecState &state)
{
    TiffIfdChain &chain = state.ifdChain;
    if (chain.ifds.empty())
        return nullptr;
    const TiffIfd *ifd = chainIfd(state.tif, chain, tiffPageDirectory(state, h->pageNumber));
    return ifd ? ifd : &chain.ifds[0];
}

bool isStkPlaneTable(const TiffCodecState &state, uint16_t tag)
{
    return state.variant == TiffVariantStk && tag == kTagStkUic2;
}

// Bytes the entry's data takes in the list.
uint64_t entryDataBytes(const TiffCodecState &state, const TiffIfdEntry &e)
{
    if (isStkPlaneTable(state, e.tag))
        return static_cast<uint64_t>(e.count) * kStkUic2BytesPerPlane;
    return static_cast<uint64_t>(tiffTypeSize(e.type)) * e.count;
}

uint64_t listDataBytes(const CodecTagList &list)
{
    uint64_t total = 0;
    for (uint32_t i = 0; list.items && i < list.count; ++i) {
        const uint32_t size = tiffTypeSize(list.items[i].type);
        total += static_cast<uint64_t>(size ? size : 1) * list.items[i].count;
    }
    return total;
}

// The list takes a copy of the bytes in a block of the codec allocation.
int addToList(CodecHandle *h, uint16_t tag, uint16_t type, const std::vector<uint8_t> &bytes)
{
    const uint32_t typeSize = tiffTypeSize(type);
    if (bytes.empty() || typeSize == 0)
        return 1;
    void *block = codecAllocate(bytes.size());
    if (!block)
        return 1;
    std::memcpy(block, bytes.data(), bytes.size());
    CodecTag entry;
    initCodecTag(&entry);
    entry.group = CodecTagGroupTiff;
    entry.tag = tag;
    entry.type = type;
    entry.count = static_cast<uint32_t>(bytes.size() / typeSize);
    entry.data = block;
    if (addOrReplaceCodecTag(&h->tags, &entry) != 0) {
        codecRelease(block);
        return 1;
    }
    return 0;
}

int addIfdTag(CodecHandle *h, const TiffCodecState &state, const TiffIfd &ifd, uint16_t tag)
{
    std::vector<uint8_t> bytes;
    uint16_t type = 0;
    if (isStkPlaneTable(state, tag)) {
        // Six LONG words per plane (Z distance as a rational, dates and
        // times), not the RATIONAL values its entry claims.
        const int64_t count = ifdEntryCount(ifd, tag);
        if (count <= 0 ||
            !readIfdTagDataSized(state.tif, state.ifdChain, ifd, tag,
                                 static_cast<uint64_t>(count) * kStkUic2BytesPerPlane, TIFF_LONG,
                                 &bytes))
            return 1;
        type = TIFF_LONG;
    } else {
        TiffTagData data;
        if (!readIfdTagData(state.tif, state.ifdChain, ifd, tag, &data))
            return 1;
        type = data.type;
        bytes = std::move(data.bytes);
    }
    return addToList(h, tag, type, bytes);
}

// ---- writing ----------------------------------------------------------------------------

// Values in the form libtiff stores for the field: its set-get size per
// value. Rationals become float or double quotients; everything else is
// taken as it stands when the sizes agree. Empty when they cannot.
std::vector<uint8_t> storageValues(const CodecTag &entry, int storageSize)
{
    const uint32_t typeSize = tiffTypeSize(entry.type);
    const auto *data = static_cast<const uint8_t *>(entry.data);
    std::vector<uint8_t> out;
    if (entry.type == TIFF_RATIONAL || entry.type == TIFF_SRATIONAL) {
        if (storageSize != 4 && storageSize != 8)
            return out;
        out.resize(static_cast<size_t>(entry.count) * storageSize);
        for (uint32_t i = 0; i < entry.count; ++i) {
            double value = 0.0;
            if (entry.type == TIFF_RATIONAL) {
                uint32_t v[2];
                std::memcpy(v, data + static_cast<size_t>(i) * 8, 8);
                value = v[1] ? static_cast<double>(v[0]) / v[1] : 0.0;
            } else {
                int32_t v[2];
                std::memcpy(v, data + static_cast<size_t>(i) * 8, 8);
                value = v[1] ? static_cast<double>(v[0]) / v[1] : 0.0;
            }
            if (storageSize == 4) {
                const float f = static_cast<float>(value);
                std::memcpy(out.data() + static_cast<size_t>(i) * 4, &f, 4);
            } else {
                std::memcpy(out.data() + static_cast<size_t>(i) * 8, &value, 8);
            }
        }
        return out;
    }
    if (static_cast<uint32_t>(storageSize) != typeSize)
        return out;
    out.assign(data, data + static_cast<size_t>(entry.count) * typeSize);
    return out;
}

// One value passed the way libtiff's varargs take it.
bool setSingleValue(TIFF *tif, const CodecTag &entry)
{
    const auto *data = static_cast<const uint8_t *>(entry.data);
    switch (entry.type) {
    case TIFF_BYTE:
    case TIFF_UNDEFINED:
        return TIFFSetField(tif, entry.tag, static_cast<int>(data[0])) == 1;
    case TIFF_SBYTE:
        return TIFFSetField(tif, entry.tag, static_cast<int>(static_cast<int8_t>(data[0]))) == 1;
    case TIFF_SHORT:
    case TIFF_SSHORT: {
        uint16_t v;
        std::memcpy(&v, data, 2);
        return TIFFSetField(tif, entry.tag, entry.type == TIFF_SSHORT
                                                ? static_cast<int>(static_cast<int16_t>(v))
                                                : static_cast<int>(v)) == 1;
    }
    case TIFF_LONG:
    case TIFF_SLONG: {
        uint32_t v;
        std::memcpy(&v, data, 4);
        return TIFFSetField(tif, entry.tag, v) == 1;
    }
    case TIFF_FLOAT: {
        float v;
        std::memcpy(&v, data, 4);
        return TIFFSetField(tif, entry.tag, static_cast<double>(v)) == 1;
    }
    case TIFF_DOUBLE: {
        double v;
        std::memcpy(&v, data, 8);
        return TIFFSetField(tif, entry.tag, v) == 1;
    }
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL: {
        const std::vector<uint8_t> value = storageValues(entry, 8);
        double v;
        std::memcpy(&v, value.data(), 8);
        return TIFFSetField(tif, entry.tag, v) == 1;
    }
    default:
        return false;
    }
}

bool setCodecTag(TIFF *tif, const CodecTag &entry)
{
    const uint32_t typeSize = tiffTypeSize(entry.type);
    if (entry.tag == 0 || entry.tag > 0xFFFF || isWriterOwnedTag(entry.tag) || typeSize == 0 ||
        entry.count == 0 || !entry.data ||
        static_cast<uint64_t>(entry.count) * typeSize > kTiffMaxTagBytes)
        return false;
    const TIFFField *field = TIFFFindField(tif, entry.tag, TIFF_ANY);
    if (!field) {
        const TIFFFieldInfo info = {static_cast<ttag_t>(entry.tag), TIFF_VARIABLE2, TIFF_VARIABLE2,
                                    static_cast<TIFFDataType>(entry.type), FIELD_CUSTOM, 1, 1,
                                    kCopiedTagName};
        if (TIFFMergeFieldInfo(tif, &info, 1) != 0)
            return false;
        field = TIFFFindField(tif, entry.tag, TIFF_ANY);
        if (!field)
            return false;
    }
    if (static_cast<uint32_t>(TIFFFieldDataType(field)) != entry.type)
        return false;

    if (TIFFFieldPassCount(field)) {
        const std::vector<uint8_t> values = storageValues(entry, TIFFFieldSetGetSize(field));
        if (values.empty())
            return false;
        if (TIFFFieldWriteCount(field) == TIFF_VARIABLE2)
            return TIFFSetField(tif, entry.tag, entry.count, values.data()) == 1;
        if (entry.count > 0xFFFF)
            return false;
        return TIFFSetField(tif, entry.tag, static_cast<int>(entry.count), values.data()) == 1;
    }
    if (entry.type == TIFF_ASCII) {
        // The field takes a C text: up to the first NUL of the data, terminated.
        const auto *bytes = static_cast<const char *>(entry.data);
        const std::string text(bytes, strnlen(bytes, entry.count));
        return TIFFSetField(tif, entry.tag, text.c_str()) == 1;
    }
    if (TIFFFieldReadCount(field) == 1 && TIFFFieldWriteCount(field) == 1)
        return setSingleValue(tif, entry);
    // Fixed counts and per-sample arrays have forms of their own; left out.
    return false;
}

} // namespace

int readTiffTagToList(CodecHandle *h, TiffCodecState &state, uint16_t tag)
{
    if (!h || !state.tif)
        return 1;
    const TiffIfd *ifd = pageIfd(h, state);
    if (!ifd)
        return 1;
    return addIfdTag(h, state, *ifd, tag);
}

int collectTiffTags(CodecHandle *h, TiffCodecState &state, uint32_t group, uint32_t tag,
                    uint32_t type)
{
    if (!h || !state.tif || group == CodecTagGroupNote)
        return 1;
    const TiffVariantOps &ops = tiffVariantOps(state.variant);
    if (ops.readTags)
        ops.readTags(state, h, group, tag, type);
    if (tag != kCodecTagAny)
        return tag > 0xFFFF ? 1 : readTiffTagToList(h, state, static_cast<uint16_t>(tag));
    if (group != kCodecTagAny && group != CodecTagGroupTiff)
        return 0;
    const TiffIfd *ifd = pageIfd(h, state);
    if (!ifd)
        return 0;

    const uint64_t listBytes = listDataBytes(h->tags);
    uint64_t budget = listBytes < kMaxCollectedBytes ? kMaxCollectedBytes - listBytes : 0;
    std::unordered_set<uint16_t> seen;
    for (const TiffIfdEntry &e : ifd->entries) {
        const bool wanted = type == kCodecTagAny
                                ? (e.tag > kLastBaselineTag && e.tag != kTagPsiaData) || isTextTag(e.tag)
                                : e.type == type;
        // The data read is that of the tag's first entry: one read per tag number.
        if (!wanted || !seen.insert(e.tag).second)
            continue;
        if (seen.size() > kMaxCollectedTags)
            break;
        const uint64_t bytes = entryDataBytes(state, e);
        if (bytes > budget)
            continue;
        if (addIfdTag(h, state, *ifd, e.tag) == 0)
            budget -= bytes;
    }
    return 0;
}

int32_t tiffReadTags(CodecHandle *h, uint32_t page, uint32_t group, uint32_t tag, uint32_t type)
{
    TiffCodecState *state = tiffState(h);
    if (!state || !state->tif)
        return 1;
    h->pageNumber = page;
    try {
        return collectTiffTags(h, *state, group, tag, type);
    } catch (...) {
        return 1;
    }
}

int writeTiffCodecTags(CodecHandle *h, TiffCodecState &state)
{
    if (!h || !state.tif || !h->image || h->tags.count == 0 || !h->tags.items)
        return 1;
    for (uint32_t i = 0; i < h->tags.count; ++i) {
        const CodecTag &entry = h->tags.items[i];
        if (entry.group == CodecTagGroupTiff)
            setCodecTag(state.tif, entry);
    }
    // A tag libtiff refused is left out; it is no failure of the page.
    state.libtiffError.clear();
    return 0;
}
