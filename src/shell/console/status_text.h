// The English lines the console shows on a terminal's standard error: the progress line that
// moves during a batch and the summary at its end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

using Elapsed = std::chrono::steady_clock::duration;

// "file 3 of 10: 42% done, 0:12 elapsed": the file the log is on (counted from 1), how many
// steps of its recompression are done (0 of 0 before its deflate starts), the batch's time.
std::string ProgressText(std::uint32_t fileNumber, std::uint32_t files, std::uint32_t done,
                         std::uint32_t total, Elapsed elapsed);

struct BatchTotals {
  std::uint32_t rewritten = 0;  // in a dry run: recompressed, not written
  std::uint32_t failed = 0;
  std::uint32_t keptOriginal = 0;  // --only-smaller: recompressed, not smaller, left as they were
  std::uint32_t alreadyDone = 0;   // left alone: the result store knew them
  std::uint32_t changed = 0;       // of the rewritten files: those whose bytes changed
  std::int64_t bytesBefore = 0;    // of the rewritten files
  std::int64_t bytesAfter = 0;
};

// "2 files rewritten, 1 failed; 40634 -> 37271 bytes (8.28% saved); 3.1 s"; a result larger than
// the original is "(1.20% larger)". Files already done, when there are any, are counted apart and
// not in the bytes: "2 files rewritten, 198 already done, 1 failed; ..."; so are files not smaller
// (--only-smaller), after the failed ones: ", 1 kept as it was". A dry run says so: "2 files
// recompressed, 1 failed; ...; 3.1 s; dry run, nothing written: 2 files would change".
std::string SummaryText(const BatchTotals& totals, Elapsed elapsed, bool dryRun = false);
