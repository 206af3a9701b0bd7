// The command line before Qt starts: Qt's own options, with their values,
// are set aside so that the programs can judge theirs without a display.
#include "commandline.h"

#include <gtest/gtest.h>

namespace {

// One row of the table: `arguments` is given to withoutQtOptions(), and `own` is what must come
// back, in the same order.
struct QtOptionsCase
{
    const char *name;
    QStringList arguments;
    QStringList own;
};

// An option that takes a value swallows the next argument whatever it looks like: -qwindowtitle
// -fs -one leaves -one. After an equals sign the value is already inside, so x.tif survives
// -style=fusion, and -reverse takes none, so -noc stays.
const QtOptionsCase kCases[] = {
    {"none", {}, {}},
    {"only the program's", {"-fs", "a.tif"}, {"-fs", "a.tif"}},
    {"platform and its value", {"-platform", "xcb", "-h"}, {"-h"}},
    {"two dashes", {"--platform", "offscreen", "--bogus"}, {"--bogus"}},
    {"value after an equals sign", {"-style=fusion", "-stylesheet=a.qss", "x.tif"}, {"x.tif"}},
    {"X11 display", {"-display", ":81", "-fv"}, {"-fv"}},
    {"flag without value", {"-reverse", "-noc"}, {"-noc"}},
    {"value that looks like an option", {"-qwindowtitle", "-fs", "-one"}, {"-one"}},
    {"value missing at the end", {"-fs", "-geometry"}, {"-fs"}},
    {"near misses stay", {"-platforms", "-Platform", "-styles"}, {"-platforms", "-Platform", "-styles"}},
};

TEST(CommandLine, SetsQtsOptionsAside)
{
    for (const QtOptionsCase &c : kCases)
        EXPECT_EQ(withoutQtOptions(c.arguments), c.own) << c.name;
}

TEST(CommandLine, AnswersUsageAndUnknownOptions)
{
    // Neither ending sets -1, so the check after the first call shows that exitCode is left alone
    // when the program may go on.
    int exitCode = -1;
    EXPECT_FALSE(endsAtCommandLine("jx", false, QString(), QStringLiteral("Usage\n"), &exitCode));
    EXPECT_EQ(exitCode, -1);
    testing::internal::CaptureStdout();
    // A request for the usage wins over the unknown option passed with it: standard output and
    // code 0, not standard error and code 2.
    EXPECT_TRUE(endsAtCommandLine("jx", true, QStringLiteral("--bogus"), QStringLiteral("Usage\n"), &exitCode));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Usage\n");
    EXPECT_EQ(exitCode, 0);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(endsAtCommandLine("jx", false, QStringLiteral("--bogus"), QStringLiteral("Usage\n"), &exitCode));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "jx: unknown option --bogus\nUsage\n");
    EXPECT_EQ(exitCode, 2);
}

} // namespace
