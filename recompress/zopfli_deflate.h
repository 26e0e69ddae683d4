// Raw deflate with the Zopfli encoder: the one expensive step of the tool.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <zopfli/zopfli.h>

// Appends to `out` the raw deflate stream that ZopfliCompress(options, ZOPFLI_FORMAT_DEFLATE)
// gives for `in`, byte for byte. False when out of memory.
bool DeflateWithZopfli(const ZopfliOptions& options, std::span<const std::uint8_t> in,
                       std::vector<std::uint8_t>& out);
