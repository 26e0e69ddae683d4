// Interruptions on Windows: the console program installs a console control handler, which the
// system runs on a thread of its own for Ctrl+C, Ctrl+Break, closing the console window, logoff
// and shutdown. The handler waits for the steps under way (a slim reader/writer lock and a
// condition variable, which need no allocation), removes the claimed files relative to their
// folders' handles (relative_file_win.h) and ends the process with STATUS_CONTROL_C_EXIT, the
// status Windows gives a console program ended by Ctrl+C, so a script sees an interrupted run
// (cmd's %ERRORLEVEL% -1073741510). The desktop program installs nothing: closing its window keeps
// its own rule, and its claims, recorded all the same, are never acted on.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/interrupt.h"
#include "platform/relative_file_win.h"

namespace {

// Enough for every save that can run at once, each with a temporary file and a backup: two per
// thread, at most 4096 threads.
constexpr int kSlots = 8192;
// The longest entry name a Windows file system allows (255 UTF-16 units on NTFS).
constexpr std::size_t kNameMax = 255;
constexpr DWORD kInterruptedStatus = 0xC000013A;  // STATUS_CONTROL_C_EXIT

struct Slot {
  bool taken = false;
  HANDLE folder = nullptr;  // a duplicate of the claim's own: a claim kept for the interruption
                            // outlives the handle it was made from
  std::size_t length = 0;
  wchar_t name[kNameMax];
};

SRWLOCK g_lock = SRWLOCK_INIT;
CONDITION_VARIABLE g_stepsEnded = CONDITION_VARIABLE_INIT;
Slot g_slots[kSlots];
unsigned g_steps = 0;   // steps under way
bool g_ending = false;  // an interruption has begun: no step begins any more
// The steps this thread is in, in a slot of the thread's own (TlsGetValue allocates nothing, as
// a thread_local of MinGW's may on a thread's first use).
const DWORD g_threadSteps = TlsAlloc();

std::uintptr_t StepsOfThisThread() {
  return reinterpret_cast<std::uintptr_t>(TlsGetValue(g_threadSteps));
}

void SetStepsOfThisThread(std::uintptr_t steps) {
  TlsSetValue(g_threadSteps, reinterpret_cast<void*>(steps));
}

// The console control handler: the same for every event (the system ends the process on each of
// them otherwise, leaving the temporary files behind). Never returns: the lock stays held, so
// that nothing the run owns changes before the process ends, and a second event waits for it.
BOOL WINAPI EndOnControlEvent(DWORD) {
  AcquireSRWLockExclusive(&g_lock);
  g_ending = true;
  while (g_steps != 0) SleepConditionVariableSRW(&g_stepsEnded, &g_lock, INFINITE, 0);
  for (const Slot& slot : g_slots) {
    if (slot.taken) RemoveInFolder(slot.folder, std::wstring_view(slot.name, slot.length));
  }
  // At once, as the signal's default action ends a POSIX process: an orderly exit would run
  // destructors that other threads, stopped anywhere, may be using.
  TerminateProcess(GetCurrentProcess(), kInterruptedStatus);
  return TRUE;  // not reached
}

// At exit: a run whose last file ended while an interruption was under way must not end before
// the interruption has removed what the run owns (an exit stops every other thread, the
// handler's too); the interruption then ends the process.
void WaitForTheInterruption() {
  AcquireSRWLockShared(&g_lock);  // waits for good once the handler holds it
  const bool ending = g_ending;
  ReleaseSRWLockShared(&g_lock);
  if (ending) Sleep(INFINITE);
}

}  // namespace

// A process started with Ctrl+C ignored (CREATE_NEW_PROCESS_GROUP, or a parent's
// SetConsoleCtrlHandler(NULL, TRUE)) keeps ignoring it: the system never calls the handler for
// it. Ctrl+Break and closing the window can't be ignored that way.
void RemoveTempFilesOnInterrupt() {
  if (SetConsoleCtrlHandler(EndOnControlEvent, TRUE)) std::atexit(WaitForTheInterruption);
}

OwnedFileStep::OwnedFileStep() noexcept {
  AcquireSRWLockExclusive(&g_lock);
  if (!g_ending) {
    ++g_steps;
    SetStepsOfThisThread(StepsOfThisThread() + 1);
    begun_ = true;
  }
  ReleaseSRWLockExclusive(&g_lock);
}

OwnedFileStep::~OwnedFileStep() {
  if (!begun_) return;
  AcquireSRWLockExclusive(&g_lock);
  SetStepsOfThisThread(StepsOfThisThread() - 1);
  if (--g_steps == 0) WakeAllConditionVariable(&g_stepsEnded);
  ReleaseSRWLockExclusive(&g_lock);
}

void TempFileClaim::Claim(const FolderHandle& folder, const NativePath& name) noexcept {
  Release();
  const std::wstring& text = name.native();
  if (text.size() > kNameMax) return;
  HANDLE own = nullptr;
  const HANDLE process = GetCurrentProcess();
  if (!DuplicateHandle(process, reinterpret_cast<HANDLE>(folder.native()), process, &own, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return;
  }
  AcquireSRWLockExclusive(&g_lock);
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = g_slots[i];
    if (slot.taken) continue;
    slot.taken = true;
    slot.folder = own;
    slot.length = text.size();
    std::memcpy(slot.name, text.data(), text.size() * sizeof(wchar_t));
    slot_ = i;
    ReleaseSRWLockExclusive(&g_lock);
    return;
  }
  ReleaseSRWLockExclusive(&g_lock);
  CloseHandle(own);
}

void TempFileClaim::Release() noexcept {
  if (slot_ < 0) return;
  AcquireSRWLockExclusive(&g_lock);
  // Outside a step (a claim given up as its save fails) once an interruption has begun, the file
  // is still there and the interruption's to remove.
  if (g_ending && StepsOfThisThread() == 0) {
    ReleaseSRWLockExclusive(&g_lock);
    return;
  }
  g_slots[slot_].taken = false;
  const HANDLE folder = g_slots[slot_].folder;
  ReleaseSRWLockExclusive(&g_lock);
  CloseHandle(folder);
  slot_ = -1;
}
