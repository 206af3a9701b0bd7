// The BioRad PIC codec on files built here from the format's tables (no
// instrument file is at hand): image counts and their pages, sample widths,
// the notes with date and pixel sizes, tags, pages that do not exist, and
// the probe's two-byte signature against PNG and BMP files.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bioradcodec.h"
#include "bytesession.h"
#include "codecio.h"
#include "dimage.h"
#include "dimagestack.h"
#include "formattestsupport.h"

namespace {

// Builds BioRad PIC files byte by byte and checks what the codec makes of them, from the probe up
// to a loaded stack. buildPic puts header, samples and notes into one vector, which goes straight
// into a ByteSession or through writeFile to disk for tests that load by name. Samples count up
// over the whole file, so one value shows which image, row and column it came from. Tests that cut
// or extend a file change the finished vector, so its header still states the original sizes.
struct PicNote {
    uint16_t type;
    std::string text;
};

void put16(std::vector<uint8_t> &v, size_t at, uint32_t value)
{
    v[at] = static_cast<uint8_t>(value);
    v[at + 1] = static_cast<uint8_t>(value >> 8);
}

// Header, npic images whose samples count up from `first` (16-bit samples
// little-endian), then the notes.
std::vector<uint8_t> buildPic(uint16_t nx, uint16_t ny, uint16_t npic, uint16_t byteFormat,
                              const std::vector<PicNote> &notes = {}, uint8_t first = 1)
{
    std::vector<uint8_t> v(76, 0);
    put16(v, 0, nx);
    put16(v, 2, ny);
    put16(v, 4, npic);
    // The header says only whether notes follow, 0 or 1, so their number has to come from the
    // bytes behind the samples.
    put16(v, 10, notes.empty() ? 0 : 1);
    put16(v, 14, byteFormat);
    // 12345 is 0x3039, stored as 39 30 at bytes 54 and 55, the id the probe looks for.
    put16(v, 54, 12345);
    const size_t samples = static_cast<size_t>(nx) * ny * npic;
    for (size_t i = 0; i < samples; ++i) {
        const uint32_t value = static_cast<uint32_t>(first + i);
        v.push_back(static_cast<uint8_t>(value));
        // The set top bit makes a wrong byte order visible: value 1 is stored as 01 80 and reads
        // as 0x8001, while swapped bytes would give 0x0180.
        if (byteFormat != 1)
            v.push_back(static_cast<uint8_t>(0x80 | (value >> 8)));
    }
    for (const PicNote &note : notes) {
        // A note takes 96 bytes whatever its length: the type at byte 10, then up to 80 bytes of
        // text from byte 16. Longer text is cut, shorter text is followed by zeros.
        std::vector<uint8_t> record(96, 0);
        put16(record, 10, note.type);
        std::memcpy(record.data() + 16, note.text.data(), std::min<size_t>(note.text.size(), 80));
        v.insert(v.end(), record.begin(), record.end());
    }
    return v;
}

std::string writeFile(const ScratchDir &dir, const std::string &name, const std::vector<uint8_t> &bytes)
{
    const std::string path = dir.path(name);
    // The stream is a temporary that dies at the end of this statement, which flushes and closes
    // the file before a test opens it by the returned path.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Covers the kinds of note the tests tell apart: a dated type 1, two axes and a name = value line
// of type 20, a type 21 text, and a type 7 that must leave no tag. AXIS_2 gives the x size and
// AXIS_3 the y size.
const std::vector<PicNote> kCalibratedNotes = {
    {1, "Live Thu Mar 18 15:23:04 1999"},
    {20, "AXIS_2 001 0.000000e+00 1.500000e-01 microns"},
    {20, "AXIS_3 001 0.000000e+00 2.500000e-01 microns"},
    {20, "LENS_MAGNIFICATION = 60"},
    {21, "structure"},
    {7, "a note of a type that is not collected"},
};

TEST(BioradProbe, FileIdAtBytes54And55)
{
    const CodecHeader *codec = bioradCodecHeader();
    std::vector<uint8_t> bytes(56, 0);
    bytes[54] = 0x39;
    bytes[55] = 0x30;
    EXPECT_EQ(codec->probe(bytes.data(), 56), 0);
    EXPECT_EQ(codec->probe(bytes.data(), 55), -1);
    // Both variants keep the id bytes, so only the foreign signature at the start can turn the
    // answer to -1.
    std::vector<uint8_t> png = bytes;
    const uint8_t signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::memcpy(png.data(), signature, sizeof signature);
    EXPECT_EQ(codec->probe(png.data(), 56), -1);
    std::vector<uint8_t> bmp = bytes;
    bmp[0] = 'B';
    bmp[1] = 'M';
    EXPECT_EQ(codec->probe(bmp.data(), 56), -1);
    bytes[55] = 0x31;
    EXPECT_EQ(codec->probe(bytes.data(), 56), -1);
}

TEST(BioradRead, ImageCountGivesGreyStacksOrOneRgbPage)
{
    struct Case {
        uint16_t npic;
        uint32_t pages, channels, imageMode, zsize, dimensionCount;
    };
    // One image is a grey page, two or three make one RGB page, and five make five grey pages
    // along z. With two images nothing supplies the blue plane, which must read as zeros.
    const Case cases[] = {
        {1, 1, 1, 1, 1, 3},
        {2, 1, 3, 3, 1, 3},
        {3, 1, 3, 3, 1, 3},
        {5, 5, 1, 1, 5, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.npic);
        ByteSession session(buildPic(3, 2, c.npic, 1));
        ASSERT_EQ(session.open(), 0);
        EXPECT_EQ(session.formatName(), "BIORAD-PIC");
        ASSERT_EQ(session.manager.sessionPageCount(), c.pages);
        TestBitmap b;
        // The last page tests the page offset: an image has 3 x 2 = 6 samples, so page 4 of five
        // runs from 1 + 4 x 6 = 25 to 30.
        const uint32_t last = c.pages - 1;
        ASSERT_EQ(session.readPage(b, last), 0) << ByteSession::errors();
        EXPECT_EQ(b.info().width, 3u);
        EXPECT_EQ(b.info().height, 2u);
        EXPECT_EQ(b.info().depth, 8u);
        EXPECT_EQ(b.info().channels, c.channels);
        EXPECT_EQ(b.info().imageMode, c.imageMode);
        EXPECT_EQ(b.info().zsize, c.zsize);
        EXPECT_EQ(b.info().dimensionCount, c.dimensionCount);
        if (c.dimensionCount == 4) {
            EXPECT_EQ(b.info().dimensions[0].axis, kov::AxisX);
            EXPECT_EQ(b.info().dimensions[1].axis, kov::AxisY);
            EXPECT_EQ(b.info().dimensions[2].axis, kov::AxisC);
            EXPECT_EQ(b.info().dimensions[3].axis, kov::AxisZ);
        }
        // Samples count up from 1 over every image of the file.
        EXPECT_EQ(b.at(0, 0, 0), 1 + (c.channels == 1 ? last * 6 : 0));
        EXPECT_EQ(b.at(0, 2, 1), 6 + (c.channels == 1 ? last * 6 : 0));
        if (c.channels == 3) {
            EXPECT_EQ(b.at(1, 0, 0), 7);
            EXPECT_EQ(b.at(2, 2, 1), c.npic == 3 ? 18 : 0);
        }
    }
}

TEST(BioradRead, ByteFormatOtherThanOneIsSixteenBitLittleEndian)
{
    ByteSession session(buildPic(2, 2, 1, 0));
    ASSERT_EQ(session.open(), 0);
    TestBitmap b;
    ASSERT_EQ(session.readPage(b, 0), 0);
    EXPECT_EQ(b.info().depth, 16u);
    uint16_t samples[4];
    std::memcpy(samples, b.plane(0), sizeof samples);
    EXPECT_EQ(samples[0], 0x8001);
    EXPECT_EQ(samples[3], 0x8004);
}

TEST(BioradRead, PagesThatTheFileDoesNotHoldFail)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        uint32_t page;
        const char *error;
    };
    std::vector<uint8_t> truncated = buildPic(4, 4, 3, 1);
    // Header, two whole planes of 16 bytes and 5 bytes of the third make 113; the RGB page needs
    // 76 + 3 x 16 = 124.
    truncated.resize(76 + 16 * 2 + 5);
    std::vector<uint8_t> shortStack = buildPic(4, 4, 5, 0);
    // Four of the five images of 4 x 4 x 2 = 32 bytes remain, so the file ends at 204. Page 3 ends
    // exactly there; page 4 would end at 236.
    shortStack.resize(76 + 32 * 4);
    std::vector<uint8_t> shortHeader = buildPic(2, 2, 1, 1);
    // 60 bytes are less than the 76-byte header but still include the id at 54 and 55, so the
    // probe can accept the file.
    shortHeader.resize(60);
    const Case cases[] = {
        // The second and third image of an RGB page are no page of their own.
        {"rgb page 1", buildPic(2, 2, 3, 1, kCalibratedNotes), 1, "page 1 does not exist"},
        // The notes are no page either.
        {"past the stack", buildPic(2, 2, 5, 1, kCalibratedNotes), 5, "page 5 does not exist"},
        {"blue image cut", truncated, 0, "claims 124 bytes, but the file has 113"},
        {"last plane cut", shortStack, 4, "page 4 claims 236 bytes"},
        {"no images", buildPic(2, 2, 0, 1), 0, "page 0 does not exist"},
        // A header too short to read opens without pages.
        {"short header", shortHeader, 0, "page 0 does not exist"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ByteSession session(c.bytes);
        ASSERT_EQ(session.open(), 0);
        TestBitmap b;
        EXPECT_EQ(session.readPage(b, c.page), 1);
        EXPECT_NE(ByteSession::errors().find(c.error), std::string::npos) << ByteSession::errors();
        // Refused before allocating.
        EXPECT_EQ(b->bits[0], nullptr);
    }
    // The pages before the cut still read.
    ByteSession session(shortStack);
    ASSERT_EQ(session.open(), 0);
    TestBitmap b;
    EXPECT_EQ(session.readPage(b, 3), 0);
}

TEST(BioradMetadata, LiveDateAxisNotesAndNameValueLines)
{
    ScratchDir dir;
    std::vector<uint8_t> bytes = buildPic(4, 3, 5, 1, kCalibratedNotes);
    // A trailing partial record is no note: its axis would change z.
    std::vector<uint8_t> partial(60, 0);
    // Type and text are complete, but the record stops at 60 of 96 bytes. Were it taken as a note,
    // z would become 9 instead of 0.25.
    put16(partial, 10, 20);
    std::memcpy(partial.data() + 16, "AXIS_4 001 0 9 microns", 22);
    bytes.insert(bytes.end(), partial.begin(), partial.end());
    DImage image;
    ASSERT_TRUE(image.read(writeFile(dir, "stack.pic", bytes), 2));
    const DTagMap &tags = image.tags();
    EXPECT_EQ(tags.getTag("format"), "BIORAD-PIC");
    EXPECT_EQ(tags.getTag("date_time"), "1999-03-18 15:23:04");
    EXPECT_EQ(tags.getTag("pixel_resolution_x"), "0.15");
    EXPECT_EQ(tags.getTag("pixel_resolution_y"), "0.25");
    // No AXIS_4 note: z takes the size of the axis before it.
    EXPECT_EQ(tags.getTag("pixel_resolution_z"), "0.25");
    EXPECT_EQ(tags.getTag("pixel_resolution_unit_z"), "microns");
    EXPECT_EQ(tags.getTag("raw/Note01"), "Live Thu Mar 18 15:23:04 1999\n");
    EXPECT_EQ(tags.getTag("raw/Note21"), "structure\n");
    // The line is split at the equals sign and nothing is trimmed: the blank before it stays in
    // the tag's name, the one after it in the value.
    EXPECT_EQ(tags.getTag("custom/LENS_MAGNIFICATION "), " 60");
    EXPECT_EQ(tags.getTag("image_num_p"), "5");
    EXPECT_EQ(image.bitmap()->info.resUnits, 5u);
    // The size has passed through a float, so it is compared with 0.15f; the double 0.15 lies
    // further away than this comparison allows.
    EXPECT_DOUBLE_EQ(image.bitmap()->info.xRes, 0.15f);
    EXPECT_DOUBLE_EQ(image.bitmap()->info.yRes, 0.25f);
}

TEST(BioradMetadata, NotesWithoutLiveOrAxesGiveZeros)
{
    ScratchDir dir;
    DImage image;
    ASSERT_TRUE(image.read(writeFile(dir, "plain.pic", buildPic(2, 2, 1, 1, {{1, "Merged 3 images"}}))));
    EXPECT_EQ(image.tags().getTag("date_time"), "0000-00-00 00:00:00");
    EXPECT_EQ(image.tags().getTag("pixel_resolution_x"), "0");
    EXPECT_EQ(image.bitmap()->info.resUnits, 0u);
}

TEST(BioradTags, NotesAreGroupFourTagsOnly)
{
    ByteSession session(buildPic(2, 2, 1, 1, kCalibratedNotes));
    ASSERT_EQ(session.open(), 0);
    const CodecHeader *codec = session.codec();
    CodecHandle *h = session.handle();
    // A group the codec does not serve is a failure, whereas the note group of a file without
    // notes, at the end of this test, succeeds with an empty list.
    EXPECT_EQ(codec->readTags(h, 0, CodecTagGroupTiff, kCodecTagAny, kCodecTagAny), 1);
    ASSERT_EQ(codec->readTags(h, 0, CodecTagGroupNote, kCodecTagAny, kCodecTagAny), 0);
    // Six notes give three tags, one for each of the types 1, 20 and 21. Notes of the same type
    // are joined in file order, each closed by a newline.
    ASSERT_EQ(h->tags.count, 3u);
    const std::string variable = "AXIS_2 001 0.000000e+00 1.500000e-01 microns\n"
                                 "AXIS_3 001 0.000000e+00 2.500000e-01 microns\n"
                                 "LENS_MAGNIFICATION = 60\n";
    const int at = findCodecTag(&h->tags, CodecTagGroupNote, 20);
    ASSERT_GE(at, 0);
    const CodecTag &tag = h->tags.items[at];
    EXPECT_EQ(tag.type, 2u);
    // The count leaves out the terminating zero, which the string comparison after it still relies
    // on.
    EXPECT_EQ(tag.count, variable.size());
    EXPECT_STREQ(static_cast<const char *>(tag.data), variable.c_str());
    EXPECT_TRUE(hasCodecTag(&h->tags, CodecTagGroupNote, 1));
    EXPECT_TRUE(hasCodecTag(&h->tags, CodecTagGroupNote, 21));

    ByteSession bare(buildPic(2, 2, 1, 1));
    ASSERT_EQ(bare.open(), 0);
    EXPECT_EQ(bare.codec()->readTags(bare.handle(), 0, CodecTagGroupNote, kCodecTagAny, kCodecTagAny), 0);
    EXPECT_EQ(bare.handle()->tags.count, 0u);
}

TEST(BioradProbe, PngAndBmpFilesWithTheIdBytesAreNotClaimed)
{
    // A PNG whose compressed data has 39 30 at bytes 54-55.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    png.resize(80, 0);
    png[54] = 0x39;
    png[55] = 0x30;
    ByteSession pngSession(png);
    // Behind the signature there is no real PNG content, so the result of opening is ignored and
    // only the format name counts.
    pngSession.open();
    EXPECT_NE(pngSession.formatName(), "BIORAD-PIC");

    // A 24-bit BMP whose first pixels are 39 30.
    FormatManager writer;
    TestBitmap source;
    source.makePattern(4, 2, 3, 8);
    uint32_t length = 0;
    uint8_t *written = writer.writeImageToMemory(source.get(), "BMP", &length);
    ASSERT_NE(written, nullptr);
    std::vector<uint8_t> bmp(written, written + length);
    delete[] written;
    // A 24-bit BMP has no palette, so its pixels start at 14 + 40 = 54, just where the id would
    // stand.
    bmp[54] = 0x39;
    bmp[55] = 0x30;
    ByteSession bmpSession(bmp);
    ASSERT_EQ(bmpSession.open(), 0);
    EXPECT_EQ(bmpSession.formatName(), "BMP");
}

TEST(BioradStack, ZPlanesLoadAsAStack)
{
    ScratchDir dir;
    DImageStack stack;
    ASSERT_TRUE(stack.load(writeFile(dir, "z.pic", buildPic(3, 3, 5, 1, kCalibratedNotes)), 0, 0, -1));
    ASSERT_EQ(stack.size(), 5u);
    EXPECT_EQ(stack.imageAt(4).plane(0)[0], 1 + 4 * 9);
    EXPECT_EQ(stack.tags().getTag("image_num_z"), "5");
}

} // namespace
