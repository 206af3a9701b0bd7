// The memory stream in both procedure forms, and the handle's stream
// operations: caller's procedures, the codec's own file, and the refusal to
// treat a caller's object as a C stream.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "codecio.h"
#include "formattestsupport.h"

namespace {

struct OwnedStream {
    MemoryStream s;
    OwnedStream() { initMemoryStream(&s, 0, nullptr); }
    ~OwnedStream() { releaseMemoryStream(&s); }
};

TEST(MemoryStreamTest, ReadsACallersBlockInWholeItems)
{
    const uint8_t block[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    MemoryStream s;
    initMemoryStream(&s, sizeof block, block);
    uint8_t out[16] = {};
    EXPECT_EQ(memoryStreamRead(out, 4, 4, &s), 2u);  // 10 bytes copied, two whole items
    EXPECT_EQ(s.position, 10u);
    EXPECT_EQ(std::memcmp(out, block, 10), 0);
    EXPECT_EQ(memoryStreamEof(&s), 1);
    EXPECT_EQ(memoryStreamRead(out, 1, 1, &s), 0u);
    releaseMemoryStream(&s);
}

TEST(MemoryStreamTest, GrowsByAQuarterAndClearsWhatGrowthAdds)
{
    OwnedStream o;
    std::vector<uint8_t> hundred(100, 0xAB);
    EXPECT_EQ(memoryStreamWrite(hundred.data(), 1, 100, &o.s), 100u);
    EXPECT_EQ(o.s.length, 100u);
    EXPECT_EQ(o.s.capacity, 125u);

    EXPECT_EQ(memoryStreamSeek(&o.s, 200, 0), 0);  // an owned stream being written grows
    EXPECT_EQ(o.s.length, 200u);
    EXPECT_EQ(o.s.capacity, 250u);
    for (uint32_t i = 100; i < 200; ++i)
        ASSERT_EQ(o.s.data[i], 0) << i;

    EXPECT_EQ(memoryStreamSeek(&o.s, -1, 0), -1);
    EXPECT_EQ(memoryStreamSeek(&o.s, 0, 7), -1);
    EXPECT_EQ(memoryStreamSeek(&o.s, 50, 0), 0);  // 0, not the position
    EXPECT_EQ(memoryStreamTell(&o.s), 50);
    EXPECT_EQ(memoryStreamSeek(&o.s, -10, 2), 0);
    EXPECT_EQ(o.s.position, 190u);
}

TEST(MemoryStreamTest, SeekingPastTheEndOfABlockBeingReadOnlyMovesThePosition)
{
    const uint8_t block[4] = {1, 2, 3, 4};
    MemoryStream s;
    initMemoryStream(&s, sizeof block, block);
    EXPECT_EQ(memoryStreamSeek(&s, 1000, 0), 0);
    EXPECT_EQ(s.position, 1000u);
    EXPECT_EQ(s.length, 4u);
    EXPECT_EQ(s.data, block);  // nothing reserved, nothing copied
    uint8_t out[8];
    EXPECT_EQ(memoryStreamRead(out, 1, 8, &s), 0u);
    EXPECT_EQ(memoryStreamEof(&s), 1);
    releaseMemoryStream(&s);
}

TEST(MemoryStreamTest, WritingNeverTouchesACallersBlock)
{
    uint8_t block[4] = {1, 2, 3, 4};
    MemoryStream s;
    initMemoryStream(&s, sizeof block, block);
    const uint8_t two[2] = {9, 9};
    EXPECT_EQ(memoryStreamWrite(two, 1, 2, &s), 2u);  // inside the block
    EXPECT_EQ(block[0], 1);
    EXPECT_NE(s.data, block);
    EXPECT_EQ(s.owned, 1u);
    EXPECT_EQ(s.data[0], 9);
    EXPECT_EQ(s.data[2], 3);

    // A gap left by seeking past the end reads as zeros once written behind.
    EXPECT_EQ(memoryStreamSeek(&s, 8, 0), 0);
    EXPECT_EQ(memoryStreamWrite(two, 1, 2, &s), 2u);
    EXPECT_EQ(s.length, 10u);
    for (uint32_t i = 4; i < 8; ++i)
        EXPECT_EQ(s.data[i], 0) << i;
    releaseMemoryStream(&s);
}

TEST(MemoryStreamTest, SizesBeyond32BitsAreRefusedWithoutCopying)
{
    OwnedStream o;
    uint8_t byte = 1;
    EXPECT_EQ(memoryStreamReserve(&o.s, 0x100000000ull), -1);
    EXPECT_EQ(o.s.length, 0u);
    // 65536 x 65536 bytes do not fit the stream: nothing is copied from the one-byte buffer.
    EXPECT_EQ(memoryStreamWrite(&byte, 0x10000, 0x10000, &o.s), 0u);
    EXPECT_EQ(memoryStreamSeek(&o.s, 0x100000000ll, 0), -1);
    EXPECT_EQ(memoryStreamSeek(&o.s, INT64_MAX, 2), -1);
    EXPECT_EQ(o.s.length, 0u);
}

TEST(MemoryStreamTest, ClientFormMovesBytesAndAnswersPositions)
{
    OwnedStream o;
    uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(memoryStreamClientWrite(&o.s, bytes, 6), 6);
    EXPECT_EQ(memoryStreamClientSeek(&o.s, 2, SEEK_SET), 2u);
    EXPECT_EQ(memoryStreamClientSeek(&o.s, static_cast<uint64_t>(-1), SEEK_CUR), 1u);
    EXPECT_EQ(memoryStreamClientSeek(&o.s, static_cast<uint64_t>(-5), SEEK_SET), static_cast<uint64_t>(-1));
    uint8_t out[10] = {};
    EXPECT_EQ(memoryStreamClientRead(&o.s, out, 10), 5);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(memoryStreamClientSize(&o.s), 6u);
    void *data = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(memoryStreamClientMap(&o.s, &data, &size), 0);
    EXPECT_EQ(data, o.s.data);
    EXPECT_EQ(size, 6u);
}

// ---- handle stream operations ----

int g_seekCalls = 0;
int32_t countingSeek(void *, int64_t, int32_t)
{
    ++g_seekCalls;
    return 0;
}

TEST(CodecStreamTest, SeekOffsetsBeyond32BitsAreRefusedBeforeAnyCall)
{
    int dummy = 0;
    CodecHandle h = initCodecHandle();
    h.stream = &dummy;
    h.seek = countingSeek;
    g_seekCalls = 0;
    EXPECT_EQ(streamSeek(&h, 2147483648ll, 0), -1);
    EXPECT_EQ(g_seekCalls, 0);
    EXPECT_EQ(streamSeek(&h, 2147483647ll, 0), 0);
    EXPECT_EQ(g_seekCalls, 1);
}

TEST(CodecStreamTest, NoHandleOrNoStreamAnswersTheNeutralValues)
{
    CodecHandle h = initCodecHandle();
    uint8_t byte = 0;
    for (CodecHandle *handle : {static_cast<CodecHandle *>(nullptr), &h}) {
        EXPECT_EQ(streamRead(handle, &byte, 1, 1), 0u);
        EXPECT_EQ(streamWrite(handle, &byte, 1, 1), 0u);
        EXPECT_EQ(streamFlush(handle), -1);
        EXPECT_EQ(streamSeek(handle, 0, 0), 1);
        EXPECT_EQ(streamTell(handle), 0);
        EXPECT_EQ(streamEof(handle), 1);
        EXPECT_EQ(streamClose(handle), -1);
        EXPECT_EQ(streamSize(handle), 0u);
    }
}

// A caller's object without procedures must never reach the C library as a
// FILE *: under the address sanitizer that would be a wild access.
TEST(CodecStreamTest, ACallersStreamWithoutProceduresFailsInsteadOfActingAsAFile)
{
    VectorStream caller;
    caller.bytes = {1, 2, 3};
    CodecHandle h = initCodecHandle();
    h.stream = &caller;
    uint8_t out[3] = {};
    EXPECT_EQ(streamRead(&h, out, 1, 3), 0u);
    EXPECT_EQ(streamWrite(&h, out, 1, 3), 0u);
    EXPECT_EQ(streamSeek(&h, 0, 0), -1);
    EXPECT_EQ(streamTell(&h), -1);
    EXPECT_EQ(streamSize(&h), 0u);
    EXPECT_EQ(streamEof(&h), 1);
    EXPECT_EQ(streamFlush(&h), 0);  // nothing to flush
    EXPECT_EQ(streamClose(&h), 0);  // the object stays the caller's
    EXPECT_EQ(h.stream, nullptr);
    EXPECT_EQ(caller.bytes.size(), 3u);
}

TEST(CodecStreamTest, CallersProceduresAndSizeFallback)
{
    VectorStream caller;
    caller.bytes = {10, 20, 30, 40, 50};
    CodecHandle h = initCodecHandle();
    h.stream = &caller;
    h.read = VectorStream::read;
    h.seek = VectorStream::seek;
    h.tell = VectorStream::tell;
    h.close = VectorStream::close;
    EXPECT_TRUE(CodecHandle::hasReadProcedures(&h));
    EXPECT_FALSE(CodecHandle::hasWriteProcedures(&h));
    EXPECT_EQ(streamSeek(&h, 1, 0), 0);
    // No size procedure: tell, seek to the end, seek back.
    EXPECT_EQ(streamSize(&h), 5u);
    EXPECT_EQ(streamTell(&h), 1);
    uint8_t out[2];
    EXPECT_TRUE(streamReadExact(&h, out, 2));
    EXPECT_EQ(out[0], 20);
    EXPECT_EQ(streamClose(&h), 0);
    EXPECT_EQ(caller.closeCalls, 1);
}

TEST(CodecStreamTest, TheCodecsOwnFileUsesTheCLibraryEvenWithCallerProcedures)
{
    ScratchDir dir;
    const std::string name = dir.path("own.bin");
    CodecHandle h = initCodecHandle();
    h.fileName = name.c_str();
    // An incomplete set of caller procedures: the codec opens the file itself
    // and must not hand its FILE * to the caller's write procedure.
    h.write = VectorStream::write;
    ASSERT_EQ(openHandleStream(&h, 1), 0);
    EXPECT_EQ(h.streamIsFile, 1u);
    const uint8_t bytes[3] = {7, 8, 9};
    EXPECT_TRUE(streamWriteExact(&h, bytes, 3));
    EXPECT_EQ(streamFlush(&h), 0);
    EXPECT_EQ(streamSize(&h), 3u);
    EXPECT_EQ(streamClose(&h), 0);
    EXPECT_EQ(h.streamIsFile, 0u);

    ASSERT_EQ(openHandleStream(&h, 0), 0);
    uint8_t out[3] = {};
    EXPECT_TRUE(streamReadExact(&h, out, 3));
    EXPECT_EQ(out[2], 9);
    streamClose(&h);

    h.fileName = nullptr;
    EXPECT_EQ(openHandleStream(&h, 0), 1);
    const std::string missing = dir.path("missing/none.bin");
    h.fileName = missing.c_str();
    EXPECT_EQ(openHandleStream(&h, 0), 1);
    EXPECT_EQ(h.stream, nullptr);
}

} // namespace
