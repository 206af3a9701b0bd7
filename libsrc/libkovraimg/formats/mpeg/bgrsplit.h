#pragma once
// Interleaved blue-green-red bytes into three planes.

#include <cstddef>
#include <cstdint>

// count pixels of bgr (3 x count bytes) into red, green and blue.
void splitBgrRow(const uint8_t *bgr, uint8_t *red, uint8_t *green, uint8_t *blue, size_t count);
