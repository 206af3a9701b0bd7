#include "lengthtext.h"

#include <QLatin1String>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

struct Prefix
{
    const char *unit;
    int exponent; // of ten, in metres
};

// From the smallest; "um" is how the rest of the program writes micrometres.
const Prefix kPrefixes[] = {{"am", -18}, {"fm", -15}, {"pm", -12}, {"nm", -9},
                            {"um", -6},  {"mm", -3},  {"m", 0},    {"km", 3}};
// Other spellings a caller may hand in; read, never written.
const Prefix kOtherSpellings[] = {{"\u00b5m", -6}, {"\u03bcm", -6}, {"cm", -2}};

constexpr int kSignificantDigits = 3;
// Numbers in [kPlainLow, kPlainHigh) are written without an exponent.
constexpr double kPlainLow = 1e-3;
constexpr double kPlainHigh = 1e6;

bool metricExponent(const QString &unit, int *exponent)
{
    for (const Prefix &prefix : kPrefixes) {
        if (unit == QLatin1String(prefix.unit)) {
            *exponent = prefix.exponent;
            return true;
        }
    }
    for (const Prefix &prefix : kOtherSpellings) {
        if (unit == QString::fromUtf8(prefix.unit)) {
            *exponent = prefix.exponent;
            return true;
        }
    }
    return false;
}

// Rounded to the significant digits, so that 999.7 is seen as 1000 before a
// prefix is chosen.
double rounded(double value)
{
    return QString::number(value, 'g', kSignificantDigits).toDouble();
}

QString number(double value)
{
    const double magnitude = std::abs(value);
    if (magnitude != 0 && (magnitude < kPlainLow || magnitude >= kPlainHigh))
        return QString::number(value, 'g', kSignificantDigits);
    // Three significant digits without trailing zeros: 56, 2.5, 0.29.
    const int whole = magnitude == 0 ? 1 : int(std::floor(std::log10(magnitude))) + 1;
    const int decimals = std::max(0, kSignificantDigits - whole);
    QString text = QString::number(value, 'f', decimals);
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text;
}

QString joined(const QString &value, const QString &unit)
{
    return unit.isEmpty() ? value : value + QLatin1Char(' ') + unit;
}

// A length as it is written: its rounded number and the unit of that number.
struct WrittenLength
{
    double value = 0;
    QString unit;
    // Powers of ten from the written unit to the given one; 0 when the unit
    // is the given one.
    int shift = 0;
};

WrittenLength written(double length, const QString &unit)
{
    int exponent = 0;
    if (length == 0 || !metricExponent(unit, &exponent))
        return {rounded(length), unit, 0};

    // Metres would underflow for the smallest lengths a double holds; the
    // exponent is kept apart instead.
    const double magnitude = std::abs(length);
    const int decade = int(std::floor(std::log10(magnitude))) + exponent;
    const Prefix *chosen = &kPrefixes[0];
    for (const Prefix &prefix : kPrefixes) {
        if (prefix.exponent <= decade)
            chosen = &prefix;
    }
    double value = rounded(length * std::pow(10.0, exponent - chosen->exponent));
    // Rounding may carry into the next prefix (999.7 um is 1 mm).
    if (std::abs(value) >= 1000 && chosen != &kPrefixes[std::size(kPrefixes) - 1]) {
        ++chosen;
        value = rounded(value / std::pow(10.0, chosen->exponent - (chosen - 1)->exponent));
    }
    return {value, QLatin1String(chosen->unit), chosen->exponent - exponent};
}

} // namespace

QString readableLength(double length, const QString &unit)
{
    if (!std::isfinite(length))
        return QString();
    const WrittenLength text = written(length, unit);
    return joined(number(text.value), text.unit);
}

double writtenLength(double length, const QString &unit)
{
    if (!std::isfinite(length))
        return length;
    const WrittenLength text = written(length, unit);
    return text.value * std::pow(10.0, text.shift);
}
