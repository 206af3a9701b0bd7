// The calendar of MetaMorph STK files: dates are stored as day numbers (the
// Julian Day Number less one, Gregorian from 1582-10-15 on and Julian before
// it) and times of day as milliseconds since midnight.
//
// The arithmetic is the classic astronomical one through double precision,
// truncating toward zero; it runs in 64 bits so that any 32-bit value of a
// hostile file gives some date instead of an overflow.

#include <cstdint>

#include "dstring.h"
#include "tiffstk.h"

namespace {

// Day numbers from this one on are Gregorian dates (1582-10-15 is Z = 2299161).
constexpr int64_t kFirstGregorianDay = 2299161;
// 100 x month + 10000 x year + day of 1582-10-15.
constexpr int64_t kFirstGregorianDate = 15821015;
constexpr int64_t kMillisecondsPerMinute = 60000;
constexpr int64_t kMillisecondsPerDay = 86400000;

int64_t truncated(double value)
{
    return static_cast<int64_t>(value);
}

} // namespace

StkDate julianDayToDate(uint32_t dayNumber)
{
    StkDate date;
    // Files store the day number as a signed value.
    const int64_t j = static_cast<int32_t>(dayNumber);
    if (j == 0)
        return date;
    int64_t z = j + 1;
    if (z >= kFirstGregorianDay) {
        const int64_t a = truncated((static_cast<double>(z) - 1867216.25) / 36524.25);
        z = z + 1 + a - a / 4;
    }
    const int64_t b = z > 1721423 ? z + 1524 : z + 1158;
    const int64_t c = truncated((static_cast<double>(b) - 122.1) / 365.25);
    const int64_t d = truncated(365.25 * static_cast<double>(c));
    const int64_t e = truncated(static_cast<double>(b - d) / 30.6001);
    date.day = static_cast<int32_t>(b - d - truncated(30.6001 * static_cast<double>(e)));
    date.month = static_cast<int32_t>(e < 14 ? e - 1 : e - 13);
    date.year = static_cast<int32_t>(date.month > 2 ? c - 4716 : c - 4715);
    return date;
}

uint32_t dateToJulianDay(int32_t year, int32_t month, int32_t day)
{
    int64_t y = year < 0 ? static_cast<int64_t>(year) + 1 : year;
    int64_t m = month;
    if (month <= 2) {
        y -= 1;
        m = static_cast<int64_t>(month) + 12;
    }
    int64_t g = 0;
    if (100 * m + 10000 * y + day >= kFirstGregorianDate) {
        const int64_t c = y / 100;
        g = c / 4 - c + 2;
    }
    const int64_t result = truncated(365.25 * static_cast<double>(y)) +
                           truncated(30.6001 * static_cast<double>(m + 1)) + day + g + 1720994;
    return static_cast<uint32_t>(result);
}

void divideWithRemainder(int64_t a, int64_t b, int64_t *quotient, int64_t *remainder)
{
    const int64_t q = b == 0 ? 0 : truncated(static_cast<double>(a) / static_cast<double>(b));
    if (quotient)
        *quotient = q;
    if (remainder)
        *remainder = b == 0 ? 0 : a - q * b;
}

StkTimeOfDay millisecondsToTime(uint32_t milliseconds)
{
    StkTimeOfDay time;
    int64_t totalMinutes = 0;
    int64_t rest = 0;
    divideWithRemainder(milliseconds, kMillisecondsPerMinute, &totalMinutes, &rest);
    time.hours = static_cast<int32_t>(totalMinutes / 60);
    time.minutes = static_cast<int32_t>(totalMinutes % 60);
    time.seconds = static_cast<int32_t>(rest / 1000);
    return time;
}

int64_t millisecondsBetween(uint32_t firstDay, uint32_t firstTime, uint32_t secondDay, uint32_t secondTime)
{
    int64_t milliseconds = static_cast<int64_t>(secondTime) - static_cast<int64_t>(firstTime);
    // Day numbers are signed, as in julianDayToDate; 64 bits hold any
    // difference of two of them in milliseconds.
    if (firstDay != 0 && secondDay != 0)
        milliseconds += (static_cast<int64_t>(static_cast<int32_t>(secondDay)) - static_cast<int32_t>(firstDay)) *
                        kMillisecondsPerDay;
    return milliseconds;
}

std::string julianDayText(uint32_t dayNumber)
{
    const StkDate date = julianDayToDate(dayNumber);
    return DString::format("%.4d-%.2d-%.2d", date.year, date.month, date.day);
}

std::string millisecondsText(uint32_t milliseconds)
{
    const StkTimeOfDay time = millisecondsToTime(milliseconds);
    return DString::format("%.2d:%.2d:%.2d", time.hours, time.minutes, time.seconds);
}

std::string julianDateTimeText(uint32_t dayNumber, uint32_t milliseconds)
{
    return julianDayText(dayNumber) + " " + millisecondsText(milliseconds);
}
