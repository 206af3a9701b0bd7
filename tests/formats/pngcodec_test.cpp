// The PNG codec through the format manager: fixtures written with libpng in
// the test (every colour type, palettes with transparency, interlacing,
// 2- and 16-bit samples, text chunks before and after the image data),
// damaged files, the writer's layouts and text chunks read back with
// libpng, and the sample file.

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>
#include <zlib.h>

#include "codecio.h"
#include "dimage.h"
#include "formatmanager.h"
#include "formattestsupport.h"
#include "jpeg/jpegcodec.h"
#include "metadatasession.h"
#include "png/pngcodec.h"
#include "testdata.h"

namespace {

// ---- libpng in the test -------------------------------------------------------------

struct PngText {
    std::string key, text;
    // When writing, this selects the chunk kind: NONE gives tEXt, zTXt a compressed chunk. After
    // reading it tells which kind the file held.
    int compression = PNG_TEXT_COMPRESSION_NONE;
};

// Describes one PNG for writePng. The defaults give an 8 x 4 RGB image, but the rows have no
// default and must match width, height, depth and colour type, because writePng passes them on as
// they are. An empty palette or alpha list leaves that chunk out.
struct PngFixture {
    uint32_t width = 8;
    uint32_t height = 4;
    int bitDepth = 8;
    int colourType = PNG_COLOR_TYPE_RGB;
    bool interlaced = false;
    std::vector<std::vector<uint8_t>> rows;  // as stored in the file (big-endian 16-bit samples)
    std::vector<png_color> palette;
    std::vector<uint8_t> alphas;             // tRNS of a palette
    std::vector<PngText> texts;              // before the image data
    std::vector<PngText> textsAfter;         // after it
};

// libpng hands over its output piece by piece. The io pointer is the vector that writePng
// registered, so the file grows there in order.
void appendBytes(png_structp png, png_bytep data, size_t length)
{
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// libpng needs a flush function of our own here: with null it would use its default one, which
// takes the io pointer for a FILE.
void flushNothing(png_structp)
{
}

// The entries borrow the strings of the caller, and the casts are there because libpng declares
// these fields non-const. png_set_text copies the strings, so the local array may go when this
// function returns.
void setTexts(png_structp png, png_infop info, const std::vector<PngText> &texts)
{
    std::vector<png_text> entries(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        std::memset(&entries[i], 0, sizeof entries[i]);
        entries[i].compression = texts[i].compression;
        entries[i].key = const_cast<char *>(texts[i].key.c_str());
        entries[i].text = const_cast<char *>(texts[i].text.c_str());
    }
    if (!entries.empty())
        png_set_text(png, info, entries.data(), static_cast<int>(entries.size()));
}

// Writes the fixture with libpng alone, so the reader is tested against files that its own codec
// did not make. Two info structures are used: one for what stands before the image data, the other
// for the texts behind it. A libpng error gives an empty vector.
std::vector<uint8_t> writePng(const PngFixture &f)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_infop endInfo = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point, so the structures are released here as
    // well as at the normal end.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_info_struct(png, &endInfo);
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, appendBytes, flushNothing);
    png_set_IHDR(png, info, f.width, f.height, f.bitDepth, f.colourType,
                 f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!f.palette.empty())
        png_set_PLTE(png, info, f.palette.data(), static_cast<int>(f.palette.size()));
    if (!f.alphas.empty())
        png_set_tRNS(png, info, f.alphas.data(), static_cast<int>(f.alphas.size()), nullptr);
    setTexts(png, info, f.texts);
    png_write_info(png, info);
    // Gives 7 passes for an interlaced file and 1 otherwise. All rows are offered in every pass,
    // and libpng picks the pixels that belong to it.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (const std::vector<uint8_t> &row : f.rows)
            png_write_row(png, row.data());
    // Texts set on the end structure are written by png_write_end, which places them behind the
    // image data.
    setTexts(png, endInfo, f.textsAfter);
    png_write_end(png, endInfo);
    png_destroy_info_struct(png, &endInfo);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A file read back with libpng alone: its header, text chunks and rows as stored.
struct PngContent {
    // Stays false unless the whole file was read, so a test checks it before trusting any other
    // field.
    bool ok = false;
    uint32_t width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
    std::vector<PngText> texts;
    std::vector<std::vector<uint8_t>> rows;
};

// Read position over a vector that it does not own; the vector has to outlive the read.
struct ByteSource {
    const std::vector<uint8_t> *bytes;
    size_t position;
};

void readBytes(png_structp png, png_bytep data, size_t length)
{
    auto *source = static_cast<ByteSource *>(png_get_io_ptr(png));
    // libpng expects exactly the requested number of bytes. png_error does not return, so the copy
    // below is not reached for a short source.
    if (source->position + length > source->bytes->size())
        png_error(png, "short");
    std::memcpy(data, source->bytes->data() + source->position, length);
    source->position += length;
}

// Reads without any libpng transformation, so rows keep the packing and byte order of the file.
// This lets the writer be checked without the codec's own reader. Rows are read in a single pass,
// which suits files that are not interlaced.
PngContent readPngDirectly(const std::vector<uint8_t> &bytes)
{
    PngContent content;
    ByteSource source{&bytes, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        // A fresh object is returned, so half-filled contents do not leak out and ok is false.
        return PngContent();
    }
    png_set_read_fn(png, &source, readBytes);
    png_read_info(png, info);
    png_uint_32 width, height;
    png_get_IHDR(png, info, &width, &height, &content.bitDepth, &content.colourType, nullptr, nullptr, nullptr);
    content.width = width;
    content.height = height;
    // The row size comes from libpng, which counts packed samples: 8 pixels of 1 bit need one
    // byte.
    content.rows.assign(height, std::vector<uint8_t>(png_get_rowbytes(png, info)));
    for (auto &row : content.rows)
        png_read_row(png, row.data(), nullptr);
    // Passing the same info structure again adds the texts behind the image data to those found
    // before it.
    png_read_end(png, info);
    png_textp texts = nullptr;
    const int count = png_get_text(png, info, &texts, nullptr);
    // The text pointers belong to the info structure, so they are copied into strings before it is
    // destroyed.
    for (int i = 0; i < count; ++i)
        content.texts.push_back({texts[i].key, texts[i].text, texts[i].compression});
    png_destroy_read_struct(&png, &info, nullptr);
    content.ok = true;
    return content;
}

// Rows of width x channels samples of the given depth from a sample function.
std::vector<std::vector<uint8_t>> makeRows(uint32_t width, uint32_t height, uint32_t channels, int depth,
                                           uint32_t (*sample)(uint32_t x, uint32_t y, uint32_t c))
{
    std::vector<std::vector<uint8_t>> rows(height);
    // Bits are counted first and rounded up to whole bytes: 7 samples of 2 bits are 14 bits, so
    // the row takes 2 bytes.
    const uint64_t bits = static_cast<uint64_t>(width) * channels * depth;
    for (uint32_t y = 0; y < height; ++y) {
        std::vector<uint8_t> &row = rows[y];
        row.assign((bits + 7) / 8, 0);
        for (uint32_t x = 0; x < width; ++x) {
            for (uint32_t c = 0; c < channels; ++c) {
                const uint32_t value = sample(x, y, c);
                const uint64_t index = static_cast<uint64_t>(x) * channels + c;
                if (depth == 16) {
                    // PNG stores 16-bit samples with the high byte first, whatever the host does.
                    row[index * 2] = static_cast<uint8_t>(value >> 8);
                    row[index * 2 + 1] = static_cast<uint8_t>(value);
                } else if (depth == 8) {
                    row[index] = static_cast<uint8_t>(value);
                } else {
                    const uint64_t bit = index * depth;
                    // Packed samples fill a byte from its high end. With depth 4, sample 0 is
                    // shifted by 4 and sample 1 by 0. The bits are or-ed into a zeroed row, and
                    // the value is not masked, so the sample function must stay within the depth
                    // or it spills into the neighbour.
                    row[bit / 8] |= static_cast<uint8_t>(value << (8 - depth - bit % 8));
                }
            }
        }
    }
    return rows;
}

// Each coordinate has its own factor, so swapped rows, columns or channels change the values.
// Example: x 1, y 2, channel 0 gives 29 + 106 + 5 = 140; larger sums wrap at 256.
uint32_t pattern(uint32_t x, uint32_t y, uint32_t c)
{
    return (x * 29 + y * 53 + c * 71 + 5) & 0xFF;
}

// ---- reading through the manager ------------------------------------------------------

std::string g_lastError;
// Keeps the latest message alone, unlike a log. The helpers below clear it before they start, so a
// failure text belongs to the call just made.
int32_t keepError(uint32_t, const char *text)
{
    g_lastError = text ? text : "";
    return 0;
}

// Returns the manager's result, 0 for success. No file name is given and the JPEG codec is
// registered too, so PNG has to be recognised from the bytes.
int readPng(const std::vector<uint8_t> &bytes, TestBitmap &bitmap)
{
    g_lastError.clear();
    FormatManager manager({jpegCodecHeader(), pngCodecHeader()});
    manager.error = keepError;
    return manager.readImageFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), bitmap.get());
}

// Takes one sample out of a row of 16, 8 or 4 bits; other packed depths are not unpacked. In a
// 4-bit row an even x sits in the high half of its byte, an odd x in the low half.
uint32_t sampleAt(TestBitmap &b, uint32_t c, uint32_t x, uint32_t y)
{
    const uint8_t *row = b.plane(c) + y * bytesPerLine(b.get());
    if (b.info().depth == 16)
        return reinterpret_cast<const uint16_t *>(row)[x];
    if (b.info().depth == 4)
        return (x & 1) ? (row[x / 2] & 15) : (row[x / 2] >> 4);
    return row[x];
}

// An empty vector means that the write failed, with the reason in g_lastError. The array from the
// manager is copied and then deleted here.
std::vector<uint8_t> writeWithManager(TestBitmap &source, const CodecTagList *tags = nullptr)
{
    g_lastError.clear();
    FormatManager manager({pngCodecHeader()});
    manager.error = keepError;
    uint32_t length = 0;
    uint8_t *bytes = manager.writeImageToMemory(source.get(), "PNG", 100, tags, &length);
    std::vector<uint8_t> out;
    if (bytes)
        out.assign(bytes, bytes + length);
    delete[] bytes;
    return out;
}

// ---- probing ----

TEST(PngCodecTest, ProbeSeesTheManagersZeroPaddedBuffer)
{
    const uint8_t signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    struct Case {
        const char *name;
        size_t prefix;
        int32_t expected;
    };
    const Case cases[] = {{"7 bytes of the signature", 7, -1}, {"the 8 bytes", 8, 0}};
    for (const Case &c : cases) {
        // In a buffer padded to 56 bytes the length no longer tells that the file was short. With
        // 7 signature bytes the eighth is 0 instead of 0x0A, and that alone must lead to refusal.
        std::vector<uint8_t> buffer(56, 0);
        std::memcpy(buffer.data(), signature, c.prefix);
        EXPECT_EQ(pngCodecHeader()->probe(buffer.data(), 56), c.expected) << c.name;
    }
    // Here the array does hold the right eighth byte, but the stated size of 7 puts it out of
    // bounds, so the length has to decide.
    EXPECT_EQ(pngCodecHeader()->probe(signature, 7), -1);
}

// ---- reading fixtures ----

TEST(PngCodecTest, EveryColourTypeGivesItsChannelsAndMode)
{
    struct Case {
        const char *name;
        int colourType;
        uint32_t channels, imageMode;
    };
    const Case cases[] = {
        {"grey", PNG_COLOR_TYPE_GRAY, 1, 1},
        {"RGB", PNG_COLOR_TYPE_RGB, 3, 3},
        {"palette", PNG_COLOR_TYPE_PALETTE, 1, 2},
        {"grey and alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 2, 1},
        {"RGB and alpha", PNG_COLOR_TYPE_RGB_ALPHA, 4, 7},
    };
    for (const Case &c : cases) {
        PngFixture f;
        f.width = 9;
        f.colourType = c.colourType;
        f.rows = makeRows(f.width, f.height, c.channels, 8, pattern);
        // The samples run over the full byte range, so the palette needs 256 entries. Red rises
        // while blue falls, which would expose swapped colour bytes.
        if (c.colourType == PNG_COLOR_TYPE_PALETTE)
            for (int i = 0; i < 256; ++i)
                f.palette.push_back({static_cast<png_byte>(i), 0, static_cast<png_byte>(255 - i)});
        TestBitmap b;
        ASSERT_EQ(readPng(writePng(f), b), 0) << c.name << ": " << g_lastError;
        EXPECT_EQ(b.info().width, 9u) << c.name;
        EXPECT_EQ(b.info().height, 4u) << c.name;
        EXPECT_EQ(b.info().depth, 8u) << c.name;
        EXPECT_EQ(b.info().pages, 1u) << c.name;
        // Stops the test on a wrong channel count, before the loops below ask for planes that may
        // not exist.
        ASSERT_EQ(b.info().channels, c.channels) << c.name;
        EXPECT_EQ(b.info().imageMode, c.imageMode) << c.name;
        for (uint32_t ch = 0; ch < c.channels; ++ch)
            for (uint32_t y = 0; y < 4; ++y)
                for (uint32_t x = 0; x < 9; ++x)
                    ASSERT_EQ(b.at(ch, x, y), pattern(x, y, ch)) << c.name << " channel " << ch;
        // A grey file carries no palette, yet the bitmap gets a grey ramp: entry 200 is 0xC8 in
        // all three colours and fully opaque.
        if (c.colourType == PNG_COLOR_TYPE_GRAY) {
            EXPECT_EQ(b.info().paletteSize, 256u);
            EXPECT_EQ(b.info().palette[200], 0xFFC8C8C8u);
        }
        if (c.colourType == PNG_COLOR_TYPE_PALETTE) {
            // Entry 10 was stored as red 10, green 0, blue 245. The expected word shows the order:
            // alpha, red, green, blue from the high byte down.
            EXPECT_EQ(b.info().palette[10], 0xFF0A00F5u);
        }
    }
}

TEST(PngCodecTest, PaletteTakesItsAlphaFromTheTransparencyChunk)
{
    PngFixture f;
    f.colourType = PNG_COLOR_TYPE_PALETTE;
    f.bitDepth = 4;
    f.rows = makeRows(f.width, f.height, 1, 4, [](uint32_t x, uint32_t y, uint32_t) { return (x + y) & 15; });
    for (int i = 0; i < 16; ++i)
        f.palette.push_back({static_cast<png_byte>(i * 16), static_cast<png_byte>(i), 7});
    // Three alphas for sixteen colours: PNG allows the list to be shorter than the palette, and
    // the remaining entries count as opaque.
    f.alphas = {0, 100, 200};
    TestBitmap b;
    ASSERT_EQ(readPng(writePng(f), b), 0) << g_lastError;
    EXPECT_EQ(b.info().depth, 4u);  // packed as in the file
    EXPECT_EQ(b.info().paletteSize, 16u);
    EXPECT_EQ(b.info().palette[0], 0x00000007u);
    // Alpha 100 is 0x64, red 1 * 16 is 0x10, green is 1 and blue is 7.
    EXPECT_EQ(b.info().palette[1], 0x64100107u);
    EXPECT_EQ(b.info().palette[2], 0xC8200207u);
    for (uint32_t i = 3; i < 16; ++i)
        EXPECT_EQ(b.info().palette[i] >> 24, 0xFFu) << i;
    EXPECT_EQ(b.plane(0)[0], 0x01);  // samples 0 and 1 of row 0
}

TEST(PngCodecTest, InterlacedFilesReadAsTheirPlainTwins)
{
    struct Case {
        const char *name;
        int colourType, bitDepth;
        uint32_t channels;
    };
    const Case cases[] = {
        {"RGB", PNG_COLOR_TYPE_RGB, 8, 3},
        {"RGBA", PNG_COLOR_TYPE_RGB_ALPHA, 8, 4},
        {"RGBA 16-bit", PNG_COLOR_TYPE_RGB_ALPHA, 16, 4},
        {"grey 4-bit", PNG_COLOR_TYPE_GRAY, 4, 1},
    };
    for (const Case &c : cases) {
        PngFixture f;
        // Neither 13 nor 11 is a multiple of 8, so the interlace passes end in incomplete 8 x 8
        // blocks at the right and lower edges.
        f.width = 13;
        f.height = 11;
        f.colourType = c.colourType;
        f.bitDepth = c.bitDepth;
        // The mask keeps every sample below 16, so one function serves all depths in the table,
        // including the packed 4-bit rows.
        f.rows = makeRows(f.width, f.height, c.channels, c.bitDepth, [](uint32_t x, uint32_t y, uint32_t ch) {
            return (x * 31 + y * 17 + ch * 5 + 1) & 15;
        });
        TestBitmap plain;
        ASSERT_EQ(readPng(writePng(f), plain), 0) << c.name << ": " << g_lastError;
        // The same rows are written once more; the order of storage is the sole difference between
        // the two files.
        f.interlaced = true;
        TestBitmap interlaced;
        ASSERT_EQ(readPng(writePng(f), interlaced), 0) << c.name << ": " << g_lastError;
        ASSERT_EQ(interlaced.info().channels, c.channels);
        for (uint32_t ch = 0; ch < c.channels; ++ch)
            EXPECT_EQ(interlaced.planeBytes(ch), plain.planeBytes(ch)) << c.name << " channel " << ch;
        // Comparing the twins would not notice if both were read wrongly in the same way, so the
        // last sample is also checked against the formula. For RGB that is 372 + 170 + 10 + 1 =
        // 553, and its low four bits are 9.
        EXPECT_EQ(sampleAt(interlaced, c.channels - 1, 12, 10), (12 * 31 + 10 * 17 + (c.channels - 1) * 5 + 1) & 15u)
            << c.name;
    }
}

TEST(PngCodecTest, SixteenBitSamplesInHostOrderAndBackInFileOrder)
{
    PngFixture f;
    f.colourType = PNG_COLOR_TYPE_GRAY;
    f.bitDepth = 16;
    // The two bytes differ, so a missing or doubled byte swap turns 0x1234 into 0x3412 and shows.
    f.rows = makeRows(f.width, f.height, 1, 16, [](uint32_t, uint32_t, uint32_t) { return 0x1234u; });
    TestBitmap b;
    ASSERT_EQ(readPng(writePng(f), b), 0) << g_lastError;
    EXPECT_EQ(b.info().depth, 16u);
    EXPECT_EQ(sampleAt(b, 0, 3, 2), 0x1234u);
    const PngContent back = readPngDirectly(writeWithManager(b));
    ASSERT_TRUE(back.ok) << g_lastError;
    EXPECT_EQ(back.bitDepth, 16);
    // Sample 3 starts at byte 6 of its row. In the file the high byte comes first again, so the
    // writer has to undo the order that the bitmap uses.
    EXPECT_EQ(back.rows[2][6], 0x12);
    EXPECT_EQ(back.rows[2][7], 0x34);
}

TEST(PngCodecTest, TwoBitSamplesAreWidenedToEightBits)
{
    for (int colourType : {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_PALETTE}) {
        PngFixture f;
        // Seven samples use 14 bits, so the second byte of each row ends in two unused bits that
        // must not turn into samples.
        f.width = 7;
        f.colourType = colourType;
        f.bitDepth = 2;
        f.rows = makeRows(f.width, f.height, 1, 2, [](uint32_t x, uint32_t y, uint32_t) { return (x + y) & 3; });
        if (colourType == PNG_COLOR_TYPE_PALETTE)
            f.palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
        TestBitmap b;
        ASSERT_EQ(readPng(writePng(f), b), 0) << g_lastError;
        EXPECT_EQ(b.info().depth, 8u);
        // The values stay 0 to 3. They are spread to one byte each but not stretched to the range
        // up to 255, even for grey.
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 7; ++x)
                EXPECT_EQ(b.at(0, x, y), (x + y) & 3) << colourType << " at " << x << "," << y;
    }
}

// ---- text chunks ----

TEST(PngCodecTest, TextChunksAsTagsAndAsText)
{
    PngFixture f;
    f.rows = makeRows(f.width, f.height, 3, 8, pattern);
    f.texts = {{"Title", "x"}, {"Author", "y"}};
    const std::vector<uint8_t> bytes = writePng(f);
    VectorStream caller;
    caller.bytes = bytes;
    FormatManager manager({jpegCodecHeader(), pngCodecHeader()});
    ASSERT_EQ(manager.startReadSessionOnStream(&caller, VectorStream::read, VectorStream::seek, VectorStream::size,
                                               VectorStream::tell, VectorStream::eof, VectorStream::close,
                                               "texts.png", nullptr),
              0);
    char *text = manager.sessionTagsText();
    ASSERT_NE(text, nullptr);
    // The readable listing has blanks inside the brackets and an empty line after each entry,
    // unlike the text of the tags checked below.
    EXPECT_STREQ(text, "[ Key: Title ]\nx\n\n[ Key: Author ]\ny\n\n");
    // The listing belongs to the caller and goes back through the codec's own release function,
    // not through delete.
    releaseCodecText(text);
    const CodecTagList *tags = manager.sessionReadTags(0, CodecTagGroupPngText, kCodecTagAny, kCodecTagAny);
    ASSERT_NE(tags, nullptr);
    ASSERT_EQ(tags->count, 2u);
    EXPECT_EQ(tags->items[0].group, 6u);
    EXPECT_EQ(tags->items[0].tag, 0u);
    EXPECT_EQ(tags->items[0].type, 2u);
    // The count covers the bracketed key, the line break and the text: 12 + 1 + 1 = 14. The
    // terminating zero that the string comparison relies on is not counted.
    EXPECT_EQ(tags->items[0].count, 14u);
    EXPECT_STREQ(static_cast<const char *>(tags->items[0].data), "[Key: Title]\nx");
    // Tags are numbered in the order of the chunks in the file.
    EXPECT_EQ(tags->items[1].tag, 1u);
    EXPECT_EQ(tags->items[1].count, 15u);
    // The list keeps what earlier requests brought in, so the count is still 2 after a request
    // that finds nothing.
    EXPECT_EQ(manager.sessionReadTags(0, 0, kCodecTagAny, kCodecTagAny)->count, 2u);  // group 0: nothing added
    manager.endSession();
}

TEST(PngCodecTest, TextAfterTheImageDataIsKnownOnceThePageIsRead)
{
    PngFixture f;
    f.rows = makeRows(f.width, f.height, 3, 8, pattern);
    f.texts = {{"Title", "x"}};
    // This chunk lies behind the image data, so it is reached after the pixels have been passed.
    f.textsAfter = {{"date:modify", "2026-01-01"}};
    ScratchDir dir;
    const std::string path = dir.path("after.png");
    const std::vector<uint8_t> bytes = writePng(f);
    FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    MetadataSession session;
    ASSERT_EQ(session.startReading(path), 0);
    TestBitmap b;
    // The page is read before its metadata is parsed. In the other order the second text would not
    // be known yet.
    ASSERT_EQ(session.readPage(b.get(), 0), 0);
    session.parsePageMetadata(0);
    EXPECT_EQ(session.metadataText(), "[ Key: Title ]\nx\n\n[ Key: date:modify ]\n2026-01-01\n\n");
    ASSERT_NE(session.pageTags(), nullptr);
    EXPECT_EQ(session.pageTags()->count, 2u);
    session.endSession();
}

TEST(PngCodecTest, WrittenTextChunksTakeTheirKeywordFromTheTag)
{
    // The two lengths lie on either side of the step from plain to compressed chunks. With their
    // prefixes of 13 and 12 characters both values are 52 long, so the step has to depend on the
    // text without its prefix.
    const std::string text39(39, 'a');
    const std::string text40(40, 'b');
    const std::vector<std::string> values = {
        "[Key: Short]\n" + text39,
        "[Key: Long]\n" + text40,
        "no keyword prefix",           // left out
        "[Key: ]\nempty keyword",      // left out: libpng would refuse the file
        "[Key:  \t ]\nblank keyword",  // left out as well
    };
    std::vector<CodecTag> items;
    // The tags point into the strings of values, which therefore must stay unchanged until the
    // write is done. The size leaves out the terminating zero.
    for (uint32_t i = 0; i < values.size(); ++i)
        items.push_back({CodecTagGroupPngText, i, 2, static_cast<uint32_t>(values[i].size()),
                         const_cast<char *>(values[i].c_str())});
    uint16_t shorts[2] = {1, 2};
    // An array of numbers among the texts: the writer has to pass over it and must not treat its
    // bytes as characters.
    items.push_back({0, 270, 3, 2, shorts});  // not a text
    DTagMap map;
    // The data pointer leads to a map object here, not to characters, so the writer has to look at
    // the group before it touches the data.
    items.push_back({CodecTagGroupHandOver, 0, 0, 0, &map});  // a write session's hand-over
    // Built after the last push_back, because adding an item can move the array that the list
    // points to.
    const CodecTagList tags{static_cast<uint32_t>(items.size()), items.data()};

    TestBitmap source;
    source.makePattern(6, 5, 3, 8);
    const std::vector<uint8_t> bytes = writeWithManager(source, &tags);
    ASSERT_FALSE(bytes.empty()) << g_lastError;
    const PngContent back = readPngDirectly(bytes);
    ASSERT_TRUE(back.ok);
    // Two of the seven items remain: three texts lack a usable keyword and two items are no texts.
    ASSERT_EQ(back.texts.size(), 2u);
    EXPECT_EQ(back.texts[0].key, "Short");
    EXPECT_EQ(back.texts[0].text, text39);
    EXPECT_EQ(back.texts[0].compression, PNG_TEXT_COMPRESSION_NONE);
    EXPECT_EQ(back.texts[1].key, "Long");
    EXPECT_EQ(back.texts[1].text, text40);
    EXPECT_EQ(back.texts[1].compression, PNG_TEXT_COMPRESSION_zTXt);

    // And through the codec again: the same tags come out.
    VectorStream caller;
    caller.bytes = bytes;
    FormatManager manager({pngCodecHeader()});
    ASSERT_EQ(manager.startReadSessionOnStream(&caller, VectorStream::read, VectorStream::seek, VectorStream::size,
                                               VectorStream::tell, VectorStream::eof, VectorStream::close,
                                               "texts.png", nullptr),
              0);
    const CodecTagList *read = manager.sessionReadTags(0, kCodecTagAny, kCodecTagAny, kCodecTagAny);
    ASSERT_EQ(read->count, 2u);
    // The reader puts the keyword prefix back in front, so the written value returns whole, also
    // from the compressed chunk.
    EXPECT_EQ(std::string(static_cast<const char *>(read->items[0].data)), values[0]);
    EXPECT_EQ(std::string(static_cast<const char *>(read->items[1].data)), values[1]);
    manager.endSession();
}

// ---- writing ----

TEST(PngCodecTest, WriterLayouts)
{
    {
        // Two channels: RGB with blue 0.
        TestBitmap source;
        source.makePattern(5, 3, 2, 8);
        const PngContent back = readPngDirectly(writeWithManager(source));
        ASSERT_TRUE(back.ok) << g_lastError;
        EXPECT_EQ(back.colourType, PNG_COLOR_TYPE_RGB);
        for (uint32_t x = 0; x < 5; ++x) {
            // Each file pixel takes three bytes: channel 0 becomes red and channel 1 green, so x 2
            // is found at bytes 6 to 8.
            EXPECT_EQ(back.rows[1][x * 3], source.at(0, x, 1));
            EXPECT_EQ(back.rows[1][x * 3 + 1], source.at(1, x, 1));
            EXPECT_EQ(back.rows[1][x * 3 + 2], 0);
        }
    }
    struct Case {
        const char *name;
        uint32_t channels, depth, imageMode;
        // The value -1 stands outside libpng's colour types and marks layouts that the writer has
        // to refuse.
        int colourType;  // -1: refused
        const char *error;
    };
    const Case cases[] = {
        {"grey 1-bit", 1, 1, 1, PNG_COLOR_TYPE_GRAY, ""},
        {"indexed 8-bit", 1, 8, 2, PNG_COLOR_TYPE_PALETTE, ""},
        {"RGBA 16-bit", 4, 16, 7, PNG_COLOR_TYPE_RGB_ALPHA, ""},
        {"five channels", 5, 8, 12, -1, "5 channels"},
        {"12-bit grey", 1, 12, 1, -1, "PNG: "},
        {"RGB 4-bit", 3, 4, 3, -1, "4 bits"},
    };
    for (const Case &c : cases) {
        TestBitmap source;
        source.makePattern(8, 4, c.channels, c.depth);  // no padding bits in a 1-bit row
        source->info.imageMode = c.imageMode;
        // An indexed bitmap needs a palette size as well as its mode before it is written; 256
        // covers every 8-bit index.
        if (c.imageMode == 2)
            source->info.paletteSize = 256;
        const std::vector<uint8_t> bytes = writeWithManager(source);
        // A refusal has to be seen twice, as missing output and as a message naming the cause.
        // There is nothing to read back, so the loop goes on.
        if (c.colourType < 0) {
            EXPECT_TRUE(bytes.empty()) << c.name;
            EXPECT_NE(g_lastError.find(c.error), std::string::npos) << c.name << ": " << g_lastError;
            continue;
        }
        ASSERT_FALSE(bytes.empty()) << c.name << ": " << g_lastError;
        // The colour type is checked with libpng alone, because the codec's reader could hide a
        // wrong choice. The samples are then compared through the codec, plane by plane.
        EXPECT_EQ(readPngDirectly(bytes).colourType, c.colourType) << c.name;
        TestBitmap back;
        ASSERT_EQ(readPng(bytes, back), 0) << c.name;
        for (uint32_t ch = 0; ch < c.channels; ++ch)
            EXPECT_EQ(back.planeBytes(ch), source.planeBytes(ch)) << c.name << " channel " << ch;
    }
}

TEST(PngCodecTest, WriteSessionWithMetadataSucceeds)
{
    ScratchDir dir;
    const std::string path = dir.path("session.png");
    TestBitmap source;
    source.makePattern(7, 3, 1, 8);
    MetadataSession session;
    DTagMap map;
    map.setTag("custom/operator", "someone");
    // The metadata is set before the session starts, so it can be handed to the writer along with
    // the page. It holds a tag of its own kind, and the page must still be written.
    session.setMetadata(map);
    ASSERT_EQ(session.startWriteSession(path.c_str(), "PNG"), 0);
    EXPECT_EQ(session.writePage(source.get(), 0), 0);
    // The session is ended before the file is opened again, so the reader does not meet a file
    // still being written.
    session.endSession();
    TestBitmap back;
    FormatManager reader;
    ASSERT_EQ(reader.readImageFile(path.c_str(), back.get()), 0);
    EXPECT_EQ(back.planeBytes(0), source.planeBytes(0));
}

// ---- damaged files ----

void putBig32(std::vector<uint8_t> &v, size_t at, uint32_t value)
{
    // The highest byte goes first, as PNG stores its numbers: 30000 is 0x7530 and becomes 00 00 75
    // 30. The vector must already reach to at + 3.
    for (int i = 0; i < 4; ++i)
        v[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

TEST(PngCodecTest, DamagedFiles)
{
    PngFixture f;
    f.width = 64;
    f.height = 64;
    f.rows = makeRows(f.width, f.height, 3, 8, pattern);
    const std::vector<uint8_t> good = writePng(f);
    // IHDR: signature (8), length (4), "IHDR" (4), width, height, ...; CRC at 29.
    std::vector<uint8_t> huge = good;
    putBig32(huge, 16, 30000);
    putBig32(huge, 20, 30000);
    // The checksum covers the chunk type and its 13 data bytes, 17 bytes from offset 12. It is
    // made valid again so that the refusal comes from the size, about 2.7 GB of samples, and not
    // from the checksum.
    putBig32(huge, 29, static_cast<uint32_t>(crc32(0, huge.data() + 12, 17)));
    std::vector<uint8_t> badCrc = good;
    // Flipping one byte of the stored checksum leaves the header values themselves as they were.
    badCrc[29] ^= 0xFF;
    // After IHDR (which ends at 33), a text chunk claiming 1.5 GB.
    std::vector<uint8_t> longChunk(good.begin(), good.begin() + 33);
    // The length 0x5D000046 is 1560281158 in decimal, the number that the message must name. Only
    // a few bytes of the claimed text follow.
    const uint8_t chunk[] = {0x5D, 0x00, 0x00, 0x46, 't', 'E', 'X', 't', 'T', 'i', 't', 'l', 'e', 0, 's'};
    longChunk.insert(longChunk.end(), chunk, chunk + sizeof chunk);
    longChunk.insert(longChunk.end(), good.begin() + 33, good.end());
    // The cut falls inside the header chunk, just after the width. The chunk begins at offset 8
    // and claims 13 data bytes, which 20 bytes cannot hold.
    const std::vector<uint8_t> cutHeader(good.begin(), good.begin() + 20);
    const std::vector<uint8_t> cutData(good.begin(), good.begin() + good.size() / 2);
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *error;
    };
    const Case cases[] = {
        {"30000 x 30000 pixels from a small file", huge, "claims"},
        {"a chunk longer than the file", longChunk, "claims 1560281158 bytes"},
        {"IHDR checksum", badCrc, "CRC"},
        {"header cut short", cutHeader, "a chunk at offset 8 claims 13 bytes, but the file has 20"},
        {"image data cut short", cutData, "claims"},
    };
    for (const Case &c : cases) {
        TestBitmap b;
        // Each damaged file has to come back as an ordinary failure, result 1 with a message, and
        // not as a crash or a huge allocation.
        EXPECT_EQ(readPng(c.bytes, b), 1) << c.name;
        EXPECT_NE(g_lastError.find(c.error), std::string::npos) << c.name << ": " << g_lastError;
    }
}

// ---- the sample file ----

void expectImageio16(TestBitmap &b, const std::string &how)
{
    // A failed ASSERT leaves this helper but not the test that called it. It still keeps the sums
    // below from asking for missing channels.
    ASSERT_EQ(b.info().width, 16u) << how;
    ASSERT_EQ(b.info().height, 16u) << how;
    ASSERT_EQ(b.info().channels, 4u) << how;
    EXPECT_EQ(b.info().depth, 8u) << how;
    EXPECT_EQ(b.info().imageMode, 7u) << how;
    // One sum for the 256 samples of each channel. All four differ, so swapped channels are
    // noticed as well as altered values.
    const uint64_t sums[4] = {22637, 22809, 21529, 36719};
    for (uint32_t c = 0; c < 4; ++c) {
        uint64_t sum = 0;
        for (uint8_t v : b.planeBytes(c))
            sum += v;
        EXPECT_EQ(sum, sums[c]) << how << " channel " << c;
    }
}

TEST(PngCodecTest, SampleFileReadsAlikeFromEveryRoute)
{
    const std::string path = testDataPath("png/imageio16.png");
    std::vector<uint8_t> bytes;
    if (FILE *file = std::fopen(path.c_str(), "rb")) {
        uint8_t block[4096];
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, file)) > 0)
            bytes.insert(bytes.end(), block, block + n);
        std::fclose(file);
    }
    // A missing file and an empty one both leave the vector empty, and the test is then skipped
    // instead of failed.
    if (bytes.empty())
        GTEST_SKIP() << "sample folder png/ is absent";
    FormatManager manager;
    {
        TestBitmap b;
        ASSERT_EQ(manager.readImageFile(path.c_str(), b.get()), 0);
        expectImageio16(b, "file");
    }
    {
        TestBitmap b;
        ASSERT_EQ(manager.readImageFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), b.get()), 0);
        expectImageio16(b, "memory");
    }
    {
        VectorStream caller;
        caller.bytes = bytes;
        ASSERT_EQ(manager.startReadSessionOnStream(&caller, VectorStream::read, VectorStream::seek,
                                                   VectorStream::size, VectorStream::tell, VectorStream::eof,
                                                   VectorStream::close, "imageio16.png", nullptr),
                  0);
        EXPECT_STREQ(manager.sessionFormatName(), "PNG");
        // Reading the same page twice shows that the session can go back to the start of the image
        // data after having consumed it.
        for (int round = 0; round < 2; ++round) {
            TestBitmap b;
            ASSERT_EQ(manager.readSessionPage(b.get(), 0), 0) << "round " << round;
            expectImageio16(b, "stream session, round " + std::to_string(round));
        }
        // The manager is used again below for a session on the file, so this one is closed first.
        manager.endSession();
    }
    {
        // The same two rounds, this time with the manager opening the file by itself instead of
        // using the caller's stream functions.
        ASSERT_EQ(manager.startReadSession(path.c_str()), 0);
        for (int round = 0; round < 2; ++round) {
            TestBitmap b;
            ASSERT_EQ(manager.readSessionPage(b.get(), 0), 0) << "round " << round;
            expectImageio16(b, "file session, round " + std::to_string(round));
        }
        manager.endSession();
    }
    DImage image;
    ASSERT_TRUE(image.read(path, 0));
    EXPECT_EQ(image.tags().getTag("format"), "PNG");
    // The tag map gives numbers as text, so the channel count is compared with a string.
    EXPECT_EQ(image.tags().getTag("image_num_c"), "4");
}

} // namespace
