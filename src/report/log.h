// The report channel. Every outcome of the system is a line handed to a Log, in order; the front
// end decides where lines go (the window's list box, standard output, a test's capture). A file's
// outcome also goes to the Log once, as a value, for front ends that count (the console's exit
// status and summary), so that nobody has to read it back from the text: a path may spell any
// message.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>

// Which status line a file got: the result line or one of the failure lines (messages.h).
enum class FileStatus {
  Rewritten,     // the result line
  CannotOpen,    // kCannotOpen
  NotPng,        // kNotPng
  NotValidPng,   // kNotValidPng
  MalformedPng,  // kMalformedPng
  SaveFailed,    // kSaveFailed
  KeptOriginal,  // kKeptOriginal: recompressed, not smaller, so the file was left as it was
  AlreadyDone,   // kAlreadyDone: the file is what Pelagor writes, left as it is (not a failure)
};

// What became of one file: the outcome its status line gives in words.
struct FileOutcome {
  bool rewritten = false;  // the result line was logged; false for every failure line, for
                           // KeptOriginal and for a file already done. In a dry run the file
                           // was recompressed but not written.
  FileStatus status = FileStatus::MalformedPng;  // Rewritten exactly when `rewritten`
  bool changed = false;      // when rewritten: the new bytes differ from the file's
  std::int64_t oldSize = 0;  // when rewritten: the sizes in the result line; when KeptOriginal:
  std::int64_t newSize = 0;  // the file's and the result's that was not kept
};

class Log {
 public:
  using LineSink = std::function<void(std::string_view line)>;
  using OutcomeSink = std::function<void(const FileOutcome& outcome)>;

  // Any receiver of lines is a Log; the outcome is then not asked for.
  template <typename Lines>
  requires std::is_invocable_v<Lines&, std::string_view> Log(Lines lines)
      : lines_(std::move(lines)) {}
  Log(LineSink lines, OutcomeSink outcome)
      : lines_(std::move(lines)), outcome_(std::move(outcome)) {}

  void Line(std::string_view text) const { lines_(text); }
  void Outcome(const FileOutcome& outcome) const {
    if (outcome_) outcome_(outcome);
  }

 private:
  LineSink lines_;
  OutcomeSink outcome_;
};

// Appends `text` (UTF-8, possibly empty) as the new last line of `log`.
inline void LogLine(const Log& log, std::string_view text) {
  log.Line(text);
}

// Reports what became of the file whose lines `log` has received; once per file, after its last
// line.
inline void LogOutcome(const Log& log, const FileOutcome& outcome) {
  log.Outcome(outcome);
}
