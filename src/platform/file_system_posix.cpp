// POSIX side of the file-system seam: every step on a file relative to a descriptor of its folder
// (openat with fstat for the identity of what was read, an exclusively created temporary file
// with the original's group and permission bits, linkat or an exclusively created copy for
// backups, renameat for the final move, unlinkat), readdir sorted.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <random>

#include "platform/access_control_posix.h"
#include "platform/fault_injection.h"
#include "platform/file_stream.h"
#include "platform/file_system.h"
#include "platform/interrupt.h"

namespace {

struct DirCloser {
  void operator()(DIR* dir) const noexcept { closedir(dir); }
};

// Makes a completed rename or link survive a power cut; a failure here changes nothing on disk.
void SyncFolder(const FolderHandle& folder) noexcept {
  fsync(static_cast<int>(folder.native()));
}

int FolderFd(const FolderHandle& folder) {
  return static_cast<int>(folder.native());
}

// A path the system can't be given: its text as a C string would end at the NUL and name another
// file (the listed "f.png\0" would be "f.png" itself).
bool HoldsNul(const NativePath& path) {
  return path.native().find('\0') != std::string::npos;
}

// "NAME.XXXXXX.tmp" for `name`, the X's random letters and digits. A long name is cut so that the
// temporary name fits NAME_MAX.
std::string TempName(const NativePath& name) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static constexpr std::size_t kSuffixLength = sizeof ".XXXXXX.tmp" - 1;
  thread_local std::mt19937_64 random(std::random_device{}() ^ static_cast<std::uint64_t>(getpid())
                                                                   << 32);
  const std::string& whole = name.native();
  std::string temp = whole.substr(0, std::min(whole.size(), std::size_t{NAME_MAX} - kSuffixLength));
  temp += '.';
  for (int i = 0; i < 6; ++i) temp += kLetters[random() % (sizeof kLetters - 1)];
  temp += ".tmp";
  return temp;
}

FileIdentity IdentityFrom(const struct stat& info) {
  FileIdentity identity;
  identity.volume = info.st_dev;
  identity.index = info.st_ino;
  identity.size = static_cast<std::uint64_t>(info.st_size);
  identity.modified = info.st_mtim.tv_sec;
  identity.modifiedNanoseconds = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
  identity.changed = info.st_ctim.tv_sec;
  identity.changedNanoseconds = static_cast<std::uint32_t>(info.st_ctim.tv_nsec);
  identity.permissions = info.st_mode & 07777;
  identity.owner = info.st_uid;
  identity.group = info.st_gid;
  identity.accessed = info.st_atim.tv_sec;
  identity.accessedNanoseconds = static_cast<std::uint32_t>(info.st_atim.tv_nsec);
  return identity;
}

// The original, the file `name` of `folder` read as `original`, opened again for its access ACL
// and extended attributes: -1 unless it is still that file.
int OpenOriginal(const FolderHandle& folder, const NativePath& name, const FileIdentity& original) {
  const int fd = openat(FolderFd(folder), name.c_str(),
                        O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  struct stat info;
  if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
                  info.st_dev != static_cast<dev_t>(original.volume) ||
                  info.st_ino != static_cast<ino_t>(original.index))) {
    close(fd);
    return -1;
  }
  return fd;
}

// The bits, group (and owner, where allowed), access ACL and extended attributes of `original`,
// the file `name` of `folder`, on the new file `fd` (at `target`, for fault hooks). The group goes
// first: a change of group clears the set-group-ID bit, which the bits then restore. Where the
// group can't be kept (a group the process is no member of), the group bits are narrowed to what
// everybody else may do, so that no other group gains access. False when the permission bits or
// the access ACL could not be made the same.
bool TakeAttributes(int fd, const FolderHandle& folder, const NativePath& name,
                    const NativePath& target, const FileIdentity& original) {
  const uid_t owner = geteuid() == 0 ? static_cast<uid_t>(original.owner) : static_cast<uid_t>(-1);
  mode_t mode = static_cast<mode_t>(original.permissions);
  if (fchown(fd, owner, static_cast<gid_t>(original.group)) != 0) {
    struct stat info;
    if (fstat(fd, &info) != 0) return false;
    if (info.st_gid != static_cast<gid_t>(original.group)) {
      const mode_t others = mode & S_IRWXO;
      mode = (mode & ~(S_IRWXG | S_ISGID)) | (mode & S_IRWXG & (others << 3));
    }
  }
  if (FaultInjected(FaultPoint::Permissions, target)) return false;
  if (fchmod(fd, mode) != 0) return false;
  const int from = OpenOriginal(folder, name, original);
  if (from < 0) return false;
  struct stat info;
  const bool groupKept = fstat(fd, &info) == 0 && info.st_gid == static_cast<gid_t>(original.group);
  const bool same = CopyAccessControl(from, fd, groupKept);
  close(from);
  return same;
}

// Why a backup attempt failed: an older backup holds the name, or anything else.
BackupResult BackupFailure(int error) {
  return error == EEXIST ? BackupResult::Exists : BackupResult::Failed;
}

// Removes `name` of `folder`, the run's own file claimed in `claim`, and releases the claim, in
// one step; once an interruption has begun, the file is left to it.
void RemoveClaimed(const FolderHandle& folder, const char* name, TempFileClaim& claim) noexcept {
  const OwnedFileStep step;
  if (!step) return;
  unlinkat(FolderFd(folder), name, 0);
  claim.Release();
}

// The backup `backupName` of `folder` as a new file holding `bytes`: created exclusively (never
// replacing, never following a link) and claimed, written and flushed, with the original's
// attributes and modification time.
BackupResult CopyBackup(const FolderHandle& folder, const NativePath& name,
                        const NativePath& backupName, std::span<const std::uint8_t> bytes,
                        const FileIdentity& original, TempFileClaim& claim) {
  const NativePath backup = folder.PathOf(backupName);
  int fd = -1;
  {
    const OwnedFileStep step;
    if (!step) return BackupResult::Failed;
    fd = openat(FolderFd(folder), backupName.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return BackupFailure(errno);
    claim.Claim(folder, backupName);
  }
  FileHandle file(fdopen(fd, "wb"));
  if (!file) {
    close(fd);
    RemoveClaimed(folder, backupName.c_str(), claim);
    return BackupResult::Failed;
  }
  const timespec times[2] = {
      {0, UTIME_OMIT},
      {static_cast<time_t>(original.modified), static_cast<long>(original.modifiedNanoseconds)}};
  bool ok = TakeAttributes(fd, folder, name, backup, original) &&
            WriteInBlocks(file.get(), backup, bytes) && std::fflush(file.get()) == 0 &&
            futimens(fd, times) == 0;
  ok = FlushAndClose(std::move(file), backup) && ok;
  if (!ok) RemoveClaimed(folder, backupName.c_str(), claim);
  return ok ? BackupResult::Copied : BackupResult::Failed;
}

}  // namespace

std::string PathForLog(const NativePath& path) {
  return path.string();
}

NativePath ResolveLinks(const NativePath& path) {
  struct stat info;
  if (HoldsNul(path) || lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  std::error_code error;
  NativePath target = std::filesystem::canonical(path, error);
  return error ? path : target;
}

FolderHandle::~FolderHandle() {
  if (native_ != kInvalid) close(static_cast<int>(native_));
}

FolderHandle OpenFolderOf(const NativePath& path) {
  if (HoldsNul(path)) return {};
  NativePath folder = path.parent_path();
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  try {
    return FolderHandle(fd, std::move(folder));
  } catch (...) {
    close(fd);
    throw;
  }
}

FolderHandle OpenWalkedFolderOf(const FileLocation& file) {
  const std::string& text = file.path.native();
  if (HoldsNul(file.path) || file.walkRoot > text.size()) return {};
  const std::string root = text.substr(0, file.walkRoot);
  int fd = open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  // The folders below the named one, one level at a time, none of them a link.
  const NativePath below = NativePath(text.substr(file.walkRoot)).relative_path().parent_path();
  for (const NativePath& level : below) {
    const std::string& name = level.native();
    if (name.empty()) continue;
    const int next =
        name == "." || name == ".."
            ? -1
            : openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    if (next < 0) return {};
    fd = next;
  }
  try {
    return FolderHandle(fd, file.path.parent_path());
  } catch (...) {
    close(fd);
    throw;
  }
}

ReadStatus ReadRegularFile(const FolderHandle& folder, const NativePath& name,
                           std::uint64_t maxSize, std::vector<std::uint8_t>& bytes,
                           FileIdentity& identity,
                           const std::function<bool(std::uint64_t size)>& reserve) {
  bytes.clear();
  const NativePath path = folder.PathOf(name);
  if (HoldsNul(name) || FaultInjected(FaultPoint::OpenForReading, path)) {
    return ReadStatus::CannotOpen;
  }
  // Only a regular file is opened: opening a FIFO lets a waiting writer through, opening a device
  // can act on it (a tape rewinds, a watchdog starts).
  struct stat info;
  if (fstatat(FolderFd(folder), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(info.st_mode)) {
    return ReadStatus::CannotOpen;
  }
  // O_NONBLOCK: should a FIFO take the file's place meanwhile, the open does not wait for a
  // writer, and the check below refuses it. O_NOFOLLOW: nor may a link take it.
  const int fd = openat(FolderFd(folder), name.c_str(),
                        O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return ReadStatus::CannotOpen;
  FileHandle file(fdopen(fd, "rb"));
  if (!file) {
    close(fd);
    return ReadStatus::CannotOpen;
  }
  if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) {
    return ReadStatus::CannotOpen;
  }
  identity = IdentityFrom(info);
  return ReadOpenFile(file.get(), path, info.st_size, maxSize, bytes, reserve);
}

bool IdentifyFile(const FolderHandle& folder, const NativePath& name, FileIdentity& identity) {
  if (HoldsNul(name) || FaultInjected(FaultPoint::Identify, folder.PathOf(name))) return false;
  struct stat info;
  if (fstatat(FolderFd(folder), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  identity = IdentityFrom(info);
  return true;
}

bool IdentifyPath(const NativePath& path, FileIdentity& identity) {
  struct stat info;
  if (HoldsNul(path) || stat(path.c_str(), &info) != 0) return false;
  identity = IdentityFrom(info);
  return true;
}

FileHandle CreateTempFileBeside(const FolderHandle& folder, const NativePath& name,
                                const FileIdentity& original, NativePath& tempName,
                                TempFileClaim& claim) {
  const NativePath target = folder.PathOf(name);
  if (HoldsNul(name) || FaultInjected(FaultPoint::CreateTemp, target)) return nullptr;
  NativePath temp;  // made before the file: nothing allocates between its create and its claim
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = TempName(name);
    // Claimed in the step that creates it, once it is ours: a name another process holds (an
    // EEXIST) is never claimed, so an interruption can't remove that process's file.
    const OwnedFileStep step;
    if (!step) return nullptr;  // interrupted: nothing more is created
    fd = openat(FolderFd(folder), temp.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      claim.Claim(folder, temp);
    } else if (errno != EEXIST) {
      return nullptr;
    }
  }
  if (fd < 0) return nullptr;
  // Who may read the file must not change: a private file must not become readable by others,
  // a file shared through its group must stay shared.
  std::FILE* file = TakeAttributes(fd, folder, name, target, original) ? fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    close(fd);
    RemoveClaimed(folder, temp.c_str(), claim);
    return nullptr;
  }
  try {
    tempName = temp;
  } catch (...) {  // no memory for the name: the file must not stay behind unnamed
    std::fclose(file);
    RemoveClaimed(folder, temp.c_str(), claim);
    throw;
  }
  return FileHandle(file);
}

bool SetTimesOf(std::FILE* file, const NativePath& path, const FileIdentity& original) {
  if (FaultInjected(FaultPoint::Times, path)) return false;
  const timespec times[2] = {
      {static_cast<time_t>(original.accessed), static_cast<long>(original.accessedNanoseconds)},
      {static_cast<time_t>(original.modified), static_cast<long>(original.modifiedNanoseconds)}};
  return std::fflush(file) == 0 && futimens(fileno(file), times) == 0;
}

bool FlushAndClose(FileHandle file, const NativePath& path) {
  std::FILE* raw = file.release();
  bool ok = std::fflush(raw) == 0 && fsync(fileno(raw)) == 0;
  ok = std::fclose(raw) == 0 && ok;
  return ok && !FaultInjected(FaultPoint::Close, path);
}

bool RemoveFile(const FolderHandle& folder, const NativePath& name) noexcept {
  return !HoldsNul(name) && unlinkat(FolderFd(folder), name.c_str(), 0) == 0;
}

BackupResult MakeBackup(const FolderHandle& folder, const NativePath& name,
                        const NativePath& backupName, std::span<const std::uint8_t> bytes,
                        const FileIdentity& original, TempFileClaim& claim) {
  const NativePath target = folder.PathOf(name);
  if (HoldsNul(name) || HoldsNul(backupName) || FaultInjected(FaultPoint::Backup, target)) {
    return BackupResult::Failed;
  }
  // A second name for the same data keeps the original in place until the new file replaces it.
  if (!FaultInjected(FaultPoint::Link, target)) {
    int error = 0;
    {
      const OwnedFileStep step;
      if (!step) return BackupResult::Failed;
      if (linkat(FolderFd(folder), name.c_str(), FolderFd(folder), backupName.c_str(), 0) == 0) {
        claim.Claim(folder, backupName);
      } else {
        error = errno;
      }
    }
    if (error == 0) {
      SyncFolder(folder);
      return BackupResult::Linked;
    }
    if (error == EEXIST) return BackupResult::Exists;
  }
  // Links refused (protected hard links, a file system without them): the bytes already read.
  const BackupResult copied = CopyBackup(folder, name, backupName, bytes, original, claim);
  if (copied == BackupResult::Copied) SyncFolder(folder);
  return copied;
}

MoveResult MoveIntoPlace(const FolderHandle& folder, const NativePath& tempName,
                         const NativePath& name, const FileIdentity& read) {
  if (HoldsNul(tempName) || HoldsNul(name) ||
      FaultInjected(FaultPoint::Replace, folder.PathOf(name))) {
    return MoveResult::Failed;
  }
  const int fd = FolderFd(folder);
  const auto isRead = [&](const FileIdentity& found) {
    return found.SameFileAndData(read);  // a rename moves the change time on
  };
  if (renameat2(fd, tempName.c_str(), fd, name.c_str(), RENAME_EXCHANGE) == 0) {
    struct stat out;
    if (fstatat(fd, tempName.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 &&
        isRead(IdentityFrom(out))) {
      unlinkat(fd, tempName.c_str(), 0);  // the file read, replaced: its backup, if any, stays
      SyncFolder(folder);
      return MoveResult::Moved;
    }
    // Another program's file had taken the name: it goes back.
    if (renameat2(fd, tempName.c_str(), fd, name.c_str(), RENAME_EXCHANGE) == 0) {
      return MoveResult::Failed;
    }
    return MoveResult::Kept;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return MoveResult::Failed;
  // No exchange on this file system: a last check, then the rename.
  struct stat now;
  if (fstatat(fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !isRead(IdentityFrom(now))) {
    return MoveResult::Failed;
  }
  if (renameat(fd, tempName.c_str(), fd, name.c_str()) != 0) return MoveResult::Failed;
  SyncFolder(folder);
  return MoveResult::Moved;
}

bool TreatAsFolder(const NativePath& path) {
  struct stat info;
  return HoldsNul(path) || stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode);
}

bool ListFolder(const NativePath& folder, std::vector<FolderEntry>& entries) {
  entries.clear();
  if (HoldsNul(folder) || FaultInjected(FaultPoint::ListFolder, folder)) return false;
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return false;
  while (const dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isFolder = entry->d_type == DT_DIR;
    bool isLink = entry->d_type == DT_LNK;
    struct stat info;
    if (entry->d_type == DT_UNKNOWN &&
        fstatat(dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      isFolder = S_ISDIR(info.st_mode);
      isLink = S_ISLNK(info.st_mode);
    }
    if (isLink) {  // what it points to, for a walk that follows links
      isFolder = fstatat(dirfd(dir.get()), entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
    }
    entries.push_back({NativePath(std::string(name)), isFolder, isLink});
  }
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
    return a.name.native() < b.name.native();
  });
  return true;
}
