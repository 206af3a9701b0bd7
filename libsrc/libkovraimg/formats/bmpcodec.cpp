// Windows bitmap (BMP): a 14-byte file header "BM", an information header
// (40 bytes or one of its longer successors; 12 bytes in the old OS/2 form,
// whose palette entries are 3 bytes), an optional palette and uncompressed
// rows padded to 4 bytes, bottom row first unless the height is negative.
// 1-, 4- and 8-bit files are read as one indexed plane, 24- and 32-bit files
// as three or four 8-bit planes (red, green, blue, alpha). Run-length,
// bit-field and 16-bit files are refused at open: the reader cannot decode
// them. The format carries no metadata. All fields are little-endian.
// Every byte moves through the handle's stream operations, so the codec
// works on a file, a caller's stream or memory alike.

#include "bmpcodec.h"

#include <cstring>
#include <new>
#include <string>

#include "codecio.h"
#include "dstring.h"
#include "kovbuffer.h"

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;      // the header this codec writes
constexpr uint32_t kCoreHeaderSize = 12;      // the OS/2 form: 16-bit sizes, 3-byte palette entries
constexpr uint32_t kMaxPaletteEntries = 256;  // what ImageInfo can hold
constexpr uint32_t kPixelsPerMetre = 2834;    // 72 dpi, written into every file
constexpr uint32_t kCompressionNone = 0;
constexpr const char *kReadingText = "Reading BMP";

struct BmpCodecState {
    ImageInfo info;
    // File header.
    uint32_t fileSize;
    uint32_t pixelOffset;
    // Information header, in host order.
    uint32_t infoSize;
    int32_t width;
    int32_t height;  // negative: rows are stored top row first
    uint16_t planes;
    uint16_t bitCount;
    uint32_t compression;
    uint32_t coloursUsed;
    // Derived.
    bool topDown;
    uint64_t rowBytes;
};

uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8)
           | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void putLe16(uint8_t *p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

void putLe32(uint8_t *p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t paddedRowBytes(uint64_t width, uint64_t bitCount)
{
    return (width * bitCount + 31) / 32 * 4;
}

BmpCodecState *stateOf(CodecHandle *h)
{
    return h ? static_cast<BmpCodecState *>(h->codecParams) : nullptr;
}

void bmpClose(CodecHandle *h)
{
    if (!h)
        return;
    if (h->stream)
        streamClose(h);
    delete stateOf(h);
    h->codecParams = nullptr;
}

// Reports why the file is refused; always false.
bool refuse(CodecHandle *h, const std::string &text)
{
    CodecHandle::reportError(h, 1, ("BMP: " + text).c_str());
    return false;
}

// The information header in either form; false when it cannot be read.
bool readInfoHeader(CodecHandle *h, BmpCodecState *s)
{
    uint8_t bytes[kInfoHeaderSize];
    if (!streamReadExact(h, bytes, 4))
        return refuse(h, "the file ends inside its header");
    s->infoSize = le32(bytes);
    if (s->infoSize == kCoreHeaderSize) {
        if (!streamReadExact(h, bytes + 4, kCoreHeaderSize - 4))
            return refuse(h, "the file ends inside its header");
        s->width = le16(bytes + 4);
        s->height = le16(bytes + 6);
        s->planes = le16(bytes + 8);
        s->bitCount = le16(bytes + 10);
        s->compression = kCompressionNone;
        s->coloursUsed = 0;
        return true;
    }
    // 40 bytes and its successors (52, 56, 108, 124) share the first 40.
    if (s->infoSize < kInfoHeaderSize)
        return refuse(h, DString::format("an information header of %u bytes (12 or at least 40 are read)",
                                         s->infoSize));
    if (!streamReadExact(h, bytes + 4, kInfoHeaderSize - 4))
        return refuse(h, "the file ends inside its header");
    s->width = static_cast<int32_t>(le32(bytes + 4));
    s->height = static_cast<int32_t>(le32(bytes + 8));
    s->planes = le16(bytes + 12);
    s->bitCount = le16(bytes + 14);
    s->compression = le32(bytes + 16);
    s->coloursUsed = le32(bytes + 32);
    return true;
}

// Reads and checks the headers and the palette; false refuses the file.
bool readHeaders(CodecHandle *h, BmpCodecState *s)
{
    s->info = initImageInfo();
    s->info.pages = 1;
    s->info.channels = 1;

    uint8_t fileHeader[kFileHeaderSize];
    if (streamSeek(h, 0, 0) != 0 || !streamReadExact(h, fileHeader, kFileHeaderSize))
        return refuse(h, "the file ends inside its header");
    if (fileHeader[0] != 'B' || fileHeader[1] != 'M')
        return refuse(h, "the file does not begin with \"BM\"");
    s->fileSize = le32(fileHeader + 2);
    s->pixelOffset = le32(fileHeader + 10);
    if (!readInfoHeader(h, s))
        return false;

    const uint16_t bits = s->bitCount;
    if (s->planes != 1)
        return refuse(h, DString::format("%u planes (1 is allowed)", unsigned(s->planes)));
    if (s->compression != kCompressionNone)
        return refuse(h, DString::format("compression %u (only uncompressed files are read)", s->compression));
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return refuse(h, DString::format("%u bits per pixel (1, 4, 8, 24 or 32 are read)", unsigned(bits)));
    if (s->width <= 0 || s->height == 0 || s->height == INT32_MIN)
        return refuse(h, DString::format("a size of %d x %d pixels", s->width, s->height));
    s->topDown = s->height < 0;
    const uint64_t width = static_cast<uint64_t>(s->width);
    const uint64_t height = static_cast<uint64_t>(s->topDown ? -static_cast<int64_t>(s->height) : s->height);
    s->rowBytes = paddedRowBytes(width, bits);

    // The rows the header promises must be in the stream: they are stored
    // uncompressed.
    // A length of 0 is a caller's stream that cannot tell its size: then only
    // the plane limits bound the rows.
    const uint64_t length = streamSize(h);
    if (s->pixelOffset == 0 || (length != 0 && s->pixelOffset >= length))
        return refuse(h, DString::format("pixel data at offset %u of a file of %llu bytes", s->pixelOffset,
                                         static_cast<unsigned long long>(length)));
    uint64_t pixelBytes = 0;
    if (s->rowBytes > UINT32_MAX || !checkedMultiply(height, s->rowBytes, &pixelBytes))
        return refuse(h, DString::format("rows of %llu bytes", static_cast<unsigned long long>(s->rowBytes)));
    if (checkClaimedBytes(h, "BMP: the rows", pixelBytes, length != 0 ? length - s->pixelOffset : 0, false) != 0)
        return false;

    ImageInfo &info = s->info;
    info.width = static_cast<uint32_t>(width);
    info.height = static_cast<uint32_t>(height);
    info.depth = bits < 8 ? bits : 8;
    info.channels = 1;
    info.imageMode = kov::ImageModeGrey;
    if (bits == 24) {
        info.channels = 3;
        info.imageMode = kov::ImageModeRgb;
    } else if (bits == 32) {
        info.channels = 4;
        info.imageMode = kov::ImageModeRgba;
    }
    if (!planeGeometryIsValid(info))
        return refuse(h, DString::format("a size of %u x %u pixels is beyond the library's limits", info.width,
                                         info.height));

    for (uint32_t i = 0; i < kMaxPaletteEntries; ++i)
        info.palette[i] = 0xFF000000u + i * 0x010101u;
    info.paletteSize = 0;
    if (bits > 8)
        return true;

    const uint32_t possible = 1u << bits;
    uint32_t entries = s->coloursUsed ? s->coloursUsed : possible;
    if (entries > possible)
        entries = possible;
    if (entries > kMaxPaletteEntries)
        entries = kMaxPaletteEntries;
    info.imageMode = kov::ImageModeIndexed;
    const uint32_t entryBytes = s->infoSize == kCoreHeaderSize ? 3 : 4;
    uint8_t palette[kMaxPaletteEntries * 4];
    if (streamSeek(h, static_cast<int64_t>(kFileHeaderSize) + s->infoSize, 0) != 0
        || !streamReadExact(h, palette, entries * entryBytes))
        return refuse(h, DString::format("the palette of %u entries is cut short", entries));
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t *e = palette + i * entryBytes;
        info.palette[i] = 0xFF000000u + (static_cast<uint32_t>(e[2]) << 16)
                          + (static_cast<uint32_t>(e[1]) << 8) + e[0];
    }
    info.paletteSize = entries;
    return true;
}

int32_t bmpProbe(const uint8_t *bytes, uint32_t length)
{
    return bytes && length >= 2 && bytes[0] == 'B' && bytes[1] == 'M' ? 0 : -1;
}

CodecHandle bmpCreateHandle()
{
    return initCodecHandle();
}

int32_t bmpOpen(CodecHandle *h, uint32_t mode)
{
    if (!h)
        return 1;
    // A fresh handle may carry the caller's stream: only an earlier open's
    // state and stream are closed.
    if (stateOf(h))
        bmpClose(h);
    auto *state = new (std::nothrow) BmpCodecState();
    if (!state)
        return 1;
    h->codecParams = state;
    h->ioMode = mode;
    if (mode == 1) {
        if (openHandleStream(h, 1) == 0)
            return 0;
        bmpClose(h);
        return 1;
    }
    if (mode != 0)
        return 0;
    if (openHandleStream(h, 0) != 0) {
        CodecHandle::reportError(h, 1, "BMP: the file cannot be opened");
        bmpClose(h);
        return 1;
    }
    if (!readHeaders(h, state)) {
        bmpClose(h);
        return 1;
    }
    return 0;
}

uint32_t bmpPageCount(CodecHandle *h)
{
    return stateOf(h) ? 1 : 0;
}

ImageInfo bmpPageInfo(CodecHandle *h, uint32_t)
{
    const BmpCodecState *s = stateOf(h);
    return s ? s->info : initImageInfo();
}

int32_t bmpReadPage(CodecHandle *h, uint32_t page)
{
    BmpCodecState *s = stateOf(h);
    if (!s || !h->stream || !h->image || h->ioMode != 0) {
        CodecHandle::reportError(h, 1, "BMP: no file is open for reading");
        return 1;
    }
    h->pageNumber = page;
    ImageBitmap *image = h->image;
    KovBuffer row;
    if (allocBitmapFromInfo(h, &s->info, image) != 0 || !row.allocate(s->rowBytes)) {
        CodecHandle::reportError(h, 1, "BMP: out of memory for the page");
        return 1;
    }
    if (streamSeek(h, s->pixelOffset, 0) != 0) {
        CodecHandle::reportError(h, 1, "BMP: the pixel data cannot be reached");
        return 1;
    }

    const uint32_t height = s->info.height;
    const uint32_t width = s->info.width;
    const uint64_t lineBytes = bytesPerLine(s->info);
    for (uint32_t i = 0; i < height; ++i) {
        CodecHandle::reportProgress(h, i, height, kReadingText);
        // An abort is a failure; the rows not read yet stay zero.
        if (CodecHandle::abortRequested(h) == 1) {
            CodecHandle::reportError(h, 1, "BMP: reading aborted");
            return 1;
        }
        if (!streamReadExact(h, row.data, row.size)) {
            CodecHandle::reportError(h, 1, DString::format("BMP: the file ends at row %u of %u", i, height).c_str());
            return 1;
        }
        const uint64_t y = s->topDown ? i : height - 1 - i;
        if (s->bitCount <= 8) {
            std::memcpy(static_cast<uint8_t *>(image->bits[0]) + y * lineBytes, row.data,
                        static_cast<size_t>(lineBytes));
            continue;
        }
        const uint32_t step = s->bitCount / 8;
        uint8_t *red = static_cast<uint8_t *>(image->bits[0]) + y * lineBytes;
        uint8_t *green = static_cast<uint8_t *>(image->bits[1]) + y * lineBytes;
        uint8_t *blue = static_cast<uint8_t *>(image->bits[2]) + y * lineBytes;
        uint8_t *alpha = step == 4 ? static_cast<uint8_t *>(image->bits[3]) + y * lineBytes : nullptr;
        const uint8_t *p = row.data;
        for (uint32_t x = 0; x < width; ++x, p += step) {
            blue[x] = p[0];
            green[x] = p[1];
            red[x] = p[2];
            if (alpha)
                alpha[x] = p[3];
        }
    }
    return 0;
}

// 8-bit one, three or four channels, and packed 1- and 4-bit single channels.
bool isWritable(const ImageInfo &info)
{
    if (info.channels == 1)
        return info.depth == 1 || info.depth == 4 || info.depth == 8;
    return info.depth == 8 && (info.channels == 3 || info.channels == 4);
}

int32_t bmpWritePage(CodecHandle *h)
{
    if (!h || !h->stream || !h->image || h->ioMode != 1)
        return 1;
    const ImageBitmap *image = h->image;
    const ImageInfo &info = image->info;
    if (!isWritable(info) || info.width == 0 || info.height == 0 || info.width > INT32_MAX
        || info.height > INT32_MAX || !planeGeometryIsValid(info))
        return 1;
    for (uint32_t c = 0; c < info.channels; ++c)
        if (!image->bits[c])
            return 1;

    const uint32_t bitCount = info.channels * info.depth;
    const uint32_t entries = bitCount <= 8 ? (1u << bitCount) : 0;
    const uint64_t rowBytes = paddedRowBytes(info.width, bitCount);
    const uint64_t imageSize = rowBytes * info.height;
    const uint64_t pixelOffset = kFileHeaderSize + kInfoHeaderSize + 4ull * entries;
    if (imageSize + pixelOffset > UINT32_MAX)
        return 1;

    uint8_t header[kFileHeaderSize + kInfoHeaderSize] = {};
    header[0] = 'B';
    header[1] = 'M';
    putLe32(header + 2, static_cast<uint32_t>(imageSize + pixelOffset));
    putLe32(header + 10, static_cast<uint32_t>(pixelOffset));
    uint8_t *ih = header + kFileHeaderSize;
    putLe32(ih + 0, kInfoHeaderSize);
    putLe32(ih + 4, info.width);
    putLe32(ih + 8, info.height);
    putLe16(ih + 12, 1);
    putLe16(ih + 14, bitCount);
    putLe32(ih + 16, kCompressionNone);
    putLe32(ih + 20, static_cast<uint32_t>(imageSize));
    putLe32(ih + 24, kPixelsPerMetre);
    putLe32(ih + 28, kPixelsPerMetre);
    putLe32(ih + 32, entries);
    putLe32(ih + 36, entries);
    if (!streamWriteExact(h, header, kFileHeaderSize) || !streamWriteExact(h, ih, kInfoHeaderSize))
        return 1;

    if (entries) {
        uint8_t palette[kMaxPaletteEntries * 4] = {};
        for (uint32_t i = 0; i < entries; ++i) {
            uint32_t colour;
            if (info.paletteSize != 0) {
                colour = info.palette[i];
            } else {
                const uint32_t grey = static_cast<uint32_t>(clampToByte(static_cast<int>(i * (256 / entries))));
                colour = (grey << 16) | (grey << 8) | grey;
            }
            palette[i * 4 + 0] = static_cast<uint8_t>(colour);
            palette[i * 4 + 1] = static_cast<uint8_t>(colour >> 8);
            palette[i * 4 + 2] = static_cast<uint8_t>(colour >> 16);
        }
        if (!streamWriteExact(h, palette, entries * 4))
            return 1;
    }

    KovBuffer row;
    if (!row.allocate(rowBytes))
        return 1;
    const uint64_t lineBytes = bytesPerLine(info);
    for (uint32_t i = 0; i < info.height; ++i) {
        const uint64_t y = info.height - 1 - i;
        row.fill(0);
        if (entries) {
            std::memcpy(row.data, static_cast<const uint8_t *>(image->bits[0]) + y * lineBytes,
                        static_cast<size_t>(lineBytes));
        } else {
            const uint8_t *red = static_cast<const uint8_t *>(image->bits[0]) + y * lineBytes;
            const uint8_t *green = static_cast<const uint8_t *>(image->bits[1]) + y * lineBytes;
            const uint8_t *blue = static_cast<const uint8_t *>(image->bits[2]) + y * lineBytes;
            const uint8_t *alpha =
                info.channels == 4 ? static_cast<const uint8_t *>(image->bits[3]) + y * lineBytes : nullptr;
            const uint32_t step = info.channels;
            uint8_t *p = row.data;
            for (uint32_t x = 0; x < info.width; ++x, p += step) {
                p[0] = blue[x];
                p[1] = green[x];
                p[2] = red[x];
                if (alpha)
                    p[3] = alpha[x];
            }
        }
        if (!streamWriteExact(h, row.data, row.size))
            return 1;
    }
    return streamFlush(h) == 0 ? 0 : 1;
}

int32_t bmpReadTags(CodecHandle *, uint32_t, uint32_t, uint32_t, uint32_t)
{
    return 1;
}

int32_t bmpAddTags(CodecHandle *)
{
    return 1;
}

char *bmpTagsAsText(CodecHandle *)
{
    return nullptr;
}

const CodecFormatItem kBmpItems[] = {
    {"BMP", "Windows Bitmap", "bmp", 1, 1, 0, 0, 0,
     // maxWidth, maxHeight, maxPages, samples 1..4, bits 1..8, lutUnsupported
     {0, 0, 1, 1, 4, 1, 8, 0}},
};

CodecHeader makeBmpHeader()
{
    CodecHeader header = {};
    header.headerSize = sizeof(CodecHeader);
    header.version = "1.0.0";
    header.name = "KOVRA BMP CODEC";
    header.description = "BMP CODEC";
    header.probeSize = 2;
    header.itemListVersion = 1;
    header.itemCount = sizeof kBmpItems / sizeof kBmpItems[0];
    header.items = kBmpItems;
    header.probe = bmpProbe;                // "BM" in the first two bytes; never reads more
    header.createHandle = bmpCreateHandle;  // initCodecHandle, nothing of its own
    header.destroyHandle = bmpClose;        // closes the stream, frees the state; repeatable
    header.open = bmpOpen;                  // refuses every header it cannot decode
    header.close = bmpClose;                // repeatable, also after a failed open
    header.pageCount = bmpPageCount;        // 1 while open
    header.pageInfo = bmpPageInfo;          // the one page's description
    header.readPage = bmpReadPage;          // allocates the planes, rows in image order
    header.writePage = bmpWritePage;        // refuses what it cannot write
    header.readTags = bmpReadTags;          // no metadata: 1
    header.addTags = bmpAddTags;            // unsupported: 1
    header.tagsAsText = bmpTagsAsText;      // no metadata: null
    return header;
}

} // namespace

const CodecHeader *bmpCodecHeader()
{
    static const CodecHeader header = makeBmpHeader();
    return &header;
}

int32_t bmpOpenFile(CodecHandle *h, const char *fileName, uint32_t mode)
{
    if (!h)
        return 1;
    h->fileName = fileName;
    return bmpOpen(h, mode);
}

int32_t bmpOpenFileWithImage(CodecHandle *h, const char *fileName, ImageBitmap *bitmap, uint32_t mode)
{
    if (!h)
        return 1;
    h->image = bitmap;
    return bmpOpenFile(h, fileName, mode);
}
