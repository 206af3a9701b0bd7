#pragma once
// Helpers of the video tests: small videos written through the format
// manager with the video codec, and every page of a video read back.

#include <cstdint>
#include <string>
#include <vector>

#include "formatmanager.h"
#include "formattestsupport.h"

namespace videotest {

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 48;

// Page k of the test videos: page 0 pure red, the others gradients that
// move from page to page, so that every frame differs.
inline void fillPage(TestBitmap &page, uint32_t k, uint32_t width = kWidth, uint32_t height = kHeight)
{
    allocBitmap(page.get(), width, height, 3, 8);
    page->info.imageMode = kov::ImageModeRgb;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            if (k == 0) {
                page.plane(0)[i] = 255;
                page.plane(1)[i] = 0;
                page.plane(2)[i] = 0;
            } else {
                page.plane(0)[i] = static_cast<uint8_t>(x * 3 + k * 8);
                page.plane(1)[i] = static_cast<uint8_t>(y * 4 + k * 5);
                page.plane(2)[i] = static_cast<uint8_t>((x + y) * 2 + k * 16);
            }
        }
    }
}

// Writes `pages` test pages through a write session; 0 on success, else the
// failing call's result.
inline int writeTestVideo(const std::string &path, const char *format, uint32_t pages,
                          const char *options = nullptr, uint32_t width = kWidth, uint32_t height = kHeight)
{
    FormatManager manager;
    int result = manager.startWriteSession(path.c_str(), format, options);
    for (uint32_t k = 0; result == 0 && k < pages; ++k) {
        TestBitmap page;
        fillPage(page, k, width, height);
        result = manager.writeSessionPage(page.get(), k);
    }
    manager.endSession();
    return result;
}

// The three planes of a page, one after another.
inline std::vector<uint8_t> pageBytes(TestBitmap &page)
{
    std::vector<uint8_t> bytes;
    for (uint32_t c = 0; c < page.info().channels; ++c) {
        const std::vector<uint8_t> plane = page.planeBytes(c);
        bytes.insert(bytes.end(), plane.begin(), plane.end());
    }
    return bytes;
}

} // namespace videotest
