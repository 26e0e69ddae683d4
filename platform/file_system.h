// The few operating-system calls the core and the batch need: reading a regular file whole with
// the identity of what was read, writing a temporary file beside another and moving it into
// place, backups that never replace and never take the original's name away, and folder
// enumeration. file_system_posix.cpp and file_system_win.cpp implement it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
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

// What tells one state of one file from any other: which file it is (POSIX: device and inode;
// Windows: volume serial number and file index), its size, and when its data or attributes last
// changed (POSIX: modification and change times, seconds and nanoseconds; Windows: last-write time
// in FILETIME ticks, the rest 0). The attributes a rewrite keeps ride along: permission bits,
// owner and group (POSIX; 0 on Windows).
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::uint32_t modifiedNanoseconds = 0;
  std::int64_t changed = 0;
  std::uint32_t changedNanoseconds = 0;
  std::uint32_t permissions = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;

  bool operator==(const FileIdentity&) const = default;
  // The same file holding the same data with the same permissions: all but the change time, which
  // a new hard link to the file moves on (POSIX).
  bool SameFileAndData(const FileIdentity& other) const {
    FileIdentity withOurTime = other;
    withOurTime.changed = changed;
    withOurTime.changedNanoseconds = changedNanoseconds;
    return *this == withOurTime;
  }
};

enum class ReadStatus {
  Ok,
  CannotOpen,  // missing, not a regular file, or no access
  TooLarge,    // larger than the limit; nothing was read
  ReadFailed,  // opened, but the bytes could not all be read
  Refused,     // `reserve` refused the size; nothing was read
};

// Reads the regular file at `path` whole into `bytes` unless it is larger than `maxSize`, and
// stores the identity of the file read, taken from the open file itself, in `identity`. Once the
// open file's size is known and before room is made for its bytes, `reserve(size)` is called:
// false leaves the file unread. Throws std::bad_alloc when there is no room for the bytes.
ReadStatus ReadRegularFile(const NativePath& path, std::uint64_t maxSize,
                           std::vector<std::uint8_t>& bytes, FileIdentity& identity,
                           const std::function<bool(std::uint64_t size)>& reserve);

// The identity of the file named `path` itself (a symbolic link there is not followed). False
// when it can't be told (nothing there, no access).
bool IdentifyFile(const NativePath& path, FileIdentity& identity);

struct FileCloser {
  void operator()(std::FILE* file) const noexcept;
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// A new file beside `target` with a name nobody uses and that does not end in ".png". On POSIX
// it takes the group and the permission bits of `original` (the file read), and its owner too
// when the process may give it away. Keeping the permission bits is required: when they can't be
// set, nothing is created. A group that can't be kept leaves the process's own group. Its path is
// stored in `tempPath`. Null on failure.
FileHandle CreateTempFileBeside(const NativePath& target, const FileIdentity& original,
                                NativePath& tempPath);

// Flushes the data to the disk and closes the file; false when either fails.
bool FlushAndClose(FileHandle file, const NativePath& path);

// Removes a file; false when it could not be removed. Never throws: it undoes failed steps.
bool RemoveFile(const NativePath& path) noexcept;

enum class BackupResult {
  Linked,  // the backup name now also names the original, which stays in place
  Copied,  // the backup is a new file holding the original's bytes, permissions and times
  Exists,  // an older backup holds the name and stays as it is; no backup was made
  Failed,  // no backup could be made (no room, no access, ...); nothing is left of the attempt
};

// Gives the original's data the name `backup` without ever replacing an existing file, and
// without the original's name ever going away: a hard link where the system allows one, else a
// new file created exclusively from `bytes` (the whole original as read, whose identity is
// `original`) with the original's permission bits and modification time, flushed to the disk.
// A copy that fails part way is removed.
BackupResult MakeBackup(const NativePath& target, const NativePath& backup,
                        std::span<const std::uint8_t> bytes, const FileIdentity& original);

// Moves `temp` over `target` in one step: `target` is either the old or the new file.
bool MoveIntoPlace(const NativePath& temp, const NativePath& target);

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
