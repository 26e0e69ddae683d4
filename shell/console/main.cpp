// pelagor [--no-backup] [--] PATH...: one batch over the paths, as if they were dropped on the
// window. Exit status 0 when no file failed, 1 when one did, 2 for bad usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "batch/batch_run.h"
#include "pelagor_version.h"
#include "recompress/thread_pool.h"
#include "recompress/zopfli_options.h"
#include "shell/console/console_front_end.h"

namespace {

constexpr char kUsage[] =
    "Usage: pelagor [--no-backup] [--] PATH...\n"
    "Makes PNG files smaller without touching their image data: the image data is recompressed\n"
    "with Zopfli and each file is rewritten in place. Folders are searched three levels deep.\n"
    "\n"
    "  --no-backup  do not keep the original file as _NAME beside the new one\n"
    "  --threads=N  run at most N recompressions at once (default: one per hardware thread)\n"
    "  --help       show this help\n"
    "  --version    show the version\n";

}  // namespace

int main(int argc, char** argv) {
  DropListHandle drop;
  bool backup = true;
  // After "--", every argument is a path, even one that starts with '-'.
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && arg == "--no-backup") {
      backup = false;
    } else if (options && arg.starts_with("--threads=")) {
      const char* digits = argv[i] + std::strlen("--threads=");
      char* end = nullptr;
      const unsigned long threads = std::strtoul(digits, &end, 10);
      // The first character must be 1 to 9, so "0", "+5", " 5", "05" and an empty value are
      // refused even though strtoul would read them. A non-null end rejects trailing text such as
      // "4x".
      if (*digits < '1' || *digits > '9' || *end != '\0' || threads > 4096) {
        std::fprintf(stderr, "pelagor: --threads needs a number from 1 to 4096\n\n%s", kUsage);
        return 2;
      }
      SetWorkerCount(static_cast<unsigned>(threads));
    } else if (options && arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (options && arg == "--version") {
      std::puts("Pelagor v" PELAGOR_VERSION);
      return 0;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "pelagor: unknown option '%s'\n\n%s", argv[i], kUsage);
      return 2;
    } else {
      drop.paths.emplace_back(arg);
    }
  }
  if (drop.paths.empty()) {
    std::fprintf(stderr, "pelagor: no path given\n\n%s", kUsage);
    return 2;
  }
  // The options and the backup choice are set before the batch starts, because RunBatch reads the
  // backup choice only once.
  FillZopfliOptions();
  SetConsoleBackupChoice(backup);
  BatchThread(&drop);
  // 1 once any log line matched a failure message, even when other files succeeded.
  return AnyFileFailed() ? 1 : 0;
}
