// The paths of --files-from: a list read whole from a file or standard input, one path per line or
// per NUL-terminated entry (find -print0).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

// Appends the paths that `list` holds to `paths`, in order: the entries between `separator`s
// ('\n', or '\0' for -0), byte for byte (a name may hold spaces and tabs, and with '\0' newlines
// and carriage returns too), except that a carriage return right before a '\n' ends the line with
// it (CRLF line ends) and is no part of the name. Empty entries are skipped: blank lines, a last
// separator, "\0\0".
// An entry that holds a NUL byte (a list of -print0 names read without -0) names no file: a
// system call would take the name cut at the NUL, another file's name. It is refused whole,
// appended to `refused` instead, never cut.
void AppendListedPaths(std::string_view list, char separator, std::vector<NativePath>& paths,
                       std::vector<std::string>& refused);
