#pragma once
// The one exception of the video library and the texts it carries, the names
// of FFmpeg's error codes and the capture of FFmpeg's log, so that a failure
// text can quote what FFmpeg said while the failing call ran, and the count
// of the errors each decoder logs.
//
// A failed check throws VrRecoverableException with a text in one of three
// forms (see checkText, checkCodeText and argumentText); the video codec
// catches it at every entry point. The macros below build the text from the
// message pieces, the condition text, the function, the source file and the
// line of the check.

#include <atomic>
#include <cstdarg>
#include <exception>
#include <sstream>
#include <string>

namespace VideoIO {

// Thrown by every failed check of the reader, the writer, the settings map
// and the factory registry; what() is the whole text.
class VrRecoverableException : public virtual std::exception {
public:
    explicit VrRecoverableException(std::string text) : m_text(std::move(text)) {}
    ~VrRecoverableException() override = default;
    const char *what() const noexcept override { return m_text.c_str(); }

private:
    std::string m_text;
};

// For failures after which a video object must not be used; the reader and
// the writer release their FFmpeg resources and throw it on. Nothing in this
// library throws it.
class VrFatalError : public virtual std::exception {
public:
    explicit VrFatalError(std::string text) : m_text(std::move(text)) {}
    ~VrFatalError() override = default;
    const char *what() const noexcept override { return m_text.c_str(); }

private:
    std::string m_text;
};

// The check form: a failed condition.
std::string checkText(const std::string &message, const char *condition, const char *function,
                      const char *file, int line);
// The check form with FFmpeg code: a failed condition on an FFmpeg result;
// quotes the code, its name and the log captured since the call began.
std::string checkCodeText(const std::string &message, const char *condition, int code,
                          const char *function, const char *file, int line);
// The argument form: a refused argument.
std::string argumentText(const std::string &message, const char *function, const char *file,
                         int line);

// The name of a negative FFmpeg error code; "Unrecognized ffmpeg error code."
// for codes without one.
std::string ffmpegErrorName(int code);

// ---- log capture ----------------------------------------------------------------
// One process-wide buffer of kLogCaptureSize bytes (the text and its zero).
// FFmpeg's decoder threads log from their own threads, so every access takes
// the capture's lock.

constexpr size_t kLogCaptureSize = 16384;

// Installed into FFmpeg by initFfmpeg: appends messages more important than
// FFmpeg's verbose level to the buffer, never beyond its size, and counts a
// decoder's errors into its DecoderErrorCount.
void ffmpegLogCallback(void *context, int level, const char *format, va_list arguments);
// Empties the buffer (immediately before an FFmpeg call whose failure quotes it).
void clearFfmpegLog();
// A copy of what the buffer holds.
std::string capturedFfmpegLog();
// Zero-fills the buffer and sets the line-start flag (initFfmpeg, tests).
void resetFfmpegLog();

// The errors one decoder logged while it decoded, on whichever of its
// threads: a reader points its decoding context's `opaque` at one (frame
// threads decode on copies of the context, which keep it), and the log
// callback counts every message of information level or worse that the
// context logs (the concealment of damage is told at information level;
// an undamaged stream decodes without any). The count needs no lock.
struct DecoderErrorCount {
    std::atomic<unsigned> errors{0};
};

} // namespace VideoIO

// ---- checks ------------------------------------------------------------------------
// `condition` is the condition text of the failure, `message` a stream
// expression (pieces joined with <<; empty for none).

#define VR_MESSAGE_TEXT(message) \
    ([&]() { std::ostringstream vrMessageStream; vrMessageStream << message; return vrMessageStream.str(); }())

// Throws the check form unless ok.
#define VR_ASSERT(ok, condition, message)                                                          \
    do {                                                                                           \
        if (!(ok))                                                                                 \
            throw ::VideoIO::VrRecoverableException(::VideoIO::checkText(                          \
                VR_MESSAGE_TEXT(message), condition, __PRETTY_FUNCTION__, __FILE__, __LINE__));    \
    } while (0)

// Throws the check form with FFmpeg code when the code is negative.
#define VR_ASSERT_CODE(code, condition, message)                                                   \
    do {                                                                                           \
        const int vrCode = (code);                                                                 \
        if (vrCode < 0)                                                                            \
            throw ::VideoIO::VrRecoverableException(::VideoIO::checkCodeText(                      \
                VR_MESSAGE_TEXT(message), condition, vrCode, __PRETTY_FUNCTION__, __FILE__,        \
                __LINE__));                                                                        \
    } while (0)

// Throws the argument form.
#define VR_REFUSE_ARGUMENT(message)                                                                \
    throw ::VideoIO::VrRecoverableException(::VideoIO::argumentText(                               \
        VR_MESSAGE_TEXT(message), __PRETTY_FUNCTION__, __FILE__, __LINE__))
