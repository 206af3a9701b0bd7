// The video reader over libavformat, libavcodec and libswscale.
//
// The decoder is fed packet by packet and drained at the end of the input,
// so every frame the stream holds is delivered (decoders that hold pictures
// back, or run on several threads, give the last ones only when drained).
// Each picture is converted from its own size and pixel format to the size
// the stream had at open: a stream may change its size midway (concatenated
// MPEG streams), and the caller has sized its pages by the first.
//
// Frame threads decode an undamaged stream exactly as one thread does, but
// the concealment of a damaged picture races with the threads decoding the
// pictures that refer to it, so a damaged stream gives other pictures on
// every reading. The decoder runs on frame threads until it reports damage,
// then on one thread; see decodeOnOneThreadAfterErrors.

#include "ffmpegivideo.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "bgrsplit.h"
#include "registry.h"

namespace VideoIO {

namespace {

constexpr int kBgrBytesPerPixel = 3;
// libswscale writes whole groups of pixels, past the end of the last row
// for widths that are not a multiple of the group.
constexpr size_t kConverterPadding = 128;

} // namespace

// The accessors of a closed reader, and the moves, whose text says more.
#define VR_REQUIRE_OPEN() VR_ASSERT(isOpen(), "isOpen()", "")
#define VR_REQUIRE_OPEN_TO_MOVE() VR_ASSERT(isOpen(), "isOpen()", "No video file is open.")

FfmpegIVideo::FfmpegIVideo()
{
    initFfmpeg();
}

FfmpegIVideo::~FfmpegIVideo()
{
    close();
}

void FfmpegIVideo::open(const KeyValueMap &kvm)
{
    VR_ASSERT(kvm.hasKey("filename"), "kvm.hasKey(\"filename\")", "The filename must be specified");
    std::string fname;
    for (const auto &entry : kvm) {
        if (strcasecmp(entry.first.c_str(), "filename") == 0)
            fname = entry.second;
        else if (strcasecmp(entry.first.c_str(), "preciseFrames") == 0)
            continue;
        else
            VR_REFUSE_ARGUMENT("Unrecognnized argument name: " << entry.first);
    }
    open(fname);
}

void FfmpegIVideo::open(const std::string &fname)
{
    close();
    m_currFileName = fname;
    try {
        openInput(fname);
        const int64_t stated = m_formatCtx->streams[m_videoStream]->nb_frames;
        if (stated > 0) {
            m_frameCount = stated > INT_MAX ? INT_MAX : static_cast<int>(stated);
        } else {
            // Neither a stated count nor the duration is exact: count the
            // packets once and start again from the beginning.
            m_frameCount = countVideoPackets();
            releaseInput();
            openInput(fname);
        }
    } catch (...) {
        close();
        throw;
    }
}

void FfmpegIVideo::openInput(const std::string &fname)
{
    clearFfmpegLog();
    const int openRc = avformat_open_input(&m_formatCtx, fname.c_str(), nullptr, nullptr);
    VR_ASSERT_CODE(openRc, "(ffmpegRc = (av_open_input_file(&pFormatCtx, fname.c_str(), 0, 0, 0))) >= 0",
                   "Could not open \"" << fname
                                       << "\".  Make sure the filename is correct, that the file is not "
                                          "corrupted, and that ffmpeg can play the file.");
    VR_ASSERT(m_formatCtx != nullptr, "pFormatCtx != 0", "");

    clearFfmpegLog();
    VR_ASSERT_CODE(avformat_find_stream_info(m_formatCtx, nullptr),
                   "(ffmpegRc = (av_find_stream_info(pFormatCtx))) >= 0",
                   "Could not find the stream info for \"" << fname << "\".");

    m_videoStream = -1;
    for (unsigned int i = 0; i < m_formatCtx->nb_streams; ++i) {
        const AVStream *stream = m_formatCtx->streams[i];
        // Cover art is a one-picture "video" stream beside the sound.
        if (stream->codecpar && stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO
            && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            m_videoStream = static_cast<int>(i);
            break;
        }
    }
    VR_ASSERT(m_videoStream != -1, "videoStream != -1",
              "Could not find any video streams in \"" << fname << "\".  Is this an audio file?");
    AVCodecParameters *parameters = getCodecFromStream(m_formatCtx->streams[m_videoStream]);
    VR_ASSERT(parameters != nullptr, "pCodecCtx = getCodecFromStream(pFormatCtx->streams[videoStream])",
              "Unable to find a codec for " << fname);
    const AVCodec *pCodec = avcodec_find_decoder(parameters->codec_id);
    VR_ASSERT(pCodec != nullptr, "pCodec != 0",
              "Could not find a video decoder for stream " << m_videoStream << " in \"" << fname << "\".");

    m_codecCtx = avcodec_alloc_context3(pCodec);
    VR_ASSERT(m_codecCtx != nullptr, "pCodecCtx != 0", "");
    VR_ASSERT_CODE(avcodec_parameters_to_context(m_codecCtx, parameters),
                   "avcodec_parameters_to_context(pCodecCtx, codecpar) >= 0", "");
    m_codecCtx->debug = 0;
    m_codecCtx->workaround_bugs = FF_BUG_AUTODETECT;
    m_codecCtx->lowres = 0;
    m_codecCtx->idct_algo = FF_IDCT_AUTO;
    m_codecCtx->skip_frame = AVDISCARD_DEFAULT;
    m_codecCtx->skip_idct = AVDISCARD_DEFAULT;
    m_codecCtx->skip_loop_filter = AVDISCARD_DEFAULT;
    m_codecCtx->err_recognition = AV_EF_CAREFUL;
    m_codecCtx->error_concealment = FF_EC_GUESS_MVS | FF_EC_DEBLOCK;
    // Frame threads on every core; the drain at the end delivers the
    // pictures they still hold. One thread once the stream proved damaged.
    m_decoderErrors.errors = 0;
    m_codecCtx->opaque = &m_decoderErrors;
    m_codecCtx->thread_count = m_oneThread ? 1 : 0;
    m_codecCtx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;

    clearFfmpegLog();
    VR_ASSERT_CODE(avcodec_open2(m_codecCtx, pCodec, nullptr),
                   "(ffmpegRc = (avcodec_open(pCodecCtx, pCodec))) >= 0",
                   "Could not open the codec for \"" << fname << "\".");

    // A stream without a picture size (nothing decodable before its first
    // picture) cannot give pages of a size.
    VR_ASSERT(m_codecCtx->width > 0 && m_codecCtx->height > 0,
              "pCodecCtx->width > 0 && pCodecCtx->height > 0",
              "The video stream of \"" << fname << "\" has no picture size.");
    m_width = m_codecCtx->width;
    m_height = m_codecCtx->height;

    m_frame = av_frame_alloc();
    VR_ASSERT(m_frame != nullptr, "(pFrame = avcodec_alloc_frame()) != 0", "");
    m_received = av_frame_alloc();
    VR_ASSERT(m_received != nullptr, "(pFrame = avcodec_alloc_frame()) != 0", "");
    m_packet = av_packet_alloc();
    VR_ASSERT(m_packet != nullptr, "(packet = av_packet_alloc()) != 0", "");

    m_frameNum = -1;
    m_inputEnded = false;
    m_havePicture = false;
    m_numbering.startPass();
    m_passPackets = 0;
    m_drainFailures = 0;
    m_packetPending = false;
    m_sendRefused = false;
}

int FfmpegIVideo::countVideoPackets()
{
    int count = 0;
    while (av_read_frame(m_formatCtx, m_packet) >= 0) {
        if (m_packet->stream_index == m_videoStream && m_packet->size > 0 && count < INT_MAX)
            ++count;
        av_packet_unref(m_packet);
    }
    return count;
}

void FfmpegIVideo::releaseInput()
{
    if (m_packet)
        av_packet_free(&m_packet);
    if (m_frame)
        av_frame_free(&m_frame);
    if (m_received)
        av_frame_free(&m_received);
    if (m_codecCtx)
        avcodec_free_context(&m_codecCtx);
    m_videoStream = -1;
    if (m_formatCtx)
        avformat_close_input(&m_formatCtx);
    std::vector<unsigned char>().swap(m_bgrData);
    m_frameNum = -1;
    if (m_imgConvertCtx) {
        sws_freeContext(m_imgConvertCtx);
        m_imgConvertCtx = nullptr;
    }
    m_bands.clear();
    m_converted = false;
    m_inputEnded = false;
    m_havePicture = false;
    m_packetPending = false;
}

void FfmpegIVideo::close()
{
    releaseInput();
    m_currFileName.clear();
    m_frameCount = 0;
    m_hiddenFrames = 0;
    m_numbering.reset();
    m_width = 0;
    m_height = 0;
    m_oneThread = false;
}

void FfmpegIVideo::reopen()
{
    const std::string fname = m_currFileName;
    releaseInput();
    try {
        openInput(fname);
    } catch (...) {
        close();
        throw;
    }
}

void FfmpegIVideo::noteDamage(int code)
{
    // Out of memory, or a call the decoder does not take, is no damage.
    VR_ASSERT_CODE(code == AVERROR(ENOMEM) || code == AVERROR(EINVAL) ? code : 0, "bytesDecoded >= 0", "");
    m_decoderErrors.errors.fetch_add(1, std::memory_order_relaxed);
}

void FfmpegIVideo::sendNextPacket()
{
    for (;;) {
        if (!m_packetPending) {
            av_packet_unref(m_packet);
            if (av_read_frame(m_formatCtx, m_packet) < 0) {
                // The end of the input: the decoder gives what it still holds.
                m_inputEnded = true;
                clearFfmpegLog();
                const int drained = avcodec_send_packet(m_codecCtx, nullptr);
                VR_ASSERT_CODE(drained == AVERROR_EOF ? 0 : drained, "bytesDecoded >= 0", "");
                return;
            }
            // An empty packet would start the drain.
            if (m_packet->stream_index != m_videoStream || m_packet->size <= 0)
                continue;
            // The decoder drops the pictures of packets outside the
            // stream's edits; they are no frames of the video.
            if (!(m_packet->flags & AV_PKT_FLAG_DISCARD))
                m_numbering.notePacket(m_packet->pts);
            ++m_passPackets;
            m_packetPending = true;
        }
        clearFfmpegLog();
        const int sent = avcodec_send_packet(m_codecCtx, m_packet);
        if (sent == AVERROR(EAGAIN)) {
            // Pictures are waiting: they are received first, then the packet
            // is sent again. A decoder that neither takes the packet nor
            // gives a picture is stuck.
            VR_ASSERT(!m_sendRefused, "!sendRefused", "The decoder takes no more data.");
            m_sendRefused = true;
            return;
        }
        m_sendRefused = false;
        m_packetPending = false;
        av_packet_unref(m_packet);
        // A packet the decoder refuses is damage: its frame has no picture.
        if (sent < 0)
            noteDamage(sent);
        return;
    }
}

FfmpegIVideo::Decoded FfmpegIVideo::getNextFrame()
{
    try {
        for (;;) {
            // Into a scratch frame: at the end of the input m_frame keeps
            // the last picture.
            const int received = avcodec_receive_frame(m_codecCtx, m_received);
            if (received >= 0) {
                av_frame_unref(m_frame);
                av_frame_move_ref(m_frame, m_received);
                m_havePicture = true;
                m_sendRefused = false;
                m_pictureNum = m_numbering.numberPicture(m_frame->pts, m_frame->best_effort_timestamp);
                return Decoded::Picture;
            }
            if (received == AVERROR_EOF)
                return Decoded::End;
            if (received != AVERROR(EAGAIN)) {
                // A picture the decoder could not finish is damage; decoding
                // goes on with the next packet, or with the rest of the
                // drain, in which each packet fails at most once.
                noteDamage(received);
                if (m_inputEnded && ++m_drainFailures > m_passPackets)
                    return Decoded::End;
                if (m_inputEnded)
                    continue;
            } else if (m_inputEnded) {
                return Decoded::End;
            }
            sendNextPacket();
        }
    } catch (const VrRecoverableException &e) {
        m_lastError = e.what();
    }
    // Closed, but the name, the count and the frame times stay for step's
    // recovery, which reopens the same file.
    releaseInput();
    return Decoded::Failed;
}

void FfmpegIVideo::convertCurrent()
{
    const AVFrame *f = m_frame;
    // libswscale aborts the process on a picture without a pixel format.
    VR_ASSERT(m_havePicture && f->format != AV_PIX_FMT_NONE && f->width > 0 && f->height > 0,
              "pFrame->format != AV_PIX_FMT_NONE", "No picture has been decoded.");
    // Made on first use: pages converted into their planes never need it,
    // and a size that a file claims is checked by the caller before a page
    // is read.
    const size_t rowBytes = static_cast<size_t>(m_width) * kBgrBytesPerPixel;
    const size_t bytes = rowBytes * static_cast<size_t>(m_height) + kConverterPadding;
    if (m_bgrData.size() != bytes)
        m_bgrData.assign(bytes, 0);
    // Band by band as the pages are, so that both hold the same bytes.
    if (bandsFit()) {
        for (int y0 = 0; y0 < m_height; y0 += kPlaneBandRows) {
            const int bandRows = std::min(kPlaneBandRows, m_height - y0);
            m_bands.convert(f, y0, bandRows);
            for (int y = 0; y < bandRows; ++y)
                std::memcpy(m_bgrData.data() + static_cast<size_t>(y0 + y) * rowBytes, m_bands.row(y), rowBytes);
        }
        return;
    }
    m_imgConvertCtx = sws_getCachedContext(m_imgConvertCtx, f->width, f->height,
                                           static_cast<AVPixelFormat>(f->format), m_width, m_height,
                                           AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
    VR_ASSERT(m_imgConvertCtx != nullptr, "imgConvertCtx",
              "Could not initialize the colorspace converter to produce BGR output");
    uint8_t *target[4] = {m_bgrData.data(), nullptr, nullptr, nullptr};
    const int targetStride[4] = {m_width * kBgrBytesPerPixel, 0, 0, 0};
    clearFfmpegLog();
    VR_ASSERT_CODE(sws_scale(m_imgConvertCtx, f->data, f->linesize, 0, f->height, target, targetStride),
                   "(ffmpegRc = (sws_scale(imgConvertCtx, pFrame->data, pFrame->linesize, 0, "
                   "pCodecCtx->height, pFrameBGR->data, pFrameBGR->linesize))) >= 0",
                   "Could not convert from the stream's pixel format to BGR.");
}

bool FfmpegIVideo::standOnPicture()
{
    if (m_pictureNum < 0 || m_pictureNum == FrameNumbering::kLost) {
        m_lastError = "The decoded picture cannot be placed among the frames.";
        return false;
    }
    m_frameNum = m_pictureNum;
    // Converted when asked for (currBGR, currPlanes), so that pages can be
    // converted straight into their planes.
    m_converted = false;
    return true;
}

bool FfmpegIVideo::next()
{
    VR_REQUIRE_OPEN_TO_MOVE();
    return getNextFrame() == Decoded::Picture && standOnPicture() && decodeOnOneThreadAfterErrors();
}

bool FfmpegIVideo::decodeTo(int t)
{
    do {
        if (getNextFrame() != Decoded::Picture)
            return false;
    } while (m_pictureNum < t);
    if (!standOnPicture() || !decodeOnOneThreadAfterErrors())
        return false;
    if (m_frameNum != t) {
        // The frame's packet was refused, or its picture dropped: the
        // decoder went on with the next frame it could decode.
        m_lastError = "The decoder gave no picture for frame " + std::to_string(t) + ".";
        return false;
    }
    return true;
}

bool FfmpegIVideo::seekBackTo(int t)
{
    int64_t target = 0;
    if (!m_numbering.seekTime(t, &target))
        return false;
    clearFfmpegLog();
    if (av_seek_frame(m_formatCtx, m_videoStream, target, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    avcodec_flush_buffers(m_codecCtx);
    av_packet_unref(m_packet);
    m_packetPending = false;
    m_sendRefused = false;
    m_inputEnded = false;
    m_havePicture = false;
    m_numbering.startSeek(t);
    while (getNextFrame() == Decoded::Picture) {
        if (m_pictureNum == t)
            return standOnPicture();
        // Past the frame, or no longer sure where: the seek is no use.
        if (m_pictureNum > t)
            return false;
    }
    return false;
}

bool FfmpegIVideo::reopenAt(int t)
{
    reopen();
    return t < 0 || decodeTo(t);
}

// Frame threads hand out a picture only after every packet sent before the
// one that completed it has been decoded, concealment included. A picture
// that depends on a damaged one therefore comes out after the decoder
// reported the damage (DecoderErrorCount), and every picture handed out while
// nothing was reported is the one a single thread gives. After the first
// report the file is decoded again from its start on one thread: the
// pictures then depend neither on when the report was noticed nor on the
// threads' timing.
bool FfmpegIVideo::decodeOnOneThreadAfterErrors()
{
    if (m_oneThread || !isOpen() || m_decoderErrors.errors.load() == 0)
        return true;
    m_oneThread = true;
    const int t = m_frameNum;
    try {
        return reopenAt(t);
    } catch (const VrRecoverableException &e) {
        m_lastError = e.what();
        return false;
    }
}

bool FfmpegIVideo::step(int n)
{
    VR_REQUIRE_OPEN_TO_MOVE();
    // No frame has a number beyond the largest int.
    if (n + static_cast<int64_t>(m_frameNum) < 0 || n + static_cast<int64_t>(m_frameNum) >= FrameNumbering::kLost)
        return false;
    if (n == 0)
        return true;
    const int p = m_frameNum;
    const int t = static_cast<int>(n + static_cast<int64_t>(m_frameNum));
    m_lastError.clear();
    bool reached = false;
    try {
        if (n < 0)
            reached = (seekBackTo(t) && decodeOnOneThreadAfterErrors()) || reopenAt(t);
        else
            reached = decodeTo(t);
    } catch (const VrRecoverableException &e) {
        m_lastError = e.what();
        reached = false;
    }
    if (reached)
        return true;
    // The frame asked for is not there: stand on frame p again and say so,
    // never answering with another frame. At the end of the video the
    // reader is still open and can seek back.
    bool back = false;
    try {
        back = isOpen() && p >= 0 && seekBackTo(p) && decodeOnOneThreadAfterErrors();
    } catch (const VrRecoverableException &) {
        back = false;
    }
    if (!back)
        reopenAt(p);
    return false;
}

bool FfmpegIVideo::seek(int frame)
{
    VR_REQUIRE_OPEN_TO_MOVE();
    return step(static_cast<int>(static_cast<int64_t>(frame) - m_frameNum));
}

int FfmpegIVideo::currFrameNum()
{
    VR_REQUIRE_OPEN();
    return m_frameNum;
}

const std::vector<unsigned char> &FfmpegIVideo::currFrame()
{
    VR_REQUIRE_OPEN();
    ensureConverted();
    return m_bgrData;
}

const std::vector<unsigned char> *FfmpegIVideo::currBGR()
{
    VR_REQUIRE_OPEN();
    ensureConverted();
    return &m_bgrData;
}

void FfmpegIVideo::ensureConverted()
{
    if (m_converted || !m_havePicture || m_frameNum < 0)
        return;
    convertCurrent();
    m_converted = true;
}

bool FfmpegIVideo::bandsFit() const
{
    const AVFrame *f = m_frame;
    return m_havePicture && m_frameNum >= 0 && f->width == m_width && f->height == m_height
           && BandConverter::convertsInBands(f->format, kPlaneBandRows);
}

void FfmpegIVideo::currPlanes(int firstRow, int rows, unsigned char *red, unsigned char *green,
                              unsigned char *blue, size_t stride)
{
    VR_REQUIRE_OPEN();
    VR_ASSERT(firstRow >= 0 && rows >= 0 && firstRow % kPlaneBandRows == 0 && rows <= m_height - firstRow,
              "firstRow % kPlaneBandRows == 0 && firstRow + rows <= height()", "");
    const size_t width = static_cast<size_t>(m_width);
    if (m_converted || !bandsFit()) {
        ensureConverted();
        if (m_bgrData.empty()) {
            // Before the first frame there is nothing but black.
            for (int y = 0; y < rows; ++y) {
                for (unsigned char *plane : {red, green, blue})
                    std::memset(plane + y * stride, 0, width);
            }
            return;
        }
        for (int y = 0; y < rows; ++y) {
            splitBgrRow(m_bgrData.data() + (firstRow + y) * width * kBgrBytesPerPixel, red + y * stride,
                        green + y * stride, blue + y * stride, width);
        }
        return;
    }
    // A band at a time through a buffer that stays in the cache: the whole
    // frame in BGR would go to memory and back.
    for (int done = 0; done < rows; done += kPlaneBandRows) {
        const int y0 = firstRow + done;
        const int bandRows = std::min(kPlaneBandRows, m_height - y0);
        m_bands.convert(m_frame, y0, bandRows);
        for (int y = 0; y < bandRows; ++y) {
            const size_t out = static_cast<size_t>(done + y) * stride;
            splitBgrRow(m_bands.row(y), red + out, green + out, blue + out, width);
        }
    }
}

std::string FfmpegIVideo::filename()
{
    VR_REQUIRE_OPEN();
    return m_currFileName;
}

int FfmpegIVideo::width()
{
    VR_REQUIRE_OPEN();
    return m_width;
}

int FfmpegIVideo::height()
{
    VR_REQUIRE_OPEN();
    return m_height;
}

int FfmpegIVideo::depth()
{
    VR_REQUIRE_OPEN();
    return kBgrBytesPerPixel;
}

double FfmpegIVideo::fps()
{
    if (!isOpen())
        return -std::numeric_limits<double>::infinity();
    const AVStream *stream = m_formatCtx->streams[m_videoStream];
    if (stream->r_frame_rate.num != 0 && stream->r_frame_rate.den != 0)
        return av_q2d(stream->r_frame_rate);
    if (stream->avg_frame_rate.num != 0 && stream->avg_frame_rate.den != 0)
        return av_q2d(stream->avg_frame_rate);
    // The decoder's time base is no longer set at open; the stream's is.
    AVRational timeBase = stream->time_base;
    if (timeBase.den > 1000 && timeBase.num == 1)
        timeBase.num = 1000;
    if (timeBase.num == 0)
        return std::numeric_limits<double>::infinity();
    return static_cast<double>(timeBase.den) / timeBase.num;
}

int FfmpegIVideo::numFrames()
{
    VR_REQUIRE_OPEN();
    return m_frameCount;
}

unsigned int FfmpegIVideo::fourcc()
{
    VR_REQUIRE_OPEN();
    return m_codecCtx->codec_tag;
}

int FfmpegIVideo::numHiddenFinalFrames()
{
    VR_REQUIRE_OPEN();
    return m_hiddenFrames;
}

const char *FfmpegIVideo::formatName()
{
    VR_REQUIRE_OPEN();
    return m_formatCtx->iformat && m_formatCtx->iformat->name ? m_formatCtx->iformat->name : "";
}

const char *FfmpegIVideo::codecName()
{
    VR_REQUIRE_OPEN();
    return m_codecCtx->codec && m_codecCtx->codec->name ? m_codecCtx->codec->name : "";
}

} // namespace VideoIO
