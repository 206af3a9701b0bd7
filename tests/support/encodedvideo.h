#pragma once
// Small videos for the tests, written straight through FFmpeg's libraries:
// any encoder, pixel format, size and key-frame interval the codec's own
// writer does not offer (odd sizes, every chroma layout, lossless codecs),
// and the packets of a file as its demuxer sees them.

#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace encodedvideo {

// Fills the picture of frame k (allocated in the encoder's format and size).
using FillPicture = std::function<void(AVFrame *picture, int frame)>;

struct VideoSettings {
    const char *encoder = "ffv1";
    AVPixelFormat format = AV_PIX_FMT_YUV420P;
    int width = 32;
    int height = 32;
    int frames = 1;
    int keyFrameInterval = 0;  // 0: the encoder's default
    int bFrames = -1;          // -1: the encoder's default
};

// Writes the video into `path`, the container chosen by the extension. An
// empty text on success, else what failed.
inline std::string writeVideo(const std::string &path, const VideoSettings &settings, const FillPicture &fill)
{
    const AVCodec *codec = avcodec_find_encoder_by_name(settings.encoder);
    if (!codec)
        return std::string("no encoder ") + settings.encoder;
    AVFormatContext *output = nullptr;
    if (avformat_alloc_output_context2(&output, nullptr, nullptr, path.c_str()) < 0 || !output)
        return "no container for " + path;
    std::string failure;
    AVCodecContext *encoder = avcodec_alloc_context3(codec);
    AVFrame *picture = av_frame_alloc();
    AVPacket *packet = av_packet_alloc();
    AVStream *stream = avformat_new_stream(output, nullptr);
    const auto drain = [&](const AVFrame *input) {
        if (avcodec_send_frame(encoder, input) < 0)
            return false;
        for (;;) {
            const int received = avcodec_receive_packet(encoder, packet);
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return true;
            if (received < 0)
                return false;
            // Each picture lasts one frame; without a duration the last one
            // would fall outside the presentation the container states.
            if (packet->duration == 0)
                packet->duration = 1;
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame(output, packet) < 0)
                return false;
        }
    };
    if (!encoder || !picture || !packet || !stream) {
        failure = "out of memory";
    } else {
        encoder->width = settings.width;
        encoder->height = settings.height;
        encoder->pix_fmt = settings.format;
        encoder->time_base = AVRational{1, 25};
        encoder->framerate = AVRational{25, 1};
        if (settings.keyFrameInterval > 0)
            encoder->gop_size = settings.keyFrameInterval;
        if (settings.bFrames >= 0)
            encoder->max_b_frames = settings.bFrames;
        // One thread: the same bytes on every run.
        encoder->thread_count = 1;
        if (output->oformat->flags & AVFMT_GLOBALHEADER)
            encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        picture->format = settings.format;
        picture->width = settings.width;
        picture->height = settings.height;
        if (avcodec_open2(encoder, codec, nullptr) < 0)
            failure = std::string("the encoder ") + settings.encoder + " refuses " + av_get_pix_fmt_name(settings.format);
        else if (avcodec_parameters_from_context(stream->codecpar, encoder) < 0 || av_frame_get_buffer(picture, 0) < 0)
            failure = "cannot describe the stream";
        else if (avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
            failure = "cannot create " + path;
        stream->time_base = encoder->time_base;
        if (failure.empty() && avformat_write_header(output, nullptr) < 0)
            failure = "the container refuses the stream";
        if (failure.empty()) {
            for (int k = 0; k < settings.frames && failure.empty(); ++k) {
                if (av_frame_make_writable(picture) < 0) {
                    failure = "cannot write the picture";
                    break;
                }
                fill(picture, k);
                picture->pts = k;
                if (!drain(picture))
                    failure = "encoding failed";
            }
            if (failure.empty() && (!drain(nullptr) || av_write_trailer(output) < 0))
                failure = "finishing the file failed";
        }
    }
    if (output->pb)
        avio_closep(&output->pb);
    av_packet_free(&packet);
    av_frame_free(&picture);
    avcodec_free_context(&encoder);
    avformat_free_context(output);
    return failure;
}

struct PacketPlace {
    int64_t position;  // byte offset in the file; -1 when the demuxer does not know it
    int size;
    bool key;
};

// The video packets of a file in the order its demuxer gives them; empty
// when it cannot be opened.
inline std::vector<PacketPlace> videoPackets(const std::string &path)
{
    std::vector<PacketPlace> places;
    AVFormatContext *input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0)
        return places;
    AVPacket *packet = av_packet_alloc();
    const int video = avformat_find_stream_info(input, nullptr) >= 0
                          ? av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                          : -1;
    while (packet && video >= 0 && av_read_frame(input, packet) >= 0) {
        if (packet->stream_index == video)
            places.push_back({packet->pos, packet->size, (packet->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    return places;
}

} // namespace encodedvideo
