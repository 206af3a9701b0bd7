// The RAW codec: pages of bare planes at a header offset, byte order, the
// information side file, and state kept per handle.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecio.h"
#include "formatmanager.h"
#include "formattestsupport.h"
#include "rawcodec.h"

namespace {

// A file that cannot be opened gives an empty vector, not an error, so callers notice a missing
// file only through their checks on size or content.
std::vector<uint8_t> fileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of its statement, so the bytes are in the file before a
// test opens it. An existing file is replaced, which lets one name serve several rounds.
void writeBytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// 16-bit, 2 channels, 4 x 3: sample s of channel c on page p is 1000p + 100c + s.
void fillPage(TestBitmap &page, uint32_t p)
{
    allocBitmap(page.get(), 4, 3, 2, 16);
    for (uint32_t c = 0; c < 2; ++c) {
        auto *samples = reinterpret_cast<uint16_t *>(page.plane(c));
        for (uint32_t s = 0; s < 12; ++s)
            samples[s] = static_cast<uint16_t>(1000 * p + 100 * c + s);
    }
}

// Samples count row by row through the plane, so on a 4 x 3 page s is 4y + x and 11 is the last
// one. The page must be 16 bits deep.
uint16_t sample(TestBitmap &page, uint32_t c, uint32_t s)
{
    return reinterpret_cast<uint16_t *>(page.plane(c))[s];
}

// The shifts work on int, and the cast drops what lies above 16 bits: 1005 is 0x03ED and becomes
// 0xED03.
uint16_t swapped(uint16_t v)
{
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}

TEST(RawCodecTest, TwoPagesBehindAHeaderOffsetInEitherByteOrder)
{
    ScratchDir dir;
    const std::string pages = dir.path("pages.raw");
    FormatManager manager;
    ASSERT_EQ(manager.startWriteSession(pages.c_str(), "RAW"), 0);
    for (uint32_t p = 0; p < 2; ++p) {
        TestBitmap page;
        fillPage(page, p);
        ASSERT_EQ(manager.writeSessionPage(page.get(), p), 0);
    }
    // The file is read back through a stream of its own, so the session has to end first.
    manager.endSession();
    std::vector<uint8_t> bytes = fileBytes(pages);
    ASSERT_EQ(bytes.size(), 96u);  // 2 pages x 2 channels x 24 bytes

    // The same pages behind a 10-byte header of another program.
    bytes.insert(bytes.begin(), 10, 0xEE);
    const std::string withHeader = dir.path("header.raw");
    writeBytes(withHeader, bytes);

    // The order argument is 1 for big-endian and 0 for little-endian, so XOR with 1 below selects
    // the order the host does not use.
    const uint8_t hostOrder = kov::hostIsBigEndian() ? 1 : 0;
    TestBitmap target;
    // The file holds no dimensions: the target's layout sets the page size. Here that is 4 x 3 x 2
    // channels x 2 bytes = 48 bytes, so page p starts at byte 10 + 48p.
    allocBitmap(target.get(), 4, 3, 2, 16);
    ASSERT_EQ(manager.startRawReadSession(withHeader.c_str(), 10, hostOrder), 0);
    EXPECT_EQ(manager.sessionPageCount(), 1u);  // the file does not tell
    // Page 1 is read although the count is 1, and before page 0: the count does not limit reads,
    // and each position follows from the page index, not from the previous read.
    ASSERT_EQ(manager.readSessionPage(target.get(), 1), 0);
    EXPECT_EQ(sample(target, 0, 0), 1000);
    EXPECT_EQ(sample(target, 1, 11), 1111);
    ASSERT_EQ(manager.readSessionPage(target.get(), 0), 0);
    EXPECT_EQ(sample(target, 1, 3), 103);

    ASSERT_EQ(manager.startRawReadSession(withHeader.c_str(), 10, hostOrder ^ 1), 0);
    ASSERT_EQ(manager.readSessionPage(target.get(), 1), 0);
    EXPECT_EQ(sample(target, 0, 5), swapped(1005));
    EXPECT_EQ(sample(target, 1, 0), swapped(1100));

    // Page 2 lies past the end of the file; a page cut short is refused too.
    EXPECT_EQ(manager.readSessionPage(target.get(), 2), 1);
    // Page 2 would start at 10 + 2 x 48 = 106, exactly the file's size of 10 + 96, so not one byte
    // of it exists.
    EXPECT_NE(manager.lastError().find("header.raw: RAW: page 2 starts at byte 106 of a file of 106 bytes"),
              std::string::npos)
        << manager.lastError();
    // With offset 20, page 1 starts at byte 68, inside the file, but only 106 - 68 = 38 of its 48
    // bytes are there. This is a different refusal from a start past the end.
    ASSERT_EQ(manager.startRawReadSession(withHeader.c_str(), 20, hostOrder), 0);
    EXPECT_EQ(manager.readSessionPage(target.get(), 1), 1);
    EXPECT_NE(manager.lastError().find("RAW: the page claims 48 bytes, but the file has 38"), std::string::npos)
        << manager.lastError();
    manager.endSession();
}

int32_t abortAlways()
{
    return 1;
}

TEST(RawCodecTest, AbortIsAFailure)
{
    ScratchDir dir;
    const std::string name = dir.path("plane.raw");
    writeBytes(name, std::vector<uint8_t>(16, 7));
    FormatManager manager;
    manager.testAbort = abortAlways;
    ASSERT_EQ(manager.startRawReadSession(name.c_str(), 0, 0), 0);
    TestBitmap target;
    // The page needs 16 bytes and the file has exactly 16, so its size cannot be what makes the
    // read fail.
    allocBitmap(target.get(), 4, 4, 1, 8);
    EXPECT_EQ(manager.readSessionPage(target.get(), 0), 1);
    EXPECT_EQ(manager.lastError(), "plane.raw: RAW: reading aborted");
    // The file is filled with 7, so a 0 here shows that no sample reached the plane before the
    // abort.
    EXPECT_EQ(target.plane(0)[0], 0);
}

TEST(RawCodecTest, ThirtyTwoAndSixtyFourBitSamplesAreSwappedWhole)
{
    ScratchDir dir;
    const std::string name = dir.path("wide.raw");
    const uint8_t otherOrder = kov::hostIsBigEndian() ? 0 : 1;
    for (uint32_t depth : {32u, 64u}) {
        const uint32_t bytes = depth / 8;
        // Two samples with all bytes different, so a swap across the wrong width or between
        // neighbouring samples would show.
        std::vector<uint8_t> file(2 * bytes);
        for (uint32_t i = 0; i < file.size(); ++i)
            file[i] = static_cast<uint8_t>(i + 1);
        writeBytes(name, file);
        FormatManager manager;
        ASSERT_EQ(manager.startRawReadSession(name.c_str(), 0, otherOrder), 0);
        TestBitmap target;
        allocBitmap(target.get(), 2, 1, 1, depth);
        ASSERT_EQ(manager.readSessionPage(target.get(), 0), 0) << depth;
        // Each sample must come out with its own bytes reversed. At depth 32, byte 0 of sample 1
        // is target byte 4 and must equal file[7], which is 8; swapping 16-bit halves separately
        // would give 6.
        for (uint32_t v = 0; v < 2; ++v)
            for (uint32_t i = 0; i < bytes; ++i)
                EXPECT_EQ(target.plane(0)[v * bytes + i], file[v * bytes + bytes - 1 - i]) << depth;
    }
}

TEST(RawCodecTest, ReadingNeedsTheCallersPlanes)
{
    ScratchDir dir;
    const std::string name = dir.path("small.raw");
    writeBytes(name, std::vector<uint8_t>(64, 1));
    FormatManager manager;
    ASSERT_EQ(manager.startRawReadSession(name.c_str(), 0, 0), 0);
    // The layout asks for 16 bytes and the file has 64, so only the missing planes can cause the
    // refusal.
    TestBitmap noPlanes;
    noPlanes->info.width = 4;
    noPlanes->info.height = 4;
    noPlanes->info.channels = 1;
    noPlanes->info.depth = 8;
    EXPECT_EQ(manager.readSessionPage(noPlanes.get(), 0), 1);
    TestBitmap empty;
    EXPECT_EQ(manager.readSessionPage(empty.get(), 0), 1);
    EXPECT_EQ(manager.readSessionPage(nullptr, 0), 1);

    // A header offset that puts the first page past 2^31 is refused, not wrapped.
    ASSERT_EQ(manager.startRawReadSession(name.c_str(), 0xFFFFFFF0u, 0), 0);
    TestBitmap target;
    allocBitmap(target.get(), 4, 4, 1, 8);
    // 0xFFFFFFF0 plus the page's 16 bytes is exactly 2^32. A 32-bit sum would become 0 and pass
    // for a page that ends inside the file.
    EXPECT_EQ(manager.readSessionPage(target.get(), 0), 1);
    ASSERT_EQ(manager.startRawReadSession(name.c_str(), 0, 0), 0);
    // The page index times 16 bytes also exceeds 32 bits, so the product has to be formed in a
    // wider type before it is compared with the file's size.
    EXPECT_EQ(manager.readSessionPage(target.get(), 0xFFFFFFFFu), 1);

    // A missing file already fails when the session starts, not at the first read.
    EXPECT_EQ(manager.startRawReadSession(dir.path("missing.raw").c_str(), 0, 0), 1);
}

TEST(RawCodecTest, EachHandleKeepsItsOwnLayout)
{
    ScratchDir dir;
    const std::string name = dir.path("two.raw");
    writeBytes(name, {1, 2, 3, 4, 5, 6, 7, 8});
    FormatManager first;
    FormatManager second;
    ASSERT_EQ(first.startRawReadSession(name.c_str(), 2, 0), 0);
    ASSERT_EQ(second.startRawReadSession(name.c_str(), 0, 0), 0);  // must not reset the first one's offset
    TestBitmap a;
    TestBitmap b;
    allocBitmap(a.get(), 2, 1, 1, 8);
    allocBitmap(b.get(), 2, 1, 1, 8);
    // Both sessions are open before either reads. If the offset were shared, the second start
    // would have set it to 0 and this read would give 1 instead of 3.
    ASSERT_EQ(first.readSessionPage(a.get(), 0), 0);
    ASSERT_EQ(second.readSessionPage(b.get(), 0), 0);
    EXPECT_EQ(a.plane(0)[0], 3);
    EXPECT_EQ(b.plane(0)[0], 1);
}

TEST(RawCodecTest, InformationSideFile)
{
    ScratchDir dir;
    const std::string name = dir.path("a.raw");
    TestBitmap image;
    image.makePattern(3, 2, 1, 8);
    image->info.pages = 1;
    CodecHandle h = rawCodecHeader()->createHandle();
    ASSERT_EQ(rawOpenFileWithImage(&h, name.c_str(), image.get(), 1), 0);
    ASSERT_EQ(rawCodecHeader()->writePage(&h), 0);
    // The side file is written while the handle is open, because it needs the state that close
    // drops.
    EXPECT_TRUE(rawWriteInfoFile(&h));
    rawCodecHeader()->close(&h);
    const std::vector<uint8_t> info = fileBytes(name + ".info");
    const std::string expected = imageInfoText(&image->info);
    EXPECT_EQ(std::string(info.begin(), info.end()), expected);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(expected.rfind("pages: 1\n", 0), 0u);
    // 3 x 2 samples of one byte: the codec adds no header of its own.
    EXPECT_EQ(fileBytes(name).size(), 6u);

    // A folder that does not exist: the side file cannot be made, and that is said.
    EXPECT_FALSE(rawWriteInfoFile(&h));  // closed: no state
    const std::string nowhere = dir.path("missing/b.raw");
    CodecHandle other = rawCodecHeader()->createHandle();
    other.fileName = nowhere.c_str();
    other.image = image.get();
    // The page data go to a stream in memory, so open succeeds despite the missing folder and only
    // the side file depends on the path.
    VectorStream caller;
    other.stream = &caller;
    other.write = VectorStream::write;
    other.seek = VectorStream::seek;
    other.flush = VectorStream::flush;
    ASSERT_EQ(rawCodecHeader()->open(&other, 1), 0);
    EXPECT_FALSE(rawWriteInfoFile(&other));
    other.fileName = "a";
    EXPECT_FALSE(rawWriteInfoFile(&other));  // fewer than 2 characters
    rawCodecHeader()->destroyHandle(&other);
    EXPECT_FALSE(rawWriteInfoFile(nullptr));
}

TEST(RawCodecTest, EntryPointsWithoutState)
{
    const CodecHeader *raw = rawCodecHeader();
    // Bare samples carry no signature to recognise, so probing gives -1 whatever the bytes are.
    EXPECT_EQ(raw->probe(reinterpret_cast<const uint8_t *>("anything"), 8), -1);
    // The handle is created but never opened; the entry points must answer with a failure, a zero
    // count or null.
    CodecHandle h = raw->createHandle();
    EXPECT_EQ(raw->pageCount(&h), 0u);
    EXPECT_EQ(raw->readPage(&h, 0), 1);
    EXPECT_EQ(raw->writePage(&h), 1);
    EXPECT_EQ(raw->open(nullptr, 0), 1);
    EXPECT_EQ(raw->readTags(&h, 0, 0, 0, 0), 1);
    EXPECT_EQ(raw->tagsAsText(&h), nullptr);
    // These table entries are null, so a caller has to test them before calling.
    EXPECT_EQ(raw->readPreview, nullptr);
    EXPECT_EQ(raw->exportMetadata, nullptr);
    // Closing a handle that was never opened must do no harm, and destroying it afterwards leaves
    // its pointers null.
    raw->close(&h);
    raw->destroyHandle(&h);
    EXPECT_EQ(h.codecParams, nullptr);
    EXPECT_EQ(h.stream, nullptr);
}

} // namespace
