// The compound document's header and the file object: checking and loading
// the header, the allocation tables, the directory and the small-block
// container, and reading blocks and chains from the file.

#include "compoundfile.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace {

// Opens a compound document and reads blocks, chains and streams out of it. loadStructure must
// work in order: the header gives the block sizes and the table's blocks, and the big table then
// gives the chains of the small table, the directory and the small-block container. After that
// openStream turns a path into a block chain, and readChain copies a byte range of such a chain.
// blockOffset places both kinds of block in the file, and block reads end in readFileRange, which
// clips them to the file size.
const uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint16_t kMinorVersion = 0x003E;
constexpr uint16_t kMajorVersion = 3;
constexpr uint16_t kByteOrderMark = 0xFFFE;
// Offset of the root record's start block (the small-block container).
constexpr uint32_t kRecordStartOffset = 116;

} // namespace

uint16_t getLE16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Each byte is widened before its shift, because a top byte of 0x80 or more shifted by 24 would
// not fit a plain int. The result does not depend on the host's byte order.
uint32_t getLE32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8)
           | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void putLE16(uint8_t *p, uint16_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

void putLE32(uint8_t *p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// ---- header ----------------------------------------------------------------------------

CompoundHeader::CompoundHeader()
    : b_shift(9), s_shift(6), num_bat(0), dirent_start(0), threshold(kCompoundThreshold),
      sbat_start(0), num_sbat(0), mbat_start(0), num_mbat(0)
{
    std::memcpy(signature, kSignature, sizeof signature);
    std::fill(std::begin(bat_blocks), std::end(bat_blocks), kCompoundFree);
}

// Copies the fields without judging them; hasSignature, isValid and fitsFileSize must pass before
// the shifts and counts are used. The buffer must reach to the end of the table block list that
// starts at 0x4C.
void CompoundHeader::load(const uint8_t *bytes)
{
    std::memcpy(signature, bytes, sizeof signature);
    b_shift = getLE16(bytes + 0x1E);
    s_shift = getLE16(bytes + 0x20);
    num_bat = getLE32(bytes + 0x2C);
    dirent_start = getLE32(bytes + 0x30);
    threshold = getLE32(bytes + 0x38);
    sbat_start = getLE32(bytes + 0x3C);
    num_sbat = getLE32(bytes + 0x40);
    mbat_start = getLE32(bytes + 0x44);
    num_mbat = getLE32(bytes + 0x48);
    for (uint32_t i = 0; i < kCompoundHeaderTableBlocks; ++i)
        bat_blocks[i] = getLE32(bytes + 0x4C + 4 * i);
}

void CompoundHeader::save(uint8_t *bytes) const
{
    std::memset(bytes, 0, 0x4C);
    std::memcpy(bytes, kSignature, sizeof kSignature);
    putLE16(bytes + 0x18, kMinorVersion);
    putLE16(bytes + 0x1A, kMajorVersion);
    putLE16(bytes + 0x1C, kByteOrderMark);
    putLE16(bytes + 0x1E, static_cast<uint16_t>(b_shift));
    putLE16(bytes + 0x20, static_cast<uint16_t>(s_shift));
    putLE32(bytes + 0x2C, num_bat);
    putLE32(bytes + 0x30, dirent_start);
    putLE32(bytes + 0x38, threshold);
    putLE32(bytes + 0x3C, sbat_start);
    putLE32(bytes + 0x40, num_sbat);
    putLE32(bytes + 0x44, mbat_start);
    putLE32(bytes + 0x48, num_mbat);
    for (uint32_t i = 0; i < kCompoundHeaderTableBlocks; ++i)
        putLE32(bytes + 0x4C + 4 * i, bat_blocks[i]);
}

bool CompoundHeader::hasSignature() const
{
    return std::memcmp(signature, kSignature, sizeof kSignature) == 0;
}

// Checks the fields against each other. The range of b_shift is tested before it is used as a
// shift below, where 64 or more would be undefined. With b_shift 9 a meta block holds 512 / 4 - 1
// = 127 numbers, so two allow 254 table blocks beyond the header's own list.
bool CompoundHeader::isValid() const
{
    if (threshold != kCompoundThreshold || num_bat < 1)
        return false;
    if (b_shift < kCompoundMinBlockShift || b_shift > kCompoundMaxBlockShift || s_shift > b_shift)
        return false;
    if (num_bat < kCompoundHeaderTableBlocks && num_mbat != 0)
        return false;
    // A meta block holds block size / 4 - 1 numbers and the next meta block's.
    const uint64_t perMetaBlock = (uint64_t{1} << b_shift) / 4 - 1;
    return num_bat <= kCompoundHeaderTableBlocks + perMetaBlock * num_mbat;
}

// The file must be at least two blocks long: with 512-byte blocks, 1023 bytes fail (1023 / 2 =
// 511) and 1024 pass. The second test bounds num_bat, and with it the table buffer in
// loadStructure, by the file's size.
bool CompoundHeader::fitsFileSize(uint64_t fileSize) const
{
    const uint64_t blockSize = uint64_t{1} << std::min<uint32_t>(b_shift, 63);
    return blockSize <= fileSize / 2 && num_bat <= fileSize / blockSize;
}

void CompoundHeader::dump() const
{
    std::cout << "\n";
    std::cout << "b_shift " << b_shift << "\n";
    std::cout << "s_shift " << s_shift << "\n";
    std::cout << "num_bat " << num_bat << "\n";
    std::cout << "dirent_start " << dirent_start << "\n";
    std::cout << "threshold " << threshold << "\n";
    std::cout << "sbat_start " << sbat_start << "\n";
    std::cout << "num_sbat " << num_sbat << "\n";
    std::cout << "mbat_start " << mbat_start << "\n";
    std::cout << "num_mbat " << num_mbat << "\n";
    std::cout << "bat blocks: ";
    for (uint32_t i = 0; i < std::min(num_bat, kCompoundHeaderTableBlocks); ++i)
        std::cout << bat_blocks[i] << " ";
    std::cout << "\n";
}

// ---- file ---------------------------------------------------------------------------------

CompoundFile::CompoundFile(const std::string &fileName)
    : m_fileName(fileName), m_header(new CompoundHeader), m_directory(new CompoundDirectory),
      m_bigTable(new BlockTable), m_smallTable(new BlockTable)
{
    m_bigTable->setBlockSize(1u << m_header->b_shift);
    m_smallTable->setBlockSize(1u << m_header->s_shift);
}

CompoundFile::~CompoundFile()
{
    close();
}

// May be called again, since it closes the earlier file first. On failure the file is closed,
// m_status says why, and m_opened is false, so openStream gives null.
bool CompoundFile::open()
{
    close();
    try {
        loadStructure();
    } catch (...) {
        // Out of memory while loading: the status set last says how far it got.
        if (m_status == noError)
            m_status = damagedCompoundFile;
        m_opened = false;
    }
    if (m_status != noError && m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    return m_status == noError;
}

// Drops only the file handle; the tables and the directory stay in memory, while block reads
// return 0 from here on.
void CompoundFile::close()
{
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
    m_opened = false;
}

bool CompoundFile::create()
{
    close();
    m_file = std::fopen(m_fileName.c_str(), "wb");
    if (!m_file) {
        std::cerr << "Can't create " << m_fileName << "\n";
        m_status = cannotOpen;
        return false;
    }
    m_opened = true;
    m_status = noError;
    return true;
}

// Gives the first block number that lies wholly past the end of the file. With 512-byte blocks,
// 1536 bytes give 1535 / 512 = 2, so blocks 0 and 1; one byte more gives 3, as block 2 then has a
// byte to read.
uint64_t CompoundFile::bigBlockLimit() const
{
    // Block n starts at (n + 1) x block size.
    const uint64_t blockSize = m_bigTable->blockSize();
    return m_fileSize == 0 || blockSize == 0 ? 0 : (m_fileSize - 1) / blockSize;
}

// Small blocks are numbered through the container's chain: three 512-byte blocks hold 3 * 8 = 24
// small blocks of 64 bytes. The container chain must be loaded first, or the limit is 0.
uint64_t CompoundFile::smallBlockLimit() const
{
    const uint64_t perBig = m_bigTable->blockSize() / std::max<uint32_t>(m_smallTable->blockSize(), 1);
    return m_containerChain.size() * perBig;
}

// m_status is set ahead of each stage to what a failure there means, so a bare return or an
// exception leaves the right answer; noError comes last.
void CompoundFile::loadStructure()
{
    m_status = cannotOpen;
    m_file = std::fopen(m_fileName.c_str(), "rb");
    if (!m_file)
        return;
    if (fseeko(m_file, 0, SEEK_END) != 0)
        return;
    const off_t end = ftello(m_file);
    m_fileSize = end > 0 ? static_cast<uint64_t>(end) : 0;

    // A file shorter than the header reads as if the rest were zeros.
    uint8_t headerBytes[kCompoundHeaderSize] = {};
    readFileRange(0, headerBytes, kCompoundHeaderSize);
    m_header->load(headerBytes);

    m_status = notCompoundFile;
    if (!m_header->hasSignature())
        return;
    m_status = damagedCompoundFile;
    if (!m_header->isValid() || !m_header->fitsFileSize(m_fileSize))
        return;
    const uint32_t blockSize = 1u << m_header->b_shift;
    // Needed before the first block read, because blockOffset takes its sizes from the tables.
    m_bigTable->setBlockSize(blockSize);
    m_smallTable->setBlockSize(1u << m_header->s_shift);

    // num_bat x block size is at most the file's size (fitsFileSize).
    const std::vector<uint32_t> tableBlocks = tableBlockNumbers();
    std::vector<uint8_t> bytes(static_cast<size_t>(uint64_t{m_header->num_bat} * blockSize));
    readBigBlocks(tableBlocks, bytes.data(), bytes.size());
    m_bigTable->load(bytes.data(), bytes.size());

    // Chains end at the last block inside the file, so no buffer below
    // outgrows the file.
    const std::vector<uint32_t> smallTableChain = m_bigTable->chainFrom(m_header->sbat_start, bigBlockLimit());
    if (!smallTableChain.empty()) {
        bytes.assign(smallTableChain.size() * blockSize, 0);
        readBigBlocks(smallTableChain, bytes.data(), bytes.size());
        m_smallTable->load(bytes.data(), bytes.size());
    }

    const std::vector<uint32_t> directoryChain = m_bigTable->chainFrom(m_header->dirent_start, bigBlockLimit());
    bytes.assign(directoryChain.size() * blockSize, 0);
    readBigBlocks(directoryChain, bytes.data(), bytes.size());
    m_directory->load(bytes.data(), bytes.size());

    // The container's start block is in the root, the first record. It is taken from the raw
    // bytes, and only when the directory has at least one whole record.
    m_containerChain.clear();
    if (bytes.size() >= kCompoundRecordSize)
        m_containerChain = m_bigTable->chainFrom(getLE32(bytes.data() + kRecordStartOffset), bigBlockLimit());

    m_status = noError;
    m_opened = true;
}

// The header lists the first numbers, and the meta blocks, each linked to the next by its last
// entry, supply the rest. num_mbat bounds the walk, so links that form a loop still end.
std::vector<uint32_t> CompoundFile::tableBlockNumbers()
{
    const uint32_t wanted = m_header->num_bat;
    std::vector<uint32_t> numbers(m_header->bat_blocks,
                                  m_header->bat_blocks + std::min(wanted, kCompoundHeaderTableBlocks));
    if (wanted <= kCompoundHeaderTableBlocks || m_header->num_mbat == 0)
        return numbers;

    // Numbers that no meta block supplies stay 0.
    numbers.resize(wanted, 0);
    const uint32_t blockSize = m_bigTable->blockSize();
    const uint32_t perBlock = blockSize / 4 - 1;
    std::vector<uint8_t> meta(blockSize);
    uint32_t known = kCompoundHeaderTableBlocks;
    uint32_t block = m_header->mbat_start;
    for (uint32_t m = 0; m < m_header->num_mbat && known < wanted && block < kCompoundEndOfChain; ++m) {
        // Cleared each round, or a short read would leave the previous meta block's numbers in
        // place.
        std::fill(meta.begin(), meta.end(), 0);
        readBigBlock(block, meta.data(), blockSize);
        for (uint32_t i = 0; i < perBlock && known < wanted; ++i)
            numbers[known++] = getLE32(meta.data() + 4 * i);
        block = getLE32(meta.data() + 4 * perBlock);
    }
    return numbers;
}

// Returns how many bytes were read: fewer than asked where the range crosses the end of the file,
// and 0 when it starts past it.
uint64_t CompoundFile::readFileRange(uint64_t offset, uint8_t *buffer, uint64_t length)
{
    if (!m_file || offset >= m_fileSize || length == 0)
        return 0;
    length = std::min(length, m_fileSize - offset);
    if (fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) != 0) {
        std::clearerr(m_file);
        return 0;
    }
    const size_t got = std::fread(buffer, 1, static_cast<size_t>(length), m_file);
    // A short read must not spoil the reads that follow.
    if (got < length)
        std::clearerr(m_file);
    return got;
}

// Big block 0 starts one block size into the file, after the header. A small block is located
// inside the container: block 10 of 64 bytes is at 640, which with 512-byte big blocks is 128
// bytes into the second container block. UINT64_MAX means the container does not reach that far.
uint64_t CompoundFile::blockOffset(uint32_t block, bool small) const
{
    const uint64_t bigSize = m_bigTable->blockSize();
    if (!small)
        return (uint64_t{block} + 1) * bigSize;
    const uint64_t inContainer = uint64_t{block} * m_smallTable->blockSize();
    const uint64_t index = inContainer / bigSize;
    if (index >= m_containerChain.size())
        return UINT64_MAX;
    return (uint64_t{m_containerChain[index]} + 1) * bigSize + inContainer % bigSize;
}

// Puts block i at i times the block size, so a block that cannot be read leaves a gap and does not
// move the later ones. The result is a sum of bytes read and need not mark where the data ends.
uint64_t CompoundFile::readBigBlocks(const std::vector<uint32_t> &blocks, uint8_t *buffer, uint64_t maxLength)
{
    if (!buffer || !m_file || blocks.empty() || maxLength == 0)
        return 0;
    const uint64_t blockSize = m_bigTable->blockSize();
    uint64_t read = 0;
    size_t i = 0;
    while (i < blocks.size() && i * blockSize < maxLength) {
        // A run of blocks that follow each other in the file is one read.
        size_t next = i + 1;
        // The UINT32_MAX test is there because adding 1 wraps to 0, which would make block 0 look
        // like a neighbour.
        while (next < blocks.size() && next * blockSize < maxLength && blocks[next] == blocks[next - 1] + 1
               && blocks[next - 1] != UINT32_MAX)
            ++next;
        const uint64_t place = i * blockSize;
        const uint64_t length = std::min<uint64_t>((next - i) * blockSize, maxLength - place);
        // Each block keeps its own place in the buffer, even after a block
        // past the end of the file.
        read += readFileRange(blockOffset(blocks[i], false), buffer + place, length);
        i = next;
    }
    return read;
}

uint64_t CompoundFile::readBigBlock(uint32_t block, uint8_t *buffer, uint64_t maxLength)
{
    return readBigBlocks(std::vector<uint32_t>{block}, buffer, maxLength);
}

// Unlike readBigBlocks, this packs the bytes and stops at the first block it cannot read in full,
// so the result is the length of an unbroken start of the data.
uint64_t CompoundFile::readSmallBlocks(const std::vector<uint32_t> &blocks, uint8_t *buffer, uint64_t maxLength)
{
    if (!buffer || !m_file || blocks.empty() || maxLength == 0)
        return 0;
    const uint64_t smallSize = m_smallTable->blockSize();
    uint64_t read = 0;
    for (uint32_t block : blocks) {
        if (read >= maxLength)
            break;
        const uint64_t offset = blockOffset(block, true);
        if (offset == UINT64_MAX)
            break;
        const uint64_t length = std::min(smallSize, maxLength - read);
        const uint64_t got = readFileRange(offset, buffer + read, length);
        read += got;
        if (got < length)
            break;
    }
    return read;
}

uint64_t CompoundFile::readSmallBlock(uint32_t block, uint8_t *buffer, uint64_t maxLength)
{
    return readSmallBlocks(std::vector<uint32_t>{block}, buffer, maxLength);
}

// Reads from a byte offset within a chain and stops early at the chain's end or a short read. With
// 512-byte blocks, offset 1000 and count 600 start 488 bytes into the second block and take 24,
// 512 and 64 bytes, in one read if the three blocks adjoin.
uint64_t CompoundFile::readChain(const std::vector<uint32_t> &chain, bool small, uint64_t offset,
                                 uint8_t *buffer, uint64_t count)
{
    if (!buffer || !m_file || count == 0)
        return 0;
    const uint64_t unit = small ? m_smallTable->blockSize() : m_bigTable->blockSize();
    if (unit == 0)
        return 0;
    uint64_t index = offset / unit;
    uint64_t within = offset % unit;
    uint64_t done = 0;
    while (done < count && index < chain.size()) {
        const uint64_t start = blockOffset(chain[index], small);
        if (start == UINT64_MAX)
            break;
        uint64_t length = std::min(unit - within, count - done);
        uint64_t next = index + 1;
        // Neighbours are compared by file offset and not by number, since consecutive small blocks
        // may lie in container blocks that are far apart.
        while (done + length < count && next < chain.size()
               && blockOffset(chain[next], small) == start + (next - index) * unit) {
            length += std::min(unit, count - done - length);
            ++next;
        }
        const uint64_t got = readFileRange(start + within, buffer + done, length);
        done += got;
        if (got < length)
            break;
        index = next;
        within = 0;
    }
    return done;
}

// Gives null for an empty or unknown path, for a storage, and when no file is open. A size below
// the header's threshold selects the small table. The state points back to this object, which must
// outlive its use.
std::unique_ptr<CompoundStreamState> CompoundFile::openStream(const std::string &path)
{
    if (path.empty() || !m_opened)
        return nullptr;
    const CompoundDirEntry *entry = m_directory->find(path);
    if (!entry || entry->isStorage)
        return nullptr;
    auto state = std::make_unique<CompoundStreamState>();
    state->file = this;
    state->entryIndex = static_cast<uint32_t>(m_directory->indexOf(entry));
    state->size = entry->size;
    state->small = entry->size < m_header->threshold;
    state->path = path;
    // A stream needs only the blocks its size fills: a hostile chain of
    // millions of blocks behind a small stream is never walked.
    const BlockTable &table = state->small ? *m_smallTable : *m_bigTable;
    const uint64_t unit = std::max<uint32_t>(table.blockSize(), 1);
    // Rounds up to whole blocks: 100 bytes in 64-byte blocks need 163 / 64 = 2. An empty stream
    // needs none and gets an empty chain.
    const uint64_t needed = (uint64_t{entry->size} + unit - 1) / unit;
    state->chain = table.chainFrom(entry->startBlock, state->small ? smallBlockLimit() : bigBlockLimit(), needed);
    return state;
}

// A stream, an unknown path and a storage without children all give an empty list. Names come in
// the order of childrenOf, not sorted.
std::vector<std::string> CompoundFile::childNames(const std::string &path)
{
    std::vector<std::string> names;
    const CompoundDirEntry *entry = m_directory->find(path);
    if (!entry || !entry->isStorage)
        return names;
    const int64_t index = m_directory->indexOf(entry);
    for (uint32_t child : m_directory->childrenOf(static_cast<uint32_t>(index)))
        names.push_back(m_directory->entryAt(child)->name);
    return names;
}

// An unknown path gives false as well, so false alone does not mean a stream.
bool CompoundFile::isStorage(const std::string &path)
{
    const CompoundDirEntry *entry = m_directory->find(path);
    return entry && entry->isStorage;
}
