// The recording front end behind fake_front_end.h; every call may come from any thread.
#include "tests/fake_front_end.h"

#include <condition_variable>
#include <mutex>

namespace fake {
namespace {

// Guards every piece of state below; each function here takes it for its whole body except
// ShowLogLine, which drops it before calling the hook.
std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<Event> g_events;
std::vector<Outcome> g_outcomes;
bool g_backup = true;
// g_hold is set by HoldAtBackupRead and cleared by ReleaseHold or Reset; g_held is set by
// ReadBackupChoice when reached and cleared only by Reset.
bool g_hold = false;
bool g_held = false;
std::function<void(const std::string&)> g_onLine;

void Record(Event event) {
  std::lock_guard lock(g_mutex);
  g_events.push_back(std::move(event));
}

}  // namespace

void Reset(bool backup) {
  std::lock_guard lock(g_mutex);
  g_events.clear();
  g_outcomes.clear();
  g_backup = backup;
  g_hold = g_held = false;
  g_onLine = nullptr;
}

void SetBackupChoice(bool backup) {
  std::lock_guard lock(g_mutex);
  g_backup = backup;
}

std::vector<Event> Events() {
  std::lock_guard lock(g_mutex);
  return g_events;
}

// Takes one snapshot through Events() and keeps only Line texts, in recording order.
std::vector<std::string> Lines() {
  std::vector<std::string> lines;
  for (const Event& e : Events()) {
    if (e.kind == Event::Line) lines.push_back(e.text);
  }
  return lines;
}

std::vector<Outcome> Outcomes() {
  std::lock_guard lock(g_mutex);
  return g_outcomes;
}

void OnLine(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(g_mutex);
  g_onLine = std::move(hook);
}

void HoldAtBackupRead() {
  std::lock_guard lock(g_mutex);
  g_hold = true;
}

// Returns at once if any backup read has happened since the last Reset, because g_held stays true
// until then.
void WaitUntilHeld() {
  std::unique_lock lock(g_mutex);
  g_changed.wait(lock, [] { return g_held; });
}

void ReleaseHold() {
  std::lock_guard lock(g_mutex);
  g_hold = false;
  g_changed.notify_all();
}

}  // namespace fake

using fake::Event;

// index past the end throws std::out_of_range from at().
std::uint32_t DroppedPathCount(DropList drop) {
  return static_cast<std::uint32_t>(drop->paths.size());
}
NativePath DroppedPath(DropList drop, std::uint32_t index) {
  return drop->paths.at(index);
}
void ReleaseDropList(DropList drop) {
  // Records only the handle's address; its paths are left as they are.
  fake::Record({Event::Release, "", 0, drop});
}

void ShowLogLine(std::string_view text) {
  fake::Record({Event::Line, std::string(text), 0, nullptr});
  // Copied under the lock and called after it is released, so a hook may call the other fake
  // functions without deadlocking on the non-recursive mutex.
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(fake::g_mutex);
    hook = fake::g_onLine;
  }
  if (hook) hook(std::string(text));
}

void ClearLogList() {
  fake::Record({Event::Clear, "", 0, nullptr});
}
void SetProgressRange(std::uint32_t count) {
  fake::Record({Event::Range, "", count, nullptr});
}
void SetProgressPosition(std::uint32_t position) {
  fake::Record({Event::Position, "", position, nullptr});
}

void ShowFileProgress(std::uint32_t, std::uint32_t, std::uint32_t) {}

void ShowFileOutcome(std::uint32_t file, const FileOutcome& outcome) {
  std::lock_guard lock(fake::g_mutex);
  fake::g_outcomes.push_back({file, outcome});
}

// Pushes its event directly because it already holds the lock; g_backup is read after the wait, so
// a SetBackupChoice made while held is what it returns.
bool ReadBackupChoice() {
  std::unique_lock lock(fake::g_mutex);
  fake::g_events.push_back({Event::BackupRead, "", 0, nullptr});
  fake::g_held = true;
  fake::g_changed.notify_all();
  fake::g_changed.wait(lock, [] { return !fake::g_hold; });
  return fake::g_backup;
}

void ShowBusyNotice() {
  fake::Record({Event::Busy, "", 0, nullptr});
}
