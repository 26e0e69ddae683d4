// pelagor [OPTION...] [--] PATH... (pelagor-cli.exe on Windows): one batch over the paths (those
// of --files-from lists after them), as if they were dropped on the window, with the result store
// of the user's cache (or of --cache) telling which files are already done. Exit status 0 when
// every file was rewritten or already done; 1 when a file failed (or with --check would change),
// a path or a list does not exist (or is a folder that can't be listed) or the log could not be
// written; 2 for bad usage.
#include <new>
#include <string>

#include "batch/batch_run.h"
#include "batch/work_list.h"
#include "deflate/deflate.h"
#include "file/options.h"
#include "file/recipe.h"
#include "file/result_store.h"
#include "pelagor_version.h"
#include "shell/console/command_line.h"
#include "shell/console/console_front_end.h"
#include "shell/console/console_system.h"
#include "shell/console/escaped_text.h"
#include "shell/console/path_list.h"
#include "support/thread_pool.h"

namespace {

void PrintError(const std::string& text) {
  WriteAllTo(StandardStream::Error, kCommandName + (": " + EscapedForConsole(text)) + "\n");
}

// Help and version go to standard output; a failed write fails the command.
int PrintAnswer(std::string_view text) {
  if (WriteAllTo(StandardStream::Output, text)) return 0;
  PrintError("cannot write to standard output: " + ErrorText());
  return 1;
}

// Names each path that can't be found, and each folder that can't be listed, on standard error.
// It still goes to the batch, which treats it as the window would (a folder walk that finds
// nothing), so the log stays the same.
bool AllPathsUsable(const std::vector<NativePath>& paths) {
  bool all = true;
  for (const NativePath& path : paths) {
    const std::string problem = PathProblem(path);
    if (!problem.empty()) {
      PrintError(PathForLog(path) + ": " + problem);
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
        PrintError(std::string(listName) + ": " + ErrorText());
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
      WriteAllTo(StandardStream::Error, kCommandName);
      WriteAllTo(StandardStream::Error, ": ");
      WriteAllTo(StandardStream::Error, listName);
      WriteAllTo(StandardStream::Error,
                 ": not enough memory for the list; none of its paths is taken\n");
      all = false;
    }
  }
  return all;
}

// The result store of the run: --cache FILE, else the default place. A store that can't be used
// is named once on standard error (then or when it fails mid-run) and the run goes on without it.
std::unique_ptr<ResultStore> OpenStore(const ConsoleOptions& options, const SaveChoices& save) {
  const auto problem = [](const std::string& text) {
    ShowConsoleProblem(kCommandName + (": result store " + EscapedForConsole(text)) +
                       "; going on without it");
  };
  NativePath path = PathFromText(options.cacheFile);
  std::string program, why;
  if (path.empty() && !DefaultStorePath(path, why)) {
    problem(kDefaultStoreName + (": " + why));
    return nullptr;
  }
  if (!ProgramDigest(program, why)) {
    problem(PathForLog(path) + ": " + why);
    return nullptr;
  }
  return ResultStore::Open(path, OutputRecipe(program, save), problem);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: a closed descriptor 0-2 would go to the next file opened, and a
  // rewritten image could receive log text.
  if (!OpenClosedStandardStreams()) return 1;
  PrepareProcess();

  std::vector<std::string> arguments;
  std::vector<char*> argumentPointers;
  try {
    arguments = CommandArguments(argc, argv);
    for (std::string& argument : arguments) argumentPointers.push_back(argument.data());
    argumentPointers.push_back(nullptr);
  } catch (const std::bad_alloc&) {
    PrintError("not enough memory for the arguments");
    return 1;
  }
  ConsoleOptions options;
  std::string error;
  switch (ParseCommandLine(static_cast<int>(arguments.size()), argumentPointers.data(), options,
                           error)) {
    case CommandLineAction::ShowHelp:
      return PrintAnswer(UsageLines() + HelpText());
    case CommandLineAction::ShowVersion:
      return PrintAnswer("Pelagor v" PELAGOR_VERSION "\n" + DeflateIdentity() + "\n");
    case CommandLineAction::BadUsage:
      PrintError(error);
      WriteAllTo(StandardStream::Error,
                 UsageLines() + "Try '" + kCommandName + " --help' for more information.\n");
      return 2;
    case CommandLineAction::Run:
      break;
  }
  if (options.threads != 0) SetWorkerCount(options.threads);
  // Wildcards are the command line's only: a listed name is taken as it stands.
  const bool patternsMatched = ExpandPathPatterns(options.paths);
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
  return listsRead && patternsMatched && pathsUsable && !AnyFileFailed() && !LogWriteFailed() &&
                 checkPassed
             ? 0
             : 1;
}
