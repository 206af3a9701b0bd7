// DImageStack: navigation and access (also while busy), loading a multi-page
// TIFF, saving, the per-page operations, regions, slices, projections,
// stack histograms and the resize along Z.

#include "dimagestack.h"

#include "dhistogramlist.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

namespace {

static_assert(std::has_virtual_destructor<DImageStack>::value,
              "stacks are destroyed through base pointers");

// A w x h image of `channels` planes of T whose samples depend on x, y, the
// channel and `seed`, so that a misplaced row, column, page or channel shows.
template <typename T>
DImage makePage(unsigned w, unsigned h, unsigned channels, unsigned seed, unsigned pixelType = 1)
{
    // The constructor takes only a bit depth, so the pixel type is set separately; callers using T
    // other than uint8_t have to pass a matching one.
    DImage image(w, h, sizeof(T) * 8, channels);
    EXPECT_FALSE(image.isEmpty());
    image.bitmap()->info.pixelType = pixelType;
    for (unsigned c = 0; c < channels; ++c) {
        T *p = reinterpret_cast<T *>(image.plane(int(c)));
        // Values stay below 120 and so fit every sample type used here. Channel 1 of seed 2 at (1,
        // 2) holds 3 + 14 + 11 + 26 = 54.
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x)
                p[size_t(y) * w + x] = T((x * 3 + y * 7 + c * 11 + seed * 13) % 120);
    }
    return image;
}

template <typename T>
T sampleAt(const DImage &image, unsigned c, unsigned x, unsigned y)
{
    // The offset counts samples of T, not bytes, so T has to match the image's depth; neither this
    // nor the coordinates are checked.
    return reinterpret_cast<const T *>(image.plane(int(c)))[size_t(y) * image.width() + x];
}

template <typename T>
std::vector<T> planeData(const DImage &image, unsigned c)
{
    const T *p = reinterpret_cast<const T *>(image.plane(int(c)));
    // Returns a copy, which can be compared with == and stays valid after the image changes.
    return std::vector<T>(p, p + image.numPixels());
}

// The page index serves as the seed, so the first sample of page i is 13 * i, and a page in the
// wrong place is noticed.
DImageStack makeStack(unsigned pages, unsigned w, unsigned h, unsigned channels = 1)
{
    DImageStack stack;
    for (unsigned i = 0; i < pages; ++i)
        stack.appendPage(makePage<uint8_t>(w, h, channels, i));
    return stack;
}

std::string tempPath(const std::string &name)
{
    return testing::TempDir() + "dimagestack_" + name;
}

// ---- callbacks: the library's callbacks carry no context --------------------------------------

DImageStack *g_probed = nullptr;
std::vector<std::pair<uint32_t, uint32_t>> g_reports;
std::vector<std::string> g_texts;
// Number of the report from which abortAtReport() asks to stop; 0 lets the operation run to its
// end.
int g_abortAtReport = 0;
bool g_busyAnswersHeld = true;

// Records the report and checks that the stack answers as busy.
void probeProgress(uint32_t done, uint32_t total, const char *text)
{
    g_reports.emplace_back(done, total);
    // Building a std::string from a null pointer is undefined, so a missing text is stored as an
    // empty one.
    g_texts.emplace_back(text ? text : "");
    if (!g_probed)
        return;
    DImageStack &s = *g_probed;
    // A busy stack must look empty and refuse every move, even first(), which answers true on an
    // idle empty stack.
    const bool busy = s.isBusy() && s.isEmpty() && !s.first() && !s.toFirst() && !s.next()
                      && !s.previous() && !s.last() && !s.setPosition(0)
                      && s.imageAt(0).isEmpty() && s.image().isEmpty();
    g_busyAnswersHeld = g_busyAnswersHeld && busy;
}

int32_t abortAtReport()
{
    // Depends on the number of reports, not on how often it is polled, and keeps answering 1 once
    // the limit is reached. With a limit of 3 it answers 0 after two reports and 1 from the third
    // on.
    return g_abortAtReport != 0 && int(g_reports.size()) >= g_abortAtReport ? 1 : 0;
}

// Clears what an earlier test recorded and hooks both callbacks into the stack. It also zeroes the
// abort limit, so a test that wants an abort has to set g_abortAtReport after this call. Tests
// null g_probed once the watched operation is over.
void resetProbe(DImageStack *stack)
{
    g_probed = stack;
    g_reports.clear();
    g_texts.clear();
    g_abortAtReport = 0;
    g_busyAnswersHeld = true;
    if (stack) {
        stack->progressProc = probeProgress;
        stack->testAbortProc = abortAtReport;
    }
}

// ---- the multi-page TIFF fixture --------------------------------------------------------------

constexpr unsigned kTiffPages = 5;

unsigned tiffPageWidth(unsigned page) { return page % 2 == 0 ? 600 : 400; }
unsigned tiffPageHeight(unsigned page) { return page % 2 == 0 ? 300 : 200; }
uint8_t tiffSample(unsigned page, unsigned c, unsigned x, unsigned y)
{
    // The modulus keeps samples within 0 to 250. The weights differ for row, channel and page, so
    // a mix-up of any of them changes the value.
    return uint8_t((x + 2 * y + 40 * c + 17 * page) % 251);
}

// Five 8-bit RGB pages, alternately 600 x 300 and 400 x 200.
std::string writeMultiPageTiff()
{
    const std::string path = tempPath("multipage.tif");
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tif, nullptr);
    if (!tif)
        return path;
    // TIFFWriteDirectory() starts a new directory with default fields, so all the tags have to be
    // set again for each page.
    for (unsigned page = 0; page < kTiffPages; ++page) {
        const unsigned w = tiffPageWidth(page);
        const unsigned h = tiffPageHeight(page);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        // Strips of 16 rows do not divide either height: 300 rows need 19 strips, the last with 12
        // rows, and 200 rows need 13, the last with 8. Loading thus has to cope with a short final
        // strip.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, page, kTiffPages);
        // Contiguous layout stores the three channels of a pixel side by side: channel 1 of pixel
        // 2 is byte 2 * 3 + 1 = 7.
        std::vector<uint8_t> row(size_t(w) * 3);
        for (unsigned y = 0; y < h; ++y) {
            for (unsigned x = 0; x < w; ++x)
                for (unsigned c = 0; c < 3; ++c)
                    row[size_t(x) * 3 + c] = tiffSample(page, c, x, y);
            EXPECT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
        }
        EXPECT_EQ(TIFFWriteDirectory(tif), 1);
    }
    TIFFClose(tif);
    return path;
}

// The file is written on the first call and reused for the rest of the run. Tests share it, so
// none may change or remove it.
const std::string &multiPageTiff()
{
    static const std::string path = writeMultiPageTiff();
    return path;
}

// ---- navigation and access --------------------------------------------------------------------

TEST(DImageStack, NewStackIsEmpty)
{
    DImageStack stack;
    EXPECT_TRUE(stack.isEmpty());
    EXPECT_FALSE(stack.next());
    EXPECT_FALSE(stack.previous());
    // An idle stack answers true even without pages, whereas next() and previous() need a page to
    // move to.
    EXPECT_TRUE(stack.first());
    EXPECT_EQ(stack.size(), 0u);
    EXPECT_EQ(stack.pixelType(), 1u);
    EXPECT_EQ(stack.width(), 0u);
    EXPECT_TRUE(stack.imageAt(0).isEmpty());
    // Every bad index answers the one empty image.
    EXPECT_EQ(&stack.imageAt(0), &stack.imageAt(7));
    EXPECT_EQ(&stack.image(), &stack.imageAt(0));
}

TEST(DImageStack, Navigation)
{
    DImageStack stack = makeStack(3, 8, 4);
    EXPECT_FALSE(stack.previous());
    EXPECT_EQ(stack.position(), 0u);
    EXPECT_TRUE(stack.next());
    EXPECT_TRUE(stack.next());
    // At the last page next() fails and leaves the position at 2. Likewise setPosition(3), one
    // past the end, is refused.
    EXPECT_FALSE(stack.next());
    EXPECT_EQ(stack.position(), 2u);
    EXPECT_EQ(stack.image().bitmap(), stack.imageAt(2).bitmap());
    EXPECT_FALSE(stack.setPosition(3));
    EXPECT_TRUE(stack.setPosition(1));
    EXPECT_TRUE(stack.previous());
    EXPECT_EQ(stack.position(), 0u);
    EXPECT_TRUE(stack.last());
    EXPECT_EQ(stack.position(), 2u);
    EXPECT_TRUE(stack.toFirst());
    EXPECT_EQ(stack.position(), 0u);
}

TEST(DImageStack, SetPageCount)
{
    DImageStack stack = makeStack(5, 6, 4);
    const ImageBitmap *page4 = stack.imageAt(4).bitmap();

    // Copying a stack shares the page bitmaps. Shortening the copy must therefore leave the
    // original with all five pages, which the growth to seven below relies on.
    DImageStack shorter(stack);
    shorter.setPageCount(3);
    ASSERT_EQ(shorter.size(), 3u);
    EXPECT_EQ(shorter.imageAt(2).bitmap(), stack.imageAt(2).bitmap());

    stack.setPageCount(7);
    ASSERT_EQ(stack.size(), 7u);
    EXPECT_EQ(stack.imageAt(4).bitmap(), page4);
    // The appended pages are copies of page 4 with planes of their own.
    for (unsigned i : {5u, 6u}) {
        EXPECT_NE(stack.imageAt(i).bitmap(), page4);
        EXPECT_EQ(planeData<uint8_t>(stack.imageAt(i), 0), planeData<uint8_t>(stack.imageAt(4), 0));
    }
    // Page 4 starts with 4 * 13 = 52, and so do its copies. If any of them shared pixels with page
    // 5, the 99 would show up there.
    stack.imageAt(5).fill(99);
    EXPECT_NE(sampleAt<uint8_t>(stack.imageAt(4), 0, 0, 0), 99);
    EXPECT_NE(sampleAt<uint8_t>(stack.imageAt(6), 0, 0, 0), 99);

    // With no last page to copy, growing adds empty images: the stack then has a size of 2 and
    // still answers as empty.
    DImageStack grown;
    grown.setPageCount(2);
    EXPECT_EQ(grown.size(), 2u);
    EXPECT_TRUE(grown.isEmpty());
}

TEST(DImageStack, DeepCopySharesNothing)
{
    DImageStack stack = makeStack(2, 5, 5);
    // This tag belongs to the stack, not to a page, and has to survive the deep copy as well.
    stack.tags().setTag("origin", "test");
    const DImageStack copy = stack.deepCopy();
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy.tags().getTag("origin"), "test");
    for (unsigned i = 0; i < 2; ++i) {
        EXPECT_NE(copy.imageAt(i).bitmap(), stack.imageAt(i).bitmap());
        EXPECT_EQ(planeData<uint8_t>(copy.imageAt(i), 0), planeData<uint8_t>(stack.imageAt(i), 0));
    }
}

// ---- loading ------------------------------------------------------------------------------------

TEST(DImageStackLoad, ShrinksWidePagesAndAnswersBusyWhileLoading)
{
    DImageStack stack;
    resetProbe(&stack);
    // Pages wider than 512 are shrunk with their proportions kept: 600 x 300 becomes 512 x 256.
    // The 0 sets no height limit, and -1 keeps all channels.
    ASSERT_TRUE(stack.load(multiPageTiff(), 512, 0, -1));
    g_probed = nullptr;
    EXPECT_FALSE(stack.isBusy());
    ASSERT_EQ(stack.size(), kTiffPages);
    ASSERT_EQ(g_reports.size(), size_t(kTiffPages));
    for (unsigned i = 0; i < kTiffPages; ++i) {
        EXPECT_EQ(g_reports[i], std::make_pair(i + 1, kTiffPages));
        EXPECT_EQ(g_texts[i], "Loading stack");
    }
    EXPECT_TRUE(g_busyAnswersHeld);

    for (unsigned page = 0; page < kTiffPages; ++page) {
        SCOPED_TRACE(page);
        const DImage &image = stack.imageAt(page);
        ASSERT_EQ(image.channels(), 3u);
        // Shrunk pages hold resampled values, so only their size is checked. The 400-pixel pages
        // lie under the limit and must come through sample for sample, up to the last one at (399,
        // 199).
        if (tiffPageWidth(page) == 600) {
            EXPECT_EQ(image.width(), 512u);
            EXPECT_EQ(image.height(), 256u);
            continue;
        }
        EXPECT_EQ(image.width(), 400u);
        EXPECT_EQ(image.height(), 200u);
        for (unsigned c = 0; c < 3; ++c)
            for (unsigned y : {0u, 77u, 199u})
                for (unsigned x : {0u, 123u, 399u})
                    EXPECT_EQ(sampleAt<uint8_t>(image, c, x, y), tiffSample(page, c, x, y));
    }
    // The stack's metadata is that of the file's first page.
    EXPECT_EQ(stack.tags(), DImage(multiPageTiff()).tags());
}

TEST(DImageStackLoad, KeepsOneChannel)
{
    // The constructor loads directly. File channel 1 becomes channel 0 of each one-channel page,
    // and both limits of 0 leave the page sizes alone.
    DImageStack stack(multiPageTiff(), 0, 0, 1);
    ASSERT_EQ(stack.size(), kTiffPages);
    for (unsigned page = 0; page < kTiffPages; ++page) {
        const DImage &image = stack.imageAt(page);
        ASSERT_EQ(image.channels(), 1u);
        ASSERT_EQ(image.width(), tiffPageWidth(page));
        // These positions lie inside both page sizes, so the same loop serves the 600 x 300 and
        // the 400 x 200 pages.
        for (unsigned y : {0u, 99u})
            for (unsigned x : {1u, 333u})
                EXPECT_EQ(sampleAt<uint8_t>(image, 0, x, y), tiffSample(page, 1, x, y));
    }
}

TEST(DImageStackLoad, AbortKeepsPagesReadSoFar)
{
    DImageStack stack;
    resetProbe(&stack);
    g_abortAtReport = 3;
    // The report for a page comes before the page is kept: the third report triggers the abort,
    // and pages 0 and 1 remain. Such a partial load still counts as success, unlike an aborted
    // save.
    EXPECT_TRUE(stack.load(multiPageTiff(), 0, 0, -1));
    g_probed = nullptr;
    EXPECT_EQ(stack.size(), 2u);
    EXPECT_EQ(g_reports.size(), 3u);
    EXPECT_FALSE(stack.isBusy());
}

TEST(DImageStackLoad, Failures)
{
    // Starts with two pages, so that size 0 after a failed load shows that the old content is
    // gone.
    DImageStack stack = makeStack(2, 4, 4);
    // A channel the file does not have gives no stack of black pages.
    EXPECT_FALSE(stack.load(multiPageTiff(), 0, 0, 3));
    EXPECT_EQ(stack.size(), 0u);
    EXPECT_FALSE(stack.isBusy());

    EXPECT_FALSE(stack.load(tempPath("does-not-exist.tif"), 0, 0, -1));
    EXPECT_EQ(stack.size(), 0u);
    EXPECT_FALSE(stack.isBusy());
}

std::string g_loadErrors;

int32_t keepLoadError(uint32_t, const char *text)
{
    // Messages are gathered one per line, because a single failed load can report several, as the
    // unreadable page does.
    g_loadErrors += text ? text : "";
    g_loadErrors += "\n";
    return 0;
}

std::string writeFile(const std::string &name, const std::string &bytes)
{
    const std::string path = tempPath(name);
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the path is returned. Binary mode keeps the header's \r\n and \x1a bytes as given.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// A load that gives no page fails, and says why through the error callback:
// a NanoScope force curve has no image section at all.
TEST(DImageStackLoad, NoPageIsAFailureInWords)
{
    const std::string forceCurve =
        writeFile("force.nan", "\\*Force file list\r\n\\Version: 0x05310001\r\n\\*File list end\r\n\x1a");
    // The header promises 4 x 4 samples of two bytes at offset 4096, which ends at 4096 + 32 =
    // 4128, while the whole file is 107 bytes long. Both numbers appear in the expected message,
    // so editing this text means updating them.
    const std::string dataBeyondTheFile =
        writeFile("cut.nan", "\\*File list\r\n\\*Ciao image list\r\n\\Data offset: 4096\r\n"
                             "\\Samps/line: 4\r\n\\Number of lines: 4\r\n\\*File list end\r\n\x1a");
    struct Case {
        const char *name;
        std::string path;
        int channel;
        int abortAtReport;
        std::vector<std::string> errors;
    };
    // Each error is searched for as a substring. That is why the names lack the prefix added by
    // tempPath(), and why the missing file is matched by its name alone. An abort limit of 1 stops
    // at the very first report, before page 0 is kept.
    const Case cases[] = {
        {"force curve without images", forceCurve, -1, 0, {"force.nan: the file holds no image"}},
        {"page 0 unreadable", dataBeyondTheFile, -1, 0,
         {"cut.nan: NanoScope: image 0 claims 4128 bytes, but the file has 107", "cut.nan: page 0 cannot be read"}},
        {"aborted before page 0", multiPageTiff(), -1, 1,
         {"multipage.tif: loading was aborted before the first page"}},
        {"missing channel", multiPageTiff(), 3, 0,
         {"multipage.tif: page 0 has 3 channels; channel 3 was asked for"}},
        {"no such file", tempPath("does-not-exist.tif"), -1, 0, {"does-not-exist.tif"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DImageStack stack = makeStack(2, 4, 4);
        resetProbe(&stack);
        // Has to follow resetProbe(), which sets the limit back to 0.
        g_abortAtReport = c.abortAtReport;
        stack.errorProc = keepLoadError;
        g_loadErrors.clear();
        EXPECT_FALSE(stack.load(c.path, 0, 0, c.channel));
        g_probed = nullptr;
        EXPECT_EQ(stack.size(), 0u);
        EXPECT_FALSE(stack.isBusy());
        for (const std::string &error : c.errors)
            EXPECT_NE(g_loadErrors.find(error), std::string::npos) << g_loadErrors;
    }
}

// ---- saving ---------------------------------------------------------------------------------------

std::vector<uint8_t> fileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators deliver the raw bytes without skipping white space. A file that
    // cannot be opened yields an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(DImageStackSave, WritesEveryPage)
{
    DImageStack stack = makeStack(3, 7, 5);
    resetProbe(&stack);
    const std::string path = tempPath("pages.raw");
    ASSERT_TRUE(stack.save(path, "RAW"));
    g_probed = nullptr;
    EXPECT_FALSE(stack.isBusy());
    EXPECT_TRUE(g_busyAnswersHeld);
    ASSERT_EQ(g_reports.size(), 3u);
    EXPECT_EQ(g_reports[2], std::make_pair(3u, 3u));
    EXPECT_EQ(g_texts[0], "Writing stack");

    // RAW output carries no header: the file must be the three planes of 7 * 5 = 35 bytes in page
    // order, 105 bytes in all.
    std::vector<uint8_t> expected;
    for (unsigned i = 0; i < 3; ++i) {
        const std::vector<uint8_t> page = planeData<uint8_t>(stack.imageAt(i), 0);
        expected.insert(expected.end(), page.begin(), page.end());
    }
    EXPECT_EQ(fileBytes(path), expected);
    std::remove(path.c_str());
}

TEST(DImageStackSave, Failures)
{
    const std::string path = tempPath("refused");
    {
        // BMP holds one page only, so even a one-page stack is refused.
        DImageStack stack = makeStack(1, 4, 4);
        EXPECT_FALSE(stack.save(path + ".bmp", "BMP"));
        EXPECT_FALSE(stack.isBusy());
        EXPECT_FALSE(stack.save(path + ".xyz", "NoSuchFormat"));
        EXPECT_FALSE(stack.isBusy());
    }
    {
        DImageStack empty;
        EXPECT_FALSE(empty.save(path + ".raw", "RAW"));
    }
    {
        // A page that cannot be written makes the save fail.
        DImageStack stack = makeStack(3, 4, 4);
        // Puts an empty image between two good pages, so the failure arises in the middle of the
        // save.
        stack.imageAt(1) = DImage();
        EXPECT_FALSE(stack.save(path + ".raw", "RAW"));
        EXPECT_FALSE(stack.isBusy());
    }
    {
        // So does an abort: the file holds two of three pages.
        DImageStack stack = makeStack(3, 4, 4);
        resetProbe(&stack);
        // The third report comes before the third page is written, so the file ends after two
        // pages of 4 * 4 = 16 bytes.
        g_abortAtReport = 3;
        EXPECT_FALSE(stack.save(path + ".raw", "RAW"));
        g_probed = nullptr;
        EXPECT_FALSE(stack.isBusy());
        EXPECT_EQ(fileBytes(path + ".raw").size(), 2u * 16u);
    }
    {
        DImageStack stack = makeStack(2, 4, 4);
        EXPECT_FALSE(stack.save(tempPath("no-such-dir/pages.raw"), "RAW"));
        EXPECT_FALSE(stack.isBusy());
    }
    // A failed save can leave a partial file behind, as the aborted one does, so the test removes
    // it.
    std::remove((path + ".raw").c_str());
}

// ---- operations on every page ----------------------------------------------------------------------

TEST(DImageStackOps, PagesKeepTheirTagsAndReportProgress)
{
    DImageStack stack = makeStack(3, 6, 4);
    stack.imageAt(1).tags().setTag("page", "one");
    resetProbe(&stack);
    stack.rotate(90);
    g_probed = nullptr;
    ASSERT_EQ(g_reports.size(), 3u);
    // Operations on pages report the index of the page about to be handled, starting at 0, whereas
    // loading and saving count from 1.
    EXPECT_EQ(g_reports[0], std::make_pair(0u, 3u));
    EXPECT_EQ(g_texts[0], "Rotate");
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(stack.imageAt(i).width(), 4u);
        EXPECT_EQ(stack.imageAt(i).height(), 6u);
    }
    EXPECT_EQ(stack.imageAt(1).tags().getTag("page"), "one");

    // Read after the rotation, so that the value compared below differs by the negation alone.
    const uint8_t before = sampleAt<uint8_t>(stack.imageAt(2), 0, 1, 1);
    stack.negative();
    EXPECT_EQ(sampleAt<uint8_t>(stack.imageAt(2), 0, 1, 1), uint8_t(255 - before));
    EXPECT_EQ(stack.imageAt(1).tags().getTag("page"), "one");
}

TEST(DImageStackOps, ConvertDepthWithOneSetOfTables)
{
    // Page 0 spans 0..1000, page 1 1000..2000.
    DImageStack stack;
    for (uint16_t base : {uint16_t(0), uint16_t(1000)}) {
        DImage page(2, 1, 16, 1);
        uint16_t *p = reinterpret_cast<uint16_t *>(page.plane(0));
        p[0] = base;
        p[1] = uint16_t(base + 1000);
        stack.appendPage(page);
    }
    // convertDepth() changes the stack itself, so the second mode needs its own copy, taken while
    // the pages are still 16-bit.
    DImageStack perPage(stack);

    stack.convertDepth(8, false);
    ASSERT_EQ(stack.depth(), 8u);
    // One table for both pages: page 0's top lands half-way.
    EXPECT_EQ(sampleAt<uint8_t>(stack.imageAt(0), 0, 0, 0), 0);
    // The shared range is 0 to 2000, so 1000 maps to about 127.5; the tolerance allows for either
    // rounding.
    EXPECT_NEAR(sampleAt<uint8_t>(stack.imageAt(0), 0, 1, 0), 128, 1);
    EXPECT_EQ(sampleAt<uint8_t>(stack.imageAt(1), 0, 1, 0), 255);

    // With a table per page each page fills the whole range: the value 1000 becomes 255 on page 0,
    // where it is the maximum, and 0 on page 1, where it is the minimum.
    perPage.convertDepth(8, true);
    EXPECT_EQ(sampleAt<uint8_t>(perPage.imageAt(0), 0, 1, 0), 255);
    EXPECT_EQ(sampleAt<uint8_t>(perPage.imageAt(1), 0, 0, 0), 0);
}

// ---- regions ---------------------------------------------------------------------------------------

TEST(DImageStackRegion, RoiInPlace)
{
    struct Row {
        const char *name;
        unsigned x, y, z, width, height, depth;
        unsigned expectFirstPage, expectPages, expectX, expectY, expectW, expectH;
    };
    // A width, height or depth of 0 means up to the end, and larger values are clipped: 100 from x
    // = 10 leaves 50 - 10 = 40 columns. A start page of 12 in a stack of ten falls back to 0
    // instead of failing.
    const Row rows[] = {
        {"pages 2..4, whole pages", 0, 0, 2, 0, 0, 3, 2, 3, 0, 0, 50, 50},
        {"rectangle, all pages", 10, 10, 0, 100, 100, 0, 0, 10, 10, 10, 40, 40},
        {"depth 0 runs to the end", 0, 0, 7, 0, 0, 0, 7, 3, 0, 0, 50, 50},
        {"z beyond the stack becomes 0", 5, 0, 12, 10, 0, 2, 0, 2, 5, 0, 10, 50},
        {"everything", 0, 0, 0, 50, 50, 10, 0, 10, 0, 0, 50, 50},
    };
    const DImageStack original = makeStack(10, 50, 50);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        DImageStack stack(original);
        resetProbe(&stack);
        ASSERT_TRUE(stack.roi(r.x, r.y, r.z, r.width, r.height, r.depth));
        g_probed = nullptr;
        ASSERT_EQ(stack.size(), r.expectPages);
        // If whole pages remain, roi() only drops pages: it makes no report, and the kept pages go
        // on sharing the original bitmaps. Otherwise there is one report for each kept page.
        const bool cut = r.expectW != 50 || r.expectH != 50;
        EXPECT_EQ(g_reports.size(), cut ? size_t(r.expectPages) : 0u);
        for (unsigned i = 0; i < r.expectPages; ++i) {
            const DImage &page = stack.imageAt(i);
            const DImage &source = original.imageAt(r.expectFirstPage + i);
            ASSERT_EQ(page.width(), r.expectW);
            ASSERT_EQ(page.height(), r.expectH);
            if (!cut) {
                EXPECT_EQ(page.bitmap(), source.bitmap());
            }
            // The first and last sample together fix the origin and the extent of the cut.
            EXPECT_EQ(sampleAt<uint8_t>(page, 0, 0, 0), sampleAt<uint8_t>(source, 0, r.expectX, r.expectY));
            EXPECT_EQ(sampleAt<uint8_t>(page, 0, r.expectW - 1, r.expectH - 1),
                      sampleAt<uint8_t>(source, 0, r.expectX + r.expectW - 1, r.expectY + r.expectH - 1));
        }
    }
}

TEST(DImageStackRegion, RoiCopy)
{
    const DImageStack stack = makeStack(10, 64, 64);
    // The negative x is moved to 0 without shortening the width, so 20 columns remain. Page 0.6
    // rounds to 1, and the depth of 100 is clipped to the nine pages left.
    const DImageStack part = stack.roiCopy(-5, 0, 0.6, 20, 20, 100);
    ASSERT_EQ(part.size(), 9u);
    for (unsigned i = 0; i < 9; ++i) {
        ASSERT_EQ(part.imageAt(i).width(), 20u);
        ASSERT_EQ(part.imageAt(i).height(), 20u);
        EXPECT_EQ(sampleAt<uint8_t>(part.imageAt(i), 0, 19, 19),
                  sampleAt<uint8_t>(stack.imageAt(i + 1), 0, 19, 19));
    }

    const DImageStack whole = stack.roiCopy(0, 0, 0, 64, 64, 10);
    ASSERT_EQ(whole.size(), 10u);
    // Even a region that covers everything gets pixels of its own, unlike roi(), which keeps
    // shared bitmaps.
    EXPECT_NE(whole.imageAt(3).bitmap(), stack.imageAt(3).bitmap());
    EXPECT_EQ(planeData<uint8_t>(whole.imageAt(3), 0), planeData<uint8_t>(stack.imageAt(3), 0));

    // Rounded to the nearest page and pixel; NaN counts as 0.
    const DImageStack rounded = stack.roiCopy(2.5, std::nan(""), 8.4, 3.4, 1e12, 1e12);
    ASSERT_EQ(rounded.size(), 2u);
    // Start x 2.5 rounds up to 3, as the sample check below shows; page 8.4 becomes 8 and width
    // 3.4 becomes 3. The huge height and depth are clipped to 64 rows and two pages.
    EXPECT_EQ(rounded.imageAt(0).width(), 3u);
    EXPECT_EQ(rounded.imageAt(0).height(), 64u);
    EXPECT_EQ(sampleAt<uint8_t>(rounded.imageAt(0), 0, 0, 0), sampleAt<uint8_t>(stack.imageAt(8), 0, 3, 0));

    EXPECT_EQ(DImageStack().roiCopy(0, 0, 0, 1, 1, 1).size(), 0u);
}

// Pages of mixed sizes are refused by everything that walks across pages.
TEST(DImageStackRegion, MixedPageSizesAreRefused)
{
    DImageStack stack = makeStack(3, 50, 50);
    stack.appendPage(makePage<uint8_t>(40, 30, 1, 9));
    const DImageStack before(stack);

    // The rectangle ends at 30 x 30 and so fits even the 40 x 30 page; the refusal is due to the
    // mixed sizes alone. The stack must keep all its bitmaps, as no page may be cut before the
    // check.
    EXPECT_FALSE(stack.roi(10, 10, 0, 20, 20, 0));
    ASSERT_EQ(stack.size(), 4u);
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(stack.imageAt(i).bitmap(), before.imageAt(i).bitmap());
    EXPECT_EQ(stack.roiCopy(0, 0, 0, 20, 20, 4).size(), 0u);
    EXPECT_TRUE(stack.xzSlice(45).isEmpty());
    EXPECT_TRUE(stack.yzSlice(45).isEmpty());
    // resize() is called without a result to test, so the unchanged page count has to show that it
    // was refused.
    stack.resize(0, 0, 8, 1, false);
    EXPECT_EQ(stack.size(), 4u);

    // A page with other channels counts too: its rows have another layout.
    DImageStack channels = makeStack(2, 8, 8);
    channels.appendPage(makePage<uint8_t>(8, 8, 2, 5));
    EXPECT_TRUE(channels.xzSlice(1).isEmpty());
}

// ---- slices and projections ---------------------------------------------------------------------

TEST(DImageStackSlices, RowsAndColumnsAcrossPages)
{
    DImageStack stack;
    for (unsigned i = 0; i < 4; ++i)
        stack.appendPage(makePage<uint16_t>(6, 5, 2, i, 2));

    // A slice has one row per page: xzSlice(3) takes row 3 of each 6 x 5 page and gives 6 x 4.
    // yzSlice(4) takes column 4, and the page height of 5 becomes its width.
    const DImage xz = stack.xzSlice(3);
    ASSERT_EQ(xz.width(), 6u);
    ASSERT_EQ(xz.height(), 4u);
    ASSERT_EQ(xz.channels(), 2u);
    EXPECT_EQ(xz.pixelType(), 2u);
    EXPECT_TRUE(xz.tags().empty());
    const DImage yz = stack.yzSlice(4);
    ASSERT_EQ(yz.width(), 5u);
    ASSERT_EQ(yz.height(), 4u);
    for (unsigned c = 0; c < 2; ++c)
        for (unsigned page = 0; page < 4; ++page) {
            for (unsigned x = 0; x < 6; ++x)
                EXPECT_EQ(sampleAt<uint16_t>(xz, c, x, page), sampleAt<uint16_t>(stack.imageAt(page), c, x, 3));
            for (unsigned y = 0; y < 5; ++y)
                EXPECT_EQ(sampleAt<uint16_t>(yz, c, y, page), sampleAt<uint16_t>(stack.imageAt(page), c, 4, y));
        }

    // Row 5 and column 6 are each one past the end of a 6 x 5 page.
    EXPECT_TRUE(stack.xzSlice(5).isEmpty());
    EXPECT_TRUE(stack.yzSlice(6).isEmpty());
    EXPECT_TRUE(DImageStack().xzSlice(0).isEmpty());
}

TEST(DImageStackSlices, Projections)
{
    DImageStack stack;
    const float values[3][2] = {{1.5f, -4.0f}, {0.25f, 8.0f}, {-2.0f, 3.0f}};
    for (const auto &v : values) {
        DImage page(2, 1, 32, 1);
        // A depth of 32 alone does not say that the samples are float. Compared as unsigned
        // integers, the sign bit would rank -4.0 above 8.0.
        page.bitmap()->info.pixelType = 3;
        std::memcpy(page.plane(0), v, sizeof v);
        stack.appendPage(page);
    }
    const DImage high = stack.maxProjection();
    const DImage low = stack.minProjection();
    ASSERT_EQ(high.pixelType(), 3u);
    ASSERT_EQ(high.depth(), 32u);
    // Extremes are found per pixel across the pages: 1.5, 0.25 and -2 at x = 0, and -4, 8 and 3 at
    // x = 1.
    EXPECT_EQ(sampleAt<float>(high, 0, 0, 0), 1.5f);
    EXPECT_EQ(sampleAt<float>(high, 0, 1, 0), 8.0f);
    EXPECT_EQ(sampleAt<float>(low, 0, 0, 0), -2.0f);
    EXPECT_EQ(sampleAt<float>(low, 0, 1, 0), -4.0f);
    // The source pages are untouched.
    EXPECT_EQ(sampleAt<float>(stack.imageAt(0), 0, 1, 0), -4.0f);
    EXPECT_TRUE(DImageStack().maxProjection().isEmpty());
}

// ---- histograms ------------------------------------------------------------------------------------

TEST(DImageStackHistograms, CountsEveryPage)
{
    DImageStack stack;
    for (uint8_t value : {uint8_t(10), uint8_t(20)}) {
        DImage page(4, 2, 8, 2);
        page.fill(value);
        stack.appendPage(page);
    }
    DHistogramList list;
    ASSERT_TRUE(histogramsFromStack(list, stack));
    // The list has one entry per channel, not per page; each sums both pages, with eight pixels of
    // value 10 and eight of value 20.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].binCount(10), 8u);
    EXPECT_EQ(list[1].binCount(20), 8u);

    // One-channel mask: only the left half of each page counts.
    DImage mask(4, 2, 8, 1);
    for (unsigned y = 0; y < 2; ++y)
        for (unsigned x = 0; x < 2; ++x)
            mask.plane(0)[y * 4 + x] = 200;
    // The single mask is applied to both pages and both channels. It marks two of four columns in
    // two rows, so four pixels count per page.
    ASSERT_TRUE(histogramsFromStack(list, stack, mask));
    EXPECT_EQ(list[0].binCount(10), 4u);
    EXPECT_EQ(list[1].binCount(20), 4u);

    DImageStack maskStack;
    maskStack.appendPage(mask);
    maskStack.appendPage(DImage(4, 2, 8, 1));  // all zero: page 1 counts nothing
    // In a mask stack, mask i belongs to page i, so the zero second mask removes the value 20
    // altogether.
    ASSERT_TRUE(histogramsFromStack(list, stack, maskStack));
    EXPECT_EQ(list[0].binCount(10), 4u);
    EXPECT_EQ(list[0].binCount(20), 0u);
}

TEST(DImageStackHistograms, UnusableMasksLeaveTheListAlone)
{
    DImageStack stack = makeStack(2, 4, 2, 3);
    DHistogramList list;
    ASSERT_TRUE(histogramsFromStack(list, stack));
    const DHistogramList before = list;
    // Each mask breaks one condition: 16-bit depth, two channels against the stack's three, wrong
    // height, wrong width, and no image at all. The list is filled beforehand, so that an early
    // overwrite would be noticed.
    const DImage masks[] = {DImage(4, 2, 16, 1), DImage(4, 2, 8, 2), DImage(4, 3, 8, 1),
                            DImage(3, 2, 8, 1), DImage()};
    for (const DImage &mask : masks) {
        EXPECT_FALSE(histogramsFromStack(list, stack, mask));
        ASSERT_EQ(list.size(), before.size());
        EXPECT_EQ(list[0].bins(), before[0].bins());
    }
    // One mask page for two stack pages: the count has to match too.
    DImageStack shortMasks;
    shortMasks.appendPage(DImage(4, 2, 8, 1));
    EXPECT_FALSE(histogramsFromStack(list, stack, shortMasks));
}

TEST(DImageStackHistograms, FloatRangeSpansAllPages)
{
    DImageStack stack;
    for (float base : {-1.0f, 5.0f}) {
        DImage page(2, 1, 32, 1);
        page.bitmap()->info.pixelType = 3;
        float *p = reinterpret_cast<float *>(page.plane(0));
        p[0] = base;
        p[1] = base + 1.0f;
        stack.appendPage(page);
    }
    DHistogramList list;
    ASSERT_TRUE(histogramsFromStack(list, stack));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].min(), -1.0);
    EXPECT_EQ(list[0].max(), 6.0);
    // The samples are -1, 0, 5 and 6. Over the joint range only -1 falls into the first bin and 6
    // into the last. A separate range for each page would put all four at the ends.
    EXPECT_EQ(list[0].binCount(0) + list[0].binCount(list[0].numBins() - 1), 2u);
}

// ---- resizing ------------------------------------------------------------------------------------

TEST(DImageStackResize, ZFromTenToTwentyPages)
{
    DImageStack stack;
    for (unsigned i = 0; i < 10; ++i)
        stack.appendPage(makePage<uint8_t>(12, 9, 2, i * 3));
    // Shares the old bitmaps with the stack, so it is a usable reference only as long as resize()
    // builds new pages instead of writing into these.
    const DImageStack before(stack);
    resetProbe(&stack);
    stack.resize(0, 0, 20, 1, false);
    g_probed = nullptr;

    ASSERT_EQ(stack.size(), 20u);
    // Z is interpolated one image row at a time, so the reports count the nine rows, not the
    // pages, and start at 0.
    ASSERT_EQ(g_reports.size(), 9u);
    EXPECT_EQ(g_reports[8], std::make_pair(8u, 9u));
    EXPECT_EQ(g_texts[0], "Interpolating Z");
    // Row r of page k is row k of the XZ slice r resampled to 20 rows.
    for (unsigned r = 0; r < 9; ++r) {
        const DImage along = before.xzSlice(r).resample(12, 20, 1, false);
        for (unsigned k = 0; k < 20; ++k) {
            const DImage &page = stack.imageAt(k);
            ASSERT_EQ(page.width(), 12u);
            ASSERT_EQ(page.channels(), 2u);
            for (unsigned c = 0; c < 2; ++c)
                for (unsigned x = 0; x < 12; ++x)
                    ASSERT_EQ(sampleAt<uint8_t>(page, c, x, r), sampleAt<uint8_t>(along, c, x, k))
                        << "row " << r << " page " << k;
        }
    }
    // The new pages are independent of each other.
    EXPECT_NE(stack.imageAt(0).bitmap(), stack.imageAt(1).bitmap());
}

TEST(DImageStackResize, XYEveryPage)
{
    DImageStack stack = makeStack(3, 40, 20);
    resetProbe(&stack);
    // With the aspect ratio kept, the height left at 0 follows from the width: 20 * 10 / 40 = 5.
    // The depth of 0 leaves the three pages as they are.
    stack.resize(10, 0, 0, 1, true);
    g_probed = nullptr;
    ASSERT_EQ(stack.size(), 3u);
    EXPECT_EQ(g_reports.size(), 3u);
    EXPECT_EQ(g_texts[0], "Interpolating X/Y");
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(stack.imageAt(i).width(), 10u);
        EXPECT_EQ(stack.imageAt(i).height(), 5u);
    }
    // The page's own size and a zero request change nothing.
    const ImageBitmap *page0 = stack.imageAt(0).bitmap();
    stack.resize(10, 5, 3, 1, true);
    stack.resize(0, 0, 0, 1, true);
    EXPECT_EQ(stack.imageAt(0).bitmap(), page0);
}

} // namespace
