// Failure texts of the video library and the capture of FFmpeg's log.
//
// The texts keep a fixed layout (message, condition, FFmpeg code and log,
// function, file, line) so that a failure can be traced to its check; the
// file piece is the bare file name, never a path of the build machine.

#include "videoerror.h"

#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace VideoIO {

namespace {

constexpr size_t kIndentWidth = 23;

struct LogCapture {
    std::mutex lock;
    char buffer[kLogCaptureSize] = {};
    size_t length = 0;
    bool lineStart = true;
    // One message line; kept here so the callback allocates nothing.
    char line[kLogCaptureSize] = {};
};

LogCapture &capture()
{
    static LogCapture instance;
    return instance;
}

// Appends at most what still fits before the terminating zero.
void appendToCapture(LogCapture &c, const char *text, size_t n)
{
    const size_t room = kLogCaptureSize - 1 - c.length;
    if (n > room)
        n = room;
    std::memcpy(c.buffer + c.length, text, n);
    c.length += n;
    c.buffer[c.length] = '\0';
}

// An error, or a report of concealment, from a decoding context whose
// opaque names a count (its own, or that of the context it is a thread's
// copy of). Damage is not always told as an error: a picture whose slices
// end early is concealed with only an information ("concealing ... errors").
// Other warnings and notices (a reorder buffer grown, a packed stream) come
// with sound streams too and do not count.
void countDecoderError(void *context, int level, const char *format)
{
    if (level > AV_LOG_INFO || !context)
        return;
    if (level > AV_LOG_ERROR && !std::strstr(format, "conceal"))
        return;
    if (*static_cast<const AVClass *const *>(context) != avcodec_get_class())
        return;
    const auto *codecContext = static_cast<const AVCodecContext *>(context);
    if (codecContext->opaque && av_codec_is_decoder(codecContext->codec))
        static_cast<DecoderErrorCount *>(codecContext->opaque)->errors.fetch_add(1, std::memory_order_relaxed);
}

const char *baseName(const char *file)
{
    const char *slash = file ? std::strrchr(file, '/') : nullptr;
    return slash ? slash + 1 : (file ? file : "");
}

} // namespace

std::string checkText(const std::string &message, const char *condition, const char *function,
                      const char *file, int line)
{
    std::ostringstream text;
    text << message;
    if (!message.empty())
        text << "\n";
    text << "\n"
         << "    Failed assertion : " << condition << "\n"
         << "      Function       : " << function << "\n      File           : " << baseName(file)
         << "\n      Line           : " << line;
    return text.str();
}

std::string checkCodeText(const std::string &message, const char *condition, int code,
                          const char *function, const char *file, int line)
{
    std::ostringstream text;
    const std::string log = capturedFfmpegLog();
    text << message << "\n"
         << "    Failed assertion : " << condition << "\n"
         << "      ffmpeg error " << code << ": " << ffmpegErrorName(code) << "\n";
    if (!log.empty())
        text << log;
    else
        text << "\n";
    text << "      Function       : " << function << "\n      File           : " << baseName(file)
         << "\n      Line           : " << line;
    return text.str();
}

std::string argumentText(const std::string &message, const char *function, const char *file, int line)
{
    std::ostringstream text;
    text << message << "    Function: " << function << "\n    File    : " << baseName(file)
         << "\n    Line    : " << line;
    return text.str();
}

std::string ffmpegErrorName(int code)
{
    switch (code) {
    case -42: return "AVERROR_NOFMT";
    case -40: return "AVERROR_NOTSUPP";
    case -33: return "AVERROR_NUMEXPECTED";
    case -22: return "AVERROR_UNKNOWN";
    case -12: return "AVERROR_NOMEM";
    case -5: return "AVERROR_IO";
    default: return "Unrecognized ffmpeg error code.";
    }
}

void ffmpegLogCallback(void *context, int level, const char *format, va_list arguments)
{
    if (level >= AV_LOG_VERBOSE || !format)
        return;
    countDecoderError(context, level, format);
    LogCapture &c = capture();
    std::lock_guard<std::mutex> guard(c.lock);
    size_t used = 0;
    if (c.lineStart && context) {
        static const char kIndent[kIndentWidth + 1] = "                       ";
        appendToCapture(c, kIndent, kIndentWidth);
        const AVClass *cls = *static_cast<AVClass **>(context);
        const char *name = cls && cls->item_name ? cls->item_name(context) : "";
        const int n = std::snprintf(c.line, sizeof c.line, "[%s @ %p] ", name ? name : "",
                                    static_cast<const void *>(cls));
        used = n > 0 ? (static_cast<size_t>(n) < sizeof c.line ? static_cast<size_t>(n) : sizeof c.line - 1) : 0;
    }
    c.lineStart = std::strchr(format, '\n') != nullptr;
    va_list copy;
    va_copy(copy, arguments);
    const int n = std::vsnprintf(c.line + used, sizeof c.line - used, format, copy);
    va_end(copy);
    if (n > 0)
        used += static_cast<size_t>(n) < sizeof c.line - used ? static_cast<size_t>(n) : sizeof c.line - used - 1;
    appendToCapture(c, c.line, used);
}

void clearFfmpegLog()
{
    LogCapture &c = capture();
    std::lock_guard<std::mutex> guard(c.lock);
    c.length = 0;
    c.buffer[0] = '\0';
}

std::string capturedFfmpegLog()
{
    LogCapture &c = capture();
    std::lock_guard<std::mutex> guard(c.lock);
    return std::string(c.buffer, c.length);
}

void resetFfmpegLog()
{
    LogCapture &c = capture();
    std::lock_guard<std::mutex> guard(c.lock);
    std::memset(c.buffer, 0, sizeof c.buffer);
    c.length = 0;
    c.lineStart = true;
}

} // namespace VideoIO
