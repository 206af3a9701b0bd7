// The TIFF codec's own reader of TIFF directories.
//
// libtiff hands out custom tags of variable count only up to 65535 bytes and
// only for the directory it has current, but the microscopy variants keep
// large private blocks (PSIA data, LSM information, STK plane tables) and
// need tags of the first directory while another page is current. This reader
// walks the whole directory chain once at open, through the libtiff handle's
// own read and seek procedures, and reads tag data on demand. Everything from
// the file is checked: offsets and sizes against the file size in 64-bit
// arithmetic, and the total number of entries kept.
//
// The same walk gives the offset of every directory, which number the pages:
// opening costs one pass over the chain, and a page is reached by its offset.
// The chain is followed to its end however long it is (a time series may
// have far more than 65,535 pages); it ends where it comes back to a
// directory already seen. Each directory of it starts at a byte of its own,
// so the walk is bounded by the file's size. Entries are kept for the first
// kTiffMaxKeptIfds directories; a later one is read again when asked for.
// BigTIFF chains give their offsets and one empty directory.

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "codecio.h"
#include "tiffinternal.h"

namespace {

constexpr uint32_t kHeaderBytes = 8;
constexpr uint32_t kBigHeaderBytes = 16;
constexpr uint32_t kEntryBytes = 12;
constexpr uint32_t kBigEntryBytes = 20;
constexpr uint16_t kBigTiffVersion = 43;
// libtiff neither reads a BigTIFF directory of more entries nor walks past it.
constexpr uint64_t kBigTiffMaxEntries = 0xFFFF;
// Pages are numbered in 32 bits.
constexpr uint64_t kTiffMaxDirectories = UINT32_MAX;
// Largest byte count handed to one read call of libtiff's procedure.
constexpr uint64_t kReadChunkBytes = 1u << 30;

// The libtiff handle's raw I/O; size 0 means the size is unknown.
struct RawFile {
    thandle_t client = nullptr;
    TIFFReadWriteProc read = nullptr;
    TIFFSeekProc seek = nullptr;
    uint64_t size = 0;
};

RawFile rawFile(TIFF *tif)
{
    RawFile f;
    if (!tif)
        return f;
    f.client = TIFFClientdata(tif);
    f.read = TIFFGetReadProc(tif);
    f.seek = TIFFGetSeekProc(tif);
    f.size = tiffFileSize(tif);
    return f;
}

bool fitsFile(uint64_t fileSize, uint64_t offset, uint64_t size)
{
    return fileSize == 0 || (offset <= fileSize && size <= fileSize - offset);
}

bool readAt(const RawFile &f, uint64_t offset, void *buffer, uint64_t size)
{
    if (!f.read || !f.seek || !fitsFile(f.size, offset, size))
        return false;
    if (f.seek(f.client, offset, SEEK_SET) != offset)
        return false;
    auto *bytes = static_cast<uint8_t *>(buffer);
    uint64_t done = 0;
    while (done < size) {
        const uint64_t chunk = std::min(size - done, kReadChunkBytes);
        const tmsize_t got = f.read(f.client, bytes + done, static_cast<tmsize_t>(chunk));
        if (got != static_cast<tmsize_t>(chunk))
            return false;
        done += chunk;
    }
    return true;
}

uint16_t load16(const uint8_t *p, bool swap)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return swap ? __builtin_bswap16(v) : v;
}

uint32_t load32(const uint8_t *p, bool swap)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return swap ? __builtin_bswap32(v) : v;
}

uint64_t load64(const uint8_t *p, bool swap)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return swap ? __builtin_bswap64(v) : v;
}

// One directory at offset: its entries, up to what the file and the chain's
// entry budget hold, and its next offset. A directory that the file cuts
// short ends the chain (next offset 0); one cut by the budget keeps its next
// offset, so the chain goes on. scratch is reused from one directory to the
// next.
TiffIfd readIfd(const RawFile &f, uint32_t offset, bool swap, uint64_t *entriesLeft, std::vector<uint8_t> *scratch)
{
    TiffIfd ifd;
    ifd.offset = offset;
    uint8_t countBytes[2];
    if (!readAt(f, offset, countBytes, sizeof countBytes))
        return ifd;
    const uint16_t count = load16(countBytes, swap);
    const uint64_t first = static_cast<uint64_t>(offset) + 2;
    uint64_t held = count;
    if (f.size != 0)
        held = std::min<uint64_t>(held, (f.size - std::min(f.size, first)) / kEntryBytes);
    const bool whole = held == count && fitsFile(f.size, first + held * kEntryBytes, 4);
    scratch->resize(held * kEntryBytes + (whole ? 4 : 0));
    if (!scratch->empty() && !readAt(f, first, scratch->data(), scratch->size()))
        return ifd;
    const uint64_t kept = std::min(held, *entriesLeft);
    ifd.entries.resize(kept);
    for (uint64_t i = 0; i < kept; ++i) {
        const uint8_t *p = scratch->data() + i * kEntryBytes;
        TiffIfdEntry &e = ifd.entries[i];
        e.tag = load16(p, swap);
        e.type = load16(p + 2, swap);
        e.count = load32(p + 4, swap);
        std::memcpy(e.value, p + 8, 4);
        e.valueOrOffset = load32(p + 8, swap);
    }
    *entriesLeft -= kept;
    if (whole)
        ifd.nextOffset = load32(scratch->data() + held * kEntryBytes, swap);
    return ifd;
}

// The offset of the directory after the classic directory at offset,
// without its entries. False when the directory's count or next offset is
// not in the file.
bool readNextOffset(const RawFile &f, uint64_t offset, bool swap, uint64_t *next)
{
    uint8_t countBytes[2];
    if (!readAt(f, offset, countBytes, sizeof countBytes))
        return false;
    uint8_t nextBytes[4];
    const uint64_t at = offset + 2 + static_cast<uint64_t>(load16(countBytes, swap)) * kEntryBytes;
    if (!readAt(f, at, nextBytes, sizeof nextBytes))
        return false;
    *next = load32(nextBytes, swap);
    return true;
}

// The same for a BigTIFF directory: an 8-byte count, entries of 20 bytes and
// an 8-byte next offset. A directory of more entries than libtiff reads ends
// the chain: libtiff walks no further either.
bool readBigNextOffset(const RawFile &f, uint64_t offset, bool swap, uint64_t *next)
{
    uint8_t countBytes[8];
    if (!readAt(f, offset, countBytes, sizeof countBytes))
        return false;
    const uint64_t count = load64(countBytes, swap);
    if (count > kBigTiffMaxEntries)
        return false;
    uint8_t nextBytes[8];
    if (!readAt(f, offset + 8 + count * kBigEntryBytes, nextBytes, sizeof nextBytes))
        return false;
    *next = load64(nextBytes, swap);
    return true;
}

// Offsets of a chain seen so far. Writers put directories one after another
// through the file, so an offset above every one seen is new without a
// look-up; only a chain that has once gone back keeps them. A set of them
// costs some 64 bytes an offset, and directories can stand 6 bytes apart:
// past an eighth of the file's size, a bit for each byte of the file is
// kept instead, so that a chain of tiny directories cannot cost many times
// the file's size.
class SeenOffsets {
public:
    explicit SeenOffsets(uint64_t fileSize) : m_fileSize(fileSize) {}

    // True when the offset, which lies inside the file, was not seen
    // before; it is seen from now on.
    bool add(uint64_t offset, const std::vector<uint64_t> &earlier)
    {
        if (!m_wentBack && (earlier.empty() || offset > m_highest)) {
            m_highest = offset;
            return true;
        }
        if (!m_wentBack) {
            m_wentBack = true;
            for (uint64_t seen : earlier)
                insert(seen);
        }
        return insert(offset);
    }

private:
    static constexpr uint64_t kSetBytesPerOffset = 64;

    bool insert(uint64_t offset)
    {
        // A size of 0 is unknown: no bits can be kept for it.
        if (m_bits.empty() && m_fileSize > 0 && m_set.size() * kSetBytesPerOffset > m_fileSize / 8) {
            m_bits.assign(m_fileSize, false);
            for (uint64_t seen : m_set)
                m_bits[seen] = true;
            std::unordered_set<uint64_t>().swap(m_set);
        }
        if (m_bits.empty())
            return m_set.insert(offset).second;
        if (m_bits[offset])
            return false;
        m_bits[offset] = true;
        return true;
    }

    uint64_t m_fileSize;
    uint64_t m_highest = 0;
    bool m_wentBack = false;
    std::unordered_set<uint64_t> m_set;
    std::vector<bool> m_bits;
};

// Follows the chain from `first` to its end, a directory whose next offset
// is 0, lies outside the file or was seen before (a loop), or cannot be read.
// step(offset, &next) reads the directory at offset; false ends the chain
// before it. Every directory read is recorded in offsets.
template <typename Step>
void walkChain(const RawFile &f, uint64_t first, std::vector<uint64_t> *offsets, Step step)
{
    SeenOffsets seen(f.size);
    uint64_t offset = first;
    while (offset != 0 && fitsFile(f.size, offset, 2) && offsets->size() < kTiffMaxDirectories &&
           seen.add(offset, *offsets)) {
        uint64_t next = 0;
        if (!step(offset, &next))
            break;
        offsets->push_back(offset);
        offset = next;
    }
}

void readBigTiffChain(const RawFile &f, TiffIfdChain *chain)
{
    uint8_t header[kBigHeaderBytes];
    if (!readAt(f, 0, header, sizeof header))
        return;
    walkChain(f, load64(header + 8, chain->swapBytes), &chain->offsets, [&](uint64_t offset, uint64_t *next) {
        return readBigNextOffset(f, offset, chain->swapBytes, next);
    });
}

void readClassicChain(const RawFile &f, uint32_t first, TiffIfdChain *chain)
{
    uint64_t entriesLeft = kTiffMaxChainEntries;
    std::vector<uint8_t> scratch;
    walkChain(f, first, &chain->offsets, [&](uint64_t offset, uint64_t *next) {
        // Entries are kept for the first directories while the budget lasts;
        // the rest of the chain is walked for its offsets.
        const bool keep =
            chain->ifds.size() == chain->offsets.size() && chain->ifds.size() < kTiffMaxKeptIfds && entriesLeft > 0;
        if (!keep)
            return readNextOffset(f, offset, chain->swapBytes, next);
        chain->ifds.push_back(readIfd(f, static_cast<uint32_t>(offset), chain->swapBytes, &entriesLeft, &scratch));
        *next = chain->ifds.back().nextOffset;
        return true;
    });
}

} // namespace

uint32_t tiffTypeSize(uint32_t type)
{
    switch (type) {
    case 0:
    case TIFF_BYTE:
    case TIFF_ASCII:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED:
        return 1;
    case TIFF_SHORT:
    case TIFF_SSHORT:
        return 2;
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_FLOAT:
        return 4;
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

TiffIfdChain readTiffIfdChain(TIFF *tif)
{
    TiffIfdChain chain;
    const RawFile f = rawFile(tif);
    chain.fileSize = f.size;
    uint8_t header[kHeaderBytes];
    if (!readAt(f, 0, header, sizeof header)) {
        chain.ifds.emplace_back();
        return chain;
    }
    const bool fileIsBigEndian = header[0] == 'M' && header[1] == 'M';
    chain.swapBytes = fileIsBigEndian != hostIsBigEndian();
    const uint16_t version = load16(header + 2, chain.swapBytes);
    if (version >= kBigTiffVersion) {
        chain.bigTiff = true;
        chain.ifds.emplace_back();
        readBigTiffChain(f, &chain);
        return chain;
    }
    readClassicChain(f, load32(header + 4, chain.swapBytes), &chain);
    if (chain.ifds.empty())
        chain.ifds.emplace_back();
    return chain;
}

const TiffIfd *chainIfd(TIFF *tif, TiffIfdChain &chain, uint64_t directory)
{
    if (chain.bigTiff || directory >= chain.offsets.size())
        return nullptr;
    if (directory < chain.ifds.size())
        return &chain.ifds[directory];
    const uint64_t offset = chain.offsets[directory];
    if (chain.extraIfd.offset != offset) {
        uint64_t entriesLeft = kTiffMaxChainEntries;
        std::vector<uint8_t> scratch;
        chain.extraIfd = readIfd(rawFile(tif), static_cast<uint32_t>(offset), chain.swapBytes, &entriesLeft, &scratch);
    }
    return &chain.extraIfd;
}

bool ifdHasTag(const TiffIfd &ifd, uint16_t tag)
{
    return ifdEntryIndex(ifd, tag) >= 0;
}

bool chainHasTag(const TiffIfdChain &chain, uint16_t tag)
{
    return !chain.ifds.empty() && ifdHasTag(chain.ifds[0], tag);
}

int ifdEntryIndex(const TiffIfd &ifd, uint16_t tag)
{
    for (size_t i = 0; i < ifd.entries.size(); ++i) {
        if (ifd.entries[i].tag == tag)
            return static_cast<int>(i);
    }
    return -1;
}

int64_t ifdEntryValue(const TiffIfd &ifd, uint16_t tag)
{
    const int i = ifdEntryIndex(ifd, tag);
    return i < 0 ? -1 : static_cast<int64_t>(ifd.entries[i].valueOrOffset);
}

int64_t ifdEntryCount(const TiffIfd &ifd, uint16_t tag)
{
    const int i = ifdEntryIndex(ifd, tag);
    return i < 0 ? -1 : static_cast<int64_t>(ifd.entries[i].count);
}

void swapTiffValues(const TiffIfdChain &chain, uint32_t type, uint64_t size, void *buffer)
{
    if (!chain.swapBytes || !buffer)
        return;
    auto *p = static_cast<uint8_t *>(buffer);
    switch (type) {
    case TIFF_SHORT:
    case TIFF_SSHORT:
        for (uint64_t i = 0; i + 2 <= size; i += 2) {
            uint16_t v;
            std::memcpy(&v, p + i, 2);
            v = __builtin_bswap16(v);
            std::memcpy(p + i, &v, 2);
        }
        break;
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_FLOAT:
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
        for (uint64_t i = 0; i + 4 <= size; i += 4) {
            uint32_t v;
            std::memcpy(&v, p + i, 4);
            v = __builtin_bswap32(v);
            std::memcpy(p + i, &v, 4);
        }
        break;
    case TIFF_DOUBLE:
        for (uint64_t i = 0; i + 8 <= size; i += 8) {
            uint64_t v;
            std::memcpy(&v, p + i, 8);
            v = __builtin_bswap64(v);
            std::memcpy(p + i, &v, 8);
        }
        break;
    default:
        break;
    }
}

bool readTiffBlock(TIFF *tif, const TiffIfdChain &chain, uint64_t offset, uint64_t size,
                   uint32_t type, void *buffer)
{
    if (!buffer)
        return false;
    const RawFile f = rawFile(tif);
    if (!readAt(f, offset, buffer, size))
        return false;
    swapTiffValues(chain, type, size, buffer);
    return true;
}

bool readTiffBlockAlloc(TIFF *tif, const TiffIfdChain &chain, uint64_t offset, uint64_t size,
                        uint32_t type, std::vector<uint8_t> *out)
{
    if (!out)
        return false;
    out->clear();
    const uint64_t fileSize = tiffFileSize(tif);
    if (size > kTiffMaxTagBytes || !fitsFile(fileSize, offset, size))
        return false;
    try {
        out->resize(size);
    } catch (...) {
        return false;
    }
    if (!readTiffBlock(tif, chain, offset, size, type, out->data())) {
        out->clear();
        return false;
    }
    return true;
}

bool readIfdTagData(TIFF *tif, const TiffIfdChain &chain, const TiffIfd &ifd, uint16_t tag,
                    TiffTagData *out)
{
    if (!out)
        return false;
    out->type = 0;
    out->bytes.clear();
    const int i = ifdEntryIndex(ifd, tag);
    if (i < 0)
        return false;
    const TiffIfdEntry &e = ifd.entries[i];
    out->type = e.type;
    const uint64_t size = static_cast<uint64_t>(tiffTypeSize(e.type)) * e.count;
    if (size == 0)
        return false;
    if (size <= 4) {
        out->bytes.assign(e.value, e.value + size);
        swapTiffValues(chain, e.type, size, out->bytes.data());
        return true;
    }
    return readTiffBlockAlloc(tif, chain, e.valueOrOffset, size, e.type, &out->bytes);
}

bool readIfdTagDataSized(TIFF *tif, const TiffIfdChain &chain, const TiffIfd &ifd, uint16_t tag,
                         uint64_t size, uint32_t type, std::vector<uint8_t> *out)
{
    if (!out)
        return false;
    out->clear();
    const int i = ifdEntryIndex(ifd, tag);
    if (i < 0)
        return false;
    return readTiffBlockAlloc(tif, chain, ifd.entries[i].valueOrOffset, size, type, out);
}

std::string ifdTagText(TIFF *tif, const TiffIfdChain &chain, const TiffIfd &ifd, uint16_t tag)
{
    TiffTagData data;
    if (!readIfdTagData(tif, chain, ifd, tag, &data))
        return std::string();
    if (!data.bytes.empty() && data.bytes.back() == 0)
        data.bytes.pop_back();
    return std::string(data.bytes.begin(), data.bytes.end());
}
