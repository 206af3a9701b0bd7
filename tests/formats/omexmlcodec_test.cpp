// The OME-XML writer: the document's parts, Base64 planes checked against
// a document written by another program, pages of several channels, the
// closing tags at close, and its refusals.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dimage.h"
#include "formatmanager.h"
#include "formattestsupport.h"
#include "omexmlcodec.h"
#include "testdata.h"

namespace {

// The error callback is a plain function pointer that carries no object of the test, so messages
// gather in this one shared string. It lives as long as the process, which is why each test that
// reads it clears it first.
std::string &errorLog()
{
    static std::string text;
    return text;
}

// Appends instead of replacing, one message per line, so a test finds its text even when further
// messages follow. A null text adds just the line break.
int32_t collectError(uint32_t, const char *text)
{
    errorLog() += text ? text : "";
    errorLog() += "\n";
    return 0;
}

// The texts of the Base64 elements in document order.
std::vector<std::string> binData(const std::string &document, const std::string &open)
{
    std::vector<std::string> texts;
    size_t at = 0;
    // The search text leaves out the closing bracket, so elements match whatever attributes follow
    // the name. A closing tag has a slash after its bracket and does not match, so resuming at the
    // end of the text moves on to the next opening tag.
    while ((at = document.find(open, at)) != std::string::npos) {
        const size_t start = document.find('>', at) + 1;
        const size_t end = document.find('<', start);
        texts.push_back(document.substr(start, end - start));
        at = end;
    }
    return texts;
}

std::string writeOne(const ImageBitmap *bitmap)
{
    FormatManager manager;
    uint32_t length = 0;
    uint8_t *bytes = manager.writeImageToMemory(bitmap, "OME", &length);
    // A failed write gives null, which becomes an empty string here. The returned array belongs to
    // the caller, so its bytes are copied before it is deleted.
    const std::string text = bytes ? std::string(reinterpret_cast<char *>(bytes), length) : std::string();
    delete[] bytes;
    return text;
}

TEST(OmeXmlCodec, RecordAndRefusals)
{
    const CodecHeader *codec = omeXmlCodecHeader();
    EXPECT_STREQ(codec->name, "OME CODEC");
    ASSERT_EQ(codec->itemCount, 1u);
    EXPECT_STREQ(codec->items[0].shortName, "OME");
    EXPECT_EQ(codec->items[0].canRead, 0);
    EXPECT_EQ(codec->items[0].canWriteMultiPage, 1);
    const uint8_t xml[] = "<?xml version=\"1.0\"?><OME>";
    // The probe turns down even a proper XML start, because this codec has no reader to offer.
    EXPECT_EQ(codec->probe(xml, sizeof xml), -1);
    EXPECT_EQ(codec->probe(nullptr, 0), -1);

    // The handle is wired by hand, without a manager, to reach the codec's own open call. The
    // callbacks must be in place before open, since the refusal is reported through the error
    // callback.
    CodecHandle h = codec->createHandle();
    VectorStream stream;
    stream.bytes.assign(xml, xml + sizeof xml);
    h.stream = &stream;
    h.read = VectorStream::read;
    h.seek = VectorStream::seek;
    h.error = collectError;
    errorLog().clear();
    EXPECT_EQ(codec->open(&h, 0), 1);
    EXPECT_NE(errorLog().find("can only be written"), std::string::npos);
    codec->destroyHandle(&h);

    TestBitmap signed16, wide;
    signed16.makePattern(2, 1, 1, 16);
    // Pixel type 2 turns the 16-bit samples into signed ones in the document.
    signed16->info.pixelType = 2;
    EXPECT_NE(writeOne(signed16.get()).find("PixelType = \"int16\""), std::string::npos);
    wide.makePattern(1, 1, 1, 64);
    EXPECT_NE(writeOne(wide.get()).find("PixelType = \"Uint8\""), std::string::npos);
}

TEST(OmeXmlCodec, PlanesAreBase64)
{
    TestBitmap three, two;
    three.makePattern(3, 1, 1, 8);
    for (uint8_t i = 0; i < 3; ++i)
        three.plane(0)[i] = i + 1;
    two.makePattern(2, 1, 1, 8);
    two.plane(0)[0] = 1;
    two.plane(0)[1] = 2;
    // The bytes 1, 2, 3 are 24 bits, split into the six-bit values 0, 16, 8, 3, which Base64
    // writes as A, Q, I, D.
    EXPECT_EQ(binData(writeOne(three.get()), "<Bin:BinData"), std::vector<std::string>{"AQID"});
    const std::string document = writeOne(two.get());
    // Two bytes leave the last group short: 1, 2 give 0, 16, 8 and one padding sign.
    EXPECT_EQ(binData(document, "<Bin:BinData"), std::vector<std::string>{"AQI="});
    const std::string tail = "</Bin:BinData>\n    </Pixels>\n  </Image>\n</OME>\n";
    EXPECT_EQ(document.substr(document.size() - tail.size()), tail);
    EXPECT_NE(document.find("<?xml version = \"1.0\" encoding = \"UTF-8\"?>\n"), std::string::npos);
}

// Sizes far below a micron keep their digits instead of becoming 0.000000.
TEST(OmeXmlCodec, PixelSizesReadBackAsWritten)
{
    TestBitmap b;
    b.makePattern(2, 2, 1, 8);
    b->info.resUnits = 5;
    b->info.xRes = 1.27e-12;
    b->info.yRes = 0.177;
    // The closing bracket in the searched text also fixes these two as the last attributes of
    // their element.
    EXPECT_NE(writeOne(b.get()).find(" PixelSizeX=\"1.27e-12\" PixelSizeY=\"0.177\">"), std::string::npos);
}

TEST(OmeXmlCodec, SwatchPlanesMatchTheReferenceDocument)
{
    DImage swatch(testDataPath("ome-tiff/6x4y1z1t3c8b-swatch.ome.tiff"));
    if (swatch.isEmpty())
        GTEST_SKIP() << "sample files missing: ../shared/testdata/ome-tiff";
    // One text per channel. Each has 32 characters, which hold 24 bytes, one for each pixel of a 6
    // x 4 plane; 24 divides by three, so no padding sign appears.
    const std::vector<std::string> expected = {"/wCrzur//wB5oMPi/wBIbJO3AP8ePGCF",
                                               "AP+rzuv/AAB5n8Pi/wBHbJO3//8dPGCF",
                                               "//+szuv/AP95n8PiAABHbZO3AP8dPF+G"};
    EXPECT_EQ(binData(writeOne(swatch.bitmap()), "<Bin:BinData"), expected);
    // The same texts as the reference document of another writer.
    FILE *f = std::fopen(testDataPath("ome-xml/multi-channel.ome.xml").c_str(), "rb");
    // Without the reference file the comparison above still counts, so the test ends here instead
    // of being skipped.
    if (!f)
        return;
    std::string reference;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        reference.append(buffer, n);
    std::fclose(f);
    // The other writer uses no namespace prefix on the element, hence the different search text.
    EXPECT_EQ(binData(reference, "<BinData"), expected);
}

TEST(OmeXmlCodec, PagesShareOnePixelsElementClosedAtClose)
{
    TestBitmap first, second, other;
    first.makePattern(4, 3, 2, 8);
    second.makePattern(4, 3, 2, 8);
    // The first page has to announce both time points, because the header with SizeT is written
    // before the second page arrives.
    first->info.tsize = 2;
    other.makePattern(4, 3, 1, 8);
    VectorStream stream;
    FormatManager manager;
    manager.error = collectError;
    errorLog().clear();
    // The file name holds a quote, an ampersand and a bracket, which must come out escaped in the
    // Image element's Name attribute.
    ASSERT_EQ(manager.startWriteSessionOnStream(&stream, VectorStream::read, VectorStream::write,
                                                VectorStream::flush, VectorStream::seek, VectorStream::size,
                                                VectorStream::tell, VectorStream::eof, VectorStream::close,
                                                "a\"&<b.ome", "OME", nullptr),
              0);
    EXPECT_EQ(manager.writeSessionPage(first.get(), 0), 0);
    EXPECT_EQ(manager.writeSessionPage(second.get(), 1), 0);
    // One channel does not fit the two that the first page fixed, so this page is refused while
    // the session stays usable for closing.
    EXPECT_EQ(manager.writeSessionPage(other.get(), 2), 1);
    EXPECT_NE(errorLog().find("where the document describes 4 x 3, 2 channels"), std::string::npos) << errorLog();
    std::string document(stream.bytes.begin(), stream.bytes.end());
    // Looked at before the session ends: the closing tags cannot be there yet, since further pages
    // may still follow.
    EXPECT_EQ(document.find("</OME>"), std::string::npos);
    manager.endSession();
    // The earlier string was a copy of the stream, so it has to be taken again after the tail was
    // written.
    document.assign(stream.bytes.begin(), stream.bytes.end());

    EXPECT_EQ(binData(document, "<Bin:BinData").size(), 4u);
    // Two pages of two channels give texts 0 to 3 in page order. Text 3 is channel 1 of the second
    // page and text 1 is channel 1 of the first, and both pages were made with the same pattern
    // arguments.
    EXPECT_EQ(binData(document, "<Bin:BinData")[3], binData(document, "<Bin:BinData")[1]);
    EXPECT_NE(document.find("<Image Name = \"a&quot;&amp;&lt;b.ome\">"), std::string::npos) << document;
    EXPECT_NE(document.find("SizeX = \"4\" SizeY = \"3\" SizeZ = \"1\" SizeC = \"2\" SizeT = \"2\">"),
              std::string::npos);
    // Searching again from one character past the first match shows that the second page opened no
    // Pixels element of its own.
    EXPECT_EQ(document.find("<Pixels", document.find("<Pixels") + 1), std::string::npos);
    EXPECT_EQ(document.substr(document.size() - 7), "</OME>\n");
}

int32_t alwaysAbort()
{
    return 1;
}

TEST(OmeXmlCodec, AnAbortFailsThePage)
{
    TestBitmap page;
    page.makePattern(8, 8, 1, 8);
    FormatManager manager;
    // The callback answers 1 from its first call, so the write must give up, return null and leave
    // nothing to delete.
    manager.testAbort = alwaysAbort;
    manager.error = collectError;
    errorLog().clear();
    uint32_t length = 0;
    EXPECT_EQ(manager.writeImageToMemory(page.get(), "OME", &length), nullptr);
    EXPECT_NE(errorLog().find("writing stopped"), std::string::npos);
}

} // namespace
