// The video writer over libavformat, libavcodec and libswscale.
//
// Frame n carries the time n in the encoder's time base (one tick per
// frame), and every packet is rescaled to the stream's time base, which the
// muxer may have chosen differently: without times some muxers never finish
// and others read back at the wrong rate. The trailer is written only after
// a header was, since a muxer that refused its header holds nothing to end.

#include "ffmpegovideo.h"

#include <cmath>
#include <cstring>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

#include "registry.h"

namespace VideoIO {

namespace {

constexpr int kDefaultWidth = 352;
constexpr int kDefaultHeight = 288;
constexpr int kDefaultBitRate = 4000000;
constexpr int kRgbBytesPerPixel = 3;
constexpr int kMillion = 1000000;
// Containers whose encoders put their stream headers into the container's
// global header.
const char *const kGlobalHeaderContainers[] = {"mp4", "mov", "3gp"};

// rate x 1,000,000 truncated toward zero; a rate whose millionfold does not
// fit 32 bits gives INT_MIN, which the two-integer setter refuses.
int millionths(double rate)
{
    // Truncation, not rounding: 12.5 gives 12500000, while a rate below one millionth gives 0,
    // which the two-integer setter refuses.
    const double scaled = std::trunc(rate * kMillion);
    // The negated range test also catches NaN, for which both comparisons are false. Casting a
    // double outside the int range is undefined, so 3000 (3,000,000,000 when scaled) has to leave
    // here rather than reach the cast.
    if (!(scaled >= -2147483648.0 && scaled <= 2147483647.0))
        return INT32_MIN;
    return static_cast<int>(scaled);
}

} // namespace

// The settings are read once, while open builds the stream and the pictures. A width changed later
// would make the size checks of addframe disagree with the RGB picture already allocated, so the
// setters that use this throw while the writer is open.
#define VR_REQUIRE_CLOSED() VR_ASSERT(!isOpen(), "!isOpen()", "")

// The caller owns the frame and releases it with av_frame_free, as close does for both pictures.
AVFrame *allocPicture(int pixFmt, int width, int height, int align)
{
    AVFrame *picture = av_frame_alloc();
    if (!picture)
        return nullptr;
    // av_frame_get_buffer works out its planes from these three fields, so they must be set before
    // it is called.
    picture->format = pixFmt;
    picture->width = width;
    picture->height = height;
    if (av_frame_get_buffer(picture, align) < 0) {
        av_frame_free(&picture);
        return nullptr;
    }
    // A planar format may have a buffer for each plane; the slots it does not use are null.
    // Clearing whole buffers also zeroes any row padding.
    for (AVBufferRef *buffer : picture->buf) {
        if (buffer)
            std::memset(buffer->data, 0, buffer->size);
    }
    return picture;
}

FfmpegOVideo::FfmpegOVideo() = default;

FfmpegOVideo::~FfmpegOVideo()
{
    // Finishes a file still open. Errors from draining the encoder are swallowed in close, so they
    // do not escape the destructor.
    close();
}

// Closing comes first because the setters refuse an open writer, and the file is opened last so
// that it sees all the settings. A key that is absent leaves its setting as it was, including one
// from an earlier setup.
void FfmpegOVideo::setup(const KeyValueMap &kvm)
{
    close();
    // Through the one rate setter, so "fps 29.97" becomes 30000/1001 here
    // too (29970000/1000000 is refused by MPEG-1 and MPEG-2).
    if (kvm.hasKey("framesPerSecond")) {
        setFramesPerSecond(kvm.parseFloat<double>("framesPerSecond"));
    } else if (kvm.hasKey("fps")) {
        setFramesPerSecond(kvm.parseFloat<double>("fps"));
    } else {
        // Reached when neither single-number key is present. The fpsNum pair is tried only if the
        // framesPerSecond pair was not read, and with neither the old rate stays.
        int num = 0;
        int denom = 0;
        if (kvm.intPairParse<int>("framesPerSecond_num", num, "framesPerSecond_denom", denom)
            || kvm.intPairParse<int>("fpsNum", num, "fpsDenom", denom))
            setFramesPerSecond(num, denom);
    }
    // Maps each key to its member. The values are stored directly, without the setters' closed
    // check, which the close above has already satisfied.
    const std::pair<const char *, int *> integers[] = {
        {"bitRate", &m_bitRate}, {"bitRateTolerance", &m_bitRateTolerance}, {"width", &m_width},
        {"height", &m_height},   {"gopSize", &m_gopSize},                   {"maxBFrames", &m_maxBFrames},
    };
    for (const auto &entry : integers) {
        if (kvm.hasKey(entry.first))
            *entry.second = kvm.parseInt<int>(entry.first);
    }
    const auto codec = kvm.find("codec");
    if (codec != kvm.end()) {
        // The lookup gives 0 both for an unknown name and for "NONE", so the container's default
        // codec cannot be asked for through this key; setCodec with an id of 0 does that.
        const AVCodecID newCodecId = codecIdFromName(codec->second);
        VR_ASSERT(newCodecId != AV_CODEC_ID_NONE, "newCodecId != CODEC_ID_NONE",
                  "The \"" << codec->second << "\" codec is not recognized by your version of ffmpeg.");
        setCodec(newCodecId);
    }
    const auto filename = kvm.find("filename");
    if (filename != kvm.end())
        open(filename->second);
}

// Writes keys that setup understands, plus the depth. The stream's default precision keeps six
// significant digits: 30000 / 1001 prints as "29.97", which the rate setter turns back into
// exactly 30000 / 1001, but other fractional rates such as 24000 / 1001 come back rounded.
KeyValueMap FfmpegOVideo::settings()
{
    KeyValueMap kvm;
    std::ostringstream fps;
    fps << static_cast<double>(m_fpsNum) / m_fpsDenom;
    kvm["fps"] = fps.str();
    kvm["bitRate"] = std::to_string(m_bitRate);
    kvm["bitRateTolerance"] = std::to_string(m_bitRateTolerance);
    kvm["width"] = std::to_string(getWidth());
    kvm["height"] = std::to_string(getHeight());
    kvm["depth"] = std::to_string(getDepth());
    kvm["gopSize"] = std::to_string(m_gopSize);
    kvm["maxBFrames"] = std::to_string(m_maxBFrames);
    kvm["codec"] = getCodecName();
    // The name lives in the container context, which close frees, so a closed writer reports an
    // empty one.
    kvm["filename"] = m_oc && m_oc->url ? m_oc->url : "";
    return kvm;
}

int FfmpegOVideo::getWidth()
{
    return m_width;
}

int FfmpegOVideo::getHeight()
{
    return m_height;
}

void FfmpegOVideo::setFramesPerSecond(double rate)
{
    VR_REQUIRE_CLOSED();
    // A NaN fails this comparison too and is refused.
    VR_ASSERT(rate > 0, "newVal > 0", "frame rate values must be positive (" << rate << " requested).");
    if (rate == 29.97)
        setFramesPerSecond(30000, 1001);
    else
        setFramesPerSecond(millionths(rate), kMillion);
}

void FfmpegOVideo::setFramesPerSecond(int num, int denom)
{
    VR_REQUIRE_CLOSED();
    // settings divides by the denominator, and addVideoStream inverts the fraction into a time
    // base, so neither part may be zero.
    VR_ASSERT(num > 0 && denom > 0, "num > 0 && denom > 0",
              "frame rate values must be positive, but " << num << " / " << denom << " was supplied.");
    m_fpsNum = num;
    m_fpsDenom = denom;
}

// No range is checked here or in the setters below; the values reach the encoder at the next open.
// For the bit rate, -1 selects 4,000,000; for the tolerance, GOP size and B-frame count it keeps
// the encoder's own default.
void FfmpegOVideo::setBitRate(int value)
{
    VR_REQUIRE_CLOSED();
    m_bitRate = value;
}

void FfmpegOVideo::setBitRateTolerance(int value)
{
    VR_REQUIRE_CLOSED();
    m_bitRateTolerance = value;
}

void FfmpegOVideo::setWidth(int value)
{
    VR_REQUIRE_CLOSED();
    m_width = value;
}

void FfmpegOVideo::setHeight(int value)
{
    VR_REQUIRE_CLOSED();
    m_height = value;
}

void FfmpegOVideo::setGopSize(int value)
{
    VR_REQUIRE_CLOSED();
    m_gopSize = value;
}

void FfmpegOVideo::setMaxBFrames(int value)
{
    VR_REQUIRE_CLOSED();
    m_maxBFrames = value;
}

void FfmpegOVideo::setCodec(AVCodecID id)
{
    VR_REQUIRE_CLOSED();
    if (id == AV_CODEC_ID_SVQ1 || id == AV_CODEC_ID_ASV1 || id == AV_CODEC_ID_ASV2)
        VR_REFUSE_ARGUMENT("The " << codecNameFromId(id)
                                  << " codec segfaults (crashes) in some versions of ffmpeg.  If you believe "
                                     "your version of ffmpeg has fixed this problem, please find the first "
                                     "ffmpeg version that supports it and add proper LIBAVCODEC_VERSION_INT "
                                     "ifdefs to FfmpegOVideo::setCodec(CodecID)."
                                  << "\n");
    m_codecId = id;
}

void FfmpegOVideo::setCodec(const std::string &name)
{
    const AVCodecID newCodecId = codecIdFromName(name);
    VR_ASSERT(newCodecId != AV_CODEC_ID_NONE, "newCodecId != CODEC_ID_NONE",
              "No \"" << name << "\" codec could be found.");
    setCodec(newCodecId);
}

// Allowed while open, but read only when a stream is created, so it takes effect at the next open.
// "abcd" gives 0x64636261; characters after the fourth are ignored. The casts keep a character
// above 127 from being sign-extended over the other bytes.
void FfmpegOVideo::setFourcc(const std::string &text)
{
    if (text.size() < 4) {
        m_fourcc = 0;
        return;
    }
    m_fourcc = MKTAG(static_cast<uint8_t>(text[0]), static_cast<uint8_t>(text[1]),
                     static_cast<uint8_t>(text[2]), static_cast<uint8_t>(text[3]));
}

// Like the tag, this takes effect at the next open. An empty name lets open choose the container
// from the file name.
void FfmpegOVideo::setFormatName(const std::string &name)
{
    m_formatName = name;
}

std::string FfmpegOVideo::getCodecName()
{
    return codecNameFromId(m_codecId);
}

// Builds the writer in the order FFmpeg needs: container, stream, opened encoder, output file,
// header. The stream parameters must be complete before the header, which records them.
void FfmpegOVideo::open(const std::string &fname)
{
    initFfmpeg();
    if (isOpen())
        close();
    try {
        m_fmt = nullptr;
        // A format name that FFmpeg does not know falls through to "mpeg" below; the file name's
        // extension is not tried in that case.
        if (!m_formatName.empty())
            m_fmt = av_guess_format(m_formatName.c_str(), nullptr, nullptr);
        else
            m_fmt = av_guess_format(nullptr, fname.c_str(), nullptr);
        if (!m_fmt)
            m_fmt = av_guess_format("mpeg", nullptr, nullptr);
        VR_ASSERT(m_fmt != nullptr, "fmt != 0",
                  "Could not allocate even the default file format descriptor for \""
                      << fname << "\".  Is your memory corrupted?");
        // The container's choice is stored in the setting itself, so a later open keeps this codec
        // even for another container unless setCodec is called again.
        if (m_codecId == AV_CODEC_ID_NONE)
            m_codecId = m_fmt->video_codec;

        m_oc = avformat_alloc_context();
        VR_ASSERT(m_oc != nullptr, "oc = av_alloc_format_context()",
                  "Could not allocate the output media descriptor for \"" << fname
                                                                          << "\".  Are you out of memory?");
        m_oc->oformat = m_fmt;
        // avformat_free_context releases the url with FFmpeg's allocator, so it must be a copy
        // made by that allocator.
        m_oc->url = av_strdup(fname.c_str());
        VR_ASSERT(m_oc->url != nullptr, "oc->url != 0", "");
        // Tested even when the caller chose a codec: a container without a default video codec is
        // refused.
        VR_ASSERT(m_fmt->video_codec != AV_CODEC_ID_NONE, "fmt->video_codec != CODEC_ID_NONE",
                  "Unable to determine the system default codec for \"" << fname << "\".");

        m_videoStream = addVideoStream();
        VR_ASSERT(m_videoStream != nullptr, "videoStream = addVideoStream()", "");
        openVideo();

        // Muxers with AVFMT_NOFILE do their own input and output and take no byte stream from
        // here.
        if (!(m_fmt->flags & AVFMT_NOFILE)) {
            clearFfmpegLog();
            VR_ASSERT_CODE(avio_open(&m_oc->pb, fname.c_str(), AVIO_FLAG_WRITE),
                           "(ffmpegRc = (url_fopen(&oc->pb, fname.c_str(), 1))) >= 0",
                           "Could not open \"" << fname << "\" for writing.");
        }
        // Set for muxers without a file as well, because isOpen requires it; close looks at the
        // format's flag again before closing the byte stream.
        m_fileOpened = true;
        clearFfmpegLog();
        VR_ASSERT_CODE(avformat_write_header(m_oc, nullptr), "(ffmpegRc = (av_write_header(oc))) >= 0",
                       "Could not write file header for \"" << fname);
        m_headerWritten = true;
        // The frame methods increment before encoding, so the first frame gets time 0.
        m_frameNum = -1;
    } catch (...) {
        // The writer may be half built here, for which isOpen is false, so close tests each piece
        // by itself instead of relying on isOpen.
        close();
        throw;
    }
}

// Returns null on failure, which open turns into an exception. The stream belongs to m_oc and the
// encoder context to this object, so close frees what a failure leaves behind.
AVStream *FfmpegOVideo::addVideoStream()
{
    if (m_fpsNum < 1 || m_fpsDenom < 1)
        return nullptr;
    AVStream *stream = avformat_new_stream(m_oc, nullptr);
    if (!stream)
        return nullptr;
    stream->id = 0;
    // The encoder's own defaults (libx264 refuses the generic ones); without
    // an encoder openVideo says so.
    m_codecCtx = avcodec_alloc_context3(avcodec_find_encoder(m_codecId));
    if (!m_codecCtx)
        return nullptr;
    AVCodecContext *c = m_codecCtx;
    c->codec_id = m_codecId;
    c->codec_type = AVMEDIA_TYPE_VIDEO;
    // Left unset so that openVideo takes the first format the encoder lists.
    c->pix_fmt = AV_PIX_FMT_NONE;
    if (m_fourcc != 0)
        c->codec_tag = m_fourcc;
    c->bit_rate = m_bitRate == -1 ? kDefaultBitRate : m_bitRate;
    if (m_bitRateTolerance != -1)
        c->bit_rate_tolerance = m_bitRateTolerance;
    c->width = m_width == -1 ? kDefaultWidth : m_width;
    c->height = m_height == -1 ? kDefaultHeight : m_height;
    if (m_gopSize != -1)
        c->gop_size = m_gopSize;
    if (m_maxBFrames != -1)
        c->max_b_frames = m_maxBFrames;
    // One tick per frame. The fraction is reduced (12,500,000 / 1,000,000 is
    // 25 / 2): encoders refuse time bases with large denominators.
    AVRational timeBase;
    // Numerator and denominator are swapped on purpose, since a time base is the inverse of the
    // rate: 30000 / 1001 frames per second gives 1001 / 30000 seconds per tick, which puts frame
    // 30 at 1.001 seconds.
    av_reduce(&timeBase.num, &timeBase.den, m_fpsDenom, m_fpsNum, INT32_MAX);
    c->time_base = timeBase;
    c->framerate = AVRational{timeBase.den, timeBase.num};
    stream->time_base = timeBase;
    // Muxers that store a frame duration (Matroska) take it from here.
    stream->avg_frame_rate = c->framerate;
    if (m_codecId == AV_CODEC_ID_MPEG1VIDEO)
        c->mb_decision = FF_MB_DECISION_RD;
    // The flag must be set before the encoder is opened. The headers then go into the context's
    // extradata, which openVideo copies to the stream parameters.
    for (const char *name : kGlobalHeaderContainers) {
        if (std::strcmp(m_fmt->name, name) == 0)
            c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    return stream;
}

void FfmpegOVideo::openVideo()
{
    AVCodecContext *c = m_codecCtx;
    VR_ASSERT(c != nullptr, "c != 0", "");
    // Looked up again because avcodec_alloc_context3 accepts a null codec, so a missing encoder
    // has gone unreported until now.
    const AVCodec *codec = avcodec_find_encoder(c->codec_id);
    VR_ASSERT(codec != nullptr, "codec != 0", "Could not find a(n) " << getCodecName() << " encoder");
    if (codec->pix_fmts) {
        bool listed = false;
        for (const AVPixelFormat *f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
            listed = listed || *f == c->pix_fmt;
        if (!listed)
            c->pix_fmt = codec->pix_fmts[0];
    }
    // An encoder that names no pixel format cannot be fed from RGB.
    VR_ASSERT(c->pix_fmt != AV_PIX_FMT_NONE, "c->pix_fmt != PIX_FMT_NONE",
              "The " << getCodecName() << " encoder names no pixel format to convert to.");
    clearFfmpegLog();
    VR_ASSERT_CODE(avcodec_open2(c, codec, nullptr), "(ffmpegRc = (avcodec_open(c, codec))) >= 0",
                   "Could not initialize the codec.  Perhaps you've chosen an unsupported frame rate.");
    m_codecOpened = true;
    // Must follow avcodec_open2, which fills in fields such as the extradata that the muxer needs
    // for its header.
    VR_ASSERT_CODE(avcodec_parameters_from_context(m_videoStream->codecpar, c),
                   "avcodec_parameters_from_context(videoStream->codecpar, c) >= 0", "");
    m_packet = av_packet_alloc();
    VR_ASSERT(m_packet != nullptr, "(packet = av_packet_alloc()) != 0", "");
    // Rows aligned for the converter, which writes whole groups of pixels.
    m_codecPicture = allocPicture(c->pix_fmt, c->width, c->height, 0);
    VR_ASSERT(m_codecPicture != nullptr, "codecPictureGlobal = allocPicture(c->pix_fmt, c->width, c->height)", "");
    // The default alignment of 1 leaves no gaps between rows, which callers of rgbFrameData rely
    // on: a width of 352 gives rows of 1056 bytes.
    m_rgbPicture = allocPicture(AV_PIX_FMT_RGB24, c->width, c->height);
    VR_ASSERT(m_rgbPicture != nullptr, "rgbPicture = allocPicture(PIX_FMT_RGB24, c->width, c->height)",
              "Could not allocate a " << c->width << "x" << c->height
                                      << " RGB image.  Perhaps you are out of memory.");
}

bool FfmpegOVideo::isOpen()
{
    return m_fmt && m_oc && m_videoStream && m_codecCtx && m_rgbPicture && m_codecPicture && m_packet
           && m_fileOpened && m_headerWritten && m_codecOpened;
}

unsigned char *FfmpegOVideo::rgbFrameData()
{
    // The pointer dies with the picture in close, so it must be fetched again after each open.
    return m_rgbPicture ? m_rgbPicture->data[0] : nullptr;
}

void FfmpegOVideo::addframe(int w, int h, int d, const std::vector<unsigned char> &f)
{
    VR_ASSERT(isOpen(), "isOpen()", "");
    // Widening the first factor makes the whole product size_t, so large sizes do not overflow
    // int. These checks stand outside the try block: a frame of the wrong size throws but leaves
    // the writer open.
    VR_ASSERT(f.size() == static_cast<size_t>(getWidth()) * getHeight() * getDepth(),
              "f.size() == getWidth() * getHeight() * getDepth()", "");
    VR_ASSERT(w == getWidth(), "w == getWidth()", "");
    VR_ASSERT(h == getHeight(), "h == getHeight()", "");
    VR_ASSERT(d == getDepth(), "d == getDepth()", "");
    uint8_t *rgb = m_rgbPicture->data[0];
    const size_t stride = static_cast<size_t>(m_rgbPicture->linesize[0]);
    const size_t planeSize = static_cast<size_t>(w) * h;
    // Turns column-ordered planes into interleaved rows. With w = 4, h = 2, d = 3, the green value
    // (i = 1) at x = 2, y = 1 is read from 1 x 8 + 2 x 2 + 1 = 13 and written to 1 x 12 + 2 x 3 +
    // 1 = 19.
    for (int i = 0; i < d; ++i) {
        for (int x = 0; x < w; ++x) {
            const unsigned char *column = f.data() + i * planeSize + static_cast<size_t>(x) * h;
            for (int y = 0; y < h; ++y)
                rgb[y * stride + static_cast<size_t>(x) * d + i] = column[y];
        }
    }
    ++m_frameNum;
    try {
        writeVideoFrame();
    } catch (...) {
        // A failure in conversion, encoding or writing ends the file; the caller must open again
        // before adding more frames.
        close();
        throw;
    }
}

// The RGB picture is not cleared between frames, so pixels the caller leaves alone keep their
// values from the previous frame.
void FfmpegOVideo::addFromRawFrame(int w, int h, int d)
{
    VR_ASSERT(isOpen(), "isOpen()", "");
    VR_ASSERT(w == getWidth(), "w == getWidth()", "");
    VR_ASSERT(h == getHeight(), "h == getHeight()", "");
    VR_ASSERT(d == getDepth(), "d == getDepth()", "");
    ++m_frameNum;
    try {
        writeVideoFrame();
    } catch (...) {
        close();
        throw;
    }
}

void FfmpegOVideo::writeVideoFrame()
{
    AVCodecContext *c = m_codecCtx;
    const int rgbW = m_rgbPicture->width;
    const int rgbH = m_rgbPicture->height;
    // Reuses the converter while sizes and formats stay the same. Source and target have the same
    // size, so only the pixel format changes.
    m_imgConvertCtx = sws_getCachedContext(m_imgConvertCtx, rgbW, rgbH, AV_PIX_FMT_RGB24, c->width, c->height,
                                           c->pix_fmt, SWS_POINT, nullptr, nullptr, nullptr);
    VR_ASSERT(m_imgConvertCtx != nullptr, "imgConvertCtxLc",
              "Could not initialize the colorspace converter to convert from RGB to the codec's colorspace.");
    // The encoder may still hold the previous picture.
    VR_ASSERT_CODE(av_frame_make_writable(m_codecPicture), "av_frame_make_writable(codecPicture) >= 0", "");
    clearFfmpegLog();
    VR_ASSERT_CODE(sws_scale(m_imgConvertCtx, m_rgbPicture->data, m_rgbPicture->linesize, 0, rgbH,
                             m_codecPicture->data, m_codecPicture->linesize),
                   "(ffmpegRc = (sws_scale(imgConvertCtxLc, rgbPictureLc->data, rgbPictureLc->linesize, 0, "
                   "rgbH, codecPicture->data, codecPicture->linesize))) >= 0",
                   "Could not convert from RGB to the stream's pixel format.");
    // One tick of the encoder's time base is one frame, so the frame number is the time without
    // any scaling.
    m_codecPicture->pts = m_frameNum;
    encodeAndWrite(m_codecPicture);
}

void FfmpegOVideo::encodeAndWrite(AVFrame *picture)
{
    AVCodecContext *c = m_codecCtx;
    clearFfmpegLog();
    int rc = avcodec_send_frame(c, picture);
    // An encoder already told to drain answers a second request with AVERROR_EOF. That is no
    // failure, and the packets it still holds can be received below.
    if (!picture && rc == AVERROR_EOF)
        rc = 0;
    VR_ASSERT_CODE(rc, "(ffmpegRc = (avcodec_send_frame(c, picture))) >= 0",
                   "Could not encode frame " << m_frameNum << ".");
    // A picture may yield no packet or several, since encoders with B-frames hold pictures back.
    // EAGAIN means more input is needed, EOF that the drain is complete. The number in the error
    // messages is therefore the last frame sent, not necessarily the packet's own.
    for (;;) {
        rc = avcodec_receive_packet(c, m_packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return;
        VR_ASSERT_CODE(rc, "(ffmpegRc = (avcodec_receive_packet(c, &pkt))) >= 0",
                       "Could not encode frame " << m_frameNum << ".");
        // For example, at 25 frames per second and a stream time base of 1 / 90000, time 10
        // becomes 36000.
        av_packet_rescale_ts(m_packet, c->time_base, m_videoStream->time_base);
        m_packet->stream_index = m_videoStream->index;
        clearFfmpegLog();
        const int written = av_write_frame(m_oc, m_packet);
        // av_write_frame leaves the packet with the caller. Releasing it before the result is
        // checked keeps a failed write from holding on to its data, and m_packet is reused on the
        // next round.
        av_packet_unref(m_packet);
        VR_ASSERT_CODE(written, "(ffmpegRc = (av_write_frame(oc, &pkt))) >= 0",
                       "Could not write frame " << m_frameNum
                                                << ".  Perhaps you are out of disk space or have lost write "
                                                   "permissions.");
    }
}

void FfmpegOVideo::close()
{
    // Pictures the encoder still holds; nothing is reported from here.
    if (m_oc && m_videoStream && m_codecCtx && m_codecOpened && m_packet && m_headerWritten) {
        // An exception leaving close would terminate the program when the destructor is running,
        // would replace the error that open or a frame method is about to rethrow, and would skip
        // the releases below.
        try {
            encodeAndWrite(nullptr);
        } catch (...) {
        }
    }
    if (m_codecCtx)
        avcodec_free_context(&m_codecCtx);
    // Only forgotten here; avformat_free_context frees the stream with its container.
    m_videoStream = nullptr;
    m_codecOpened = false;
    // These free functions accept null and reset the pointers, so pieces that were never allocated
    // need no test.
    av_frame_free(&m_codecPicture);
    av_frame_free(&m_rgbPicture);
    av_packet_free(&m_packet);
    if (m_oc) {
        // The trailer goes through the byte stream, so it must be written before avio_closep and
        // before the context is freed.
        if (m_headerWritten)
            av_write_trailer(m_oc);
        if (m_fileOpened && m_oc->oformat && !(m_oc->oformat->flags & AVFMT_NOFILE))
            avio_closep(&m_oc->pb);
        avformat_free_context(m_oc);
        m_oc = nullptr;
    }
    // Only the open state is reset. Size, rate, codec and the other settings survive, so the
    // writer can be opened again with them.
    m_fileOpened = false;
    m_headerWritten = false;
    m_frameNum = -1;
    if (m_imgConvertCtx) {
        sws_freeContext(m_imgConvertCtx);
        // With a null pointer sws_getCachedContext creates a new converter at the first frame
        // after the next open.
        m_imgConvertCtx = nullptr;
    }
}

} // namespace VideoIO
