// The format manager with small mock codecs (probe order, names, the
// handle's lifecycle after a failed open, previews) and with the BMP and RAW
// codecs (lists, sessions, streams).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bmpcodec.h"
#include "codecio.h"
#include "codecregistry.h"
#include "formatmanager.h"
#include "formattestsupport.h"
#include "rawcodec.h"

namespace {

// ---- mock codecs ----

struct MockCounts {
    int opens = 0;
    int closes = 0;
    // Kept apart from closes although both procedures release the same state, so a test can see
    // that a handle went through each of them once.
    int destroys = 0;
    int readPages = 0;
    int previews = 0;
};
// Shared by the mock codecs, as their procedures are plain functions. A test that checks counts
// sets it back first, because other tests leave theirs behind.
MockCounts g_counts;

// Stands for what a codec allocates while opening; it matters here that it exists and has to be
// freed, not what it holds.
struct MockState {
    int page = 0;
};

// Reached from both close and destroy of the same handle. Setting codecParams to null makes the
// second pass delete a null pointer, which does nothing; without it the state would be freed
// twice.
void releaseMock(CodecHandle *h)
{
    delete static_cast<MockState *>(h->codecParams);
    h->codecParams = nullptr;
    // A handle whose open failed in failingOpen has no stream, so this is checked before closing.
    if (h->stream)
        streamClose(h);
}

void mockClose(CodecHandle *h)
{
    ++g_counts.closes;
    releaseMock(h);
}

void mockDestroy(CodecHandle *h)
{
    ++g_counts.destroys;
    releaseMock(h);
}

// Opens and then fails, leaving state behind that only close can release.
int32_t failingOpen(CodecHandle *h, uint32_t)
{
    ++g_counts.opens;
    h->codecParams = new MockState;
    return 1;
}

// Allocates its state before opening the stream and returns the stream's result, so here too a
// failure would leave state for close to release. Sub-format 0 makes the session report the
// codec's first item.
int32_t succeedingOpen(CodecHandle *h, uint32_t mode)
{
    ++g_counts.opens;
    h->codecParams = new MockState;
    h->subFormat = 0;
    return openHandleStream(h, mode);
}

uint32_t onePage(CodecHandle *)
{
    return 1;
}

// Describes the page without touching the stream, and readPage100x50 allocates from the same
// description, so the two cannot disagree. The page number is ignored, as there is one page.
ImageInfo pageInfo100x50(CodecHandle *, uint32_t)
{
    ImageInfo info = initImageInfo();
    info.width = 100;
    info.height = 50;
    info.channels = 1;
    info.depth = 8;
    return info;
}

// A 100 x 50 page whose sample (x, y) is x + 2y.
int32_t readPage100x50(CodecHandle *h, uint32_t)
{
    ++g_counts.readPages;
    const ImageInfo info = pageInfo100x50(h, 0);
    // Allocation goes through the handle, which brings the bitmap into h->image; the plane pointer
    // may be taken only after it succeeded.
    if (CodecHandle::allocImage(h, &info) != 0)
        return 1;
    auto *plane = static_cast<uint8_t *>(h->image->bits[0]);
    // Rows lie 100 bytes apart without padding. The largest sample is 99 + 2 x 49 = 197, so a byte
    // holds each value without wrapping, and a sample tells a test which pixel it came from.
    for (uint32_t y = 0; y < 50; ++y)
        for (uint32_t x = 0; x < 100; ++x)
            plane[y * 100 + x] = static_cast<uint8_t>(x + 2 * y);
    return 0;
}

// The codec's own preview: 10 x 5 whatever is asked, sample (x, y) = 10x + y.
int32_t readPreview10x5(CodecHandle *h, uint32_t, uint32_t)
{
    ++g_counts.previews;
    // Allocates straight into h->image, so the caller has to attach a bitmap to the handle before
    // asking for the preview.
    if (allocBitmap(h->image, 10, 5, 1, 8) != 0)
        return 1;
    auto *plane = static_cast<uint8_t *>(h->image->bits[0]);
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 10; ++x)
            plane[y * 10 + x] = static_cast<uint8_t>(10 * x + y);
    return 0;
}

// Zero or more means a match and -1 none. The length is checked first, so an empty file is not
// judged by a byte it does not have.
int32_t probeFirstA(const uint8_t *b, uint32_t n)
{
    return n >= 1 && b[0] == 'A' ? 0 : -1;
}
int32_t probeFirstAOrB(const uint8_t *b, uint32_t n)
{
    // Answers 1 on a match, yet the probing test expects probeFormat() to give 0 when this codec
    // comes first in the list: the manager returns the codec's place, not the probe's answer.
    return n >= 1 && (b[0] == 'A' || b[0] == 'B') ? 1 : -1;
}
int32_t probeFirstF(const uint8_t *b, uint32_t n)
{
    return n >= 1 && b[0] == 'F' ? 0 : -1;
}
int32_t probeFirstP(const uint8_t *b, uint32_t n)
{
    return n >= 1 && b[0] == 'P' ? 0 : -1;
}
// Needs bytes 4 to 7: a short file must not match on leftovers of an earlier one.
int32_t probeTail(const uint8_t *b, uint32_t n)
{
    return n >= 8 && std::memcmp(b + 4, "TAIL", 4) == 0 ? 0 : -1;
}

// Fills the item by position: the 1 after the extensions says it can be read, the next value
// whether it can be written. The remaining fields stay zero, so these items offer no writing of
// several pages.
CodecFormatItem item(const char *shortName, const char *longName, const char *extensions, uint8_t canWrite = 1)
{
    return CodecFormatItem{shortName, longName, extensions, 1, canWrite, 0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
}

const CodecFormatItem kAlphaItems[] = {item("ALPHA", "Alpha", "alp")};
// Two traps for the name tests: a write flag of 2, which is not the 1 that counts, and a second
// item named like kAlpha's in lower case.
const CodecFormatItem kBroadItems[] = {item("BROAD", "Broad", "brd", 2), item("alpha", "Alpha again", "alp2")};
const CodecFormatItem kFailItems[] = {item("FAIL", "Failing", "fal")};
const CodecFormatItem kPreviewItems[] = {item("PREV", "Preview", "prv")};
const CodecFormatItem kTailItems[] = {item("TAIL", "Tail", "tal")};

// Builds a complete codec description with the procedures the mocks share. It keeps the items
// pointer it is given, so that array has to live as long as the header.
CodecHeader mockHeader(const char *name, uint32_t probeSize, const CodecFormatItem *items, uint32_t count,
                       CodecProbeProc probe)
{
    // Procedures not set below stay null, readPreview among them, so previews of these codecs are
    // made from the page itself.
    CodecHeader h = {};
    h.headerSize = sizeof h;
    h.version = "0.0.1";
    h.name = name;
    h.description = name;
    h.probeSize = probeSize;
    h.itemListVersion = 1;
    h.itemCount = count;
    h.items = items;
    h.probe = probe;
    h.createHandle = initCodecHandle;
    h.destroyHandle = mockDestroy;
    h.open = succeedingOpen;
    h.close = mockClose;
    h.pageCount = onePage;
    h.pageInfo = pageInfo100x50;
    h.readPage = readPage100x50;
    return h;
}

const CodecHeader kAlpha = mockHeader("ALPHA CODEC", 4, kAlphaItems, 1, probeFirstA);
const CodecHeader kBroad = mockHeader("BROAD CODEC", 2, kBroadItems, 2, probeFirstAOrB);
// Built by a lambda called on the spot, so one procedure can be replaced while the header stays
// const.
const CodecHeader kFailing = [] {
    CodecHeader h = mockHeader("FAILING CODEC", 1, kFailItems, 1, probeFirstF);
    h.open = failingOpen;
    return h;
}();
const CodecHeader kPreview = [] {
    CodecHeader h = mockHeader("PREVIEW CODEC", 1, kPreviewItems, 1, probeFirstP);
    // The one difference from the other mocks: a codec with this procedure can give a preview
    // without its page being read.
    h.readPreview = readPreview10x5;
    return h;
}();
const CodecHeader kTail = mockHeader("TAIL CODEC", 8, kTailItems, 1, probeTail);

std::string writeFile(const ScratchDir &dir, const std::string &name, const std::string &bytes)
{
    const std::string path = dir.path(name);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is handed back. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// ---- registry, names, probing ----

TEST(FormatManagerTest, RegistryKeepsTheFixedOrderOfTheBuiltCodecs)
{
    // Without a list the manager takes the registered codecs, and the loop below checks that it
    // kept their order.
    FormatManager manager;
    const std::vector<const CodecHeader *> built = registeredCodecHeaders();
    ASSERT_EQ(manager.codecCount(), static_cast<int>(built.size()));
    // Starting at -1 makes the checks after the loop fail when a codec is absent: BMP must have a
    // place, and RAW a later one.
    int bmp = -1;
    int raw = -1;
    uint32_t largestProbe = 0;
    for (int i = 0; i < manager.codecCount(); ++i) {
        EXPECT_EQ(manager.codecHeader(i), built[i]);
        largestProbe = std::max(largestProbe, manager.codecHeader(i)->probeSize);
        if (manager.codecHeader(i) == bmpCodecHeader())
            bmp = i;
        if (manager.codecHeader(i) == rawCodecHeader())
            raw = i;
    }
    EXPECT_GE(bmp, 0);
    EXPECT_GT(raw, bmp);
    // One buffer serves the probes of all codecs, so it has the size of the largest request.
    EXPECT_EQ(manager.probeBufferSize(), largestProbe);
    EXPECT_EQ(manager.codecHeader(-1), nullptr);
    EXPECT_EQ(manager.codecHeader(manager.codecCount()), nullptr);
    // The same address comes back each time; the comparisons by pointer above depend on it.
    EXPECT_EQ(bmpCodecHeader(), bmpCodecHeader());
}

TEST(FormatManagerTest, NamesMatchWithoutCaseAndTheLastCodecWins)
{
    // Both codecs have an item named alpha apart from case, in the first at item 0 and in the
    // second at item 1.
    FormatManager manager({&kAlpha, &kBroad});
    struct Case {
        const char *name;
        int codec, item;
    };
    const Case cases[] = {
        {"ALPHA", 1, 1},  // both codecs have it: the later one wins
        {"Alpha", 1, 1}, {"broad", 1, 0}, {"BROAD", 1, 0},
        {"alph", -1, -1}, {"", -1, -1},   {nullptr, -1, -1},
    };
    for (const Case &c : cases) {
        // 7 is neither a valid index here nor the -1 for unknown, so an output the call left
        // untouched would be noticed.
        int codec = 7;
        int item = 7;
        manager.findFormatByName(c.name, &codec, &item);
        EXPECT_EQ(codec, c.codec) << (c.name ? c.name : "null");
        EXPECT_EQ(item, c.item) << (c.name ? c.name : "null");
        EXPECT_EQ(manager.isKnownFormat(c.name), c.codec >= 0);
    }
    // The long name shows that the item of the second codec was taken.
    EXPECT_STREQ(manager.formatItemByName("alpha")->longName, "Alpha again");
    EXPECT_TRUE(manager.canRead("broad"));
    EXPECT_FALSE(manager.canWrite("broad"));  // the flag holds 2: only 1 counts
    EXPECT_FALSE(manager.canWriteDepth("broad", 8));
    EXPECT_FALSE(manager.canRead("unknown"));
}

TEST(FormatManagerTest, ProbingAsksTheCodecsInRegistryOrder)
{
    ScratchDir dir;
    // Three first bytes for three outcomes: A is accepted by both codecs, B by kBroad alone and Z
    // by neither.
    const std::string a = writeFile(dir, "a.bin", "AAAA");
    const std::string b = writeFile(dir, "b.bin", "B");
    const std::string z = writeFile(dir, "z.bin", "Z");

    FormatManager alphaFirst({&kAlpha, &kBroad});
    ASSERT_TRUE(alphaFirst.readProbeFromFile(a.c_str()));
    EXPECT_EQ(alphaFirst.probeFormat(), 0);
    ASSERT_TRUE(alphaFirst.readProbeFromFile(b.c_str()));
    // kAlpha is asked first and declines the B, so the second codec gets its turn.
    EXPECT_EQ(alphaFirst.probeFormat(), 1);
    ASSERT_TRUE(alphaFirst.readProbeFromFile(z.c_str()));
    EXPECT_EQ(alphaFirst.probeFormat(), -1);
    EXPECT_FALSE(alphaFirst.readProbeFromFile(dir.path("missing").c_str()));

    // The same file with the list reversed: kBroad now sits at 0 and accepts the A before kAlpha
    // is asked, so the order decides between codecs that both match.
    FormatManager broadFirst({&kBroad, &kAlpha});
    ASSERT_TRUE(broadFirst.readProbeFromFile(a.c_str()));
    EXPECT_EQ(broadFirst.probeFormat(), 0);

    // A 10-byte "BM" file: its bytes, then zeros to the end of the buffer.
    FormatManager real({bmpCodecHeader(), rawCodecHeader(), &kTail});
    const std::string bm = writeFile(dir, "short.bmp", std::string("BM\x01\x02\x03\x04\x05\x06\x07\x08", 10));
    ASSERT_TRUE(real.readProbeFromFile(bm.c_str()));
    // The largest probe size among the three codecs, that of kTail; the BMP codec is content with
    // the same buffer.
    ASSERT_EQ(real.probeBufferSize(), 8u);
    EXPECT_EQ(real.probeFormat(), 0);
    // RAW is never chosen by probing, whatever the bytes.
    const std::string junk = writeFile(dir, "junk.raw", std::string(64, '\x11'));
    ASSERT_TRUE(real.readProbeFromFile(junk.c_str()));
    EXPECT_EQ(real.probeFormat(), -1);
    TestBitmap bitmap;
    // Without a format name the session depends on probing, so the file is refused even though its
    // name ends in .raw.
    EXPECT_EQ(real.startReadSession(junk.c_str()), 1);
    EXPECT_EQ(real.readImageFile(junk.c_str(), bitmap.get()), 1);
}

// The second stream has 2 bytes where kTail needs 8. If the first stream's bytes stayed in the
// buffer, positions 4 to 7 would still read TAIL.
TEST(FormatManagerTest, ProbingAShortStreamNeverSeesTheBytesOfTheLastOne)
{
    FormatManager manager({&kTail});
    VectorStream longer;
    longer.bytes = {'x', 'x', 'x', 'x', 'T', 'A', 'I', 'L'};
    ASSERT_TRUE(manager.readProbeFromStream(&longer, VectorStream::read, VectorStream::seek));
    EXPECT_EQ(manager.probeFormat(), 0);
    VectorStream shorter;
    shorter.bytes = {'y', 'y'};
    ASSERT_TRUE(manager.readProbeFromStream(&shorter, VectorStream::read, VectorStream::seek));
    EXPECT_EQ(manager.probeFormat(), -1);
    EXPECT_EQ(manager.probeBuffer()[0], 'y');
    // Position 4 held the T of the longer stream; the part behind the two new bytes has to be
    // zeroed.
    EXPECT_EQ(manager.probeBuffer()[4], 0);
    // A missing read procedure is reported as a failure.
    EXPECT_FALSE(manager.readProbeFromStream(&shorter, nullptr, VectorStream::seek));
}

// ---- lifecycle after a failed open ----

TEST(FormatManagerTest, AFailedOpenIsClosedAndDestroyed)
{
    ScratchDir dir;
    const std::string f = writeFile(dir, "f.bin", "FFFF");
    // The files starting with F pass over kAlpha and reach the codec whose open allocates its
    // state and then returns 1.
    FormatManager manager({&kAlpha, &kFailing});
    TestBitmap bitmap;

    g_counts = MockCounts();
    EXPECT_EQ(manager.readImageFile(f.c_str(), bitmap.get()), 1);
    EXPECT_EQ(g_counts.opens, 1);
    // Close runs although open failed, because failingOpen leaves a MockState on the handle that
    // nobody else knows of.
    EXPECT_EQ(g_counts.closes, 1);
    EXPECT_EQ(g_counts.destroys, 1);
    EXPECT_EQ(g_counts.readPages, 0);

    g_counts = MockCounts();
    EXPECT_EQ(manager.startReadSession(f.c_str()), 1);
    EXPECT_FALSE(manager.sessionIsOpen());
    EXPECT_EQ(g_counts.closes, 1);  // the state the open left is released at once
    EXPECT_EQ(g_counts.destroys, 1);
    // After a failed start the session queries must answer with zero, -1 or null and must not
    // reach for the destroyed handle.
    EXPECT_EQ(manager.sessionPageCount(), 0u);
    EXPECT_EQ(manager.sessionCodecIndex(), -1);
    EXPECT_EQ(manager.sessionFormatName(), nullptr);
    EXPECT_EQ(manager.readSessionPage(bitmap.get(), 0), 1);
    EXPECT_EQ(manager.sessionReadTags(0, kCodecTagAny, kCodecTagAny, kCodecTagAny), nullptr);
    // Ending twice a session that never opened adds no further close or destroy, as the counts
    // below show.
    manager.endSession();
    manager.endSession();
    EXPECT_EQ(g_counts.closes, 1);
    EXPECT_EQ(g_counts.destroys, 1);
}

TEST(FormatManagerTest, SessionOnAMockCodec)
{
    ScratchDir dir;
    const std::string a = writeFile(dir, "a.bin", "AAAA");
    FormatManager manager({&kAlpha, &kFailing});
    g_counts = MockCounts();
    ASSERT_EQ(manager.startReadSession(a.c_str()), 0);
    EXPECT_TRUE(manager.isSessionCodec("ALPHA CODEC"));
    EXPECT_TRUE(manager.isSessionFormat("ALPHA"));
    // Case matters here, unlike in the lookup by name: the session compares with the name as the
    // codec's table spells it.
    EXPECT_FALSE(manager.isSessionFormat("alpha"));
    EXPECT_EQ(manager.sessionPageCount(), 1u);
    TestBitmap bitmap;
    ASSERT_EQ(manager.readSessionPage(bitmap.get(), 0), 0);
    EXPECT_EQ(manager.sessionHandle()->image, nullptr);  // the bitmap is only borrowed
    // Starting another session ends this one first.
    ASSERT_EQ(manager.startReadSession(a.c_str(), "alpha"), 0);
    EXPECT_EQ(g_counts.destroys, 1);
    manager.endSession();
    manager.endSession();
    // Two sessions, two closes and two destroys: the second endSession() found nothing left to
    // release.
    EXPECT_EQ(g_counts.destroys, 2);
    EXPECT_EQ(g_counts.closes, 2);
}

// ---- previews ----

TEST(FormatManagerTest, RegionPreviewIsClampedToThePageAndMayReachItsLastRowAndColumn)
{
    ScratchDir dir;
    const std::string p = writeFile(dir, "page.bin", "AAAA");
    FormatManager manager({&kAlpha});
    TestBitmap bitmap;
    // The region is x 90, y 10, 20 wide and 60 high on a 100 x 50 page, so 10 columns and 40 rows
    // remain. The two zeros at the end ask for no resizing.
    ASSERT_EQ(manager.readPreviewRegion(p.c_str(), bitmap.get(), 90, 10, 20, 60, 0, 0), 0);
    EXPECT_EQ(bitmap.info().width, 10u);
    EXPECT_EQ(bitmap.info().height, 40u);
    EXPECT_EQ(bitmap.at(0, 0, 0), 90 + 2 * 10);
    // Pixel (9, 39) of the result is (99, 49) of the page, its last one, with the value 197; a
    // clamp one short would lose this row and column.
    EXPECT_EQ(bitmap.at(0, 9, 39), 99 + 2 * 49);

    // A start beyond the page moves to its last pixel, (99, 49), where a width of one is left.
    ASSERT_EQ(manager.readPreviewRegion(p.c_str(), bitmap.get(), 500, 500, 5, 5, 0, 0), 0);
    EXPECT_EQ(bitmap.info().width, 1u);  // x clamped to the last column
    EXPECT_EQ(bitmap.at(0, 0, 0), static_cast<uint8_t>(99 + 2 * 49));

    ASSERT_EQ(manager.readPreview(p.c_str(), bitmap.get(), 20, 10), 0);
    EXPECT_EQ(bitmap.info().width, 20u);
    EXPECT_EQ(bitmap.info().height, 10u);
    // 100 x 50 down to 20 x 10 is a step of 5 each way, so pixel (1, 1) comes from (5, 5), which
    // holds 15.
    EXPECT_EQ(bitmap.at(0, 1, 1), 5 + 2 * 5);

    ASSERT_EQ(manager.startReadSession(p.c_str()), 0);
    ASSERT_EQ(manager.sessionReadPreviewRegion(bitmap.get(), 0, 0, 100, 50, 0, 0), 0);
    EXPECT_EQ(bitmap.info().width, 100u);  // the whole page is a valid region
    EXPECT_EQ(bitmap.info().height, 50u);
}

TEST(FormatManagerTest, ACodecsOwnPreviewIsCroppedAndResizedWithoutReadingThePage)
{
    ScratchDir dir;
    const std::string p = writeFile(dir, "p.bin", "PPPP");
    FormatManager manager({&kPreview});
    TestBitmap bitmap;
    g_counts = MockCounts();
    // The right half, lower half of the 100 x 50 page is (5, 2, 5, 3) of the 10 x 5 preview.
    ASSERT_EQ(manager.readPreviewRegion(p.c_str(), bitmap.get(), 50, 25, 50, 25, 10, 6), 0);
    EXPECT_EQ(g_counts.previews, 1);
    // Zero page reads show that the codec's small preview was enough for the region.
    EXPECT_EQ(g_counts.readPages, 0);
    EXPECT_EQ(bitmap.info().width, 10u);
    // The row 25 of 50 falls at 2.5 in the preview, so the crop runs from row 2 to the end, 3
    // rows. Doubling 5 x 3 gives the 10 x 6 asked for.
    EXPECT_EQ(bitmap.info().height, 6u);
    EXPECT_EQ(bitmap.at(0, 0, 0), 10 * 5 + 2);
    // The last pixel of the result comes from (9, 4), the last of the preview, whose value is 94.
    EXPECT_EQ(bitmap.at(0, 9, 5), 10 * 9 + 4);
}

// ---- writing ----

TEST(FormatManagerTest, AWriteSessionOnACallersStreamNeedsAReadProcedure)
{
    FormatManager manager({bmpCodecHeader(), rawCodecHeader()});
    VectorStream caller;
    // The read procedure is null here while the others are given, and that alone must make the
    // start fail without leaving a session open.
    EXPECT_EQ(manager.startWriteSessionOnStream(&caller, nullptr, VectorStream::write, VectorStream::flush,
                                                VectorStream::seek, VectorStream::size, VectorStream::tell,
                                                VectorStream::eof, VectorStream::close, "out.raw", "RAW",
                                                nullptr),
              1);
    EXPECT_FALSE(manager.sessionIsOpen());
    // The format is given in lower case, yet the session reports "RAW", the spelling of the
    // codec's item.
    ASSERT_EQ(manager.startWriteSessionOnStream(&caller, VectorStream::read, VectorStream::write,
                                                VectorStream::flush, VectorStream::seek, VectorStream::size,
                                                VectorStream::tell, VectorStream::eof, VectorStream::close,
                                                "out.raw", "raw", "ignored options"),
              0);
    EXPECT_STREQ(manager.sessionFormatName(), "RAW");
    EXPECT_STREQ(manager.sessionHandle()->options, "ignored options");
    TestBitmap page;
    page.makePattern(3, 2, 1, 8);
    EXPECT_EQ(manager.writeSessionPage(page.get(), 0), 0);
    EXPECT_EQ(manager.writeSessionPage(page.get(), 1), 0);
    manager.endSession();
    // A page of 3 x 2 samples of one byte is 6 bytes, and the two pages follow each other without
    // a header, so 12 in all.
    EXPECT_EQ(caller.bytes.size(), 12u);
    // The session closes the caller's stream through its close procedure once; the refused start
    // before it must not have done so.
    EXPECT_EQ(caller.closeCalls, 1);
    EXPECT_EQ(manager.startWriteSession("x", "NOPE"), 1);
}

TEST(FormatManagerTest, OneCallWritesReportFailures)
{
    FormatManager manager({bmpCodecHeader()});
    TestBitmap page;
    page.makePattern(3, 2, 3, 8);
    // A value other than 0, so the check below proves that a failed write sets the length.
    uint32_t length = 5;
    EXPECT_EQ(manager.writeImageToMemory(page.get(), "NOPE", &length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(manager.writeImageToMemory(nullptr, "BMP", &length), nullptr);
    ScratchDir dir;
    // The parent folder does not exist, so the failure comes from creating the file and not from
    // the format.
    EXPECT_EQ(manager.writeImageFile(dir.path("no/such/dir.bmp").c_str(), page.get(), "BMP", "none"), 1);
    EXPECT_EQ(manager.readImageFromMemory(nullptr, 0, page.get()), 1);
}

// ---- lists ----

TEST(FormatManagerTest, ListsOfTheRegisteredItems)
{
    FormatManager manager({bmpCodecHeader(), rawCodecHeader()});
    // A bar follows each entry, the last included, while the extensions of one item are separated
    // by bars only in between.
    EXPECT_EQ(manager.allExtensions(), "bmp|raw|");
    // Replaces each bar by " *." and leaves the start alone, so whoever uses the result puts "*."
    // in front.
    EXPECT_EQ(extensionsToFilterPattern("jpg|jpeg|jpe"), "jpg *.jpeg *.jpe");
    EXPECT_EQ(manager.fileDialogFilter(), "Windows Bitmap (*.bmp);;RAW image pixels (*.raw);;");
    EXPECT_EQ(manager.readFilter(),
              "All images (*.bmp *.raw);;Windows Bitmap (*.bmp);;RAW image pixels (*.raw);;All files (*.*)");
    EXPECT_EQ(manager.writeFilter(), "Windows Bitmap (*.bmp);;RAW image pixels (*.raw);;");
    // BMP drops out because its item does not claim several pages; RAW does, as WMP in the text
    // listing shows.
    EXPECT_EQ(manager.multiPageWriteFilter(), "RAW image pixels (*.raw);;");
    EXPECT_EQ(manager.filterOfFormat("bmp"), "Windows Bitmap (*.bmp)");
    EXPECT_EQ(manager.filterOfFormat("gif"), "");
    EXPECT_EQ(manager.extensionsOfFormat("RAW"), "raw");
    EXPECT_EQ(manager.defaultExtension("BMP"), "bmp");
    EXPECT_EQ(manager.readableFormatNames(), (std::vector<std::string>{"BMP", "RAW"}));
    EXPECT_EQ(manager.multiPageFormatNames(), (std::vector<std::string>{"RAW"}));
    EXPECT_TRUE(manager.canWriteDepth("BMP", 8));
    EXPECT_FALSE(manager.canWriteDepth("BMP", 16));
    EXPECT_TRUE(manager.canWriteDepth("RAW", 64));
    EXPECT_FALSE(manager.canWriteMultiPage("BMP"));

    EXPECT_EQ(manager.formatsAsText(),
              "Format 0: KOVRA BMP CODEC ver: 1.0.0\n  0: BMP [R W ] <bmp>\n\n"
              "Format 1: KOVRA RAW CODEC ver: 1.0.0\n  0: RAW [R W WMP ] <raw>\n\n");
    EXPECT_EQ(manager.formatsAsHtml(),
              "<table>\n"
              "  <tr><th>Codec</th><th>Name</th><th>Features</th><th>Extensions</th></tr>\n"
              "  <tr><td>BMP</td><td>Windows Bitmap</td><td> R W</td><td>bmp</td></tr>\n"
              "  <tr><td>RAW</td><td>RAW image pixels</td><td> R W WMP</td><td>raw</td></tr>\n"
              "</table>\n");
    const std::string xml = manager.formatsAsXml();
    // Position 0 means the XML starts with this text, which pins the whole entry of the first
    // codec; the second is checked by one of its values below.
    EXPECT_EQ(xml.find("<format index=\"0\" name=\"KOVRA BMP CODEC\" version=\"1.0.0\" >\n"
                       "  <codec index=\"0\" name=\"BMP\" >\n"
                       "    <tag name=\"support\" value=\"reading\" />\n"
                       "    <tag name=\"support\" value=\"writing\" />\n"
                       "    <tag name=\"extensions\" value=\"bmp\" />\n"
                       "  </codec>\n</format>\n"),
              0u);
    EXPECT_NE(xml.find("value=\"writing multiple pages\""), std::string::npos);
}

// The reading filter is what the registry reads: no write-only item, each
// pattern once, and the patterns an item only reads (an instrument's
// numbered files); the writing filter has none of those.
TEST(FormatManagerTest, ReadingFilterListsWhatIsRead)
{
    // The items take three roles: SCOPE is read but not written, OUT is written but not read, and
    // CLIP does both and shares the extension scp with SCOPE.
    const CodecFormatItem items[] = {
        item("SCOPE", "Scope", "scp", 0),
        CodecFormatItem{"OUT", "Written only", "out", 0, 1, 0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        item("CLIP", "Clip", "clp|scp"),
    };
    // Runs parallel to the items, one string for each. The second belongs to OUT, which is not
    // read, so it must not appear; the third repeats CLIP's own clp.
    const char *const readOnly[] = {"[0-9][0-9][0-9]", "never", "webm|clp"};
    CodecHeader mixed = mockHeader("MIXED CODEC", 1, items, 3, probeFirstA);
    mixed.readOnlyPatterns = readOnly;
    // The manager works with pointers to the headers, so mixed and its two arrays are declared
    // first and outlive it.
    FormatManager manager({&kAlpha, &mixed});
    // An item's own extensions come before its read-only patterns. The second scp and the second
    // clp are left out because they are already in the list.
    EXPECT_EQ(manager.readPatterns(), (std::vector<std::string>{"alp", "scp", "[0-9][0-9][0-9]", "clp", "webm"}));
    // Repeats are dropped from the first entry as a whole but elsewhere within an item only, so
    // Clip still lists the scp that Scope has too.
    EXPECT_EQ(manager.readFilter(), "All images (*.alp *.scp *.[0-9][0-9][0-9] *.clp *.webm);;"
                                    "Alpha (*.alp);;Scope (*.scp *.[0-9][0-9][0-9]);;Clip (*.clp *.scp *.webm);;"
                                    "All files (*.*)");
    EXPECT_EQ(manager.writeFilter(), "Alpha (*.alp);;Written only (*.out);;Clip (*.clp *.scp);;");
    // This list keeps the repeated scp and the extension of the item that is only written, but has
    // no read-only patterns.
    EXPECT_EQ(manager.allExtensions(), "alp|scp|out|clp|scp|");

    // The type is spelled out to pass a list that is empty; a manager made without arguments would
    // take the registered codecs instead.
    FormatManager none(std::vector<const CodecHeader *>{});
    EXPECT_EQ(none.readFilter(), "All files (*.*)");
}

// ---- why a file cannot be read ----

std::vector<std::string> &reportedErrors()
{
    // The error callback gets no pointer of the caller's to store into, so the messages are
    // gathered in this one list, which a test has to clear before it counts on it.
    static std::vector<std::string> errors;
    return errors;
}

int32_t collectReported(uint32_t, const char *text)
{
    // A null text becomes an empty string, as a std::string must not be made from a null pointer.
    reportedErrors().push_back(text ? text : "");
    return 0;
}

// A 2 x 1 BMP whose header claims 16 bits per pixel, a layout the codec refuses.
std::string sixteenBitBmp()
{
    // 54 bytes of headers and 8 of pixels, zero at first. The header fields are little-endian, so
    // for these small values setting the low byte is enough: pixels at 54, a 40-byte info header,
    // width 2, height 1, one plane and 16 bits per pixel.
    std::string v(62, '\0');
    v[0] = 'B';
    v[1] = 'M';
    v[10] = 54;
    v[14] = 40;
    v[18] = 2;
    v[22] = 1;
    v[26] = 1;
    v[28] = 16;
    return v;
}

TEST(FormatManagerTest, FailuresSayWhyUnderTheFilesName)
{
    ScratchDir dir;
    // Each row fails at a different stage: finding the file, telling it from a folder, probing,
    // and opening with the codec, whose own words then follow the file's name.
    const struct {
        const char *name;
        std::string path;
        const char *message;  // what lastError holds, after "<file name>: "
    } cases[] = {
        {"missing", dir.path("missing.tif"), "missing.tif: no such file"},
        {"folder", dir.path(""), "a folder, not a file"},
        {"unknown", writeFile(dir, "notes.txt", "plain text, no image"), "notes.txt: unknown format"},
        {"damaged", writeFile(dir, "sixteen.bmp", sixteenBitBmp()),
         "sixteen.bmp: BMP: 16 bits per pixel (1, 4, 8, 24 or 32 are read)"},
    };
    for (const auto &c : cases) {
        // A new manager for each row, so a message found in lastError() cannot stem from the row
        // before.
        FormatManager manager({bmpCodecHeader(), rawCodecHeader()});
        manager.error = collectReported;
        // The session start, the one-call read and the preview tell the same.
        reportedErrors().clear();
        EXPECT_EQ(manager.startReadSession(c.path.c_str()), 1) << c.name;
        // Searched for and not compared whole, because the folder row is reported under a name
        // that the table leaves out.
        EXPECT_NE(manager.lastError().find(c.message), std::string::npos) << c.name << ": " << manager.lastError();
        // The first message of the call reaches the caller's callback as it is kept.
        ASSERT_FALSE(reportedErrors().empty()) << c.name;
        EXPECT_EQ(reportedErrors().front(), manager.lastError()) << c.name;
        // Ending the failed session keeps the reason readable.
        manager.endSession();
        EXPECT_NE(manager.lastError().find(c.message), std::string::npos) << c.name;

        TestBitmap bitmap;
        // The one-call read and the preview replace the message of the call before them, so each
        // must arrive at the same reason by itself.
        EXPECT_EQ(manager.readImageFile(c.path.c_str(), bitmap.get()), 1) << c.name;
        EXPECT_NE(manager.lastError().find(c.message), std::string::npos) << c.name << ": " << manager.lastError();
        EXPECT_EQ(manager.readPreview(c.path.c_str(), bitmap.get(), 4, 4), 1) << c.name;
        EXPECT_NE(manager.lastError().find(c.message), std::string::npos) << c.name << ": " << manager.lastError();
    }

    // A codec that fails without a word is reported as a damaged file; a
    // success leaves nothing behind.
    FormatManager manager({&kFailing, bmpCodecHeader()});
    // The F makes kFailing accept the file; its open then returns 1 without reporting anything, so
    // the manager has to supply a text.
    const std::string failing = writeFile(dir, "f.fal", "F-file");
    EXPECT_EQ(manager.startReadSession(failing.c_str()), 1);
    EXPECT_EQ(manager.lastError(), "f.fal: damaged: the reader failed without giving a reason");
    manager.endSession();
    TestBitmap image;
    image.makePattern(2, 2, 3, 8);
    const std::string good = dir.path("good.bmp");
    // The cast picks the overload that takes a number; the write in OneCallWritesReportFailures
    // passes a string of options in its place.
    ASSERT_EQ(manager.writeImageFile(good.c_str(), image.get(), "BMP", uint8_t(100)), 0);
    // A success empties the message, so the one the failed session left cannot be read as the
    // result of this call.
    EXPECT_EQ(manager.lastError(), "");
    ASSERT_EQ(manager.startReadSession(good.c_str()), 0);
    EXPECT_EQ(manager.lastError(), "");
    EXPECT_EQ(manager.writeImageFile(good.c_str(), image.get(), "NOPE", uint8_t(100)), 1);
    // Write failures follow the same pattern: the file's name without its folder, then the reason,
    // here with the format as the caller gave it.
    EXPECT_EQ(manager.lastError(), "good.bmp: no writer for the format NOPE");
}

} // namespace
