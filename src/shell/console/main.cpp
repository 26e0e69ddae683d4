// pelagor [OPTION...] [--] PATH...: one batch over the paths (those of --files-from lists after
// them), as if they were dropped on the window, with the result store of the user's cache (or of
// --cache) telling which files are already done. Exit status 0 when every file was rewritten or
// already done; 1 when a file failed (or with --check would change), a path or a list does not
// exist (or is a folder that can't be listed) or the log could not be written; 2 for bad usage.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <string>

#include "batch/batch_run.h"
#include "batch/work_list.h"
#include "deflate/deflate.h"
#include "file/options.h"
#include "file/recipe.h"
#include "file/result_store.h"
#include "pelagor_version.h"
#include "platform/interrupt.h"
#include "shell/console/command_line.h"
#include "shell/console/console_front_end.h"
#include "shell/console/escaped_text.h"
#include "shell/console/path_list.h"
#include "shell/console/console_system.h"
#include "support/thread_pool.h"

namespace {

void PrintError(const std::string& text) {
  WriteAllTo(STDERR_FILENO, "pelagor: " + EscapedForConsole(text) + "\n");
}

// Help and version go to standard output; a failed write fails the command.
int PrintAnswer(std::string_view text) {
  if (WriteAllTo(STDOUT_FILENO, text)) return 0;
  PrintError(std::string("cannot write to standard output: ") + std::strerror(errno));
  return 1;
}

// Names each path that can't be found, and each folder that can't be listed, on standard error.
// It still goes to the batch, which treats it as the window would (a folder walk that finds
// nothing), so the log stays the same.
bool AllPathsUsable(const std::vector<NativePath>& paths) {
  bool all = true;
  for (const NativePath& path : paths) {
    struct stat info;
    bool usable = stat(path.c_str(), &info) == 0;
    if (usable && S_ISDIR(info.st_mode)) {
      DIR* folder = opendir(path.c_str());
      usable = folder != nullptr;
      if (usable) closedir(folder);
    }
    if (!usable) {
      PrintError(path.string() + ": " + std::strerror(errno));
      all = false;
    }
  }
  return all;
}

// Appends the paths of each --files-from list, in order. A list that can't be read is named on
// standard error, adds no path and fails the run, and so does each entry that holds a NUL byte
// (named escaped, never cut); the batch still runs over the other paths.
bool AppendPathLists(const ConsoleOptions& options, std::vector<NativePath>& paths) {
  bool all = true;
  std::string list;
  std::vector<std::string> refused;
  for (const std::string& name : options.pathLists) {
    const char* listName = name == "-" ? "standard input" : name.c_str();
    const std::size_t before = paths.size();
    try {
      if (!ReadPathList(name, list)) {
        PrintError(std::string(listName) + ": " + std::strerror(errno));
        all = false;
        continue;
      }
      refused.clear();
      AppendListedPaths(list, options.nullSeparated ? '\0' : '\n', paths, refused);
      for (const std::string& entry : refused) {
        PrintError(listName + (": " + entry) + ": a listed name holds a NUL byte (use -0)");
        all = false;
      }
    } catch (const std::bad_alloc&) {
      // No room for the list or its paths: none of them is taken, never a part of the list.
      paths.erase(paths.begin() + static_cast<std::ptrdiff_t>(before), paths.end());
      paths.shrink_to_fit();
      std::string().swap(list);
      std::vector<std::string>().swap(refused);
      WriteAllTo(STDERR_FILENO, "pelagor: ");
      WriteAllTo(STDERR_FILENO, listName);
      WriteAllTo(STDERR_FILENO, ": not enough memory for the list; none of its paths is taken\n");
      all = false;
    }
  }
  return all;
}

// The result store of the run: --cache FILE, else the default place. A store that can't be used
// is named once on standard error (then or when it fails mid-run) and the run goes on without it.
std::unique_ptr<ResultStore> OpenStore(const ConsoleOptions& options, const SaveChoices& save) {
  const auto problem = [](const std::string& text) {
    ShowConsoleProblem("pelagor: result store " + EscapedForConsole(text) +
                       "; going on without it");
  };
  NativePath path = options.cacheFile;
  std::string program, why;
  if (path.empty() && !DefaultStorePath(path, why)) {
    problem("~/.cache/pelagor/results.sqlite: " + why);
    return nullptr;
  }
  if (!ProgramDigest(program, why)) {
    problem(path.string() + ": " + why);
    return nullptr;
  }
  return ResultStore::Open(path, OutputRecipe(program, save), problem);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: a closed descriptor 0-2 would go to the next file opened, and a
  // rewritten image could receive log text.
  if (!OpenClosedStandardStreams()) return 1;
  // A log reader that goes away (pelagor ... | head) must not end the batch mid-file: the write
  // fails instead, and the batch finishes.
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit (ulimit -f) smaller than a result must not end the batch: the write fails,
  // that file gets "保存文件失败。" with its temporary file removed, and the batch goes on.
  std::signal(SIGXFSZ, SIG_IGN);
  // Interrupted (Ctrl-C, a closed terminal, kill): the temporary file being written goes too.
  RemoveTempFilesOnInterrupt();
  // A file-size limit (ulimit -f) fails the write that passes it, which the save and the result
  // store handle, instead of ending the process in the middle of a file.
  std::signal(SIGXFSZ, SIG_IGN);

  ConsoleOptions options;
  std::string error;
  switch (ParseCommandLine(argc, argv, options, error)) {
    case CommandLineAction::ShowHelp:
      return PrintAnswer(std::string(kUsageLine) + kHelpText);
    case CommandLineAction::ShowVersion:
      return PrintAnswer("Pelagor v" PELAGOR_VERSION "\n" + DeflateIdentity() + "\n");
    case CommandLineAction::BadUsage:
      PrintError(error);
      WriteAllTo(STDERR_FILENO,
                 std::string(kUsageLine) + "Try 'pelagor --help' for more information.\n");
      return 2;
    case CommandLineAction::Run:
      break;
  }
  if (options.threads != 0) SetWorkerCount(options.threads);
  const bool listsRead = AppendPathLists(options, options.paths);
  const bool pathsUsable = AllPathsUsable(options.paths);

  DropListHandle drop{std::move(options.paths)};
  FillZopfliOptions();
  SetConsoleBackupChoice(options.backup);
  g_walkFollowsLinks = options.followLinks;
  SetConsoleOutput({.json = options.json, .dryRun = options.dryRun, .check = options.check});
  // The dry run is decided in one place, the save (SaveSafely); the times are set there too.
  SaveChoices save{.write = !options.dryRun,
                   .keepTimes = options.preserve,
                   .keep = options.keep,
                   .onlySmaller = options.onlySmaller,
                   .optimize = options.optimize};
  const std::unique_ptr<ResultStore> store = options.cache ? OpenStore(options, save) : nullptr;
  if (store) save.known = store->Known();
  BatchThreadWith(&drop, save);
  FinishConsoleRun();
  const bool checkPassed = !options.check || !AnyFileChanged();
  return listsRead && pathsUsable && !AnyFileFailed() && !LogWriteFailed() && checkPassed ? 0 : 1;
}
