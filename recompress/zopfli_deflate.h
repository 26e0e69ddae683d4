// Raw deflate with the Zopfli encoder: the one expensive step of the tool, spread over the
// worker pool master block by master block and, within each, block by block.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <zopfli/zopfli.h>

// Appends to `out` the raw deflate stream that ZopfliCompress(options, ZOPFLI_FORMAT_DEFLATE)
// gives for `in`, byte for byte. The master blocks (ZOPFLI_MASTER_BLOCK_SIZE) and the blocks Zopfli
// splits them into are parsed as tasks on the worker pool (see thread_pool.h). Progress goes to
// CurrentDeflateProgress() as the blocks' parses finish. Without `sideBySide` the master blocks
// and blocks are parsed one after another on the calling thread, so that one part's working memory
// is held at a time (see memory_budget.h); a block's match search may still take the pool's free
// places, which costs only their hash tables. False when out of memory.
bool DeflateWithZopfli(const ZopfliOptions& options, std::span<const std::uint8_t> in,
                       std::vector<std::uint8_t>& out, bool sideBySide = true);
