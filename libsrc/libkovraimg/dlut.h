#pragma once
// Look-up tables: one output value per bin of an input histogram, made by a
// generator from that histogram and applied to sample arrays of any of the
// eight sample types, writing any of five output types.
//
// The four generators are the contrast settings of the display:
//   0 linear over the full range            ("None")
//   1 linear between the lowest and highest used bin ("Stretch by Min/Max")
//   2 linear between the bins holding more than 1 % of the largest bin
//     ("Stretch with tolerance")
//   3 histogram equalisation                ("Equalize")
// Each comes as a table-of-doubles generator for DLut and as a byte-table
// form that the display engine calls directly for its 8-bit display tables.

#include "dhistogram.h"

#include <cstdint>
#include <vector>

// Fills `table`, whose length is already set, from the input histogram for
// `levels` output levels; `reserved` is always null.
using LutGeneratorProc = void (*)(const DHistogram &input, std::vector<double> &table,
                                  uint32_t levels, void *reserved);

// Entry i = i * (L - 1) / (T - 1), unclamped; a table of one entry gets 0.
void linearFullRangeGenerator(const DHistogram &input, std::vector<double> &table,
                              uint32_t levels, void *reserved);
// Stretches the first to the last non-empty bin over 0 .. L - 1.
void linearDataRangeGenerator(const DHistogram &input, std::vector<double> &table,
                              uint32_t levels, void *reserved);
// Stretches the first to the last bin holding more than 1 % of the peak.
void linearDataToleranceGenerator(const DHistogram &input, std::vector<double> &table,
                                  uint32_t levels, void *reserved);
// Equalises by cumulative counts; leaves the table alone when all counts sit
// in bin 0 or nowhere.
void linearEqualizedGenerator(const DHistogram &input, std::vector<double> &table,
                              uint32_t levels, void *reserved);

// The generator of index 0 to 3; null for any other index.
LutGeneratorProc lutGenerator(int index);

// Byte-table forms of the four generators: the same values as bytes (the
// clamped forms clamp to (levels - 1) mod 256).
void fillLinearFullRange(const DHistogram &input, std::vector<uint8_t> &table, unsigned levels,
                         void *reserved = nullptr);
void fillLinearDataRange(const DHistogram &input, std::vector<uint8_t> &table, unsigned levels,
                         void *reserved = nullptr);
void fillLinearDataTolerance(const DHistogram &input, std::vector<uint8_t> &table,
                             unsigned levels, void *reserved = nullptr);
void fillLinearEqualized(const DHistogram &input, std::vector<uint8_t> &table, unsigned levels,
                         void *reserved = nullptr);

class DLut {
public:
    // Empty table, histograms of depth 0, the full-range generator.
    DLut();
    DLut(const DHistogram &input, const DHistogram &output);
    DLut(const DHistogram &input, const DHistogram &output, int generatorIndex);
    // A null generator leaves the table at 0 after init.
    DLut(const DHistogram &input, const DHistogram &output, LutGeneratorProc generator);

    // One entry per input bin, all 0; copies of both histograms; then the
    // generator, with the output's bin count as the number of levels.
    void init(const DHistogram &input, const DHistogram &output);
    // Index 0 to 3 selects a generator; any other index keeps the current one.
    void init(const DHistogram &input, const DHistogram &output, int generatorIndex);
    void init(const DHistogram &input, const DHistogram &output, LutGeneratorProc generator);

    // Maps `count` samples of the input histogram's type to the output
    // histogram's type: unsigned 8- and 16-bit samples index the table
    // directly, every other type goes through the input's offset and scale,
    // clamped to the table. Integer outputs take the low bits of the entry
    // truncated toward zero (an entry that is not a number, or beyond 64-bit
    // integers, gives 0); float outputs the entry rounded to single precision;
    // double outputs the entry.
    //
    // Returns false and writes nothing when the table is empty, an array is
    // null, the input or output type is not one of those above, or the table
    // is shorter than 256 (65536) entries for unsigned 8-bit (16-bit) input
    // or longer than 2^31 entries.
    bool apply(const void *source, void *destination, uint64_t count) const;

    // Pushes a histogram through the table: output's counts become 0, then
    // each input bin i adds its count to output bin trunc(table[i]) when that
    // bin exists. Returns false, changing nothing, when the table is empty or
    // shorter than the input's bins.
    bool mapHistogram(const DHistogram &input, DHistogram &output) const;

    // One entry per byte, the byte's value.
    void setTable(const std::vector<uint8_t> &bytes);
    // Entry i, or 0 when i is not an entry.
    double value(int64_t i) const;
    // Nothing when i is not an entry.
    void setValue(int64_t i, double value);
    // Every entry 0; the length stays.
    void clearTable();

    const std::vector<double> &table() const { return m_table; }
    LutGeneratorProc generator() const { return m_generator; }
    const DHistogram &input() const { return m_input; }
    const DHistogram &output() const { return m_output; }

private:
    std::vector<double> m_table;
    LutGeneratorProc m_generator;
    DHistogram m_input;
    DHistogram m_output;
};
