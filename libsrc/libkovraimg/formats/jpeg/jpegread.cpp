// Decoding one JPEG page into 8-bit planes: libjpeg's default output (grey,
// RGB from YCbCr, CMYK as stored, other component counts as they come),
// one row at a time, straight into the plane for grey and through one
// interleaved row for the rest.
//
// The caller's stream may stand anywhere (the format manager leaves it
// behind the probed bytes), so decoding starts with a seek to 0. The page's
// size is checked against the stream's length before any plane is made: a
// header of a few bytes may claim 65500 x 65500 pixels.

#include <cstdio>
#include <cstring>
#include <new>

#include "codecio.h"
#include "jpeginternal.h"

namespace {

constexpr const char *kReadingText = "Reading JPEG";
// What ImageInfo's modes and the writer know; libjpeg delivers up to 10.
constexpr int kMaxComponents = 4;
// A progressive file may hold any number of scans, each one a pass over the
// whole page; real files have about ten. Many tiny scans would keep the
// decoder busy for minutes on a small file.
constexpr int kMaxScans = 500;

// Everything that must survive libjpeg's long jump, made before the jump
// point and zero-filled (a zeroed libjpeg object is safe to destroy).
struct JpegReadJob {
    JpegErrorTrap trap;
    jpeg_decompress_struct decoder;
    jpeg_progress_mgr progress;
    JpegStreamSource source;
    uint64_t available;  // the stream's length in bytes; 0 when unknown
    uint8_t *row;        // interleaved row of a several-component page
};

void limitScans(j_common_ptr object)
{
    auto *decoder = reinterpret_cast<j_decompress_ptr>(object);
    if (decoder->input_scan_number <= kMaxScans)
        return;
    auto *trap = reinterpret_cast<JpegErrorTrap *>(object->err);
    std::snprintf(trap->message, sizeof trap->message, "more than %d scans", kMaxScans);
    std::longjmp(trap->jump, 1);
}


void splitRow(const uint8_t *row, ImageBitmap *image, uint32_t components, uint64_t y)
{
    const uint32_t width = image->info.width;
    const uint64_t offset = y * width;
    uint8_t *p0 = static_cast<uint8_t *>(image->bits[0]) + offset;
    uint8_t *p1 = static_cast<uint8_t *>(image->bits[1]) + offset;
    if (components == 2) {
        for (uint32_t x = 0; x < width; ++x, row += 2) {
            p0[x] = row[0];
            p1[x] = row[1];
        }
        return;
    }
    uint8_t *p2 = static_cast<uint8_t *>(image->bits[2]) + offset;
    if (components == 3) {
        for (uint32_t x = 0; x < width; ++x, row += 3) {
            p0[x] = row[0];
            p1[x] = row[1];
            p2[x] = row[2];
        }
        return;
    }
    uint8_t *p3 = static_cast<uint8_t *>(image->bits[3]) + offset;
    for (uint32_t x = 0; x < width; ++x, row += 4) {
        p0[x] = row[0];
        p1[x] = row[1];
        p2[x] = row[2];
        p3[x] = row[3];
    }
}

// The work between the jump point and the end of the page. A libjpeg error
// leaves this frame by the long jump, so it holds plain values only.
int32_t decodeRows(CodecHandle *h, JpegReadJob *job)
{
    j_decompress_ptr decoder = &job->decoder;
    jpeg_create_decompress(decoder);
    job->progress.progress_monitor = limitScans;
    decoder->progress = &job->progress;
    attachJpegSource(decoder, &job->source, h);
    jpeg_read_header(decoder, TRUE);
    jpeg_calc_output_dimensions(decoder);

    const uint32_t width = decoder->output_width;
    const uint32_t height = decoder->output_height;
    const int components = decoder->output_components;
    if (components < 1 || components > kMaxComponents)
        return jpegFailure(h, "%d components per pixel; at most %d can be read", components, kMaxComponents);
    uint64_t claimed = 0;
    // A file of several scans is decoded through whole-image coefficient
    // arrays (2 bytes a sample) on top of the planes: that memory is claimed too.
    const uint64_t bytesPerSample = jpeg_has_multiple_scans(decoder) ? 3 : 1;
    if (!checkedMultiply(static_cast<uint64_t>(width) * height, static_cast<uint64_t>(components), &claimed)
        || !checkedMultiply(claimed, bytesPerSample, &claimed)
        || checkClaimedBytes(h, "JPEG page", claimed, job->available, true) != 0)
        return 1;
    ImageBitmap *image = h->image;
    if (reallocBitmapWithHooks(h, image, width, height, static_cast<uint32_t>(components), 8) != 0)
        return jpegFailure(h, "cannot allocate %u x %u x %d samples", width, height, components);
    if (components > 1) {
        job->row = new (std::nothrow) uint8_t[static_cast<size_t>(width) * components];
        if (!job->row)
            return jpegFailure(h, "cannot allocate a row buffer");
    }

    jpeg_start_decompress(decoder);
    uint8_t *plane0 = static_cast<uint8_t *>(image->bits[0]);
    while (decoder->output_scanline < height) {
        const uint32_t y = decoder->output_scanline;
        CodecHandle::reportProgress(h, y, height, kReadingText);
        if (CodecHandle::abortRequested(h) == 1) {
            jpeg_abort_decompress(decoder);
            return jpegFailure(h, "reading aborted at row %u of %u", y, height);
        }
        if (components == 1) {
            JSAMPROW target = plane0 + static_cast<uint64_t>(y) * width;
            jpeg_read_scanlines(decoder, &target, 1);
        } else {
            JSAMPROW target = job->row;
            if (jpeg_read_scanlines(decoder, &target, 1) == 1)
                splitRow(job->row, image, static_cast<uint32_t>(components), y);
        }
    }
    jpeg_finish_decompress(decoder);
    return 0;
}

// Before the first row an error means there is no picture; after it the
// rows decoded so far are kept as the page, as a viewer shows a damaged
// photograph.
int32_t afterDecodeError(CodecHandle *h, JpegReadJob *job)
{
    if (job->decoder.global_state != 0 && job->decoder.output_scanline > 0)
        return 0;
    return jpegFailure(h, "%s", job->trap.message[0] ? job->trap.message : "the data cannot be decoded");
}

int32_t decode(CodecHandle *h, JpegReadJob *job)
{
    // The trap and the jump point come before the libjpeg object, so an
    // error while creating it is caught as well.
    installJpegErrorTrap(reinterpret_cast<j_common_ptr>(&job->decoder), &job->trap);
    if (setjmp(job->trap.jump))
        return afterDecodeError(h, job);
    return decodeRows(h, job);
}

} // namespace

int32_t jpegReadPage(CodecHandle *h, uint32_t page)
{
    if (!h || !h->image)
        return 1;
    h->pageNumber = page;
    const bool ownStream = !CodecHandle::hasReadProcedures(h);
    if (ownStream && openHandleStream(h, 0) != 0) {
        return jpegFailure(h, "%s cannot be opened", h->fileName ? h->fileName : "the file");
    }
    int32_t result = 1;
    auto *job = new (std::nothrow) JpegReadJob();
    if (!job) {
        jpegFailure(h, "out of memory");
    } else if (streamSeek(h, 0, SEEK_SET) != 0) {
        jpegFailure(h, "the stream cannot return to its start");
    } else {
        job->available = streamSize(h);
        result = decode(h, job);
        jpeg_destroy_decompress(&job->decoder);
    }
    if (job)
        delete[] job->row;
    delete job;
    // Only a stream the codec opened is the codec's to close; a caller's
    // stream stays open for the next page or the next reader.
    if (ownStream && h->streamIsFile)
        streamClose(h);
    if (result == 0)
        h->image->info.pages = 1;
    return result;
}
