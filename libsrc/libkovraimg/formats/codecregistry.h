#pragma once
// The codecs that a FormatManager registers, in their fixed probing order.

#include <vector>

#include "kovcodec.h"

// The built codecs in registry order; see codecregistry.cpp for the order
// and where each codec goes.
std::vector<const CodecHeader *> registeredCodecHeaders();
