// The paths of --files-from: a list read whole from a file or standard input, one path per line or
// per NUL-terminated entry (find -print0).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

// Appends the paths that `list` holds to `paths`, in order: the entries between `separator`s
// ('\n', or '\0' for -0), byte for byte (a name may hold spaces, tabs, a carriage return, and
// with '\0' newlines too). Empty entries are skipped: blank lines, a last separator, "\0\0".
void AppendListedPaths(std::string_view list, char separator, std::vector<NativePath>& paths);

// Reads the whole list named `name` ("-": standard input) into `list`. False with errno set when
// it can't be opened or read (nothing is kept of a list read in part).
bool ReadPathList(const std::string& name, std::string& list);
