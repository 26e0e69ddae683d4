// Raw deflate with the Zopfli encoder: the one expensive step of the tool, spread over the
// worker pool one master block at a time.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <zopfli/zopfli.h>

// Appends to `out` the raw deflate stream that ZopfliCompress(options, ZOPFLI_FORMAT_DEFLATE)
// gives for `in`, byte for byte. Input longer than one master block (ZOPFLI_MASTER_BLOCK_SIZE) is
// compressed a master block per task on the worker pool (see thread_pool.h) and the parts' bit
// streams are joined. False when out of memory.
bool DeflateWithZopfli(const ZopfliOptions& options, std::span<const std::uint8_t> in,
                       std::vector<std::uint8_t>& out);
