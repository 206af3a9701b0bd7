// The open of a MetaMorph STK file: the plane count and the four private
// tables of the first directory, read into the StkInfo record.
//
// The tables, all in the file's byte order, each at the offset in its tag's
// value field:
//  - UIC2: 24 bytes per plane: z distance (numerator, denominator), date,
//    time, second date, second time;
//  - UIC3: one rational per plane;
//  - UIC4: a run of 16-bit ids each followed by its data; ids 28 (stage
//    position) and 29 (camera sensor) carry two rationals per plane, the run
//    ends at id 0 or an id above 29;
//  - UIC1: M pairs (id, value) of 32-bit words; the value is the datum itself
//    or the offset of a rational, a word, a length-prefixed text or a
//    per-plane block, depending on the id.
// The plane count N comes from the tables' entry counts. Every block is read
// through the own directory reader, which checks it against the file's size
// in 64 bits. N is checked against the file before anything is read, and a
// per-plane array is sized to N only once its table was read whole: a
// hostile count (2^31 would ask for hundreds of gigabytes) then never costs
// more memory than a few times the file's size.

#include <algorithm>
#include <array>
#include <cstring>

#include "codecio.h"
#include "dstring.h"
#include "tiffstk.h"

namespace {

constexpr uint16_t kTagStripOffsets = 273;
constexpr uint16_t kTagStripByteCounts = 279;
constexpr uint64_t kUic2BytesPerPlane = 24;
constexpr uint32_t kUic2WordsPerPlane = 6;
constexpr uint64_t kUic3BytesPerPlane = 8;
constexpr uint64_t kUic4BytesPerPlane = 16;
constexpr uint64_t kUic1EntryBytes = 8;
constexpr int32_t kUic4StagePosition = 28;
constexpr int32_t kUic4CameraSensor = 29;
// UIC4 ids above this one end the run.
constexpr int32_t kUic4LastId = 29;
// The UIC4 run is walked two bytes at a time; it is read in windows of this
// size so that a run of unknown ids across a large file costs few reads.
constexpr uint64_t kUic4WindowBytes = 64u * 1024u;

// How the value of a UIC1 id is taken.
enum class Uic1Kind {
    Ignored,
    Datum,           // the value itself
    Rational,        // the offset of two words (also the day and time of ids 16, 17)
    Text,            // the offset of a length and its characters
    Word,            // the offset of one word
    PlaneRationals,  // the offset of two words per plane
    PlaneWords,      // the offset of one word per plane
};

Uic1Kind uic1Kind(uint32_t id)
{
    switch (id) {
    case 0: case 1: case 2: case 3: case 8:
    case 10: case 11: case 12: case 13: case 14: case 15:
    case 18: case 19: case 20: case 26:
        return Uic1Kind::Datum;
    case 4: case 5: case 16: case 17:
    case 21: case 22: case 23: case 24: case 38: case 39:
        return Uic1Kind::Rational;
    case 6: case 7: case 25:
        return Uic1Kind::Text;
    case 40:
        return Uic1Kind::PlaneRationals;
    case 41:
        return Uic1Kind::PlaneWords;
    case 42: case 43: case 44: case 45:
        return Uic1Kind::Word;
    default:
        return Uic1Kind::Ignored;
    }
}

uint32_t wordAt(const std::vector<uint8_t> &bytes, uint64_t index)
{
    uint32_t v;
    std::memcpy(&v, bytes.data() + index * 4, 4);
    return v;
}

// count 32-bit words at offset, in host order; false when the file does not hold them.
bool readWords(const TiffCodecState &state, uint64_t offset, uint64_t count,
               std::vector<uint32_t> *out)
{
    std::vector<uint8_t> bytes;
    if (count == 0 || !readTiffBlockAlloc(state.tif, state.ifdChain, offset, count * 4, TIFF_LONG, &bytes))
        return false;
    out->resize(count);
    std::memcpy(out->data(), bytes.data(), count * 4);
    return true;
}

// A pair of words per plane into rationals, from word `first` on, every
// `stride` words.
void takeRationals(const std::vector<uint8_t> &bytes, uint32_t planes, uint64_t first,
                   uint64_t stride, std::vector<StkRational> *out)
{
    out->resize(planes);
    for (uint64_t k = 0; k < planes; ++k) {
        (*out)[k].numerator = wordAt(bytes, k * stride + first);
        (*out)[k].denominator = wordAt(bytes, k * stride + first + 1);
    }
}

// A table of `bytesPerPlane` bytes per plane at the tag's offset must lie in
// the file; empty when it does, else why not.
std::string checkPlaneTable(const TiffIfdChain &chain, const TiffIfd &ifd, uint16_t tag,
                            const char *name, uint32_t planes, uint64_t bytesPerPlane)
{
    if (!ifdHasTag(ifd, tag) || chain.fileSize == 0)
        return std::string();
    uint64_t size = 0;
    uint64_t end = 0;
    const uint64_t offset = static_cast<uint64_t>(ifdEntryValue(ifd, tag));
    if (checkedMultiply(planes, bytesPerPlane, &size) && checkedAdd(offset, size, &end) &&
        end <= chain.fileSize)
        return std::string();
    return DString::format("the %s table of %u planes (%llu bytes at %llu) lies outside the file of %llu bytes",
                           name, planes, static_cast<unsigned long long>(size),
                           static_cast<unsigned long long>(offset),
                           static_cast<unsigned long long>(chain.fileSize));
}

// 16- and 32-bit entries alike become 64-bit offsets or counts.
std::vector<uint64_t> readStripTable(const TiffCodecState &state, const TiffIfd &ifd, uint16_t tag)
{
    std::vector<uint64_t> table;
    TiffTagData data;
    if (!readIfdTagData(state.tif, state.ifdChain, ifd, tag, &data))
        return table;
    if (data.type == TIFF_SHORT) {
        table.resize(data.bytes.size() / 2);
        for (size_t i = 0; i < table.size(); ++i) {
            uint16_t v;
            std::memcpy(&v, data.bytes.data() + i * 2, 2);
            table[i] = v;
        }
    } else if (data.type == TIFF_LONG) {
        table.resize(data.bytes.size() / 4);
        for (size_t i = 0; i < table.size(); ++i)
            table[i] = wordAt(data.bytes, i);
    }
    return table;
}

void readUic2(const TiffCodecState &state, const TiffIfd &ifd, StkInfo &stk)
{
    std::vector<uint8_t> bytes;
    if (!readIfdTagDataSized(state.tif, state.ifdChain, ifd, kTagStkUic2,
                             stk.planeCount * kUic2BytesPerPlane, TIFF_LONG, &bytes))
        return;
    takeRationals(bytes, stk.planeCount, 0, kUic2WordsPerPlane, &stk.zDistance);
    for (std::vector<uint32_t> *v : {&stk.planeDate, &stk.planeTime, &stk.planeDate2, &stk.planeTime2})
        v->resize(stk.planeCount);
    for (uint64_t k = 0; k < stk.planeCount; ++k) {
        const uint64_t w = k * kUic2WordsPerPlane;
        stk.planeDate[k] = wordAt(bytes, w + 2);
        stk.planeTime[k] = wordAt(bytes, w + 3);
        stk.planeDate2[k] = wordAt(bytes, w + 4);
        stk.planeTime2[k] = wordAt(bytes, w + 5);
    }
}

void readUic3(const TiffCodecState &state, const TiffIfd &ifd, StkInfo &stk)
{
    std::vector<uint8_t> bytes;
    if (readIfdTagDataSized(state.tif, state.ifdChain, ifd, kTagStkUic3,
                            stk.planeCount * kUic3BytesPerPlane, TIFF_LONG, &bytes))
        takeRationals(bytes, stk.planeCount, 0, 2, &stk.uic3Rationals);
}

// Reads the UIC4 run through a window of the file.
class Uic4Cursor {
public:
    explicit Uic4Cursor(const TiffCodecState &state) : m_state(state) {}

    // The 16-bit id at offset (signed, in host order); false at the file's end.
    bool idAt(uint64_t offset, int32_t *id)
    {
        if (offset < m_start || offset + 2 > m_start + m_window.size()) {
            const uint64_t fileSize = m_state.ifdChain.fileSize;
            if (fileSize != 0 && (offset >= fileSize || fileSize - offset < 2))
                return false;
            uint64_t size = kUic4WindowBytes;
            if (fileSize != 0)
                size = std::min(size, fileSize - offset);
            if (!readTiffBlockAlloc(m_state.tif, m_state.ifdChain, offset, size, TIFF_BYTE, &m_window) &&
                !readTiffBlockAlloc(m_state.tif, m_state.ifdChain, offset, 2, TIFF_BYTE, &m_window))
                return false;
            m_start = offset;
        }
        uint16_t v;
        std::memcpy(&v, m_window.data() + (offset - m_start), 2);
        swapTiffValues(m_state.ifdChain, TIFF_SHORT, 2, &v);
        *id = static_cast<int16_t>(v);
        return true;
    }

private:
    const TiffCodecState &m_state;
    std::vector<uint8_t> m_window;
    uint64_t m_start = 0;
};

void readUic4(const TiffCodecState &state, const TiffIfd &ifd, StkInfo &stk)
{
    if (!ifdHasTag(ifd, kTagStkUic4))
        return;
    uint64_t cursor = static_cast<uint64_t>(ifdEntryValue(ifd, kTagStkUic4));
    const uint64_t blockBytes = stk.planeCount * kUic4BytesPerPlane;
    Uic4Cursor reader(state);
    int32_t id = 0;
    while (cursor != 0 && reader.idAt(cursor, &id)) {
        if (id == 0 || id > kUic4LastId)
            break;
        cursor += 2;
        if (id != kUic4StagePosition && id != kUic4CameraSensor)
            continue;
        std::vector<uint8_t> bytes;
        if (!readTiffBlockAlloc(state.tif, state.ifdChain, cursor, blockBytes, TIFF_LONG, &bytes))
            break;
        cursor += blockBytes;
        const bool stage = id == kUic4StagePosition;
        takeRationals(bytes, stk.planeCount, 0, 4, stage ? &stk.stagePositionX : &stk.cameraSensorX);
        takeRationals(bytes, stk.planeCount, 2, 4, stage ? &stk.stagePositionY : &stk.cameraSensorY);
    }
}

// A length-prefixed text; it ends at its first NUL. Absent when the length
// or the characters are not in the file.
std::optional<std::string> readStkString(const TiffCodecState &state, uint32_t offset)
{
    if (static_cast<int32_t>(offset) < 1)
        return std::nullopt;
    std::vector<uint32_t> length;
    if (!readWords(state, offset, 1, &length) || static_cast<int32_t>(length[0]) < 0)
        return std::nullopt;
    if (length[0] == 0)
        return std::string();
    std::vector<uint8_t> bytes;
    if (!readTiffBlockAlloc(state.tif, state.ifdChain, static_cast<uint64_t>(offset) + 4, length[0],
                            TIFF_BYTE, &bytes))
        return std::nullopt;
    const auto end = std::find(bytes.begin(), bytes.end(), 0);
    return std::string(bytes.begin(), end);
}

// Applies one entry; false when it holds no value (an unknown id, an
// offset of 0 or a block the file does not hold).
bool applyUic1Entry(const TiffCodecState &state, StkInfo &stk, uint32_t id, uint32_t value)
{
    const Uic1Kind kind = id < kStkUic1IdCount ? uic1Kind(id) : Uic1Kind::Ignored;
    if (kind == Uic1Kind::Ignored)
        return false;
    if (kind == Uic1Kind::Datum) {
        stk.words[id] = value;
        return true;
    }
    // An offset of 0 points at the file's header, not at a value.
    if (value == 0)
        return false;
    std::vector<uint32_t> words;
    switch (kind) {
    case Uic1Kind::Rational:
        if (!readWords(state, value, 2, &words))
            return false;
        stk.rationals[id] = {words[0], words[1]};
        return true;
    case Uic1Kind::Text: {
        std::optional<std::string> text = readStkString(state, value);
        if (!text)
            return false;
        stk.texts[id] = std::move(text);
        return true;
    }
    case Uic1Kind::Word:
        if (!readWords(state, value, 1, &words))
            return false;
        stk.words[id] = words[0];
        return true;
    case Uic1Kind::PlaneRationals:
        if (!readWords(state, value, static_cast<uint64_t>(stk.planeCount) * 2, &words))
            return false;
        stk.stagePositionZ.resize(stk.planeCount);
        for (uint64_t k = 0; k < stk.planeCount; ++k)
            stk.stagePositionZ[k] = {words[k * 2], words[k * 2 + 1]};
        return true;
    case Uic1Kind::PlaneWords:
        if (!readWords(state, value, stk.planeCount, &words))
            return false;
        stk.stagePositionZValid = std::move(words);
        return true;
    default:
        return false;
    }
}

void readUic1(const TiffCodecState &state, const TiffIfd &ifd, StkInfo &stk)
{
    const int64_t count = ifdEntryCount(ifd, kTagStkUic1);
    if (count <= 0)
        return;
    // The whole table in one read; one the file does not hold is ignored.
    std::vector<uint8_t> table;
    if (!readTiffBlockAlloc(state.tif, state.ifdChain, static_cast<uint64_t>(ifdEntryValue(ifd, kTagStkUic1)),
                            static_cast<uint64_t>(count) * kUic1EntryBytes, TIFF_LONG, &table))
        return;
    // The last entry of an id that holds a value wins. Walking backwards
    // reads each per-plane block once, however often a hostile table
    // repeats its id.
    std::array<bool, kStkUic1IdCount> taken{};
    for (uint64_t j = static_cast<uint64_t>(count); j-- > 0;) {
        const uint32_t id = wordAt(table, j * 2);
        if (id < kStkUic1IdCount && !taken[id])
            taken[id] = applyUic1Entry(state, stk, id, wordAt(table, j * 2 + 1));
    }
}

} // namespace

uint32_t stkPlaneCount(const TiffIfdChain &chain)
{
    if (chain.ifds.empty())
        return 0;
    for (uint16_t tag : {kTagStkUic2, kTagStkUic3, kTagStkUic4}) {
        const int64_t count = ifdEntryCount(chain.ifds[0], tag);
        if (count >= 0)
            return static_cast<uint32_t>(count);
    }
    return 0;
}

bool stkIsZSeries(const StkInfo &stk)
{
    if (stk.zDistance.empty())
        return false;
    const auto numerator = static_cast<int32_t>(stk.zDistance[0].numerator);
    const auto denominator = static_cast<int32_t>(stk.zDistance[0].denominator);
    return numerator != 0 && denominator != 0 &&
           static_cast<double>(numerator) / static_cast<double>(denominator) > 0.0;
}

int parseStkInfo(TiffCodecState &state, StkInfo &stk, std::string *why)
{
    const TiffIfdChain &chain = state.ifdChain;
    if (!state.tif || chain.ifds.empty()) {
        *why = "the file has no directory";
        return 1;
    }
    const TiffIfd &ifd = chain.ifds[0];
    const uint32_t planes = stkPlaneCount(chain);
    if (planes == 0) {
        *why = "the stack has no planes (a plane count of 0)";
        return 1;
    }
    // Every plane takes at least one byte of the file for its samples.
    if (chain.fileSize != 0 && planes > chain.fileSize) {
        *why = DString::format("%u planes cannot come from a file of %llu bytes", planes,
                               static_cast<unsigned long long>(chain.fileSize));
        return 1;
    }
    *why = checkPlaneTable(chain, ifd, kTagStkUic2, "UIC2", planes, kUic2BytesPerPlane);
    if (why->empty())
        *why = checkPlaneTable(chain, ifd, kTagStkUic3, "UIC3", planes, kUic3BytesPerPlane);
    if (!why->empty())
        return 1;

    stk.planeCount = planes;
    stk.stripsPerPlane = TIFFNumberOfStrips(state.tif);
    stk.stripOffsets = readStripTable(state, ifd, kTagStripOffsets);
    stk.stripByteCounts = readStripTable(state, ifd, kTagStripByteCounts);
    readUic2(state, ifd, stk);
    readUic3(state, ifd, stk);
    readUic4(state, ifd, stk);
    readUic1(state, ifd, stk);

    const bool zSeries = stkIsZSeries(stk);
    stk.zsize = zSeries ? planes : 1;
    stk.tsize = zSeries ? 1 : planes;
    return 0;
}
