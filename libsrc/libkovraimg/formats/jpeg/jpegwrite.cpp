// Encoding one page as a baseline JPEG: grey for one channel without a
// palette, RGB otherwise (through the palette, or from the first three
// planes with a missing blue plane written as 0). 16-bit samples give their
// high byte, 4-bit grey samples are spread over 0..255 (x 17).
//
// The writer refuses what it cannot represent (1-, 12-, 32- and 64-bit
// samples) instead of writing something else, and any libjpeg error or
// short write makes the page fail.

#include <cstdio>
#include <cstring>
#include <new>

#include "codecio.h"
#include "jpeginternal.h"

namespace {

constexpr uint8_t kDefaultQuality = 100;
constexpr uint8_t kMaxQuality = 100;
constexpr uint32_t kGrey4Scale = 17;  // 15 x 17 = 255

enum class RowSource {
    Grey4,        // packed 4-bit grey
    Palette4,     // packed 4-bit palette indexes
    Grey8,
    Palette8,
    Planes8,      // R, G (and B) from 8-bit planes
    Grey16,       // high bytes
    Planes16,     // R, G (and B) from the high bytes of 16-bit planes
};

// Survives libjpeg's long jump: made before the jump point, zero-filled.
struct JpegWriteJob {
    JpegErrorTrap trap;
    jpeg_compress_struct encoder;
    JpegStreamDestination destination;
    uint8_t *row;
    RowSource source;
    int components;  // 1 grey or 3 RGB
    int quality;
};

bool chooseRowSource(const ImageInfo &info, RowSource *source, int *components)
{
    const bool palette = info.paletteSize > 0;
    switch (info.depth) {
    case 4:
        *source = palette ? RowSource::Palette4 : RowSource::Grey4;
        break;
    case 8:
        if (info.channels == 1)
            *source = palette ? RowSource::Palette8 : RowSource::Grey8;
        else
            *source = RowSource::Planes8;
        break;
    case 16:
        *source = info.channels == 1 ? RowSource::Grey16 : RowSource::Planes16;
        break;
    default:
        return false;
    }
    *components = (*source == RowSource::Grey4 || *source == RowSource::Grey8 || *source == RowSource::Grey16) ? 1 : 3;
    return true;
}

void putPaletteColour(uint8_t *rgb, const ImageInfo &info, uint32_t index)
{
    const uint32_t colour = info.palette[index & 0xFF];
    rgb[0] = static_cast<uint8_t>(colour >> 16);
    rgb[1] = static_cast<uint8_t>(colour >> 8);
    rgb[2] = static_cast<uint8_t>(colour);
}

void fillRow(const ImageBitmap *image, RowSource source, uint32_t y, uint8_t *row)
{
    const ImageInfo &info = image->info;
    const uint32_t width = info.width;
    const uint64_t offset = static_cast<uint64_t>(y) * bytesPerLine(info);
    const auto plane = [&](uint32_t c) { return static_cast<const uint8_t *>(image->bits[c]) + offset; };
    const auto plane16 = [&](uint32_t c) { return reinterpret_cast<const uint16_t *>(plane(c)); };
    switch (source) {
    case RowSource::Grey4:
    case RowSource::Palette4: {
        // Exactly width samples: at an odd width the last low nibble is padding.
        const uint8_t *p = plane(0);
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t sample = (x & 1) ? (p[x / 2] & 0x0F) : (p[x / 2] >> 4);
            if (source == RowSource::Grey4)
                row[x] = static_cast<uint8_t>(sample * kGrey4Scale);
            else
                putPaletteColour(row + 3 * x, info, sample);
        }
        break;
    }
    case RowSource::Grey8:
        std::memcpy(row, plane(0), width);
        break;
    case RowSource::Palette8: {
        const uint8_t *p = plane(0);
        for (uint32_t x = 0; x < width; ++x)
            putPaletteColour(row + 3 * x, info, p[x]);
        break;
    }
    case RowSource::Planes8: {
        const uint8_t *r = plane(0);
        const uint8_t *g = plane(1);
        const uint8_t *b = info.channels >= 3 ? plane(2) : nullptr;
        for (uint32_t x = 0; x < width; ++x, row += 3) {
            row[0] = r[x];
            row[1] = g[x];
            row[2] = b ? b[x] : 0;
        }
        break;
    }
    case RowSource::Grey16: {
        const uint16_t *p = plane16(0);
        for (uint32_t x = 0; x < width; ++x)
            row[x] = static_cast<uint8_t>(p[x] >> 8);
        break;
    }
    case RowSource::Planes16: {
        const uint16_t *r = plane16(0);
        const uint16_t *g = plane16(1);
        const uint16_t *b = info.channels >= 3 ? plane16(2) : nullptr;
        for (uint32_t x = 0; x < width; ++x, row += 3) {
            row[0] = static_cast<uint8_t>(r[x] >> 8);
            row[1] = static_cast<uint8_t>(g[x] >> 8);
            row[2] = b ? static_cast<uint8_t>(b[x] >> 8) : 0;
        }
        break;
    }
    }
}

// The work after the jump point; a libjpeg error leaves this frame by the
// long jump, so it holds plain values only.
int32_t encodeRows(CodecHandle *h, JpegWriteJob *job)
{
    j_compress_ptr encoder = &job->encoder;
    jpeg_create_compress(encoder);
    attachJpegDestination(encoder, &job->destination, h);
    const ImageBitmap *image = h->image;
    encoder->image_width = image->info.width;
    encoder->image_height = image->info.height;
    encoder->input_components = job->components;
    encoder->in_color_space = job->components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(encoder);
    jpeg_set_quality(encoder, job->quality, TRUE);
    jpeg_start_compress(encoder, TRUE);
    while (encoder->next_scanline < encoder->image_height) {
        fillRow(image, job->source, encoder->next_scanline, job->row);
        JSAMPROW row = job->row;
        jpeg_write_scanlines(encoder, &row, 1);
    }
    jpeg_finish_compress(encoder);
    return 0;
}

int32_t encode(CodecHandle *h, JpegWriteJob *job)
{
    installJpegErrorTrap(reinterpret_cast<j_common_ptr>(&job->encoder), &job->trap);
    if (setjmp(job->trap.jump))
        return jpegFailure(h, "%s", job->trap.message[0] ? job->trap.message : "the page cannot be encoded");
    return encodeRows(h, job);
}

// 0 when the page can be written; else reports why and answers 1.
int32_t checkWritable(CodecHandle *h, const ImageInfo &info)
{
    if (info.depth != 4 && info.depth != 8 && info.depth != 16)
        return jpegFailure(h, "cannot write %u-bit samples; 4, 8 and 16 bits can be written", info.depth);
    if (info.width == 0 || info.height == 0 || info.width > JPEG_MAX_DIMENSION
        || info.height > JPEG_MAX_DIMENSION)
        return jpegFailure(h, "cannot write a page of %u x %u pixels; each side must be 1 to %ld", info.width,
                           info.height, static_cast<long>(JPEG_MAX_DIMENSION));
    if (info.channels == 0 || info.channels > kov::kMaxChannels || !planeGeometryIsValid(info))
        return jpegFailure(h, "cannot write a page of %u channels", info.channels);
    return 0;
}

} // namespace

int32_t jpegWritePage(CodecHandle *h)
{
    if (!h || !h->image)
        return 1;
    const ImageBitmap *image = h->image;
    if (checkWritable(h, image->info) != 0)
        return 1;
    RowSource source = RowSource::Grey8;
    int components = 1;
    chooseRowSource(image->info, &source, &components);
    const uint32_t planesUsed = (source == RowSource::Planes8 || source == RowSource::Planes16)
                                    ? (image->info.channels >= 3 ? 3 : 2)
                                    : 1;
    for (uint32_t c = 0; c < planesUsed; ++c)
        if (!image->bits[c])
            return jpegFailure(h, "plane %u of the page is missing", c);

    const bool ownStream = !CodecHandle::hasWriteProcedures(h);
    if (ownStream && openHandleStream(h, 1) != 0)
        return jpegFailure(h, "%s cannot be created", h->fileName ? h->fileName : "the file");
    int32_t result = 1;
    auto *job = new (std::nothrow) JpegWriteJob();
    if (job)
        job->row = new (std::nothrow) uint8_t[static_cast<size_t>(image->info.width) * components];
    if (!job || !job->row) {
        jpegFailure(h, "out of memory");
    } else {
        job->source = source;
        job->components = components;
        // A fresh handle holds 0: the default quality, not the lowest.
        job->quality = h->quality == 0 ? kDefaultQuality : (h->quality > kMaxQuality ? kMaxQuality : h->quality);
        result = encode(h, job);
        jpeg_destroy_compress(&job->encoder);
    }
    if (job)
        delete[] job->row;
    delete job;
    if (ownStream && h->streamIsFile && streamClose(h) != 0 && result == 0)
        result = jpegFailure(h, "%s cannot be completed", h->fileName ? h->fileName : "the file");
    return result;
}
