// Recompressing one file in place: the heart of the tool.
#pragma once

#include <cstdint>
#include <string>

#include "file/safe_save.h"
#include "platform/file_system.h"
#include "report/log.h"

// Logs the file's path, reads the file, rewrites it with recompressed image data (see RewritePng,
// or OptimizePng with `choices.optimize`, and SaveSafely, which `choices` go to: the kept chunks;
// the backup, a dry run, the kept times), logs the outcome and an empty line, then reports the
// outcome as a value (LogOutcome), with whether the new bytes differ from the file's. With
// `choices.onlySmaller`, a result that is not smaller than the file leaves it as it was (no
// backup, nothing written): "压缩结果未变小，保留原文件。", FileStatus::KeptOriginal with both
// sizes. A path the user named is taken as named; a file the folder walk found is opened without
// following a link below the named folder (FileLocation). Uses g_options, which must be filled
// before.
// With a result store (`choices.known`): a file whose bytes, as read, the store holds is logged
// "文件已经压缩过，无需重新压缩。" and left as it is (no recompression, no backup); otherwise the
// store is told the new bytes once they are saved, or in a dry run when they equal the file's.
void RecompressFile(const Log& log, const FileLocation& file, const SaveChoices& choices);

// "压缩文件完毕。    文件：1000 字节 -> 875 字节    压缩率：87.50%"
std::string ResultLine(std::int64_t oldSize, std::int64_t newSize);
