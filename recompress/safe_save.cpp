// Temporary file, backup name, atomic move into place, and the undo of each step on failure.
#include "recompress/safe_save.h"

#include <algorithm>

namespace {

constexpr std::size_t kWriteBlock = 1 << 20;

// Removes the temporary file unless it was moved into place.
class TempFileGuard {
 public:
  explicit TempFileGuard(NativePath path) : path_(std::move(path)) {}
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  ~TempFileGuard() {
    if (!path_.empty()) RemoveFile(path_);
  }
  void Dismiss() { path_.clear(); }

 private:
  NativePath path_;
};

bool WriteInBlocks(std::FILE* file, const NativePath& path, std::span<const std::uint8_t> bytes) {
  for (std::size_t done = 0; done < bytes.size(); done += kWriteBlock) {
    if (!WriteAll(file, path, bytes.subspan(done, std::min(kWriteBlock, bytes.size() - done)))) {
      return false;
    }
  }
  return true;
}

}  // namespace

NativePath BackupPathFor(const NativePath& path) {
  NativePath backup = path;
  backup.replace_filename(NativePath("_") += path.filename());
  return backup;
}

bool SaveSafely(const NativePath& target, std::span<const std::uint8_t> bytes, bool backup) {
  NativePath tempPath;
  FileHandle file = CreateTempFileBeside(target, tempPath);
  if (!file) return false;
  TempFileGuard guard(tempPath);
  if (!WriteInBlocks(file.get(), tempPath, bytes)) {
    file.reset();  // closed before the guard removes it: Windows does not delete an open file
    return false;
  }
  if (!FlushAndClose(std::move(file), tempPath)) return false;

  const NativePath backupPath = BackupPathFor(target);
  const BackupResult made = backup ? MakeBackup(target, backupPath) : BackupResult::Failed;
  if (!ReplaceFile(tempPath, target)) {
    if (made == BackupResult::Linked) RemoveFile(backupPath);
    if (made == BackupResult::Moved) RenameNoReplace(backupPath, target);
    return false;
  }
  guard.Dismiss();
  return true;
}
