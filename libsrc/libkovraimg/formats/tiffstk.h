#pragma once
// Internals of the MetaMorph STK reader shared by its files: the record the
// open fills from the UIC1-4 tables (tiffstk_parse.cpp), the plane reader
// (tiffstk_read.cpp), the metadata keys and page dates (tiffstk_metadata.cpp)
// and the calendar of the stored day numbers (tiffstk_calendar.cpp). The
// hooks that join them to the TIFF codec are in tiffvariant_stk.cpp.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tiffinternal.h"

constexpr uint16_t kTagStkUic1 = 33628;
constexpr uint16_t kTagStkUic2 = 33629;
constexpr uint16_t kTagStkUic3 = 33630;
constexpr uint16_t kTagStkUic4 = 33631;

// UIC1 ids below this one are kept (0 to 45); every other id is ignored.
constexpr uint32_t kStkUic1IdCount = 46;

// A numerator and denominator as stored; both are taken as signed 32-bit
// values when divided.
struct StkRational {
    uint32_t numerator = 0;
    uint32_t denominator = 1;
};

// What an STK file says about its planes and its acquisition, filled once at
// open and only read afterwards.
struct StkInfo : TiffVariantInfo {
    // Strips of one plane, and the first directory's strip tables, which
    // hold planeCount x stripsPerPlane entries on a compressed file.
    uint32_t stripsPerPlane = 0;
    std::vector<uint64_t> stripOffsets;
    std::vector<uint64_t> stripByteCounts;
    uint32_t planeCount = 0;
    uint32_t zsize = 1;
    uint32_t tsize = 1;

    // UIC1 values by id: the datum (or, for ids 42 to 45, the word read at
    // its offset) in `words`; the pair read at the offset for the rational
    // ids and for the day number and milliseconds of ids 16 and 17 in
    // `rationals`; the texts of ids 6, 7 and 25 in `texts`.
    std::array<uint32_t, kStkUic1IdCount> words{};
    std::array<StkRational, kStkUic1IdCount> rationals{};
    std::array<std::optional<std::string>, kStkUic1IdCount> texts;

    // Per plane: sized planeCount once the table that holds them was read
    // whole, empty otherwise (as if every plane had the default, 0 or 0/1).
    std::vector<StkRational> uic3Rationals;
    std::vector<StkRational> zDistance;
    std::vector<uint32_t> planeDate;
    std::vector<uint32_t> planeTime;
    std::vector<uint32_t> planeDate2;  // kept as read, never used
    std::vector<uint32_t> planeTime2;
    std::vector<StkRational> stagePositionX;
    std::vector<StkRational> stagePositionY;
    std::vector<StkRational> cameraSensorX;
    std::vector<StkRational> cameraSensorY;
    std::vector<StkRational> stagePositionZ;
    std::vector<uint32_t> stagePositionZValid;
};

// Named UIC1 ids that other files than the parser look at.
enum StkUic1Id : uint32_t {
    StkIdSpatialCalibration = 3,
    StkIdXCalibration = 4,
    StkIdYCalibration = 5,
    StkIdCalibrationUnits = 6,
    StkIdName = 7,
};

// The STK record of an open STK state; null for any other state.
const StkInfo *stkInfo(const TiffCodecState &state);

// ---- open (tiffstk_parse.cpp) ----------------------------------------------------------

// The plane count: the 32-bit entry count of UIC2, else of UIC3, else of
// UIC4, in the first directory of the own chain; 0 when none is there.
uint32_t stkPlaneCount(const TiffIfdChain &chain);
// Fills `stk` from the first directory. 0, or 1 with the reason in *why
// when the plane count is 0 or cannot come from the file (a UIC2 or UIC3
// block that the file does not hold, more planes than bytes). A private
// block that cannot be read otherwise leaves its defaults.
int parseStkInfo(TiffCodecState &state, StkInfo &stk, std::string *why);
// True when the first z distance is a positive ratio: the planes are a Z
// series rather than a time series.
bool stkIsZSeries(const StkInfo &stk);

// ---- planes (tiffstk_read.cpp) -------------------------------------------------------------

// Reads plane `h->pageNumber` into the allocated planes of the bitmap. 0, or
// 1 with the reason reported (unsupported layout, data outside the file or
// the strip tables, a decode error, an abort); what was not read stays 0.
int readStkPlane(TiffCodecState &state, CodecHandle *h, ImageBitmap *bitmap);

// ---- metadata (tiffstk_metadata.cpp) ---------------------------------------------------

// Adds the page dates as one group-5 tag (33629, ASCII) for group 5 or any
// group and answers 0; 1 for other groups.
int stkReadTags(const TiffCodecState &state, CodecHandle *h, uint32_t group);
// The STK keys; nothing when the first directory has no UIC1.
void stkMetadata(const TiffCodecState &state, DTagMap &map);
// Every entry equal to the first (true for an empty list).
bool allRationalsEqual(const std::vector<StkRational> &values);
bool allWordsEqual(const std::vector<uint32_t> &values);
// The keys of one per-plane rational list under baseKey: planes at 0/x or
// x/0 are skipped; identical values give the base key alone, differing ones
// baseKey + "_planes/%d" for each plane and the base key with plane 0's.
void addPlaneRationalKeys(const std::vector<StkRational> &values, const std::string &baseKey,
                          DTagMap &map);
// The line starting at *position without its carriage returns; *position
// moves past the line and its line feed.
std::string textLineAt(const std::string &text, size_t *position);

// ---- calendar (tiffstk_calendar.cpp) ---------------------------------------------------
// Day numbers are Julian Day Numbers less one (2299160 is 1582-10-15, the
// first Gregorian day); 0 is no date. Times are milliseconds since midnight.

struct StkDate {
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
};

struct StkTimeOfDay {
    int32_t hours = 0;
    int32_t minutes = 0;
    int32_t seconds = 0;
};

// Day 0 gives 0000-00-00.
StkDate julianDayToDate(uint32_t dayNumber);
// The inverse of julianDayToDate for dates from 4713 BC on.
uint32_t dateToJulianDay(int32_t year, int32_t month, int32_t day);
StkTimeOfDay millisecondsToTime(uint32_t milliseconds);
// Milliseconds from the first date and time to the second (negative when the
// second is earlier). Days count only when both dates are present; otherwise
// both times are taken as of one day.
int64_t millisecondsBetween(uint32_t firstDay, uint32_t firstTime, uint32_t secondDay, uint32_t secondTime);
// a / b truncated and a mod b; 0 and 0 for b = 0.
void divideWithRemainder(int64_t a, int64_t b, int64_t *quotient, int64_t *remainder);
// "%.4d-%.2d-%.2d", "%.2d:%.2d:%.2d", and both joined by a space.
std::string julianDayText(uint32_t dayNumber);
std::string millisecondsText(uint32_t milliseconds);
std::string julianDateTimeText(uint32_t dayNumber, uint32_t milliseconds);
