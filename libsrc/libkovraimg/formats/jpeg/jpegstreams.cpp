// libjpeg glue of the JPEG codec: the error trap, the source and destination
// managers over a CodecHandle's stream, and the writer's options.
//
// Bytes move in blocks of 4096 in both directions. At the end of the input
// the source supplies an end-of-image marker, so a cut file decodes as far
// as its data goes and libjpeg completes the rest by its own rules; a
// destination that cannot write a whole block raises libjpeg's error, which
// ends the encoding through the trap.

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "codecio.h"
#include "dstring.h"
#include "jpeginternal.h"

#include <jerror.h>  // after jpeglib.h, which it extends

namespace {

constexpr int kMinQuality = 1;
constexpr int kMaxQuality = 100;

// Never returns to libjpeg: the codec's jump point takes over.
[[noreturn]] void jpegErrorExit(j_common_ptr object)
{
    auto *trap = reinterpret_cast<JpegErrorTrap *>(object->err);
    (*object->err->format_message)(object, trap->message);
    std::longjmp(trap->jump, 1);
}

// libjpeg's default prints warnings and traces to stderr; a library used by
// a GUI program has no business there. Warnings still count in num_warnings.
void jpegSilentOutput(j_common_ptr)
{
}

void sourceNothing(j_decompress_ptr)
{
}

boolean fillInputBuffer(j_decompress_ptr decoder)
{
    auto *source = reinterpret_cast<JpegStreamSource *>(decoder->src);
    const uint32_t got = streamRead(source->handle, source->buffer, 1, kJpegStreamBufferBytes);
    source->manager.next_input_byte = source->buffer;
    if (got > 0) {
        source->manager.bytes_in_buffer = got;
        return TRUE;
    }
    // The end of the stream: an end-of-image marker, as often as asked.
    source->buffer[0] = 0xFF;
    source->buffer[1] = JPEG_EOI;
    source->manager.bytes_in_buffer = 2;
    return TRUE;
}

void skipInputData(j_decompress_ptr decoder, long count)
{
    if (count <= 0)
        return;
    auto *source = reinterpret_cast<JpegStreamSource *>(decoder->src);
    size_t left = static_cast<size_t>(count);
    // Each refill at the end of the stream gives two bytes, so this ends.
    while (left > source->manager.bytes_in_buffer) {
        left -= source->manager.bytes_in_buffer;
        fillInputBuffer(decoder);
    }
    source->manager.next_input_byte += left;
    source->manager.bytes_in_buffer -= left;
}

void destinationNothing(j_compress_ptr)
{
}

boolean emptyOutputBuffer(j_compress_ptr encoder)
{
    auto *destination = reinterpret_cast<JpegStreamDestination *>(encoder->dest);
    CodecHandle *h = destination->handle;
    const uint32_t written = streamWrite(h, destination->buffer, 1, kJpegStreamBufferBytes);
    streamFlush(h);
    if (written < kJpegStreamBufferBytes)
        ERREXIT(encoder, JERR_FILE_WRITE);
    destination->manager.next_output_byte = destination->buffer;
    destination->manager.free_in_buffer = kJpegStreamBufferBytes;
    return TRUE;
}

void termDestination(j_compress_ptr encoder)
{
    auto *destination = reinterpret_cast<JpegStreamDestination *>(encoder->dest);
    CodecHandle *h = destination->handle;
    const uint32_t pending = kJpegStreamBufferBytes - static_cast<uint32_t>(destination->manager.free_in_buffer);
    const uint32_t written = pending ? streamWrite(h, destination->buffer, 1, pending) : 0;
    streamFlush(h);
    if (written < pending)
        ERREXIT(encoder, JERR_FILE_WRITE);
}

} // namespace

void installJpegErrorTrap(j_common_ptr object, JpegErrorTrap *trap)
{
    object->err = jpeg_std_error(&trap->manager);
    trap->manager.error_exit = jpegErrorExit;
    trap->manager.output_message = jpegSilentOutput;
    trap->message[0] = '\0';
}

void attachJpegSource(j_decompress_ptr decoder, JpegStreamSource *source, CodecHandle *h)
{
    source->handle = h;
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = 0;
    source->manager.init_source = sourceNothing;
    source->manager.fill_input_buffer = fillInputBuffer;
    source->manager.skip_input_data = skipInputData;
    source->manager.resync_to_restart = jpeg_resync_to_restart;
    source->manager.term_source = sourceNothing;
    decoder->src = &source->manager;
}

void attachJpegDestination(j_compress_ptr encoder, JpegStreamDestination *destination, CodecHandle *h)
{
    destination->handle = h;
    destination->manager.next_output_byte = destination->buffer;
    destination->manager.free_in_buffer = kJpegStreamBufferBytes;
    destination->manager.init_destination = destinationNothing;
    destination->manager.empty_output_buffer = emptyOutputBuffer;
    destination->manager.term_destination = termDestination;
    encoder->dest = &destination->manager;
}

uint8_t parseJpegQuality(const char *options, uint8_t current)
{
    if (!options)
        return current;
    // Single spaces separate the tokens; a value token is consumed with its key.
    const std::vector<std::string> tokens = DString(options).split(" ");
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (tokens[i] != "quality")
            continue;
        const int value = DString(tokens[i + 1]).toInt(kMaxQuality);
        current = static_cast<uint8_t>(clampInt(value, kMinQuality, kMaxQuality));
        ++i;
    }
    return current;
}

int32_t jpegFailure(CodecHandle *h, const char *format, ...)
{
    char text[512] = "JPEG: ";
    const size_t prefix = std::strlen(text);
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text + prefix, sizeof text - prefix, format, arguments);
    va_end(arguments);
    CodecHandle::reportError(h, 1, text);
    return 1;
}
