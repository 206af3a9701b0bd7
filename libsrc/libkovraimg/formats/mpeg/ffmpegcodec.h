#pragma once
// The video codec: video files as multi-page images, one page of three 8-bit
// channels (red, green, blue) per frame, read and written through FFmpeg.

#include "kovcodec.h"

// The codec's static record; the same pointer on every call.
const CodecHeader *ffmpegCodecHeader();
