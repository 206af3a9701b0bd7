// Reading an OIB page: each channel's plane is a small TIFF file stored as a
// stream of the compound document, opened with libtiff through a handle
// whose stream procedures address that stream.

#include <string>

#include "codecio.h"
#include "dstring.h"
#include "oibinternal.h"
#include "tiffinternal.h"

namespace {

// Fills the target bitmap one channel at a time, stopping at the first plane that fails.
// readOibPlanes settles the page number and allocates the bitmap; readPlane then finds the
// channel's stream, opens it with libtiff, checks it against the header and copies it row by row.
// libtiff reaches the stream only through the callbacks below, which receive it as an untyped
// pointer. readOibHeader must have run first, because the open file, sizes and channel count come
// from its state.
constexpr const char *kReadingText = "Reading OIB";

CompoundStream *planeStream(void *stream)
{
    return static_cast<CompoundStream *>(stream);
}

// Counts whole items as fread does, not bytes: if 22 bytes arrive for items of 4, the answer is 5.
uint32_t planeRead(void *buffer, uint32_t size, uint32_t count, void *stream)
{
    if (size == 0 || count == 0)
        return 0;
    // Multiplied in 64 bits because 65536 items of 65536 bytes would wrap to 0 in 32 bits; here
    // the product is seen as too large and nothing is read.
    const uint64_t wanted = static_cast<uint64_t>(size) * count;
    if (wanted > UINT32_MAX)
        return 0;
    return planeStream(stream)->read(buffer, static_cast<uint32_t>(wanted)) / size;
}

// Positions are 32-bit in a compound stream: a target outside them fails
// instead of wrapping.
int32_t planeSeek(void *stream, int64_t offset, int32_t whence)
{
    CompoundStream *s = planeStream(stream);
    int64_t base = 0;
    if (whence == SEEK_CUR)
        base = s->position();
    else if (whence == SEEK_END)
        base = s->size();
    else if (whence != SEEK_SET)
        return -1;
    // With SEEK_END, an offset of -8 in a stream of 100 bytes gives 92.
    const int64_t target = base + offset;
    if (target < 0 || target > static_cast<int64_t>(UINT32_MAX))
        return -1;
    s->setPosition(static_cast<uint32_t>(target));
    return 0;
}

int32_t planeTell(void *stream)
{
    const uint32_t position = planeStream(stream)->position();
    // The result is signed, so a position from 2 GiB up would turn negative; it is answered as -1,
    // although planeSeek accepts such positions.
    return position > static_cast<uint32_t>(INT32_MAX) ? -1 : static_cast<int32_t>(position);
}

uint32_t planeSize(void *stream)
{
    return planeStream(stream)->size();
}

// A libtiff handle closed on every way out.
struct TiffPlane {
    TIFF *tif = nullptr;
    ~TiffPlane() { tiffCloseFile(tif); }
};

// Progress over every row of every channel, scaled down when the count
// does not fit 32 bits.
void reportRow(const CodecHandle *h, uint64_t done, uint64_t total)
{
    // A total of 6,000,000,000 gives scale 2 and is reported as 3,000,000,000; small totals keep
    // scale 1.
    const uint64_t scale = total / UINT32_MAX + 1;
    CodecHandle::reportProgress(h, static_cast<uint32_t>(done / scale), static_cast<uint32_t>(total / scale),
                                kReadingText);
}

// Reads channel c of the page into its plane. 0, or 1 after reporting.
int readPlane(CodecHandle *h, OibCodecState &state, ImageBitmap *bitmap, uint32_t page, uint32_t c)
{
    const ImageInfo &info = state.info;
    const std::string name = oibPlaneName(state, page, c);
    const std::string path = oibPlaneStreamPath(state, page, c);
    if (path.empty())
        return oibFail(h, "no stream holds the plane " + name);
    CompoundStream stream(*state.file, path);
    if (stream.failed() || stream.size() == 0)
        return oibFail(h, "the stream \"" + path + "\" of the plane " + name + " is missing or empty");

    CodecHandle planeHandle = initCodecHandle();
    planeHandle.stream = &stream;
    planeHandle.read = planeRead;
    planeHandle.seek = planeSeek;
    planeHandle.tell = planeTell;
    planeHandle.sizeProc = planeSize;
    planeHandle.ioMode = 0;
    planeHandle.fileName = h->fileName;

    std::string libtiffError;
    // Declared after the stream, the handle and the error text, so it is destroyed before them:
    // closing may still use all three.
    TiffPlane plane;
    // The "m" turns off libtiff's memory mapping, so data comes through the read callback.
    plane.tif = tiffOpenClient(h->fileName, "rm", &planeHandle, &libtiffError);
    if (!plane.tif)
        return oibFail(h, "the plane " + name + " is not a TIFF file libtiff can open: " + libtiffError);

    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t samples = 1;
    uint16_t bits = 1;
    // Width and height have no TIFF default: if absent they stay 0 and fail the comparison below,
    // since the header requires at least 1.
    TIFFGetFieldDefaulted(plane.tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetFieldDefaulted(plane.tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(plane.tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(plane.tif, TIFFTAG_BITSPERSAMPLE, &bits);
    if (bits != info.depth || width != info.width || height != info.height || samples != 1)
        return oibFail(h, DString::format("the plane %s is %u x %u with %u samples of %u bits; the header "
                                          "says %u x %u with 1 sample of %u bits",
                                          name.c_str(), width, height, samples, bits, info.width,
                                          info.height, info.depth));
    const uint64_t rowBytes = bytesPerLine(info);
    // TIFFReadScanline takes no buffer length, so this equality is what keeps each row within its
    // place in the plane.
    if (static_cast<uint64_t>(TIFFScanlineSize64(plane.tif)) != rowBytes)
        return oibFail(h, "the plane " + name + " has rows of another size than the header's");

    auto *target = static_cast<uint8_t *>(bitmap->bits[c]);
    const uint64_t total = static_cast<uint64_t>(info.height) * info.channels;
    for (uint32_t r = 0; r < info.height; ++r) {
        // Counts the rows finished before this one: with 2 channels of 512 rows, channel 1 starts
        // at 512 of 1024 and ends at 1023.
        reportRow(h, static_cast<uint64_t>(c) * info.height + r, total);
        if (CodecHandle::abortRequested(h) == 1)
            return oibFail(h, "reading aborted");
        // Rows are read in ascending order, which compressed strips need, as libtiff cannot seek
        // freely inside them.
        if (TIFFReadScanline(plane.tif, target + r * rowBytes, r, 0) == -1)
            return oibFail(h, DString::format("row %u of the plane %s cannot be read: %s", r, name.c_str(),
                                              libtiffError.c_str()));
    }
    return 0;
}

} // namespace

int readOibPlanes(CodecHandle *h, OibCodecState &state)
{
    if (!h || !state.file)
        return 1;
    if (!h->image)
        return oibFail(h, "no target image");
    const ImageInfo &info = state.info;
    // A page beyond the end reads the last page.
    if (h->pageNumber >= info.pages)
        h->pageNumber = info.pages - 1;
    if (allocBitmapFromInfo(h, &info, h->image) != 0)
        return oibFail(h, DString::format("cannot allocate %u planes of %u x %u", info.channels, info.width,
                                          info.height));
    for (uint32_t c = 0; c < h->image->info.channels; ++c) {
        // readPlane has already reported the reason. Channels read before the failure stay in the
        // image.
        if (readPlane(h, state, h->image, h->pageNumber, c) != 0)
            return 1;
    }
    return 0;
}
