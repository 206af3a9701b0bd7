// Probing, opening, classification, the own directory reader and the write
// options of the TIFF codec.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

#include "testdata.h"
#include "tiff_fixture.h"
#include "tiffinternal.h"

namespace {

// Drives the TIFF codec through its own entry points and then looks inside the state it keeps.
// Most tests plan a small page, let writeTiffFixture turn it into bytes in the wanted byte order,
// and open those through TiffBytesReader as a stream, while FileHandle covers opening by path.
// After the open, tiffState gives the variant, the directory chain and the libtiff handle that the
// directory helpers need. A handle goes through create, open, use, close and destroy in that
// order, and a result of 0 means success throughout.
const CodecHeader *codec()
{
    return tiffCodecHeader();
}

// Plans a 4 by 3 page with one byte per pixel, hence the 12 ramp bytes. The extra callback can set
// further tags on the file being written; null adds none.
TiffPagePlan smallPage(std::function<void(TIFF *)> extra = nullptr)
{
    TiffPagePlan plan;
    plan.width = 4;
    plan.height = 3;
    plan.samples = rampBytes(12);
    plan.extraFields = std::move(extra);
    return plan;
}

// Opens a file by name through the codec.
struct FileHandle {
    explicit FileHandle(const std::string &path) : name(path)
    {
        h = codec()->createHandle();
        // The handle gets a bare pointer into name, so name must live as long as h, and a copied
        // or moved FileHandle would leave h pointing into the old object.
        h.fileName = name.c_str();
        result = codec()->open(&h, 0);
    }
    ~FileHandle()
    {
        // Runs after a failed open too, so close has to accept a handle that holds no state.
        codec()->close(&h);
        codec()->destroyHandle(&h);
    }
    std::string name;
    CodecHandle h;
    int result;
};

TEST(TiffOpen, ProbeRecognisesOnlyTheTiffSignatures)
{
    // The first row is one byte short of a signature, and the third shows that bytes after the
    // fourth do not matter. In 49 49 00 2A the magic number is in the wrong order for its byte
    // order mark, so it is refused.
    const struct {
        std::vector<uint8_t> bytes;
        int32_t expected;
    } cases[] = {
        {{0x49, 0x49, 0x2A}, -1},
        {{0x49, 0x49, 0x2A, 0x00}, 0},
        {{0x4D, 0x4D, 0x00, 0x2A, 0x00}, 0},
        {{0x50, 0x45, 0x00, 0x2A}, 0},
        {{0x45, 0x50, 0x2A, 0x00}, 0},
        {{0x4D, 0x4D, 0x00, 0x2B}, 0},
        {{0x49, 0x49, 0x2B, 0x00}, 0},
        {{0x49, 0x49, 0x00, 0x2A}, -1},
        {{0x42, 0x4D, 0x00, 0x00}, -1},
        {{0x00, 0x00, 0x00, 0x00}, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(codec()->probe(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.expected);
    // A null buffer is refused even though the length claims four bytes.
    EXPECT_EQ(codec()->probe(nullptr, 4), -1);
}

TEST(TiffOpen, FailedOpenReportsAndLeavesNothingOpen)
{
    // These four bytes pass the probe, but the header ends before the offset of the first
    // directory, so only the open can notice.
    TiffBytesReader headerOnly({0x49, 0x49, 0x2A, 0x00});
    EXPECT_FALSE(headerOnly.opened());
    EXPECT_NE(TiffBytesReader::errors().find("TIFF: cannot open"), std::string::npos);
    EXPECT_EQ(headerOnly.handle().codecParams, nullptr);
    EXPECT_EQ(headerOnly.handle().stream, nullptr);
    EXPECT_EQ(headerOnly.pages(), 0u);
    EXPECT_EQ(headerOnly.read(), 1);
    // close twice, then destroy (the reader's destructor) are harmless.
    codec()->close(&headerOnly.handle());
    codec()->close(&headerOnly.handle());

    FileHandle missing("/nonexistent/dir/none.tif");
    EXPECT_EQ(missing.result, 1);
    EXPECT_EQ(missing.h.codecParams, nullptr);
}

TEST(TiffOpen, FilesAreClassifiedByTheirFirstDirectory)
{
    const std::string ome = "<?xml version=\"1.0\"?><OME><Image ID=\"Image:0\"><Pixels SizeX=\"4\"/></Image></OME>";
    const std::string notOme = "<OME><Image ID=\"Image:0\"></Image></OME>";
    auto setBlock = [](uint32_t tag) {
        // The tag is captured by value because setBlock has returned by the time the fixture calls
        // this lambda.
        return [tag](TIFF *tif) {
            static const uint8_t block[16] = {1, 2, 3, 4};
            TIFFSetField(tif, tag, 16u, block);
        };
    };
    // One STK plane: its 24-byte UIC2 record is the rational and the 16
    // bytes of the LSM block written after it.
    auto setRational = [](TIFF *tif) {
        static const float values[1] = {1.0f};
        TIFFSetField(tif, 33629u, 1u, values);
    };
    // The rows with two marks fix the precedence: STK beats LSM (1, not 4), PSIA beats Fluoview
    // (2, not 3), and BigTIFF beats both OME text and the LSM tag (6). In the mode, l and b choose
    // the byte order and 8 makes a BigTIFF.
    const struct {
        const char *name;
        std::function<void(TIFF *)> extra;
        const char *mode;
        uint32_t variant;
        // A 16-byte block is too short for the PSIA header (its page has no
        // samples) and for the LSM block (one directory makes no page).
        bool readsAPage;
    } cases[] = {
        {"plain", nullptr, "wl", 0, true},
        {"STK and LSM tags", [&](TIFF *tif) { setRational(tif); setBlock(34412)(tif); }, "wl", 1, true},
        {"PSIA and Fluoview tags", [&](TIFF *tif) { setBlock(50435)(tif); setBlock(34361)(tif); }, "wb", 2, false},
        {"Fluoview", setBlock(34361), "wl", 3, true},
        {"LSM", setBlock(34412), "wb", 4, false},
        {"OME-TIFF", [&](TIFF *tif) { TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, ome.c_str()); }, "wl", 5, true},
        {"OME text without Pixels", [&](TIFF *tif) { TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, notOme.c_str()); }, "wl", 0, true},
        {"OME-TIFF text in a BigTIFF", [&](TIFF *tif) { TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, ome.c_str()); }, "w8", 6, true},
        {"LSM tag in a BigTIFF", setBlock(34412), "w8", 6, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TiffBytesReader reader(writeTiffFixture({smallPage(c.extra)}, c.mode));
        // The open must succeed for every row, since a bad vendor block only fails the later read.
        ASSERT_TRUE(reader.opened()) << TiffBytesReader::errors();
        EXPECT_EQ(reader.handle().subFormat, c.variant);
        EXPECT_EQ(tiffState(&reader.handle())->variant, c.variant);
        EXPECT_EQ(reader.read(), c.readsAPage ? 0 : 1) << TiffBytesReader::errors();
        if (c.readsAPage) {
            EXPECT_EQ(reader.info().width, 4u);
        }
    }
}

TEST(TiffOpen, SampleFilesAreClassified)
{
    KOV_SKIP_WITHOUT_TESTDATA();
    // Pages are not always directories: the 5z5t2c file counts 5 x 5 = 25 pages, so its two
    // channels share a page, as do the three of the 1z1t3c file.
    const struct {
        const char *file;
        uint32_t variant;
        uint32_t pages;
    } cases[] = {
        {"tiff-misc/multipage_rgb.tif", 0, 2},
        {"stk/movie.stk", 1, 2},
        {"psia/Park_20210916_034.tiff", 2, 1},
        {"lsm/test.lsm", 4, 1},
        {"ome-tiff/6x4y1z1t3c8b-swatch.ome.tiff", 5, 1},
        {"ome-tiff/18x24y5z5t2c8b-text.ome.tiff", 5, 25},
        {"bigtiff/hopper_bigtiff.tif", 6, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        FileHandle file(testDataPath(c.file));
        ASSERT_EQ(file.result, 0);
        EXPECT_EQ(file.h.subFormat, c.variant);
        EXPECT_EQ(codec()->pageCount(&file.h), c.pages);
    }
}

TEST(TiffOpen, StreamAndFileNameGiveTheSameFile)
{
    // This "wb" is libtiff's mode for a big-endian file; the one given to fopen below means
    // binary. Only the first page carries the software tag.
    const std::vector<uint8_t> bytes = writeTiffFixture(
        {smallPage([](TIFF *tif) { TIFFSetField(tif, TIFFTAG_SOFTWARE, "fixture"); }), smallPage()}, "wb");
    QTemporaryDir dir;
    const std::string path = dir.filePath("same.tif").toStdString();
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Closing flushes the bytes, which must be on disk before the codec opens the path.
    std::fclose(f);

    FileHandle byName(path);
    TiffBytesReader byStream(bytes);
    ASSERT_EQ(byName.result, 0);
    ASSERT_TRUE(byStream.opened());
    const TiffCodecState *a = tiffState(&byName.h);
    const TiffCodecState *b = tiffState(&byStream.handle());
    EXPECT_EQ(a->variant, b->variant);
    EXPECT_EQ(a->info.pages, 2u);
    EXPECT_EQ(b->info.pages, 2u);
    ASSERT_EQ(a->ifdChain.ifds.size(), 2u);
    ASSERT_EQ(b->ifdChain.ifds.size(), 2u);
    // The file is big-endian, so its values need swapping exactly when the host is not.
    EXPECT_TRUE(a->ifdChain.swapBytes == !hostIsBigEndian());
    EXPECT_EQ(ifdTagText(a->tif, a->ifdChain, a->ifdChain.ifds[0], TIFFTAG_SOFTWARE), "fixture");
    EXPECT_EQ(ifdTagText(b->tif, b->ifdChain, b->ifdChain.ifds[0], TIFFTAG_SOFTWARE), "fixture");
}

TEST(TiffOpen, OwnReaderGivesTheSameValuesInBothByteOrders)
{
    const double doubles[3] = {1.5, -2.25, 1e100};
    auto extra = [&](TIFF *tif) {
        TIFFSetField(tif, TIFFTAG_SOFTWARE, "abc");
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, 7, 9);
        // Four different bytes, so a missing or partial swap changes the value.
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0x01020304u);
        static std::vector<uint8_t> big(70000);
        // A period of 251 does not divide any power of two, so a block misplaced by a buffer-sized
        // step would not match.
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = static_cast<uint8_t>(i % 251);
        TIFFSetField(tif, 65000u, static_cast<uint32_t>(big.size()), big.data());
    };
    std::vector<TiffTagData> results[2];
    const char *modes[2] = {"wl", "wb"};
    for (int m = 0; m < 2; ++m) {
        TiffPagePlan plan = smallPage();
        plan.extraFields = [&](TIFF *tif) {
            extra(tif);
            TIFFSetField(tif, 33550u, 3u, doubles);  // GeoPixelScale, DOUBLE
        };
        TiffBytesReader reader(writeTiffFixture({plan}, modes[m]));
        ASSERT_TRUE(reader.opened());
        const TiffCodecState *s = tiffState(&reader.handle());
        const TiffIfd &ifd = s->ifdChain.ifds[0];
        // The order of this list fixes the indexes used after the loop: 0 subfile type, 1 page
        // number, 2 software, 3 doubles, 4 the large block.
        for (uint16_t tag : {uint16_t(TIFFTAG_SUBFILETYPE), uint16_t(TIFFTAG_PAGENUMBER), uint16_t(TIFFTAG_SOFTWARE), uint16_t(33550), uint16_t(65000)}) {
            TiffTagData data;
            EXPECT_TRUE(readIfdTagData(s->tif, s->ifdChain, ifd, tag, &data)) << tag;
            // The data is kept outside the loop because the reader and its directory chain end
            // with each pass.
            results[m].push_back(data);
        }
        // A missing tag is reported three ways: false, a type left at 0, and -1 from
        // ifdEntryValue.
        TiffTagData absent;
        EXPECT_FALSE(readIfdTagData(s->tif, s->ifdChain, ifd, 12345, &absent));
        EXPECT_EQ(absent.type, 0);
        EXPECT_EQ(ifdEntryValue(ifd, 12345), -1);
        EXPECT_EQ(ifdEntryValue(ifd, TIFFTAG_SUBFILETYPE), 0x01020304);
        EXPECT_EQ(ifdTagText(s->tif, s->ifdChain, ifd, TIFFTAG_SOFTWARE), "abc");
    }
    ASSERT_EQ(results[0].size(), results[1].size());
    for (size_t i = 0; i < results[0].size(); ++i) {
        EXPECT_EQ(results[0][i].type, results[1][i].type) << i;
        EXPECT_EQ(results[0][i].bytes, results[1][i].bytes) << i;
    }
    uint32_t subfile = 0;
    // Copying into a native integer shows that the bytes arrive in host order, whatever the file's
    // order was.
    std::memcpy(&subfile, results[0][0].bytes.data(), 4);
    EXPECT_EQ(subfile, 0x01020304u);
    uint16_t pageNumber[2] = {0, 0};
    std::memcpy(pageNumber, results[0][1].bytes.data(), 4);
    EXPECT_EQ(pageNumber[0], 7);
    EXPECT_EQ(pageNumber[1], 9);
    // The raw bytes keep the terminating zero that ifdTagText drops.
    EXPECT_EQ(results[0][2].bytes, (std::vector<uint8_t>{'a', 'b', 'c', 0}));
    double readDoubles[3];
    std::memcpy(readDoubles, results[0][3].bytes.data(), sizeof readDoubles);
    EXPECT_EQ(readDoubles[2], 1e100);
    // A block beyond libtiff's 65535-byte limit arrives whole.
    ASSERT_EQ(results[0][4].bytes.size(), 70000u);
    // The last byte is 69999 - 278 x 251 = 221, so a block cut short or padded with zeros fails
    // here.
    EXPECT_EQ(results[0][4].bytes[69999], 69999 % 251);
}

TEST(TiffOpen, WriteOptionsChooseTheCompression)
{
    // 5 is LZW, the default. An unknown value leaves the earlier choice alone: "none" followed by
    // "zip" stays 1. Matching is case-sensitive, and a doubled space keeps the value from being
    // recognised.
    const struct {
        const char *options;
        uint32_t compression;
    } cases[] = {
        {nullptr, 5},
        {"compression packbits", 32773},
        {"compression", 5},
        {"compression zip", 5},
        {"quality 80 compression none", 1},
        {"compression fax compression lzw", 5},
        {"compression none compression zip", 1},
        {"compression  none", 5},
        {"Compression none", 5},
    };
    for (const auto &c : cases) {
        CodecHandle h = initCodecHandle();
        h.options = c.options;
        parseTiffWriteOptions(&h);
        EXPECT_EQ(h.compression, c.compression) << (c.options ? c.options : "(null)");
    }
}

TEST(TiffOpen, WritingBigTiffItems)
{
    QTemporaryDir dir;
    // When writing, 6 and 7 ask for the BigTIFF forms of 0 and 5. The state keeps the plain
    // variant, 0 or 5, and the size shows only in the version byte, 0x2B instead of 0x2A.
    const struct {
        uint32_t subFormat;
        uint8_t version;
        uint32_t variant;
    } cases[] = {{0, 0x2A, 0}, {5, 0x2A, 5}, {6, 0x2B, 0}, {7, 0x2B, 5}};
    for (const auto &c : cases) {
        const std::string path = dir.filePath(QString("w%1.tif").arg(c.subFormat)).toStdString();
        CodecHandle h = codec()->createHandle();
        h.fileName = path.c_str();
        h.subFormat = c.subFormat;
        ASSERT_EQ(codec()->open(&h, 1), 0);
        EXPECT_EQ(tiffState(&h)->variant, c.variant);
        EXPECT_EQ(h.compression, 5u);
        // The file is closed before it is read back, so that the header has reached the disk.
        codec()->close(&h);
        codec()->destroyHandle(&h);
        FILE *f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        uint8_t header[4] = {0, 0, 0, 0};
        EXPECT_EQ(std::fread(header, 1, 4, f), 4u);
        std::fclose(f);
        // The version is a 16-bit number in the file's byte order: its low byte is at index 2
        // after 'I' and at index 3 otherwise.
        EXPECT_EQ(header[0] == 'I' ? header[2] : header[3], c.version) << c.subFormat;
    }
}

// Both hooks do the same work; the test tells them apart by address alone.
void *hookA(uint32_t size) { return std::malloc(size); }
void *hookB(uint32_t size) { return std::malloc(size); }
void *freeAny(void *block)
{
    std::free(block);
    return nullptr;
}

TEST(TiffOpen, DestroyingAHandleHandsTheCallbacksBack)
{
    const std::vector<uint8_t> bytes = writeTiffFixture({smallPage()});
    MemoryStream sa;
    MemoryStream sb;
    initMemoryStream(&sa, static_cast<uint32_t>(bytes.size()), bytes.data());
    initMemoryStream(&sb, static_cast<uint32_t>(bytes.size()), bytes.data());
    CodecHandle a = codec()->createHandle();
    CodecHandle b = codec()->createHandle();
    attachMemoryStream(&a, &sa);
    attachMemoryStream(&b, &sb);
    a.allocHook = hookA;
    a.freeHook = freeAny;
    b.allocHook = hookB;
    b.freeHook = freeAny;
    ASSERT_EQ(codec()->open(&a, 0), 0);
    ASSERT_EQ(codec()->open(&b, 0), 0);
    // The callbacks in force are those of the handle opened last. Destroying b brings back a's,
    // and destroying a, the last one, leaves none.
    EXPECT_EQ(codecCallbacks().allocHook, hookB);
    codec()->close(&b);
    codec()->destroyHandle(&b);
    EXPECT_EQ(codecCallbacks().allocHook, hookA);
    codec()->close(&a);
    codec()->destroyHandle(&a);
    EXPECT_EQ(codecCallbacks().allocHook, nullptr);
    // The streams are released last because the handles are attached to them until they are closed
    // and destroyed.
    releaseMemoryStream(&sa);
    releaseMemoryStream(&sb);
}

} // namespace
