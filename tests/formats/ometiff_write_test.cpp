// OME-TIFF writing: a directory per channel with the document in the first,
// the document built from the hand-over map or taken as a hand-over text,
// escaped values, pages that must match the first, failing streams, and
// stacks saved and read back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dimagestack.h"
#include "dtagmap.h"
#include "formatmanager.h"
#include "formattestsupport.h"
#include "metadatasession.h"
#include "ome/ometiff.h"
#include "tiff_fixture.h"

namespace {

// `bytes` stays empty unless all pages were written, so the tests take an empty vector as a failed
// write.
struct Written {
    std::vector<uint8_t> bytes;
    std::string errors;
};

// The error callback gets no context pointer, so the text is collected in one static string that
// all tests here share. It has to be cleared before a write whose errors are examined.
std::string &errorLog()
{
    static std::string text;
    return text;
}

int32_t collectError(uint32_t, const char *text)
{
    errorLog() += text ? text : "";
    errorLog() += "\n";
    return 0;
}

// The bitmaps written in order through a write session on a caller's
// stream, with the hand-over the metadata session makes for page 0.
Written writeOme(const std::vector<ImageBitmap *> &pages, const DTagMap *map = nullptr,
                 const std::string &text = std::string(), const char *format = "OME-TIFF",
                 const char *options = nullptr)
{
    errorLog().clear();
    // Declared before the session so that it is destroyed after it, also on the early return,
    // since the session holds a pointer to it.
    VectorStream stream;
    MetadataSession session;
    session.error = collectError;
    if (map)
        session.setMetadata(*map);
    if (!text.empty())
        session.setMetadataText(text);
    Written result;
    if (session.startWriteSessionOnStream(&stream, VectorStream::read, VectorStream::write, VectorStream::flush,
                                          VectorStream::seek, VectorStream::size, VectorStream::tell,
                                          VectorStream::eof, VectorStream::close, "written.ome.tif", format,
                                          options) != 0)
        return result;
    bool ok = true;
    // writePage stands left of &&, so the remaining pages are still tried after one has failed,
    // and a later success can't turn `ok` back to true.
    for (uint32_t i = 0; i < pages.size(); ++i)
        ok = session.writePage(pages[i], i) == 0 && ok;
    // Ended before the log and the stream are copied, so that whatever it still reports or writes
    // is included.
    session.endSession();
    result.errors = errorLog();
    if (ok)
        result.bytes = stream.bytes;
    return result;
}

// The directories' fields as libtiff reads them.
struct Directory {
    // TIFFGetField leaves its target alone when a tag is absent, so these zeros and the empty
    // description stand for a missing tag.
    uint32_t width = 0, height = 0;
    uint16_t samples = 0, bits = 0, photometric = 0, compression = 0, predictor = 0;
    std::string description;
    std::vector<uint8_t> plane;
};

// Takes the bytes by value because the memory stream wants a writable pointer, and the copy lives
// until the stream is released. An unreadable file gives an empty vector.
std::vector<Directory> directoriesOf(std::vector<uint8_t> bytes)
{
    std::vector<Directory> result;
    MemoryStream stream;
    initMemoryStream(&stream, static_cast<uint32_t>(bytes.size()), bytes.data());
    TIFF *tif = TIFFClientOpen("read", "r", &stream, memoryStreamClientRead, memoryStreamClientWrite,
                               memoryStreamClientSeek, memoryStreamClientClose, memoryStreamClientSize,
                               memoryStreamClientMap, memoryStreamClientUnmap);
    if (!tif)
        return result;
    // Opening has already loaded the first directory, so it is examined before TIFFReadDirectory
    // moves on; that call returns 0 after the last one.
    do {
        Directory d;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &d.width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &d.height);
        // The Defaulted calls supply the TIFF default when a tag was not written, for example 1
        // sample per pixel.
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &d.samples);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &d.bits);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &d.photometric);
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &d.compression);
        TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &d.predictor);
        // libtiff owns this text and may free it when the next directory is loaded, so it is
        // copied into `description`.
        const char *text = nullptr;
        if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) && text)
            d.description = text;
        // The line size is in bytes and unpadded: 5 samples of 16 bits make 10 bytes, and 3 such
        // rows a plane of 30.
        const tmsize_t line = TIFFScanlineSize(tif);
        d.plane.resize(static_cast<size_t>(line) * d.height);
        for (uint32_t y = 0; y < d.height; ++y)
            TIFFReadScanline(tif, d.plane.data() + y * line, y, 0);
        result.push_back(d);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    // Released after TIFFClose, which still calls the stream's callbacks.
    releaseMemoryStream(&stream);
    return result;
}

TEST(OmeTiffWrite, EachChannelIsADirectoryOfItsOwn)
{
    TestBitmap page;
    page.makePattern(5, 3, 3, 16);
    const Written written = writeOme({page.get()});
    ASSERT_FALSE(written.bytes.empty()) << written.errors;
    const std::vector<Directory> dirs = directoriesOf(written.bytes);
    ASSERT_EQ(dirs.size(), 3u);
    for (uint32_t c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(dirs[c].width, 5u);
        EXPECT_EQ(dirs[c].samples, 1);
        EXPECT_EQ(dirs[c].bits, 16);
        EXPECT_EQ(dirs[c].photometric, PHOTOMETRIC_MINISBLACK);
        // No options were passed, so this pins the defaults: LZW without a predictor.
        EXPECT_EQ(dirs[c].compression, COMPRESSION_LZW);
        EXPECT_EQ(dirs[c].predictor, PREDICTOR_NONE);
        EXPECT_EQ(dirs[c].plane, page.planeBytes(c));
    }
    const std::string &doc = dirs[0].description;
    EXPECT_NE(doc.find("PixelType=\"Uint16\""), std::string::npos) << doc;
    EXPECT_NE(doc.find(" SizeC=\"3\""), std::string::npos);
    EXPECT_NE(doc.find("DimensionOrder=\"XYCZT\""), std::string::npos);
    // The document belongs to the first directory alone; the other channels carry no description.
    EXPECT_TRUE(dirs[1].description.empty());
    // Without a hand-over only the sizes are described.
    for (const char *absent : {"PhysicalSize", "LogicalChannel", "CustomAttributes", "SemanticTypeDefinitions"})
        EXPECT_EQ(doc.find(absent), std::string::npos) << absent;
}

TEST(OmeTiffWrite, DocumentFromTheHandOverMap)
{
    TestBitmap page;
    page.makePattern(4, 2, 3, 8);
    // Channel 1 is left without a name on purpose: it must get no LogicalChannel, while channel 2
    // keeps its own number. The name of channel 2 holds characters that have to be escaped inside
    // an attribute.
    DTagMap map;
    map.setTag("channel_0_name", "DAPI");
    map.setTag("channel_2_name", "a\"&<b");
    map.setTag("pixel_resolution_x", "0.25");
    map.setTag("pixel_resolution_y", "0.5");
    map.setTag("custom/Lens", "40x");
    map.setTag("date_time", "2020-01-02 03:04:05");
    const Written written = writeOme({page.get()}, &map);
    ASSERT_FALSE(written.bytes.empty()) << written.errors;
    const std::string doc = directoriesOf(written.bytes)[0].description;
    EXPECT_NE(doc.find("<LogicalChannel ID=\"LogicalChannel:0\" Name=\"DAPI\" SamplesPerPixel=\"1\">"
                       "<ChannelComponent Index=\"0\" Pixels=\"Pixels:0\"/></LogicalChannel>"),
              std::string::npos) << doc;
    EXPECT_EQ(doc.find("LogicalChannel:1"), std::string::npos);
    EXPECT_NE(doc.find("Name=\"a&quot;&amp;&lt;b\""), std::string::npos);
    // The "custom/" prefix is taken off for the Name here and is back on the key when the file is
    // read again below.
    EXPECT_NE(doc.find("<OriginalMetadata ID=\"OriginalMetadata:0\" Name=\"Lens\" Value=\"40x\"/>"), std::string::npos);
    EXPECT_EQ(doc.find("date_time"), std::string::npos);
    // The > straight after the y size shows that no z size is written when the map has none.
    EXPECT_NE(doc.find("PhysicalSizeX=\"0.25\" PhysicalSizeY=\"0.5\" >"), std::string::npos);

    // Read back: sizes, names (entities turned back) and physical sizes.
    ScratchDir dir;
    const std::string path = dir.path("back.ome.tif");
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(written.bytes.data(), 1, written.bytes.size(), f);
    std::fclose(f);
    MetadataSession session;
    ASSERT_EQ(session.startReading(path), 0);
    TestBitmap back;
    ASSERT_EQ(session.readPage(back.get(), 0), 0);
    EXPECT_EQ(back.info().channels, 3u);
    EXPECT_EQ(back.planeBytes(2), page.planeBytes(2));
    EXPECT_EQ(session.pixelSizeX(), 0.25);
    EXPECT_EQ(session.pixelSizeY(), 0.5);
    EXPECT_EQ(session.metadataValue("format"), "OME-TIFF");
    EXPECT_EQ(session.metadataValue("channel_0_name"), "DAPI");
    EXPECT_EQ(session.metadataValue("channel_2_name"), "a\"&<b");
    EXPECT_EQ(session.metadataValue("custom/Lens"), "40x");
    session.endSession();

    // A map without channel 0's name gives no logical channels.
    map.erase("channel_0_name");
    // channel_2_name is still in the map, so the missing first name alone suppresses all the
    // logical channels.
    const Written without = writeOme({page.get()}, &map);
    EXPECT_EQ(directoriesOf(without.bytes)[0].description.find("LogicalChannel"), std::string::npos);
}

TEST(OmeTiffWrite, HandOverTextIsTheDescription)
{
    TestBitmap page;
    page.makePattern(2, 2, 1, 8);
    // The bare & is not valid XML. It must come back byte for byte, which shows that a hand-over
    // text is neither escaped nor rebuilt.
    const std::string text = "<OME><Image><Pixels SizeC=\"1\" Note=\"as given & kept\"/></Image></OME>";
    const Written written = writeOme({page.get()}, nullptr, text);
    ASSERT_FALSE(written.bytes.empty()) << written.errors;
    EXPECT_EQ(directoriesOf(written.bytes)[0].description, text);
}

TEST(OmeTiffWrite, PagesMustMatchTheFirst)
{
    TestBitmap first, other, oneBit;
    first.makePattern(4, 4, 2, 8);
    other.makePattern(4, 4, 3, 8);
    // The document made for page 0 says 2 channels, so the second page with 3 has to be refused.
    const Written written = writeOme({first.get(), other.get()});
    EXPECT_TRUE(written.bytes.empty());
    EXPECT_NE(written.errors.find("where the document describes the first page's"), std::string::npos)
        << written.errors;

    // 1-bit channels are written BlackIsZero and read back unchanged.
    oneBit.makePattern(13, 2, 2, 1);
    const Written bits = writeOme({oneBit.get()});
    ASSERT_FALSE(bits.bytes.empty()) << bits.errors;
    const std::vector<Directory> dirs = directoriesOf(bits.bytes);
    ASSERT_EQ(dirs.size(), 2u);
    EXPECT_EQ(dirs[1].photometric, PHOTOMETRIC_MINISBLACK);
    TiffBytesReader reader(bits.bytes);
    ASSERT_EQ(reader.read(0), 0) << TiffBytesReader::errors();
    // A row of 13 one-bit samples takes 2 bytes, so the two rows of a plane take the 4 bytes
    // compared.
    for (uint32_t c = 0; c < 2; ++c)
        EXPECT_EQ(std::vector<uint8_t>(reader.plane(c), reader.plane(c) + 4), oneBit.planeBytes(c));
}

// A stream that takes only its first `limit` bytes.
struct ShortStream : VectorStream {
    size_t limit = 0;
    // Hides the base class's `write` without overriding it, so it takes effect only where
    // ShortStream::write itself is passed as the callback.
    static uint32_t write(const void *buffer, uint32_t size, uint32_t count, void *stream)
    {
        auto *s = static_cast<ShortStream *>(stream);
        // Widened before multiplying, so that two large 32-bit factors can't wrap to a small count
        // that would pass the limit.
        const uint64_t n = static_cast<uint64_t>(size) * count;
        // A block is taken whole or not at all. The check goes by position, so seeking back and
        // rewriting bytes below the limit still works.
        if (size == 0 || s->position + n > s->limit)
            return 0;
        return VectorStream::write(buffer, size, count, stream);
    }
};

TEST(OmeTiffWrite, AFailingStreamFailsThePage)
{
    TestBitmap page;
    page.makePattern(64, 64, 2, 8);
    for (const char *format : {"OME-TIFF", "OME-BigTIFF", "OME"}) {
        SCOPED_TRACE(format);
        ShortStream stream;
        // One plane is 64 x 64 = 4096 bytes, and "compression none" keeps it that large. With
        // compression the pattern might shrink below the limit and the write could succeed.
        stream.limit = 1200;
        errorLog().clear();
        FormatManager manager;
        manager.error = collectError;
        const int result = manager.writeImageToStream(&stream, ShortStream::read, ShortStream::write,
                                                      ShortStream::flush, ShortStream::seek, ShortStream::size,
                                                      ShortStream::tell, ShortStream::eof, ShortStream::close,
                                                      "short.ome", page.get(), format, 100, nullptr,
                                                      "compression none");
        EXPECT_EQ(result, 1);
        EXPECT_FALSE(errorLog().empty());
    }
}

// A non-zero result asks the writer to stop.
int32_t alwaysAbort()
{
    return 1;
}

TEST(OmeTiffWrite, AnAbortFailsThePage)
{
    TestBitmap page;
    page.makePattern(8, 8, 2, 8);
    FormatManager manager;
    manager.testAbort = alwaysAbort;
    manager.error = collectError;
    errorLog().clear();
    uint32_t length = 0;
    // An aborted write hands back no buffer at all, not a partial one.
    EXPECT_EQ(manager.writeImageToMemory(page.get(), "OME-TIFF", &length), nullptr);
    EXPECT_NE(errorLog().find("writing stopped"), std::string::npos) << errorLog();
}

TEST(OmeTiffWrite, SavedStackReadsBackPageByPage)
{
    DImageStack stack;
    // Each page is filled with its own index, so a single sample shows which page was read back.
    for (int i = 0; i < 10; ++i) {
        DImage page(6, 4, 8, 2);
        page.fill(i);
        stack.appendPage(page);
    }
    ScratchDir dir;
    const std::string path = dir.path("stack.ome.tif");
    ASSERT_TRUE(stack.save(path, "OME-TIFF"));
    DImageStack back(path);
    ASSERT_EQ(back.size(), 10u);
    EXPECT_EQ(back.imageAt(9).channels(), 2u);
    // The stack was given no z or t sizes, and its 10 pages come back as 10 time points.
    EXPECT_EQ(back.imageAt(9).imageInfo()->tsize, 10u);
    EXPECT_EQ(static_cast<const uint8_t *>(back.imageAt(9).bitmap()->bits[1])[0], 9);

    // One page of a stack written alone is one plane, whatever the stack's sizes.
    const std::string single = dir.path("single.ome.tif");
    // This page was read from a file with a tsize of 10. Were that size carried into the new file,
    // its document would describe planes that aren't there.
    ASSERT_TRUE(back.imageAt(3).write(single, "OME-TIFF"));
    DImageStack alone(single);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone.imageAt(0).channels(), 2u);
    EXPECT_EQ(alone.imageAt(0).imageInfo()->tsize, 1u);
    EXPECT_EQ(static_cast<const uint8_t *>(alone.imageAt(0).bitmap()->bits[1])[0], 3);

    // OME-BigTIFF reads back as plain BigTIFF: a page per directory.
    const std::string big = dir.path("stack.ome.btf");
    ASSERT_TRUE(stack.save(big, "OME-BigTIFF"));
    // 10 pages of 2 channels make 20 directories, and here they are not joined into pages again.
    EXPECT_EQ(DImageStack(big).size(), 20u);
}

} // namespace
