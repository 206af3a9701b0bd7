#pragma once
// Windows bitmap codec: single-page, uncompressed 1-, 4-, 8-bit palette and
// 24-, 32-bit colour files.

#include <cstdint>

#include "kovcodec.h"

// The codec's static record; the same pointer on every call.
const CodecHeader *bmpCodecHeader();

// Set fileName (and image) and open; the format manager does not use them.
int32_t bmpOpenFile(CodecHandle *h, const char *fileName, uint32_t mode);
int32_t bmpOpenFileWithImage(CodecHandle *h, const char *fileName, ImageBitmap *bitmap,
                             uint32_t mode);
