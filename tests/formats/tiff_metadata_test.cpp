// TIFF codec metadata: directory entries handed out as old-style tags (the
// filter by tag, group and type, pages, byte orders, the STK plane table),
// the text tags and QCapture keys exported into a DTagMap, and the text
// dumps. Expected values of the sample files come from tiffdump.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "codecio.h"
#include "dimage.h"
#include "dtagmap.h"
#include "formattestsupport.h"
#include "metadatasession.h"
#include "testdata.h"
#include "tiff_fixture.h"
#include "tiffcodec.h"
#include "tiffinternal.h"

namespace {

const CodecHeader *codec()
{
    return tiffCodecHeader();
}

// Declares a tag for the fixture's writer when libtiff does not know it yet.
void declareField(TIFF *tif, ttag_t tag, TIFFDataType type)
{
    // Static, because libtiff keeps the pointer to a field's name for as long as the file is open,
    // and not const, because TIFFFieldInfo asks for a plain char pointer.
    static char name[] = "MetadataTestField";
    if (TIFFFindField(tif, tag, TIFF_ANY))
        return;
    // Any count is allowed, and the final 1 before the name makes TIFFSetField expect that count
    // ahead of the data pointer.
    const TIFFFieldInfo info = {tag, TIFF_VARIABLE2, TIFF_VARIABLE2, type, FIELD_CUSTOM, 1, 1, name};
    TIFFMergeFieldInfo(tif, &info, 1);
}

// The fields callback runs when the fixture writes the page, so whatever it captures has to live
// until then. The samples are one byte for each of the 4 x 2 pixels.
TiffPagePlan pageWithFields(std::function<void(TIFF *)> fields)
{
    TiffPagePlan plan;
    plan.width = 4;
    plan.height = 2;
    plan.samples = rampBytes(8);
    plan.extraFields = std::move(fields);
    return plan;
}

const double kPixelScale[3] = {0.5, 0.25, 1.0};
const uint16_t kGeoKeys[4] = {1, 1, 0, 3};
const uint8_t kBlock[5] = {1, 2, 3, 4, 5};

// Text tags inside and outside the exported nine, and private tags whose
// values live in the entry (4 bytes or less) and at an offset.
void setTaggedFields(TIFF *tif)
{
    // Both have to be known before they are set, since libtiff refuses a tag without a definition.
    declareField(tif, 33550, TIFF_DOUBLE);
    declareField(tif, 34735, TIFF_SHORT);
    // With its closing zero this text is 4 bytes long and fits into the entry; the others here are
    // longer and are stored at an offset.
    TIFFSetField(tif, TIFFTAG_DOCUMENTNAME, "doc");
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "a page");
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "fixture");
    TIFFSetField(tif, TIFFTAG_TARGETPRINTER, "printer");
    TIFFSetField(tif, 33550, 3, kPixelScale);
    TIFFSetField(tif, 34735, 4, kGeoKeys);
    TIFFSetField(tif, 65000, 5, kBlock);
}

std::set<uint32_t> tagNumbers(const CodecTagList &list)
{
    std::set<uint32_t> tags;
    for (uint32_t i = 0; i < list.count; ++i) {
        EXPECT_EQ(list.items[i].group, CodecTagGroupTiff);
        tags.insert(list.items[i].tag);
    }
    return tags;
}

// Borrows from the list: the pointer is good only while the list keeps its items, and is null when
// the tag is absent.
const CodecTag *findTag(const CodecTagList &list, uint32_t tag)
{
    const int i = findCodecTag(&list, CodecTagGroupTiff, tag);
    return i < 0 ? nullptr : &list.items[i];
}

// N comes from the array, so a string literal counts its closing zero: "a page" expects 7 bytes.
// The bytes are compared as they lie in memory, so T has to be the host type of the entry. A
// failed assertion leaves this helper alone, not the calling test.
template <typename T, size_t N>
void expectValues(const CodecTagList &list, uint32_t tag, uint32_t type, const T (&values)[N])
{
    const CodecTag *entry = findTag(list, tag);
    ASSERT_NE(entry, nullptr) << tag;
    EXPECT_EQ(entry->type, type) << tag;
    ASSERT_EQ(entry->count, N) << tag;
    EXPECT_EQ(std::memcmp(entry->data, values, sizeof values), 0) << tag;
}

// readTags on a reader without a target bitmap, as the metadata session calls it.
int readTags(TiffBytesReader &reader, uint32_t page, uint32_t group, uint32_t tag, uint32_t type)
{
    reader.handle().image = nullptr;
    const int result = codec()->readTags(&reader.handle(), page, group, tag, type);
    // The bitmap goes back in place, so that the reader can still read a page afterwards.
    reader.handle().image = reader.bitmap();
    return result;
}

// ---- old-style tags ---------------------------------------------------------------------------

TEST(TiffTags, FilterByTagGroupAndType)
{
    struct Query {
        const char *name;
        uint32_t group;
        uint32_t tag;
        uint32_t type;
        int result;
        std::set<uint32_t> tags;
    };
    // Wildcard queries leave out baseline entries such as 256 and also 337; the number brings back
    // the one, the ASCII type the other. A miss gives result 1 for a tag number and for the notes
    // group, but 0 for the PNG text group.
    const Query queries[] = {
        {"everything: texts and private tags", kCodecTagAny, kCodecTagAny, kCodecTagAny, 0,
         {269, 270, 305, 33550, 34735, 65000}},
        {"group 0", CodecTagGroupTiff, kCodecTagAny, kCodecTagAny, 0, {269, 270, 305, 33550, 34735, 65000}},
        {"every ASCII entry", kCodecTagAny, kCodecTagAny, TIFF_ASCII, 0, {269, 270, 305, 337}},
        {"every DOUBLE entry", kCodecTagAny, kCodecTagAny, TIFF_DOUBLE, 0, {33550}},
        {"one baseline tag", kCodecTagAny, 256, kCodecTagAny, 0, {256}},
        {"one absent tag", kCodecTagAny, 999, kCodecTagAny, 1, {}},
        {"another group", CodecTagGroupPngText, kCodecTagAny, kCodecTagAny, 0, {}},
        {"the notes group", CodecTagGroupNote, kCodecTagAny, kCodecTagAny, 1, {}},
    };
    for (const char *mode : {"wl", "wb"}) {
        const std::vector<uint8_t> bytes = writeTiffFixture({pageWithFields(setTaggedFields)}, mode);
        ASSERT_FALSE(bytes.empty());
        for (const Query &q : queries) {
            TiffBytesReader reader(bytes);
            ASSERT_TRUE(reader.opened());
            EXPECT_EQ(readTags(reader, 0, q.group, q.tag, q.type), q.result) << mode << " " << q.name;
            EXPECT_EQ(tagNumbers(reader.handle().tags), q.tags) << mode << " " << q.name;
        }
        // Values in host order whatever the file's byte order.
        TiffBytesReader reader(bytes);
        ASSERT_EQ(readTags(reader, 0, kCodecTagAny, kCodecTagAny, kCodecTagAny), 0);
        const CodecTagList &tags = reader.handle().tags;
        // The expected arrays are in host order, so for one of the two files the codec has had to
        // swap.
        expectValues(tags, 33550, TIFF_DOUBLE, kPixelScale);
        expectValues(tags, 34735, TIFF_SHORT, kGeoKeys);
        expectValues(tags, 65000, TIFF_BYTE, kBlock);
        expectValues(tags, 270, TIFF_ASCII, "a page");
    }
}

TEST(TiffTags, RepeatedCollectionReplacesEntries)
{
    const std::vector<uint8_t> bytes = writeTiffFixture({pageWithFields(setTaggedFields)});
    TiffBytesReader reader(bytes);
    ASSERT_EQ(readTags(reader, 0, kCodecTagAny, kCodecTagAny, kCodecTagAny), 0);
    ASSERT_EQ(readTags(reader, 0, kCodecTagAny, kCodecTagAny, kCodecTagAny), 0);
    ASSERT_EQ(readTags(reader, 0, kCodecTagAny, 270, kCodecTagAny), 0);
    // The six entries of the first collection, not 12 from a second round or one more for the
    // repeated 270; tagNumbers would not show the difference.
    EXPECT_EQ(reader.handle().tags.count, 6u);
}

TEST(TiffTags, SampleFilesByPage)
{
    KOV_SKIP_WITHOUT_TESTDATA();
    struct Case {
        const char *file;
        uint32_t page;
        std::set<uint32_t> tags;
    };
    const Case cases[] = {
        // PsiaData (50434), the PSIA image itself, is left out; its header is not.
        {"psia/Park_20210916_034.tiff", 0, {305, 306, 50432, 50433, 50435}},
        {"tiff-misc/multipage_rgb.tif", 0, {270, 305, 306}},
        {"tiff-misc/multipage_rgb.tif", 1, {}},
        // A page beyond the file reads the first directory.
        {"tiff-misc/multipage_rgb.tif", 7, {270, 305, 306}},
        // BigTIFF directories are not read by the codec's own reader.
        {"bigtiff/hopper_bigtiff.tif", 0, {}},
    };
    for (const Case &k : cases) {
        MetadataSession session;
        ASSERT_EQ(session.startReading(testDataPath(k.file)), 0) << k.file;
        const CodecTagList *tags = session.sessionReadTags(k.page, kCodecTagAny, kCodecTagAny, kCodecTagAny);
        // The list may be empty, as for page 1 of the RGB file, but the pointer must not be null.
        ASSERT_NE(tags, nullptr);
        EXPECT_EQ(tagNumbers(*tags), k.tags) << k.file << " page " << k.page;
        session.endSession();
    }

    // A second session looks at values, which the table above does not cover. The list belongs to
    // the session, so it is closed last.
    MetadataSession psia;
    ASSERT_EQ(psia.startReading(testDataPath("psia/Park_20210916_034.tiff")), 0);
    const CodecTagList &tags = *psia.sessionReadTags(0, kCodecTagAny, kCodecTagAny, kCodecTagAny);
    const uint32_t magic[] = {235082497};
    expectValues(tags, 50432, TIFF_LONG, magic);
    expectValues(tags, 305, TIFF_ASCII, "Park Systems SmartScan");
    const CodecTag *header = findTag(tags, 50435);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->type, static_cast<uint32_t>(TIFF_UNDEFINED));
    EXPECT_EQ(header->count, 580u);
    psia.endSession();
}

TEST(TiffTags, StkPlaneTableIsSixLongsPerPlane)
{
    KOV_SKIP_WITHOUT_TESTDATA();
    MetadataSession session;
    ASSERT_EQ(session.startReading(testDataPath("stk/movie.stk")), 0);
    ASSERT_EQ(session.sessionFormatName(), std::string("STK"));
    // Asked for by its number, the table comes as one entry: 2 planes of 6 values make a count of
    // 12.
    const CodecTagList &tags = *session.sessionReadTags(0, kCodecTagAny, 33629, kCodecTagAny);
    // Z distance (numerator, denominator), date, time and the second date
    // and time of each of the two planes.
    const uint32_t table[] = {0, 1, 2459809, 49774528, 0, 0, 0, 1, 2459809, 49775392, 0, 0};
    expectValues(tags, 33629, TIFF_LONG, table);
    session.endSession();
}

TEST(TiffTags, SessionCollectsTagsAfterReadingThePage)
{
    KOV_SKIP_WITHOUT_TESTDATA();
    // The session reads the tags after the page, with no target bitmap set.
    MetadataSession session;
    ASSERT_EQ(session.startReading(testDataPath("tiff-misc/multipage_rgb.tif")), 0);
    TestBitmap page;
    // Page 1 has no such tags of its own, as SampleFilesByPage shows, so the three found below
    // must come from the page 0 named in parsePageMetadata and not from the page read last.
    ASSERT_EQ(session.readPage(page.get(), 1), 0);
    session.parsePageMetadata(0);
    ASSERT_NE(session.pageTags(), nullptr);
    EXPECT_EQ(tagNumbers(*session.pageTags()), (std::set<uint32_t>{270, 305, 306}));
    session.endSession();
}

// ---- metadata keys ----------------------------------------------------------------------------

TEST(TiffMetadata, TextTagsBecomeCustomKeys)
{
    KOV_SKIP_WITHOUT_TESTDATA();
    DImage image;
    ASSERT_TRUE(image.read(testDataPath("tiff-misc/multipage_rgb.tif"), 0));
    EXPECT_EQ(image.tags().getTag("custom/Image Description"), "shape=(2,3,10,10)");
    EXPECT_EQ(image.tags().getTag("custom/Software"), "tifffile.py");
    EXPECT_EQ(image.tags().getTag("custom/Date Time"), "2015:05:09 09:08:29");
    // The TIFF DateTime text is no capture date of this codec's.
    EXPECT_FALSE(image.tags().hasTag("date_time"));

    const std::vector<uint8_t> bytes = writeTiffFixture({pageWithFields(setTaggedFields)});
    TiffBytesReader reader(bytes);
    DTagMap map;
    // A key already in the map wins over the file's text "fixture".
    map.setTag("custom/Software", "kept");
    codec()->exportMetadata(&reader.handle(), &map);
    EXPECT_EQ(map.getTag("custom/Document Name"), "doc");
    EXPECT_EQ(map.getTag("custom/Image Description"), "a page");
    EXPECT_EQ(map.getTag("custom/Software"), "kept");
    EXPECT_FALSE(map.hasTag("custom/Target Printer"));
    // Document Name, Image Description and the Software set beforehand; the private tags and the
    // target printer add nothing.
    EXPECT_EQ(map.size(), 3u);
}

TEST(TiffMetadata, BigTiffExportsNoTextKeys)
{
    KOV_SKIP_WITHOUT_TESTDATA();
    DImage image;
    ASSERT_TRUE(image.read(testDataPath("bigtiff/hopper_bigtiff.tif"), 0));
    // Searched by value rather than by key, so the text would be found under whatever key it had
    // been exported.
    EXPECT_TRUE(image.tags().keyByValueStart("File written by").empty());
    EXPECT_FALSE(image.tags().hasTag("custom/Image Description"));
}

// A QCapture Pro page: the two private tags, the Software text, a
// description of "name: value" lines and a 12-hour capture time.
TiffPagePlan qcapturePage(const std::string &software, const std::string &dateTime)
{
    // Both strings are captured by copy, because the callback runs after this function has
    // returned and its references may be gone.
    return pageWithFields([software, dateTime](TIFF *tif) {
        static const uint8_t marker[2] = {1, 2};
        declareField(tif, 50288, TIFF_BYTE);
        declareField(tif, 50296, TIFF_BYTE);
        TIFFSetField(tif, 50288, 2, marker);
        TIFFSetField(tif, 50296, 2, marker);
        TIFFSetField(tif, TIFFTAG_SOFTWARE, software.c_str());
        // The text after each colon is expected back with its leading space and without the line
        // end.
        TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "Exposure: 20 ms\r\nGain: 2.5\r\n");
        TIFFSetField(tif, TIFFTAG_DATETIME, dateTime.c_str());
    });
}

TEST(TiffMetadata, QCaptureHoursOnTheTwentyFourHourClock)
{
    // 12 PM stays 12 and 12 AM becomes 0; any other PM hour gains 12, as 1 PM gives 13. Without AM
    // or PM the hour stands as written, and without a time it is midnight. Fractions are cut, not
    // rounded: 59.999 stays 59.
    const struct {
        const char *text;
        const char *dateTime;
    } cases[] = {
        {"3/14/2008 12:05:09.123 PM", "2008-03-14 12:05:09"},
        {"3/14/2008 12:05:09.123 AM", "2008-03-14 00:05:09"},
        {"3/14/2008 1:05:09.123 PM", "2008-03-14 13:05:09"},
        {"3/14/2008 11:59:59.999 PM", "2008-03-14 23:59:59"},
        {"3/14/2008 9:05:09.123 AM", "2008-03-14 09:05:09"},
        {"3/14/2008 17:05:09", "2008-03-14 17:05:09"},
        {"3/14/2008", "2008-03-14 00:00:00"},
    };
    for (const auto &k : cases) {
        TiffBytesReader reader(writeTiffFixture({qcapturePage("QCapture Pro", k.text)}));
        ASSERT_TRUE(reader.opened());
        DTagMap map;
        codec()->exportMetadata(&reader.handle(), &map);
        EXPECT_EQ(map.getTag("date_time"), k.dateTime) << k.text;
        EXPECT_EQ(map.getTag("custom/Software"), "QCapture Pro") << k.text;
        EXPECT_EQ(map.getTag("custom/Exposure"), " 20 ms") << k.text;
        EXPECT_EQ(map.getTag("custom/Gain"), " 2.5") << k.text;
    }
}

TEST(TiffMetadata, QCaptureNeedsItsSoftwareAndKeepsExistingKeys)
{
    // The private tags are there, but the Software text is not the full "QCapture Pro", so the
    // page is treated as any other: no capture date and no keys from the description lines, only
    // the plain text tags.
    TiffBytesReader other(writeTiffFixture({qcapturePage("QCapture", "3/14/2008 1:05:09.123 PM")}));
    DTagMap map;
    codec()->exportMetadata(&other.handle(), &map);
    EXPECT_FALSE(map.hasTag("date_time"));
    EXPECT_FALSE(map.hasTag("custom/Exposure"));
    EXPECT_EQ(map.getTag("custom/Software"), "QCapture");

    TiffBytesReader pro(writeTiffFixture({qcapturePage("QCapture Pro", "3/14/2008 1:05:09.123 PM")}));
    DTagMap earlier;
    // Set beforehand, so the export must leave it alone and still add the keys that are missing.
    earlier.setTag("date_time", "2001-01-01 00:00:00");
    codec()->exportMetadata(&pro.handle(), &earlier);
    EXPECT_EQ(earlier.getTag("date_time"), "2001-01-01 00:00:00");
    EXPECT_EQ(earlier.getTag("custom/Exposure"), " 20 ms");
}

TEST(TiffMetadata, TagTextDumpTurnsNulsIntoLineFeeds)
{
    const std::vector<uint8_t> bytes = writeTiffFixture({pageWithFields([](TIFF *tif) {
        // Two zeros inside the value, which a dump that took it for a C string would stop at.
        static const uint8_t text[] = {'a', 0, 'b', 0, 'c'};
        TIFFSetField(tif, 65000, 5, text);
    })});
    TiffBytesReader reader(bytes);
    const TiffCodecState *state = tiffState(&reader.handle());
    ASSERT_NE(state, nullptr);
    MemoryStream stream;
    initMemoryStream(&stream, 0, nullptr);
    writeTiffTagText(*state, state->ifdChain.ifds[0], 65000, &stream, "Block");
    // An absent tag writes nothing at all, not even its heading.
    writeTiffTagText(*state, state->ifdChain.ifds[0], 999, &stream, "Absent");
    // Built from pointer and length, so a zero left in the text would show up instead of cutting
    // it short. The heading begins with a line feed, and nothing is added after the last byte.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(stream.data), stream.length), "\n[Block]\na\nb\nc");
    releaseMemoryStream(&stream);
}

} // namespace
