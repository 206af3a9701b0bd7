#pragma once
// Conversion of a decoded picture to BGR24 a few rows at a time, at the
// picture's own size, with every row and column written from its own
// samples whatever the picture's width, height and chroma layout.
//
// libswscale converts whole groups of pixels and leaves the pixels of a last,
// partial group unwritten unless each output row has room for the whole
// group: its fast 4:2:0 and 4:2:2 path (SIMD) left the last width % 16
// columns of a picture black when that was 1 to 7, its C path the last
// column of an odd width. Rows are therefore converted into a buffer of
// padded rows. And where a size is no multiple of the chroma subsampling,
// libswscale spreads the ceil(size / factor) chroma samples evenly over the
// size, so that rows and columns take the chroma of a neighbour: a band is
// converted in up to four pieces, the rows and columns that fill whole
// chroma blocks, and the rows or columns of the last, partial block, each
// of which lies within one chroma sample.

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVFrame;
struct SwsContext;

namespace VideoIO {

class BandConverter {
public:
    BandConverter() = default;
    ~BandConverter();
    BandConverter(const BandConverter &) = delete;
    BandConverter &operator=(const BandConverter &) = delete;

    // True when pictures of the pixel format can be converted in bands of
    // `bandRows` rows: formats of rows (no palette, bitstream, Bayer mosaic
    // or hardware surface) whose vertical chroma factor divides bandRows.
    static bool convertsInBands(int format, int bandRows);
    // Converts the rows [firstRow, firstRow + rows) of the picture; firstRow
    // is a multiple of the vertical chroma factor. Throws
    // VrRecoverableException when a converter cannot be made or fails.
    void convert(const AVFrame *picture, int firstRow, int rows);
    // Row r of the last conversion: the picture's width x 3 bytes, blue,
    // green, red.
    const uint8_t *row(int r) const { return m_bgr.data() + static_cast<size_t>(r) * m_stride; }
    // Frees the converters and the buffer.
    void clear();

private:
    struct Converter {
        int width;
        int height;
        int format;
        int flags;
        SwsContext *context;
    };

    void freeConverters();
    // The cached converter of that size, format and libswscale flags.
    SwsContext *converter(int width, int height, int format, int flags);
    // Converts `width` columns from `firstColumn` and `rows` rows from
    // `firstRow` into the buffer, from its row `bufferRow` and column
    // `firstColumn` on.
    void convertPiece(const AVFrame *picture, int firstColumn, int width, int firstRow, int rows, int flags,
                      int bufferRow);

    std::vector<Converter> m_converters;
    std::vector<uint8_t> m_bgr;
    size_t m_stride = 0;
};

} // namespace VideoIO
