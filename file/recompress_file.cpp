// One file from path to log lines: read, rewrite in memory, save safely, report.
#include "file/recompress_file.h"

#include <cstdio>
#include <limits>
#include <new>
#include <vector>

#include "deflate/zopfli/options.h"
#include "file/safe_save.h"
#include "png/rewrite.h"
#include "report/messages.h"
#include "support/memory_budget.h"

namespace {

// Sizes are signed 32-bit counts in the log; larger files are refused before they are read.
constexpr std::uint64_t kLargestFile = std::numeric_limits<std::int32_t>::max();

}  // namespace

std::string ResultLine(std::int64_t oldSize, std::int64_t newSize) {
  const double ratio = static_cast<double>(newSize) * 100.0 / static_cast<double>(oldSize);
  char line[256];
  std::snprintf(line, sizeof line, messages::kResultFormat, static_cast<long long>(oldSize),
                static_cast<long long>(newSize), ratio);
  return line;
}

namespace {

// The file's status line: one of the messages, or nullptr when the file was rewritten and
// `resultLine` holds the line and `outcome` its sizes.
const char* RecompressAndSave(const Log& log, const NativePath& target, bool backup,
                              std::string& resultLine, FileOutcome& outcome) {
  bool saving = false;
  try {
    std::vector<std::uint8_t> image;
    FileIdentity identity;
    // Every size is read for now: the reservation is taken once the bytes are in memory.
    const auto anySize = [](std::uint64_t) { return true; };
    if (ReadRegularFile(target, kLargestFile, image, identity, anySize) != ReadStatus::Ok) {
      return messages::kCannotOpen;
    }
    MemoryReservation memory;
    std::vector<std::uint8_t> newFile;
    const RewriteOutcome rewrite = RewritePng(log, image, g_options, memory, newFile);
    if (rewrite != RewriteOutcome::Rewritten) return OutcomeLine(rewrite);
    // Made before the save: once the file is replaced, nothing may fail.
    const FileOutcome rewritten = {.rewritten = true,
                                   .oldSize = static_cast<std::int64_t>(image.size()),
                                   .newSize = static_cast<std::int64_t>(newFile.size())};
    resultLine = ResultLine(rewritten.oldSize, rewritten.newSize);
    saving = true;
    if (!SaveSafely(target, OriginalFile{image, identity}, newFile, backup)) {
      return messages::kSaveFailed;
    }
    outcome = rewritten;
    return nullptr;
  } catch (const std::bad_alloc&) {
    // The out-of-memory boundary of one file (see memory_budget.h); the save's guards have
    // undone what it did on disk.
    return saving ? messages::kSaveFailed : messages::kMalformedPng;
  }
}

}  // namespace

void RecompressFile(const Log& log, const NativePath& path, bool backup) {
  const char* status = messages::kMalformedPng;
  std::string resultLine;
  FileOutcome outcome;
  try {
    LogLine(log, PathForLog(path));
    status = RecompressAndSave(log, ResolveLinks(path), backup, resultLine, outcome);
  } catch (const std::bad_alloc&) {
    // No memory for the path's text or its links: the file is not read.
  }
  LogLine(log, status != nullptr ? std::string_view(status) : std::string_view(resultLine));
  LogLine(log, "");
  LogOutcome(log, outcome);
}
