// Strips and tiles decoded on the worker pool: the planes are byte for byte
// those of the one-thread loop and of libtiff's reads through a stream, on odd sizes, edge tiles, single rows and
// more threads than chunks; a chunk that cannot be decoded fails the page
// with the same message; an abort in the middle fails the page and leaves
// the rows it did not reach zero; strips over the file's header read the
// file's bytes on every handle.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kovparallel.h"
#include "tiff_fixture.h"
#include "tiff_mutation.h"
#include "tiffinternal.h"

namespace {

class ConfigScope {
public:
    explicit ConfigScope(unsigned threads) : m_saved(kov::parallelConfig())
    {
        kov::ParallelConfig config;
        config.threads = threads;
        config.minimumBandWork = 1;
        kov::setParallelConfig(config);
    }
    ~ConfigScope() { kov::setParallelConfig(m_saved); }

private:
    kov::ParallelConfig m_saved;
};

// The fixture's bytes in a file of their own, removed at the end.
class TempFile {
public:
    explicit TempFile(const std::vector<uint8_t> &bytes)
    {
        static int counter = 0;
        m_path = (std::filesystem::temp_directory_path()
                  / ("kov_tiff_parallel_" + std::to_string(::getpid()) + "_" + std::to_string(counter++)
                     + ".tif"))
                     .string();
        std::ofstream out(m_path, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~TempFile() { std::remove(m_path.c_str()); }
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

std::string g_errors;
int32_t collectError(uint32_t, const char *text)
{
    g_errors += text ? text : "";
    g_errors += "\n";
    return 0;
}

int g_abortAfter = -1;
int g_abortCalls = 0;
int32_t abortLater()
{
    return g_abortAfter >= 0 && ++g_abortCalls > g_abortAfter ? 1 : 0;
}

// Page 0 of the file read through the codec opened by name.
struct PageRead {
    int result = 1;
    std::string errors;
    ImageInfo info{};
    std::vector<std::vector<uint8_t>> planes;
};

PageRead readByName(const std::string &path, unsigned threads, int abortAfter = -1, uint32_t page = 0)
{
    ConfigScope scope(threads);
    PageRead read;
    g_errors.clear();
    g_abortAfter = abortAfter;
    g_abortCalls = 0;
    const CodecHeader *codec = tiffCodecHeader();
    CodecHandle handle = codec->createHandle();
    ImageBitmap bitmap;
    initBitmap(&bitmap);
    handle.fileName = path.c_str();
    handle.error = collectError;
    handle.testAbort = abortLater;
    handle.image = &bitmap;
    if (codec->open(&handle, 0) == 0) {
        read.result = codec->readPage(&handle, page);
        read.info = bitmap.info;
        for (uint32_t c = 0; c < bitmap.info.channels && bitmap.bits[c]; ++c) {
            const auto *p = static_cast<const uint8_t *>(bitmap.bits[c]);
            read.planes.emplace_back(p, p + planeSizeInBytes(bitmap.info));
        }
    }
    freeBitmapPlanes(&bitmap);
    codec->close(&handle);
    codec->destroyHandle(&handle);
    g_abortAfter = -1;
    read.errors = g_errors;
    return read;
}

// Samples that change with every byte, so a misplaced chunk shows.
std::vector<uint8_t> noise(size_t count, uint32_t seed)
{
    std::vector<uint8_t> bytes(count);
    uint32_t state = seed;
    for (uint8_t &b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

TiffPagePlan makePlan(uint32_t w, uint32_t h, uint16_t spp, uint16_t bits, uint16_t planar,
                      uint16_t compression, uint32_t rowsPerStrip, uint32_t tileW = 0, uint32_t tileH = 0)
{
    TiffPagePlan plan;
    plan.width = w;
    plan.height = h;
    plan.samplesPerPixel = spp;
    plan.bitsPerSample = bits;
    plan.planarConfig = planar;
    plan.compression = compression;
    plan.rowsPerStrip = rowsPerStrip;
    plan.tileWidth = tileW;
    plan.tileHeight = tileH;
    if (spp == 3 && bits == 8)
        plan.photometric = PHOTOMETRIC_RGB;
    const bool separate = planar == PLANARCONFIG_SEPARATE;
    plan.samples = noise(fixtureRowBytes(plan, !separate) * h * (separate ? spp : 1), w * 31 + h);
    return plan;
}

struct Case {
    const char *name;
    TiffPagePlan plan;
};

std::vector<Case> cases()
{
    const uint16_t contig = PLANARCONFIG_CONTIG;
    const uint16_t separate = PLANARCONFIG_SEPARATE;
    std::vector<Case> list = {
        {"strips u16 raw", makePlan(301, 257, 1, 16, contig, COMPRESSION_NONE, 7)},
        {"strips u16 lzw", makePlan(301, 257, 1, 16, contig, COMPRESSION_LZW, 7)},
        {"strips rgb deflate", makePlan(123, 95, 3, 8, contig, COMPRESSION_ADOBE_DEFLATE, 5)},
        {"strips separate packbits", makePlan(77, 61, 3, 16, separate, COMPRESSION_PACKBITS, 4)},
        {"strips 1-bit", makePlan(333, 41, 1, 1, contig, COMPRESSION_NONE, 3)},
        {"strips 12-bit lzw", makePlan(91, 37, 1, 12, contig, COMPRESSION_LZW, 2)},
        {"one row", makePlan(999, 1, 1, 8, contig, COMPRESSION_LZW, 1)},
        {"one row per strip", makePlan(5, 9, 1, 32, contig, COMPRESSION_NONE, 1)},
        {"tiles u16 raw", makePlan(300, 200, 1, 16, contig, COMPRESSION_NONE, 0, 64, 48)},
        {"tiles u16 lzw", makePlan(300, 200, 1, 16, contig, COMPRESSION_LZW, 0, 64, 48)},
        {"tiles rgb deflate", makePlan(130, 70, 3, 8, contig, COMPRESSION_DEFLATE, 0, 32, 16)},
        {"tiles separate", makePlan(90, 50, 2, 8, separate, COMPRESSION_PACKBITS, 0, 16, 16)},
        {"one tile row", makePlan(100, 1, 1, 8, contig, COMPRESSION_NONE, 0, 16, 16)},
    };
    // Horizontal differencing: the predictor runs inside each chunk's decode.
    TiffPagePlan predicted = makePlan(257, 131, 1, 16, contig, COMPRESSION_LZW, 0, 32, 32);
    predicted.extraFields = [](TIFF *tif) { TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL); };
    list.push_back({"tiles predictor", predicted});
    return list;
}

TEST(TiffParallel, SameBytesAsOneThread)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = writeTiffFixture({c.plan});
        ASSERT_FALSE(bytes.empty());
        const TempFile file(bytes);
        const PageRead expected = readByName(file.path(), 1);
        ASSERT_EQ(expected.result, 0) << expected.errors;
        ASSERT_FALSE(expected.planes.empty());
        // Through a stream every chunk goes through libtiff's own reads: the
        // rows read straight into the planes must be the same bytes.
        TiffBytesReader streamed(bytes);
        ASSERT_EQ(streamed.read(), 0) << TiffBytesReader::errors();
        for (uint32_t c = 0; c < expected.planes.size(); ++c)
            EXPECT_TRUE(std::equal(expected.planes[c].begin(), expected.planes[c].end(), streamed.plane(c)))
                << "channel " << c;
        for (unsigned threads : {7u, 300u}) {
            const PageRead read = readByName(file.path(), threads);
            EXPECT_EQ(read.result, 0) << threads << " threads: " << read.errors;
            EXPECT_EQ(read.planes, expected.planes) << threads << " threads";
        }
    }
}

TEST(TiffParallel, LaterPagesDecodeTheirOwnDirectory)
{
    // The workers' handles see the page's directory as the file's first;
    // its offset is written in either byte order, 4 or 8 bytes wide.
    std::vector<TiffPagePlan> pages;
    for (uint32_t p = 0; p < 3; ++p)
        pages.push_back(makePlan(301 + p, 257, 1, 16, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 7));
    for (const char *mode : {"wl", "wb", "w8l", "w8b"}) {
        SCOPED_TRACE(mode);
        const std::vector<uint8_t> bytes = writeTiffFixture(pages, mode);
        ASSERT_FALSE(bytes.empty());
        const TempFile file(bytes);
        std::vector<uint64_t> directories;
        if (TIFF *tif = TIFFOpen(file.path().c_str(), "r")) {
            do
                directories.push_back(TIFFCurrentDirOffset(tif));
            while (TIFFReadDirectory(tif));
            TIFFClose(tif);
        }
        ASSERT_EQ(directories.size(), pages.size());
        for (uint32_t page : {2u, 1u}) {
            std::string error;
            TIFF *tif = tiffOpenDescriptorAt(::open(file.path().c_str(), O_RDONLY), file.path().c_str(),
                                             directories[page], &error);
            ASSERT_NE(tif, nullptr) << page << ": " << error;
            uint32_t width = 0;
            TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
            EXPECT_EQ(width, pages[page].width) << page;
            tiffCloseFile(tif);

            const PageRead read = readByName(file.path(), 7, -1, page);
            ASSERT_EQ(read.result, 0) << page << ": " << read.errors;
            ASSERT_EQ(read.planes.size(), 1u);
            EXPECT_EQ(read.planes[0], pages[page].samples) << page;
        }
    }
}

TEST(TiffParallel, StripsOverTheHeaderReadAsOnOneThread)
{
    // Every strip of page 1 starts at byte 2, over the header's first
    // directory offset, which the workers' handles open as page 1's own.
    const std::vector<TiffPagePlan> pages = {makePlan(8, 8, 1, 8, PLANARCONFIG_CONTIG, COMPRESSION_NONE, 8),
                                             makePlan(64, 64, 1, 8, PLANARCONFIG_CONTIG, COMPRESSION_NONE, 1)};
    std::vector<uint8_t> bytes = writeTiffFixture(pages);
    ASSERT_FALSE(bytes.empty());
    for (uint32_t strip = 0; strip < 64; ++strip)
        setElement(bytes, TIFFTAG_STRIPOFFSETS, strip, 2, 1);
    const std::vector<uint8_t> row(bytes.begin() + 2, bytes.begin() + 2 + 64);
    const TempFile file(bytes);
    for (unsigned threads : {1u, 7u}) {
        const PageRead read = readByName(file.path(), threads, -1, 1);
        ASSERT_EQ(read.result, 0) << threads << " threads: " << read.errors;
        ASSERT_EQ(read.planes.size(), 1u);
        for (uint32_t y = 0; y < 64; ++y)
            ASSERT_TRUE(std::equal(row.begin(), row.end(), read.planes[0].begin() + y * 64))
                << threads << " threads, row " << y;
    }
}

// The first byte of each chunk's data: overwriting it makes LZW data
// undecodable (a code below 256 cannot follow the clear code as garbage).
std::vector<uint64_t> chunkOffsets(const std::vector<uint8_t> &bytes, bool tiled)
{
    std::vector<uint64_t> offsets;
    const TempFile file(bytes);
    TIFFSetErrorHandler(nullptr);
    if (TIFF *tif = TIFFOpen(file.path().c_str(), "r")) {
        const uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
        for (uint32_t i = 0; i < n; ++i)
            offsets.push_back(TIFFGetStrileOffset(tif, i));
        TIFFClose(tif);
    }
    return offsets;
}

TEST(TiffParallel, FailingChunksFailThePageAsOnOneThread)
{
    struct Damage {
        const char *name;
        TiffPagePlan plan;
        bool tiled;
        std::vector<uint32_t> broken;
        const char *message;
    };
    const std::vector<Damage> damages = {
        {"one tile", makePlan(300, 200, 1, 16, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 0, 64, 48), true,
         {13}, "tile 13 cannot be decoded"},
        {"two tiles", makePlan(300, 200, 1, 16, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 0, 64, 48), true,
         {19, 6}, "tile 6 cannot be decoded"},
        {"one strip", makePlan(301, 257, 1, 16, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 7), false,
         {30}, "strip 30 cannot be decoded"},
    };
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.name);
        std::vector<uint8_t> bytes = writeTiffFixture({d.plan});
        const std::vector<uint64_t> offsets = chunkOffsets(bytes, d.tiled);
        for (uint32_t chunk : d.broken) {
            ASSERT_LT(chunk, offsets.size());
            for (uint64_t i = 0; i < 8; ++i)
                bytes[offsets[chunk] + i] = 0xFF;
        }
        const TempFile file(bytes);
        const PageRead one = readByName(file.path(), 1);
        EXPECT_EQ(one.result, 1);
        EXPECT_NE(one.errors.find(d.message), std::string::npos) << one.errors;
        for (unsigned threads : {7u, 300u}) {
            const PageRead read = readByName(file.path(), threads);
            EXPECT_EQ(read.result, 1) << threads;
            EXPECT_NE(read.errors.find(d.message), std::string::npos) << threads << ": " << read.errors;
        }
    }
}

// Deflate chunks are finished by the codec (byte order, differencing) where
// that is simple: in either byte order, with and without the predictor, the
// pixels are those of the same page stored uncompressed.
TEST(TiffParallel, DeflateInEitherByteOrderReadsAsUncompressed)
{
    for (const uint16_t bits : {uint16_t(16), uint16_t(32), uint16_t(64)}) {
        for (const bool tiled : {false, true}) {
            // Strips of 7 rows over 23: the last one is short.
            TiffPagePlan plan = tiled ? makePlan(70, 23, 2, bits, PLANARCONFIG_CONTIG, COMPRESSION_NONE, 0, 32, 16)
                                      : makePlan(70, 23, 2, bits, PLANARCONFIG_CONTIG, COMPRESSION_NONE, 7);
            const TempFile plain(writeTiffFixture({plan}));
            const PageRead expected = readByName(plain.path(), 1);
            ASSERT_EQ(expected.result, 0) << expected.errors;
            plan.compression = COMPRESSION_ADOBE_DEFLATE;
            for (const uint16_t predictor : {uint16_t(PREDICTOR_NONE), uint16_t(PREDICTOR_HORIZONTAL)}) {
                plan.extraFields = [predictor](TIFF *tif) { TIFFSetField(tif, TIFFTAG_PREDICTOR, predictor); };
                for (const char *mode : {"wl", "wb"}) {
                    SCOPED_TRACE(testing::Message() << bits << " bits, " << (tiled ? "tiles" : "strips")
                                                    << ", predictor " << predictor << ", " << mode);
                    const TempFile file(writeTiffFixture({plan}, mode));
                    for (unsigned threads : {1u, 7u}) {
                        const PageRead read = readByName(file.path(), threads);
                        EXPECT_EQ(read.result, 0) << read.errors;
                        EXPECT_EQ(read.planes, expected.planes) << threads << " threads";
                    }
                }
            }
        }
    }
}

TEST(TiffParallel, DeflateStripRunningPastItsEndFailsThePage)
{
    // Strip 5's data decode to more rows than the strip holds; libtiff takes
    // that as decoded, having left the strip's end unwritten.
    TiffPagePlan plan = makePlan(64, 64, 1, 8, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, 4);
    for (uint32_t strip = 0; strip < 16; ++strip) {
        std::vector<uint8_t> rows(64 * 4 / 2, static_cast<uint8_t>(strip + 1));
        rows.resize(strip == 5 ? 64 * 4 + 300 : 64 * 4, 0);
        uLongf size = compressBound(static_cast<uLong>(rows.size()));
        std::vector<uint8_t> data(size);
        ASSERT_EQ(compress2(data.data(), &size, rows.data(), static_cast<uLong>(rows.size()), 6), Z_OK);
        data.resize(size);
        plan.rawChunks.push_back(data);
    }
    const TempFile file(writeTiffFixture({plan}));
    for (unsigned threads : {1u, 7u}) {
        const PageRead read = readByName(file.path(), threads);
        EXPECT_EQ(read.result, 1) << threads;
        EXPECT_NE(read.errors.find("strip 5 cannot be decoded"), std::string::npos) << threads << ": " << read.errors;
        ASSERT_EQ(read.planes.size(), 1u);
        for (uint32_t i = 20 * 64; i < 24 * 64; ++i)
            ASSERT_EQ(read.planes[0][i], 0) << threads << " threads, byte " << i;
    }
}

TEST(TiffParallel, AbortInTheMiddleFailsWithUnreachedRowsZero)
{
    const Case list[] = {
        {"strips", makePlan(301, 257, 1, 16, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 7)},
        {"tiles", makePlan(300, 400, 1, 16, PLANARCONFIG_CONTIG, COMPRESSION_NONE, 0, 64, 16)},
    };
    for (const Case &c : list) {
        SCOPED_TRACE(c.name);
        const TempFile file(writeTiffFixture({c.plan}));
        const PageRead read = readByName(file.path(), 4, 2);
        ASSERT_EQ(read.result, 1);
        const size_t at = read.errors.find("reading aborted at row ");
        ASSERT_NE(at, std::string::npos) << read.errors;
        const unsigned long row = std::strtoul(read.errors.c_str() + at + 23, nullptr, 10);
        EXPECT_GT(row, 0u);
        EXPECT_LT(row, c.plan.height);
        ASSERT_EQ(read.planes.size(), 1u);
        const uint64_t rowBytes = fixtureRowBytes(c.plan, true);
        const std::vector<uint8_t> &plane = read.planes[0];
        // The bands before the abort are whole; nothing at or below its row.
        EXPECT_TRUE(std::equal(plane.begin(), plane.begin() + row * rowBytes, c.plan.samples.begin()));
        EXPECT_TRUE(std::all_of(plane.begin() + row * rowBytes, plane.end(), [](uint8_t b) { return b == 0; }));
    }
}

// A file opened by name and cut while it is open: every later read fails
// with a reason, whether through the window, straight into the plane or on
// further handles, and nothing is shown as read.
TEST(TiffParallel, FileCutUnderTheReaderFailsCleanly)
{
    const Case list[] = {
        {"tiles raw", makePlan(300, 200, 1, 16, PLANARCONFIG_CONTIG, COMPRESSION_NONE, 0, 64, 48)},
        {"strips lzw", makePlan(301, 257, 1, 16, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 7)},
    };
    for (const Case &c : list) {
        SCOPED_TRACE(c.name);
        // The page to read comes after a first small page, so that the
        // directories are known before the cut.
        TiffPagePlan first = makePlan(4, 4, 1, 8, PLANARCONFIG_CONTIG, COMPRESSION_NONE, 4);
        const std::vector<uint8_t> bytes = writeTiffFixture({first, c.plan});
        for (unsigned threads : {1u, 7u}) {
            const TempFile file(bytes);
            ConfigScope scope(threads);
            g_errors.clear();
            const CodecHeader *codec = tiffCodecHeader();
            CodecHandle handle = codec->createHandle();
            ImageBitmap bitmap;
            initBitmap(&bitmap);
            handle.fileName = file.path().c_str();
            handle.error = collectError;
            handle.image = &bitmap;
            ASSERT_EQ(codec->open(&handle, 0), 0);
            ASSERT_EQ(codec->pageCount(&handle), 2u);
            // Cut in the middle of the second page's samples.
            ASSERT_EQ(::truncate(file.path().c_str(), static_cast<off_t>(bytes.size() / 2)), 0);
            EXPECT_EQ(codec->readPage(&handle, 1), 1) << threads;
            EXPECT_NE(g_errors.find("TIFF: page 1"), std::string::npos) << g_errors;
            freeBitmapPlanes(&bitmap);
            codec->close(&handle);
            codec->destroyHandle(&handle);
        }
    }
}

} // namespace
