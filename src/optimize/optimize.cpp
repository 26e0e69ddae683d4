// The optimisation of one file: decode, reduce, filter, rank, finish with Zopfli, prove.
#include "optimize/optimize.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <numeric>
#include <optional>

#include "deflate/deflate.h"
#include "deflate/zlib_stream.h"
#include "optimize/estimate.h"
#include "optimize/pixel_proof.h"
#include "optimize/pixels.h"
#include "optimize/reductions.h"
#include "png/scan.h"
#include "report/messages.h"
#include "support/saturating.h"
#include "support/side_by_side.h"

namespace {

// Bumped whenever a change to the optimiser could change the bytes it writes.
constexpr int kOptimizerVersion = 1;

// One way to write the picture: a colour format with a filter strategy, or (format kOwnData) the
// file's own image data as it stands.
constexpr std::size_t kOwnData = static_cast<std::size_t>(-1);
struct Candidate {
  std::size_t format;
  FilterStrategy strategy;
};

// A colour format's unfiltered rows.
struct PackedFormat {
  ColourFormat format;
  std::vector<std::uint8_t> rows;
  std::uint64_t rowBytes;
  RowSet Rows(std::uint32_t height) const { return RowSet{rows, rowBytes, height, format.Bits()}; }
};

std::uint64_t FilteredSize(std::uint64_t width, std::uint64_t height, unsigned bits) {
  return SaturatingProduct(SaturatingSum(RowBytes(width, bits), 1), height);
}

// The candidate's filtered image data.
std::vector<std::uint8_t> CandidateData(const Candidate& candidate,
                                        const std::vector<PackedFormat>& packed,
                                        std::uint32_t height,
                                        std::span<const std::uint8_t> ownTypes) {
  return FilterImage(packed[candidate.format].Rows(height), candidate.strategy, ownTypes);
}

// Everything the optimisation of one file holds, and what it finds.
class Optimization {
 public:
  Optimization(const Log& log, std::span<const std::uint8_t> image, const PngScan& scan,
               const ZopfliOptions& options, MemoryReservation& memory,
               const OptimizeSettings& settings)
      : log_(log),
        image_(image),
        scan_(scan),
        options_(options),
        memory_(memory),
        settings_(settings),
        header_(ReadImageHeader(image, scan)) {}

  // The outcome, or nothing when the file is left to the default rewrite (nothing logged then).
  std::optional<RewriteOutcome> Run(std::vector<std::uint8_t>& newFile);

 private:
  std::vector<std::uint64_t> Estimate(const std::vector<Candidate>& candidates,
                                      std::span<const std::size_t> which, int level);

  const Log& log_;
  std::span<const std::uint8_t> image_;
  const PngScan& scan_;
  const ZopfliOptions& options_;
  MemoryReservation& memory_;
  const OptimizeSettings& settings_;
  const ImageHeader header_;
  std::vector<std::uint8_t> raw_;
  std::vector<PackedFormat> packed_;
  std::vector<std::uint8_t> ownTypes_;
};

// The estimates of candidates[which[i]] at `level`, in the order of `which`.
std::vector<std::uint64_t> Optimization::Estimate(const std::vector<Candidate>& candidates,
                                                  std::span<const std::size_t> which, int level) {
  std::vector<std::uint64_t> sizes(which.size(), 0);
  std::atomic<bool> outOfMemory = false;
  ForEachSideBySide(which.size(), [&](std::size_t at) {
    const std::size_t i = which[at];
    try {
      DeflateEstimator estimator(level);
      if (candidates[i].format == kOwnData) {
        sizes[at] = estimator.Size(raw_);
      } else {
        sizes[at] =
            estimator.Size(CandidateData(candidates[i], packed_, header_.height, ownTypes_));
      }
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    }
  });
  if (outOfMemory) throw std::bad_alloc();
  return sizes;
}

std::optional<RewriteOutcome> Optimization::Run(std::vector<std::uint8_t>& newFile) {
  if (auto failed = InflateImageData(image_, scan_, memory_, raw_)) return *failed;
  const std::uint64_t width = header_.width, height = header_.height;
  const std::uint64_t pixelCount = SaturatingProduct(width, height);

  // Our reading of the picture and libpng's, kept to the end for the proof.
  const std::uint64_t pictures =
      SaturatingSum(SaturatingProduct(pixelCount, sizeof(Rgba)), DecodeMemory(width, height));
  switch (memory_.Grow(pictures)) {
    case Growth::Granted:
      break;
    case Growth::Busy:
      return RewriteOutcome::Busy;
    case Growth::TooLarge:
      return std::nullopt;  // too large to optimise: the default rewrite
  }
  ColourInfo colours;
  if (scan_.plte) {
    colours.palette = image_.subspan(*scan_.plte + 4, scan_.plteLength);
    colours.hasPalette = true;
  }
  if (scan_.trns) {
    colours.transparency = image_.subspan(*scan_.trns + 4, scan_.trnsLength);
    colours.hasTransparency = true;
  }
  Pixels pixels;
  if (!DecodePixels(header_, image_.subspan(*scan_.ihdr + 4, scan_.ihdrLength), colours, raw_,
                    pixels)) {
    return std::nullopt;
  }
  DecodedPicture original;
  if (!DecodeWithLibpng(image_, false, original)) return std::nullopt;

  ColourSurvey survey = SurveyColours(pixels);
  if (pixels.sixteen && survey.eightBits) {
    ReduceToEightBits(pixels);
    survey = SurveyColours(pixels);
  }
  std::vector<Rgba> originalPalette;
  if (header_.colourType == 3) {
    for (std::size_t i = 0; i + 2 < colours.palette.size(); i += 3) {
      const std::size_t entry = i / 3;
      const unsigned alpha =
          entry < colours.transparency.size() ? colours.transparency[entry] : 255;
      originalPalette.push_back(
          MakeRgba(colours.palette[i], colours.palette[i + 1], colours.palette[i + 2], alpha));
    }
  }
  const std::vector<ColourFormat> formats = CandidateFormats(pixels, survey, originalPalette);
  if (header_.interlace == 0) {
    ownTypes_ =
        FilterTypesOf(raw_, RowBytes(width, BitsPerPixel(header_.colourType, header_.bitDepth)));
  }

  std::vector<Candidate> candidates;
  if (settings_.keepOwnData) candidates.push_back({kOwnData, FilterStrategy::OwnFilters});
  std::uint64_t packedSize = 0, largest = raw_.size(), widestRow = 0;
  for (std::size_t f = 0; f < formats.size(); ++f) {
    const std::uint64_t rowBytes = RowBytes(width, formats[f].Bits());
    packedSize = SaturatingSum(packedSize, SaturatingProduct(rowBytes, height));
    largest = std::max(largest, FilteredSize(width, height, formats[f].Bits()));
    widestRow = std::max(widestRow, rowBytes);
    for (const FilterStrategy strategy : settings_.strategies) {
      // The file's own filters fit only rows that stand where they stood.
      if (strategy == FilterStrategy::OwnFilters && ownTypes_.empty()) continue;
      candidates.push_back({f, strategy});
    }
  }
  if (candidates.empty()) return std::nullopt;

  // The rest at once, before the line below: the formats' rows; then either the estimates side
  // by side (each a candidate's data, libdeflate's output and the filter's own), or the finish
  // (two candidates' data, Zopfli's stream and working memory, the other stream kept, the new
  // file and libpng's reading of it).
  const std::uint64_t newFileBound = SaturatingSum(
      LaidOutSize(scan_, ZlibStreamBound(largest), nullptr, settings_.keep, image_), 1 << 10);
  const auto rest = [&](bool sideBySide) {
    const std::uint64_t places =
        sideBySide ? std::min<std::uint64_t>(SideBySidePlaces(), candidates.size()) : 1;
    const std::uint64_t oneEstimate =
        SaturatingSum(SaturatingProduct(largest, 2),
                      SaturatingSum(kEstimatorMemory, FilterImageMemory(widestRow)));
    const std::uint64_t estimates = SaturatingProduct(places, oneEstimate);
    std::uint64_t finish = SaturatingSum(SaturatingProduct(largest, 2),
                                         MemoryToRecompress(largest, newFileBound, sideBySide));
    finish = SaturatingSum(finish, ZlibStreamBound(largest));
    finish = SaturatingSum(finish, SaturatingSum(newFileBound, DecodeMemory(width, height)));
    return SaturatingSum(packedSize, std::max(estimates, finish));
  };
  bool sideBySide = true;
  Growth growth = memory_.Grow(rest(true));
  if (growth == Growth::TooLarge) {
    sideBySide = false;
    growth = memory_.Grow(rest(false));
  }
  if (growth == Growth::Busy) return RewriteOutcome::Busy;
  if (growth == Growth::TooLarge) return std::nullopt;
  LogLine(log_, messages::kAboutToRecompress);
  std::optional<OneAfterAnother> oneAfterAnother;
  if (!sideBySide) oneAfterAnother.emplace();

  for (const ColourFormat& format : formats) {
    packed_.push_back({format, PackRows(pixels, format), RowBytes(width, format.Bits())});
  }
  std::vector<Rgba>().swap(pixels.rgba);

  // The file a candidate gives with a stream of `streamSize` bytes: a palette's PLTE and tRNS
  // count, which on a small picture can outweigh what the palette saves in the image data.
  const auto fileSize = [&](const Candidate& c, std::uint64_t streamSize) {
    if (c.format == kOwnData)
      return LaidOutSize(scan_, streamSize, nullptr, settings_.keep, image_);
    const ColourChunks colour =
        ColourChunksOf(header_.width, header_.height, packed_[c.format].format);
    return LaidOutSize(scan_, streamSize, &colour, settings_.keep, image_);
  };
  // Estimates as the files they would give.
  const auto fileEstimates = [&](const std::vector<std::size_t>& which, int level) {
    std::vector<std::uint64_t> sizes = Estimate(candidates, which, level);
    for (std::size_t i = 0; i < which.size(); ++i) {
      sizes[i] = fileSize(candidates[which[i]], sizes[i]);
    }
    return sizes;
  };

  // Screen every candidate quickly, rank the best few closely (the order of the list breaking
  // ties), finish the best and, when it comes close, the second.
  const auto rank = [](std::vector<std::size_t>& which, const std::vector<std::uint64_t>& sizes) {
    std::vector<std::size_t> order(which.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return sizes[a] < sizes[b]; });
    std::vector<std::size_t> ranked;
    std::vector<std::uint64_t> rankedSizes;
    for (const std::size_t o : order) {
      ranked.push_back(which[o]);
      rankedSizes.push_back(sizes[o]);
    }
    which.swap(ranked);
    return rankedSizes;
  };
  std::vector<std::size_t> ranking(candidates.size());
  std::iota(ranking.begin(), ranking.end(), 0);
  std::vector<std::uint64_t> estimates;
  if (ranking.size() > settings_.shortlist) {
    rank(ranking, fileEstimates(ranking, settings_.screenLevel));
    ranking.resize(settings_.shortlist);
  }
  if (ranking.size() > 1) estimates = rank(ranking, fileEstimates(ranking, settings_.rankLevel));
  std::size_t finishing = 1;
  if (ranking.size() > 1 && estimates[1] * 1000 <= estimates[0] * (1000 + settings_.secondWithin)) {
    finishing = 2;
  }

  // Each finished candidate's stream, in ranking order; the smallest file wins, the better
  // ranked on a tie.
  std::vector<std::vector<std::uint8_t>> streams(finishing);
  std::vector<std::uint8_t> firstData;  // the first finished candidate's data
  std::size_t best = 0;
  std::optional<std::size_t> own;  // the place of the file's own data, when finished
  for (std::size_t place = 0; place < finishing; ++place) {
    const Candidate& candidate = candidates[ranking[place]];
    std::vector<std::uint8_t> data;
    if (candidate.format == kOwnData) {
      own = place;
      data = raw_;
    } else {
      data = CandidateData(candidate, packed_, header_.height, ownTypes_);
    }
    if (place > 0 && data == firstData) {
      streams[place] = streams[0];  // the same data (a format as the file has it): the same stream
    } else if (auto failed = DeflateImageData(data, options_, sideBySide, streams[place])) {
      return failed;
    }
    if (place == 0) firstData.swap(data);
    if (fileSize(candidate, streams[place].size()) <
        fileSize(candidates[ranking[best]], streams[best].size())) {
      best = place;
    }
  }
  std::vector<std::uint8_t>().swap(firstData);

  const Candidate& chosen = candidates[ranking[best]];
  if (chosen.format == kOwnData) {
    LayOutFile(image_, scan_, streams[best], newFile, nullptr, settings_.keep);
    return RewriteOutcome::Rewritten;
  }
  const ColourChunks colour =
      ColourChunksOf(header_.width, header_.height, packed_[chosen.format].format);
  LayOutFile(image_, scan_, streams[best], newFile, &colour, settings_.keep);
  if (newFile.size() < image_.size()) {
    DecodedPicture result;
    if (!DecodeWithLibpng(newFile, true, result) || result != original) {
      return RewriteOutcome::VerifyFailed;
    }
    return RewriteOutcome::Rewritten;
  }
  // Not smaller than the file: the image data as it stands, as the default rewrite writes it.
  std::vector<std::uint8_t> ownStream;
  if (own) {
    ownStream.swap(streams[*own]);
  } else {
    streams.clear();
    if (auto failed = DeflateImageData(raw_, options_, sideBySide, ownStream)) return failed;
  }
  LayOutFile(image_, scan_, ownStream, newFile, nullptr, settings_.keep);
  return RewriteOutcome::Rewritten;
}

}  // namespace

std::string OptimizeRecipe() {
  return "optimize-" + std::to_string(kOptimizerVersion) + " libdeflate-" + EstimatorVersion();
}

RewriteOutcome OptimizePng(const Log& log, std::span<const std::uint8_t> image,
                           const ZopfliOptions& options, MemoryReservation& memory,
                           std::vector<std::uint8_t>& newFile, const OptimizeSettings& settings) {
  newFile.clear();
  PngScan scan;
  if (const auto refused = ScanForRewrite(image, scan)) return *refused;
  // Animations keep their colour type and filters: the default rewrite recompresses every frame.
  if (!scan.actl) {
    const std::uint64_t start = memory.Charged();
    std::optional<RewriteOutcome> outcome;
    {
      Optimization optimization(log, image, scan, options, memory, settings);
      outcome = optimization.Run(newFile);
    }
    if (outcome) return *outcome;
    newFile.clear();
    memory.Freed(memory.Charged() - start);
  }
  return RewritePng(log, image, options, memory, newFile, settings.keep);
}
