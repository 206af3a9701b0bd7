// Writing one page as a PNG file: indexed pages with their palette, one
// channel as grey, two or three as RGB (a missing blue written as 0), four
// as RGB with alpha; the depth as the bitmap holds it, where PNG allows it
// (libpng refuses the rest). The handle's text tags go before the image
// data, as tEXt below 40 bytes of text and as zTXt from 40 bytes on.

#include <cstring>
#include <new>
#include <vector>

#include "codecio.h"
#include "pnginternal.h"

namespace {

// Checks, gathers and writes a single page through the libpng writer kept in the codec state.
// pngWritePage refuses unsuitable pages first, then turns the handle's tags into libpng texts and
// allocates a row buffer where channels must be interleaved. writeImageTrapped sets the jump point
// and calls writeImageSteps, which sends header, rows and end in libpng's required order.
// Everything that needs freeing stays in pngWritePage, whose frame a libpng error does not skip.
constexpr uint32_t kMaxChannels = 4;
constexpr size_t kCompressedTextFrom = 40;

// The indexed mode is tested before the channel count, so an indexed page stays a palette page
// however many channels it claims.
int colourTypeOf(const ImageInfo &info)
{
    if (info.imageMode == kov::ImageModeIndexed)
        return PNG_COLOR_TYPE_PALETTE;
    if (info.channels == 4)
        return PNG_COLOR_TYPE_RGB_ALPHA;
    if (info.channels >= 2)
        return PNG_COLOR_TYPE_RGB;
    return PNG_COLOR_TYPE_GRAY;
}

// Planes the image lacks stay null and give 0: with 2 channels and 3 components, samples 7 and 9
// become 7, 9, 0.
template <typename Sample>
void interleaveSamples(const ImageBitmap *image, uint64_t y, uint32_t components, Sample *row)
{
    const ImageInfo &info = image->info;
    // Counted in samples, not bytes, since it is added to typed pointers: row 2 of a page 100 wide
    // starts at 200 for either sample size.
    const uint64_t offset = y * info.width;
    const Sample *planes[kMaxChannels] = {};
    for (uint32_t c = 0; c < info.channels && c < kMaxChannels; ++c)
        planes[c] = static_cast<const Sample *>(image->bits[c]) + offset;
    for (uint32_t x = 0; x < info.width; ++x, row += components)
        for (uint32_t c = 0; c < components; ++c)
            row[c] = planes[c] ? planes[c][x] : 0;
}

// The work after the jump point; a libpng error leaves this frame by the
// long jump, so it holds plain values only (the texts live in the caller).
int32_t writeImageSteps(CodecHandle *h, PngCodecState *state, png_textp texts, int textCount)
{
    png_structp png = state->png;
    png_infop pngInfo = state->pngInfo;
    const ImageBitmap *image = h->image;
    const ImageInfo &info = image->info;
    const int colourType = colourTypeOf(info);
    png_set_IHDR(png, pngInfo, info.width, info.height, static_cast<int>(info.depth), colourType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (colourType == PNG_COLOR_TYPE_PALETTE && info.paletteSize > 0) {
        png_color palette[kov::kMaxPaletteSize];
        // The clamp keeps the loop inside the fixed array when the page claims more entries.
        const uint32_t entries = info.paletteSize < kov::kMaxPaletteSize ? info.paletteSize : kov::kMaxPaletteSize;
        for (uint32_t i = 0; i < entries; ++i) {
            // Entries hold red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0xFF8000
            // gives 255, 128, 0. The casts drop the higher bits.
            palette[i].red = static_cast<png_byte>(info.palette[i] >> 16);
            palette[i].green = static_cast<png_byte>(info.palette[i] >> 8);
            palette[i].blue = static_cast<png_byte>(info.palette[i]);
        }
        png_set_PLTE(png, pngInfo, palette, static_cast<int>(entries));
    }
    if (textCount > 0)
        png_set_text(png, pngInfo, texts, textCount);
    png_write_info(png, pngInfo);
    // PNG stores 16-bit samples big-endian, so little-endian hosts need the swap. libpng expects
    // write transformations after png_write_info and before the first row.
    if (info.depth > 8 && !hostIsBigEndian())
        png_set_swap(png);

    const uint64_t lineBytes = bytesPerLine(info);
    // A single plane already has PNG's row layout, packed samples included, so its rows go out
    // without a copy.
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_PALETTE) {
        const uint8_t *plane = static_cast<const uint8_t *>(image->bits[0]);
        for (uint32_t y = 0; y < info.height; ++y)
            png_write_row(png, plane + y * lineBytes);
    } else {
        const uint32_t components = colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
        for (uint32_t y = 0; y < info.height; ++y) {
            if (info.depth == 16)
                interleaveSamples(image, y, components, reinterpret_cast<uint16_t *>(state->buffer));
            else
                interleaveSamples(image, y, components, state->buffer);
            png_write_row(png, state->buffer);
        }
    }
    png_write_end(png, pngInfo);
    return 0;
}

// setjmp returns 0 at first and nonzero after a libpng error. This frame must still be active
// then, so the steps are called from here. The jump ends in an ordinary return, and the caller's
// vectors and buffer are released as usual.
int32_t writeImageTrapped(CodecHandle *h, PngCodecState *state, png_textp texts, int textCount)
{
    if (setjmp(png_jmpbuf(state->png))) {
        destroyPngWriter(state);
        return pngFailure(h, "%s", state->message);
    }
    return writeImageSteps(h, state, texts, textCount);
}

// 0 when the page has what the row layout needs; else reports why.
int32_t checkWritable(CodecHandle *h, const ImageBitmap *image)
{
    const ImageInfo &info = image->info;
    if (info.channels == 0 || info.channels > kMaxChannels)
        return pngFailure(h, "cannot write %u channels; 1 to %u can be written", info.channels, kMaxChannels);
    if (info.width == 0 || info.height == 0 || !planeGeometryIsValid(info))
        return pngFailure(h, "cannot write a page of %u x %u pixels", info.width, info.height);
    // interleaveSamples handles only whole 8-bit or 16-bit samples. Indexed pages are exempt
    // because only their first plane is written.
    if (info.channels > 1 && info.imageMode != kov::ImageModeIndexed && info.depth != 8 && info.depth != 16)
        return pngFailure(h, "cannot write %u channels of %u bits; colour takes 8 or 16 bits", info.channels,
                          info.depth);
    // Only the planes that will be read must exist, which for an indexed page is plane 0.
    const uint32_t used = colourTypeOf(info) == PNG_COLOR_TYPE_PALETTE ? 1 : info.channels;
    for (uint32_t c = 0; c < used; ++c)
        if (!image->bits[c])
            return pngFailure(h, "plane %u of the page is missing", c);
    return 0;
}

} // namespace

int32_t pngWritePage(CodecHandle *h)
{
    PngCodecState *state = pngStateOf(h);
    if (!state || !h->stream || !h->image || h->ioMode != 1)
        return 1;
    if (!state->png || state->pageWritten)
        return pngFailure(h, "a PNG file holds one page");
    const ImageBitmap *image = h->image;
    if (checkWritable(h, image) != 0)
        return 1;
    try {
        const std::vector<PngTextEntry> entries = pngTextEntriesOf(h->tags);
        std::vector<png_text> texts(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            png_text &text = texts[i];
            std::memset(&text, 0, sizeof text);
            text.compression = entries[i].text.size() < kCompressedTextFrom ? PNG_TEXT_COMPRESSION_NONE
                                                                            : PNG_TEXT_COMPRESSION_zTXt;
            // These pointers borrow from entries, which must stay alive and unchanged until the
            // write returns.
            text.key = const_cast<char *>(entries[i].keyword.c_str());
            text.text = const_cast<char *>(entries[i].text.c_str());
            text.text_length = entries[i].text.size();
        }
        const ImageInfo &info = image->info;
        if (info.channels > 1 && colourTypeOf(info) != PNG_COLOR_TYPE_PALETTE) {
            const uint32_t components = info.channels == 4 ? 4 : 3;
            // Sized by components, not channels, to leave room for the zero blue: two 8-bit
            // channels 100 wide need 300 bytes.
            state->buffer = new uint8_t[static_cast<size_t>(bytesPerLine(info)) * components];
        }
        // A failed write reports this text, so an earlier message must not remain.
        state->message[0] = '\0';
        int32_t result = writeImageTrapped(h, state, texts.data(), static_cast<int>(texts.size()));
        delete[] state->buffer;
        state->buffer = nullptr;
        // Set after a failed write too, so a second call is refused instead of adding to a partial
        // file.
        state->pageWritten = true;
        if (result == 0 && streamFlush(h) != 0)
            result = pngFailure(h, "the written bytes cannot be flushed");
        return result;
    } catch (const std::bad_alloc &) {
        delete[] state->buffer;
        state->buffer = nullptr;
        return pngFailure(h, "out of memory");
    }
}
