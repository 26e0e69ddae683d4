// The console's -O: the smallest file that shows the same picture. Beyond re-deflating the image
// data as it stands, the picture may be written in a smaller colour type and bit depth
// (reductions.h) with other filters (filter_strategies.h); candidates are ranked by libdeflate's
// size (estimate.h), the best finished with Zopfli, and libpng must read every pixel of the
// result equal to the original's (pixel_proof.h). The window and default runs never come here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <zopfli/zopfli.h>

#include "optimize/filter_strategies.h"
#include "png/keep_list.h"
#include "png/rewrite.h"
#include "report/log.h"
#include "support/memory_budget.h"

// What the optimisation tries. The defaults are the command's; tests narrow them.
struct OptimizeSettings {
  // Tried on every candidate colour format.
  std::vector<FilterStrategy> strategies{std::begin(kAllStrategies), std::end(kAllStrategies)};
  // The file's own image data, as the default rewrite keeps it, is a candidate too.
  bool keepOwnData = true;
  // Every candidate is estimated at libdeflate's `screenLevel`; the best `shortlist` of them again
  // at `rankLevel`, which ranks them.
  int screenLevel = 6;
  std::size_t shortlist = 2;
  int rankLevel = 9;
  // The best candidate is finished with Zopfli; the second too when its estimate is within this
  // many thousandths of the best's (0: only when they tie). Zopfli is most of the time -O takes.
  unsigned secondWithin = 0;
  // The ancillary chunks the user keeps (--keep), as the default rewrite keeps them; those whose
  // contents depend on the colour type (bKGD, sBIT, hIST) are dropped when it changes.
  KeepList keep{};
};

// A short description of the mode that stays the same as long as -O writes the same bytes for the
// same file: a result store's recipe includes it. It names the optimiser's own version and the
// version of libdeflate whose estimates rank the candidates ("optimize-1 libdeflate-1.14").
std::string OptimizeRecipe();

// As RewritePng (same outcomes, same memory rules, "准备重新压缩。" logged once), but the image
// data may change: the picture is written in the candidate colour format and filters that give
// the smallest file, its zlib stream Zopfli's with `options`, new IHDR, PLTE and tRNS chunks for
// its colour type. Such a result is kept only when libpng reads every pixel of it (RGBA, 16-bit
// samples kept) equal to the original's, and it is smaller than the file; a result that is not
// smaller gives way to the image data as it stands (RewritePng's file), and one whose pixels
// differ gives VerifyFailed ("保存文件失败。"). Files the optimisation does not take are rewritten
// as RewritePng does: animations, image data that is not exactly what IHDR implies, pictures libpng
// or our decoder refuses, and pictures whose optimisation would not fit in the memory budget.
RewriteOutcome OptimizePng(const Log& log, std::span<const std::uint8_t> image,
                           const ZopfliOptions& options, MemoryReservation& memory,
                           std::vector<std::uint8_t>& newFile,
                           const OptimizeSettings& settings = {});
