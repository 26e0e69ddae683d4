// The few operating-system calls the core and the batch need: reading a regular file whole,
// writing a temporary file beside another and moving it into place, backup renames that never
// replace, and folder enumeration. file_system_posix.cpp and file_system_win.cpp implement it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

using NativePath = std::filesystem::path;

// The path as UTF-8 text for the log (POSIX: its bytes as they are).
std::string PathForLog(const NativePath& path);

// The file a path finally names: symbolic links are followed, so a rewrite replaces the file the
// link points to and the link stays a link. Other paths come back unchanged.
NativePath ResolveLinks(const NativePath& path);

enum class ReadStatus {
  Ok,
  CannotOpen,  // missing, not a regular file, or no access
  TooLarge,    // larger than the limit; nothing was read
  ReadFailed,  // opened, but the bytes could not all be read
  NoMemory,    // no room for the file image
};

// Reads the regular file at `path` whole into `bytes` unless it is larger than `maxSize`.
ReadStatus ReadRegularFile(const NativePath& path, std::uint64_t maxSize,
                           std::vector<std::uint8_t>& bytes);

struct FileCloser {
  void operator()(std::FILE* file) const noexcept;
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// A new file beside `target` with a name nobody uses and that does not end in ".png", with the
// permission bits of `target` (POSIX). Its path is stored in `tempPath`. Null on failure.
FileHandle CreateTempFileBeside(const NativePath& target, NativePath& tempPath);

// Writes all of `bytes`; false on any short or failed write.
bool WriteAll(std::FILE* file, const NativePath& path, std::span<const std::uint8_t> bytes);

// Flushes the data to the disk and closes the file; false when either fails.
bool FlushAndClose(FileHandle file, const NativePath& path);

// Removes a file; false when it could not be removed.
bool RemoveFile(const NativePath& path);

enum class BackupResult {
  Linked,  // the backup name now also names the original, which stays in place
  Moved,   // the original was renamed to the backup name
  Failed,  // no backup was made (for instance an older backup holds the name)
};

// Gives the original's data the name `backup` without ever replacing an existing file.
BackupResult MakeBackup(const NativePath& original, const NativePath& backup);

// Renames `from` to `to` unless `to` exists.
bool RenameNoReplace(const NativePath& from, const NativePath& to);

// Moves `temp` over `target` in one step: `target` is either the old or the new file.
bool ReplaceFile(const NativePath& temp, const NativePath& target);

// What a drop does with a path: true for a folder and for a path whose attributes can't be read
// (the folder walk then finds nothing), false for anything else.
bool TreatAsFolder(const NativePath& path);

struct FolderEntry {
  NativePath name;  // the entry's own name, without the folder
  bool isFolder;
};

// The entries of `folder` except "." and "..": sorted by name on POSIX, in the file system's
// order on Windows. False when the folder can't be opened.
bool ListFolder(const NativePath& folder, std::vector<FolderEntry>& entries);
