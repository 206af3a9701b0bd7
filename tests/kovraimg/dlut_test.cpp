/*
 * Checks a lookup table of doubles that is built from an input and an output histogram and then
 * applied to samples or to another histogram. The usual path is to describe both sides with
 * DHistogram, let a generator chosen by index or by pointer fill the table, and compare value(),
 * apply() or mapHistogram() with known numbers. The generators are also run in their byte form
 * through byteTable on the same counts, which shows where a stored fraction is lost. For the apply
 * tests, lowMiddleHigh, probeTable and expectedOutput must agree on one order: first entry, a
 * middle one, last entry.
 */
#include "dlut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Compares unequal to everything, itself included, so the tests look at what this entry turns into
// and never compare with it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds an unsigned histogram in which bins that are not listed keep a count of 0.
DHistogram withCounts(unsigned depth, const std::vector<std::pair<int, uint64_t>> &counts)
{
    DHistogram h(depth, 1);
    for (const auto &c : counts)
        h.setBinCount(c.first, c.second);
    return h;
}

// Runs a generator in its byte form. The table length and the number of output levels are separate
// arguments, so a 65536-entry table can still be scaled to 256 levels.
std::vector<uint8_t> byteTable(void (*fill)(const DHistogram &, std::vector<uint8_t> &, unsigned,
                                            void *),
                               const DHistogram &h, size_t length, unsigned levels)
{
    // Prefilled with 0, so an entry the generator leaves alone also reads as 0.
    std::vector<uint8_t> t(length, 0);
    fill(h, t, levels, nullptr);
    return t;
}

TEST(DLut, DefaultTable)
{
    DLut lut;
    EXPECT_TRUE(lut.table().empty());
    EXPECT_EQ(lut.generator(), &linearFullRangeGenerator);
    EXPECT_EQ(lut.input().depth(), 0u);
    EXPECT_EQ(lut.input().pixelType(), 1u);
    EXPECT_TRUE(lut.input().bins().empty());
    EXPECT_EQ(lut.output().defaultBins(), 256);
    uint8_t in = 3, out = 9;
    // The table has no entries to read, so the call fails and out must keep its 9.
    EXPECT_FALSE(lut.apply(&in, &out, 1));
    EXPECT_EQ(out, 9);
}

// Full range spreads the table evenly over the levels: entry i is i * (levels - 1) / (entries -
// 1). With 256 entries and 256 levels this is the identity.
TEST(DLut, FullRangeGenerator)
{
    DLut identity(DHistogram(8, 1), DHistogram(8, 1));
    ASSERT_EQ(identity.table().size(), 256u);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(identity.value(i), i);
    std::vector<uint8_t> src(256), dst(256, 0);
    // The samples run downwards, so an apply that copied the table in order instead of looking up
    // each sample would fail.
    for (int i = 0; i < 256; ++i)
        src[i] = uint8_t(255 - i);
    ASSERT_TRUE(identity.apply(src.data(), dst.data(), src.size()));
    EXPECT_EQ(dst, src);

    DLut wide(DHistogram(16, 1), DHistogram(8, 1), 0);
    EXPECT_EQ(wide.value(65535), 255.0);
    // 32768 * 255 / 65535 = 127.5019...; the table of doubles keeps the fraction, the byte form
    // below cuts it to 127.
    EXPECT_EQ(wide.value(32768), 127.50194552529183);
    EXPECT_EQ(byteTable(fillLinearFullRange, DHistogram(16, 1), 65536, 256)[32768], 127);

    // A table of one entry: 0, not 0 / 0.
    std::vector<double> one(1, 5.0);
    // The entry starts at 5, so a 0 afterwards must have been written by the generator.
    linearFullRangeGenerator(DHistogram(8, 1), one, 256, nullptr);
    EXPECT_EQ(one[0], 0.0);
    EXPECT_EQ(byteTable(fillLinearFullRange, DHistogram(8, 1), 1, 256)[0], 0);
}

// The used bins 10 to 20 are stretched over the output with the factor levels / (last - first) =
// 256 / 10 = 25.6, then clamped to 0 .. 255. Bin 15 gives 5 * 25.6 = 128; bin 20 would give 256
// and is held at 255.
TEST(DLut, DataRangeGenerator)
{
    std::vector<std::pair<int, uint64_t>> counts;
    for (int i = 10; i <= 20; ++i)
        counts.push_back({i, 3});
    const DHistogram h = withCounts(8, counts);
    const DLut lut(h, DHistogram(8, 1), 1);
    const std::vector<uint8_t> bytes = byteTable(fillLinearDataRange, h, 256, 256);
    for (int i : {0, 9, 10})
        EXPECT_EQ(lut.value(i), 0.0) << i;
    EXPECT_EQ(lut.value(15), 128.0);
    EXPECT_EQ(lut.value(11), 25.6);   // clamped, not truncated
    for (int i : {20, 21, 255})
        EXPECT_EQ(lut.value(i), 255.0) << i;
    EXPECT_EQ(bytes[9], 0);
    // The byte form drops the fraction of 25.6.
    EXPECT_EQ(bytes[11], 25);
    EXPECT_EQ(bytes[15], 128);
    EXPECT_EQ(bytes[20], 255);
}

// The 3 outlying counts at bins 0 and 255, out of 1253, must not widen the range. It shrinks to 5
// .. 9, so the factor is 256 / 4 = 64 and bin 7 gives 2 * 64 = 128. Under the plain data range the
// same bin would land near 7.
TEST(DLut, ToleranceGenerator)
{
    std::vector<std::pair<int, uint64_t>> counts = {{0, 2}, {255, 1}};
    for (int i = 5; i <= 9; ++i)
        counts.push_back({i, 250});
    const DHistogram h = withCounts(8, counts);
    const DLut lut(h, DHistogram(8, 1), 2);
    const std::vector<uint8_t> bytes = byteTable(fillLinearDataTolerance, h, 256, 256);
    EXPECT_EQ(lut.value(0), 0.0);
    EXPECT_EQ(lut.value(5), 0.0);
    EXPECT_EQ(lut.value(7), 128.0);
    EXPECT_EQ(lut.value(9), 255.0);
    EXPECT_EQ(lut.value(255), 255.0);
    EXPECT_EQ(bytes[5], 0);
    EXPECT_EQ(bytes[7], 128);
    EXPECT_EQ(bytes[9], 255);
}

// The entries follow the running total of the counts, less the count of bin 0. Totals 1, 2, 3, 4
// become 0, 1, 2, 3 out of 3, and times 255 that is 0, 85, 170, 255.
TEST(DLut, EqualizedGenerator)
{
    const DHistogram four = withCounts(2, {{0, 1}, {1, 1}, {2, 1}, {3, 1}});
    const DLut lut(four, DHistogram(8, 1), 3);
    EXPECT_EQ(lut.table(), (std::vector<double>{0, 85, 170, 255}));
    EXPECT_EQ(byteTable(fillLinearEqualized, four, 4, 256), (std::vector<uint8_t>{0, 85, 170, 255}));

    // One used bin at 0: the table is not written.
    const DHistogram single = withCounts(8, {{0, 40}});
    const DLut flat(single, DHistogram(8, 1), 3);
    // The zeros are what the new table held before the generator ran, not values it computed.
    for (double v : flat.table())
        ASSERT_EQ(v, 0.0);
    // Filled with 7 because an untouched table of zeros could not be told from one overwritten
    // with zeros.
    std::vector<uint8_t> previous(256, 7);
    fillLinearEqualized(single, previous, 256, nullptr);
    EXPECT_EQ(previous, std::vector<uint8_t>(256, 7));

    // A table longer than the histogram reads the missing counts as 0.
    std::vector<double> longer(8, 0.0);
    // The running total reaches its maximum at bin 3 and stays there, so entries 3 to 7 all hold
    // the top level.
    linearEqualizedGenerator(four, longer, 256, nullptr);
    EXPECT_EQ(longer[3], 255.0);
    EXPECT_EQ(longer[7], 255.0);
}

// Without counts there is no first or last used bin, and the generators fall back differently:
// data range gives the index itself, tolerance spans all 256 bins with the factor 256 / 255, and
// equalizing leaves the zeros in place.
TEST(DLut, GeneratorsOnEmptyCounts)
{
    const DHistogram empty(8, 1);
    EXPECT_EQ(DLut(empty, DHistogram(8, 1), 1).value(37), 37.0);     // identity
    EXPECT_EQ(DLut(empty, DHistogram(4, 1), 1).value(37), 15.0);     // clamped to L - 1
    EXPECT_EQ(DLut(empty, DHistogram(8, 1), 2).value(37), 37.0 * 256 / 255);
    EXPECT_EQ(DLut(empty, DHistogram(8, 1), 3).value(37), 0.0);

    // Zero levels (an output without bins) give no NaN entries either.
    const DHistogram one = withCounts(8, {{4, 1}});
    // With a single used bin the range is zero wide while the level count is zero too, which is
    // where a 0 / 0 could arise.
    for (void (*fill)(const DHistogram &, std::vector<uint8_t> &, unsigned, void *) :
         {fillLinearDataRange, fillLinearDataTolerance}) {
        EXPECT_EQ(byteTable(fill, one, 256, 0)[200], 0);
    }
    // A depth of 0 makes an output without bins, so the level count passed on is 0.
    const DLut none(one, DHistogram(0, 1), 1);
    for (double v : none.table())
        ASSERT_EQ(v, 0.0);
}

// init can replace the histograms, the generator and the table of an existing object; these steps
// reuse one object, so each check also depends on the calls before it.
TEST(DLut, InitByIndexAndFunction)
{
    const DHistogram h = withCounts(8, {{10, 1}, {20, 1}});
    DLut lut;
    lut.init(h, DHistogram(8, 1), 7);   // unknown index keeps full range
    EXPECT_EQ(lut.generator(), &linearFullRangeGenerator);
    EXPECT_EQ(lut.value(100), 100.0);
    lut.init(h, DHistogram(8, 1), 1);
    // The generator in place is data range by now, so this shows that an unknown index keeps the
    // current generator and does not go back to full range.
    lut.init(h, DHistogram(8, 1), -1);
    EXPECT_EQ(lut.generator(), &linearDataRangeGenerator);
    EXPECT_EQ(lut.value(15), 128.0);

    // A null generator still takes over both histograms and sizes the table from the input bins,
    // but the entries stay 0. MapHistogram below uses this to start from a blank table.
    lut.init(h, DHistogram(8, 1), LutGeneratorProc(nullptr));
    EXPECT_EQ(lut.table().size(), 256u);
    EXPECT_EQ(lut.value(100), 0.0);
    EXPECT_EQ(lut.input().binCount(10), 1u);
    EXPECT_EQ(lut.output().depth(), 8u);

    // Indices 0 to 3 are the valid ones; a null result tells the caller that the index is unknown.
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(lutGenerator(i), nullptr);
    EXPECT_EQ(lutGenerator(4), nullptr);
}

// setTable works without histograms. Reads outside the table give 0 and writes outside it are
// ignored, so neither needs a bounds check by the caller.
TEST(DLut, TableAccess)
{
    DLut lut;
    std::vector<uint8_t> bytes(256);
    // The XOR changes every index, so a table left as the identity would be noticed.
    for (int i = 0; i < 256; ++i)
        bytes[i] = uint8_t(i ^ 0x5A);
    lut.setTable(bytes);
    ASSERT_EQ(lut.table().size(), 256u);
    EXPECT_EQ(lut.value(3), double(3 ^ 0x5A));
    EXPECT_EQ(lut.value(300), 0.0);
    EXPECT_EQ(lut.value(-1), 0.0);
    // Must not grow the table: the comparison after clearTable still expects 256 entries.
    lut.setValue(300, 9);
    lut.setValue(4, 1.5);
    EXPECT_EQ(lut.value(4), 1.5);
    // Sets the entries to 0 but keeps the table's length.
    lut.clearTable();
    EXPECT_EQ(lut.table(), std::vector<double>(256, 0.0));
}

// ---- apply over all 8 x 5 type pairs ----------------------------------------

struct TypeCase {
    const char *name;
    unsigned depth;
    // As the names in the tables below show, 1 is unsigned, 2 signed and 3 floating point.
    unsigned pixelType;
    size_t size;
};

const TypeCase kInputs[] = {
    {"u8", 8, 1, 1}, {"u16", 16, 1, 2}, {"u32", 32, 1, 4}, {"s8", 8, 2, 1},
    {"s16", 16, 2, 2}, {"s32", 32, 2, 4}, {"f32", 32, 3, 4}, {"f64", 64, 3, 8},
};
// Signed integers appear among the inputs but not among these outputs.
const TypeCase kOutputs[] = {
    {"u8", 8, 1, 1}, {"u16", 16, 1, 2}, {"u32", 32, 1, 4}, {"f32", 32, 3, 4}, {"f64", 64, 3, 8},
};

// Appends the value's bytes in the machine's own order, so the result matches what a typed array
// holds in memory. Callers name T explicitly: a plain 0 would be deduced as int and add four
// bytes.
template <typename T>
void append(std::vector<uint8_t> &bytes, T v)
{
    uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    bytes.insert(bytes.end(), b, b + sizeof(T));
}

// The lowest, a middle and the highest sample of each input type, which read
// the first, a middle and the last table entry.
std::vector<uint8_t> lowMiddleHigh(const TypeCase &in)
{
    std::vector<uint8_t> b;
    // Depth and pixel type form one key, for example 16 * 10 + 2 = 162 for signed 16 bits. A key
    // without a case returns an empty vector.
    switch (in.depth * 10 + in.pixelType) {
    // The comma operator evaluates left to right, which fixes the order low, middle, high.
    case 81: append<uint8_t>(b, 0), append<uint8_t>(b, 128), append<uint8_t>(b, 255); break;
    case 161: append<uint16_t>(b, 0), append<uint16_t>(b, 32768), append<uint16_t>(b, 65535); break;
    case 321: append<uint32_t>(b, 0), append<uint32_t>(b, 1u << 31), append<uint32_t>(b, ~0u); break;
    case 82: append<int8_t>(b, -128), append<int8_t>(b, 0), append<int8_t>(b, 127); break;
    case 162: append<int16_t>(b, -32768), append<int16_t>(b, 0), append<int16_t>(b, 32767); break;
    case 322:
        append<int32_t>(b, std::numeric_limits<int32_t>::min()), append<int32_t>(b, 0),
            append<int32_t>(b, std::numeric_limits<int32_t>::max());
        break;
    case 323: append<float>(b, -1.f), append<float>(b, 0.f), append<float>(b, 1.f); break;
    case 643: append<double>(b, -1.0), append<double>(b, 0.0), append<double>(b, 1.0); break;
    }
    return b;
}

// The input histogram: the type range, or for floats the data range -1 .. 1.
DHistogram inputHistogram(const TypeCase &in)
{
    // An integer type has a range given by its depth, whereas a float histogram has to take its
    // range from data.
    if (in.pixelType != 3)
        return DHistogram(in.depth, in.pixelType);
    const std::vector<uint8_t> s = lowMiddleHigh(in);
    // The 3 counts samples, not bytes.
    return DHistogram(in.depth, s.data(), 3, in.pixelType);
}

// First entry 254.7, last 256, all others -3.9.
void probeTable(const DHistogram &, std::vector<double> &table, uint32_t, void *)
{
    // The ends are written after the fill, or it would erase them. 254.7 tells truncation from
    // rounding, -3.9 shows how negatives are stored, and 256 tells wrapping from clamping in 8
    // bits.
    std::fill(table.begin(), table.end(), -3.9);
    table.front() = 254.7;
    table.back() = 256.0;
}

// Integer outputs cut the fraction towards zero and keep the low bits: -3.9 becomes -3, which is
// 253, 65533 or 4294967293 by width, and 256 becomes 0 in 8 bits but fits the wider types. Float
// outputs keep the fraction.
std::vector<uint8_t> expectedOutput(const TypeCase &out)
{
    std::vector<uint8_t> b;
    switch (out.depth * 10 + out.pixelType) {
    case 81: append<uint8_t>(b, 254), append<uint8_t>(b, 253), append<uint8_t>(b, 0); break;
    case 161: append<uint16_t>(b, 254), append<uint16_t>(b, 65533), append<uint16_t>(b, 256); break;
    case 321:
        append<uint32_t>(b, 254), append<uint32_t>(b, 4294967293u), append<uint32_t>(b, 256);
        break;
    case 323: append<float>(b, 254.7f), append<float>(b, -3.9f), append<float>(b, 256.f); break;
    case 643: append<double>(b, 254.7), append<double>(b, -3.9), append<double>(b, 256.0); break;
    }
    return b;
}

TEST(DLut, ApplyAllTypePairs)
{
    // Short calls convert entry by entry, long ones convert the table once;
    // both must give the same bytes.
    for (size_t repeat : {size_t(1), size_t(30000)}) {
        for (const TypeCase &in : kInputs) {
            for (const TypeCase &out : kOutputs) {
                SCOPED_TRACE(testing::Message() << in.name << " -> " << out.name << " x" << repeat);
                const DLut lut(inputHistogram(in), DHistogram(out.depth, out.pixelType), probeTable);
                const std::vector<uint8_t> one = lowMiddleHigh(in);
                const std::vector<uint8_t> want = expectedOutput(out);
                std::vector<uint8_t> src, expected;
                for (size_t r = 0; r < repeat; ++r) {
                    src.insert(src.end(), one.begin(), one.end());
                    expected.insert(expected.end(), want.begin(), want.end());
                }
                // The filler makes bytes that apply failed to write stand out.
                std::vector<uint8_t> dst(expected.size(), 0xEE);
                // The count is in samples. The long run has 90000, more than the 65536 entries of
                // a 16-bit input's table.
                ASSERT_TRUE(lut.apply(src.data(), dst.data(), 3 * repeat));
                ASSERT_EQ(dst, expected);
            }
        }
    }
}

TEST(DLut, ApplyClampsMappedSamples)
{
    const float range[] = {-1.f, 1.f};
    const DHistogram in(32, range, 2, 3);
    const DLut lut(in, DHistogram(8, 1), probeTable);
    // Every sample lies outside -1 .. 1 or is not a number, so only the two end entries may be
    // read; a 253 would mean that a middle entry was used.
    const float src[] = {5.f, -5.f, std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity()};
    uint8_t dst[4] = {};
    ASSERT_TRUE(lut.apply(src, dst, 4));
    EXPECT_EQ(dst[0], 0);     // last entry, 256
    EXPECT_EQ(dst[1], 254);   // first entry
    EXPECT_EQ(dst[2], 254);   // not a number reads entry 0
    EXPECT_EQ(dst[3], 0);
}

TEST(DLut, ApplyWithEntriesThatAreNotIntegers)
{
    // NaN and entries beyond 64-bit integers give 0 in integer outputs.
    DLut lut(DHistogram(8, 1), DHistogram(16, 1));
    lut.setValue(0, kNaN);
    lut.setValue(1, 1e300);
    lut.setValue(2, -1e300);
    // 196615.9 is cut to 196615, whose low 16 bits are 7.
    lut.setValue(3, 65536.0 * 3 + 7.9);
    const uint8_t src[] = {0, 1, 2, 3};
    // Starts at 1, so the expected zeros must have been written.
    uint16_t dst[4] = {1, 1, 1, 1};
    ASSERT_TRUE(lut.apply(src, dst, 4));
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[1], 0);
    EXPECT_EQ(dst[2], 0);
    EXPECT_EQ(dst[3], 7);

    // Float output keeps NaN and rounds huge values to infinity.
    DLut f(DHistogram(8, 1), DHistogram(32, 3));
    f.setValue(0, kNaN);
    f.setValue(1, 1e300);
    float fdst[2] = {};
    // Two samples only, since just entries 0 and 1 were set.
    ASSERT_TRUE(f.apply(src, fdst, 2));
    EXPECT_TRUE(std::isnan(fdst[0]));
    EXPECT_EQ(fdst[1], std::numeric_limits<float>::infinity());
}

// A refused call must return false before it writes anything, even if part of the samples could
// have been converted.
TEST(DLut, ApplyRefusesWhatItCannotWrite)
{
    // Sample 3 would fit the 10-entry table and 200 would not; the call is refused as a whole.
    const uint8_t src8[] = {200, 3};
    const uint16_t src16[] = {60000, 3};
    struct Case {
        const char *name;
        DLut lut;
        const void *src;
    };
    DLut shortTable(DHistogram(8, 1), DHistogram(8, 1));
    shortTable.setTable(std::vector<uint8_t>(10, 1));
    DLut short16(DHistogram(16, 1), DHistogram(8, 1));
    short16.setTable(std::vector<uint8_t>(256, 1));
    std::vector<Case> cases = {
        {"8-bit input, 10 entries", shortTable, src8},
        {"16-bit input, 256 entries", short16, src16},
        {"12-bit input", DLut(DHistogram(12, 1), DHistogram(8, 1)), src16},
        {"80-bit input", DLut(DHistogram(80, 3), DHistogram(8, 1)), src16},
        {"8-bit float output", DLut(DHistogram(8, 1), DHistogram(8, 3)), src8},
        {"64-bit integer output", DLut(DHistogram(8, 1), DHistogram(64, 1)), src8},
        {"output without depth", DLut(DHistogram(8, 1), DHistogram(0, 1)), src8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Two 64-bit words have room for two samples of the widest output, and comparing them
        // whole reveals a single changed byte.
        uint64_t dst[2] = {0x1111, 0x1111};
        EXPECT_FALSE(c.lut.apply(c.src, dst, 2));
        EXPECT_EQ(dst[0], 0x1111u);
        EXPECT_EQ(dst[1], 0x1111u);
    }
    DLut ok(DHistogram(8, 1), DHistogram(8, 1));
    uint8_t out[2];
    // Null pointers are refused when there are samples to convert, while zero samples count as
    // success.
    EXPECT_FALSE(ok.apply(nullptr, out, 2));
    EXPECT_FALSE(ok.apply(src8, nullptr, 2));
    EXPECT_TRUE(ok.apply(src8, out, 0));
}

// Each input bin's count moves to the output bin named by its table entry, cut to an integer.
TEST(DLut, MapHistogram)
{
    const DHistogram in = withCounts(8, {{0, 4}, {7, 2}, {255, 9}});
    const DLut identity(in, DHistogram(8, 1));
    DHistogram out(8, 1);
    // A leftover count that has to vanish: the output is replaced, not added to.
    out.setBinCount(100, 50);
    ASSERT_TRUE(identity.mapHistogram(in, out));
    EXPECT_EQ(out.bins(), in.bins());

    // Entries outside the output bins, or not numbers, drop their counts;
    // entries just below 0 truncate to bin 0.
    DLut lut(in, DHistogram(8, 1), LutGeneratorProc(nullptr));
    // 300 lies beyond the 256 output bins, so the 9 counts of bin 255 are dropped, as are the 2 of
    // bin 7 with its NaN. Only the 4 counts of bin 0 remain.
    for (int i = 0; i < 256; ++i)
        lut.setValue(i, 300.0);
    lut.setValue(0, -0.5);
    lut.setValue(7, kNaN);
    ASSERT_TRUE(lut.mapHistogram(in, out));
    EXPECT_EQ(out.binCount(0), 4u);
    // The running total at the last bin is the sum of all bins, so 4 proves that nothing else was
    // kept.
    EXPECT_EQ(out.cumulativeCount(255), 4u);

    // Mapping a histogram onto itself.
    DHistogram self = in;
    // Clearing the output before the input has been read would lose every count here.
    ASSERT_TRUE(identity.mapHistogram(self, self));
    EXPECT_EQ(self.bins(), in.bins());

    // A table shorter than the input's bins is refused and changes nothing.
    DLut shortTable;
    shortTable.setTable(std::vector<uint8_t>(16, 0));
    // A marker that the refused call has to leave in place.
    out.setBinCount(5, 5);
    EXPECT_FALSE(shortTable.mapHistogram(in, out));
    EXPECT_EQ(out.binCount(5), 5u);
    EXPECT_FALSE(DLut().mapHistogram(in, out));
}

} // namespace
