// One file from path to log lines: read, rewrite in memory, save safely, report.
#include "recompress/recompress_file.h"

#include <cstdio>
#include <limits>
#include <vector>

#include "recompress/messages.h"
#include "recompress/png_rewrite.h"
#include "recompress/safe_save.h"
#include "recompress/zopfli_options.h"

namespace {

// Sizes are signed 32-bit counts in the log; larger files are refused before they are read.
constexpr std::uint64_t kLargestFile = std::numeric_limits<std::int32_t>::max();

}  // namespace

std::string ResultLine(std::int64_t oldSize, std::int64_t newSize) {
  // The ratio is the new size as a percentage of the old: 875 × 100 / 1000 gives 87.50 in the
  // result line.
  const double ratio = static_cast<double>(newSize) * 100.0 / static_cast<double>(oldSize);
  char line[256];
  std::snprintf(line, sizeof line, messages::kResultFormat, static_cast<long long>(oldSize),
                static_cast<long long>(newSize), ratio);
  return line;
}

FileOutcome RecompressFile(const Log& log, const NativePath& path, bool backup) {
  FileOutcome result;
  LogLine(log, PathForLog(path));
  // Reading and saving both use `target`, while the log shows `path` as given.
  const NativePath target = ResolveLinks(path);
  std::vector<std::uint8_t> image;
  std::string status;
  // Files above kLargestFile are refused here, before being read, so both sizes fit the log's
  // signed 32-bit counts.
  switch (ReadRegularFile(target, kLargestFile, image)) {
    case ReadStatus::Ok: {
      std::vector<std::uint8_t> newFile;
      RewriteOutcome outcome = RewritePng(log, image, g_options, newFile);
      if (outcome != RewriteOutcome::Rewritten) {
        status = OutcomeLine(outcome);
      } else if (!SaveSafely(target, newFile, backup)) {
        status = messages::kSaveFailed;
      } else {
        // The sizes are filled in only after the save succeeded; every failure branch leaves the
        // default outcome (not rewritten, sizes 0).
        result = {true, static_cast<std::int64_t>(image.size()),
                  static_cast<std::int64_t>(newFile.size())};
        status = ResultLine(result.oldSize, result.newSize);
      }
      break;
    }
    // A read that runs out of memory is reported with the malformed-PNG line, not the cannot-open
    // line.
    case ReadStatus::NoMemory:
      status = messages::kMalformedPng;
      break;
    case ReadStatus::CannotOpen:
    case ReadStatus::TooLarge:
    case ReadStatus::ReadFailed:
      status = messages::kCannotOpen;
      break;
  }
  // Every branch ends with its status line and then the empty line.
  LogLine(log, status);
  LogLine(log, "");
  return result;
}
