// The compound document's allocation tables and directory: chains through a
// table, directory records, path lookup through the sibling trees, and the
// writer side of both.

#include "compoundfile.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <new>

namespace {

// Holds the block tables and the directory of a compound document in memory and converts both from
// and to their on-disk bytes. A BlockTable entry names the next block or a marker, and chainFrom
// follows these links into a list of blocks. Directory entries link to each other by position in
// the vector, so their order must not change. Entry 0 is the root, which lets 0 stand for no match
// in lookups. find walks a path with childByName, whose name map for a parent is built on first
// use and given up through forgetChildIndex when the tree changes.
constexpr uint32_t kNewTableEntries = 128;
constexpr uint32_t kTableGrowth = 10;
constexpr uint32_t kMaxNameBytes = 64;      // the UTF-16 name field
constexpr uint32_t kMaxSavedNameChars = 31;  // and its terminator
constexpr uint8_t kTypeStorage = 1;
constexpr uint8_t kTypeStream = 2;
constexpr uint8_t kTypeRoot = 5;
constexpr uint8_t kColourBlack = 1;
const char kRootName[] = "Root Entry";

CompoundDirEntry rootEntry()
{
    CompoundDirEntry root;
    root.valid = true;
    root.name = kRootName;
    root.isStorage = true;
    return root;
}

// Writes only the low byte of each UTF-16 unit, so the record must already be zeroed for the high
// bytes and the terminator; save does that with its memset. The length at 64 is in bytes with the
// terminator: "abc" gives 3 * 2 + 2 = 8.
void writeName(uint8_t *record, const std::string &name)
{
    const size_t chars = std::min<size_t>(name.size(), kMaxSavedNameChars);
    for (size_t i = 0; i < chars; ++i)
        record[2 * i] = static_cast<uint8_t>(name[i]);
    putLE16(record + 64, static_cast<uint16_t>(chars * 2 + 2));
}

std::string linkText(uint32_t link)
{
    return link == kCompoundFree ? std::string("-") : std::to_string(link);
}

} // namespace

// ---- allocation tables --------------------------------------------------------------------

BlockTable::BlockTable() : m_entries(kNewTableEntries, kCompoundFree)
{
}

void BlockTable::load(const uint8_t *bytes, uint64_t length)
{
    // Block numbers are 32-bit and the top four are markers.
    const uint64_t count = std::min<uint64_t>(length / 4, kCompoundMetaTableBlock);
    m_entries.resize(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i)
        m_entries[i] = getLE32(bytes + 4 * i);
    m_visited.clear();
}

void BlockTable::save(uint8_t *bytes) const
{
    for (size_t i = 0; i < m_entries.size(); ++i)
        putLE32(bytes + 4 * i, m_entries[i]);
}

uint64_t BlockTable::byteSize() const
{
    return uint64_t{count()} * 4;
}

uint32_t BlockTable::count() const
{
    return static_cast<uint32_t>(m_entries.size());
}

uint32_t BlockTable::entry(uint32_t index) const
{
    return index < m_entries.size() ? m_entries[index] : kCompoundFree;
}

// Collects blocks in link order until a marker, a number outside the table, a block at or past
// blockLimit, a block already taken, or maxLength blocks. With entry 0 = 3 and entry 3 = end of
// chain, start 0 gives {0, 3}. Though const, it writes the shared m_visited bits, so calls on one
// table must not overlap.
std::vector<uint32_t> BlockTable::chainFrom(uint32_t start, uint64_t blockLimit, uint64_t maxLength) const
{
    std::vector<uint32_t> chain;
    const uint64_t limit = std::min<uint64_t>(m_entries.size(), blockLimit);
    if (start >= m_entries.size())
        return chain;
    if (m_visited.size() * 64 < m_entries.size())
        m_visited.assign((m_entries.size() + 63) / 64, 0);

    uint32_t p = start;
    while (p < limit && chain.size() < maxLength) {
        uint64_t &word = m_visited[p / 64];
        const uint64_t bit = uint64_t{1} << (p % 64);
        if (word & bit)
            break;
        word |= bit;
        chain.push_back(p);
        const uint32_t next = m_entries[p];
        if (next >= m_entries.size())
            break;
        p = next;
    }
    // Clears only the bits this walk has set, so a short chain costs its own length and not the
    // size of the table.
    for (uint32_t block : chain)
        m_visited[block / 64] &= ~(uint64_t{1} << (block % 64));
    return chain;
}

bool BlockTable::resize(uint32_t count)
{
    try {
        m_entries.resize(count, kCompoundFree);
        m_visited.clear();
        return true;
    } catch (...) {
        return false;
    }
}

// Grows the table just enough to hold index. Numbers from kCompoundMetaTableBlock up are markers
// and cannot name a block; refusing them also keeps index + 1 from overflowing.
bool BlockTable::setEntry(uint32_t index, uint32_t value)
{
    if (index >= kCompoundMetaTableBlock)
        return false;
    if (index >= m_entries.size() && !resize(index + 1))
        return false;
    m_entries[index] = value;
    return true;
}

// Links the blocks in the order given, which need not be ascending: {4, 7, 5} sets 4 to 7, 7 to 5
// and 5 to end of chain. An empty list changes nothing.
void BlockTable::linkChain(const std::vector<uint32_t> &blocks)
{
    for (size_t i = 0; i < blocks.size(); ++i)
        setEntry(blocks[i], i + 1 < blocks.size() ? blocks[i + 1] : kCompoundEndOfChain);
}

// Returns the lowest free index but does not claim it; the entry counts as free until setEntry
// gives it another value. A full table of 128 entries grows to 138 and returns 128, the first new
// one.
uint32_t BlockTable::firstFree()
{
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i] == kCompoundFree)
            return static_cast<uint32_t>(i);
    }
    const uint32_t former = count();
    resize(former + kTableGrowth);
    return former;
}

void BlockTable::reserve(uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        firstFree();
}

void BlockTable::dump() const
{
    std::cout << "block size " << m_blockSize << "\n";
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const uint32_t e = m_entries[i];
        if (e == kCompoundFree)
            continue;
        std::cout << i << ": ";
        if (e == kCompoundEndOfChain)
            std::cout << "[eof]";
        else if (e == kCompoundTableBlock)
            std::cout << "[bat]";
        else if (e == kCompoundMetaTableBlock)
            std::cout << "[metabat]";
        else
            std::cout << e;
        std::cout << "\n";
    }
}

// ---- directory ------------------------------------------------------------------------

CompoundDirectory::CompoundDirectory()
{
    clear();
}

void CompoundDirectory::clear()
{
    m_entries.assign(1, rootEntry());
    forgetChildIndex();
}

// Each whole record becomes an entry, unusable ones too, because sibling and child links are
// record numbers and skipping one would shift those that follow.
void CompoundDirectory::load(const uint8_t *bytes, uint64_t length)
{
    m_entries.clear();
    forgetChildIndex();
    const uint64_t records = length / kCompoundRecordSize;
    m_entries.reserve(static_cast<size_t>(records));
    for (uint64_t r = 0; r < records; ++r) {
        const uint8_t *record = bytes + r * kCompoundRecordSize;
        CompoundDirEntry e;
        const uint32_t nameLength = std::min<uint32_t>(getLE16(record + 64), kMaxNameBytes);
        for (uint32_t i = 0; i < nameLength && record[i] != 0; i += 2)
            e.name.push_back(static_cast<char>(record[i]));
        // A stored name that begins with a control character is found without it.
        if (record[0] < 0x20 && !e.name.empty())
            e.name.erase(0, 1);
        const uint8_t type = record[66];
        e.isStorage = type != kTypeStream;
        // Entries that are not valid keep their place, but the sibling walks neither return them
        // nor follow their links.
        e.valid = (type == kTypeStorage || type == kTypeStream || type == kTypeRoot) && nameLength > 0;
        e.leftSibling = getLE32(record + 68);
        e.rightSibling = getLE32(record + 72);
        e.child = getLE32(record + 76);
        e.startBlock = getLE32(record + 116);
        e.size = getLE32(record + 120);
        m_entries.push_back(std::move(e));
    }
}

// Fills byteSize() bytes of the caller's buffer. The root gets a fixed name and type and keeps
// only its child link from memory. Storages have start block and size reset in the entries
// themselves, so the call changes the directory too.
void CompoundDirectory::save(uint8_t *bytes)
{
    std::memset(bytes, 0, static_cast<size_t>(byteSize()));
    if (m_entries.empty())
        return;
    uint8_t *root = bytes;
    writeName(root, kRootName);
    root[66] = kTypeRoot;
    root[67] = kColourBlack;
    putLE32(root + 68, kCompoundFree);
    putLE32(root + 72, kCompoundFree);
    putLE32(root + 76, m_entries[0].child);
    putLE32(root + 116, kCompoundFree);
    putLE32(root + 120, 0);
    for (size_t i = 1; i < m_entries.size(); ++i) {
        CompoundDirEntry &e = m_entries[i];
        if (e.isStorage) {
            e.startBlock = kCompoundFree;
            e.size = 0;
        }
        uint8_t *record = bytes + i * kCompoundRecordSize;
        writeName(record, e.name);
        record[66] = e.isStorage ? kTypeStorage : kTypeStream;
        record[67] = kColourBlack;
        putLE32(record + 68, e.leftSibling);
        putLE32(record + 72, e.rightSibling);
        putLE32(record + 76, e.child);
        putLE32(record + 116, e.startBlock);
        putLE32(record + 120, e.size);
    }
}

uint64_t CompoundDirectory::byteSize() const
{
    return uint64_t{count()} * kCompoundRecordSize;
}

uint32_t CompoundDirectory::count() const
{
    return static_cast<uint32_t>(m_entries.size());
}

// The pointer goes into the entry vector, so a find that creates entries can leave it dangling;
// keep the index across such calls.
CompoundDirEntry *CompoundDirectory::entryAt(uint32_t index)
{
    return index < m_entries.size() ? &m_entries[index] : nullptr;
}

const CompoundDirEntry *CompoundDirectory::entryAt(uint32_t index) const
{
    return index < m_entries.size() ? &m_entries[index] : nullptr;
}

int64_t CompoundDirectory::indexOf(const CompoundDirEntry *entry) const
{
    if (m_entries.empty() || entry < m_entries.data() || entry >= m_entries.data() + m_entries.size())
        return -1;
    return entry - m_entries.data();
}

// Resolves the path from the root, one component at a time. The leading slash is optional and a
// trailing one adds no component, so "/a/b", "a/b" and "a/b/" reach the same entry. Without
// create, the first missing name gives null.
CompoundDirEntry *CompoundDirectory::find(const std::string &path, bool create)
{
    if (path.empty() || m_entries.empty())
        return nullptr;
    if (path == "/")
        return &m_entries[0];
    std::vector<std::string> components;
    size_t from = path[0] == '/' ? 1 : 0;
    while (from < path.size()) {
        const size_t slash = path.find('/', from);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        components.push_back(path.substr(from, end - from));
        from = end + 1;
    }

    uint32_t index = 0;
    for (const std::string &name : components) {
        uint32_t next = childByName(index, name);
        if (next == 0) {
            if (!create)
                return nullptr;
            // The new entry goes in front of its parent's children: it takes the old first child
            // as right sibling and becomes the child. The parent is reached by index each time,
            // since push_back may move the vector.
            CompoundDirEntry e;
            e.valid = true;
            e.name = name;
            e.startBlock = 0;
            e.rightSibling = m_entries[index].child;
            next = count();
            m_entries.push_back(e);
            m_entries[index].child = next;
            forgetChildIndex();
        }
        index = next;
    }
    return &m_entries[index];
}

// With entry 1 linking left to 2 and right to 3, the order is 1, 3, 2, because the link pushed
// last is taken first. The seen flags end loops in the links.
std::vector<uint32_t> CompoundDirectory::siblingSearchOrder(uint32_t i) const
{
    std::vector<uint32_t> order;
    std::vector<bool> seen(m_entries.size(), false);
    std::vector<uint32_t> pending{i};
    const auto follow = [&](uint32_t link) {
        if (link != 0 && link < m_entries.size() && !seen[link])
            pending.push_back(link);
    };
    // Entry, then its right tree, then its left tree, without recursion.
    while (!pending.empty()) {
        const uint32_t p = pending.back();
        pending.pop_back();
        if (p >= m_entries.size() || seen[p] || !m_entries[p].valid)
            continue;
        seen[p] = true;
        order.push_back(p);
        follow(m_entries[p].leftSibling);
        follow(m_entries[p].rightSibling);
    }
    return order;
}

uint32_t CompoundDirectory::searchSiblings(uint32_t i, const std::string &name) const
{
    for (uint32_t p : siblingSearchOrder(i)) {
        if (m_entries[p].name == name)
            return p;
    }
    return 0;
}

// Returns 0 for no match, as the root is nobody's child. The names below a parent are mapped on
// the first lookup; after a later change of name or link without forgetChildIndex, answers still
// come from the old map.
uint32_t CompoundDirectory::childByName(uint32_t index, const std::string &name) const
{
    if (index >= m_entries.size() || !m_entries[index].valid || m_entries[index].child >= m_entries.size())
        return 0;
    auto found = m_childIndex.find(index);
    if (found == m_childIndex.end()) {
        std::unordered_map<std::string, uint32_t> names;
        // The first entry in search order wins, as in searchSiblings.
        for (uint32_t p : siblingSearchOrder(m_entries[index].child))
            names.emplace(m_entries[p].name, p);
        found = m_childIndex.emplace(index, std::move(names)).first;
    }
    const auto hit = found->second.find(name);
    return hit == found->second.end() ? 0 : hit->second;
}

// Appends to list and skips entries already in it. Right is pushed before left so that left comes
// off first: entry 1 with left 2 and right 3 gives 1, 2, 3, unlike siblingSearchOrder.
void CompoundDirectory::collectSiblings(std::vector<uint32_t> &list, uint32_t i) const
{
    std::vector<bool> listed(m_entries.size(), false);
    for (uint32_t p : list)
        if (p < listed.size())
            listed[p] = true;
    // Entry, left tree, right tree, without recursion.
    std::vector<uint32_t> pending{i};
    while (!pending.empty()) {
        const uint32_t p = pending.back();
        pending.pop_back();
        if (p >= m_entries.size() || listed[p] || !m_entries[p].valid)
            continue;
        listed[p] = true;
        list.push_back(p);
        const uint32_t left = m_entries[p].leftSibling;
        const uint32_t right = m_entries[p].rightSibling;
        if (right != 0 && right < m_entries.size() && !listed[right])
            pending.push_back(right);
        if (left != 0 && left < m_entries.size() && !listed[left])
            pending.push_back(left);
    }
}

std::vector<uint32_t> CompoundDirectory::childrenOf(uint32_t index) const
{
    std::vector<uint32_t> children;
    if (index >= m_entries.size() || !m_entries[index].valid || m_entries[index].child >= m_entries.size())
        return children;
    collectSiblings(children, m_entries[index].child);
    return children;
}

// Records hold no parent link, so this lists the children of one entry after another until index
// turns up. The lowest-numbered parent wins, and -1 means none.
int64_t CompoundDirectory::parentOf(uint32_t index) const
{
    for (uint32_t p = 0; p < m_entries.size(); ++p) {
        const std::vector<uint32_t> children = childrenOf(p);
        if (std::find(children.begin(), children.end(), index) != children.end())
            return p;
    }
    return -1;
}

// Climbs with parentOf and puts each name in front. Entries on the way that are not valid storages
// add no name.
std::string CompoundDirectory::pathOf(uint32_t index) const
{
    if (index == 0 || index >= m_entries.size())
        return "/";
    std::string path = "/" + m_entries[index].name;
    std::vector<bool> seen(m_entries.size(), false);
    int64_t p = parentOf(index);
    // A parent link that comes back to an entry already passed ends the walk.
    while (p > 0 && !seen[static_cast<size_t>(p)]) {
        seen[static_cast<size_t>(p)] = true;
        const CompoundDirEntry &e = m_entries[static_cast<size_t>(p)];
        if (e.valid && e.isStorage)
            path = "/" + e.name + path;
        p = parentOf(static_cast<uint32_t>(p));
    }
    return path;
}

void CompoundDirectory::dump() const
{
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const CompoundDirEntry &e = m_entries[i];
        std::cout << i << ": " << (e.valid ? "" : "INVALID ") << e.name << " "
                  << (e.isStorage ? "(Dir) " : "(File) ") << e.size << " s:" << e.startBlock << " ("
                  << linkText(e.child) << " " << linkText(e.leftSibling) << ":" << linkText(e.rightSibling)
                  << ")\n";
    }
}
