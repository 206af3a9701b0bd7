#pragma once
// DImage: one page of pixels with its metadata, the value every image
// operation of the library takes and returns.
//
// A DImage holds a counted reference to an ImageBitmap in bitmapRegistry(),
// so copying is cheap and copies share their samples. Operations that make a
// new picture return a new DImage and leave the source alone; fill, the
// palette setters, threshold, pixelMin/pixelMax and the channel remapping
// change the shared bitmap, so every copy sees the change. allocate, read,
// clear and assignment replace this value's bitmap and leave other copies on
// the old one.
//
// Nothing is thrown out of any member: allocation failures give result 1,
// false or an empty image. Images are created, copied and destroyed on the
// GUI thread only, because the registry has no lock; other threads may read
// samples through plane() while the GUI thread keeps the image alive.

#include <cstdint>
#include <string>
#include <vector>

#include "dtagmap.h"
#include "imagebitmap.h"
#include "kovbuffer.h"

class QImage;
class QPixmap;
class DLutList;

// The method argument of the resampling operations: 0 nearest, 1 bilinear,
// 2 bicubic. Any other value gives a new image of zeros.
using ResampleMethod = int;

class DImage {
public:
    // ---- construction and sharing (dimage.cpp) -------------------------------

    // An empty image: a fresh registered bitmap with the default description
    // and no planes.
    DImage();
    // Allocates width x height with `channels` planes of `depth` bits (note
    // the order: depth before channels, unlike allocate()).
    DImage(unsigned int width, unsigned int height, unsigned int depth, unsigned int channels);
    // Shares the other's bitmap and copies its tags; the scratch line is not
    // copied.
    DImage(const DImage &other);
    // Shares the other's bitmap. Takes the other's tags only when it has any:
    // assigning a tagless result to a page keeps the page's metadata.
    DImage &operator=(const DImage &other);
    // Drops the reference; the last one frees the planes and the record.
    ~DImage();

    // ---- reading and writing files (dimage_io.cpp) ----------------------------

    // As the default constructor, then read(fileName, page).
    explicit DImage(const char *fileName, int page = 0);
    explicit DImage(const std::string &fileName, int page = 0);
    // Replaces the bitmap by the page read from the file; the tags become the
    // metadata of the file's first page. False when the file cannot be opened
    // or recognised, or the page cannot be read.
    bool read(const std::string &fileName, int page = 0);
    // Writes the samples (not the tags) in the named format; `options` is the
    // writer's option text ("quality 90", "compression lzw"). True on success.
    bool write(const std::string &fileName, const std::string &formatName,
               const std::string &options = std::string()) const;

    // ---- bitmap registry protocol (dimage.cpp) --------------------------------

    // Releases the current reference and points the image at a new registered
    // record with refCount 1, the default description and no planes. Leaves
    // the image without a record when none can be made.
    void createBitmap();
    // Shares `bitmap` when it is registered (refCount + 1); otherwise the image
    // is left without a record. The old reference is released either way.
    void attachBitmap(ImageBitmap *bitmap);
    // Drops the reference; at 0 the record's planes are freed and it leaves
    // the registry. The image is left without a record.
    void releaseBitmap();
    // Position of the record in bitmapRegistry(); -1 without a record.
    int bitmapIndex() const;

    // ---- queries (dimage.cpp); without a record they give 0 (pixelType 1) -------

    unsigned int width() const;
    unsigned int height() const;
    unsigned int depth() const;
    unsigned int channels() const;
    unsigned int pixelType() const;
    // ceil(depth x width / 8).
    uint64_t bytesPerLine() const;
    // width x height.
    uint64_t numPixels() const;
    // The plane of the channel, clamped to the last channel (a negative
    // channel reads as 0); null without a record or without channels.
    uint8_t *plane(int channel) const;
    // True unless depth is 8, 16, 32 or 64.
    bool hasPackedDepth() const;
    // True without a record or without a plane for channel 0.
    bool isEmpty() const;
    // imageInfoText of the record; empty without one.
    std::string infoText() const;

    // The shared record (null after attaching an unregistered pointer). Codecs
    // and the metadata session fill it; its refCount belongs to DImage alone.
    ImageBitmap *bitmap() const { return m_bitmap; }
    // The record's description; null without a record.
    const ImageInfo *imageInfo() const { return m_bitmap ? &m_bitmap->info : nullptr; }

    DTagMap &tags() { return m_tags; }
    const DTagMap &tags() const { return m_tags; }
    void setTags(const DTagMap &tags) { m_tags = tags; }

    // ---- storage, samples and palette (dimage.cpp) -----------------------------

    // A new bitmap of its own with zero-filled planes; the tags are cleared
    // and every other description field is at its default (pixelType 1).
    // 0 on success; 1 when a plane cannot be allocated or the geometry is
    // refused (more than 512 channels, a row of 2^32 bits or a plane of 2^31
    // bytes or more; the description is then back at its defaults), and 1
    // when no record can be made.
    int allocate(unsigned int width, unsigned int height, unsigned int channels, unsigned int depth);
    // A new empty bitmap of its own, and no tags.
    void clear();
    // Every sample of every channel becomes `value`, truncated toward zero and
    // saturated for the integer types, NaN giving 0. Only the eight
    // (depth, pixelType) pairs are filled; other images stay unchanged.
    void fill(double value);
    // Copies column `column` of the channel, top row first, one element per
    // row, into `out` (room for height() elements of depth / 8 bytes). Depths
    // 8, 16 and 32 of any pixel type, 64 only for pixel type 3. False, copying
    // nothing, for other depths or an index out of range.
    bool column(unsigned int channel, unsigned int column, void *out) const;
    // For 8-bit images: the row as RGB bytes, channel c at bytes c, c + 3, ...
    // for the first min(channels, 3) channels, missing channels 0. Points into
    // this value's scratch line, valid until the next call. Null for other
    // depths, a row out of range or when the line cannot be allocated.
    const uint8_t *interleavedLine(unsigned int row);
    // Sets entry `index` to 0xAARRGGBB when index < paletteSize.
    void setPaletteEntry(unsigned int index, uint32_t colour);
    // Sets paletteSize when count <= 256.
    void setPaletteSize(unsigned int count);

    // ---- sample conversions (dimage_convert.cpp) ----------------------------------

    // 1- and 4-bit samples widened to 8 bits, 12-bit samples to 16 bits; any
    // other depth gives a shared copy.
    DImage ensureTypedDepth() const;
    // Planes of its own with the same samples and the whole description; no
    // tags.
    DImage deepCopy() const;
    // A new image of `depth` bits whose channels went through a look-up table
    // each, built by generator index `generator` (0 full range, 1 data range,
    // 2 tolerance, 3 equalisation); pixelType 0 keeps the source's.
    DImage convertDepth(unsigned int depth, int generator, unsigned int pixelType) const;
    // A shared copy at the same depth, else convertDepth(depth, 1, 1).
    DImage toDepth(unsigned int depth) const;
    // Channel c through table c of the list; a shared copy when the list has
    // fewer tables than the image has channels.
    DImage applyLuts(const DLutList &luts) const;

    // ---- Qt images (dimage_qt.cpp) ---------------------------------------------------

    // Premultiplied 32-bit ARGB, alpha 255: palette, grey, red/green or RGB by
    // channel count.
    QImage toQImage() const;
    QPixmap toQPixmap() const;
    // Fills this image with the red, green and blue of a 32-bit QImage (3 x 8
    // bits); QImages of fewer bits per pixel change nothing.
    void fromQImage(const QImage &image);

    // ---- pixel and channel operations (dimage_ops.cpp) ------------------------------

    // The rectangle, clipped to the image; a shared copy for the whole image.
    DImage roi(unsigned int x, unsigned int y, unsigned int width, unsigned int height) const;
    // 2 x 2 averaging to half width and height (fractions dropped).
    DImage halfSize() const;
    // Rotated by exactly 90, -90 or 180 degrees; any other angle gives a
    // shared copy.
    DImage rotate(double angle) const;
    DImage negative() const;
    // In place: samples below the threshold become 0, the others the type
    // maximum. False without a record or for a pair outside the eight.
    bool threshold(double threshold);
    // In place: per-sample minimum / maximum with `other`. False when width,
    // height, channels or depth differ or for a pair outside the eight.
    bool pixelMin(const DImage &other);
    bool pixelMax(const DImage &other);
    // In place: new channel i is old channel map[i] (shared plane); entries
    // out of range get one common zero plane. At most 512 entries.
    void remapChannels(const std::vector<int> &map);
    void keepChannel(int channel);

    // Calls kernel(row, width, threshold) once per row of every channel, rows
    // typed as T. Channels that share a plane see its rows once per channel.
    template <typename T, typename Kernel>
    void forEachRow(Kernel kernel, double threshold);
    // Calls kernel(row, otherRow, width) once per row of every channel with
    // the other image's row of the same channel and index. The caller checks
    // that the geometries match.
    template <typename T, typename Kernel>
    void forEachRowPair(const DImage &other, Kernel kernel);

    // ---- resampling (dimage_resample.cpp, dimage_pyramid.cpp) --------------------------

    // Resized to width x height (a side of 0 follows the aspect ratio; with
    // keepAspect the target is fitted into the box).
    DImage resample(unsigned int width, unsigned int height, ResampleMethod method,
                    bool keepAspect) const;
    // As resample, but strong reductions of large images go through a
    // temporary pyramid of 2 x 2 averages first.
    DImage resampleViaPyramid(unsigned int width, unsigned int height, ResampleMethod method,
                              bool keepAspect) const;

private:
    ImageBitmap *m_bitmap = nullptr;
    DTagMap m_tags;
    // Line buffer of interleavedLine; belongs to this value alone.
    DTypedBuffer<unsigned char> m_scratch;
};

// Row kernels of ensureTypedDepth (dimage_convert.cpp): `width` packed
// samples of `in` become one unscaled sample each in `out`. 12-bit samples
// keep their order; the top eight bits of the value land in the high byte.
void unpack1BitRow(uint8_t *out, const uint8_t *in, unsigned int width);
void unpack4BitRow(uint8_t *out, const uint8_t *in, unsigned int width);
void unpack12BitRow(uint16_t *out, const uint8_t *in, unsigned int width);

// ---- walker templates ------------------------------------------------------------------

template <typename T, typename Kernel>
void DImage::forEachRow(Kernel kernel, double threshold)
{
    forEachRowPair<T>(*this, [&](T *row, const T *, unsigned int w) { kernel(row, w, threshold); });
}

template <typename T, typename Kernel>
void DImage::forEachRowPair(const DImage &other, Kernel kernel)
{
    if (!m_bitmap || !other.m_bitmap)
        return;
    const unsigned int w = width();
    const unsigned int h = height();
    const uint64_t stride = bytesPerLine();
    // A damaged record may claim more channels than it has entries for.
    const unsigned int planes = channels() < kov::kMaxChannels ? channels() : kov::kMaxChannels;
    for (unsigned int c = 0; c < planes; ++c) {
        uint8_t *base = static_cast<uint8_t *>(m_bitmap->bits[c]);
        const uint8_t *otherBase = static_cast<const uint8_t *>(other.m_bitmap->bits[c]);
        if (!base || !otherBase)
            continue;
        for (unsigned int y = 0; y < h; ++y)
            kernel(reinterpret_cast<T *>(base + y * stride),
                   reinterpret_cast<const T *>(otherBase + y * stride), w);
    }
}
