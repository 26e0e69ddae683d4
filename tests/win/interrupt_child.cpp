// A console program for interrupt_test.cpp, in two roles:
//   interrupt_child run READY FOLDER
//     installs the console's interruption handling, then saves the files of FOLDER side by side
//     (with backups), each held by the fault hook at one step of its save (see kPlans), and sets
//     the event READY once every file is where it is held; a4.png is saved before that, and a3.png
//     waits inside the step that moves it into place until an interruption has begun (no other
//     step may begin), then finishes its move;
//   interrupt_child send PID
//     sends Ctrl+C to the console of process PID (it attaches to it and ignores the event
//     itself), exiting 0 when the event was sent, else with GetLastError.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "file/options.h"
#include "file/recompress_file.h"
#include "platform/fault_injection.h"
#include "platform/interrupt.h"

namespace {

// Where a file's save is held: at the n-th call of the hook at `point`.
struct Plan {
  const wchar_t* name;
  FaultPoint point;
  int call;                      // 0: never held
  bool linksRefused;             // the backup is copied from memory
  bool waitsForTheInterruption;  // held until an interruption has begun, then goes on
};

constexpr Plan kPlans[] = {
    // The temporary file half written.
    {L"a0.png", FaultPoint::Write, 1, false, false},
    // Backup linked and its identity taken; the last check before the move.
    {L"a1.png", FaultPoint::Identify, 3, false, false},
    // Backup copied and closed (the second close after the temporary file's).
    {L"a2.png", FaultPoint::Close, 2, true, false},
    // Inside the move's step: the interruption waits for it, and it finishes.
    {L"a3.png", FaultPoint::Replace, 1, false, true},
    // Saved before the interruption.
    {L"a4.png", FaultPoint::Write, 0, false, false},
    // An older backup _c.png is there: no backup is made, and the older one is not the run's.
    {L"c.png", FaultPoint::Write, 1, false, false},
};

HANDLE g_ready = nullptr;
LONG g_pending = static_cast<LONG>(std::size(kPlans));

void OneMoreInPlace() {
  if (InterlockedDecrement(&g_pending) == 0) SetEvent(g_ready);
}

thread_local const Plan* t_plan = nullptr;
thread_local int t_calls[16] = {};

bool HoldAtPlannedStep(FaultPoint point, const std::filesystem::path&, std::uint64_t) {
  const Plan& plan = *t_plan;
  if (point == FaultPoint::Link && plan.linksRefused) return true;
  if (point != plan.point || ++t_calls[static_cast<int>(point)] != plan.call) return false;
  OneMoreInPlace();
  if (plan.waitsForTheInterruption) {
    // Inside the move's step: once no other step may begin, the interruption has begun and waits
    // for this one to end.
    for (int wait = 0; wait < 6000; ++wait) {
      if (!OwnedFileStep()) break;
      Sleep(10);
    }
    Sleep(100);
    return false;
  }
  Sleep(INFINITE);  // the interruption ends the process meanwhile
  return false;
}

int Run(const wchar_t* ready, const std::filesystem::path& folder) {
  RemoveTempFilesOnInterrupt();
  FillZopfliOptions();
  g_ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, ready);
  if (g_ready == nullptr) return 3;
  SetFaultHook(HoldAtPlannedStep);
  std::vector<std::thread> workers;
  for (const Plan& plan : kPlans) {
    workers.emplace_back([&folder, &plan] {
      t_plan = &plan;
      RecompressFile([](std::string_view) {}, folder / plan.name, SaveChoices{.backup = true});
      if (plan.call == 0) OneMoreInPlace();
    });
  }
  for (std::thread& worker : workers) worker.join();
  return 0;  // not reached while files are held
}

int Send(DWORD process) {
  FreeConsole();
  if (!AttachConsole(process)) return static_cast<int>(GetLastError());
  SetConsoleCtrlHandler(nullptr, TRUE);
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return static_cast<int>(GetLastError());
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring role = argc > 1 ? argv[1] : L"";
  if (role == L"run" && argc == 4) return Run(argv[2], argv[3]);
  if (role == L"send" && argc == 3)
    return Send(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
  std::fputs("usage: interrupt_child run READY FOLDER | send PID\n", stderr);
  return 2;
}
