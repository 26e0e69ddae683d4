// Raw deflate with the Zopfli encoder: the one expensive step of the tool, spread over the
// worker pool master block by master block and, within each, block by block.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <zopfli/zopfli.h>

// Appends to `out` the raw deflate stream that ZopfliCompress(options, ZOPFLI_FORMAT_DEFLATE)
// gives for `in`, byte for byte. The master blocks (ZOPFLI_MASTER_BLOCK_SIZE) and the blocks Zopfli
// splits them into are parsed side by side (side_by_side.h: one after another while a
// OneAfterAnother is alive on the calling thread, so that one part's working memory is held at a
// time). Progress goes to CurrentDeflateProgress() as the blocks' parses finish. False when out of
// memory.
bool DeflateWithZopfli(const ZopfliOptions& options, std::span<const std::uint8_t> in,
                       std::vector<std::uint8_t>& out);

// The most working memory DeflateWithZopfli holds at once for `size` input bytes (the input and
// the output not counted): the parts that may run at once (as many as the worker pool has places
// when `sideBySide`, else one) each parsing a master block, and the master blocks' written blocks
// kept until they are joined.
std::uint64_t DeflateMemory(std::uint64_t size, bool sideBySide);

// The most working memory DeflateWithZopfli holds at once over several inputs of `sizes` bytes
// deflated side by side (BuildZlibStreams): as many master blocks at once as the pool has places,
// each sized for the largest, and every input's written blocks. When not `sideBySide`, the inputs
// one after another, each with one part at a time: DeflateMemory of the largest. One input gives
// DeflateMemory of it.
std::uint64_t DeflateMemoryOfMany(std::span<const std::uint64_t> sizes, bool sideBySide);

// What fixes the output bytes besides the input and the options: the library's version and the
// pinned logarithm its cost model takes, as "Zopfli 1.0.3-1, glibc 2.36's FMA log".
std::string DeflateIdentity();
