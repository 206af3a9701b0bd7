// libpng glue of the PNG codec: making and destroying the reader and the
// writer, the procedures that move bytes through a CodecHandle's stream,
// the silent error and warning functions, and the header read that
// describes the page.
//
// Every libpng object reads and writes through the handle's stream
// operations, so the codec's own file, a caller's stream and memory take
// one path.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "codecio.h"
#include "pnginternal.h"

namespace {

constexpr uint32_t kMaxPaletteEntries = 256;
constexpr uint64_t kSignatureBytes = 8;
constexpr uint64_t kChunkHeaderBytes = 8;  // length and type
constexpr uint64_t kChunkCrcBytes = 4;

// Records the message and jumps back to the running call's jump point;
// libpng's default would print it to stderr first.
[[noreturn]] void pngErrorJump(png_structp png, png_const_charp message)
{
    auto *state = static_cast<PngCodecState *>(png_get_error_ptr(png));
    if (state) {
        std::snprintf(state->message, sizeof state->message, "%s", message ? message : "libpng error");
    }
    png_longjmp(png, 1);
}

void pngWarningIgnored(png_structp, png_const_charp)
{
}

// libpng 1.6 only warns about a chunk longer than its allocation limit and
// then allocates what the length claims. So the chunk headers are read
// here as well: a chunk must end within the file.
void checkChunkHeader(png_structp png, PngCodecState *state, png_const_bytep header, size_t length)
{
    if (state->readAt != state->nextChunkAt || length < kChunkHeaderBytes)
        return;
    const uint64_t dataBytes = (static_cast<uint64_t>(header[0]) << 24) | (static_cast<uint64_t>(header[1]) << 16)
                               | (static_cast<uint64_t>(header[2]) << 8) | header[3];
    const uint64_t chunkEnd = state->readAt + kChunkHeaderBytes + dataBytes + kChunkCrcBytes;
    if (state->streamBytes != 0 && chunkEnd > state->streamBytes) {
        std::snprintf(state->message, sizeof state->message,
                      "a chunk at offset %llu claims %llu bytes, but the file has %llu",
                      static_cast<unsigned long long>(state->readAt), static_cast<unsigned long long>(dataBytes),
                      static_cast<unsigned long long>(state->streamBytes));
        png_longjmp(png, 1);
    }
    state->nextChunkAt = chunkEnd;
}

void readFromHandle(png_structp png, png_bytep data, size_t length)
{
    auto *h = static_cast<CodecHandle *>(png_get_io_ptr(png));
    if (length > UINT32_MAX || streamRead(h, data, 1, static_cast<uint32_t>(length)) != length)
        png_error(png, "Read Error");
    if (PngCodecState *state = pngStateOf(h)) {
        checkChunkHeader(png, state, data, length);
        state->readAt += length;
    }
}

void writeToHandle(png_structp png, png_bytep data, size_t length)
{
    auto *h = static_cast<CodecHandle *>(png_get_io_ptr(png));
    if (length > UINT32_MAX || streamWrite(h, data, 1, static_cast<uint32_t>(length)) != length)
        png_error(png, "Write Error");
}

void flushHandle(png_structp png)
{
    streamFlush(static_cast<CodecHandle *>(png_get_io_ptr(png)));
}

void describeColourType(ImageInfo &info, int colourType)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        info.channels = 2;
        info.imageMode = kov::ImageModeGrey;
        break;
    case PNG_COLOR_TYPE_PALETTE:
        info.channels = 1;
        info.imageMode = kov::ImageModeIndexed;
        break;
    case PNG_COLOR_TYPE_RGB:
        info.channels = 3;
        info.imageMode = kov::ImageModeRgb;
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        info.channels = 4;
        info.imageMode = kov::ImageModeRgba;
        break;
    default:  // grey
        info.channels = 1;
        info.imageMode = kov::ImageModeGrey;
        break;
    }
}

void readPalette(png_structp png, png_infop pngInfo, ImageInfo &info)
{
    for (uint32_t i = 0; i < kMaxPaletteEntries; ++i)
        info.palette[i] = 0xFF000000u + i * 0x010101u;
    info.paletteSize = kMaxPaletteEntries;
    png_colorp colours = nullptr;
    int count = 0;
    if (!png_get_PLTE(png, pngInfo, &colours, &count) || !colours || count <= 0)
        return;
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    if (!png_get_valid(png, pngInfo, PNG_INFO_tRNS) || !png_get_tRNS(png, pngInfo, &alphas, &alphaCount, nullptr)
        || !alphas)
        alphaCount = 0;
    const uint32_t entries = static_cast<uint32_t>(count) < kMaxPaletteEntries ? static_cast<uint32_t>(count)
                                                                                : kMaxPaletteEntries;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint32_t alpha = static_cast<int>(i) < alphaCount ? alphas[i] : 0xFF;
        info.palette[i] = (alpha << 24) | (static_cast<uint32_t>(colours[i].red) << 16)
                          | (static_cast<uint32_t>(colours[i].green) << 8) | colours[i].blue;
    }
    info.paletteSize = entries;
}

// The work after the jump point; a libpng error leaves this frame by the
// long jump, so it holds plain values only.
int32_t readHeaderSteps(CodecHandle *h, PngCodecState *state)
{
    png_structp png = state->png;
    png_infop pngInfo = state->pngInfo;
    png_read_info(png, pngInfo);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colourType = 0;
    png_get_IHDR(png, pngInfo, &width, &height, &bitDepth, &colourType, nullptr, nullptr, nullptr);

    ImageInfo &info = state->info;
    info.width = width;
    info.height = height;
    // Nothing in the library widens 2-bit samples; 1- and 4-bit ones are
    // widened by the caller and stay packed.
    info.depth = bitDepth == 2 ? 8 : static_cast<uint32_t>(bitDepth);
    describeColourType(info, colourType);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA
        || colourType == PNG_COLOR_TYPE_PALETTE)
        readPalette(png, pngInfo, info);
    if (!planeGeometryIsValid(info))
        return pngFailure(h, "a page of %u x %u pixels of %u channels at %u bits is beyond the library's limits",
                          info.width, info.height, info.channels, info.depth);
    uint64_t claimed = 0;
    if (!checkedMultiply(planeSizeInBytes(info), info.channels, &claimed)
        || checkClaimedBytes(h, "PNG page", claimed, state->streamBytes, true) != 0)
        return 1;
    state->headerRead = true;
    return 0;
}

int32_t readHeaderTrapped(CodecHandle *h, PngCodecState *state)
{
    if (setjmp(png_jmpbuf(state->png))) {
        destroyPngReader(state);
        return pngFailure(h, "%s", state->message);
    }
    const int32_t result = readHeaderSteps(h, state);
    if (result != 0)
        destroyPngReader(state);
    return result;
}

} // namespace

int32_t pngFailure(CodecHandle *h, const char *format, ...)
{
    char text[512] = "PNG: ";
    const size_t prefix = std::strlen(text);
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text + prefix, sizeof text - prefix, format, arguments);
    va_end(arguments);
    CodecHandle::reportError(h, 1, text);
    return 1;
}

bool createPngReader(CodecHandle *h, PngCodecState *state)
{
    destroyPngReader(state);
    state->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state, pngErrorJump, pngWarningIgnored);
    if (!state->png)
        return false;
    state->pngInfo = png_create_info_struct(state->png);
    state->pngEndInfo = png_create_info_struct(state->png);
    if (!state->pngInfo || !state->pngEndInfo) {
        destroyPngReader(state);
        return false;
    }
    png_set_read_fn(state->png, h, readFromHandle);
    return true;
}

void destroyPngReader(PngCodecState *state)
{
    if (state->png)
        png_destroy_read_struct(&state->png, state->pngInfo ? &state->pngInfo : nullptr,
                                state->pngEndInfo ? &state->pngEndInfo : nullptr);
    state->png = nullptr;
    state->pngInfo = nullptr;
    state->pngEndInfo = nullptr;
    state->imageRead = false;
}

bool createPngWriter(CodecHandle *h, PngCodecState *state)
{
    destroyPngWriter(state);
    state->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, pngErrorJump, pngWarningIgnored);
    if (!state->png)
        return false;
    state->pngInfo = png_create_info_struct(state->png);
    if (!state->pngInfo) {
        destroyPngWriter(state);
        return false;
    }
    png_set_write_fn(state->png, h, writeToHandle, flushHandle);
    return true;
}

void destroyPngWriter(PngCodecState *state)
{
    if (state->png)
        png_destroy_write_struct(&state->png, state->pngInfo ? &state->pngInfo : nullptr);
    state->png = nullptr;
    state->pngInfo = nullptr;
}

int32_t readPngHeader(CodecHandle *h, PngCodecState *state)
{
    state->info = initImageInfo();
    state->info.pages = 1;
    state->info.channels = 1;
    state->headerRead = false;
    state->message[0] = '\0';
    // The format manager leaves a caller's stream behind the probed bytes,
    // and a second read finds it behind the image data.
    if (streamSeek(h, 0, SEEK_SET) != 0) {
        destroyPngReader(state);
        return pngFailure(h, "the stream cannot return to its start");
    }
    if (!createPngReader(h, state))
        return pngFailure(h, "libpng cannot make a reader");
    state->readAt = 0;
    state->nextChunkAt = kSignatureBytes;
    state->streamBytes = streamSize(h);
    return readHeaderTrapped(h, state);
}
