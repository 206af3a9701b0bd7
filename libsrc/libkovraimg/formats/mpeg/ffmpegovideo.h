#pragma once
// The video writer: encodes RGB frames with one video stream into a
// container file. The settings (size, frame rate, bit rate, codec, codec
// tag, container) are set while closed; open creates the file and writes its
// header; every frame is converted from RGB24 to the encoder's pixel format,
// encoded with its frame number as time and written; close drains the
// encoder and writes the trailer. Every refusal and failure throws
// VrRecoverableException, and a failing open or frame closes the writer first.

#include <cstdint>  // before FFmpeg's headers, which need its constant macros in C++
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "parse.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVOutputFormat;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace VideoIO {

// The writer interface of the video library.
class OVideo {
public:
    virtual ~OVideo() = default;
    virtual void setup(const KeyValueMap &kvm) = 0;
    virtual KeyValueMap settings() = 0;
    virtual int getWidth() = 0;
    virtual int getHeight() = 0;
    // Bytes per pixel: red, green, blue.
    virtual int getDepth() { return 3; }
    virtual void open(const std::string &fname) = 0;
    virtual void close() = 0;
    // One frame as d planes (red, green, blue), each column by column.
    virtual void addframe(int w, int h, int d, const std::vector<unsigned char> &f) = 0;
    virtual bool isOpen() = 0;
};

// Codec names of the writer's table (case-insensitive) and back; 0 and
// "NONE" for what the table does not hold.
AVCodecID codecIdFromName(const std::string &name);
std::string codecNameFromId(AVCodecID id);

// An FFmpeg frame of that format and size with its own zero-filled buffer;
// rows without gaps with an alignment of 1, aligned for SIMD with 0. Null
// when it cannot be allocated.
AVFrame *allocPicture(int pixFmt, int width, int height, int align = 1);

class FfmpegOVideo : public OVideo {
public:
    FfmpegOVideo();
    ~FfmpegOVideo() override;
    FfmpegOVideo(const FfmpegOVideo &) = delete;
    FfmpegOVideo &operator=(const FfmpegOVideo &) = delete;

    // Closes, applies the keys and opens the file when "filename" is there.
    void setup(const KeyValueMap &kvm) override;
    KeyValueMap settings() override;
    int getWidth() override;
    int getHeight() override;
    // Closes an open writer, then creates the file and writes its header.
    void open(const std::string &fname) override;
    // Drains the encoder, writes the trailer (after a written header) and
    // releases everything; harmless on a closed writer.
    void close() override;
    void addframe(int w, int h, int d, const std::vector<unsigned char> &f) override;
    bool isOpen() override;

    // 29.97 exactly gives 30000 / 1001, any other rate rate x 1,000,000 / 1,000,000.
    void setFramesPerSecond(double rate);
    void setFramesPerSecond(int num, int denom);
    void setBitRate(int value);
    void setBitRateTolerance(int value);
    void setWidth(int value);
    void setHeight(int value);
    void setGopSize(int value);
    void setMaxBFrames(int value);
    // Refuses SVQ1, ASV1 and ASV2; 0 means the container's default codec.
    void setCodec(AVCodecID id);
    void setCodec(const std::string &name);
    // The first four characters as a little-endian tag; 0 for a shorter text.
    void setFourcc(const std::string &text);
    void setFormatName(const std::string &name);
    std::string getCodecName();
    // Encodes what the caller wrote into rgbFrameData.
    void addFromRawFrame(int w, int h, int d);
    // Height rows of width x 3 bytes (red, green, blue) without gaps; valid while open.
    unsigned char *rgbFrameData();

private:
    AVStream *addVideoStream();
    void openVideo();
    // Converts the RGB picture, encodes it with the current frame number as
    // its time and writes what the encoder gives.
    void writeVideoFrame();
    // Sends the picture (null: drain) and writes every packet it yields.
    void encodeAndWrite(AVFrame *picture);

    int m_fpsNum = 30000;
    int m_fpsDenom = 1001;
    int m_bitRate = -1;
    int m_bitRateTolerance = -1;
    int m_width = 352;
    int m_height = 288;
    int m_gopSize = -1;
    int m_maxBFrames = -1;
    AVCodecID m_codecId = AV_CODEC_ID_MPEG1VIDEO;
    uint32_t m_fourcc = 0;
    const AVOutputFormat *m_fmt = nullptr;
    AVFormatContext *m_oc = nullptr;
    AVStream *m_videoStream = nullptr;
    AVCodecContext *m_codecCtx = nullptr;
    int64_t m_frameNum = -1;
    AVFrame *m_rgbPicture = nullptr;
    AVFrame *m_codecPicture = nullptr;
    AVPacket *m_packet = nullptr;
    bool m_fileOpened = false;
    bool m_headerWritten = false;
    bool m_codecOpened = false;
    std::string m_formatName;
    SwsContext *m_imgConvertCtx = nullptr;
};

} // namespace VideoIO
