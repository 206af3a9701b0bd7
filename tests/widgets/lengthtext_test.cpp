// Lengths as the scale bar writes them: the prefix that makes the number
// read, three significant digits, and the cases beyond the prefixes.
#include "lengthtext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct LengthCase
{
    const char *name;
    double length;
    const char *unit;
    const char *expected;
};

const LengthCase kCases[] = {
    {"plain micrometres", 56, "um", "56 um"},
    {"long number becomes millimetres", 11750, "um", "11.8 mm"},
    {"101.85 keeps three digits", 101.85, "um", "102 um"},
    {"AFM pixels read in nanometres", 0.29, "um", "290 nm"},
    {"picometres", 0.000127, "um", "127 pm"},
    {"tiny pixels still read", 1.27e-10, "um", "127 am"},
    {"below the smallest prefix", 1.27e-14, "um", "0.0127 am"},
    {"far below it", 1e-320, "um", "1e-308 am"},
    {"rounding carries to the next prefix", 999.7, "um", "1 mm"},
    {"rounding at the largest prefix stays", 999.7, "km", "1000 km"},
    {"metres", 2500, "mm", "2.5 m"},
    {"kilometres and beyond", 1e300, "um", "1e+291 km"},
    {"another spelling of micrometres", 0.5, "\u00b5m", "500 nm"},
    {"centimetres are read", 3, "cm", "30 mm"},
    {"exactly one", 1, "nm", "1 nm"},
    {"zero keeps its unit", 0, "um", "0 um"},
    {"unknown unit keeps its unit", 11750, "px", "11800 px"},
    {"unknown unit, small", 0.0012345, "s", "0.00123 s"},
    {"unknown unit, tiny", 1.27e-12, "s", "1.27e-12 s"},
    {"no unit", 2.5, "", "2.5"},
    {"infinite", std::numeric_limits<double>::infinity(), "um", ""},
    {"not a number", std::numeric_limits<double>::quiet_NaN(), "um", ""},
};

} // namespace

TEST(LengthText, ReadsInTheFittingPrefix)
{
    for (const LengthCase &c : kCases) {
        EXPECT_EQ(readableLength(c.length, QString::fromUtf8(c.unit)).toStdString(), std::string(c.expected))
            << c.name;
    }
}

// What a line drawn for the text must measure: the text's own number in the
// caller's unit, so writing it again gives the same text, and it differs
// from the length by no more than three digits' rounding.
TEST(LengthText, WrittenLengthIsWhatTheTextStates)
{
    for (const LengthCase &c : kCases) {
        const QString unit = QString::fromUtf8(c.unit);
        const double written = writtenLength(c.length, unit);
        if (!std::isfinite(c.length)) {
            EXPECT_FALSE(std::isfinite(written)) << c.name;
            continue;
        }
        EXPECT_EQ(readableLength(written, unit).toStdString(), std::string(c.expected)) << c.name;
        EXPECT_LE(std::abs(written - c.length), 0.005 * std::abs(c.length)) << c.name;
    }
    EXPECT_DOUBLE_EQ(writtenLength(11750, QStringLiteral("um")), 11800);
    EXPECT_DOUBLE_EQ(writtenLength(12345.7, QStringLiteral("um")), 12300);
    EXPECT_DOUBLE_EQ(writtenLength(999.7, QStringLiteral("um")), 1000);
    EXPECT_DOUBLE_EQ(writtenLength(0.0026 * 112, QStringLiteral("um")), 0.291);
    EXPECT_DOUBLE_EQ(writtenLength(11750, QStringLiteral("px")), 11800);
}
