// Progress and summary lines: plain ASCII, so that their width in columns is their length.
#include "shell/console/status_text.h"

#include <cinttypes>
#include <cstdio>

namespace {

// "0:07", "12:34", "1:02:03".
std::string ClockText(Elapsed elapsed) {
  // duration_cast truncates, so 7.9 s shows as "0:07".
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  char text[32];
  // Under an hour the minutes are unpadded: 754 s gives "12:34" and 3723 s gives "1:02:03".
  if (seconds < 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  }
  return text;
}

}  // namespace

std::string ProgressText(std::uint32_t fileNumber, std::uint32_t files, std::uint32_t done,
                         std::uint32_t total, Elapsed elapsed) {
  // `done` is clamped to `total`, so the figure never passes 100, and total 0 (before deflate
  // starts) shows 0. The 64-bit product keeps done*100 from wrapping: in 32 bits, 50,000,000 * 100
  // would.
  const std::uint64_t percent =
      total == 0 ? 0 : std::uint64_t{done < total ? done : total} * 100 / total;
  char text[96];
  std::snprintf(text, sizeof text, "file %" PRIu32 " of %" PRIu32 ": %" PRIu64 "%% done, ",
                fileNumber, files, percent);
  return text + ClockText(elapsed) + " elapsed";
}

std::string SummaryText(const BatchTotals& totals, Elapsed elapsed, bool dryRun) {
  char text[160];
  int length =
      std::snprintf(text, sizeof text, "%" PRIu32 " file%s %s", totals.rewritten,
                    totals.rewritten == 1 ? "" : "s", dryRun ? "recompressed" : "rewritten");
  std::string summary(text, static_cast<std::size_t>(length));
  if (totals.alreadyDone > 0) {
    length = std::snprintf(text, sizeof text, ", %" PRIu32 " already done", totals.alreadyDone);
    summary.append(text, static_cast<std::size_t>(length));
  }
  length =
      std::snprintf(text, sizeof text, ", %" PRIu32 " failed; %" PRId64 " -> %" PRId64 " bytes",
                    totals.failed, totals.bytesBefore, totals.bytesAfter);
  summary.append(text, static_cast<std::size_t>(length));
  if (totals.keptOriginal > 0) {
    // The failed clause always writes a ';', so bytesAt is never npos. The kept clause lands right
    // after "N failed": "2 files rewritten, 1 failed, 1 kept as it was; 40634 -> ...".
    const std::size_t bytesAt = summary.find(';');
    length = std::snprintf(text, sizeof text, ", %" PRIu32 " kept as %s", totals.keptOriginal,
                           totals.keptOriginal == 1 ? "it was" : "they were");
    summary.insert(bytesAt, text, static_cast<std::size_t>(length));
  }
  if (totals.bytesBefore > 0) {
    // The change is relative to the size before: 40634 -> 37271 gives 100*3363/40634 = 8.28%
    // saved. A growth makes it negative, and it is printed as its magnitude with "larger".
    const double change =
        100.0 * static_cast<double>(totals.bytesBefore - totals.bytesAfter) / totals.bytesBefore;
    length = std::snprintf(text, sizeof text, " (%.2f%% %s)", change >= 0 ? change : -change,
                           change >= 0 ? "saved" : "larger");
    summary.append(text, static_cast<std::size_t>(length));
  }
  const double seconds = std::chrono::duration<double>(elapsed).count();
  // Under a minute the time shows as seconds with one decimal ("3.1 s"); from a minute on, as
  // clock text.
  if (seconds < 60) {
    length = std::snprintf(text, sizeof text, "; %.1f s", seconds);
    summary.append(text, static_cast<std::size_t>(length));
  } else {
    summary += "; " + ClockText(elapsed);
  }
  // Only a dry run reports how many files would change, from `changed`.
  if (dryRun) {
    length = std::snprintf(text, sizeof text,
                           "; dry run, nothing written: %" PRIu32 " file%s would change",
                           totals.changed, totals.changed == 1 ? "" : "s");
    summary.append(text, static_cast<std::size_t>(length));
  }
  return summary;
}
