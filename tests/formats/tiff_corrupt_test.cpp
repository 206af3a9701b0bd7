// Hostile TIFF files: small mutations of good files written in the test, each
// named after its fault. Every one must fail clearly or read safely; none may
// crash, hang or hand out uninitialised samples.

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>

#include "tiff_fixture.h"
#include "tiff_mutation.h"
#include "tiffinternal.h"

namespace {

std::vector<uint8_t> goodFile(uint16_t compression = COMPRESSION_NONE, uint32_t pages = 1)
{
    std::vector<TiffPagePlan> plans;
    for (uint32_t p = 0; p < pages; ++p) {
        TiffPagePlan plan;
        plan.width = 64;
        plan.height = 64;
        plan.rowsPerStrip = 8;
        plan.compression = compression;
        plan.samples = rampBytes(64 * 64, 3 + p);
        plan.extraFields = [](TIFF *tif) { TIFFSetField(tif, TIFFTAG_SOFTWARE, "good file"); };
        plans.push_back(plan);
    }
    return writeTiffFixture(plans, "wl");
}

// A 100-row page in strips of 40 rows (three strips) whose RowsPerStrip
// was then lowered to 3: the layout needs 34 strips, the tables hold 3.
std::vector<uint8_t> rowsPerStripLowered()
{
    TiffPagePlan plan;
    plan.width = 32;
    plan.height = 100;
    plan.rowsPerStrip = 40;
    plan.samples = rampBytes(32 * 100, 7);
    std::vector<uint8_t> b = writeTiffFixture({plan});
    setValue(b, TIFFTAG_ROWSPERSTRIP, 3);
    return b;
}

// A 4-row page in one strip whose height was then raised to 256 (a long
// description keeps the file larger than the claimed page).
std::vector<uint8_t> heightRaisedPastItsStrip()
{
    TiffPagePlan plan;
    plan.width = 4;
    plan.height = 4;
    plan.samples = rampBytes(16, 5);
    plan.extraFields = [](TIFF *tif) {
        TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, std::string(2000, 'd').c_str());
    };
    std::vector<uint8_t> b = writeTiffFixture({plan});
    setValue(b, TIFFTAG_IMAGELENGTH, 256);
    return b;
}

// A 64-pixel-wide 1-bit CCITT page (a few bytes of data) whose height was
// then raised to `height`, in one strip: the decoder runs out of data.
std::vector<uint8_t> faxPageTaller(uint32_t height)
{
    TiffPagePlan plan;
    plan.width = 64;
    plan.height = 8;
    plan.bitsPerSample = 1;
    plan.photometric = PHOTOMETRIC_MINISWHITE;
    plan.compression = COMPRESSION_CCITTFAX4;
    plan.samples.assign(8 * 8, 0);
    std::vector<uint8_t> b = writeTiffFixture({plan});
    // Both as LONGs: the writer stored SHORTs, which cannot hold the new values.
    for (const uint16_t tag : {uint16_t(TIFFTAG_IMAGELENGTH), uint16_t(TIFFTAG_ROWSPERSTRIP)}) {
        const size_t at = entryOffset(b, tag);
        put16(b, at + 2, TIFF_LONG);
        put32(b, at + 8, tag == TIFFTAG_IMAGELENGTH ? height : 0xFFFFFFFFu);
    }
    return b;
}

struct Outcome {
    bool opened;
    int read;
    std::string errors;
};

Outcome readMutated(const std::vector<uint8_t> &bytes, uint32_t page = 0)
{
    TiffBytesReader reader(bytes);
    Outcome outcome{reader.opened(), 1, std::string()};
    if (outcome.opened)
        outcome.read = reader.read(page);
    outcome.errors = TiffBytesReader::errors();
    return outcome;
}

TEST(TiffCorrupt, MutationsFailWithTheirReason)
{
    const struct {
        const char *fault;
        std::function<std::vector<uint8_t>()> file;
        bool opens;
        const char *error;
    } cases[] = {
        {"too many samples per pixel",
         [] {
             TiffPagePlan plan;
             plan.width = 1;
             plan.height = 1;
             plan.samplesPerPixel = 600;
             plan.samples.assign(600, 1);
             return writeTiffFixture({plan});
         },
         true, "600 samples per pixel"},
        {"strip running past the end of the file",
         [] {
             std::vector<uint8_t> b = goodFile();
             setElement(b, TIFFTAG_STRIPOFFSETS, 7, static_cast<uint32_t>(b.size() - 100));
             return b;
         },
         true, "strip 7 cannot be decoded"},
        {"uncompressed page larger than its file",
         [] {
             std::vector<uint8_t> b = goodFile();
             setValue(b, TIFFTAG_IMAGEWIDTH, 40000);
             setValue(b, TIFFTAG_IMAGELENGTH, 40000);
             return b;
         },
         true, "TIFF: page 0 claims 1600000000 bytes, but the file has"},
        {"compressed page claiming more than the ratio allows",
         [] {
             std::vector<uint8_t> b = goodFile(COMPRESSION_LZW);
             setValue(b, TIFFTAG_IMAGEWIDTH, 40000);
             setValue(b, TIFFTAG_IMAGELENGTH, 40000);
             return b;
         },
         true, "compressed data may claim up to 10000 times that"},
        {"strip tables shorter than the rows per strip need", rowsPerStripLowered, true,
         "the strip offset table holds 3 entries where the layout needs 34"},
        {"height raised past the one strip", heightRaisedPastItsStrip, true,
         "the strip offset table holds 1 entries where the layout needs 64"},
        // Its widened size (a byte per pixel: 2 GB) counts, not its 254 MB of packed bits.
        {"tiny fax file claiming 31.8 million rows", [] { return faxPageTaller(31800000); }, true,
         "TIFF: page 0 claims 2035200000 bytes, but the file has"},
        {"fax data ending before the page does", [] { return faxPageTaller(5000); }, true,
         "page 0: strip 0 cannot be decoded (Fax4Decode: Premature"},
        {"unsupported depth",
         [] {
             std::vector<uint8_t> b = goodFile();
             setValue(b, TIFFTAG_BITSPERSAMPLE, 10);
             return b;
         },
         true, "10 bits per sample"},
        {"first directory outside the file",
         [] {
             std::vector<uint8_t> b = goodFile();
             put32(b, 4, 0x7FFFFFF0);
             return b;
         },
         false, "TIFF: cannot open"},
        {"second page directory outside the file",
         [] {
             std::vector<uint8_t> b = goodFile(COMPRESSION_NONE, 2);
             put32(b, ifdOffset(b, 0) + 2 + get16(b, ifdOffset(b, 0)) * 12, 0x7FFFFFF0);
             return b;
         },
         true, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        const std::vector<uint8_t> bytes = c.file();
        ASSERT_FALSE(bytes.empty());
        const Outcome outcome = readMutated(bytes);
        EXPECT_EQ(outcome.opened, c.opens) << outcome.errors;
        if (c.error) {
            EXPECT_NE(outcome.read, 0);
            EXPECT_NE(outcome.errors.find(c.error), std::string::npos) << outcome.errors;
        } else {
            EXPECT_EQ(outcome.read, 0) << outcome.errors;
        }
    }
}

TEST(TiffCorrupt, TruncatedStripLeavesTheRestOfThePageZero)
{
    std::vector<uint8_t> b = goodFile();
    // Strip 3 (rows 24 to 31) starts 100 bytes before the end of the file.
    setElement(b, TIFFTAG_STRIPOFFSETS, 3, static_cast<uint32_t>(b.size() - 100));
    TiffBytesReader reader(b);
    ASSERT_TRUE(reader.opened());
    EXPECT_EQ(reader.read(), 1);
    ASSERT_NE(reader.plane(0), nullptr);
    EXPECT_EQ(reader.plane(0)[23 * 64 + 1], static_cast<uint8_t>((23 * 64 + 1) * 3));
    for (uint32_t i = 24 * 64; i < 64 * 64; ++i)
        ASSERT_EQ(reader.plane(0)[i], 0) << i;
}

// `bytes` of samples (a ramp, then zeros) as a zlib stream; with `beyond`
// more zeros the data run past the chunk they are stored for, in one long
// run across its end.
std::vector<uint8_t> deflateChunk(size_t bytes, size_t beyond = 0)
{
    std::vector<uint8_t> data = rampBytes(bytes / 2, 7);
    data.resize(bytes + beyond, 0);
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::vector<uint8_t> out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 6), Z_OK);
    out.resize(size);
    return out;
}

TiffPagePlan deflatePage(uint32_t width, uint32_t height, uint16_t samples, uint16_t bits,
                         std::vector<std::vector<uint8_t>> chunks)
{
    TiffPagePlan plan;
    plan.width = width;
    plan.height = height;
    plan.samplesPerPixel = samples;
    plan.bitsPerSample = bits;
    plan.photometric = samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    plan.compression = COMPRESSION_ADOBE_DEFLATE;
    plan.rawChunks = std::move(chunks);
    return plan;
}

TEST(TiffCorrupt, DeflateDataRunningPastTheirChunkFailThePage)
{
    // libtiff answers such a chunk as decoded, having written it only up to
    // the run that crosses its end: the rest would be whatever the buffer held.
    TiffPagePlan tile = deflatePage(16, 16, 1, 16, {deflateChunk(512, 300)});
    tile.tileWidth = 16;
    tile.tileHeight = 16;
    const struct {
        const char *path;
        TiffPagePlan plan;
        const char *error;
    } cases[] = {
        {"tile", tile, "page 0: tile 0 cannot be decoded"},
        {"strip of one channel, decoded in the plane", deflatePage(16, 16, 1, 8, {deflateChunk(256, 300)}),
         "page 0: strip 0 cannot be decoded"},
        {"strip of RGB samples, decoded in a buffer", deflatePage(16, 8, 3, 8, {deflateChunk(384, 300)}),
         "page 0: strip 0 cannot be decoded"},
        {"2-bit strip, converted to RGB by libtiff", deflatePage(16, 4, 1, 2, {deflateChunk(16, 300)}),
         "page 0: strip 0 cannot be decoded"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        TiffBytesReader reader(writeTiffFixture({c.plan}));
        ASSERT_TRUE(reader.opened()) << TiffBytesReader::errors();
        EXPECT_EQ(reader.read(), 1);
        EXPECT_NE(TiffBytesReader::errors().find(c.error), std::string::npos) << TiffBytesReader::errors();
        EXPECT_TRUE(planesAreZero(reader));
    }
}

TEST(TiffCorrupt, LastDeflateStripMayHoldAWholeStripsRows)
{
    // Ten rows in strips of eight: the last strip's data hold eight rows, of
    // which the page takes two.
    TiffPagePlan plan = deflatePage(8, 10, 1, 8, {deflateChunk(64), deflateChunk(64)});
    plan.rowsPerStrip = 8;
    TiffBytesReader reader(writeTiffFixture({plan}));
    ASSERT_TRUE(reader.opened());
    ASSERT_EQ(reader.read(), 0) << TiffBytesReader::errors();
    const std::vector<uint8_t> strip = rampBytes(32, 7);
    for (uint32_t i = 0; i < 80; ++i)
        ASSERT_EQ(reader.plane(0)[i], i % 64 < 32 ? strip[i % 64] : 0) << i;
}

TEST(TiffCorrupt, FailedFaxPageStopsAtItsStrip)
{
    // CCITT data that fail on row 0 of a page of many one-bit samples per
    // pixel: libtiff fills the rows in and only warns. Nothing of that fill
    // may be de-interleaved into the planes.
    TiffPagePlan plan;
    plan.width = 4096;
    plan.height = 2;
    plan.samplesPerPixel = 179;
    plan.bitsPerSample = 1;
    plan.samples.assign(4096 / 8 * 179 * 2, 0);
    std::vector<uint8_t> b = writeTiffFixture({plan});
    setValue(b, TIFFTAG_COMPRESSION, COMPRESSION_CCITTRLE);
    setValue(b, TIFFTAG_STRIPBYTECOUNTS, 8);
    TiffBytesReader reader(b);
    ASSERT_TRUE(reader.opened());
    EXPECT_EQ(reader.read(), 1);
    EXPECT_NE(TiffBytesReader::errors().find("page 0: strip 0 cannot be decoded (Fax3DecodeRLE: Premature"),
              std::string::npos)
        << TiffBytesReader::errors();
    EXPECT_TRUE(planesAreZero(reader));
}

TEST(TiffCorrupt, LongDirectoryChainsKeepEveryPage)
{
    const struct {
        const char *name;
        uint32_t copies;
        uint32_t pages;
    } cases[] = {{"1,000 directories", 999, 1000}, {"past a 16-bit count", 70000, 70001}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TiffBytesReader reader(withChainedCopies(goodFile(), c.copies));
        ASSERT_TRUE(reader.opened()) << TiffBytesReader::errors();
        EXPECT_EQ(reader.pages(), c.pages);
        EXPECT_EQ(reader.pageInfo(c.pages - 1).width, 64u);
        ASSERT_EQ(reader.read(c.pages - 1), 0) << TiffBytesReader::errors();
        EXPECT_EQ(reader.plane(0)[64 * 64 - 1], static_cast<uint8_t>((64 * 64 - 1) * 3));
        EXPECT_EQ(reader.read(c.pages), 1);
        EXPECT_EQ(reader.pageInfo(c.pages).width, 0u);
    }
}

TEST(TiffCorrupt, DirectoryChainsThatLoopBackEnd)
{
    // The last of three directories points back to the second, and a
    // single directory points to itself.
    std::vector<uint8_t> loop = goodFile(COMPRESSION_NONE, 3);
    const size_t second = ifdOffset(loop, 1);
    const size_t third = ifdOffset(loop, 2);
    put32(loop, third + 2 + get16(loop, third) * 12, static_cast<uint32_t>(second));
    std::vector<uint8_t> self = goodFile();
    const size_t first = ifdOffset(self, 0);
    put32(self, first + 2 + get16(self, first) * 12, static_cast<uint32_t>(first));

    const struct {
        const char *fault;
        const std::vector<uint8_t> &bytes;
        uint32_t pages;
    } cases[] = {{"loop to an earlier directory", loop, 3}, {"directory pointing to itself", self, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        TiffBytesReader reader(c.bytes);
        ASSERT_TRUE(reader.opened()) << TiffBytesReader::errors();
        EXPECT_EQ(reader.pages(), c.pages);
        EXPECT_EQ(tiffState(&reader.handle())->ifdChain.ifds.size(), c.pages);
        for (uint32_t p = 0; p < c.pages; ++p)
            EXPECT_EQ(reader.read(p), 0) << TiffBytesReader::errors();
        EXPECT_EQ(reader.read(c.pages), 1);
    }
}

TEST(TiffCorrupt, OwnDirectoryReaderStaysInsideTheFile)
{
    // The file is changed under an open handle, so the own reader sees the
    // faults whatever libtiff would have made of them.
    const struct {
        const char *fault;
        std::function<void(std::vector<uint8_t> &)> mutate;
        size_t directories;
    } cases[] = {
        {"tag count of a gigabyte",
         [](std::vector<uint8_t> &b) { put32(b, entryOffset(b, TIFFTAG_SOFTWARE) + 4, 0x40000000); }, 2},
        {"more entries than the file holds",
         [](std::vector<uint8_t> &b) { put16(b, ifdOffset(b, 1), 60000); }, 2},
        {"directory pointing to itself",
         [](std::vector<uint8_t> &b) {
             const size_t first = ifdOffset(b, 0);
             put32(b, first + 2 + get16(b, first) * 12, static_cast<uint32_t>(first));
         },
         1},
        {"header offset beyond the file", [](std::vector<uint8_t> &b) { put32(b, 4, 0xFFFFFFF0u); }, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        TiffBytesReader reader(goodFile(COMPRESSION_NONE, 2));
        ASSERT_TRUE(reader.opened());
        c.mutate(reader.bytes());
        TIFF *tif = tiffState(&reader.handle())->tif;
        const TiffIfdChain chain = readTiffIfdChain(tif);
        ASSERT_EQ(chain.ifds.size(), c.directories);
        size_t entries = 0;
        for (const TiffIfd &ifd : chain.ifds)
            entries += ifd.entries.size();
        EXPECT_LE(entries * 12, reader.bytes().size());
        TiffTagData data;
        const bool read = readIfdTagData(tif, chain, chain.ifds[0], TIFFTAG_SOFTWARE, &data);
        EXPECT_LE(data.bytes.size(), reader.bytes().size());
        if (read) {
            EXPECT_EQ(ifdTagText(tif, chain, chain.ifds[0], TIFFTAG_SOFTWARE), "good file");
        }
    }
}

} // namespace
