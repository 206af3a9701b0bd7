// Multi-page 8-bit TIFF files written with libtiff, an independent writer,
// for the tests that load files through the image manager or the window.
#pragma once

#include <QFile>
#include <QString>

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <vector>

// `pages` pages of `channels` planes each; every sample of plane c of page
// p is (p * 16 + c * 40 + 8). False when libtiff refuses.
inline bool writeTiffPages(const QString &path, uint32_t width, uint32_t height, uint16_t channels, int pages)
{
    TIFFSetWarningHandler(nullptr);
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    bool ok = true;
    for (int p = 0; p < pages && ok; ++p) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
        const bool rgb = channels >= 3;
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, rgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        const uint16_t colours = rgb ? 3 : 1;
        if (channels > colours) {
            const std::vector<uint16_t> extra(channels - colours, EXTRASAMPLE_UNSPECIFIED);
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(extra.size()), extra.data());
        }
        std::vector<uint8_t> row(width);
        for (uint16_t c = 0; c < channels && ok; ++c) {
            std::fill(row.begin(), row.end(), uint8_t(p * 16 + c * 40 + 8));
            for (uint32_t y = 0; y < height && ok; ++y)
                ok = TIFFWriteScanline(tif, row.data(), y, c) >= 0;
        }
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}
