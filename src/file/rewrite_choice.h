// Which in-memory rewrite a file gets: the image data as it stands (RewritePng), or, when the
// command's -O asks for it, the optimisation (OptimizePng). The window never asks for it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <zopfli/zopfli.h>

#include "file/safe_save.h"
#include "png/rewrite.h"

// RewritePng, or OptimizePng when `choices.optimize` is set.
RewriteOutcome RewriteAsChosen(const Log& log, std::span<const std::uint8_t> image,
                               const ZopfliOptions& options, MemoryReservation& memory,
                               std::vector<std::uint8_t>& newFile, const SaveChoices& choices);

// The chosen rewrite's line in the result store's recipe (OutputRecipe): the optimisation's own
// recipe (OptimizeRecipe) with -O, empty for the image data as it stands.
std::string RewriteRecipe(const SaveChoices& choices);
