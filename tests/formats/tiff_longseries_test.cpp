// Long series: files of more directories than a 16-bit count holds, as a
// time series written page by page gives them. Every page is counted and
// read from its own directory (each page's one sample is its number), in
// classic TIFF of either byte order and in BigTIFF, from memory and by name,
// in file order or backwards; a chain that loops back ends the count; a page
// past the end names the real page count; an OME-TIFF of 3 channels over
// 22,000 planes keeps its layout; the tags of a page past the directories
// whose entries are kept are that page's own, and its strip tables are
// checked as those of an early page are.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tiff_fixture.h"
#include "tiffinternal.h"

namespace {

constexpr uint32_t kPages = 70000;

struct SeriesPlan {
    uint32_t pages = kPages;
    bool bigTiff = false;
    bool bigEndian = false;
    // The first directory's ImageDescription; none when empty.
    std::string description;
    // The last directory points back to this one instead of ending the chain.
    int64_t loopTo = -1;
    // The chain runs from the last directory written back to the first.
    bool backwards = false;
    // These pages are two rows high while their strip tables hold one strip of one row.
    std::vector<uint32_t> tallPages;
};

struct SeriesFile {
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> sampleAt;  // where each page's sample lies
};

// Values in the file's byte order.
class ByteWriter {
public:
    explicit ByteWriter(bool bigEndian) : m_bigEndian(bigEndian) {}
    void put(uint64_t value, int bytes) { putAt(grow(bytes), value, bytes); }
    void putAt(size_t at, uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            m_bytes[at + (m_bigEndian ? bytes - 1 - i : i)] = static_cast<uint8_t>(value >> (8 * i));
    }
    size_t grow(int bytes)
    {
        m_bytes.resize(m_bytes.size() + bytes);
        return m_bytes.size() - bytes;
    }
    size_t size() const { return m_bytes.size(); }
    std::vector<uint8_t> &bytes() { return m_bytes; }

private:
    bool m_bigEndian;
    std::vector<uint8_t> m_bytes;
};

// Pages of one 32-bit sample each, the sample of page p being p, written byte
// by byte (libtiff would take minutes for as many pages under the
// sanitizers); each sample lies just before its page's directory.
SeriesFile writeSeries(const SeriesPlan &plan)
{
    const int offsetBytes = plan.bigTiff ? 8 : 4;
    const int countBytes = plan.bigTiff ? 8 : 2;
    ByteWriter w(plan.bigEndian);
    w.put(plan.bigEndian ? 0x4D4D : 0x4949, 2);
    if (plan.bigTiff) {
        w.put(43, 2);
        w.put(8, 2);
        w.put(0, 2);
    } else {
        w.put(42, 2);
    }
    const size_t firstField = w.grow(offsetBytes);
    size_t nextField = firstField;
    uint64_t descriptionAt = 0;
    if (!plan.description.empty()) {
        descriptionAt = w.size();
        for (char c : plan.description)
            w.put(static_cast<uint8_t>(c), 1);
        w.put(0, 1);
        if (w.size() % 2)
            w.put(0, 1);
    }
    SeriesFile file;
    std::vector<uint64_t> directoryAt;
    std::vector<size_t> nextFieldAt;
    for (uint32_t p = 0; p < plan.pages; ++p) {
        file.sampleAt.push_back(w.size());
        w.put(p, 4);
        directoryAt.push_back(w.size());
        w.putAt(nextField, w.size(), offsetBytes);
        struct Entry {
            uint16_t tag, type;
            uint64_t count, value;
        };
        const uint64_t rows = std::count(plan.tallPages.begin(), plan.tallPages.end(), p) ? 2 : 1;
        std::vector<Entry> entries = {{256, 4, 1, 1}, {257, 4, 1, rows}, {258, 3, 1, 32}, {259, 3, 1, 1},
                                      {262, 3, 1, 1}, {273, 4, 1, file.sampleAt.back()}, {277, 3, 1, 1},
                                      {278, 4, 1, 1}, {279, 4, 1, 4}};
        if (p == 0 && descriptionAt != 0)
            entries.insert(entries.begin() + 5, {270, 2, plan.description.size() + 1, descriptionAt});
        w.put(entries.size(), countBytes);
        for (const Entry &e : entries) {
            w.put(e.tag, 2);
            w.put(e.type, 2);
            w.put(e.count, offsetBytes);
            const size_t field = w.grow(offsetBytes);
            w.putAt(field, e.value, e.type == 3 ? 2 : e.type == 4 ? 4 : offsetBytes);
        }
        nextField = w.grow(offsetBytes);
        nextFieldAt.push_back(nextField);
    }
    if (plan.backwards) {
        w.putAt(firstField, directoryAt.back(), offsetBytes);
        for (size_t d = 0; d < directoryAt.size(); ++d)
            w.putAt(nextFieldAt[d], d == 0 ? 0 : directoryAt[d - 1], offsetBytes);
    }
    if (plan.loopTo >= 0)
        w.putAt(nextField, directoryAt[static_cast<size_t>(plan.loopTo)], offsetBytes);
    file.bytes = std::move(w.bytes());
    return file;
}

uint32_t sampleOf(TiffBytesReader &reader)
{
    return reader.sample<uint32_t>(0, 0, 0);
}

// The codec on a file opened by name, through the windowed reads of a named
// file rather than a memory stream.
class NamedReader {
public:
    explicit NamedReader(const std::vector<uint8_t> &bytes)
        : m_path((std::filesystem::temp_directory_path() /
                  ("kov_tiff_longseries_" + std::to_string(::getpid()) + ".tif"))
                     .string())
    {
        std::ofstream(m_path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        initBitmap(&m_bitmap);
        m_codec = tiffCodecHeader();
        m_handle = m_codec->createHandle();
        m_handle.fileName = m_path.c_str();
        m_handle.image = &m_bitmap;
        m_opened = m_codec->open(&m_handle, 0) == 0;
    }
    ~NamedReader()
    {
        freeBitmapPlanes(&m_bitmap);
        m_codec->close(&m_handle);
        m_codec->destroyHandle(&m_handle);
        std::remove(m_path.c_str());
    }
    bool opened() const { return m_opened; }
    uint32_t pages() { return m_codec->pageCount(&m_handle); }
    int read(uint32_t page) { return m_codec->readPage(&m_handle, page); }
    uint32_t sample() const
    {
        uint32_t v = 0;
        std::memcpy(&v, m_bitmap.bits[0], sizeof v);
        return v;
    }

private:
    std::string m_path;
    ImageBitmap m_bitmap;
    const CodecHeader *m_codec = nullptr;
    CodecHandle m_handle;
    bool m_opened = false;
};

// Pages in an order that reads on to the next directory, jumps back and
// forth across the 16-bit line and returns to the start.
const uint32_t kVisits[] = {0, 1, 2, 69999, 65535, 65534, 35000, 35001, 69998, 0};

} // namespace

TEST(TiffLongSeries, EveryPageOfAChainPastSixtyFiveThousandIsItsOwn)
{
    SeriesPlan big;
    big.bigTiff = true;
    SeriesPlan bigEndian;
    bigEndian.bigEndian = true;
    SeriesPlan loop;
    loop.loopTo = 5;
    SeriesPlan bigLoop = big;
    bigLoop.loopTo = 69000;
    const struct {
        const char *name;
        SeriesPlan plan;
    } cases[] = {
        {"classic, little-endian", SeriesPlan()},
        {"classic, big-endian", bigEndian},
        {"BigTIFF", big},
        {"classic, the last directory looping back to the sixth", loop},
        {"BigTIFF, the last directory looping back to directory 69,000", bigLoop},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TiffBytesReader reader(writeSeries(c.plan).bytes);
        ASSERT_TRUE(reader.opened()) << TiffBytesReader::errors();
        ASSERT_EQ(reader.pages(), kPages);
        for (uint32_t page : kVisits) {
            ASSERT_EQ(reader.read(page), 0) << page << TiffBytesReader::errors();
            EXPECT_EQ(sampleOf(reader), page);
            EXPECT_EQ(reader.pageInfo(page).width, 1u) << page;
        }
        TiffBytesReader::errors().clear();
        EXPECT_EQ(reader.read(kPages), 1);
        EXPECT_NE(TiffBytesReader::errors().find("page 70000 does not exist (the file has 70000 pages)"),
                  std::string::npos)
            << TiffBytesReader::errors();
    }
}

TEST(TiffLongSeries, ChainRunningBackwardsThroughTheFile)
{
    // Page p is the directory written p-th from the end; no offset repeats.
    SeriesPlan plan;
    plan.backwards = true;
    TiffBytesReader reader(writeSeries(plan).bytes);
    ASSERT_TRUE(reader.opened()) << TiffBytesReader::errors();
    ASSERT_EQ(reader.pages(), kPages);
    for (uint32_t page : kVisits) {
        ASSERT_EQ(reader.read(page), 0) << page << TiffBytesReader::errors();
        EXPECT_EQ(sampleOf(reader), kPages - 1 - page);
    }
}

TEST(TiffLongSeries, ReadByNameEveryPageIsItsOwn)
{
    for (const bool bigTiff : {false, true}) {
        SCOPED_TRACE(bigTiff ? "BigTIFF" : "classic");
        SeriesPlan plan;
        plan.bigTiff = bigTiff;
        NamedReader reader(writeSeries(plan).bytes);
        ASSERT_TRUE(reader.opened());
        ASSERT_EQ(reader.pages(), kPages);
        for (uint32_t page : kVisits) {
            ASSERT_EQ(reader.read(page), 0) << page;
            EXPECT_EQ(reader.sample(), page);
        }
        EXPECT_EQ(reader.read(kPages), 1);
    }
}

TEST(TiffLongSeries, TagsOfALatePageAreItsOwn)
{
    const SeriesFile file = writeSeries(SeriesPlan());
    TiffBytesReader reader(file.bytes);
    ASSERT_TRUE(reader.opened());
    ASSERT_LT(tiffState(&reader.handle())->ifdChain.ifds.size(), kPages);
    for (uint32_t page : {69999u, 65535u, 3u}) {
        SCOPED_TRACE(page);
        reader.handle().image = nullptr;
        ASSERT_EQ(tiffCodecHeader()->readTags(&reader.handle(), page, CodecTagGroupTiff, TIFFTAG_STRIPOFFSETS,
                                              kCodecTagAny),
                  0);
        reader.handle().image = reader.bitmap();
        const CodecTagList &tags = reader.handle().tags;
        ASSERT_EQ(tags.count, 1u);
        uint32_t offset = 0;
        std::memcpy(&offset, tags.items[0].data, sizeof offset);
        EXPECT_EQ(offset, file.sampleAt[page]);
    }
}

TEST(TiffLongSeries, StripTablesOfALatePageAreCheckedLikeThoseOfAnEarlyOne)
{
    SeriesPlan plan;
    plan.tallPages = {3, 69999};
    TiffBytesReader reader(writeSeries(plan).bytes);
    ASSERT_TRUE(reader.opened()) << TiffBytesReader::errors();
    for (const uint32_t page : plan.tallPages) {
        SCOPED_TRACE(page);
        ASSERT_EQ(reader.read(page - 1), 0) << TiffBytesReader::errors();
        TiffBytesReader::errors().clear();
        EXPECT_EQ(reader.read(page), 1);
        EXPECT_NE(TiffBytesReader::errors().find("page " + std::to_string(page) +
                                                 ": the strip offset table holds 1 entries where the layout needs 2"),
                  std::string::npos)
            << TiffBytesReader::errors();
    }
}

TEST(TiffLongSeries, OmeLayoutOfThreeChannelsOverTwentyTwoThousandPlanes)
{
    // Directory d holds d; with the order XYCZT channel c of plane z is
    // directory c + 3z.
    SeriesPlan plan;
    plan.pages = 66000;
    plan.description = "<?xml version=\"1.0\"?><OME xmlns=\"x\"><Image ID=\"Image:0\"><Pixels ID=\"Pixels:0\" "
                       "DimensionOrder=\"XYCZT\" Type=\"uint32\" SizeX=\"1\" SizeY=\"1\" SizeC=\"3\" "
                       "SizeZ=\"22000\" SizeT=\"1\"><TiffData/></Pixels></Image></OME>";
    TiffBytesReader reader(writeSeries(plan).bytes);
    ASSERT_TRUE(reader.opened()) << TiffBytesReader::errors();
    EXPECT_EQ(reader.handle().subFormat, static_cast<uint32_t>(TiffVariantOmeTiff));
    ASSERT_EQ(reader.pages(), 22000u);
    EXPECT_EQ(reader.pageInfo(21999).channels, 3u);
    EXPECT_EQ(reader.pageInfo(21999).zsize, 22000u);
    for (uint32_t page : {5500u, 21999u, 0u, 21845u}) {
        SCOPED_TRACE(page);
        ASSERT_EQ(reader.read(page), 0) << TiffBytesReader::errors();
        ASSERT_EQ(reader.info().channels, 3u);
        for (uint32_t c = 0; c < 3; ++c)
            EXPECT_EQ(reader.sample<uint32_t>(c, 0, 0), c + 3 * page) << c;
    }
    TiffBytesReader::errors().clear();
    EXPECT_EQ(reader.read(22000), 1);
    EXPECT_NE(TiffBytesReader::errors().find("(the file has 22000 pages)"), std::string::npos)
        << TiffBytesReader::errors();
}
