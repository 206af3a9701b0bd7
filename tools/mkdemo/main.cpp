// Writes the demo image that ./run shows when it is given no file: a large
// three-channel 16-bit picture that looks like a fluorescence micrograph
// (nuclei, cell bodies, small bright spots over camera noise), so a first
// look at the wall shows the pyramid, contrast stretching and channel colours.
//
// usage: mkdemo OUTPUT.tif [SIZE]

#include "dimage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

constexpr unsigned kDefaultSize = 8192;
constexpr unsigned kMinSize = 256;
constexpr unsigned kMaxSize = 32768;

struct Blob {
    float x, y, radius, peak;
};

// Adds a smooth round blob (a raised cosine, cheaper than a Gaussian and with
// a hard edge so the loop stays inside its box).
void splat(uint16_t *plane, unsigned size, const Blob &b)
{
    const int x0 = std::max(0, int(b.x - b.radius));
    const int x1 = std::min(int(size) - 1, int(b.x + b.radius));
    const int y0 = std::max(0, int(b.y - b.radius));
    const int y1 = std::min(int(size) - 1, int(b.y + b.radius));
    const float inv = 1.0f / b.radius;
    for (int y = y0; y <= y1; ++y) {
        uint16_t *row = plane + size_t(y) * size;
        const float dy = (y - b.y) * inv;
        for (int x = x0; x <= x1; ++x) {
            const float dx = (x - b.x) * inv;
            const float d2 = dx * dx + dy * dy;
            if (d2 >= 1.0f)
                continue;
            const float v = b.peak * 0.5f * (1.0f + std::cos(float(M_PI) * std::sqrt(d2)));
            row[x] = uint16_t(std::min(65535.0f, row[x] + v));
        }
    }
}

void addNoise(uint16_t *plane, unsigned size, uint16_t base, uint16_t spread, uint32_t seed)
{
    uint32_t state = seed | 1u;
    const size_t n = size_t(size) * size;
    for (size_t i = 0; i < n; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        plane[i] = uint16_t(base + (state % spread));
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.tif [SIZE]\n", argv[0]);
        return 2;
    }
    const unsigned size = argc > 2 ? unsigned(std::strtoul(argv[2], nullptr, 10)) : kDefaultSize;
    if (size < kMinSize || size > kMaxSize) {
        std::fprintf(stderr, "size must be between %u and %u\n", kMinSize, kMaxSize);
        return 2;
    }

    DImage image(size, size, 16, 3);
    if (image.isEmpty()) {
        std::fprintf(stderr, "cannot allocate a %ux%u image\n", size, size);
        return 1;
    }
    auto *nuclei = reinterpret_cast<uint16_t *>(image.plane(0));
    auto *bodies = reinterpret_cast<uint16_t *>(image.plane(1));
    auto *spots = reinterpret_cast<uint16_t *>(image.plane(2));
    addNoise(nuclei, size, 900, 200, 1);
    addNoise(bodies, size, 1100, 300, 2);
    addNoise(spots, size, 600, 120, 3);

    std::mt19937 rng(20261217);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float scale = size / 8192.0f;
    const unsigned cells = unsigned(1800 * scale * scale) + 8;
    for (unsigned i = 0; i < cells; ++i) {
        const float x = unit(rng) * size;
        const float y = unit(rng) * size;
        const float r = 18.0f + 30.0f * unit(rng);
        splat(bodies, size, {x + 10.0f * (unit(rng) - 0.5f), y + 10.0f * (unit(rng) - 0.5f),
                             r * (2.2f + unit(rng)), 2500.0f + 5000.0f * unit(rng)});
        splat(nuclei, size, {x, y, r, 8000.0f + 30000.0f * unit(rng)});
        const unsigned dots = 3 + unsigned(unit(rng) * 12);
        for (unsigned k = 0; k < dots; ++k) {
            const float a = 6.2831853f * unit(rng);
            const float d = r * (1.2f + 1.5f * unit(rng));
            splat(spots, size, {x + d * std::cos(a), y + d * std::sin(a), 3.0f + 3.0f * unit(rng),
                                 6000.0f + 40000.0f * unit(rng)});
        }
    }

    image.tags().setTag("channel_0_name", "nuclei");
    image.tags().setTag("channel_1_name", "cell bodies");
    image.tags().setTag("channel_2_name", "spots");
    if (!image.write(argv[1], "TIFF", "compression lzw")) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
