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
#include <utility>
#include <vector>

using NativePath = std::filesystem::path;
class TempFileClaim;  // interrupt.h

// The path as UTF-8 text for the log (POSIX: its bytes as they are).
std::string PathForLog(const NativePath& path);

// The file a path finally names: symbolic links are followed, so a rewrite replaces the file the
// link points to and the link stays a link. Other paths come back unchanged.
NativePath ResolveLinks(const NativePath& path);

// What tells one state of one file from any other: which file it is (POSIX: device and inode;
// Windows: volume serial number and file index), its size, and when its data or attributes last
// changed (POSIX: modification and change times, seconds and nanoseconds; Windows: last-write time
// in FILETIME ticks, the rest 0). The attributes a rewrite keeps ride along: permission bits,
// owner and group (POSIX; 0 on Windows), and the access time, which is no part of the identity:
// reading the file may move it on.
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
  // When the file was last read, as it stood when it was opened (POSIX: seconds and nanoseconds;
  // Windows: last-access time in FILETIME ticks). Kept for --preserve; never compared.
  std::int64_t accessed = 0;
  std::uint32_t accessedNanoseconds = 0;

  // All but the access time.
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && index == other.index && size == other.size &&
           modified == other.modified && modifiedNanoseconds == other.modifiedNanoseconds &&
           changed == other.changed && changedNanoseconds == other.changedNanoseconds &&
           permissions == other.permissions && owner == other.owner && group == other.group;
  }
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

// A handle on the folder a file was read from, taken when the file is opened and held until its
// save is over: every later step on the file (identity checks, temporary file, backup, move,
// clean-up) goes through it by name, never through the path again, so swapping a folder or a
// link in the path meanwhile can't redirect a write into another folder. POSIX: a descriptor of
// the folder (O_DIRECTORY), used with openat, fstatat, linkat, renameat and unlinkat. Windows:
// the folder held open without delete sharing, so that neither it nor a folder above it can be
// renamed or removed while a file in it is saved, and used as the root of every name
// (NtCreateFile, and renames, links and removals through NtSetInformationFile).
class FolderHandle {
 public:
  FolderHandle() = default;
  FolderHandle(std::intptr_t native, NativePath path) : native_(native), path_(std::move(path)) {}
  FolderHandle(FolderHandle&& other) noexcept
      : native_(std::exchange(other.native_, kInvalid)), path_(std::move(other.path_)) {}
  FolderHandle& operator=(FolderHandle&& other) noexcept {
    std::swap(native_, other.native_);
    std::swap(path_, other.path_);
    return *this;
  }
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  ~FolderHandle();

  explicit operator bool() const { return native_ != kInvalid; }
  // The descriptor (POSIX) or HANDLE (Windows).
  std::intptr_t native() const { return native_; }
  // The folder's path as it was given (empty: the current folder): for messages, fault hooks and
  // the Windows calls.
  const NativePath& path() const { return path_; }
  // The path of the entry `name` in the folder.
  NativePath PathOf(const NativePath& name) const { return path_.empty() ? name : path_ / name; }

 private:
  static constexpr std::intptr_t kInvalid = -1;  // as INVALID_HANDLE_VALUE on Windows
  std::intptr_t native_ = kInvalid;
  NativePath path_;
};

// Opens the folder that holds the file `path` names (links on the way are followed, here and
// only here). An invalid handle when it can't be opened.
FolderHandle OpenFolderOf(const NativePath& path);

// A file to recompress: a path the user named, taken as named (links on the way and a link to
// the file followed), or a file the folder walk found below a folder the user named.
struct FileLocation {
  static constexpr std::size_t kNamedWhole = SIZE_MAX;

  FileLocation(NativePath named) : path(std::move(named)) {}  // a path the user named
  FileLocation(NativePath found, std::size_t root) : path(std::move(found)), walkRoot(root) {}

  NativePath path;
  // For a file the walk found: the length of the text at the start of `path` that names the
  // folder the user named (the rest is a separator, the folders the walk went into and the
  // file's name). kNamedWhole: the user named the whole path, or the walk follows links.
  std::size_t walkRoot = kNamedWhole;
};

// Opens the folder that holds a file the folder walk found, `file.path` (file.walkRoot is not
// kNamedWhole): the folder the user named is taken as named, and each folder below it is opened
// from the one above without following a link (POSIX: openat with O_NOFOLLOW | O_DIRECTORY, one
// level at a time), so a folder swapped for a link after the walk saw it can't lead the save out
// of the tree. An invalid handle when a level can't be opened or is a link. Windows: NtCreateFile
// relative to the folder above, reparse points not followed; a link or junction is refused.
FolderHandle OpenWalkedFolderOf(const FileLocation& file);

// Reads the regular file `name` of `folder` whole into `bytes` unless it is larger than
// `maxSize`, and stores the identity of the file read, taken from the open file itself, in
// `identity`. A symbolic link under the name is not followed (POSIX). Once the open file's size is
// known and before room is made for its bytes, `reserve(size)` is called: false leaves the file
// unread. Throws std::bad_alloc when there is no room for the bytes.
ReadStatus ReadRegularFile(const FolderHandle& folder, const NativePath& name,
                           std::uint64_t maxSize, std::vector<std::uint8_t>& bytes,
                           FileIdentity& identity,
                           const std::function<bool(std::uint64_t size)>& reserve);

// The identity of the entry `name` of `folder` itself (a symbolic link there is not followed).
// False when it can't be told (nothing there, no access).
bool IdentifyFile(const FolderHandle& folder, const NativePath& name, FileIdentity& identity);

// The identity of the file `path` names, links followed: which file it is, so that two names of
// one file (hard links) can be told apart from two files. For ordering only, never for a check
// before a change. False when it can't be told; always false on Windows.
bool IdentifyPath(const NativePath& path, FileIdentity& identity);

struct FileCloser {
  void operator()(std::FILE* file) const noexcept;
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// A new file in `folder`, beside `name`, with a name nobody uses and that does not end in ".png".
// On POSIX it takes the group and the permission bits of `original` (the file read), and its
// owner too when the process may give it away. Keeping the permission bits is required: when
// they can't be set, nothing is created. A group that can't be kept leaves the process's own
// group. Its name is stored in `tempName` and claimed in `claim` (interrupt.h) in the step that
// creates it, once it is the run's own. Null on failure, and without creating anything once an
// interruption has begun.
FileHandle CreateTempFileBeside(const FolderHandle& folder, const NativePath& name,
                                const FileIdentity& original, NativePath& tempName,
                                TempFileClaim& claim);

// Gives the open file `file` (at `path`, for fault hooks), whose data is all written, the access
// and modification times of `original`: through the open file itself, never by its name. Buffered
// data is flushed first, so no later write moves the modification time on. False on failure.
bool SetTimesOf(std::FILE* file, const NativePath& path, const FileIdentity& original);

// Flushes the data to the disk and closes the file (at `path`, for fault hooks); false when
// either fails.
bool FlushAndClose(FileHandle file, const NativePath& path);

// Removes the entry `name` of `folder`; false when it could not be removed. Never throws: it
// undoes failed steps.
bool RemoveFile(const FolderHandle& folder, const NativePath& name) noexcept;

enum class BackupResult {
  Linked,  // the backup name now also names the original, which stays in place
  Copied,  // the backup is a new file holding the original's bytes, permissions and times
  Exists,  // an older backup holds the name and stays as it is; no backup was made
  Failed,  // no backup could be made (no room, no access, ...); nothing is left of the attempt
};

// Gives the original's data, the file `name` of `folder`, the name `backupName` in the same
// folder without ever replacing an existing file, and without the original's name ever going
// away: a hard link where the system allows one, else a new file created exclusively from
// `bytes` (the whole original as read, whose identity is `original`) with the original's
// permission bits and modification time, flushed to the disk. A copy that fails part way is
// removed. The backup made is claimed in `claim` (interrupt.h) in the step that creates it: a
// save that does not finish takes its backup away with it. Failed once an interruption has begun.
BackupResult MakeBackup(const FolderHandle& folder, const NativePath& name,
                        const NativePath& backupName, std::span<const std::uint8_t> bytes,
                        const FileIdentity& original, TempFileClaim& claim);

enum class MoveResult {
  Moved,   // the new file is under `name`, and the file that was there is gone
  Failed,  // nothing changed: `name` holds what it held, `tempName` the new file
  Kept,    // `name` held another file, which could not be put back: it is kept under `tempName`
           // (not the run's to remove), and the new file is under `name`
};

// Moves `tempName` over `name`, both of `folder`, in one step: `name` is either the old or the new
// file. The file moved out must be `read` (the file read, all but its change time): another
// program's file renamed over the name after the last check is never replaced. Linux: the two
// names are exchanged (renameat2 RENAME_EXCHANGE), the file that came out is checked and removed,
// and a file that is not `read` is exchanged back (Failed). Where the file system can't exchange,
// and on Windows, the new file replaces the name (after a last check, POSIX).
MoveResult MoveIntoPlace(const FolderHandle& folder, const NativePath& tempName,
                         const NativePath& name, const FileIdentity& read);

// What a drop does with a path: true for a folder and for a path whose attributes can't be read
// (the folder walk then finds nothing), false for anything else.
bool TreatAsFolder(const NativePath& path);

struct FolderEntry {
  NativePath name;  // the entry's own name, without the folder
  bool isFolder;    // a folder, or a link to one
  // A symbolic link (POSIX), or a link or junction (Windows: a name-surrogate reparse point).
  bool isLink = false;
};

// The entries of `folder` except "." and "..": sorted by name on POSIX, in the file system's
// order on Windows. False when the folder can't be opened. The folder itself is opened as
// named.
bool ListFolder(const NativePath& folder, std::vector<FolderEntry>& entries);
