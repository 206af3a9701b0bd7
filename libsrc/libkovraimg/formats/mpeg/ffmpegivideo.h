#pragma once
// The video reader: decodes the first video stream of a file frame by frame
// into 24-bit BGR pictures of the size the stream has when it is opened.
//
// Moving forward decodes the frames in between; moving backward seeks to the
// key frame before the target and decodes from there when the frames'
// presentation times identify the target exactly, and reopens the file and
// decodes from the start otherwise. Every failed check throws
// VrRecoverableException; a decoding failure closes the reader.
//
// A damaged packet or picture is no decoding failure: the frames the decoder
// cannot give a picture for are missing, the others keep their numbers
// (FrameNumbering), and decoding resumes with the next picture the decoder
// gives, at the latest from the next key frame. The decoder runs on every
// core until it reports damage: then the file is decoded again from its
// start on one thread, which it stays on, so that a damaged stream gives the
// same pictures, and misses the same frames, on every reading.

#include <cstdint>
#include <string>
#include <vector>

#include "bandconverter.h"
#include "framenumbering.h"
#include "parse.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace VideoIO {

// The reader interface of the video library.
class IVideo {
public:
    virtual ~IVideo() = default;
    virtual void open(const KeyValueMap &kvm) = 0;
    virtual void close() = 0;
    virtual bool next() = 0;
    virtual bool step(int n) = 0;
    virtual bool seek(int frame) = 0;
    virtual int currFrameNum() = 0;
    virtual const std::vector<unsigned char> &currFrame() = 0;
    virtual std::string filename() = 0;
    virtual int width() = 0;
    virtual int height() = 0;
    virtual int depth() = 0;
    virtual double fps() = 0;
    virtual int numFrames() = 0;
    virtual unsigned int fourcc() = 0;
    virtual int numHiddenFinalFrames() = 0;
};

class FfmpegIVideo : public IVideo {
public:
    // Starts FFmpeg (initFfmpeg) on first use.
    FfmpegIVideo();
    ~FfmpegIVideo() override;
    FfmpegIVideo(const FfmpegIVideo &) = delete;
    FfmpegIVideo &operator=(const FfmpegIVideo &) = delete;

    // Needs a non-empty "filename"; "preciseFrames" is accepted and ignored;
    // keys are compared case-insensitively, any other key is refused.
    void open(const KeyValueMap &kvm) override;
    // Opens the file, standing before its first frame. Closes first.
    void open(const std::string &fname);
    // Releases everything; harmless on a closed reader.
    void close() override;
    // Decodes the next picture; false at the end of the video or after a
    // decoding failure (which closes the reader). The frame number skips
    // the frames of a damaged stream that cannot be decoded.
    bool next() override;
    // Moves n frames and decodes the frame reached; false, with the reader
    // back on the frame it stood on, when that frame cannot be reached or
    // cannot be decoded.
    bool step(int n) override;
    // step(frame - currFrameNum()).
    bool seek(int frame) override;
    int currFrameNum() override;
    // The current frame, as currBGR.
    const std::vector<unsigned char> &currFrame() override;
    // The current frame: height rows of width x 3 bytes, blue, green, red,
    // then a few bytes of padding; empty before the first frame.
    virtual const std::vector<unsigned char> *currBGR();
    // Rows of the current frame straight into three planes (the bytes of
    // currBGR), each row `stride` bytes after the one before; the plane
    // pointers address the first row. firstRow is a multiple of
    // kPlaneBandRows, so a page can be filled band by band.
    static constexpr int kPlaneBandRows = 16;
    void currPlanes(int firstRow, int rows, unsigned char *red, unsigned char *green, unsigned char *blue,
                    size_t stride);
    std::string filename() override;
    // The picture size when the file was opened; every frame is converted to it.
    int width() override;
    int height() override;
    int depth() override;
    // The stream's frame rate; negative infinity when closed.
    double fps() override;
    // The frames stated by the stream, or else counted at open.
    int numFrames() override;
    unsigned int fourcc() override;
    // 0: the decoder is drained at the end, so no frame is hidden.
    int numHiddenFinalFrames() override;

    bool isOpen() const { return m_codecCtx != nullptr; }
    // The text of the last failure that next or step turned into false.
    const std::string &lastError() const { return m_lastError; }
    // The demuxer's short name ("avi", "mov,mp4,m4a,3gp,3g2,mj2").
    const char *formatName();
    // The decoder's short name ("h264").
    const char *codecName();

private:
    enum class Decoded { Picture, End, Failed };

    // Opens the input, the stream and the decoder (no counting pass).
    void openInput(const std::string &fname);
    // The video packets of the rest of the input.
    int countVideoPackets();
    // Frees the input, the decoder and the pictures; keeps the file name,
    // the frame count and the frame times.
    void releaseInput();
    // releaseInput, then openInput of the same file (closes on failure).
    void reopen();
    // Counts the decoder's error, or throws for out of memory and refused calls.
    void noteDamage(int code);
    // Sends the next packet of the video stream (again, when the decoder had
    // pictures waiting), or starts the drain at the end of the input.
    void sendNextPacket();
    // The next picture into m_frame, numbered into m_pictureNum; a damaged
    // packet or picture is counted and skipped.
    Decoded getNextFrame();
    // Converts m_frame into m_bgrData; throws when there is no picture.
    void convertCurrent();
    // convertCurrent unless the current frame already is in m_bgrData.
    void ensureConverted();
    // The current picture has the open-time size and a format whose rows
    // can be converted a band at a time.
    bool bandsFit() const;
    // The reader stands on the picture in m_frame; false, with lastError
    // set, when its number is unknown.
    bool standOnPicture();
    // Decodes pictures, converting none, until one of frame t or later;
    // false when that one is not frame t (which cannot be decoded).
    bool decodeTo(int t);
    // Stands on frame t (below frameNum) by a key-frame seek; false when
    // the seek cannot be made exact (the caller reopens instead).
    bool seekBackTo(int t);
    // Reopens the file and decodes forward to frame t (t of -1: stays before frame 0).
    bool reopenAt(int t);
    // Once the decoder has reported damage on several threads: decodes
    // again from the start on one thread up to the current frame. False,
    // with lastError set, when that frame is not reached again.
    bool decodeOnOneThreadAfterErrors();

    std::string m_currFileName;
    int m_frameNum = -1;
    AVFormatContext *m_formatCtx = nullptr;
    int m_videoStream = -1;
    AVCodecContext *m_codecCtx = nullptr;
    AVFrame *m_frame = nullptr;
    AVPacket *m_packet = nullptr;
    std::vector<unsigned char> m_bgrData;
    // Pictures of another size than at open, or of palette formats.
    SwsContext *m_imgConvertCtx = nullptr;
    // Pictures of the open-time size: the pages' bands and the whole frame.
    BandConverter m_bands;
    AVFrame *m_received = nullptr;  // receives from the decoder, then moves to m_frame
    bool m_converted = false;       // m_bgrData holds frame m_frameNum
    int m_hiddenFrames = 0;

    int m_width = 0;
    int m_height = 0;
    int m_frameCount = 0;
    bool m_inputEnded = false;
    bool m_havePicture = false;
    // Which frame each picture is, since open; the number of the one in m_frame.
    FrameNumbering m_numbering;
    int m_pictureNum = -1;
    // Video packets read in this pass, and pictures the drain failed since.
    int64_t m_passPackets = 0;
    int64_t m_drainFailures = 0;
    // m_packet waits to be sent again; the decoder refused it once already.
    bool m_packetPending = false;
    bool m_sendRefused = false;
    std::string m_lastError;
    // The errors the decoder logged; its context's opaque points here.
    DecoderErrorCount m_decoderErrors;
    // Decoding on one thread: set once the decoder reported damage, until close.
    bool m_oneThread = false;
};

} // namespace VideoIO
