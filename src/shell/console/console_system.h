// The console's contact with the operating system: its standard streams, the path lists it reads,
// and the paths its arguments name. console_system_posix.cpp and console_system_win.cpp
// implement it; the rest of the console is the same on both.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

// Where the result store is kept unless --cache says otherwise: as the help words it (lines
// indented to the help's second column), and as a message names it.
extern const char kDefaultStoreHelp[];
extern const char kDefaultStoreName[];
// What the help ends with: where the manual is.
extern const char kManualHint[];

// True where the backslash separates folders (Windows), so the log shows it as it is.
extern const bool kBackslashSeparatesFolders;

// Everything the process must set up before any file is opened or any thread starts: POSIX, the
// signals (a closed pipe or a file-size limit fails a write instead of ending the process; an
// interruption removes the files a save has under way); Windows, the console's Ctrl+C, Ctrl+Break
// and close handling, to the same end.
void PrepareProcess();

// The arguments as UTF-8 texts: POSIX, argv's bytes as given; Windows, the command line's UTF-16
// text (argv holds them in the ANSI code page, which loses characters).
std::vector<std::string> CommandArguments(int argc, char** argv);

// Windows shells leave wildcards to the program: each path holding '*' or '?' (which no Windows
// name may hold) is replaced by the files and folders it matches, sorted; one that matches
// nothing is named on standard error, and the result is then false. POSIX: the shell has done it,
// the paths stay as they are.
bool ExpandPathPatterns(std::vector<NativePath>& paths);

// Opens the null device on each of descriptors 0, 1 and 2 that is closed, so that no file the
// program opens later can get one of them and receive log text (POSIX; Windows handles are never
// reused that way). Call first thing in main. False when a closed descriptor could not be filled
// (nothing may be written then).
bool OpenClosedStandardStreams();

enum class StandardStream { Output, Error };

// Writes all of the UTF-8 text `bytes` to `stream`, resuming after signals and short writes: to a
// Windows console as UTF-16 text, elsewhere as the bytes themselves (a pipe or file gets UTF-8).
// False on the first failure; ErrorText() then says why.
bool WriteAllTo(StandardStream stream, std::string_view bytes);

// True when standard error is a terminal (a Windows console), so a progress line may be drawn.
bool ErrorIsTerminal();

// The terminal's width in columns, 0 when it can't be told.
unsigned TerminalColumns();

// What returns to the start of the line on standard error and clears it.
std::string ClearLineText();

// What draws `text` (shorter than the line) over the line on standard error, clearing the rest.
std::string OverLineText(std::string_view text);

// The path an argument or a list entry names: its bytes (POSIX), its UTF-8 text (Windows).
NativePath PathFromText(std::string_view text);

// Reads the whole list named `name` ("-": standard input) into `list`. False when it can't be
// opened or read (nothing is kept of a list read in part); ErrorText() then says why.
bool ReadPathList(const std::string& name, std::string& list);

// Why `path` can't be used, or empty when it can: it can't be found, or it is a folder that
// can't be listed. Taken as named: a link is followed.
std::string PathProblem(const NativePath& path);

// The last failed call's reason, as the system words it.
std::string ErrorText();
