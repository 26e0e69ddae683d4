// Interruptions on POSIX: the signals are blocked in every thread and taken with sigwait by a
// thread of their own, which may then wait for the steps under way (a mutex and a condition
// variable, as any thread may) before it removes the claimed files with unlinkat and ends the
// process by the same signal.
#include "platform/interrupt.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// Enough for every save that can run at once, each with a temporary file and a backup: two per
// thread, at most 4096 threads.
constexpr int kSlots = 8192;

struct Slot {
  bool taken = false;
  int folder = -1;  // a descriptor of the claim's own: a claim kept for the interruption outlives
                    // the handle it was made from
  char name[NAME_MAX + 1] = {};
};

std::mutex g_mutex;
std::condition_variable g_stepsEnded;
Slot g_slots[kSlots];
unsigned g_steps = 0;   // steps under way
bool g_ending = false;  // an interruption has begun: no step begins any more
sigset_t g_signals;
thread_local unsigned t_steps = 0;  // steps this thread is in

// The signal thread: waits for one of the signals, removes what the run owns and ends the process
// by that signal.
void EndOnSignal() {
  int signal = 0;
  while (sigwait(&g_signals, &signal) != 0) {
  }
  std::unique_lock lock(g_mutex);
  g_ending = true;
  g_stepsEnded.wait(lock, [] { return g_steps == 0; });
  for (const Slot& slot : g_slots) {
    if (slot.taken) unlinkat(slot.folder, slot.name, 0);
  }
  // The lock stays held: nothing the run owns may change before the process ends, and a run that
  // ends meanwhile waits for it (WaitForTheInterruption).
  lock.release();
  std::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  _exit(128 + signal);  // not reached: the default action ends the process
}

// At exit: a run whose last file ended while an interruption was under way must not end before
// the interruption has removed what the run owns; the interruption then ends the process.
void WaitForTheInterruption() {
  std::unique_lock lock(g_mutex);
  if (!g_ending) return;
  lock.unlock();
  for (;;) pause();
}

}  // namespace

void RemoveTempFilesOnInterrupt() {
  sigemptyset(&g_signals);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current = {};
    // Ignored from the start (nohup, a background job): the user asked the run to go on.
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&g_signals, signal);
  }
  if (sigisemptyset(&g_signals)) return;
  // Blocked here, before any other thread exists, so every later thread inherits the mask and
  // only the signal thread takes them.
  pthread_sigmask(SIG_BLOCK, &g_signals, nullptr);
  try {
    std::thread(EndOnSignal).detach();
    std::atexit(WaitForTheInterruption);
  } catch (...) {
    // No thread for the signals: they keep their default action, which ends the run at once and
    // leaves temporary files behind, as it would without this handling.
    pthread_sigmask(SIG_UNBLOCK, &g_signals, nullptr);
  }
}

OwnedFileStep::OwnedFileStep() noexcept {
  std::lock_guard lock(g_mutex);
  if (g_ending) return;
  ++g_steps;
  ++t_steps;
  begun_ = true;
}

OwnedFileStep::~OwnedFileStep() {
  if (!begun_) return;
  std::lock_guard lock(g_mutex);
  --t_steps;
  if (--g_steps == 0) g_stepsEnded.notify_all();
}

void TempFileClaim::Claim(const FolderHandle& folder, const NativePath& name) noexcept {
  Release();
  const std::string& text = name.native();
  if (text.size() > NAME_MAX) return;
  const int own = fcntl(static_cast<int>(folder.native()), F_DUPFD_CLOEXEC, 0);
  if (own < 0) return;
  std::lock_guard lock(g_mutex);
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = g_slots[i];
    if (slot.taken) continue;
    slot.taken = true;
    slot.folder = own;
    std::memcpy(slot.name, text.c_str(), text.size() + 1);
    slot_ = i;
    return;
  }
  close(own);
}

void TempFileClaim::Release() noexcept {
  if (slot_ < 0) return;
  std::lock_guard lock(g_mutex);
  // Outside a step (a claim given up as its save fails) once an interruption has begun, the file
  // is still there and the interruption's to remove.
  if (g_ending && t_steps == 0) return;
  g_slots[slot_].taken = false;
  close(g_slots[slot_].folder);
  slot_ = -1;
}
