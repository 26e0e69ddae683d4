// The command's --keep NAMES: chunk types and words, read into the list of chunks to keep.
#pragma once

#include <string>
#include <string_view>

#include "png/keep_list.h"

// Adds to `keep` the chunk types `names` lists: comma-separated four-letter chunk types, and the
// word "colour" (or "color", any case) for the colour chunks (kColourChunks). False on the first
// name that can't be kept, with `error` (English) naming it: a malformed name (an empty one
// included), an unknown word, a critical chunk, or an unknown chunk that is not safe to copy.
bool ParseKeepNames(std::string_view names, KeepList& keep, std::string& error);
