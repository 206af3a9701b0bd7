#pragma once
// OLE2 compound documents: a 512-byte header, then blocks of 2^b_shift bytes
// (block n at file offset (n + 1) x block size) that hold a small file
// system of storages and streams. A big-block allocation table chains the
// blocks of every structure and large stream; streams below the header's
// threshold live in small blocks of 2^s_shift bytes cut from the chain that
// the root record starts (the small-block container) and chained by the
// small-block table. The directory is a chain of 128-byte records whose
// storages keep their children in a tree of sibling links.
//
// The reader trusts nothing of the file: the header is checked against the
// file's size before any table is allocated, every chain ends at a block
// that lies past the file or at the first block it already holds, and bytes
// that the file does not hold read as zeros in the structures and end a
// stream's read early. Sizes and offsets of the file are 64-bit; block
// numbers, stream sizes and stream positions are 32-bit as the format has
// them. The writer pieces (header, table and directory saving, creation)
// and the dumps serve tools and tests.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// Block numbers with a meaning of their own.
constexpr uint32_t kCompoundFree = 0xFFFFFFFFu;
constexpr uint32_t kCompoundEndOfChain = 0xFFFFFFFEu;
constexpr uint32_t kCompoundTableBlock = 0xFFFFFFFDu;
constexpr uint32_t kCompoundMetaTableBlock = 0xFFFFFFFCu;

constexpr uint32_t kCompoundHeaderSize = 512;
constexpr uint32_t kCompoundHeaderTableBlocks = 109;  // table block numbers the header holds
constexpr uint32_t kCompoundRecordSize = 128;
constexpr uint32_t kCompoundThreshold = 4096;          // the only small-stream threshold accepted
constexpr uint32_t kCompoundMinBlockShift = 7;
constexpr uint32_t kCompoundMaxBlockShift = 30;

uint16_t getLE16(const uint8_t *p);
uint32_t getLE32(const uint8_t *p);
void putLE16(uint8_t *p, uint16_t value);
void putLE32(uint8_t *p, uint32_t value);

// ---- header -----------------------------------------------------------------------

struct CompoundHeader {
    // b_shift 9, s_shift 6, threshold 4096, counts and starts 0, every
    // bat_blocks entry free, the signature.
    CompoundHeader();

    uint8_t signature[8];
    uint32_t b_shift;
    uint32_t s_shift;
    uint32_t num_bat;
    uint32_t dirent_start;
    uint32_t threshold;
    uint32_t sbat_start;
    uint32_t num_sbat;
    uint32_t mbat_start;
    uint32_t num_mbat;
    uint32_t bat_blocks[kCompoundHeaderTableBlocks];

    // Takes the fields from the first 512 bytes of a file.
    void load(const uint8_t *bytes);
    // Writes a 512-byte header (versions 0x003E and 3, byte order mark FE FF).
    void save(uint8_t *bytes) const;
    bool hasSignature() const;
    // The tests that need no file: threshold, table counts, block shifts.
    bool isValid() const;
    // What the file's size must allow before any table is allocated: a block
    // at most half the file, no more table blocks than the file has blocks.
    bool fitsFileSize(uint64_t fileSize) const;
    void dump() const;
};

// ---- allocation tables ------------------------------------------------------------

class BlockTable {
public:
    // 128 free entries of 4096-byte blocks.
    BlockTable();

    uint32_t blockSize() const { return m_blockSize; }
    void setBlockSize(uint32_t size) { m_blockSize = size; }

    // length / 4 entries of little-endian numbers.
    void load(const uint8_t *bytes, uint64_t length);
    void save(uint8_t *bytes) const;
    uint64_t byteSize() const;
    uint32_t count() const;
    // The entry, or kCompoundFree for an index not below the count.
    uint32_t entry(uint32_t index) const;

    // The blocks of the chain that starts at `start`, in order. The chain
    // ends after a block whose entry is a special value or out of range,
    // before a special or out-of-range number, before a block not below
    // `blockLimit` (one that lies past the file) and before the first block
    // it already holds, and holds at most `maxLength` blocks. Never longer
    // than the table or the limit.
    std::vector<uint32_t> chainFrom(uint32_t start, uint64_t blockLimit = UINT64_MAX,
                                    uint64_t maxLength = UINT64_MAX) const;

    // Writer side. resize and setEntry answer false when memory runs out or
    // the index is one of the special numbers.
    bool resize(uint32_t count);
    bool setEntry(uint32_t index, uint32_t value);
    // Each listed block points to the next; the last ends the chain.
    void linkChain(const std::vector<uint32_t> &blocks);
    // The first free entry; a full table grows by 10 entries and answers the
    // former count.
    uint32_t firstFree();
    void reserve(uint32_t count);
    void dump() const;

private:
    uint32_t m_blockSize = 4096;
    std::vector<uint32_t> m_entries;
    // One bit per entry for the loop check of chainFrom; all clear between calls.
    mutable std::vector<uint64_t> m_visited;
};

// ---- directory ------------------------------------------------------------------

struct CompoundDirEntry {
    bool valid = false;
    std::string name;
    bool isStorage = false;
    uint32_t size = 0;
    uint32_t startBlock = kCompoundFree;
    uint32_t leftSibling = kCompoundFree;
    uint32_t rightSibling = kCompoundFree;
    uint32_t child = kCompoundFree;
};

class CompoundDirectory {
public:
    // Holds the root entry.
    CompoundDirectory();

    // Back to the root entry alone.
    void clear();
    // One entry per complete 128-byte record, valid or not; no root is added.
    void load(const uint8_t *bytes, uint64_t length);
    // byteSize() bytes; record 0 is always the root.
    void save(uint8_t *bytes);
    uint64_t byteSize() const;
    uint32_t count() const;

    CompoundDirEntry *entryAt(uint32_t index);
    const CompoundDirEntry *entryAt(uint32_t index) const;
    // -1 when the entry is not one of this directory's.
    int64_t indexOf(const CompoundDirEntry *entry) const;

    // "/" is the root; one leading "/" is optional; names compare exactly.
    // With `create`, missing components are added as streams. Null when the
    // path does not resolve.
    CompoundDirEntry *find(const std::string &path, bool create = false);
    // The child of `index` named `name`, or 0.
    uint32_t childByName(uint32_t index, const std::string &name) const;
    // The sibling tree from i searched entry, right tree, left tree; 0 when
    // no valid entry of it has the name.
    uint32_t searchSiblings(uint32_t i, const std::string &name) const;
    // Entry, left tree, right tree of the child tree of `index`.
    std::vector<uint32_t> childrenOf(uint32_t index) const;
    int64_t parentOf(uint32_t index) const;
    std::string pathOf(uint32_t index) const;
    void dump() const;

private:
    void collectSiblings(std::vector<uint32_t> &list, uint32_t i) const;
    // The search order of searchSiblings from i, each entry once.
    std::vector<uint32_t> siblingSearchOrder(uint32_t i) const;
    void forgetChildIndex() { m_childIndex.clear(); }

    std::vector<CompoundDirEntry> m_entries;
    // Name to index per parent, built the first time a parent is searched,
    // so a path costs a lookup per component instead of a tree walk.
    mutable std::unordered_map<uint32_t, std::unordered_map<std::string, uint32_t>> m_childIndex;
};

// ---- file and streams -------------------------------------------------------------

class CompoundFile;

// What an open stream keeps; see CompoundStream.
struct CompoundStreamState {
    CompoundFile *file = nullptr;
    uint32_t entryIndex = 0;
    uint32_t size = 0;
    bool small = false;  // in small blocks (size below the threshold)
    std::string path;
    std::vector<uint32_t> chain;
    uint32_t position = 0;
    bool atEnd = false;
    bool failed = false;
    std::vector<uint8_t> cache;  // the bytes from cacheStart, cacheLength of them valid
    uint32_t cacheLength = 0;
    uint32_t cacheStart = 0;
};

class CompoundFile {
public:
    enum Status : int {
        noError = 0,  // also a file that was never opened
        cannotOpen = 1,
        notCompoundFile = 2,
        damagedCompoundFile = 3,
    };

    explicit CompoundFile(const std::string &fileName);
    ~CompoundFile();
    CompoundFile(const CompoundFile &) = delete;
    CompoundFile &operator=(const CompoundFile &) = delete;

    // Closes, then loads the header, tables and directory. True for noError.
    bool open();
    int status() const { return m_status; }
    bool isOpen() const { return m_opened; }
    void close();

    // Null for an empty path, one that does not resolve, or a storage.
    std::unique_ptr<CompoundStreamState> openStream(const std::string &path);
    // The names of a storage's children; empty for anything else.
    std::vector<std::string> childNames(const std::string &path);
    bool isStorage(const std::string &path);
    // Opens the file for writing; false (and "Can't create" on stderr) on failure.
    bool create();

    uint64_t fileSize() const { return m_fileSize; }
    const CompoundHeader &header() const { return *m_header; }
    const CompoundDirectory &directory() const { return *m_directory; }
    const BlockTable &bigTable() const { return *m_bigTable; }
    const BlockTable &smallTable() const { return *m_smallTable; }
    const std::vector<uint32_t> &containerChain() const { return m_containerChain; }

    // Blocks into consecutive places of the buffer, up to maxLength bytes.
    // Bytes the file does not hold stay as they were (callers pass zeroed
    // buffers); the answer counts the bytes read.
    uint64_t readBigBlocks(const std::vector<uint32_t> &blocks, uint8_t *buffer, uint64_t maxLength);
    uint64_t readBigBlock(uint32_t block, uint8_t *buffer, uint64_t maxLength);
    // Small blocks through the container; stops at one the container lacks.
    uint64_t readSmallBlocks(const std::vector<uint32_t> &blocks, uint8_t *buffer, uint64_t maxLength);
    uint64_t readSmallBlock(uint32_t block, uint8_t *buffer, uint64_t maxLength);

    // count bytes from byte `offset` of a chain of big or small blocks.
    // Blocks next to each other in the file are read with one call. Stops
    // at the first byte the file does not hold; answers the bytes read.
    uint64_t readChain(const std::vector<uint32_t> &chain, bool small, uint64_t offset,
                       uint8_t *buffer, uint64_t count);

private:
    void loadStructure();
    std::vector<uint32_t> tableBlockNumbers();
    // Where a block starts in the file; UINT64_MAX when it cannot be placed.
    uint64_t blockOffset(uint32_t block, bool small) const;
    // Blocks that start before the end of the file.
    uint64_t bigBlockLimit() const;
    uint64_t smallBlockLimit() const;
    uint64_t readFileRange(uint64_t offset, uint8_t *buffer, uint64_t length);

    std::string m_fileName;
    std::FILE *m_file = nullptr;
    uint64_t m_fileSize = 0;
    int m_status = noError;
    bool m_opened = false;
    std::unique_ptr<CompoundHeader> m_header;
    std::unique_ptr<CompoundDirectory> m_directory;
    std::unique_ptr<BlockTable> m_bigTable;
    std::unique_ptr<BlockTable> m_smallTable;
    std::vector<uint32_t> m_containerChain;
};

// One stream of an open file, read by position. A stream whose path did not
// resolve has no state: size and position 0, every read 0 bytes, failed().
// It must not outlive its file.
class CompoundStream {
public:
    CompoundStream(CompoundFile &file, const std::string &path);

    uint32_t size() const;
    uint32_t position() const;
    void setPosition(uint32_t position);
    // Up to count bytes at the position, which advances by the answer.
    uint32_t read(void *buffer, uint32_t count);
    // Up to count bytes at a position; 0 at or past the size.
    uint32_t readAt(uint32_t position, void *buffer, uint32_t count);
    // The byte at the position (which advances), or -1.
    int readByte();
    bool atEnd() const;
    bool failed() const;
    std::string path() const;
    // The bytes its chain can hold; a size beyond it cannot be read whole.
    uint64_t capacity() const;

private:
    uint32_t readUncached(uint32_t position, void *buffer, uint32_t count);
    void refillCache();

    std::unique_ptr<CompoundStreamState> m_state;
};
