// Recompressing one file in a test: its log lines, captured.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "file/safe_save.h"

using Lines = std::vector<std::string>;

// The lines RecompressFile logs for `path`.
Lines RunFile(const std::filesystem::path& path, bool backup);
Lines RunFile(const std::filesystem::path& path, const SaveChoices& choices);

// True when `line` is a result line ("压缩文件完毕。 ...").
bool IsResultLine(const std::string& line);
