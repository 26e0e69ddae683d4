// Ctrl+C in the console of a run with saves in flight (interrupt_child.exe): the files of every
// save that did not finish go (temporary files, backups linked or copied), a save already inside
// its move finishes and keeps its backup, a file that is not the run's own (an older backup)
// stays, and the process ends with STATUS_CONTROL_C_EXIT.
//
// Under Wine (8.0) only Ctrl+C can be sent: GenerateConsoleCtrlEvent refuses CTRL_BREAK_EVENT
// (ERROR_INVALID_HANDLE), closing the console window ends its processes without a
// CTRL_CLOSE_EVENT (exit status 0, no handler called), and Wine has no logoff or shutdown events.
// The handler takes every event alike.
#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>

#include "tests/png_builder.h"
#include "tests/temp_folder.h"
#include "tests/win/win_test_support.h"

namespace fs = std::filesystem;
using testpng::Bytes;

namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};
using Handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// A process running interrupt_child.exe with `arguments`; ended by force if still running when
// the object goes.
class Child {
 public:
  Child(const std::wstring& arguments, DWORD flags) {
    std::wstring commandLine =
        L"\"" + (wintest::ProgramFolder() / "interrupt_child.exe").native() + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr,
                       nullptr, &startup, &process)) {
      CloseHandle(process.hThread);
      process_.reset(process.hProcess);
      id_ = process.dwProcessId;
    }
  }
  ~Child() {
    if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_.get(), 1);
      WaitForSingleObject(process_.get(), 10000);
    }
  }
  bool started() const { return static_cast<bool>(process_); }
  DWORD id() const { return id_; }
  // The exit status, or -1 when the process has not ended within `milliseconds`.
  long long Wait(DWORD milliseconds) {
    DWORD status = 0;
    if (WaitForSingleObject(process_.get(), milliseconds) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process_.get(), &status)) {
      return -1;
    }
    return status;
  }
  HANDLE handle() const { return process_.get(); }

 private:
  Handle process_;
  DWORD id_ = 0;
};

std::set<std::string> TempNames(const fs::path& folder) {
  std::set<std::string> names;
  for (const std::string& name : NamesIn(folder)) {
    if (name.ends_with(".tmp")) names.insert(name);
  }
  return names;
}

}  // namespace

TEST(ConsoleInterrupt, CtrlCRemovesTheFilesOfUnfinishedSavesOnly) {
  TempFolder folder;
  std::vector<std::pair<std::string, Bytes>> originals;
  std::uint32_t seed = 1;
  for (const char* name : {"a0.png", "a1.png", "a2.png", "a3.png", "a4.png", "c.png"}) {
    originals.emplace_back(name, testpng::SimplePng({8, 8, 8, 2, 0}, seed++));
    WriteBytes(folder / name, originals.back().second);
  }
  const Bytes olderBackup = {1, 2, 3};
  WriteBytes(folder / "_c.png", olderBackup);

  const std::wstring suffix =
      std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
  const std::wstring readyName = L"pelagor-interrupt-ready-" + suffix;
  const Handle ready(CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
  ASSERT_TRUE(ready);

  // A console of its own, which Ctrl+C is sent to.
  Child run(L"run " + readyName + L" \"" + folder.path().native() + L"\"", CREATE_NEW_CONSOLE);
  ASSERT_TRUE(run.started());
  const HANDLE readyOrEnded[] = {ready.get(), run.handle()};
  ASSERT_EQ(WaitForMultipleObjects(2, readyOrEnded, FALSE, 120000), WAIT_OBJECT_0)
      << "the saves did not reach their steps (exit status " << run.Wait(0) << ")";
  // Every held save has its files: a temporary file each (a3's is inside its move), and the
  // backups of a1 (linked) and a2 (copied).
  EXPECT_EQ(TempNames(folder.path()).size(), 5u);
  EXPECT_TRUE(fs::exists(folder / "_a1.png"));
  EXPECT_TRUE(fs::exists(folder / "_a2.png"));

  Child send(L"send " + std::to_wstring(run.id()), DETACHED_PROCESS);
  ASSERT_TRUE(send.started());
  ASSERT_EQ(send.Wait(60000), 0) << "Ctrl+C could not be sent";
  EXPECT_EQ(run.Wait(60000), 0xC000013A) << "STATUS_CONTROL_C_EXIT";

  EXPECT_EQ(folder.Names(),
            (std::set<std::string>{"a0.png", "a1.png", "a2.png", "a3.png", "_a3.png", "a4.png",
                                   "_a4.png", "c.png", "_c.png"}));
  for (const auto& [name, bytes] : originals) {
    SCOPED_TRACE(name);
    if (name == "a3.png" || name == "a4.png") {
      EXPECT_TRUE(testpng::SameImage(ReadBytes(folder / name), bytes)) << "rewritten";
      EXPECT_EQ(ReadBytes(folder / ("_" + name)), bytes) << "its backup stays";
    } else {
      EXPECT_EQ(ReadBytes(folder / name), bytes) << "untouched";
    }
  }
  EXPECT_EQ(ReadBytes(folder / "_c.png"), olderBackup) << "not the run's own";
}
