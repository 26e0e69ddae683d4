// One file from path to log lines: read, rewrite in memory, save safely, report.
#include "file/recompress_file.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>
#include <vector>

#include "file/options.h"
#include "file/rewrite_choice.h"
#include "file/safe_save.h"
#include "png/rewrite.h"
#include "report/messages.h"
#include "support/memory_budget.h"

namespace {

// Sizes are signed 32-bit counts in the log; larger files are refused before they are read.
constexpr std::uint64_t kLargestFile = std::numeric_limits<std::int32_t>::max();

// The outcome a failure line stands for.
FileStatus StatusOf(const char* line) {
  if (line == messages::kCannotOpen) return FileStatus::CannotOpen;
  if (line == messages::kNotPng) return FileStatus::NotPng;
  if (line == messages::kNotValidPng) return FileStatus::NotValidPng;
  if (line == messages::kSaveFailed) return FileStatus::SaveFailed;
  if (line == messages::kKeptOriginal) return FileStatus::KeptOriginal;
  if (line == messages::kAlreadyDone) return FileStatus::AlreadyDone;
  return FileStatus::MalformedPng;
}

}  // namespace

std::string ResultLine(std::int64_t oldSize, std::int64_t newSize) {
  const double ratio = static_cast<double>(newSize) * 100.0 / static_cast<double>(oldSize);
  char line[256];
  std::snprintf(line, sizeof line, messages::kResultFormat, static_cast<long long>(oldSize),
                static_cast<long long>(newSize), ratio);
  return line;
}

namespace {

// One attempt at the file: read it (its size charged to `memory` before a byte is read) and
// rewrite it in memory into `newFile`. Nullptr with `rewrite` set once the file's bytes were read
// and rewritten (or refused by what they hold), else the status line: kAlreadyDone when `known`
// holds the very bytes read, which are then not recompressed.
const char* ReadAndRewrite(const Log& log, const FolderHandle& folder, const NativePath& name,
                           MemoryReservation& memory, std::vector<std::uint8_t>& image,
                           FileIdentity& identity, std::vector<std::uint8_t>& newFile,
                           RewriteOutcome& rewrite, const SaveChoices& choices) {
  const auto reserve = [&memory](std::uint64_t size) { return memory.Reserve(size); };
  switch (ReadRegularFile(folder, name, kLargestFile, image, identity, reserve)) {
    case ReadStatus::Ok:
      break;
    case ReadStatus::Refused:
      return messages::kMalformedPng;  // its bytes alone are more than the budget: unread
    case ReadStatus::CannotOpen:
    case ReadStatus::TooLarge:
    case ReadStatus::ReadFailed:
      return messages::kCannotOpen;
  }
  // The bytes asked about are the bytes recompressed otherwise: never read a second time.
  if (choices.known.holds && choices.known.holds(image)) return messages::kAlreadyDone;
  rewrite = RewriteAsChosen(log, image, g_options, memory, newFile, choices);
  return nullptr;
}

// The file's status line: one of the messages, or nullptr when the file was rewritten and
// `resultLine` holds the line and `outcome` its sizes.
const char* RecompressAndSave(const Log& log, const FileLocation& file, const SaveChoices& choices,
                              std::string& resultLine, FileOutcome& outcome) {
  bool saving = false;
  try {
    // The folder the file is read from is the one it is saved in: every step, every attempt
    // included, goes through it. A path the user named is taken as named: a link to the file is
    // resolved once, here, and the file it points to is rewritten. A file the walk found is
    // opened from the named folder without following any link below it.
    const bool named = file.walkRoot == FileLocation::kNamedWhole;
    const NativePath target = named ? ResolveLinks(file.path) : file.path;
    const FolderHandle folder = named ? OpenFolderOf(target) : OpenWalkedFolderOf(file);
    if (!folder) return messages::kCannotOpen;
    const NativePath name = target.filename();
    MemoryReservation memory;  // outlives every buffer charged to it
    std::vector<std::uint8_t> image;
    FileIdentity identity;
    std::vector<std::uint8_t> newFile;
    RewriteOutcome rewrite = RewriteOutcome::Busy;
    // Attempts until one is not told to wait. Each attempt after the first starts holding the
    // total at which the one before found the budget busy, more than that one held; an attempt
    // over the same bytes charges the same amounts in the same order, so each passes at least one
    // more charge without asking the others. A file is thus tried at most as many times as an
    // attempt charges (its bytes, the joined data, each doubling of the inflate's buffer, the
    // rest), and nothing is logged before the attempt that goes on.
    for (;;) {
      if (const char* line = ReadAndRewrite(log, folder, name, memory, image, identity, newFile,
                                            rewrite, choices)) {
        return line;
      }
      if (rewrite != RewriteOutcome::Busy) break;
      std::vector<std::uint8_t>().swap(image);  // nothing held while waiting
      std::vector<std::uint8_t>().swap(newFile);
      if (!memory.StartAgain()) return messages::kMalformedPng;
    }
    if (rewrite != RewriteOutcome::Rewritten) return OutcomeLine(rewrite);
    // Made before the save: once the file is replaced, nothing may fail.
    const FileOutcome rewritten = {
        .rewritten = true,
        .status = FileStatus::Rewritten,
        .changed = !std::equal(image.begin(), image.end(), newFile.begin(), newFile.end()),
        .oldSize = static_cast<std::int64_t>(image.size()),
        .newSize = static_cast<std::int64_t>(newFile.size())};
    if (choices.onlySmaller && rewritten.newSize >= rewritten.oldSize) {
      // Not smaller: the file stays exactly as it was, no backup, nothing written. Under this
      // recipe (only-smaller in it) that is what Pelagor leaves for these bytes: done.
      if (choices.known.remember) choices.known.remember(image);
      outcome = rewritten;
      outcome.rewritten = false;
      outcome.status = FileStatus::KeptOriginal;
      outcome.changed = false;
      return messages::kKeptOriginal;
    }
    resultLine = ResultLine(rewritten.oldSize, rewritten.newSize);
    saving = true;
    if (!SaveSafely(folder, name, OriginalFile{image, identity}, newFile, choices)) {
      return messages::kSaveFailed;
    }
    // The file now holds the new bytes; a dry run remembers only a file found already equal to
    // them. Pelagor writes the same bytes again from its own output, so these are done; -O may
    // still find a smaller form of its own output, so with -O only a file it left equal is.
    if (choices.known.remember && (choices.write || !rewritten.changed) &&
        (!choices.optimize || !rewritten.changed)) {
      choices.known.remember(newFile);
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

void RecompressFile(const Log& log, const FileLocation& file, const SaveChoices& choices) {
  const char* status = messages::kMalformedPng;
  std::string resultLine;
  FileOutcome outcome;
  try {
    LogLine(log, PathForLog(file.path));
    status = RecompressAndSave(log, file, choices, resultLine, outcome);
  } catch (const std::bad_alloc&) {
    // No memory for the path's text or its links: the file is not read.
  }
  LogLine(log, status != nullptr ? std::string_view(status) : std::string_view(resultLine));
  LogLine(log, "");
  if (status != nullptr) outcome.status = StatusOf(status);
  LogOutcome(log, outcome);
}
