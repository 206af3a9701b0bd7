// The wall program's command line: whole, case-sensitive matches of the
// long and short option texts; an argument beginning with "-" that is no
// option is an unknown option; every other argument is the file name, the
// last one winning.
#include "tileviewer_options.h"

#include <gtest/gtest.h>

namespace {

// One command line and the result expected from it. Rows are filled by position, so the order of
// the fields matters; the last two have defaults and can be left out.
struct OptionCase
{
    const char *name;
    QStringList arguments;
    bool fullScreen;
    bool startServer;
    bool noControls;
    bool fullVirtual;
    bool oneInstance;
    const char *fileName;
    bool help = false;
    const char *unknownOption = "";
};

class StartOptions : public ::testing::TestWithParam<OptionCase>
{
};

// Every field is compared for every row, so an option that also switches on another one fails.
// EXPECT goes on after a mismatch and reports them all.
TEST_P(StartOptions, ParsesTheArguments)
{
    const OptionCase &row = GetParam();
    const JXStartOptions options = parseStartOptions(row.arguments);
    EXPECT_EQ(options.fullScreen, row.fullScreen);
    EXPECT_EQ(options.startServer, row.startServer);
    EXPECT_EQ(options.noControls, row.noControls);
    EXPECT_EQ(options.fullVirtual, row.fullVirtual);
    EXPECT_EQ(options.oneInstance, row.oneInstance);
    EXPECT_EQ(options.fileName, QString::fromUtf8(row.fileName));
    EXPECT_EQ(options.help, row.help);
    EXPECT_EQ(options.unknownOption, QString::fromUtf8(row.unknownOption));
}

// In last_file_wins, "-fs" and "-noc" set the first and third flag, and "b.tif" replaces "a.tif".
// In no_prefix_match both arguments are unknown and the first, "-f", is kept. After an unknown
// option a file name is still taken, as capital_letter_is_unknown shows. After "--" even "-fs" is
// a name, so full screen stays off and "-x.tif" wins as the last.
const OptionCase kCases[] = {
    {"none", {}, false, false, false, false, false, ""},
    {"long_forms", {"-fullscreen", "-startserver", "-nocontrols", "-fullvirtual", "-oneinstance"},
     true, true, true, true, true, ""},
    {"short_forms", {"-fs", "-srv", "-noc", "-fv", "-one"}, true, true, true, true, true, ""},
    {"last_file_wins", {"-fs", "-noc", "a.tif", "b.tif"}, true, false, true, false, false, "b.tif"},
    {"file_before_options", {"cells.tif", "-one"}, false, false, false, false, true, "cells.tif"},
    {"repeated_option", {"-fs", "-fs", "-fullscreen"}, true, false, false, false, false, ""},
    {"capital_letter_is_unknown", {"-Fullscreen", "a.tif"}, false, false, false, false, false, "a.tif", false,
     "-Fullscreen"},
    {"no_prefix_match", {"-f", "-fullscreens"}, false, false, false, false, false, "", false, "-f"},
    {"help", {"--help"}, false, false, false, false, false, "", true},
    {"short_help", {"-fs", "-h"}, true, false, false, false, false, "", true},
    {"dash_alone_is_a_name", {"-"}, false, false, false, false, false, "-"},
    {"names_after_double_dash", {"--", "-fs", "-x.tif"}, false, false, false, false, false, "-x.tif"},
    {"option_text_inside_a_name", {"x -fs"}, false, false, false, false, false, "x -fs"},
    {"empty_argument_is_a_name", {"a.tif", ""}, false, false, false, false, false, ""},
};

// The row's name becomes the end of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, StartOptions, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OptionCase> &info) { return std::string(info.param.name); });

} // namespace
