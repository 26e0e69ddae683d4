// Options by hand: the few there are, with GNU spellings (-t N, -tN, --threads N, --threads=N).
#include "shell/console/command_line.h"

#include <string_view>

#include "shell/console/console_system.h"
#include "shell/console/keep_option.h"

// The command's name as the build defines it; UsageLines and HelpText spell the same macro
// straight into their literals, so all three agree.
const char kCommandName[] = PELAGOR_COMMAND_NAME;

std::string UsageLines() {
  // As many spaces as "Usage: NAME " has bytes, so the two continuation lines start under the
  // first option; with a name of 7 bytes that is 15 spaces.
  const std::string indent(std::string_view("Usage: " PELAGOR_COMMAND_NAME " ").size(), ' ');
  // Adding the literal to `indent` is what turns the pieces into one std::string; the literals on
  // either side of the macro join at compile time.
  return "Usage: " PELAGOR_COMMAND_NAME
         " [-h] [-V] [-O] [-n | --check] [-p] [-L] [--json] [--no-backup] [-t N]\n" +
         indent + "[--keep NAMES] [--only-smaller] [--cache FILE | --no-cache]\n" + indent +
         "[--files-from FILE [-0]] [--] PATH...\n";
}

std::string HelpText() {
  // The help is literal text joined with kDefaultStoreHelp and kManualHint; each is wrapped in
  // std::string so `+` works, since two character arrays cannot be added.
  return "Makes PNG files smaller without touching their image data: the image data is "
         "recompressed\n"
         "with Zopfli and each file is rewritten in place (with -O the image data may change too,\n"
         "never the picture). Files are taken whatever their name; folders are searched three\n"
         "levels deep for names ending in .png.\n"
         "\n"
         "  -O, --optimize       also change the image data where that makes the file smaller:\n"
         "                       lossless colour-type and bit-depth reductions and a choice of\n"
         "                       filters; a file is replaced only when libpng reads every pixel\n"
         "                       of the result equal to the original's (slower; animations keep\n"
         "                       their image data)\n"
         "  --no-backup          do not keep the original file as _NAME beside the new one\n"
         "  -t, --threads N      recompress on at most N threads at once, 1 to 4096\n"
         "                       (default: one per hardware thread)\n"
         "  -n, --dry-run        read, recompress and log every file, but change nothing on disk\n"
         "                       (no new file, no backup)\n"
         "  --check              as --dry-run; the exit status is 1 when any file would change,\n"
         "                       0 when every file is already what pelagor writes\n"
         "  -p, --preserve       give the new file the original's access and modification times\n"
         "  -L, --follow-links   in folders, follow the symbolic links found to files and folders\n"
         "                       (by default the walk skips them; a path given is taken as named)\n"
         "  --keep NAMES         keep these ancillary chunks (comma-separated chunk types, e.g.\n"
         "                       iCCP,tEXt; colour or color: iCCP, sRGB, gAMA, cHRM, cICP, mDCv,\n"
         "                       cLLi), each before PLTE, before the image data or after it, as "
         "it\n"
         "                       stood; critical chunks and unknown chunks that are not safe to "
         "copy\n"
         "                       can't be kept. Without it every chunk but IHDR, PLTE, tRNS, the\n"
         "                       image data and an animation is dropped\n"
         "  --only-smaller       leave a file exactly as it was (no backup, same times) when the\n"
         "                       result is not smaller; its JSON outcome is kept-original\n"
         "  --json               instead of the log, one JSON object per file on standard output\n"
         "                       (JSON Lines): path, outcome, the log's status line, and for a\n"
         "                       recompressed file changed, size_before, size_after (a file "
         "already\n"
         "                       done: outcome already-done, changed false); a path that is not\n"
         "                       UTF-8 has its invalid bytes replaced in \"path\" and its exact\n"
         "                       bytes in \"path_base64\"\n"
         "  --cache FILE         keep the result store in FILE (default:\n" +
         std::string(kDefaultStoreHelp) +
         "): a file whose bytes it knows as\n"
         "                       what pelagor writes is logged as done and left alone; a store "
         "that\n"
         "                       can't be used is named on standard error and not used\n"
         "  --no-cache           use no result store: every file is recompressed\n"
         "  --files-from FILE    also take the paths listed in FILE (- for standard input), one "
         "per\n"
         "                       line, after those on the command line; empty lines are skipped, "
         "and\n"
         "                       a carriage return before a newline is no part of the path (CRLF)\n"
         "  -0, --null           the listed paths end in NUL bytes instead (find -print0), and\n"
         "                       every other byte is part of the path\n"
         "  -h, --help           show this help and exit\n"
         "  -V, --version        show the version and exit\n"
         "  --                   every later argument is a path\n"
         "\n"
         "The log goes to standard output; on a terminal, standard error shows progress and a\n"
         "summary. Exit status: 0 when every file was rewritten or already done, 1 when a file\n"
         "failed (or with --check would change), a path or a list does not exist or the log could\n"
         "not be written, 2 for bad usage." +
         std::string(kManualHint) + "\n";
}

namespace {

// Four digits at most, which is why ParseThreads turns away anything longer before it sums.
constexpr unsigned kMostThreads = 4096;

// A thread count: digits only, 1 to kMostThreads.
bool ParseThreads(std::string_view digits, unsigned& threads) {
  // Capping the length at four digits keeps the sum at 9999 or less, so the unsigned arithmetic
  // cannot wrap; leading zeros pass, so "0004" gives 4.
  if (digits.empty() || digits.size() > 4) return false;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // "0" and "5000" are refused here; on any failure `threads` keeps what it held before.
  if (value < 1 || value > kMostThreads) return false;
  threads = value;
  return true;
}

}  // namespace

// Walks argv once, left to right. The first help or version option ends the walk at once, but a
// bad option before it wins. Each option that takes a value consumes the next argument whatever it
// looks like.
CommandLineAction ParseCommandLine(int argc, char** argv, ConsoleOptions& options,
                                   std::string& error) {
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A lone "-" counts as a path, as does anything not starting with '-'; after "--" every
    // argument is a path.
    if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
      options.paths.push_back(PathFromText(arg));
    } else if (arg == "--") {
      optionsEnd = true;
    } else if (arg == "-h" || arg == "--help") {
      return CommandLineAction::ShowHelp;
    } else if (arg == "-V" || arg == "--version") {
      return CommandLineAction::ShowVersion;
    } else if (arg == "-O" || arg == "--optimize") {
      options.optimize = true;
    } else if (arg == "--no-backup") {
      options.backup = false;
    } else if (arg == "-n" || arg == "--dry-run") {
      options.dryRun = true;
    } else if (arg == "--check") {
      // --check implies a dry run, and no option clears `dryRun` again, so the order of -n and
      // --check does not matter.
      options.check = true;
      options.dryRun = true;
    } else if (arg == "-p" || arg == "--preserve") {
      options.preserve = true;
    } else if (arg == "-L" || arg == "--follow-links") {
      options.followLinks = true;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--only-smaller") {
      options.onlySmaller = true;
    } else if (arg == "--keep" || arg.starts_with("--keep=")) {
      std::string_view names;
      if (arg == "--keep") {
        if (i + 1 == argc) {
          error = "option '--keep' needs chunk names";
          return CommandLineAction::BadUsage;
        }
        // Taken as it stands, even when it starts with '-': "--keep --json" asks to keep "--json".
        names = argv[++i];
      } else {
        // "--keep=" hands ParseKeepNames an empty text; any refusal is its to make.
        names = arg.substr(std::string_view("--keep=").size());
      }
      if (!ParseKeepNames(names, options.keep, error)) return CommandLineAction::BadUsage;
    } else if (arg == "-0" || arg == "--null") {
      options.nullSeparated = true;
    } else if (arg == "--no-cache") {
      // --no-cache and --cache each set `cache`, so whichever comes last decides.
      options.cache = false;
    } else if (arg == "--cache" || arg.starts_with("--cache=")) {
      std::string_view file;
      if (arg == "--cache") {
        if (i + 1 == argc) {
          error = "option '--cache' needs a file";
          return CommandLineAction::BadUsage;
        }
        file = argv[++i];
      } else {
        file = arg.substr(std::string_view("--cache=").size());
      }
      // "--cache=" and an empty next argument are both refused, so `cacheFile` is never empty when
      // this option is given.
      if (file.empty()) {
        error = "option '--cache' needs a file";
        return CommandLineAction::BadUsage;
      }
      options.cache = true;
      options.cacheFile = file;
    } else if (arg == "--files-from" || arg.starts_with("--files-from=")) {
      std::string_view list;
      if (arg == "--files-from") {
        if (i + 1 == argc) {
          error = "option '--files-from' needs a file";
          return CommandLineAction::BadUsage;
        }
        list = argv[++i];
      } else {
        list = arg.substr(std::string_view("--files-from=").size());
      }
      if (list.empty()) {
        error = "option '--files-from' needs a file";
        return CommandLineAction::BadUsage;
      }
      // Lists pile up in the order given; "-" is kept as text here, since the help gives it the
      // meaning of standard input.
      options.pathLists.emplace_back(list);
    } else if (arg == "-t" || arg == "--threads" || arg.starts_with("--threads=") ||
               arg.starts_with("-t")) {
      std::string_view value;
      if (arg == "-t" || arg == "--threads") {
        if (i + 1 == argc) {
          error = "option '" + std::string(arg) + "' needs a number";
          return CommandLineAction::BadUsage;
        }
        value = argv[++i];
      } else {
        // The value is the rest of the argument: "-t16" gives "16", "--threads=8" gives "8", and
        // "--threads=" gives an empty value that ParseThreads refuses.
        value = arg.substr(arg.starts_with("--") ? std::string_view("--threads=").size() : 2);
      }
      if (!ParseThreads(value, options.threads)) {
        // The message names the text as given, so "-t 0" reports "not '0'".
        error = "the number of threads must be from 1 to " + std::to_string(kMostThreads) +
                ", not '" + std::string(value) + "'";
        return CommandLineAction::BadUsage;
      }
    } else {
      error = "unknown option '" + std::string(arg) + "'";
      return CommandLineAction::BadUsage;
    }
  }
  // Checked after the walk, so -0 may come before or after --files-from.
  if (options.nullSeparated && options.pathLists.empty()) {
    error = "option '-0' needs --files-from";
    return CommandLineAction::BadUsage;
  }
  // A list may hold no path (find found nothing): the run then finds no PNG file.
  if (options.paths.empty() && options.pathLists.empty()) {
    // Reached only when no path and no --files-from were given at all; options alone are bad
    // usage.
    error = "no path given";
    return CommandLineAction::BadUsage;
  }
  // Every option was understood; fields no option touched keep the values ConsoleOptions held on
  // entry.
  return CommandLineAction::Run;
}
