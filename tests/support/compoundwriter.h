/*
 * Turns a list of named storages and streams into the bytes of a compound file held in memory. The
 * add calls only collect nodes; build does the rest in two passes, first giving every structure
 * its block numbers from one running counter, then copying the bytes to the places those numbers
 * name. The numbering has to be complete first, because the allocation table must cover all
 * blocks, its own included. build also leaves the start blocks and table positions in members, and
 * the offset methods read those, so they are meaningful only after build.
 */
#pragma once
// A small writer of OLE2 compound documents for tests and benchmarks: the
// storages and streams given, laid out block after block (big streams, the
// small-block container, the directory, the small-block table, the
// allocation table and its meta blocks), each structure in consecutive
// blocks. The offsets it reports afterwards let a test damage one field of
// a good file. The header and the tables go through the reader's own
// writer pieces.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "oib/compoundfile.h"

// build copies from the nodes and recomputes all it derives, so more nodes can be added and build
// called again; offsets taken earlier then no longer apply.
class CompoundWriter {
public:
    // b_shift and s_shift as the header will state them.
    explicit CompoundWriter(uint32_t blockShift = 9, uint32_t smallShift = 6)
        : m_blockShift(blockShift), m_smallShift(smallShift)
    {
        // The root is record 0, so added nodes are numbered from 1 and loops that start at 1 skip
        // it.
        m_nodes.push_back(Node{"Root Entry", true, {}, {}});
    }

    // Adds a storage or a stream at a path whose parent storage exists (found
    // by its name); answers its record index.
    uint32_t addStorage(const std::string &path) { return add(path, true, {}); }
    uint32_t addStream(const std::string &path, std::vector<uint8_t> data)
    {
        return add(path, false, std::move(data));
    }
    // The allocation table gets at least this many blocks (meta blocks
    // beyond 109).
    void setMinTableBlocks(uint32_t blocks) { m_minTableBlocks = blocks; }

    std::vector<uint8_t> build()
    {
        const uint64_t bs = uint64_t{1} << m_blockShift;
        const uint64_t ss = uint64_t{1} << m_smallShift;
        // Storages and empty streams get no blocks below and keep this end-of-chain value.
        m_start.assign(m_nodes.size(), kCompoundEndOfChain);
        std::vector<std::vector<uint32_t>> bigChains(m_nodes.size());
        std::vector<std::vector<uint32_t>> smallChains(m_nodes.size());

        uint32_t nextBig = 0;
        uint32_t nextSmall = 0;
        for (size_t i = 1; i < m_nodes.size(); ++i) {
            const Node &n = m_nodes[i];
            if (n.storage || n.data.empty())
                continue;
            // The size alone decides where a stream goes. With the default shifts a big stream of
            // 5000 bytes takes (5000 + 511) / 512 = 10 blocks, and a small one of 100 bytes takes
            // (100 + 63) / 64 = 2 small blocks.
            if (n.data.size() >= kCompoundThreshold) {
                for (uint64_t k = 0; k < (n.data.size() + bs - 1) / bs; ++k)
                    bigChains[i].push_back(nextBig++);
                m_start[i] = bigChains[i][0];
            } else {
                for (uint64_t k = 0; k < (n.data.size() + ss - 1) / ss; ++k)
                    smallChains[i].push_back(nextSmall++);
                m_start[i] = smallChains[i][0];
            }
        }
        // The container is all small blocks end to end, stored as one big chain: 3 small blocks of
        // 64 bytes make 192 bytes, hence one 512-byte block. Without small streams the chain is
        // empty.
        const uint64_t containerBytes = uint64_t{nextSmall} * ss;
        const std::vector<uint32_t> containerChain = take(&nextBig, (containerBytes + bs - 1) / bs);
        m_containerFirst = containerChain.empty() ? kCompoundEndOfChain : containerChain[0];
        // Rounded up to fill whole blocks. With 128-byte records and 512-byte blocks, 5 nodes need
        // 2 blocks, which hold 8 records; the 3 spare ones are filled in below.
        const uint64_t records = (m_nodes.size() * kCompoundRecordSize + bs - 1) / bs * bs / kCompoundRecordSize;
        std::vector<uint32_t> directory = take(&nextBig, records * kCompoundRecordSize / bs);
        std::vector<uint32_t> smallTable = take(&nextBig, (uint64_t{nextSmall} * 4 + bs - 1) / bs);

        // Table and meta blocks describe themselves too.
        const uint64_t perMeta = bs / 4 - 1;
        uint64_t tableCount = 0;
        uint64_t metaCount = 0;
        // Table blocks need entries of their own, so adding one can call for another; the loop
        // repeats until the counts stand still. With 512-byte blocks and 128 blocks so far, the
        // first pass finds 1 table block, the second counts 129 and finds 2, and the third
        // confirms 2.
        for (;;) {
            const uint64_t total = nextBig + tableCount + metaCount;
            uint64_t t = std::max<uint64_t>((total * 4 + bs - 1) / bs, m_minTableBlocks);
            t = std::max<uint64_t>(t, 1);
            // The header lists the first table blocks itself; the rest go into meta blocks, each
            // giving up one entry for the link to the next. With 512-byte blocks, 300 table blocks
            // leave 191 beyond the header's 109, and at 127 each they need 2 meta blocks.
            const uint64_t beyond = t > kCompoundHeaderTableBlocks ? t - kCompoundHeaderTableBlocks : 0;
            const uint64_t m = (beyond + perMeta - 1) / perMeta;
            if (t == tableCount && m == metaCount)
                break;
            tableCount = t;
            metaCount = m;
        }
        m_tableBlocks = take(&nextBig, tableCount);
        m_metaBlocks = take(&nextBig, metaCount);
        m_directoryStart = directory[0];
        m_blockSize = bs;

        BlockTable big;
        big.resize(static_cast<uint32_t>(tableCount * bs / 4));
        for (const auto &chain : bigChains)
            big.linkChain(chain);
        big.linkChain(containerChain);
        big.linkChain(directory);
        big.linkChain(smallTable);
        // Table and meta blocks are not chained in the table; they carry marks of their own, and
        // readers reach them through the header's list and the meta links.
        for (uint32_t b : m_tableBlocks)
            big.setEntry(b, kCompoundTableBlock);
        for (uint32_t b : m_metaBlocks)
            big.setEntry(b, kCompoundMetaTableBlock);
        BlockTable small;
        small.resize(static_cast<uint32_t>(smallTable.size() * bs / 4));
        for (const auto &chain : smallChains)
            small.linkChain(chain);

        // The header takes up one whole block, whatever the block size, so block n starts at (n +
        // 1) * bs. Zero filling also pads the unused tail of each last block.
        std::vector<uint8_t> file((uint64_t{nextBig} + 1) * bs, 0);
        CompoundHeader header;
        header.b_shift = m_blockShift;
        header.s_shift = m_smallShift;
        header.num_bat = static_cast<uint32_t>(tableCount);
        header.dirent_start = directory[0];
        header.sbat_start = smallTable.empty() ? kCompoundEndOfChain : smallTable[0];
        header.num_sbat = static_cast<uint32_t>(smallTable.size());
        header.mbat_start = m_metaBlocks.empty() ? kCompoundEndOfChain : m_metaBlocks[0];
        header.num_mbat = static_cast<uint32_t>(metaCount);
        for (size_t i = 0; i < m_tableBlocks.size() && i < kCompoundHeaderTableBlocks; ++i)
            header.bat_blocks[i] = m_tableBlocks[i];
        header.save(file.data());
        // In this format 4096-byte blocks go with major version 4, the word at this offset. It is
        // set after save so that it stands whatever save wrote there.
        if (m_blockShift == 12)
            putLE16(file.data() + 0x1A, 4);

        for (size_t m = 0; m < m_metaBlocks.size(); ++m) {
            uint8_t *block = file.data() + offsetOf(m_metaBlocks[m]);
            for (uint64_t k = 0; k < perMeta; ++k) {
                // Meta block m continues the list where the header and the m meta blocks before it
                // stopped; slots past the last table block are marked free.
                const uint64_t t = kCompoundHeaderTableBlocks + m * perMeta + k;
                putLE32(block + 4 * k, t < m_tableBlocks.size() ? m_tableBlocks[t] : kCompoundFree);
            }
            putLE32(block + 4 * perMeta, m + 1 < m_metaBlocks.size() ? m_metaBlocks[m + 1] : kCompoundEndOfChain);
        }
        std::vector<uint8_t> bytes(big.byteSize());
        big.save(bytes.data());
        writeBlocks(&file, m_tableBlocks, bytes);
        bytes.assign(small.byteSize(), 0);
        small.save(bytes.data());
        writeBlocks(&file, smallTable, bytes);

        // A stream's small blocks are consecutive, so one copy to its first block's offset places
        // all of it.
        std::vector<uint8_t> container(containerBytes, 0);
        for (size_t i = 1; i < m_nodes.size(); ++i) {
            if (!smallChains[i].empty())
                std::copy(m_nodes[i].data.begin(), m_nodes[i].data.end(), container.begin() + smallChains[i][0] * ss);
            else if (!bigChains[i].empty())
                writeBlocks(&file, bigChains[i], m_nodes[i].data);
        }
        writeBlocks(&file, containerChain, container);

        m_left.assign(m_nodes.size(), kCompoundFree);
        m_right.assign(m_nodes.size(), kCompoundFree);
        m_child.assign(m_nodes.size(), kCompoundFree);
        for (size_t i = 0; i < m_nodes.size(); ++i)
            m_child[i] = linkTree(m_nodes[i].children, 0, m_nodes[i].children.size());
        std::vector<uint8_t> dir(records * kCompoundRecordSize, 0);
        // Spare records need free links explicitly: a link left at zero would name record 0, the
        // root.
        for (uint64_t r = m_nodes.size(); r < records; ++r) {
            uint8_t *rec = dir.data() + r * kCompoundRecordSize;
            putLE32(rec + 68, kCompoundFree);
            putLE32(rec + 72, kCompoundFree);
            putLE32(rec + 76, kCompoundFree);
        }
        // The root's record describes the container, so its size is the container's and not that
        // of its own empty data.
        for (size_t i = 0; i < m_nodes.size(); ++i)
            writeRecord(dir.data() + i * kCompoundRecordSize, i, i == 0 ? containerBytes : m_nodes[i].data.size());
        writeBlocks(&file, directory, dir);
        return file;
    }

    // After build: where things are, for mutations.
    uint64_t blockOffset(uint32_t block) const { return (uint64_t{block} + 1) * m_blockSize; }
    uint64_t recordOffset(uint32_t index) const
    {
        // Works for an index in any directory block only because those blocks are consecutive.
        return blockOffset(m_directoryStart) + uint64_t{index} * kCompoundRecordSize;
    }
    // The allocation-table entry of a big block.
    uint64_t tableEntryOffset(uint32_t block) const
    {
        // With 512-byte blocks a table block has 128 entries, so block 130 is found in the second
        // table block at byte 8.
        const uint64_t perBlock = m_blockSize / 4;
        return blockOffset(m_tableBlocks[block / perBlock]) + (block % perBlock) * 4;
    }
    // For a small stream this is a small-block number, which blockOffset cannot turn into a file
    // position. The root answers end-of-chain here; the container's start is kept apart.
    uint32_t startBlock(uint32_t index) const { return m_start[index]; }
    uint32_t blockSize() const { return static_cast<uint32_t>(m_blockSize); }
    const std::vector<uint32_t> &tableBlocks() const { return m_tableBlocks; }
    const std::vector<uint32_t> &metaBlocks() const { return m_metaBlocks; }

private:
    struct Node {
        std::string name;
        bool storage;
        std::vector<uint8_t> data;
        // Record indexes, not pointers, since m_nodes may reallocate as it grows.
        std::vector<uint32_t> children;
    };

    uint32_t add(const std::string &path, bool storage, std::vector<uint8_t> data)
    {
        const size_t slash = path.find_last_of('/');
        // "a" and "/a" both land directly under the root.
        const std::string parentPath = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        uint32_t parent = 0;
        if (parentPath != "/") {
            const std::string parentName = parentPath.substr(parentPath.find_last_of('/') + 1);
            // Only the last part of the parent path is compared, and the last match wins, so
            // storage names must be unique in the whole tree, not just within one parent.
            for (uint32_t i = 1; i < m_nodes.size(); ++i)
                if (m_nodes[i].storage && m_nodes[i].name == parentName)
                    parent = i;
        }
        m_nodes.push_back(Node{name, storage, std::move(data), {}});
        const uint32_t index = static_cast<uint32_t>(m_nodes.size() - 1);
        m_nodes[parent].children.push_back(index);
        return index;
    }

    static std::vector<uint32_t> take(uint32_t *next, uint64_t count)
    {
        std::vector<uint32_t> blocks;
        for (uint64_t i = 0; i < count; ++i)
            blocks.push_back((*next)++);
        return blocks;
    }

    uint64_t offsetOf(uint32_t block) const { return (uint64_t{block} + 1) * (uint64_t{1} << m_blockShift); }

    void writeBlocks(std::vector<uint8_t> *file, const std::vector<uint32_t> &blocks,
                     const std::vector<uint8_t> &data) const
    {
        const uint64_t bs = uint64_t{1} << m_blockShift;
        // Stops at the end of the data or of the blocks, whichever comes first. 700 bytes in
        // 512-byte blocks are copied as 512 and then 188.
        for (size_t k = 0; k < blocks.size() && k * bs < data.size(); ++k) {
            const uint64_t n = std::min<uint64_t>(bs, data.size() - k * bs);
            std::copy(data.begin() + k * bs, data.begin() + k * bs + n, file->begin() + offsetOf(blocks[k]));
        }
    }

    void writeRecord(uint8_t *rec, size_t i, uint64_t size) const
    {
        const Node &n = m_nodes[i];
        // Names are stored as 16-bit units; the high bytes stay zero from the cleared directory.
        // The limit of 31 leaves room for the terminator, which the length below counts in bytes:
        // "Root Entry" gives (10 + 1) * 2 = 22.
        for (size_t c = 0; c < n.name.size() && c < 31; ++c)
            rec[2 * c] = static_cast<uint8_t>(n.name[c]);
        putLE16(rec + 64, static_cast<uint16_t>((std::min<size_t>(n.name.size(), 31) + 1) * 2));
        // The format's record types: 5 for the root, 1 for a storage, 2 for a stream.
        rec[66] = i == 0 ? 5 : n.storage ? 1 : 2;
        rec[67] = 1;
        putLE32(rec + 68, m_left[i]);
        putLE32(rec + 72, m_right[i]);
        putLE32(rec + 76, m_child[i]);
        const uint32_t start = i == 0 ? m_containerFirst : m_start[i];
        // Storages have no data, so start and size are zero, except for the root, which points at
        // the container.
        putLE32(rec + 116, n.storage && i != 0 ? 0 : start);
        putLE32(rec + 120, static_cast<uint32_t>(n.storage && i != 0 ? 0 : size));
    }

    // A balanced tree of the children (the middle one at the top), so that
    // readers that walk it recursively cope with thousands of streams.
    uint32_t linkTree(const std::vector<uint32_t> &children, size_t from, size_t to)
    {
        if (from >= to)
            return kCompoundFree;
        // The range excludes its end. Of three children the second becomes the top with the others
        // to its left and right, so the depth grows only with the logarithm of the count.
        const size_t middle = from + (to - from) / 2;
        const uint32_t node = children[middle];
        m_left[node] = linkTree(children, from, middle);
        m_right[node] = linkTree(children, middle + 1, to);
        return node;
    }

    uint32_t m_blockShift;
    uint32_t m_smallShift;
    uint32_t m_minTableBlocks = 0;
    // The position here is the record's index in the directory, and also the index into the start,
    // left, right and child lists.
    std::vector<Node> m_nodes;
    std::vector<uint32_t> m_start;
    std::vector<uint32_t> m_left;
    std::vector<uint32_t> m_right;
    std::vector<uint32_t> m_child;
    std::vector<uint32_t> m_tableBlocks;
    std::vector<uint32_t> m_metaBlocks;
    uint32_t m_directoryStart = 0;
    uint32_t m_containerFirst = kCompoundEndOfChain;
    uint64_t m_blockSize = 512;
};
