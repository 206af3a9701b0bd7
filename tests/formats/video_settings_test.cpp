// The video library's common services: the settings map and its number
// conversions, the three forms of failure text, FFmpeg's error names, the
// capture of FFmpeg's log and the factory registry.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "ffmpegcodec.h"
#include "ffmpegivideo.h"
#include "ffmpegovideo.h"
#include "numericlocale.h"
#include "parse.h"
#include "registry.h"
#include "videoerror.h"

namespace {

using VideoIO::KeyValueMap;
using VideoIO::VrRecoverableException;

// The text of the exception fn throws, or "no exception".
template <typename Fn>
std::string thrownText(Fn fn)
{
    // Other exception types are not caught here, so they pass through to GoogleTest and fail the
    // running test. The text returned when nothing is thrown starts like none of the expected
    // errors, so a missing exception fails the comparison as well.
    try {
        fn();
    } catch (const VrRecoverableException &e) {
        return e.what();
    }
    return "no exception";
}

// A text shorter than the prefix is no problem: compare takes the characters there are and reports
// a difference instead of throwing.
bool startsWith(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

KeyValueMap mapOf(std::initializer_list<std::pair<const std::string, std::string>> entries)
{
    KeyValueMap kvm;
    kvm.insert(entries);
    return kvm;
}

TEST(KeyValueMap, HasKey)
{
    // A key with an empty value counts as absent, while the value 0 counts as present. Capitals
    // matter: FPS does not answer for fps.
    EXPECT_FALSE(mapOf({{"fps", ""}}).hasKey("fps"));
    EXPECT_TRUE(mapOf({{"fps", "0"}}).hasKey("fps"));
    EXPECT_FALSE(mapOf({{"FPS", "25"}}).hasKey("fps"));
    EXPECT_FALSE(KeyValueMap().hasKey("fps"));
}

TEST(KeyValueMap, ParseIntTable)
{
    struct Case {
        const char *value;
        int result;          // when error is null
        const char *error;   // expected start of the text
    };
    // The base follows the prefix: 0x1F is 16 + 15 = 31, and the leading zero of 010 makes it
    // octal, 8. Blanks before the number are skipped but one after it is an error at its position,
    // 2 in "42 ". An empty value gives 0 without an error. 2147483648 is one more than a 32-bit
    // int can hold.
    const Case cases[] = {
        {"0x1F", 31, nullptr},
        {"010", 8, nullptr},
        {" 42", 42, nullptr},
        {"-2147483648", INT32_MIN, nullptr},
        {"", 0, nullptr},
        {"2147483648", 0, "Out-of-range error when attempting to convert v's value of 2147483648 to an integer.\n"},
        {"42 ", 0, "Parse error at character 2 when attempting to convert v's value of 42  to an integer.\n"},
        {"4.5", 0, "Parse error at character 1 "},
        {"abc", 0, "Parse error at character 0 "},
    };
    for (const Case &c : cases) {
        const KeyValueMap kvm = mapOf({{"v", c.value}});
        if (!c.error) {
            EXPECT_EQ(kvm.parseInt<int>("v"), c.result) << c.value;
            continue;
        }
        // The error texts in the table are only beginnings, because the full text goes on with the
        // assertion, function, file and line of the library's source.
        const std::string text = thrownText([&] { kvm.parseInt<int>("v"); });
        EXPECT_TRUE(startsWith(text, c.error)) << c.value << ": " << text;
    }
    EXPECT_NE(thrownText([] { mapOf({{"v", "42 "}}).parseInt<int>("v"); }).find(
                  "    Failed assertion : *errLoc == '\\0'\n      Function       : "),
              std::string::npos);
}

TEST(KeyValueMap, ParseFloatTable)
{
    struct Case {
        const char *value;
        double result;
        const char *error;
    };
    // The largest double is about 1.8e308 and the smallest above zero about 4.9e-324, so 1e400 and
    // 1e-400 are out of range at either end. Of the two overflows only the positive one is
    // expected to throw; the negative one returns minus infinity.
    const Case cases[] = {
        {" 25", 25, nullptr},
        {"", 0, nullptr},
        {"-1e400", -HUGE_VAL, nullptr},
        {"25fps", 0, "Invalid character at position 2 in \"25fps\" when attempting to extract a double value.\n"},
        {"1e400", 0, "Overflow error in parsing \"1e400\".\n"},
        {"1e-400", 0, "Underflow error in parsing \"1e-400\".\n"},
    };
    for (const Case &c : cases) {
        const KeyValueMap kvm = mapOf({{"v", c.value}});
        if (!c.error) {
            EXPECT_EQ(kvm.parseFloat<double>("v"), c.result) << c.value;
            continue;
        }
        const std::string text = thrownText([&] { kvm.parseFloat<double>("v"); });
        EXPECT_TRUE(startsWith(text, c.error)) << c.value << ": " << text;
    }
}

TEST(KeyValueMap, ParseFloatIgnoresTheNumericLocale)
{
    // German writes the decimal sign as a comma. A conversion that follows LC_NUMERIC, as strtod
    // does, would stop at the point and read 29. The object is named so that it lives until the
    // end of the test, past the parse.
    const GermanNumericLocale german;
    if (!german.isSet())
        GTEST_SKIP() << "no German locale installed to set LC_NUMERIC to";
    EXPECT_EQ(mapOf({{"fps", "29.97"}}).parseFloat<double>("fps"), 29.97);
}

TEST(KeyValueMap, IntPairParse)
{
    // These start values are unlike anything parsed below, so they show that a call finding
    // neither key returns false and leaves both outputs untouched.
    int a = 7;
    int b = 8;
    EXPECT_FALSE(KeyValueMap().intPairParse("n", a, "d", b));
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 8);
    EXPECT_TRUE(mapOf({{"n", "30000"}, {"d", "1001"}}).intPairParse("n", a, "d", b));
    EXPECT_EQ(a, 30000);
    EXPECT_EQ(b, 1001);
    // Each round supplies just one key of the pair; the message is the same whichever is missing.
    for (const char *present : {"n", "d"}) {
        const std::string text = thrownText([&] { mapOf({{present, "1"}}).intPairParse("n", a, "d", b); });
        EXPECT_TRUE(startsWith(text, "Either both or neither of \"n\" and \"d\" must be supplied.\n")) << text;
    }
    // Both bad: the first one's fault is the one reported.
    const std::string text = thrownText([&] { mapOf({{"n", "x"}, {"d", "y"}}).intPairParse("n", a, "d", b); });
    EXPECT_NE(text.find("n's value of x"), std::string::npos) << text;
}

TEST(VideoError, TextForms)
{
    struct Case {
        const char *name;
        std::string text;
        std::string expected;
    };
    // checkCodeText puts the captured FFmpeg log into its text, so messages left by an earlier
    // test would break the "empty log" case.
    VideoIO::clearFfmpegLog();
    // The first case passes dir/file.cpp and expects file.cpp: the directory is dropped from the
    // text.
    const Case cases[] = {
        {"check, message", VideoIO::checkText("m", "c", "f()", "dir/file.cpp", 7),
         "m\n\n    Failed assertion : c\n      Function       : f()\n      File           : file.cpp\n"
         "      Line           : 7"},
        {"check, no message", VideoIO::checkText("", "isOpen()", "f()", "file.cpp", 7),
         "\n    Failed assertion : isOpen()\n      Function       : f()\n      File           : file.cpp\n"
         "      Line           : 7"},
        {"code, empty log", VideoIO::checkCodeText("m", "c", -22, "f()", "file.cpp", 7),
         "m\n    Failed assertion : c\n      ffmpeg error -22: AVERROR_UNKNOWN\n\n"
         "      Function       : f()\n      File           : file.cpp\n      Line           : 7"},
        {"argument", VideoIO::argumentText("Unrecognnized argument name: colour", "f()", "file.cpp", 7),
         "Unrecognnized argument name: colour    Function: f()\n    File    : file.cpp\n    Line    : 7"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.text, c.expected) << c.name;
    EXPECT_EQ(VideoIO::ffmpegErrorName(-5), "AVERROR_IO");
    EXPECT_EQ(VideoIO::ffmpegErrorName(-42), "AVERROR_NOFMT");
    EXPECT_EQ(VideoIO::ffmpegErrorName(-1), "Unrecognized ffmpeg error code.");
}

TEST(VideoError, ClosedReaderAccessor)
{
    // A reader that never opened a file answers in three ways: width() throws an assertion without
    // a message, hence the leading line break, next() throws a message of its own, and fps()
    // returns minus infinity without throwing.
    VideoIO::FfmpegIVideo reader;
    const std::string text = thrownText([&] { reader.width(); });
    EXPECT_TRUE(startsWith(text, "\n    Failed assertion : isOpen()\n      Function       : ")) << text;
    EXPECT_TRUE(startsWith(thrownText([&] { reader.next(); }), "No video file is open.\n\n"));
    EXPECT_TRUE(std::isinf(reader.fps()) && reader.fps() < 0);
}

// A context as FFmpeg's logging sees one: a pointer to its class first.
struct LoggingContext {
    const AVClass *cls;
};

const char *contextName(void *)
{
    return "tester";
}

// Hands the message straight to the callback, which takes a va_list, so the result does not depend
// on which callback FFmpeg has installed.
void logTo(void *context, int level, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    VideoIO::ffmpegLogCallback(context, level, format, arguments);
    va_end(arguments);
}

TEST(VideoError, LogCapture)
{
    VideoIO::initFfmpeg();
    AVClass cls = {};
    cls.class_name = "tester";
    cls.item_name = contextName;
    LoggingContext context{&cls};
    char address[64];
    // The prefix is expected to carry the address of the class, not of the context. Printing it
    // with %p here gives it the platform's own form.
    std::snprintf(address, sizeof address, "%p", static_cast<const void *>(&cls));
    const std::string prefix = std::string(23, ' ') + "[tester @ " + address + "] ";

    VideoIO::resetFfmpegLog();
    // "second " ends without a line break, so "goes on" continues that line and gets no second
    // prefix. Debug and verbose messages are dropped, and a message without a context has no
    // prefix.
    logTo(&context, AV_LOG_WARNING, "first %d\n", 1);
    logTo(&context, AV_LOG_INFO, "second ");
    logTo(&context, AV_LOG_INFO, "goes on\n");
    logTo(&context, AV_LOG_DEBUG, "never\n");
    logTo(&context, AV_LOG_VERBOSE, "never\n");
    logTo(nullptr, AV_LOG_ERROR, "bare\n");
    EXPECT_EQ(VideoIO::capturedFfmpegLog(), prefix + "first 1\n" + prefix + "second goes on\nbare\n");

    VideoIO::clearFfmpegLog();
    // 30 messages of 1000 characters make 30000, more than the log keeps. The check is on the
    // length, 16383, not on which part of the text remains.
    const std::string thousand(1000, 'x');
    for (int i = 0; i < 30; ++i)
        logTo(nullptr, AV_LOG_ERROR, "%s", thousand.c_str());
    EXPECT_EQ(VideoIO::capturedFfmpegLog().size(), 16383u);
    VideoIO::clearFfmpegLog();
}

TEST(VideoRegistry, Factories)
{
    // The codec's file installs both factories before main; every program
    // of the format layer links it through the registry.
    ASSERT_NE(ffmpegCodecHeader(), nullptr);
    // The unique_ptr deletes the created object. The dynamic_cast checks two things at once, as it
    // gives null both for a null pointer and for another type.
    std::unique_ptr<VideoIO::IVideo> reader(VideoIO::iVideoManager()->createVideo());
    EXPECT_NE(dynamic_cast<VideoIO::FfmpegIVideo *>(reader.get()), nullptr);
    std::unique_ptr<VideoIO::OVideo> writer(VideoIO::oVideoManager()->createVideo());
    EXPECT_NE(dynamic_cast<VideoIO::FfmpegOVideo *>(writer.get()), nullptr);
    EXPECT_EQ(VideoIO::oVideoManager()->codecNames().count("mpeg4"), 1u);
    EXPECT_EQ(VideoIO::ffmpegVideoDecoders().count("h264"), 1u);
    EXPECT_EQ(VideoIO::ffmpegInputFormatNames().count("avi"), 1u);
    EXPECT_EQ(VideoIO::ffmpegOutputFormats().count("matroska"), 1u);
    EXPECT_EQ(VideoIO::ffmpegProtocols().count("file"), 1u);

    // The setter returns the manager it replaces. It must be put back below, or later calls of
    // iVideoManager() in this process would throw. The check in between is an EXPECT, which does
    // not leave the test early and skip that step.
    VideoIO::VideoManager<VideoIO::IVideo> *installed = VideoIO::setIVideoManager(nullptr);
    EXPECT_TRUE(startsWith(thrownText([] { VideoIO::iVideoManager(); }),
                           "iVideoManager is NULL\n\n    Failed assertion : ivm != 0\n"));
    VideoIO::setIVideoManager(installed);
}

} // namespace
