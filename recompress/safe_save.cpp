// Temporary file, backup name, atomic move into place, and the undo of each step on failure.
#include "recompress/safe_save.h"

#include <algorithm>

namespace {

constexpr std::size_t kWriteBlock = 1 << 20;

// Removes the temporary file named by `path` (once it names one) unless it was moved into place.
class TempFileGuard {
 public:
  explicit TempFileGuard(const NativePath& path) : path_(path) {}
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  ~TempFileGuard() {
    if (armed_ && !path_.empty()) RemoveFile(path_);
  }
  void Dismiss() { armed_ = false; }

 private:
  const NativePath& path_;
  bool armed_ = true;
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
  // Made before the file, so undone after it: the file is closed by the time the guard removes
  // it (Windows does not delete an open file).
  TempFileGuard guard(tempPath);
  FileHandle file = CreateTempFileBeside(target, tempPath);
  if (!file) return false;
  if (!WriteInBlocks(file.get(), tempPath, bytes)) return false;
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
