// The pelagor command's options and paths, and its usage text.
#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"

struct ConsoleOptions {
  bool backup = true;    // --no-backup turns it off (the window's check box starts checked)
  unsigned threads = 0;  // -t N; 0 keeps the default, one per hardware thread
  std::vector<NativePath> paths;
};

enum class CommandLineAction { Run, ShowHelp, ShowVersion, BadUsage };

// Reads argv: options anywhere before "--", paths in their order. A lone "-" is a path. On
// BadUsage, `error` says what was wrong, in English.
CommandLineAction ParseCommandLine(int argc, char** argv, ConsoleOptions& options,
                                   std::string& error);

// The usage line, and the help text that follows it there (every option included).
extern const char kUsageLine[];
extern const char kHelpText[];
