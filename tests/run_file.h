// Recompressing one file in a test: its log lines, captured.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

using Lines = std::vector<std::string>;

// The lines RecompressFile logs for `path`.
Lines RunFile(const std::filesystem::path& path, bool backup);

// True when `line` is a result line ("压缩文件完毕。 ...").
bool IsResultLine(const std::string& line);
