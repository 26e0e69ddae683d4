// A front end for tests: records every call the batch makes (log lines, progress, backup reads,
// busy notices, releases) and can hold a running batch at its backup read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "batch/front_end.h"

struct DropListHandle {
  std::vector<NativePath> paths;
};

namespace fake {

struct Event {
  enum Kind { Line, Clear, Range, Position, BackupRead, Busy, Release } kind;
  std::string text = {};       // Line
  std::uint32_t value = 0;     // Range, Position
  const void* drop = nullptr;  // Release
  bool operator==(const Event&) const = default;
};

// Forgets all events and sets the check box.
void Reset(bool backup);
void SetBackupChoice(bool backup);
std::vector<Event> Events();
std::vector<std::string> Lines();
// The outcomes the batch reported, in the order it reported them (kept apart from Events()).
struct Outcome {
  std::uint32_t file;
  FileOutcome outcome;
};
std::vector<Outcome> Outcomes();
// Called on every log line after it is recorded (nullptr for none).
void OnLine(std::function<void(const std::string&)> hook);

// While held, a batch that reads the backup choice waits there until Release() is called.
void HoldAtBackupRead();
void WaitUntilHeld();
void ReleaseHold();

}  // namespace fake
