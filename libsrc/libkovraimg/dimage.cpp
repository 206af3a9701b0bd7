// The image value: construction, sharing through the bitmap registry,
// queries, storage, fill, column and line access, palette.

#include "dimage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

namespace {

// Interleaved lines hold at most red, green and blue.
constexpr unsigned int kInterleavedChannels = 3;

// The sample a fill value becomes: truncated toward zero, saturated at the
// type's limits, NaN as 0, so no value gives an undefined conversion.
template <typename T>
T integerSample(double value)
{
    // Tested first because NaN compares false with both limits below and would otherwise reach the
    // cast.
    if (std::isnan(value))
        return 0;
    if (value <= static_cast<double>(std::numeric_limits<T>::lowest()))
        return std::numeric_limits<T>::lowest();
    // For an 8-bit unsigned sample, 300 and 255.7 stop here as 255, -0.5 has already become 0, and
    // 254.9 goes on to the cast and becomes 254.
    if (value >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(value);
}

template <typename T>
void fillPlanes(ImageBitmap *bitmap, uint64_t count, T sample)
{
    // The channel count comes from the record and may exceed the plane table, so it is capped
    // before indexing bits.
    const unsigned int channels = std::min(bitmap->info.channels, kov::kMaxChannels);
    for (unsigned int c = 0; c < channels; ++c) {
        if (bitmap->bits[c])
            std::fill_n(static_cast<T *>(bitmap->bits[c]), count, sample);
    }
}

// T only sets the element size: bits are copied unchanged, so 32-bit float samples can pass
// through as uint32_t. src advances in bytes, and memcpy avoids relying on the alignment of the
// row.
template <typename T>
void copyColumn(const uint8_t *plane, uint64_t stride, unsigned int column, unsigned int height,
                void *out)
{
    T *dst = static_cast<T *>(out);
    const uint8_t *src = plane + uint64_t(column) * sizeof(T);
    for (unsigned int y = 0; y < height; ++y, src += stride)
        std::memcpy(dst + y, src, sizeof(T));
}

} // namespace

// ---- construction and sharing ---------------------------------------------------

DImage::DImage()
{
    createBitmap();
}

DImage::DImage(unsigned int width, unsigned int height, unsigned int depth, unsigned int channels)
{
    // The result code is dropped here; a caller notices a failed allocation through isEmpty().
    allocate(width, height, channels, depth);
}

DImage::DImage(const DImage &other)
{
    attachBitmap(other.m_bitmap);
    if (!other.m_tags.empty()) {
        // Losing the tags is accepted when memory runs out: the new image still shares the pixels.
        try {
            m_tags = other.m_tags;
        } catch (const std::bad_alloc &) {
            m_tags.clear();
        }
    }
}

DImage &DImage::operator=(const DImage &other)
{
    if (this == &other)
        return *this;
    attachBitmap(other.m_bitmap);
    if (!other.m_tags.empty()) {
        // Copy first so that a failed copy leaves the own tags intact.
        try {
            DTagMap copy(other.m_tags);
            m_tags.swap(copy);
        } catch (const std::bad_alloc &) {
        }
    }
    return *this;
}

DImage::~DImage()
{
    releaseBitmap();
}

// ---- bitmap registry protocol ------------------------------------------------

void DImage::createBitmap()
{
    // The old reference goes first, so a failure below leaves the image without a record rather
    // than with its former pixels. Other copies only see the count drop.
    releaseBitmap();
    // Not value-initialised: initBitmap below sets the description and every
    // plane pointer, and the record is some 14 KB.
    ImageBitmap *record = new (std::nothrow) ImageBitmap;
    if (!record)
        return;
    record->refCount = 0;
    // Registration precedes initBitmap, so on failure the plane pointers are still indeterminate
    // and the record must be deleted without freeing planes.
    if (!bitmapRegistryAppend(record)) {
        delete record;
        return;
    }
    record->refCount = 1;
    m_bitmap = record;
    initBitmap(record);
}

void DImage::attachBitmap(ImageBitmap *bitmap)
{
    // The new reference is taken before the old one is dropped: attaching
    // the record this image already holds as its last reference must not free it.
    const bool registered = bitmapRegistryIndex(bitmap) >= 0;
    // Re-attaching a sole reference takes the count from 1 to 2, and the release below brings it
    // back to 1.
    if (registered)
        ++bitmap->refCount;
    releaseBitmap();
    if (registered)
        m_bitmap = bitmap;
}

void DImage::releaseBitmap()
{
    ImageBitmap *record = m_bitmap;
    // Cleared before any return, so every path leaves the image without a record.
    m_bitmap = nullptr;
    // Membership is checked before the record is dereferenced; a null or unregistered pointer is
    // dropped without touching its count or planes.
    if (bitmapRegistryIndex(record) < 0)
        return;
    if (record->refCount > 1) {
        --record->refCount;
        return;
    }
    // Last reference: the planes are freed while the record still holds their pointers, and the
    // record leaves the registry before deletion so that no dangling entry stays behind.
    record->refCount = 0;
    freeBitmapPlanes(record);
    bitmapRegistryRemove(record);
    delete record;
}

int DImage::bitmapIndex() const
{
    return bitmapRegistryIndex(m_bitmap);
}

// ---- queries -------------------------------------------------------------------

unsigned int DImage::width() const
{
    return m_bitmap ? m_bitmap->info.width : 0;
}

unsigned int DImage::height() const
{
    return m_bitmap ? m_bitmap->info.height : 0;
}

unsigned int DImage::depth() const
{
    return m_bitmap ? m_bitmap->info.depth : 0;
}

unsigned int DImage::channels() const
{
    return m_bitmap ? m_bitmap->info.channels : 0;
}

unsigned int DImage::pixelType() const
{
    return m_bitmap ? m_bitmap->info.pixelType : kov::PixelUnsigned;
}

uint64_t DImage::bytesPerLine() const
{
    // The leading :: selects the free function; an unqualified name would find this member, which
    // takes no argument.
    return m_bitmap ? ::bytesPerLine(m_bitmap->info) : 0;
}

uint64_t DImage::numPixels() const
{
    // Widened before multiplying: 70000 x 70000 is 4.9 billion, more than 32 bits hold.
    return m_bitmap ? uint64_t(m_bitmap->info.width) * m_bitmap->info.height : 0;
}

uint8_t *DImage::plane(int channel) const
{
    // Zero channels must leave here, since the subtraction below would wrap to a huge index.
    if (!m_bitmap || m_bitmap->info.channels == 0)
        return nullptr;
    const unsigned int last = std::min(m_bitmap->info.channels, kov::kMaxChannels) - 1;
    // With three channels, plane(5) gives plane 2 and plane(-1) gives plane 0. The clamp is what
    // lets a one-channel mask serve every channel in DHistogramList::compute.
    const unsigned int c = channel < 0 ? 0 : std::min(static_cast<unsigned int>(channel), last);
    return static_cast<uint8_t *>(m_bitmap->bits[c]);
}

bool DImage::hasPackedDepth() const
{
    const unsigned int d = depth();
    // Depth 0 counts as packed too, so an image without a record returns true.
    return d != 8 && d != 16 && d != 32 && d != 64;
}

bool DImage::isEmpty() const
{
    return !m_bitmap || !m_bitmap->bits[0];
}

std::string DImage::infoText() const
{
    return m_bitmap ? imageInfoText(&m_bitmap->info) : std::string();
}

// ---- storage, samples and palette ----------------------------------------------

int DImage::allocate(unsigned int width, unsigned int height, unsigned int channels,
                     unsigned int depth)
{
    // Starting on a fresh record detaches this value from its copies, which keep their pixels even
    // if the allocation then fails.
    createBitmap();
    m_tags.clear();
    if (!m_bitmap)
        return 1;
    ImageInfo &info = m_bitmap->info;
    info.width = width;
    info.height = height;
    info.channels = channels;
    info.depth = depth;
    return allocBitmapPlanes(m_bitmap);
}

void DImage::clear()
{
    createBitmap();
    m_tags.clear();
}

void DImage::fill(double value)
{
    if (!m_bitmap)
        return;
    const uint64_t count = numPixels();
    kov::withSampleType(m_bitmap->info.depth, m_bitmap->info.pixelType, [&](auto sample) {
        using T = decltype(sample);
        // Floating types keep the fraction and store NaN as NaN; only integer samples need the
        // saturating conversion.
        if constexpr (std::is_floating_point<T>::value)
            fillPlanes(m_bitmap, count, static_cast<T>(value));
        else
            fillPlanes(m_bitmap, count, integerSample<T>(value));
    });
}

bool DImage::column(unsigned int channel, unsigned int column, void *out) const
{
    // Unlike plane(), an index out of range is refused here, not clamped.
    if (!m_bitmap || !out || channel >= channels() || channel >= kov::kMaxChannels ||
        column >= width())
        return false;
    const uint8_t *src = static_cast<const uint8_t *>(m_bitmap->bits[channel]);
    if (!src)
        return false;
    const uint64_t stride = bytesPerLine();
    const unsigned int h = height();
    switch (depth()) {
    case 8:
        copyColumn<uint8_t>(src, stride, column, h, out);
        return true;
    case 16:
        copyColumn<uint16_t>(src, stride, column, h, out);
        return true;
    case 32:
        copyColumn<uint32_t>(src, stride, column, h, out);
        return true;
    case 64:
        if (pixelType() != kov::PixelFloat)
            return false;
        copyColumn<uint64_t>(src, stride, column, h, out);
        return true;
    default:
        return false;
    }
}

const uint8_t *DImage::interleavedLine(unsigned int row)
{
    if (!m_bitmap || depth() != 8 || row >= height())
        return nullptr;
    const unsigned int w = width();
    try {
        if (!m_scratch.allocate(uint64_t(kInterleavedChannels) * w) || !m_scratch.data)
            return nullptr;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    // The buffer is reused between calls, so zeroing removes the previous row and leaves absent
    // channels or missing planes at 0.
    m_scratch.fill(0);
    uint8_t *line = m_scratch.data;
    const uint64_t offset = uint64_t(row) * bytesPerLine();
    const unsigned int used = std::min(channels(), kInterleavedChannels);
    for (unsigned int c = 0; c < used; ++c) {
        const uint8_t *src = static_cast<const uint8_t *>(m_bitmap->bits[c]);
        if (!src)
            continue;
        src += offset;
        // Pixel 2 of channel 1 lands at byte 2 x 3 + 1 = 7.
        for (unsigned int x = 0; x < w; ++x)
            line[uint64_t(x) * kInterleavedChannels + c] = src[x];
    }
    return line;
}

void DImage::setPaletteEntry(unsigned int index, uint32_t colour)
{
    // The size has to be set before the entries, because an index at or beyond paletteSize is
    // ignored.
    if (!m_bitmap || index >= m_bitmap->info.paletteSize || index >= kov::kMaxPaletteSize)
        return;
    m_bitmap->info.palette[index] = colour;
}

void DImage::setPaletteSize(unsigned int count)
{
    if (!m_bitmap || count > kov::kMaxPaletteSize)
        return;
    // Only the count changes; the entries themselves keep their values.
    m_bitmap->info.paletteSize = count;
}
