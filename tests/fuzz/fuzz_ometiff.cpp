// Fuzz entry point of the OME-TIFF reader's document handling. Mutating
// whole TIFF files rarely reaches the text of an ImageDescription in a form
// the reader accepts, so here the input is the OME-XML document itself: it
// becomes the first ImageDescription of a small TIFF made in memory, whose
// shape the first byte chooses (low four bits: 1 to 16 directories; bit 4:
// three samples per pixel instead of one; bit 5: directory 1 twice as wide,
// a mismatched channel). Every page is then described and read, the
// metadata keys exported, and the one page past the end read.

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codecio.h"
#include "dtagmap.h"
#include "fuzz_support.h"
#include "tiffcodec.h"

namespace {

constexpr uint8_t kDirectoryMask = 0x0F;
constexpr uint8_t kSamplesBit = 0x10;
constexpr uint8_t kMismatchBit = 0x20;
constexpr uint32_t kWidth = 4;
constexpr uint32_t kHeight = 2;

// The TIFF bytes; empty when libtiff refused the description.
std::vector<uint8_t> makeFile(uint8_t shape, const std::string &description)
{
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    MemoryStream stream;
    initMemoryStream(&stream, 0, nullptr);
    TIFF *tif = TIFFClientOpen("fuzz.ome.tif", "wl", &stream, memoryStreamClientRead, memoryStreamClientWrite,
                               memoryStreamClientSeek, memoryStreamClientClose, memoryStreamClientSize,
                               memoryStreamClientMap, memoryStreamClientUnmap);
    bool ok = tif != nullptr;
    const uint32_t directories = (shape & kDirectoryMask) + 1u;
    const uint16_t samples = (shape & kSamplesBit) ? 3 : 1;
    for (uint32_t d = 0; ok && d < directories; ++d) {
        const uint32_t width = (shape & kMismatchBit) && d == 1 ? 2 * kWidth : kWidth;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kHeight);
        if (d == 0)
            ok = TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str()) == 1;
        std::vector<uint8_t> strip(static_cast<size_t>(width) * kHeight * samples, static_cast<uint8_t>(d));
        ok = ok && TIFFWriteEncodedStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size())) >= 0;
        ok = ok && TIFFWriteDirectory(tif) == 1;
    }
    if (tif)
        TIFFClose(tif);
    std::vector<uint8_t> bytes;
    if (ok)
        bytes.assign(stream.data, stream.data + stream.length);
    releaseMemoryStream(&stream);
    return bytes;
}

void readPage(const CodecHeader *codec, CodecHandle *h, ImageBitmap *bitmap, uint32_t page)
{
    const ImageInfo info = codec->pageInfo(h, page);
    volatile uint64_t described = static_cast<uint64_t>(info.width) * info.height * info.channels;
    (void)described;
    h->image = bitmap;
    fuzz::touchPlanes(codec->readPage(h, page), *bitmap);
    h->image = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || !fuzz::usableInput(size))
        return 0;
    fuzz::resetPlaneBudget();
    // libtiff keeps a description up to its first zero byte.
    const std::string description(reinterpret_cast<const char *>(data + 1), size - 1);
    std::vector<uint8_t> bytes = makeFile(data[0], description.c_str());
    if (bytes.empty())
        return 0;

    fuzz::InputStream input(bytes.data(), bytes.size());
    const CodecHeader *codec = tiffCodecHeader();
    CodecHandle h = codec->createHandle();
    attachMemoryStream(&h, &input.memory);
    h.fileName = "fuzz-input.ome.tif";
    fuzz::installHooks(&h);

    if (codec->open(&h, 0) == 0) {
        ImageBitmap bitmap;
        initBitmap(&bitmap);
        const uint32_t pages = codec->pageCount(&h);
        for (uint32_t page = 0; page < pages && page < fuzz::kMaxPagesVisited; ++page)
            readPage(codec, &h, &bitmap, page);
        readPage(codec, &h, &bitmap, pages);
        DTagMap map;
        codec->exportMetadata(&h, &map);
        fuzz::touchMap(map);
        freeBitmapPlanesWithHooks(&h, &bitmap);
    }
    codec->close(&h);
    codec->destroyHandle(&h);
    return 0;
}
