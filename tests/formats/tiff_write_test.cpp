// Writing pages with the TIFF codec: the fields of every written directory
// as libtiff reads them back, round trips of every sample type through the
// codec's reader, several pages through one session, the image stack and
// DImage, BigTIFF, caller tags, and failures (unwritable bitmaps, a stream
// or disk that refuses bytes, an abort) reported as failures.
//
// Independent checks made by hand on files written as these tests write
// them: `tiffinfo -D` reports no error or warning for any of them (single
// pages, three-page TIFF and BigTIFF stacks, memory); python3-tifffile reads
// the eight sample types, RGB, 2-, 3- and 4-channel pages, PackBits, 1-bit
// and fax pages and the palette with the values written (LZW pages after
// `tiffcp -c none`); ImageMagick reads the 12-bit page of the bytes i x 37 + 5
// as 82, 2639, 1865, ... The tests keep those results as equality of the
// samples read back and as the fields libtiff reports.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecio.h"
#include "dimage.h"
#include "dimagestack.h"
#include "formatmanager.h"
#include "formattestsupport.h"
#include "metadatasession.h"
#include "tiff_fixture.h"
#include "tiffcodec.h"

namespace {

// The log is one string shared by the whole test program and grows until somebody clears it. A
// test that searches it for a message calls clear() just before the write, so that text left by an
// earlier case cannot satisfy the search.
std::string &errorLog()
{
    static std::string text;
    return text;
}

int32_t logError(uint32_t, const char *text)
{
    // A null text adds only the line break, since appending a null char pointer to a std::string
    // is undefined.
    errorLog() += text ? text : "";
    errorLog() += "\n";
    return 0;
}

// Handed to the manager as its abort callback: the nonzero result asks the writer to stop the
// first time it polls.
int32_t abortAlways()
{
    return 1;
}

// Fills the planes with a pattern; the padding bits at the end of packed
// rows stay 0, since a fax-coded page keeps only the image's own bits.
void fillPattern(ImageBitmap *bitmap, uint32_t width, uint32_t height, uint32_t channels,
                 uint32_t depth, uint32_t pixelType)
{
    // ASSERT_EQ compiles only in a function returning void, so the bitmap comes in as a pointer
    // instead of being returned.
    ASSERT_EQ(allocBitmap(bitmap, width, height, channels, depth), 0);
    bitmap->info.pixelType = pixelType;
    const uint64_t rowBytes = bytesPerLine(bitmap);
    const uint64_t usedBits = static_cast<uint64_t>(width) * depth;
    for (uint32_t c = 0; c < channels; ++c) {
        auto *plane = static_cast<uint8_t *>(bitmap->bits[c]);
        for (uint64_t y = 0; y < height; ++y) {
            uint8_t *row = plane + y * rowBytes;
            // The byte at plane offset n is (n * 37 + c * 61 + 5) mod 256. Channel 0 starts 5, 42,
            // 79 and channel 1 starts 66, 103, 140, so swapped planes or shifted rows show up in a
            // comparison. As 37 is odd, a plane runs through all 256 byte values before it
            // repeats.
            for (uint64_t i = 0; i < rowBytes; ++i)
                row[i] = static_cast<uint8_t>((y * rowBytes + i) * 37 + c * 61 + 5);
            // Keeps the used high bits of the last byte. For 13 one-bit pixels, 13 % 8 is 5 and
            // 0xFF00 >> 5 is 0x7F8, whose low byte 0xF8 keeps five bits and clears three. For 21
            // pixels of 12 bits the remainder is 4 and the mask 0xF0. Rows that end on a whole
            // byte skip this step.
            if (usedBits % 8)
                row[rowBytes - 1] &= static_cast<uint8_t>(0xFF00 >> (usedBits % 8));
        }
    }
}

// The result starts as 1, a failure, so only a writer that returned 0 makes it a success.
struct Written {
    int result = 1;
    std::vector<uint8_t> bytes;
};

// One page through the format manager's one-call writer into memory.
Written writeTiff(const ImageBitmap *bitmap, const char *options, const char *format = "TIFF",
                  const CodecTagList *tags = nullptr, TestAbortProc abort = nullptr)
{
    // Each call has its own manager and memory stream, so no state except errorLog() passes from
    // one written page to the next.
    FormatManager manager;
    manager.error = logError;
    manager.testAbort = abort;
    MemoryStream memory;
    initMemoryStream(&memory, 0, nullptr);
    Written w;
    w.result = manager.writeImageToStream(&memory, memoryStreamRead, memoryStreamWrite,
                                          memoryStreamFlush, memoryStreamSeek, memoryStreamSize,
                                          memoryStreamTell, memoryStreamEof, memoryStreamClose,
                                          "written.tif", bitmap, format, 100, tags, options);
    // The bytes must be copied out before releaseMemoryStream gives up the buffer. The copy is
    // made after a failed write too, so callers check result before they look at bytes.
    w.bytes.assign(memory.data, memory.data + memory.length);
    releaseMemoryStream(&memory);
    return w;
}

// The written bytes opened by libtiff itself.
class LibtiffView {
public:
    // libtiff reads through m_stream for as long as the file is open. The view therefore keeps its
    // own copy of the bytes, and m_bytes is declared before m_stream and m_tif so that it is
    // destroyed after them.
    explicit LibtiffView(const std::vector<uint8_t> &bytes) : m_bytes(bytes)
    {
        // These handlers belong to the whole process, not to this file. Null silences libtiff, and
        // the tests judge by returned values instead.
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        initMemoryStream(&m_stream, static_cast<uint32_t>(m_bytes.size()), m_bytes.data());
        // libtiff keeps the address of m_stream as its client handle, so a view must stay where it
        // was constructed. A null result means libtiff did not accept the bytes; the getters below
        // need a non-null handle.
        m_tif = TIFFClientOpen("written.tif", "r", &m_stream, memoryStreamClientRead,
                               memoryStreamClientWrite, memoryStreamClientSeek,
                               memoryStreamClientClose, memoryStreamClientSize,
                               memoryStreamClientMap, memoryStreamClientUnmap);
    }
    ~LibtiffView()
    {
        // TIFFClose calls the client close callback with m_stream, so the stream has to be
        // released after it.
        if (m_tif)
            TIFFClose(m_tif);
        releaseMemoryStream(&m_stream);
    }
    TIFF *tif() const { return m_tif; }
    // -1 when the directory has no such field.
    int64_t u16(ttag_t tag) const
    {
        // TIFFGetField is variadic and stores through a pointer of the tag's own type, which the
        // compiler cannot check. Tags such as Compression or Predictor need a uint16_t here; the
        // wider ones go through u32().
        uint16_t v = 0;
        return TIFFGetField(m_tif, tag, &v) == 1 ? v : -1;
    }
    int64_t u32(ttag_t tag) const
    {
        uint32_t v = 0;
        return TIFFGetField(m_tif, tag, &v) == 1 ? v : -1;
    }
    // For fields that libtiff hands out as float, such as the resolutions. The return code is
    // ignored: a missing field leaves -1, which equals none of the resolutions expected here.
    float real(ttag_t tag) const
    {
        float v = -1.0f;
        TIFFGetField(m_tif, tag, &v);
        return v;
    }
    // The characters belong to libtiff and go away with the open file, so they are copied. A
    // missing field gives an empty string.
    std::string text(ttag_t tag) const
    {
        const char *v = nullptr;
        return TIFFGetField(m_tif, tag, &v) == 1 && v ? std::string(v) : std::string();
    }

private:
    std::vector<uint8_t> m_bytes;
    MemoryStream m_stream;
    TIFF *m_tif = nullptr;
};

// ---- fields -------------------------------------------------------------------------------

struct FieldCase {
    // The first five members describe the input, and the int64_t ones are what libtiff must
    // report, wide enough to hold -1 beside every 16-bit value. In these tests pixelType 1 is
    // unsigned, 2 signed and 3 floating point, matching the expected SampleFormat numbers.
    const char *name;
    uint32_t channels;
    uint32_t depth;
    uint32_t pixelType;
    const char *options;
    int64_t compression;
    int64_t predictor;  // -1: no Predictor field
    int64_t photometric;
    int64_t planar;
    int64_t sampleFormat;
};

TEST(TiffWrite, FieldsFollowTheBitmapAndTheOptions)
{
    // Empty options mean LZW (5). Integers of 8 and 16 bits then get horizontal differencing
    // (Predictor 2), while 32-bit samples carry Predictor 1. Depths 1, 4 and 12 fall back to no
    // compression (1) even when LZW or PackBits (32773) was asked for. Only three 8-bit channels
    // are interleaved (planar 1); everything else, a single channel included, is stored in planes
    // (2). One channel is MinIsBlack (1), several are RGB (2), even when there are just two.
    const FieldCase cases[] = {
        {"rgb8 default", 3, 8, 1, "", 5, 2, 2, 1, 1},
        {"rgb8 none", 3, 8, 1, "compression none", 1, -1, 2, 1, 1},
        {"grey16 packbits", 1, 16, 1, "compression packbits", 32773, -1, 1, 2, 1},
        {"grey12 packbits forced to none", 1, 12, 1, "compression packbits", 1, -1, 1, 2, 1},
        {"grey4 lzw forced to none", 1, 4, 1, "", 1, -1, 1, 2, 1},
        {"grey1 lzw forced to none", 1, 1, 1, "compression lzw", 1, -1, 1, 2, 1},
        {"grey8 lzw differenced", 1, 8, 1, "", 5, 2, 1, 2, 1},
        {"grey16 lzw differenced", 1, 16, 1, "", 5, 2, 1, 2, 1},
        {"signed16 lzw differenced", 1, 16, 2, "", 5, 2, 1, 2, 2},
        {"unsigned32 lzw", 1, 32, 1, "", 5, 1, 1, 2, 1},
        {"float32 lzw", 1, 32, 3, "", 5, 1, 1, 2, 3},
        {"double packbits", 1, 64, 3, "compression packbits", 32773, -1, 1, 2, 3},
        {"two channels", 2, 8, 1, "", 5, 2, 2, 2, 1},
        {"four channels in planes", 4, 8, 1, "", 5, 2, 2, 2, 1},
        {"rgb16 in planes", 3, 16, 1, "compression none", 1, -1, 2, 2, 1},
    };
    for (const FieldCase &k : cases) {
        TestBitmap bitmap;
        // A width of 21 makes packed rows end inside a byte: 21 bits take 3 bytes, 84 bits take 11
        // and 252 bits take 32.
        fillPattern(bitmap.get(), 21, 17, k.channels, k.depth, k.pixelType);
        const Written w = writeTiff(bitmap.get(), k.options);
        ASSERT_EQ(w.result, 0) << k.name;
        LibtiffView view(w.bytes);
        ASSERT_NE(view.tif(), nullptr) << k.name;
        EXPECT_EQ(view.u32(TIFFTAG_IMAGEWIDTH), 21) << k.name;
        EXPECT_EQ(view.u32(TIFFTAG_IMAGELENGTH), 17) << k.name;
        EXPECT_EQ(view.u16(TIFFTAG_SAMPLESPERPIXEL), k.channels) << k.name;
        EXPECT_EQ(view.u16(TIFFTAG_BITSPERSAMPLE), k.depth) << k.name;
        EXPECT_EQ(view.u16(TIFFTAG_COMPRESSION), k.compression) << k.name;
        EXPECT_EQ(view.u16(TIFFTAG_PREDICTOR), k.predictor) << k.name;
        EXPECT_EQ(view.u16(TIFFTAG_PHOTOMETRIC), k.photometric) << k.name;
        EXPECT_EQ(view.u16(TIFFTAG_PLANARCONFIG), k.planar) << k.name;
        EXPECT_EQ(view.u16(TIFFTAG_SAMPLEFORMAT), k.sampleFormat) << k.name;
        EXPECT_EQ(view.u16(TIFFTAG_ORIENTATION), ORIENTATION_TOPLEFT) << k.name;
        // rfind with start position 0 can match only at the beginning, so this is a prefix test.
        // What follows the bracket is left open.
        EXPECT_EQ(view.text(TIFFTAG_SOFTWARE).rfind("KOVRA TIFF WRAPPER <", 0), 0u) << k.name;
        EXPECT_FALSE(TIFFIsBigTIFF(view.tif())) << k.name;
    }
}

TEST(TiffWrite, OneBitFaxPageIsOneMinIsBlackStrip)
{
    TestBitmap bitmap;
    // 13 pixels leave three padding bits in the second byte of each row, the case for which
    // fillPattern clears them.
    fillPattern(bitmap.get(), 13, 9, 1, 1, 1);
    const Written w = writeTiff(bitmap.get(), "compression fax");
    ASSERT_EQ(w.result, 0);
    LibtiffView view(w.bytes);
    ASSERT_NE(view.tif(), nullptr);
    EXPECT_EQ(view.u16(TIFFTAG_COMPRESSION), COMPRESSION_CCITTFAX4);
    // Written unchanged, so 0 must be black; WhiteIsZero would read back inverted.
    EXPECT_EQ(view.u16(TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_MINISBLACK);
    // RowsPerStrip equals the height of 9, so the whole page is one fax-coded strip.
    EXPECT_EQ(view.u32(TIFFTAG_ROWSPERSTRIP), 9);
    EXPECT_EQ(TIFFNumberOfStrips(view.tif()), 1u);
}

TEST(TiffWrite, ExtraSamplesMarkChannelsBeyondRgb)
{
    TestBitmap bitmap;
    fillPattern(bitmap.get(), 8, 4, 4, 8, 1);
    // The mode is what this test adds to a plain four-channel page: the fourth channel is then
    // expected to be marked as unassociated alpha.
    bitmap->info.imageMode = kov::ImageModeRgba;
    const Written w = writeTiff(bitmap.get(), "");
    ASSERT_EQ(w.result, 0);
    LibtiffView view(w.bytes);
    uint16_t count = 0;
    // libtiff returns a pointer to its own array, valid while the view is open and not to be
    // freed. The count is asserted before the first element is read.
    uint16_t *values = nullptr;
    ASSERT_EQ(TIFFGetField(view.tif(), TIFFTAG_EXTRASAMPLES, &count, &values), 1);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(values[0], EXTRASAMPLE_UNASSALPHA);
}

// resUnits, xRes and yRes go into the bitmap; unit, x and y are the fields expected in the file,
// always as pixels per unit.
struct ResolutionCase {
    const char *name;
    uint32_t resUnits;
    double xRes;
    double yRes;
    int64_t unit;
    float x;
    float y;
};

TEST(TiffWrite, ResolutionInTiffUnits)
{
    // Units 4 to 6 give the size of a pixel, so the value is inverted into pixels per centimetre:
    // 10 / 0.5 = 20 for millimetres, 10000 / 0.25 = 40000 for micrometres, 10000000 / 500 = 20000
    // for nanometres. A y of 0 takes over the x value, as in the micrometre case. A negative x
    // drops both values to 72 per inch, although y was a usable 100, and so does a missing or
    // unknown unit.
    const ResolutionCase cases[] = {
        {"none given", 0, 0.0, 0.0, RESUNIT_INCH, 72.0f, 72.0f},
        {"unit none", 1, 300.0, 300.0, RESUNIT_INCH, 72.0f, 72.0f},
        {"inch", 2, 300.0, 150.0, RESUNIT_INCH, 300.0f, 150.0f},
        {"centimetre", 3, 100.0, 100.0, RESUNIT_CENTIMETER, 100.0f, 100.0f},
        {"millimetres per pixel", 4, 0.5, 0.25, RESUNIT_CENTIMETER, 20.0f, 40.0f},
        {"micrometres per pixel", 5, 0.25, 0.0, RESUNIT_CENTIMETER, 40000.0f, 40000.0f},
        {"nanometres per pixel", 6, 500.0, 500.0, RESUNIT_CENTIMETER, 20000.0f, 20000.0f},
        {"negative", 2, -3.0, 100.0, RESUNIT_INCH, 72.0f, 72.0f},
        {"unknown unit", 9, 2.0, 2.0, RESUNIT_INCH, 72.0f, 72.0f},
    };
    for (const ResolutionCase &k : cases) {
        TestBitmap bitmap;
        fillPattern(bitmap.get(), 4, 4, 1, 8, 1);
        bitmap->info.resUnits = k.resUnits;
        bitmap->info.xRes = k.xRes;
        bitmap->info.yRes = k.yRes;
        const Written w = writeTiff(bitmap.get(), "");
        ASSERT_EQ(w.result, 0) << k.name;
        LibtiffView view(w.bytes);
        EXPECT_EQ(view.u16(TIFFTAG_RESOLUTIONUNIT), k.unit) << k.name;
        EXPECT_FLOAT_EQ(view.real(TIFFTAG_XRESOLUTION), k.x) << k.name;
        EXPECT_FLOAT_EQ(view.real(TIFFTAG_YRESOLUTION), k.y) << k.name;
    }
}

TEST(TiffWrite, PalettePageCarriesItsColourMap)
{
    TestBitmap bitmap;
    fillPattern(bitmap.get(), 16, 8, 1, 4, 1);
    bitmap->info.imageMode = kov::ImageModeIndexed;
    // Four bits can address 16 colours but only three are declared, which tests how the rest of
    // the colour map is filled.
    bitmap->info.paletteSize = 3;
    bitmap->info.palette[0] = 0xFF102030;
    bitmap->info.palette[1] = 0xFFFF0000;
    bitmap->info.palette[2] = 0xFF00FF7F;
    bitmap->info.palette[3] = 0xFFFFFFFF;  // beyond the palette size: written as 0
    const Written w = writeTiff(bitmap.get(), "");
    ASSERT_EQ(w.result, 0);
    {
        LibtiffView view(w.bytes);
        EXPECT_EQ(view.u16(TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_PALETTE);
        uint16_t *red = nullptr;
        uint16_t *green = nullptr;
        uint16_t *blue = nullptr;
        ASSERT_EQ(TIFFGetField(view.tif(), TIFFTAG_COLORMAP, &red, &green, &blue), 1);
        // Palette entries are packed as 0xAARRGGBB, and each 8-bit part moves to the high byte of
        // a 16-bit entry: 0x10 becomes 0x1000, and 0xFF becomes 0xFF00 rather than 0xFFFF.
        EXPECT_EQ(red[0], 0x1000);
        EXPECT_EQ(green[0], 0x2000);
        EXPECT_EQ(blue[0], 0x3000);
        EXPECT_EQ(red[1], 0xFF00);
        EXPECT_EQ(blue[2], 0x7F00);
        EXPECT_EQ(red[3], 0);
        // Index 15 is the last entry of a 4-bit map, so the zero filling is checked up to its end.
        EXPECT_EQ(red[15], 0);
    }
    TiffBytesReader reader(w.bytes);
    ASSERT_TRUE(reader.opened());
    ASSERT_EQ(reader.read(0), 0);
    EXPECT_EQ(reader.info().imageMode, kov::ImageModeIndexed);
    // A TIFF colour map has one entry for every possible sample value, 2^4 = 16 here, so the
    // declared size of 3 does not survive the round trip. The unused entries come back as opaque
    // black.
    EXPECT_EQ(reader.info().paletteSize, 16u);
    EXPECT_EQ(reader.info().palette[2], 0xFF00FF7Fu);
    EXPECT_EQ(reader.info().palette[3], 0xFF000000u);
}

// ---- round trips ----------------------------------------------------------------------------

struct RoundTripCase {
    const char *name;
    uint32_t channels;
    uint32_t depth;
    uint32_t pixelType;
    const char *options;
};

TEST(TiffWrite, EverySampleTypeReadsBackEqual)
{
    const RoundTripCase cases[] = {
        {"unsigned 8", 1, 8, 1, ""},
        {"unsigned 16", 1, 16, 1, ""},
        {"unsigned 32", 1, 32, 1, ""},
        {"signed 8", 1, 8, 2, ""},
        {"signed 16", 1, 16, 2, ""},
        {"signed 32", 1, 32, 2, ""},
        {"float", 1, 32, 3, ""},
        {"double", 1, 64, 3, ""},
        {"1 bit", 1, 1, 1, ""},
        {"1 bit fax", 1, 1, 1, "compression fax"},
        {"4 bit", 1, 4, 1, ""},
        {"12 bit", 1, 12, 1, ""},
        {"rgb 8 interleaved", 3, 8, 1, ""},
        {"rgb 8 packbits", 3, 8, 1, "compression packbits"},
        {"three 16-bit planes", 3, 16, 1, "compression packbits"},
        {"five signed 16-bit planes", 5, 16, 2, ""},
        {"two double planes", 2, 64, 3, "compression none"},
    };
    for (const RoundTripCase &k : cases) {
        TestBitmap bitmap;
        // Wide enough for several strips per plane.
        fillPattern(bitmap.get(), 301, 77, k.channels, k.depth, k.pixelType);
        const Written w = writeTiff(bitmap.get(), k.options);
        ASSERT_EQ(w.result, 0) << k.name;
        TiffBytesReader reader(w.bytes);
        ASSERT_TRUE(reader.opened()) << k.name;
        ASSERT_EQ(reader.read(0), 0) << k.name << TiffBytesReader::errors();
        EXPECT_EQ(reader.info().width, 301u) << k.name;
        EXPECT_EQ(reader.info().height, 77u) << k.name;
        EXPECT_EQ(reader.info().channels, k.channels) << k.name;
        EXPECT_EQ(reader.info().depth, k.depth) << k.name;
        EXPECT_EQ(reader.info().pixelType, k.pixelType) << k.name;
        // The comparison covers whole planes, padding bits included, which is why fillPattern must
        // leave those at 0. Comparing bytes also keeps floating-point pages exact, with no
        // tolerance and no special rules for NaN.
        const uint64_t size = planeSizeInBytes(bitmap.get());
        for (uint32_t c = 0; c < k.channels; ++c)
            EXPECT_EQ(std::memcmp(reader.plane(c), bitmap.plane(c), size), 0) << k.name << " channel " << c;
    }
}

TEST(TiffWrite, WritingLeavesTheCallersSamplesUntouched)
{
    TestBitmap bitmap;
    fillPattern(bitmap.get(), 64, 40, 1, 16, 1);
    // Differencing replaces samples by the difference from their left neighbour. If that were done
    // in the caller's plane, the image would be ruined after saving, and the const bitmap pointer
    // would not prevent it, because the planes hang on plain void pointers.
    const std::vector<uint8_t> before = bitmap.planeBytes(0);
    ASSERT_EQ(writeTiff(bitmap.get(), "").result, 0);  // LZW with differencing
    EXPECT_EQ(bitmap.planeBytes(0), before);
}

TEST(TiffWrite, BigTiffItemWritesBigTiff)
{
    TestBitmap bitmap;
    fillPattern(bitmap.get(), 40, 30, 1, 16, 1);
    // The format name alone selects the variant; options and bitmap are the same kind as for a
    // classic file.
    const Written w = writeTiff(bitmap.get(), "", "BigTIFF");
    ASSERT_EQ(w.result, 0);
    {
        LibtiffView view(w.bytes);
        ASSERT_NE(view.tif(), nullptr);
        EXPECT_TRUE(TIFFIsBigTIFF(view.tif()));
    }
    TiffBytesReader reader(w.bytes);
    ASSERT_EQ(reader.read(0), 0);
    EXPECT_EQ(reader.handle().subFormat, TiffVariantBigTiff);
    // Column 39 of row 29 is sample 29 * 40 + 39 = 1199, the last of 1200, so a page cut short
    // would show here.
    EXPECT_EQ(reader.sample<uint16_t>(0, 39, 29), reinterpret_cast<uint16_t *>(bitmap.plane(0))[29 * 40 + 39]);
}

// ---- several pages, files, the image stack and DImage ------------------------------------------

TEST(TiffWrite, ThreePagesOfOneSessionReadBackAsThree)
{
    ScratchDir dir;
    const std::string path = dir.path("three.tif");
    TestBitmap pages[3];
    // The pages differ in size, channel count and sample type, so a field carried over from the
    // previous page or a mixed-up order cannot go unnoticed.
    fillPattern(pages[0].get(), 30, 20, 1, 8, 1);
    fillPattern(pages[1].get(), 11, 7, 3, 8, 1);
    fillPattern(pages[2].get(), 5, 9, 1, 32, 3);
    {
        MetadataSession session;
        ASSERT_EQ(session.startWriteSession(path.c_str(), "TIFF", "compression packbits"), 0);
        for (uint32_t i = 0; i < 3; ++i)
            ASSERT_EQ(session.writePage(pages[i].get(), i), 0);
        // The session is ended before the file is opened again, since the checks below need the
        // finished file.
        session.endSession();
    }
    TIFFSetErrorHandler(nullptr);
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(TIFFNumberOfDirectories(tif), 3u);  // no empty directory behind the last page
    TIFFClose(tif);

    MetadataSession reader;
    ASSERT_EQ(reader.startReading(path), 0);
    ASSERT_EQ(reader.sessionPageCount(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        TestBitmap back;
        ASSERT_EQ(reader.readPage(back.get(), i), 0);
        EXPECT_EQ(back.info().width, pages[i].info().width);
        EXPECT_EQ(back.info().channels, pages[i].info().channels);
        // Compares the last channel of each page, plane 2 for the RGB page, which also proves that
        // the reader got past the first plane.
        EXPECT_EQ(back.planeBytes(back.info().channels - 1), pages[i].planeBytes(pages[i].info().channels - 1));
    }
    reader.endSession();
}

TEST(TiffWrite, ImageStackSavesAndLoadsTiff)
{
    ScratchDir dir;
    const std::string path = dir.path("stack.tif");
    DImageStack stack;
    for (int i = 0; i < 4; ++i) {
        DImage page(17, 13, 16, 1);
        // The pages hold 7, 1007, 2007 and 3007, so one sample is enough to tell which page was
        // loaded.
        page.fill(1000.0 * i + 7);
        stack.appendPage(page);
    }
    ASSERT_TRUE(stack.save(path, "TIFF"));
    DImageStack loaded;
    ASSERT_TRUE(loaded.load(path, 0, 0, -1));
    ASSERT_EQ(loaded.size(), 4u);
    uint16_t v = 0;
    // The offset is 2 * (13 * 17 - 1) = 440, the last two bytes of a 442-byte plane. memcpy reads
    // them without asking for an aligned uint16_t pointer.
    std::memcpy(&v, loaded.imageAt(3).plane(0) + 2 * (13 * 17 - 1), 2);
    EXPECT_EQ(v, 3007);
}

TEST(TiffWrite, DImageWritesAndReadsBack)
{
    ScratchDir dir;
    const std::string path = dir.path("image.tif");
    DImage image(64, 48, 8, 3);
    for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t i = 0; i < 64 * 48; ++i)
            image.plane(c)[i] = static_cast<uint8_t>(i * (c + 3));
    ASSERT_TRUE(image.write(path, "TIFF", "compression lzw"));
    DImage back;
    ASSERT_TRUE(back.read(path, 0));
    ASSERT_EQ(back.channels(), 3u);
    for (uint32_t c = 0; c < 3; ++c)
        EXPECT_EQ(std::memcmp(back.plane(c), image.plane(c), 64 * 48), 0);
    EXPECT_EQ(back.tags().getTag("custom/Software").rfind("KOVRA TIFF WRAPPER", 0), 0u);
}

// ---- caller tags ------------------------------------------------------------------------------

TEST(TiffWrite, CallerTagsAreSetExceptTheWritersOwn)
{
    const char description[] = "written with tags";
    const double pixelScale[3] = {0.5, 0.25, 0.0};
    const uint8_t block[5] = {9, 8, 7, 6, 5};
    const uint32_t width[1] = {5};
    const uint32_t xResolution[2] = {300, 2};
    // The count is in values, not bytes: the text counts its terminating null, and one rational is
    // a numerator and denominator pair, here 300 / 2 = 150. The last three entries must be passed
    // over without failing the page. The list only points at these arrays, so they have to live
    // until the write returns.
    CodecTag items[] = {
        {CodecTagGroupTiff, 270, TIFF_ASCII, sizeof description, const_cast<char *>(description)},
        {CodecTagGroupTiff, 33550, TIFF_DOUBLE, 3, const_cast<double *>(pixelScale)},
        {CodecTagGroupTiff, 65001, TIFF_BYTE, 5, const_cast<uint8_t *>(block)},
        {CodecTagGroupTiff, 282, TIFF_RATIONAL, 1, const_cast<uint32_t *>(xResolution)},
        {CodecTagGroupTiff, 256, TIFF_LONG, 1, const_cast<uint32_t *>(width)},       // the writer's own
        {CodecTagGroupTiff, 305, TIFF_SHORT, 1, const_cast<uint32_t *>(width)},      // wrong type
        {CodecTagGroupHandOver, 0, 0, 0, nullptr},                                    // not a TIFF tag
    };
    CodecTagList tags = {sizeof items / sizeof items[0], items};
    TestBitmap bitmap;
    fillPattern(bitmap.get(), 12, 6, 1, 8, 1);
    const Written w = writeTiff(bitmap.get(), "", "TIFF", &tags);
    ASSERT_EQ(w.result, 0);
    {
        LibtiffView view(w.bytes);
        EXPECT_EQ(view.text(TIFFTAG_IMAGEDESCRIPTION), description);
        EXPECT_EQ(view.u32(TIFFTAG_IMAGEWIDTH), 12);
        // 150 instead of the default 72 shows that a caller's tag may replace a resolution, while
        // the width stays at the bitmap's 12 and not the 5 offered.
        EXPECT_FLOAT_EQ(view.real(TIFFTAG_XRESOLUTION), 150.0f);
        EXPECT_EQ(view.text(TIFFTAG_SOFTWARE).rfind("KOVRA", 0), 0u);
    }
    // Read back through the codec's own tag reader.
    TiffBytesReader reader(w.bytes);
    ASSERT_EQ(tiffCodecHeader()->readTags(&reader.handle(), 0, kCodecTagAny, kCodecTagAny, kCodecTagAny), 0);
    const CodecTagList &back = reader.handle().tags;
    // findCodecTag gives an index, negative when nothing matches, so each lookup is asserted
    // before it is used on items.
    const int scale = findCodecTag(&back, CodecTagGroupTiff, 33550);
    ASSERT_GE(scale, 0);
    EXPECT_EQ(back.items[scale].count, 3u);
    EXPECT_EQ(std::memcmp(back.items[scale].data, pixelScale, sizeof pixelScale), 0);
    const int unknown = findCodecTag(&back, CodecTagGroupTiff, 65001);
    ASSERT_GE(unknown, 0);
    EXPECT_EQ(back.items[unknown].type, static_cast<uint32_t>(TIFF_BYTE));
    EXPECT_EQ(std::memcmp(back.items[unknown].data, block, sizeof block), 0);
}

// ---- failures ---------------------------------------------------------------------------------

TEST(TiffWrite, UnwritableBitmapsFailWithTheReason)
{
    struct Case {
        const char *name;
        uint32_t depth;
        uint32_t pixelType;
        bool dropPlane;
        const char *message;
    } cases[] = {
        {"depth 7", 7, 1, false, "7 bits per sample"},
        {"half float", 16, 3, false, "floating-point samples of 16 bits"},
        {"missing plane", 8, 1, true, "channel 1 has no plane"},
    };
    for (const Case &k : cases) {
        TestBitmap bitmap;
        // The planes are allocated with a valid layout, 8 bits in place of 7, and the description
        // is changed afterwards. That way the writer, not allocBitmap, is the one to refuse.
        fillPattern(bitmap.get(), 4, 4, 2, k.depth == 7 ? 8 : k.depth, 1);
        bitmap->info.depth = k.depth;
        bitmap->info.pixelType = k.pixelType;
        void *kept = bitmap->bits[1];
        if (k.dropPlane)
            bitmap->bits[1] = nullptr;
        errorLog().clear();
        EXPECT_EQ(writeTiff(bitmap.get(), "").result, 1) << k.name;
        EXPECT_NE(errorLog().find(k.message), std::string::npos) << k.name << ": " << errorLog();
        // Plane and depth are put back so that the bitmap is released in the shape in which it was
        // allocated.
        bitmap->bits[1] = kept;
        bitmap->info.depth = k.depth == 7 ? 8 : k.depth;
    }
    // A bitmap that was never allocated has to be refused as well, with a reason of its own.
    TestBitmap empty;
    errorLog().clear();
    EXPECT_EQ(writeTiff(empty.get(), "").result, 1);
    EXPECT_NE(errorLog().find("no pixels"), std::string::npos);
}

// A caller's stream that takes a limited number of bytes, like a full disk.
struct FullStream : VectorStream {
    size_t capacity = 0;
    static uint32_t write(const void *buffer, uint32_t size, uint32_t count, void *stream)
    {
        auto *s = static_cast<FullStream *>(stream);
        // The comparison keeps the unsigned subtraction from wrapping once the position has passed
        // the capacity.
        const uint64_t room = s->capacity > s->position ? s->capacity - s->position : 0;
        // Only whole items are accepted, as with fwrite: at position 4000 of 4096, a request for
        // 500 one-byte items gets 96. A size of 0 would divide by zero and counts as nothing
        // written.
        const uint32_t fit = size ? static_cast<uint32_t>(std::min<uint64_t>(count, room / size)) : 0;
        return VectorStream::write(buffer, size, fit, stream) ? fit : 0;
    }
};

TEST(TiffWrite, StreamThatRefusesBytesFailsThePage)
{
    TestBitmap bitmap;
    fillPattern(bitmap.get(), 200, 100, 1, 16, 1);
    FullStream full;
    // Uncompressed, the page needs 200 * 100 * 2 = 40000 bytes of samples, so the limit is certain
    // to be reached. The option "compression none" below keeps that independent of how well the
    // pattern packs.
    full.capacity = 4096;  // the header fits, the samples do not
    FormatManager manager;
    manager.error = logError;
    errorLog().clear();
    EXPECT_EQ(manager.writeImageToStream(&full, VectorStream::read, FullStream::write, VectorStream::flush,
                                         VectorStream::seek, VectorStream::size, VectorStream::tell,
                                         VectorStream::eof, VectorStream::close, "full.tif", bitmap.get(),
                                         "TIFF", 100, nullptr, "compression none"),
              1);
    EXPECT_NE(errorLog().find("TIFF: page 0: cannot write"), std::string::npos) << errorLog();
}

TEST(TiffWrite, FullDiskIsNoSuccess)
{
    // Linux lets /dev/full be opened but fails writes to it with "no space left". Buffered output
    // may learn of that only on flush or close, so an error at that late point must reach the
    // caller too. Where the device does not exist the test is skipped.
    std::FILE *probe = std::fopen("/dev/full", "w");
    if (!probe)
        GTEST_SKIP() << "no /dev/full here";
    std::fclose(probe);
    DImage image(256, 256, 16, 1);
    image.fill(12345.0);
    EXPECT_FALSE(image.write("/dev/full", "TIFF", "compression none"));
}

TEST(TiffWrite, AbortFailsThePage)
{
    TestBitmap bitmap;
    fillPattern(bitmap.get(), 50, 50, 1, 8, 1);
    errorLog().clear();
    EXPECT_EQ(writeTiff(bitmap.get(), "", "TIFF", nullptr, abortAlways).result, 1);
    // Row 0 in the message shows that the callback is asked before the first row is written, not
    // just after a strip or at the end.
    EXPECT_NE(errorLog().find("writing stopped at row 0"), std::string::npos) << errorLog();
}

TEST(TiffWrite, WritePageNeedsAHandleOpenForWriting)
{
    const CodecHeader *codec = tiffCodecHeader();
    // This handle was created but never opened, so writePage has to refuse it by its state alone.
    CodecHandle closed = codec->createHandle();
    EXPECT_EQ(codec->writePage(&closed), 1);
    codec->destroyHandle(&closed);

    TestBitmap page;
    fillPattern(page.get(), 4, 4, 1, 8, 1);
    const Written w = writeTiff(page.get(), "");
    TiffBytesReader reader(w.bytes);
    ASSERT_TRUE(reader.opened());
    // The read handle gets a perfectly writable image, so the refusal can only come from how the
    // file was opened.
    reader.handle().image = page.get();
    EXPECT_EQ(codec->writePage(&reader.handle()), 1);
    // The reader's own bitmap goes back into the handle before page and reader are destroyed, so
    // that clean-up does not meet an image owned by someone else.
    reader.handle().image = reader.bitmap();
}

} // namespace
