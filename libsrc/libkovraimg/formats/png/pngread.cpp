// Reading the pixels of a PNG page: one channel straight into its plane
// (samples below 8 bits packed as in the file, the first in the high bits),
// several channels through interleaved rows split into the planes; 16-bit
// samples arrive in host order.
//
// An interlaced file delivers every pixel in exactly one of seven passes.
// libpng combines each pass into the rows it is given, so one channel reads
// pass after pass into the plane, and several channels into one interleaved
// page that is split once at the end.
//
// The reader is past the image data after a page: reading the page again
// (a reopened file, a remote asking for it) starts over from the header.

#include <cstring>
#include <new>

#include "codecio.h"
#include "pnginternal.h"

namespace {

template <typename Sample>
void splitSamples(const Sample *row, ImageBitmap *image, uint32_t channels, uint64_t y)
{
    const uint32_t width = image->info.width;
    const uint64_t offset = y * width;
    Sample *planes[4] = {};
    for (uint32_t c = 0; c < channels; ++c)
        planes[c] = static_cast<Sample *>(image->bits[c]) + offset;
    switch (channels) {
    case 2:
        for (uint32_t x = 0; x < width; ++x, row += 2) {
            planes[0][x] = row[0];
            planes[1][x] = row[1];
        }
        break;
    case 3:
        for (uint32_t x = 0; x < width; ++x, row += 3) {
            planes[0][x] = row[0];
            planes[1][x] = row[1];
            planes[2][x] = row[2];
        }
        break;
    default:
        for (uint32_t x = 0; x < width; ++x, row += 4) {
            planes[0][x] = row[0];
            planes[1][x] = row[1];
            planes[2][x] = row[2];
            planes[3][x] = row[3];
        }
        break;
    }
}

void splitRow(const uint8_t *row, ImageBitmap *image, uint64_t y)
{
    const uint32_t channels = image->info.channels;
    if (image->info.depth == 16)
        splitSamples(reinterpret_cast<const uint16_t *>(row), image, channels, y);
    else
        splitSamples(row, image, channels, y);
}

// The work after the jump point; a libpng error leaves this frame by the
// long jump, so it holds plain values only.
int32_t readImageSteps(CodecHandle *h, PngCodecState *state)
{
    png_structp png = state->png;
    ImageBitmap *image = h->image;
    const ImageInfo &info = image->info;
    const int bitDepth = png_get_bit_depth(png, state->pngInfo);
    const int passes = png_set_interlace_handling(png);
    if (bitDepth == 16 && !hostIsBigEndian())
        png_set_swap(png);
    if (bitDepth == 2)
        png_set_packing(png);
    png_read_update_info(png, state->pngInfo);

    const uint64_t lineBytes = bytesPerLine(info);
    const uint64_t rowBytes = lineBytes * info.channels;
    if (png_get_rowbytes(png, state->pngInfo) != rowBytes)
        return pngFailure(h, "libpng delivers rows of %llu bytes where %llu were expected",
                          static_cast<unsigned long long>(png_get_rowbytes(png, state->pngInfo)),
                          static_cast<unsigned long long>(rowBytes));
    const uint32_t height = info.height;
    if (info.channels == 1) {
        uint8_t *plane = static_cast<uint8_t *>(image->bits[0]);
        for (int pass = 0; pass < passes; ++pass)
            for (uint32_t y = 0; y < height; ++y)
                png_read_row(png, plane + y * lineBytes, nullptr);
    } else if (passes == 1) {
        for (uint32_t y = 0; y < height; ++y) {
            png_read_row(png, state->buffer, nullptr);
            splitRow(state->buffer, image, y);
        }
    } else {
        for (int pass = 0; pass < passes; ++pass)
            for (uint32_t y = 0; y < height; ++y)
                png_read_row(png, state->buffer + y * rowBytes, nullptr);
        for (uint32_t y = 0; y < height; ++y)
            splitRow(state->buffer + y * rowBytes, image, y);
    }
    png_read_end(png, state->pngEndInfo);
    return 0;
}

int32_t readImageTrapped(CodecHandle *h, PngCodecState *state)
{
    if (setjmp(png_jmpbuf(state->png))) {
        destroyPngReader(state);
        return pngFailure(h, "%s", state->message);
    }
    return readImageSteps(h, state);
}

} // namespace

int32_t pngReadPage(CodecHandle *h, uint32_t page)
{
    PngCodecState *state = pngStateOf(h);
    if (!state || !h->stream || !h->image || h->ioMode != 0)
        return 1;
    h->pageNumber = page;
    if ((!state->png || !state->headerRead || state->imageRead) && readPngHeader(h, state) != 0)
        return 1;
    const ImageInfo &info = state->info;
    if (allocBitmapFromInfo(h, &info, h->image) != 0)
        return pngFailure(h, "cannot allocate %u x %u x %u samples of %u bits", info.width, info.height,
                          info.channels, info.depth);
    if (info.channels > 1) {
        // Sizes were checked against the file when the header was read.
        const uint64_t rowBytes = bytesPerLine(info) * info.channels;
        const bool interlaced = png_get_interlace_type(state->png, state->pngInfo) != PNG_INTERLACE_NONE;
        state->buffer = new (std::nothrow) uint8_t[interlaced ? rowBytes * info.height : rowBytes];
        if (!state->buffer)
            return pngFailure(h, "cannot allocate the interleaved rows");
    }
    state->message[0] = '\0';
    const int32_t result = readImageTrapped(h, state);
    delete[] state->buffer;
    state->buffer = nullptr;
    if (state->png)
        state->imageRead = true;
    return result;
}
