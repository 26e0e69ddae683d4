// window_timer PELAGOR_EXE PATH...: the Windows program's time for one batch, as a user meets it.
// Starts pelagor.exe with the paths (the dialog drops them on itself), waits until its log shows
// the end of the batch, prints the seconds from the start of the process to then, and closes the
// window. Run under Wine by bench/wine.sh.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "tests/win/win_test_support.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: window_timer PELAGOR_EXE PATH...\n");
    return 2;
  }
  const std::vector<std::filesystem::path> paths(argv + 2, argv + argc);
  const auto start = std::chrono::steady_clock::now();
  wintest::Program program(argv[1], paths);
  if (!program.started() || program.window() == nullptr) {
    std::fprintf(stderr, "window_timer: the program did not start or show its window\n");
    return 1;
  }
  const HWND log = program.control(IDC_LOG);
  // Each look at the log is a message to the program's window thread, through the Wine server:
  // the lines are read only when their count changed, so that the timer barely loads the machine
  // it measures.
  LRESULT lines = -1;
  const bool finished = wintest::WaitFor(
      [&] {
        const LRESULT now = SendMessageW(log, LB_GETCOUNT, 0, 0);
        if (now == lines) return false;
        lines = now;
        return wintest::BatchFinished(log);
      },
      std::chrono::hours(2));
  if (!finished) {
    std::fprintf(stderr, "window_timer: the batch did not end within two hours\n");
    return 1;
  }
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  std::printf("%.3f\n", seconds.count());
  return program.Close() == 0 ? 0 : 1;
}
