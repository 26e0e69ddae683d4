// The pelagor command's options and paths, and its usage text.
#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "png/keep_list.h"

struct ConsoleOptions {
  bool backup = true;     // --no-backup turns it off (the window's check box starts checked)
  unsigned threads = 0;   // -t N; 0 keeps the default, one per hardware thread
  bool dryRun = false;    // -n, --dry-run (and --check): nothing on disk changes
  bool check = false;     // --check: exit status 1 when a file would change
  bool preserve = false;  // -p, --preserve: the new file keeps the original's times
  bool json = false;      // --json: one JSON object per file on standard output instead of the log
  bool followLinks = false;    // -L, --follow-links: the folder walk follows links it finds
  bool optimize = false;       // -O, --optimize: lossless reductions and filters, proven by libpng
  bool nullSeparated = false;  // -0, --null: the lists' paths end in NUL, not newline
  bool cache = true;      // --no-cache: no result store (the later of --cache and --no-cache wins)
  std::string cacheFile;  // --cache FILE: the result store there; empty: the default place
  std::vector<std::string> pathLists;  // --files-from FILE, in order; "-" is standard input
  std::vector<NativePath> paths;       // on the command line, in order
  KeepList keep;                       // --keep NAMES (repeatable): ancillary chunks to keep
  bool onlySmaller = false;  // --only-smaller: a result not smaller leaves the file as it was
};

enum class CommandLineAction { Run, ShowHelp, ShowVersion, BadUsage };

// Reads argv: options anywhere before "--", paths in their order. A lone "-" is a path. On
// BadUsage, `error` says what was wrong, in English.
CommandLineAction ParseCommandLine(int argc, char** argv, ConsoleOptions& options,
                                   std::string& error);

// The command's name in its messages: "pelagor"; "pelagor-cli" on Windows, beside the window's
// pelagor.exe.
extern const char kCommandName[];

// The usage lines, and the help text that follows them there (every option included).
std::string UsageLines();
std::string HelpText();
