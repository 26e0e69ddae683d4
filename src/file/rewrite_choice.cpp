// The command's -O reaches the optimisation; everything else, the window included, rewrites the
// image data as it stands.
#include "file/rewrite_choice.h"

#include "optimize/optimize.h"

RewriteOutcome RewriteAsChosen(const Log& log, std::span<const std::uint8_t> image,
                               const ZopfliOptions& options, MemoryReservation& memory,
                               std::vector<std::uint8_t>& newFile, const SaveChoices& choices) {
  if (choices.optimize) {
    OptimizeSettings settings;
    settings.keep = choices.keep;
    return OptimizePng(log, image, options, memory, newFile, settings);
  }
  return RewritePng(log, image, options, memory, newFile, choices.keep);
}

std::string RewriteRecipe(const SaveChoices& choices) {
  return choices.optimize ? OptimizeRecipe() : std::string();
}
