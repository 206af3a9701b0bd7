// A band of a decoded picture to BGR24 in up to four pieces, each through a
// cached libswscale converter of the piece's own size, into rows padded for
// the converter's whole groups (see bandconverter.h). Nearest-point sampling
// at the picture's size: the sizes never change, so no sample is
// interpolated, and a piece of whole chroma blocks maps its chroma exactly.
// A piece narrower than a chroma block is converted on the general path
// (accurate rounding), since the fast path converts pairs of pixels and
// writes nothing for a piece one pixel wide.

#include "bandconverter.h"

#include <climits>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "videoerror.h"

namespace VideoIO {

namespace {

constexpr int kBgrBytesPerPixel = 3;
// The sizes of one stream's pieces are few (full bands, the last band,
// its partial chroma block, each whole and as a last column); more only
// when the pixel format changes midway, and then the cache starts over.
constexpr size_t kMaxConverters = 16;
// The converters write groups of up to 16 pixels; a row holds its width
// rounded up to a whole group, and one group more for a last piece that
// starts within the last group of the piece before it.
constexpr int kGroupPixels = 16;

const AVPixFmtDescriptor *descriptorOf(int format)
{
    return av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
}

// The first byte of pixel (x, y) in each plane of the picture: chroma planes
// are subsampled, and a plane's pixels (or groups of pixels sharing their
// chroma, in packed formats) are `step` bytes apart. x is a multiple of the
// horizontal chroma factor.
void pieceSource(const AVFrame *picture, const AVPixFmtDescriptor *desc, int x, int y, const uint8_t *source[4])
{
    int shiftW[4] = {};
    int shiftH[4] = {};
    int step[4] = {};
    for (int c = 0; c < desc->nb_components && c < 4; ++c) {
        const int plane = desc->comp[c].plane;
        const bool chroma = c == 1 || c == 2;
        shiftW[plane] = chroma ? desc->log2_chroma_w : 0;
        shiftH[plane] = chroma ? desc->log2_chroma_h : 0;
        step[plane] = desc->comp[c].step;
    }
    for (int p = 0; p < 4; ++p) {
        source[p] = picture->data[p]
                        ? picture->data[p] + static_cast<ptrdiff_t>(y >> shiftH[p]) * picture->linesize[p]
                              + static_cast<ptrdiff_t>(x >> shiftW[p]) * step[p]
                        : nullptr;
    }
}

} // namespace

BandConverter::~BandConverter()
{
    clear();
}

void BandConverter::clear()
{
    freeConverters();
    std::vector<uint8_t>().swap(m_bgr);
    m_stride = 0;
}

void BandConverter::freeConverters()
{
    for (Converter &c : m_converters)
        sws_freeContext(c.context);
    m_converters.clear();
}

bool BandConverter::convertsInBands(int format, int bandRows)
{
    const AVPixFmtDescriptor *desc = descriptorOf(format);
    // Palettes are no rows, and demosaicing reads the rows around each one.
    const uint64_t notInBands =
        AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_BAYER;
    return desc && !(desc->flags & notInBands) && bandRows > 0 && bandRows % (1 << desc->log2_chroma_h) == 0;
}

SwsContext *BandConverter::converter(int width, int height, int format, int flags)
{
    for (const Converter &c : m_converters) {
        if (c.width == width && c.height == height && c.format == format && c.flags == flags)
            return c.context;
    }
    // Only the converters start over: the band being converted is in m_bgr.
    if (m_converters.size() >= kMaxConverters)
        freeConverters();
    SwsContext *context = sws_getContext(width, height, static_cast<AVPixelFormat>(format), width, height,
                                         AV_PIX_FMT_BGR24, flags, nullptr, nullptr, nullptr);
    VR_ASSERT(context != nullptr, "imgConvertCtx",
              "Could not initialize the colorspace converter to produce BGR output");
    try {
        m_converters.push_back({width, height, format, flags, context});
    } catch (...) {
        sws_freeContext(context);
        throw;
    }
    return context;
}

void BandConverter::convertPiece(const AVFrame *picture, int firstColumn, int width, int firstRow, int rows,
                                 int flags, int bufferRow)
{
    SwsContext *context = converter(width, rows, picture->format, flags);
    const uint8_t *source[4];
    pieceSource(picture, descriptorOf(picture->format), firstColumn, firstRow, source);
    uint8_t *targets[4] = {m_bgr.data() + static_cast<size_t>(bufferRow) * m_stride
                               + static_cast<size_t>(firstColumn) * kBgrBytesPerPixel,
                           nullptr, nullptr, nullptr};
    const int targetStrides[4] = {static_cast<int>(m_stride), 0, 0, 0};
    clearFfmpegLog();
    VR_ASSERT_CODE(sws_scale(context, source, picture->linesize, 0, rows, targets, targetStrides),
                   "(ffmpegRc = (sws_scale(imgConvertCtx, pFrame->data, pFrame->linesize, 0, "
                   "pCodecCtx->height, pFrameBGR->data, pFrameBGR->linesize))) >= 0",
                   "Could not convert from the stream's pixel format to BGR.");
}

void BandConverter::convert(const AVFrame *picture, int firstRow, int rows)
{
    const AVPixFmtDescriptor *desc = descriptorOf(picture->format);
    const int rowFactor = desc ? 1 << desc->log2_chroma_h : 1;
    VR_ASSERT(desc && convertsInBands(picture->format, rowFactor) && firstRow >= 0 && rows >= 0
                  && rows <= picture->height - firstRow && firstRow % rowFactor == 0,
              "firstRow % chroma rows == 0 && firstRow + rows <= height", "");
    const int width = picture->width;
    const uint64_t stride =
        (static_cast<uint64_t>(width) / kGroupPixels + 2) * kGroupPixels * kBgrBytesPerPixel;
    VR_ASSERT(stride <= INT_MAX, "stride <= INT_MAX", "The picture is too wide to convert.");
    m_stride = static_cast<size_t>(stride);
    if (m_bgr.size() < m_stride * static_cast<size_t>(rows))
        m_bgr.resize(m_stride * static_cast<size_t>(rows));
    const int columnFactor = 1 << desc->log2_chroma_w;
    const int wholeColumns = width - width % columnFactor;
    const int wholeRows = rows - rows % rowFactor;
    for (int part = 0; part < 2; ++part) {
        const int bufferRow = part == 0 ? 0 : wholeRows;
        const int count = part == 0 ? wholeRows : rows - wholeRows;
        if (count == 0)
            continue;
        // The whole blocks first: their last group may spill into the
        // columns of the partial block, which are converted after them.
        if (wholeColumns > 0)
            convertPiece(picture, 0, wholeColumns, firstRow + bufferRow, count, SWS_POINT, bufferRow);
        if (wholeColumns < width)
            convertPiece(picture, wholeColumns, width - wholeColumns, firstRow + bufferRow, count,
                         SWS_POINT | SWS_ACCURATE_RND, bufferRow);
    }
}

} // namespace VideoIO
