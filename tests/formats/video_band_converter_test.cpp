// The band converter on its own: one converter kept across pictures of
// several pixel formats, as a stream that changes its format midway gives
// them, converts each exactly as a converter made for that format alone,
// however many piece sizes its cache has seen.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "bandconverter.h"

namespace {

using VideoIO::BandConverter;

constexpr int kBandRows = 16;

struct FrameDeleter {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// A picture of the format and size whose bytes differ from row to row and
// plane to plane.
FramePtr patternPicture(AVPixelFormat format, int width, int height)
{
    FramePtr picture(av_frame_alloc());
    if (!picture)
        return nullptr;
    picture->format = format;
    picture->width = width;
    picture->height = height;
    if (av_frame_get_buffer(picture.get(), 0) < 0)
        return nullptr;
    size_t planeBytes[4] = {};
    const ptrdiff_t linesizes[4] = {picture->linesize[0], picture->linesize[1], picture->linesize[2],
                                    picture->linesize[3]};
    if (av_image_fill_plane_sizes(planeBytes, format, height, linesizes) < 0)
        return nullptr;
    for (int p = 0; p < 4 && picture->data[p]; ++p) {
        const size_t line = static_cast<size_t>(linesizes[p]);
        for (size_t i = 0; i < planeBytes[p]; ++i)
            picture->data[p][i] = static_cast<uint8_t>(60 + 3 * (i % line) + 7 * (i / line) + 40 * p);
    }
    return picture;
}

// Every band of the picture through `converter`, row after row, BGR.
std::vector<uint8_t> convertedRows(BandConverter &converter, const AVFrame *picture)
{
    const size_t rowBytes = static_cast<size_t>(picture->width) * 3;
    std::vector<uint8_t> rows;
    for (int y0 = 0; y0 < picture->height; y0 += kBandRows) {
        const int rowsInBand = std::min(kBandRows, picture->height - y0);
        converter.convert(picture, y0, rowsInBand);
        for (int y = 0; y < rowsInBand; ++y)
            rows.insert(rows.end(), converter.row(y), converter.row(y) + rowBytes);
    }
    return rows;
}

TEST(VideoBandConverter, FormatsChangingMidwayConvertAsAlone)
{
    // Odd sizes need up to six pieces per format (whole and partial chroma
    // blocks, in full bands and in the last one): together more than the
    // converters kept at once.
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV411P,
                                     AV_PIX_FMT_YUV410P, AV_PIX_FMT_NV12,    AV_PIX_FMT_YUV420P};
    constexpr int kWidth = 35;
    constexpr int kHeight = 37;
    BandConverter shared;
    for (const AVPixelFormat format : formats) {
        SCOPED_TRACE(av_get_pix_fmt_name(format));
        ASSERT_TRUE(BandConverter::convertsInBands(format, kBandRows));
        const FramePtr picture = patternPicture(format, kWidth, kHeight);
        ASSERT_TRUE(picture);
        BandConverter alone;
        const std::vector<uint8_t> expected = convertedRows(alone, picture.get());
        EXPECT_EQ(convertedRows(shared, picture.get()), expected);
    }
}

} // namespace
