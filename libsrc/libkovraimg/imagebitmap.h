#pragma once
// The in-memory page record shared by the image library, its codecs and the
// display engine: a fixed description (ImageInfo) followed by one plane per
// channel. Planes are row-major, top row first, each row
// ceil(depth * width / 8) bytes; samples of 8 bits and more are in host
// byte order, packed 1-, 4- and 12-bit samples fill bytes from the top bit.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kov {

// Limits every allocation of a plane is checked against.
constexpr unsigned kMaxChannels = 512;
constexpr unsigned kMaxDimensions = 10;
constexpr unsigned kMaxPaletteSize = 256;
constexpr uint64_t kMaxRowBits = 0xFFFFFFFFull;      // a row of 2^32 bits or more is refused
constexpr uint64_t kMaxPlaneBytes = 0x7FFFFFFFull;   // a plane of 2^31 bytes or more is refused
constexpr uint64_t kPlanePageBytes = 4096;           // the alignment of planes of a page or more

enum ImageAxis : uint32_t {
    AxisNone = 0,
    AxisX = 1,
    AxisY = 2,
    AxisC = 3,
    AxisZ = 4,
    AxisT = 5,
};

enum ImageModeCode : uint32_t {
    ImageModeUndefined = 0,
    ImageModeGrey = 1,
    ImageModeIndexed = 2,
    ImageModeRgb = 3,
    ImageModeRgba = 7,
    ImageModeMultiSample = 12,
};

enum PixelTypeCode : uint32_t {
    PixelUnsigned = 1,
    PixelSigned = 2,
    PixelFloat = 3,
};

// The one choice of element type from a (depth, pixelType) pair: calls
// op(T()) for the eight sample types, testing the pairs in the library's
// fixed order (unsigned 8, 16, 32; signed 8, 16, 32; float; double). False,
// calling nothing, for any other pair.
template <typename Op>
bool withSampleType(unsigned int depth, unsigned int pixelType, Op &&op)
{
    if (pixelType == PixelUnsigned) {
        if (depth == 8) { op(uint8_t()); return true; }
        if (depth == 16) { op(uint16_t()); return true; }
        if (depth == 32) { op(uint32_t()); return true; }
    } else if (pixelType == PixelSigned) {
        if (depth == 8) { op(int8_t()); return true; }
        if (depth == 16) { op(int16_t()); return true; }
        if (depth == 32) { op(int32_t()); return true; }
    } else if (pixelType == PixelFloat) {
        if (depth == 32) { op(float()); return true; }
        if (depth == 64) { op(double()); return true; }
    }
    return false;
}

inline bool isSampleType(unsigned int depth, unsigned int pixelType)
{
    return withSampleType(depth, pixelType, [](auto) {});
}

// The bits per sample a plane can hold: the packed depths as read from files
// and the whole-byte sample types.
inline bool isStoredDepth(uint32_t depth)
{
    return depth == 1 || depth == 4 || depth == 8 || depth == 12 || depth == 16 || depth == 32
        || depth == 64;
}

} // namespace kov

struct ImageDimension {
    uint32_t axis;
    uint64_t reserved1;
    uint64_t reserved2;
};

struct ChannelDescription {
    const char *name;   // not owned by the record
    uint64_t reserved;
};

struct ImageInfo {
    uint32_t size;
    uint32_t width;
    uint32_t height;
    uint32_t pages;
    uint32_t reserved0;
    uint32_t tsize;
    uint32_t zsize;
    uint32_t dimensionCount;
    ImageDimension dimensions[kov::kMaxDimensions];
    ChannelDescription channelsDescription[kov::kMaxChannels];
    uint32_t reserved1[3];
    uint32_t imageMode;
    uint32_t channels;
    uint32_t depth;
    uint32_t pixelType;
    uint32_t reserved2;
    uint32_t paletteSize;
    uint32_t palette[kov::kMaxPaletteSize];
    uint32_t resUnits;
    double xRes;
    double yRes;
    uint32_t tileWidth;
    uint32_t tileHeight;
};

struct ImageBitmap {
    ImageInfo info;
    void *bits[kov::kMaxChannels];
    uint32_t refCount;
};

// ---- record helpers (imagebitmap.cpp) ------------------------------------

// The defaults: every size 0, tsize and zsize 1, axes X, Y, C, pixel type 1.
ImageInfo initImageInfo();
// Resets the description and sets every plane pointer to null; frees nothing.
void initBitmap(ImageBitmap *bitmap);

// ceil(width * depth / 8), computed in 64 bits.
uint64_t bytesPerLine(const ImageInfo &info);
uint64_t bytesPerLine(const ImageBitmap *bitmap);
// bytesPerLine * height, computed in 64 bits.
uint64_t planeSizeInBytes(const ImageInfo &info);
uint64_t planeSizeInBytes(const ImageBitmap *bitmap);
// True when a plane of this description can be allocated: at most 512
// channels, a row below 2^32 bits and a plane below 2^31 bytes.
bool planeGeometryIsValid(const ImageInfo &info);

// The one allocator of plane blocks: zero-filled, null on failure or when
// size is 0 or beyond the plane limit. A block of kPlanePageBytes or more
// starts on a multiple of kPlanePageBytes, a smaller one on a multiple of 64
// bytes. Blocks go back through freePlane, from any thread.
uint8_t *allocPlane(uint64_t size);
void freePlane(void *plane);

// Frees each distinct plane block of the first `channels` entries once and
// nulls every pointer that referred to it.
void freeBitmapPlanes(ImageBitmap *bitmap);

// Allocates `channels` zero-filled planes of planeSizeInBytes for the record
// as described (the record must hold no planes yet). On failure frees what
// was made, resets the description to the defaults and returns 1; 0 on
// success. Geometry beyond planeGeometryIsValid fails, and so does an empty
// plane (width, height or depth 0) when channels is not 0; no channels at all
// is a success without planes.
int allocBitmapPlanes(ImageBitmap *bitmap);

// The multi-line description of a record ("pages: ...", "channels: ...");
// an empty text for a null record or when memory runs out.
std::string imageInfoText(const ImageInfo *info);

// ---- bitmap registry --------------------------------------------------------

// Every ImageBitmap that image values create, in creation order; a record's
// position is its index. Read-only: records join and leave through
// bitmapRegistryAppend and bitmapRegistryRemove (bitmapregistry.cpp).
const std::vector<ImageBitmap *> &bitmapRegistry();
// Index of the pointer in the registry, as a search from the start would
// find it, in constant time while no record has left from the middle;
// -1 when null or not registered.
int bitmapRegistryIndex(const ImageBitmap *bitmap);
// Appends the record at the end. False, changing nothing, when memory runs
// out or the record is null or already registered.
bool bitmapRegistryAppend(ImageBitmap *bitmap);
// Removes the record's entry; the entries behind it move up one place, order
// kept. Nothing for a record that is not registered.
void bitmapRegistryRemove(const ImageBitmap *bitmap);
