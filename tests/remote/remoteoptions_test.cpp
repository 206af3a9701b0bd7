// The remote's command line: "-connect" anywhere, usage on request, and an
// argument beginning with "-" that is no option is an unknown option.
#include "remoteoptions.h"

#include <gtest/gtest.h>

namespace {

struct RemoteOptionCase
{
    const char *name;
    QStringList arguments;
    bool connect;
    bool help;
    // With several unknown options the first one is expected: "--connect" ahead of "--bogus".
    const char *unknownOption;
};

// Flags are independent, so "-connect" with "-h" sets both. A "--" ends the options: the
// "-connect" after it leaves connect false. Matching is case-sensitive, hence the "-Connect" row.
const RemoteOptionCase kCases[] = {
    {"none", {}, false, false, ""},
    {"connect", {"-connect"}, true, false, ""},
    {"connect after a name", {"notes.txt", "-connect"}, true, false, ""},
    {"help", {"--help"}, false, true, ""},
    {"short help", {"-connect", "-h"}, true, true, ""},
    {"capital letter is unknown", {"-Connect"}, false, false, "-Connect"},
    {"two dashes are unknown", {"--connect", "--bogus"}, false, false, "--connect"},
    {"names are ignored", {"wall", "-"}, false, false, ""},
    {"nothing after a double dash", {"--", "-connect", "--bogus"}, false, false, ""},
};

TEST(RemoteOptions, ParsesTheArguments)
{
    for (const RemoteOptionCase &c : kCases) {
        const JXRemoteOptions options = parseRemoteOptions(c.arguments);
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
        // name tells which row failed.
        EXPECT_EQ(options.connect, c.connect) << c.name;
        EXPECT_EQ(options.help, c.help) << c.name;
        EXPECT_EQ(options.unknownOption, QString::fromUtf8(c.unknownOption)) << c.name;
    }
    // Only the first line is pinned, so the option list below it can change without breaking this
    // test.
    EXPECT_TRUE(remoteOptionsHelp().startsWith(QLatin1String("Usage: jxremote [options]\n")));
}

} // namespace
