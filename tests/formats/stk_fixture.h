#pragma once
// MetaMorph STK files built byte by byte for the STK reader's tests and
// benchmark: one directory, the planes' image data back to back, and the
// UIC1-4 tables laid out as MetaMorph writes them (which libtiff cannot
// write: UIC1 holds 8 bytes per entry of its count, UIC2 24 bytes per plane).
// Compressed planes are encoded by libtiff, one page per plane, and their
// raw strips copied in.

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tiff_fixture.h"

// One UIC1 entry: the datum itself, or the offset of words or of a
// length-prefixed text placed in the file by the builder.
struct StkUic1Item {
    enum Kind { Datum, Words, Text };
    uint32_t id = 0;
    Kind kind = Datum;
    uint32_t value = 0;
    std::vector<uint32_t> words;
    std::string text;
    // Text: the length word written (default: the text's length).
    int64_t lengthOverride = -1;

    static StkUic1Item datum(uint32_t id, uint32_t value) { return {id, Datum, value, {}, {}, -1}; }
    static StkUic1Item block(uint32_t id, std::vector<uint32_t> words) { return {id, Words, 0, std::move(words), {}, -1}; }
    static StkUic1Item textItem(uint32_t id, std::string text) { return {id, Text, 0, {}, std::move(text), -1}; }
};

struct StkPlan {
    uint32_t width = 4;
    uint32_t height = 3;
    uint16_t bitsPerSample = 16;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t samplesPerPixel = 1;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t predictor = 1;
    uint32_t rowsPerStrip = 0;  // 0: a plane in one strip
    bool bigEndian = false;
    uint32_t planes = 2;
    // Samples of every plane, plane after plane, in host order.
    std::vector<uint8_t> samples;
    std::string description;
    // Tables; a table left empty is not written. uic2 holds six words per
    // plane, uic3 two.
    std::vector<StkUic1Item> uic1;
    std::vector<uint32_t> uic2;
    std::vector<uint32_t> uic3;
    // UIC4 as a run of (id, words after it); the builder ends it with id 0.
    std::vector<std::pair<int16_t, std::vector<uint32_t>>> uic4;
    // Entry counts written for the tables; -1: the natural ones (planes,
    // or the UIC1 item count).
    int64_t uic1Count = -1;
    int64_t uic2Count = -1;
    int64_t uic3Count = -1;
    int64_t uic4Count = -1;
    // Strip table entries written (compressed planes); -1: all of them.
    int64_t stripEntries = -1;
};

class StkBytes {
public:
    explicit StkBytes(bool bigEndian) : m_big(bigEndian) {}

    uint64_t size() const { return m_bytes.size(); }
    std::vector<uint8_t> &bytes() { return m_bytes; }

    void put16(uint16_t v)
    {
        const uint8_t b[2] = {uint8_t(m_big ? v >> 8 : v), uint8_t(m_big ? v : v >> 8)};
        m_bytes.insert(m_bytes.end(), b, b + 2);
    }
    void put32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(uint8_t(v >> (m_big ? 24 - 8 * i : 8 * i)));
    }
    void putBytes(const void *data, size_t n)
    {
        const auto *p = static_cast<const uint8_t *>(data);
        m_bytes.insert(m_bytes.end(), p, p + n);
    }
    void align()
    {
        if (m_bytes.size() & 1)
            m_bytes.push_back(0);
    }
    void set32(uint64_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            m_bytes[at + i] = uint8_t(v >> (m_big ? 24 - 8 * i : 8 * i));
    }
    // Samples of `bytesPerSample` bytes from host order to the file's.
    void putSamples(const uint8_t *data, size_t n, uint32_t bytesPerSample)
    {
        const bool swap = m_big != hostIsBigEndian();
        for (size_t i = 0; i < n; i += bytesPerSample) {
            for (uint32_t k = 0; k < bytesPerSample; ++k)
                m_bytes.push_back(data[i + (swap ? bytesPerSample - 1 - k : k)]);
        }
    }

private:
    bool m_big;
    std::vector<uint8_t> m_bytes;
};

// The raw strips of every page of a libtiff-written file, page after page.
inline std::vector<std::vector<uint8_t>> rawStripsOfPages(std::vector<uint8_t> file)
{
    std::vector<std::vector<uint8_t>> strips;
    MemoryStream stream;
    initMemoryStream(&stream, static_cast<uint32_t>(file.size()), file.data());
    TIFF *tif = TIFFClientOpen("strips.tif", "r", &stream, memoryStreamClientRead, memoryStreamClientWrite,
                               memoryStreamClientSeek, memoryStreamClientClose, memoryStreamClientSize,
                               memoryStreamClientMap, memoryStreamClientUnmap);
    if (!tif)
        return strips;
    do {
        for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
            const uint64_t *counts = nullptr;
            TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
            std::vector<uint8_t> raw(counts ? counts[s] : 0);
            TIFFReadRawStrip(tif, s, raw.data(), static_cast<tmsize_t>(raw.size()));
            strips.push_back(std::move(raw));
        }
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    releaseMemoryStream(&stream);
    return strips;
}

// The STK file of the plan.
inline std::vector<uint8_t> writeStkFixture(const StkPlan &plan)
{
    StkBytes out(plan.bigEndian);
    out.putBytes(plan.bigEndian ? "MM\0*" : "II*\0", 4);
    out.put32(0);  // directory offset, set at the end

    const uint32_t bytesPerSample = (plan.bitsPerSample + 7) / 8;
    const uint64_t planeBytes = uint64_t(plan.width) * plan.height * plan.samplesPerPixel * bytesPerSample;
    const uint32_t rows = plan.rowsPerStrip ? plan.rowsPerStrip : plan.height;
    std::vector<uint32_t> stripOffsets;
    std::vector<uint32_t> stripCounts;
    if (plan.compression == COMPRESSION_NONE) {
        const uint64_t rowBytes = planeBytes / plan.height;
        stripOffsets.push_back(static_cast<uint32_t>(out.size()));
        out.putSamples(plan.samples.data(), plan.samples.size(), bytesPerSample);
        for (uint32_t y = 0; y < plan.height; y += rows) {
            if (y > 0)
                stripOffsets.push_back(static_cast<uint32_t>(stripOffsets[0] + y * rowBytes));
            stripCounts.push_back(static_cast<uint32_t>(std::min(rows, plan.height - y) * rowBytes));
        }
    } else {
        std::vector<TiffPagePlan> pages(plan.planes);
        for (uint32_t p = 0; p < plan.planes; ++p) {
            TiffPagePlan &page = pages[p];
            page.width = plan.width;
            page.height = plan.height;
            page.samplesPerPixel = plan.samplesPerPixel;
            page.bitsPerSample = plan.bitsPerSample;
            page.sampleFormat = plan.sampleFormat;
            page.compression = plan.compression;
            page.rowsPerStrip = rows;
            page.samples.assign(plan.samples.begin() + p * planeBytes, plan.samples.begin() + (p + 1) * planeBytes);
            const uint16_t predictor = plan.predictor;
            const bool jpeg = plan.compression == COMPRESSION_JPEG;
            page.extraFields = [predictor, jpeg](TIFF *tif) {
                if (jpeg)  // the stack's directory has no JPEGTables: every strip holds its own
                    TIFFSetField(tif, TIFFTAG_JPEGTABLESMODE, 0);
                else
                    TIFFSetField(tif, TIFFTAG_PREDICTOR, predictor);
            };
        }
        for (const std::vector<uint8_t> &strip : rawStripsOfPages(writeTiffFixture(pages, plan.bigEndian ? "wb" : "wl"))) {
            stripOffsets.push_back(static_cast<uint32_t>(out.size()));
            stripCounts.push_back(static_cast<uint32_t>(strip.size()));
            out.putBytes(strip.data(), strip.size());
            out.align();
        }
        if (plan.stripEntries >= 0) {
            stripOffsets.resize(plan.stripEntries);
            stripCounts.resize(plan.stripEntries);
        }
    }
    out.align();

    // Blocks that UIC1 points at.
    std::vector<uint32_t> uic1Values;
    for (const StkUic1Item &item : plan.uic1) {
        if (item.kind == StkUic1Item::Datum) {
            uic1Values.push_back(item.value);
            continue;
        }
        uic1Values.push_back(static_cast<uint32_t>(out.size()));
        if (item.kind == StkUic1Item::Words) {
            for (uint32_t w : item.words)
                out.put32(w);
        } else {
            out.put32(item.lengthOverride >= 0 ? static_cast<uint32_t>(item.lengthOverride)
                                               : static_cast<uint32_t>(item.text.size()));
            out.putBytes(item.text.data(), item.text.size());
            out.align();
        }
    }

    struct Entry {
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        uint32_t value;  // inline value (SHORT or LONG) or offset
        bool isShort;
    };
    std::vector<Entry> entries;
    auto inlineLong = [&](uint16_t tag, uint32_t v) { entries.push_back({tag, TIFF_LONG, 1, v, false}); };
    auto inlineShort = [&](uint16_t tag, uint16_t v) { entries.push_back({tag, TIFF_SHORT, 1, v, true}); };
    auto longs = [&](uint16_t tag, uint16_t type, uint32_t count, const std::vector<uint32_t> &words) {
        if (words.size() == 1 && type == TIFF_LONG) {
            entries.push_back({tag, type, count, words[0], false});
            return;
        }
        entries.push_back({tag, type, count, static_cast<uint32_t>(out.size()), false});
        for (uint32_t w : words)
            out.put32(w);
    };

    inlineLong(256, plan.width);
    inlineLong(257, plan.height);
    inlineShort(258, plan.bitsPerSample);
    inlineShort(259, plan.compression);
    inlineShort(262, PHOTOMETRIC_MINISBLACK);
    if (!plan.description.empty()) {
        entries.push_back({270, TIFF_ASCII, static_cast<uint32_t>(plan.description.size() + 1),
                           static_cast<uint32_t>(out.size()), false});
        out.putBytes(plan.description.c_str(), plan.description.size() + 1);
        out.align();
    }
    longs(273, TIFF_LONG, static_cast<uint32_t>(stripOffsets.size()), stripOffsets);
    inlineShort(277, plan.samplesPerPixel);
    inlineLong(278, rows);
    longs(279, TIFF_LONG, static_cast<uint32_t>(stripCounts.size()), stripCounts);
    if (plan.predictor != 1)
        inlineShort(317, plan.predictor);
    inlineShort(339, plan.sampleFormat);
    // The UIC tables are always at an offset, whatever their size.
    auto table = [&](uint16_t tag, uint16_t type, int64_t count, int64_t natural, const std::vector<uint32_t> &words) {
        entries.push_back({tag, type, static_cast<uint32_t>(count >= 0 ? count : natural),
                           static_cast<uint32_t>(out.size()), false});
        for (uint32_t w : words)
            out.put32(w);
    };
    if (!plan.uic1.empty()) {
        std::vector<uint32_t> words;
        for (size_t i = 0; i < plan.uic1.size(); ++i) {
            words.push_back(plan.uic1[i].id);
            words.push_back(uic1Values[i]);
        }
        table(33628, TIFF_LONG, plan.uic1Count, static_cast<int64_t>(plan.uic1.size()), words);
    }
    if (!plan.uic2.empty())
        table(33629, TIFF_RATIONAL, plan.uic2Count, plan.planes, plan.uic2);
    if (!plan.uic3.empty())
        table(33630, TIFF_RATIONAL, plan.uic3Count, plan.planes, plan.uic3);
    if (!plan.uic4.empty()) {
        entries.push_back({33631, TIFF_LONG, static_cast<uint32_t>(plan.uic4Count >= 0 ? plan.uic4Count : plan.planes),
                           static_cast<uint32_t>(out.size()), false});
        for (const auto &run : plan.uic4) {
            out.put16(static_cast<uint16_t>(run.first));
            for (uint32_t w : run.second)
                out.put32(w);
        }
        out.put16(0);
    }

    out.align();
    out.set32(4, static_cast<uint32_t>(out.size()));
    out.put16(static_cast<uint16_t>(entries.size()));
    for (const Entry &e : entries) {
        out.put16(e.tag);
        out.put16(e.type);
        out.put32(e.count);
        if (e.isShort) {
            out.put16(static_cast<uint16_t>(e.value));
            out.put16(0);
        } else {
            out.put32(e.value);
        }
    }
    out.put32(0);
    return out.bytes();
}

// Six UIC2 words per plane: z distance, date and time (the second date and time 0).
inline std::vector<uint32_t> stkUic2(uint32_t planes, uint32_t zNumerator, uint32_t zDenominator,
                                     uint32_t date = 0, uint32_t time = 0)
{
    std::vector<uint32_t> words;
    for (uint32_t p = 0; p < planes; ++p)
        words.insert(words.end(), {zNumerator, zDenominator, date, time, 0, 0});
    return words;
}
