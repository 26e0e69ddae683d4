// The room for a PNG's inflated image data: what its header says the filtered scanlines take.
#pragma once

#include <cstdint>

#include "png/scan.h"

// Room for the inflated scanlines that `header` implies, in 64 bits, saturating at UINT64_MAX
// rather than wrapping. For a header PNG allows (width and height not 0, a colour type and bit
// depth pair PNG defines, interlace method 0 or 1) it is the exact size of the filtered data:
// rows of 1 + ⌈width × bits per pixel / 8⌉ bytes, the seven Adam7 passes summed for method 1 (an
// empty pass adds nothing). For any other header: (width × 16 + 4) × height.
std::uint64_t RawBufferCapacity(const ImageHeader& header);
