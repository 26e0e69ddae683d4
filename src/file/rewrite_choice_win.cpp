// Windows builds: no optimisation is built, and the window never asks for one.
#include "file/rewrite_choice.h"

RewriteOutcome RewriteAsChosen(const Log& log, std::span<const std::uint8_t> image,
                               const ZopfliOptions& options, MemoryReservation& memory,
                               std::vector<std::uint8_t>& newFile, const SaveChoices& choices) {
  return RewritePng(log, image, options, memory, newFile, choices.keep);
}

std::string RewriteRecipe(const SaveChoices&) {
  return {};
}
