// The compound-document reader: headers it accepts and refuses, path
// lookup, stream reads at the threshold and the size, damaged chains and
// sibling trees, cut files, a stream beyond 4 GiB, the writer pieces, and
// the sample OIB file. The generated files were read once with
// python3-olefile 0.46, which gives every stream of the valid ones the
// bytes checked here; of the damaged ones it reads 1024 bytes of the stream
// whose chain runs past the end (as here), and refuses the cut file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "oib/compoundfile.h"
#include "compoundfixtures.h"
#include "formattestsupport.h"
#include "testdata.h"

namespace {

// This and the next constant index kFixtureStreams and go through CompoundFixture::record() to
// become directory record numbers. Reordering that table means changing them, along with the bare
// indexes 0, 1, 6 and 7 used in the tests below.
constexpr size_t kInner = 3;  // "/Storage/Inner", 5000 bytes in big blocks
constexpr size_t kTiny = 4;   // "/Storage/Tiny"

// Returns the path even when the file could not be made, so such a failure shows up at the
// caller's open(). Mode "wb" replaces an earlier file of the same name, which the tests rely on
// when they reuse one name for many cases.
std::string writeFile(const ScratchDir &dir, const std::string &name, const std::vector<uint8_t> &bytes)
{
    const std::string path = dir.path(name);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f) {
        // An empty vector may hand out a null data pointer, so nothing is passed to fwrite for it;
        // the file is still created, with length 0.
        if (!bytes.empty())
            std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

// Opens its own stream, so the position of a stream the caller holds plays no part. A path that
// does not resolve gives an empty vector, since a failed stream has size 0.
std::vector<uint8_t> readWhole(CompoundFile &file, const std::string &path)
{
    CompoundStream stream(file, path);
    std::vector<uint8_t> bytes(stream.size());
    // The read runs before the resize, while the buffer still has the stated size. The result then
    // shrinks to what was delivered, so a damaged chain shows as a shorter vector and not as
    // trailing zeros.
    bytes.resize(stream.read(bytes.data(), stream.size()));
    return bytes;
}

// Every fixture stream reads back whole with its pattern.
void expectFixtureStreams(CompoundFile &file)
{
    for (const FixtureStream &s : kFixtureStreams) {
        std::string path = s.path;
        // Index 1 is the first character after the slash. For "/\x05Summary" the 5 is below 0x20
        // and the path looked up becomes "/Summary".
        if (path[1] < 0x20)
            path.erase(1, 1);  // found without its leading control character
        SCOPED_TRACE(path);
        CompoundStream stream(file, path);
        EXPECT_FALSE(stream.failed());
        EXPECT_EQ(stream.size(), s.size);
        EXPECT_EQ(readWhole(file, path), streamPattern(s.size, s.seed));
    }
}

// One row of the table below: the fixture is written with the three sizes, mutate then edits the
// finished bytes, and open() must end in the given status. A row with noError must also give back
// the fixture's streams.
struct HeaderCase {
    const char *name;
    uint32_t blockShift;
    uint32_t smallShift;
    uint32_t tableBlocks;
    std::function<void(std::vector<uint8_t> &)> mutate;
    int status;
};

TEST(CompoundFile, HeadersAcceptedAndRefused)
{
    const auto none = [](std::vector<uint8_t> &) {};
    // The inner lambda copies at and v, because it runs later from the table, when these
    // parameters are gone.
    const auto set16 = [](size_t at, uint16_t v) {
        return [=](std::vector<uint8_t> &b) { putLE16(b.data() + at, v); };
    };
    const auto set32 = [](size_t at, uint32_t v) {
        return [=](std::vector<uint8_t> &b) { putLE32(b.data() + at, v); };
    };
    // The header itself holds 109 table block numbers. A 512-byte meta block has room for 128
    // numbers, of which one links to the next meta block, so one of them reaches 109 + 127 = 236
    // tables and the 237th needs a second. With 4096-byte blocks one is enough for 237. In the row
    // with 5000 tables the 100 claimed meta blocks could list them, so the refusal has to come
    // from the file's length.
    const HeaderCase cases[] = {
        {"512-byte blocks", 9, 6, 0, none, CompoundFile::noError},
        {"4096-byte blocks", 12, 6, 0, none, CompoundFile::noError},
        {"1-byte small blocks", 9, 0, 0, none, CompoundFile::noError},
        {"109 table blocks, no meta block", 9, 6, 109, none, CompoundFile::noError},
        {"110 table blocks, one meta block", 9, 6, 110, none, CompoundFile::noError},
        {"110 table blocks without a meta block", 9, 6, 110, set32(0x48, 0), CompoundFile::damagedCompoundFile},
        {"236 table blocks, one meta block of 512 bytes", 9, 6, 236, none, CompoundFile::noError},
        {"237 table blocks, one meta block of 512 bytes", 9, 6, 237, set32(0x48, 1),
         CompoundFile::damagedCompoundFile},
        {"237 table blocks, one meta block of 4096 bytes", 12, 6, 237, none, CompoundFile::noError},
        {"meta blocks with fewer than 109 tables", 9, 6, 0, set32(0x48, 1), CompoundFile::damagedCompoundFile},
        {"b_shift 6", 9, 6, 0, set16(0x1E, 6), CompoundFile::damagedCompoundFile},
        {"b_shift 31", 9, 6, 0, set16(0x1E, 31), CompoundFile::damagedCompoundFile},
        {"block above half the file", 9, 6, 0, set16(0x1E, 14), CompoundFile::damagedCompoundFile},
        {"b_shift 30 in a small file", 9, 6, 0, set16(0x1E, 30), CompoundFile::damagedCompoundFile},
        {"s_shift above b_shift", 9, 6, 0, set16(0x20, 10), CompoundFile::damagedCompoundFile},
        {"threshold 4095", 9, 6, 0, set32(0x38, 4095), CompoundFile::damagedCompoundFile},
        {"no table block", 9, 6, 0, set32(0x2C, 0), CompoundFile::damagedCompoundFile},
        {"more table blocks than the file has blocks", 9, 6, 0,
         [](std::vector<uint8_t> &b) { putLE32(b.data() + 0x2C, 5000); putLE32(b.data() + 0x48, 100); },
         CompoundFile::damagedCompoundFile},
        {"signature", 9, 6, 0, [](std::vector<uint8_t> &b) { b[7] = 0; }, CompoundFile::notCompoundFile},
        {"8 bytes of something else", 9, 6, 0, [](std::vector<uint8_t> &b) { b.assign(8, 'x'); },
         CompoundFile::notCompoundFile},
        {"cut inside the header", 9, 6, 0, [](std::vector<uint8_t> &b) { b.resize(300); },
         CompoundFile::damagedCompoundFile},
        {"the signature alone", 9, 6, 0, [](std::vector<uint8_t> &b) { b.resize(8); },
         CompoundFile::damagedCompoundFile},
    };
    ScratchDir dir;
    for (const HeaderCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, because mutate changes the bytes in place and would otherwise
        // carry its damage into the next row.
        CompoundFixture fixture(c.blockShift, c.smallShift, c.tableBlocks);
        c.mutate(fixture.bytes);
        CompoundFile file(writeFile(dir, "case.cfb", fixture.bytes));
        EXPECT_EQ(file.open(), c.status == CompoundFile::noError);
        EXPECT_EQ(file.status(), c.status);
        // The streams are read just for accepted headers; after a refusal there is no loaded
        // directory worth asking.
        if (c.status == CompoundFile::noError)
            expectFixtureStreams(file);
    }
    // This name is not written in the scratch folder, which separates a file that cannot be opened
    // from one that opens with wrong content.
    CompoundFile missing(dir.path("missing.cfb"));
    EXPECT_FALSE(missing.open());
    EXPECT_EQ(missing.status(), CompoundFile::cannotOpen);
}

// Uses 4096-byte blocks and 237 table blocks: 109 numbers fit in the header and the other 128 go
// into a single meta block.
TEST(CompoundFile, TableBlockNumbersFromMetaBlocks)
{
    ScratchDir dir;
    CompoundFixture fixture(12, 6, 237);
    // An assertion that stops the test, because element 0 of this list is used further down.
    ASSERT_EQ(fixture.writer.metaBlocks().size(), 1u);
    CompoundFile file(writeFile(dir, "meta.cfb", fixture.bytes));
    ASSERT_TRUE(file.open());
    EXPECT_EQ(file.header().num_bat, 237u);
    EXPECT_EQ(file.header().num_mbat, 1u);
    // An entry takes four bytes, so a 4096-byte table block holds 1024 of them. The count covers
    // the full tables, not just the blocks the file has.
    EXPECT_EQ(file.bigTable().count(), 237u * 1024u);
    // The table blocks past the header's 109 came from the meta block.
    const uint32_t last = fixture.writer.tableBlocks().back();
    EXPECT_EQ(file.bigTable().entry(last), kCompoundTableBlock);
    // Table and meta blocks take up block numbers themselves. Their own entries hold a marker in
    // place of a next block, so they cannot be taken for free space or for part of a stream.
    EXPECT_EQ(file.bigTable().entry(fixture.writer.metaBlocks()[0]), kCompoundMetaTableBlock);
}

TEST(CompoundFile, PathsResolve)
{
    ScratchDir dir;
    CompoundFixture fixture;
    CompoundFile file(writeFile(dir, "paths.cfb", fixture.bytes));
    ASSERT_TRUE(file.open());
    const CompoundDirectory &directory = file.directory();
    // The rows fix the path rules: a leading slash is optional, one trailing slash is tolerated, a
    // doubled slash inside is not, and case matters. "/" is the root, record 0, while the empty
    // path is nothing. "/Storage/Leaf" fails because a name is looked for among the direct
    // children, and Leaf sits one level deeper, in Deep.
    const struct {
        const char *path;
        int64_t record;  // -1: does not resolve
    } cases[] = {
        {"/OibInfo.txt", fixture.record(0)},
        {"OibInfo.txt", fixture.record(0)},
        {"/oibinfo.txt", -1},
        {"/", 0},
        {"", -1},
        {"/Storage/Inner", fixture.record(kInner)},
        {"/Storage/Inner/", fixture.record(kInner)},
        {"/Storage//Inner", -1},
        {"/Storage/Deep/Leaf", fixture.record(6)},
        {"/Storage/Leaf", -1},
        {"/Summary", fixture.record(7)},
        {"/Storage", 1},
    };
    // find() can also add entries, as WriterPieces does with its second argument, so the lookups
    // run on a copy and the open file's directory stays as loaded.
    CompoundDirectory copy = directory;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const CompoundDirEntry *entry = copy.find(c.path);
        EXPECT_EQ(entry ? copy.indexOf(entry) : -1, c.record);
    }
    // A storage resolves as a path, see the last row above, but has no bytes to stream, so it
    // gives null just like an unknown name.
    EXPECT_EQ(file.openStream("/Storage"), nullptr);
    EXPECT_EQ(file.openStream("/Missing"), nullptr);
    EXPECT_TRUE(file.isStorage("/Storage/Deep"));
    EXPECT_FALSE(file.isStorage("/Storage/Tiny"));
    // Entry, left tree, right tree of the balanced tree the writer makes.
    EXPECT_EQ(file.childNames("/Storage"), (std::vector<std::string>{"Inner", "Deep", "Tiny"}));
    // pathOf() and parentOf() go the other way, from a record up to the root; record 1 is
    // "/Storage", the first storage the fixture adds.
    EXPECT_EQ(copy.pathOf(fixture.record(6)), "/Storage/Deep/Leaf");
    EXPECT_EQ(copy.parentOf(fixture.record(kTiny)), 1);
}

TEST(CompoundFile, ReadsAtTheThresholdAndTheSize)
{
    ScratchDir dir;
    CompoundFixture fixture;
    CompoundFile file(writeFile(dir, "reads.cfb", fixture.bytes));
    ASSERT_TRUE(file.open());

    // 4095 bytes live in 64-byte small blocks, 4096 in 512-byte big blocks.
    EXPECT_EQ(CompoundStream(file, "/Edge4095").capacity(), 64u * 64u);
    // Capacity counts whole blocks of the chain, not the stream's size: 4095 bytes need 64 small
    // blocks, 4096 bytes in all, one more than the size. Here 8 x 512 is exactly the size.
    EXPECT_EQ(CompoundStream(file, "/Edge4096").capacity(), 8u * 512u);
    EXPECT_EQ(readWhole(file, "/Edge4095"), streamPattern(4095, 2));
    EXPECT_EQ(readWhole(file, "/Edge4096"), streamPattern(4096, 3));

    CompoundStream inner(file, "/Storage/Inner");
    const std::vector<uint8_t> expected = streamPattern(5000, 4);
    std::vector<uint8_t> buffer(200, 0xEE);
    EXPECT_EQ(inner.readAt(5000, buffer.data(), 10), 0u);
    // The end of this request, 0xFFFFFFF0 + 100, wraps to 84 in 32 bits. A check that compared
    // such a sum with the size would let the read through.
    EXPECT_EQ(inner.readAt(0xFFFFFFF0u, buffer.data(), 100), 0u);
    // 200 bytes are asked for but 5000 - 4900 = 100 remain, so the count is cut and the call does
    // not fail.
    EXPECT_EQ(inner.readAt(4900, buffer.data(), 200), 100u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 100, expected.begin() + 4900));
    // Byte by byte across the 4096-byte cache boundary.
    inner.setPosition(4094);
    // Two bytes before the boundary and three after it, 4094 to 4098, so the cache has to be
    // refilled in the middle of the loop.
    for (uint32_t i = 4094; i < 4099; ++i)
        EXPECT_EQ(inner.readByte(), expected[i]);
    inner.setPosition(4999);
    EXPECT_EQ(inner.readByte(), expected[4999]);
    // Position 5000 is the end. The result is wider than a byte, so -1 cannot be mistaken for a
    // stored 0xFF.
    EXPECT_EQ(inner.readByte(), -1);

    // An empty stream and a missing one both have size 0 and deliver nothing; failed() is what
    // tells them apart.
    CompoundStream empty(file, "/Empty");
    EXPECT_FALSE(empty.failed());
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.read(buffer.data(), 10), 0u);
    EXPECT_EQ(empty.readByte(), -1);

    CompoundStream none(file, "/Missing");
    EXPECT_TRUE(none.failed());
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(none.read(buffer.data(), 10), 0u);
    EXPECT_EQ(none.readByte(), -1);
}

TEST(CompoundFile, DamagedChainsAndTrees)
{
    ScratchDir dir;
    // Each block below makes its CompoundFile first and writes the bytes afterwards. This works
    // because the file is looked at in open(), not in the constructor, and it lets all blocks
    // share one path.
    const auto open = [&](const std::vector<uint8_t> &bytes, CompoundFile *file) {
        writeFile(dir, "damaged.cfb", bytes);
        return file->open();
    };
    const std::string path = dir.path("damaged.cfb");

    {
        SCOPED_TRACE("a chain looping to itself ends at the repeated block");
        CompoundFixture f;
        const uint32_t first = f.writer.startBlock(f.record(kInner));
        // The first block of the stream now names itself as its successor. The chain must stop
        // there with one block, so 512 of the 5000 bytes come back.
        putLE32(f.bytes.data() + f.writer.tableEntryOffset(first), first);
        CompoundFile file(path);
        ASSERT_TRUE(open(f.bytes, &file));
        EXPECT_EQ(file.bigTable().chainFrom(first), std::vector<uint32_t>{first});
        EXPECT_EQ(readWhole(file, "/Storage/Inner").size(), 512u);
        EXPECT_EQ(readWhole(file, "/Storage/Tiny"), streamPattern(10, 5));
    }
    {
        SCOPED_TRACE("a sibling link back to a searched entry is not followed");
        CompoundFixture f;
        // Offset 72 of a record is its right sibling link and 68 its left one. Inner heads the
        // tree of "/Storage" with Tiny to its right, so the right link closes a loop Inner, Tiny,
        // Inner, and the left link makes Tiny its own neighbour. A lookup of a missing name has to
        // walk these links and still end.
        putLE32(f.bytes.data() + f.writer.recordOffset(f.record(kTiny)) + 72, f.record(kInner));
        putLE32(f.bytes.data() + f.writer.recordOffset(f.record(kTiny)) + 68, f.record(kTiny));
        CompoundFile file(path);
        ASSERT_TRUE(open(f.bytes, &file));
        EXPECT_EQ(file.openStream("/Storage/Nothing"), nullptr);
        EXPECT_EQ(readWhole(file, "/Storage/Tiny"), streamPattern(10, 5));
        // Three names and no repeats: listing the children must stop at entries already seen, just
        // as the search does.
        EXPECT_EQ(file.childNames("/Storage").size(), 3u);
    }
    {
        SCOPED_TRACE("invalid records keep their place and never match");
        CompoundFixture f;
        // record(1) is the record of "/Edge4095", not record number 1. Byte 66 holds the record's
        // type and the 16 bits at 64 the length of its name; a zero in either place makes the
        // record invalid.
        f.bytes[f.writer.recordOffset(f.record(1)) + 66] = 0;
        putLE16(f.bytes.data() + f.writer.recordOffset(f.record(kTiny)) + 64, 0);
        CompoundFile file(path);
        ASSERT_TRUE(open(f.bytes, &file));
        EXPECT_FALSE(file.directory().entryAt(f.record(1))->valid);
        // The invalid record still occupies its index, because sibling and child links are record
        // numbers and would point at the wrong entries if later ones moved up.
        EXPECT_EQ(file.directory().entryAt(f.record(1))->name, "Edge4095");
        EXPECT_EQ(file.openStream("/Edge4095"), nullptr);
        EXPECT_EQ(file.openStream("/Storage/Tiny"), nullptr);
        EXPECT_EQ(readWhole(file, "/OibInfo.txt"), streamPattern(1532, 1));
        EXPECT_EQ(readWhole(file, "/Storage/Deep/Leaf"), streamPattern(64, 7));
    }
    {
        SCOPED_TRACE("a chain into blocks past the end gives what the file holds; later reads work");
        CompoundFixture f;
        const uint32_t first = f.writer.startBlock(f.record(kInner));
        // The entry of the second block now leads to block 100, which the file does not have. Two
        // blocks remain readable, 2 x 512 = 1024 bytes, and the capacity leaves the absent block
        // out.
        putLE32(f.bytes.data() + f.writer.tableEntryOffset(first + 1), 100);
        CompoundFile file(path);
        ASSERT_TRUE(open(f.bytes, &file));
        const std::vector<uint8_t> inner = readWhole(file, "/Storage/Inner");
        EXPECT_EQ(inner.size(), 1024u);
        EXPECT_TRUE(std::equal(inner.begin(), inner.end(), streamPattern(5000, 4).begin()));
        EXPECT_EQ(CompoundStream(file, "/Storage/Inner").capacity(), 1024u);
        EXPECT_EQ(readWhole(file, "/Edge4096"), streamPattern(4096, 3));
        EXPECT_EQ(readWhole(file, "/Storage/Tiny"), streamPattern(10, 5));
    }
    {
        SCOPED_TRACE("a table block past the end reads as zeros; the others keep their places");
        CompoundFixture f;
        // The table count at 0x2C becomes 2 and the list at 0x4C names block 5000 first and the
        // real table second. The real entries therefore move up by 128: entry 128 is the old entry
        // 0, whose next block is 1.
        putLE32(f.bytes.data() + 0x2C, 2);
        putLE32(f.bytes.data() + 0x4C, 5000);
        putLE32(f.bytes.data() + 0x50, f.writer.tableBlocks()[0]);
        CompoundFile file(path);
        ASSERT_TRUE(open(f.bytes, &file));
        EXPECT_EQ(file.bigTable().count(), 256u);
        EXPECT_EQ(file.bigTable().entry(0), 0u);
        EXPECT_EQ(file.bigTable().entry(128), 1u);
        // With zeros for entries, the directory's first block is followed by block 0, and block 0
        // by itself, where the chain ends. Two blocks of 512 bytes hold 8 records of 128 bytes.
        EXPECT_EQ(file.directory().count(), 8u);
        // The chains lead anywhere now, so the bytes are not compared; the reads just have to come
        // to an end.
        for (const FixtureStream &s : kFixtureStreams)
            readWhole(file, s.path);
    }
    {
        SCOPED_TRACE("a cut file gives the bytes it holds and stops there");
        CompoundFixture f;
        const uint32_t first = f.writer.startBlock(f.record(kInner));
        const uint32_t last = f.writer.tableBlocks()[0];
        // The third block of the stream becomes the table block, and the file is then cut 256
        // bytes into it. Those 256 bytes still hold the table's first 64 entries.
        putLE32(f.bytes.data() + f.writer.tableEntryOffset(first + 1), last);
        f.bytes.resize(f.writer.blockOffset(last) + 256);
        CompoundFile file(path);
        ASSERT_TRUE(open(f.bytes, &file));
        // The partly present block counts in full here, 3 x 512, while the read stops at 1024 +
        // 256 = 1280 bytes.
        EXPECT_EQ(CompoundStream(file, "/Storage/Inner").capacity(), 1536u);
        const std::vector<uint8_t> inner = readWhole(file, "/Storage/Inner");
        ASSERT_EQ(inner.size(), 1280u);
        // Compared up to 1024 bytes only, since the rest comes from the table block and does not
        // follow the stream's pattern.
        EXPECT_TRUE(std::equal(inner.begin(), inner.begin() + 1024, streamPattern(5000, 4).begin()));
        EXPECT_EQ(readWhole(file, "/Edge4096"), streamPattern(4096, 3));
    }
    {
        SCOPED_TRACE("a directory behind the cut leaves nothing to find");
        CompoundFixture f;
        f.bytes.resize(f.writer.blockOffset(f.writer.startBlock(f.record(kInner))) + 1000);
        CompoundFile file(path);
        ASSERT_TRUE(open(f.bytes, &file));
        EXPECT_EQ(file.directory().count(), 0u);
        EXPECT_EQ(file.openStream("/Edge4096"), nullptr);
        CompoundDirectory copy = file.directory();
        // Even the root is not found, because it is itself a record of the directory and none was
        // loaded.
        EXPECT_EQ(copy.find("/"), nullptr);
    }
}

// Needs a sparse file of a little over 4 GiB.
TEST(CompoundFile, StreamBeyondFourGiB)
{
    ScratchDir dir;
    // 1030 tables of 1024 entries cover 1054720 blocks, so the table has entries for blocks
    // 1050000 and 1050001.
    CompoundFixture f(12, 6, 1030);
    const uint32_t far = 1050000;  // (far + 1) x 4096 is above 4 GiB
    // Offset 116 of a record is the number of its first block. The stream is moved to two far
    // blocks, enough for 5000 bytes at 4096 each.
    putLE32(f.bytes.data() + f.writer.recordOffset(f.record(kInner)) + 116, far);
    putLE32(f.bytes.data() + f.writer.tableEntryOffset(far), far + 1);
    putLE32(f.bytes.data() + f.writer.tableEntryOffset(far + 1), kCompoundEndOfChain);
    const std::string path = writeFile(dir, "large.cfb", f.bytes);
    // Opened for writing without truncation, which keeps the document just written and lets its
    // far end be added.
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> data = streamPattern(5000, 4);
    // Block n begins at (n + 1) x 4096, as the header takes the first place. The product is
    // 4300804096; in 32 bits it would wrap to 5836800, so it is widened first.
    const off_t at = static_cast<off_t>((uint64_t{far} + 1) * 4096);
    const bool made = ::ftruncate(fd, at + 8192) == 0
                      && ::pwrite(fd, data.data(), data.size(), at) == static_cast<ssize_t>(data.size());
    ::close(fd);
    // A file system may refuse a file of this length. The test is then skipped, as this says
    // nothing about the reader.
    if (!made)
        GTEST_SKIP() << "the scratch folder cannot hold a sparse file of 4 GiB";

    CompoundFile file(path);
    ASSERT_TRUE(file.open());
    EXPECT_EQ(file.fileSize(), static_cast<uint64_t>(at) + 8192);
    EXPECT_EQ(readWhole(file, "/Storage/Inner"), data);
    EXPECT_EQ(readWhole(file, "/Storage/Tiny"), streamPattern(10, 5));
}

TEST(CompoundFile, WriterPieces)
{
    CompoundHeader header;
    header.b_shift = 12;
    header.num_bat = 3;
    header.bat_blocks[2] = 77;
    uint8_t bytes[kCompoundHeaderSize];
    header.save(bytes);
    EXPECT_EQ(getLE16(bytes + 0x18), 0x003E);
    EXPECT_EQ(bytes[0x1C], 0xFE);
    EXPECT_EQ(bytes[0x1D], 0xFF);
    CompoundHeader loaded;
    loaded.load(bytes);
    EXPECT_TRUE(loaded.hasSignature());
    EXPECT_EQ(loaded.b_shift, 12u);
    EXPECT_EQ(loaded.bat_blocks[2], 77u);
    // Slots that were not set are saved as free and not as 0, because 0 is a valid block number.
    EXPECT_EQ(loaded.bat_blocks[108], kCompoundFree);

    BlockTable table;
    EXPECT_EQ(table.count(), 128u);
    // Stored as 3 to 5, 5 to 4 and 4 to the end marker. Blocks 0 to 2 stay free, hence firstFree()
    // is 0.
    table.linkChain({3, 5, 4});
    EXPECT_EQ(table.chainFrom(3), (std::vector<uint32_t>{3, 5, 4}));
    EXPECT_EQ(table.entry(4), kCompoundEndOfChain);
    EXPECT_EQ(table.firstFree(), 0u);
    EXPECT_TRUE(table.setEntry(200, 7));
    EXPECT_EQ(table.count(), 201u);
    // Setting entry 200 grew the table to 201 entries, but a marker value is no block number and
    // is refused as an index.
    EXPECT_FALSE(table.setEntry(kCompoundEndOfChain, 1));

    // A name of 32 characters or more is cut to 31 and keeps its terminator.
    CompoundDirectory directory;
    const std::string longName(40, 'n');
    // With true as second argument find() adds the missing entry. Record 0 is the root, so this
    // becomes record 1.
    ASSERT_NE(directory.find("/" + longName, true), nullptr);
    ASSERT_NE(directory.find("/Short", true), nullptr);
    std::vector<uint8_t> records(directory.byteSize());
    directory.save(records.data());
    const uint8_t *record = records.data() + kCompoundRecordSize;
    // The length is in bytes and includes the terminator: (31 + 1) x 2 = 64. The last kept
    // character starts at byte 30 x 2 = 60, and the terminator fills bytes 62 and 63.
    EXPECT_EQ(getLE16(record + 64), 64u);
    EXPECT_EQ(record[60], 'n');
    EXPECT_EQ(record[62], 0);
    EXPECT_EQ(record[63], 0);
    CompoundDirectory reloaded;
    reloaded.load(records.data(), records.size());
    EXPECT_EQ(reloaded.entryAt(1)->name, std::string(31, 'n'));
    EXPECT_NE(reloaded.find("/Short"), nullptr);
    EXPECT_EQ(reloaded.entryAt(0)->name, "Root Entry");
}

// Values from python3-olefile 0.46.
TEST(CompoundFile, SampleOib)
{
    const std::string path = testDataPath("oib/test.oib");
    if (!std::ifstream(path).good())
        GTEST_SKIP() << "sample files absent: ../shared/testdata/oib";
    CompoundFile file(path);
    ASSERT_TRUE(file.open());
    EXPECT_EQ(file.header().b_shift, 12u);
    EXPECT_EQ(file.header().num_bat, 1u);
    EXPECT_EQ(file.header().sbat_start, 296u);
    EXPECT_EQ(file.header().num_mbat, 0u);
    const CompoundDirectory &directory = file.directory();
    EXPECT_EQ(directory.count(), 32u);
    uint32_t valid = 0;
    uint32_t streams = 0;
    for (uint32_t i = 0; i < directory.count(); ++i) {
        valid += directory.entryAt(i)->valid ? 1 : 0;
        streams += directory.entryAt(i)->valid && !directory.entryAt(i)->isStorage ? 1 : 0;
    }
    // 16 valid records are 14 streams, the root and one storage. The counts below agree: three
    // children of the root plus twelve in the storage make 15, and the root is the 16th. The 32
    // records are one 4096-byte directory block, unused places included.
    EXPECT_EQ(valid, 16u);
    EXPECT_EQ(streams, 14u);
    EXPECT_EQ(file.childNames("/").size(), 3u);
    EXPECT_EQ(file.childNames("/Storage00001").size(), 12u);
    // The capacities are the sizes rounded up to whole blocks: 1532 bytes take 24 small blocks of
    // 64, 45470 take 12 big blocks of 4096 and 131412 take 33.
    const struct {
        const char *path;
        uint32_t size;
        uint64_t capacity;
    } cases[] = {
        {"/OibInfo.txt", 1532, 24 * 64},
        {"/Stream00013", 45470, 12 * 4096},
        {"/Storage00001/Stream00001", 131412, 33 * 4096},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        CompoundStream stream(file, c.path);
        EXPECT_EQ(stream.size(), c.size);
        EXPECT_EQ(stream.capacity(), c.capacity);
        EXPECT_EQ(readWhole(file, c.path).size(), c.size);
    }
}

} // namespace
