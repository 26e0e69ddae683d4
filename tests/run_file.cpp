// Recompressing one file in a test: its log lines, captured.
#include "tests/run_file.h"

#include "file/recompress_file.h"

Lines RunFile(const std::filesystem::path& path, bool backup) {
  return RunFile(path, SaveChoices{.backup = backup});
}

Lines RunFile(const std::filesystem::path& path, const SaveChoices& choices) {
  Lines lines;
  RecompressFile([&](std::string_view line) { lines.emplace_back(line); }, path, choices);
  return lines;
}

bool IsResultLine(const std::string& line) {
  return line.starts_with("压缩文件完毕。");
}
