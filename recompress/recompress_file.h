// Recompressing one file in place: the heart of the tool.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_system.h"
#include "recompress/log.h"

// What became of one file, for callers that count: the same outcome the log lines give in words,
// so that nobody has to read it back from the text (a path may spell any message).
struct FileOutcome {
  bool rewritten = false;    // the result line was logged; false for every failure line
  std::int64_t oldSize = 0;  // when rewritten: the sizes in the result line
  std::int64_t newSize = 0;
};

// Logs `path`, reads the file, rewrites it with recompressed image data (see RewritePng and
// SaveSafely), logs the outcome and an empty line. `backup` keeps the untouched file as "_" + its
// name. Uses g_options, which must be filled before.
FileOutcome RecompressFile(const Log& log, const NativePath& path, bool backup);

// "压缩文件完毕。    文件：1000 字节 -> 875 字节    压缩率：87.50%"
std::string ResultLine(std::int64_t oldSize, std::int64_t newSize);
