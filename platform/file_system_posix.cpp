// POSIX side of the file-system seam: open/read with fstat, mkstemps for the temporary file,
// link or renameat2(RENAME_NOREPLACE) for backups, rename for the final move, readdir sorted.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "platform/fault_injection.h"
#include "platform/file_stream.h"
#include "platform/file_system.h"

namespace {

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  ~FdCloser() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

struct DirCloser {
  void operator()(DIR* dir) const noexcept { closedir(dir); }
};

// Makes a completed rename survive a power cut; a failure here changes nothing on disk.
void SyncFolderOf(const NativePath& path) {
  NativePath folder = path.parent_path();
  if (folder.empty()) folder = ".";
  FdCloser fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) fsync(fd.get());
}

// "NAME.XXXXXX.tmp" beside `target`, for mkostemps. A long name is cut so that the temporary name
// fits NAME_MAX and the temporary path PATH_MAX whenever the target's own path fits.
std::string TempPattern(const NativePath& target) {
  static constexpr char kSuffix[] = ".XXXXXX.tmp";
  constexpr std::size_t kSuffixLength = sizeof kSuffix - 1;
  const std::string& whole = target.native();
  const std::size_t nameLength = target.filename().native().size();
  const std::size_t folderLength = whole.size() - nameLength;  // with its trailing separator
  std::size_t keep = std::min(nameLength, std::size_t{NAME_MAX} - kSuffixLength);
  const std::size_t room = PATH_MAX - 1 - kSuffixLength;  // PATH_MAX counts the terminating zero
  if (folderLength + keep > room) keep = room > folderLength ? room - folderLength : 0;
  return whole.substr(0, folderLength + keep) + kSuffix;
}

}  // namespace

std::string PathForLog(const NativePath& path) {
  return path.string();
}

NativePath ResolveLinks(const NativePath& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  std::error_code error;
  NativePath target = std::filesystem::canonical(path, error);
  return error ? path : target;
}

ReadStatus ReadRegularFile(const NativePath& path, std::uint64_t maxSize,
                           std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  if (FaultInjected(FaultPoint::OpenForReading, path)) return ReadStatus::CannotOpen;
  // Only a regular file is opened: opening a FIFO lets a waiting writer through, opening a device
  // can act on it (a tape rewinds, a watchdog starts).
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return ReadStatus::CannotOpen;
  // O_NONBLOCK: should a FIFO take the file's place meanwhile, the open does not wait for a
  // writer, and the check below refuses it.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return ReadStatus::CannotOpen;
  FileHandle file(fdopen(fd, "rb"));
  if (!file) {
    close(fd);
    return ReadStatus::CannotOpen;
  }
  if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) {
    return ReadStatus::CannotOpen;
  }
  return ReadOpenFile(file.get(), path, info.st_size, maxSize, bytes);
}

void FileCloser::operator()(std::FILE* file) const noexcept {
  std::fclose(file);
}

FileHandle CreateTempFileBeside(const NativePath& target, NativePath& tempPath) {
  if (FaultInjected(FaultPoint::CreateTemp, target)) return nullptr;
  std::string pattern = TempPattern(target);
  int fd = mkostemps(pattern.data(), 4, O_CLOEXEC);
  if (fd < 0) return nullptr;
  tempPath = pattern;
  struct stat info;
  if (stat(target.c_str(), &info) == 0) {
    // Keeps the original's access rights: a private file must not become readable by others.
    if (geteuid() == 0) (void)!fchown(fd, info.st_uid, info.st_gid);
    fchmod(fd, info.st_mode & 07777);
  }
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    close(fd);
    unlink(pattern.c_str());
    return nullptr;
  }
  return FileHandle(file);
}

bool FlushAndClose(FileHandle file, const NativePath& path) {
  std::FILE* raw = file.release();
  bool ok = std::fflush(raw) == 0 && fsync(fileno(raw)) == 0;
  ok = std::fclose(raw) == 0 && ok;
  return ok && !FaultInjected(FaultPoint::Close, path);
}

bool RemoveFile(const NativePath& path) {
  return unlink(path.c_str()) == 0;
}

bool RenameNoReplace(const NativePath& from, const NativePath& to) {
  if (FaultInjected(FaultPoint::Rename, from)) return false;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // The file system has no no-replace rename: a hard link fails on an existing name too.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  if (unlink(from.c_str()) != 0) {
    unlink(to.c_str());
    return false;
  }
  return true;
}

BackupResult MakeBackup(const NativePath& original, const NativePath& backup) {
  if (FaultInjected(FaultPoint::Backup, original)) return BackupResult::Failed;
  // A second name for the same data keeps the original in place until the new file replaces it.
  if (!FaultInjected(FaultPoint::Link, original)) {
    if (link(original.c_str(), backup.c_str()) == 0) return BackupResult::Linked;
    if (errno == EEXIST) return BackupResult::Failed;
  }
  return RenameNoReplace(original, backup) ? BackupResult::Moved : BackupResult::Failed;
}

bool ReplaceFile(const NativePath& temp, const NativePath& target) {
  if (FaultInjected(FaultPoint::Replace, target)) return false;
  if (rename(temp.c_str(), target.c_str()) != 0) return false;
  SyncFolderOf(target);
  return true;
}

bool TreatAsFolder(const NativePath& path) {
  struct stat info;
  return stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode);
}

bool ListFolder(const NativePath& folder, std::vector<FolderEntry>& entries) {
  entries.clear();
  if (FaultInjected(FaultPoint::ListFolder, folder)) return false;
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return false;
  while (const dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isFolder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      struct stat info;
      isFolder = fstatat(dirfd(dir.get()), entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
    }
    entries.push_back({NativePath(std::string(name)), isFolder});
  }
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
    return a.name.native() < b.name.native();
  });
  return true;
}
