// Temporary file, identity checks, backup name, atomic move into place, and the undo of each step
// on failure.
#include "file/safe_save.h"

#include "platform/file_stream.h"

namespace {

// Removes the file named by `path` (once it names one) while armed.
class RemoveGuard {
 public:
  explicit RemoveGuard(const NativePath& path, bool armed = true) : path_(path), armed_(armed) {}
  RemoveGuard(const RemoveGuard&) = delete;
  RemoveGuard& operator=(const RemoveGuard&) = delete;
  ~RemoveGuard() {
    if (armed_ && !path_.empty()) RemoveFile(path_);
  }
  void Arm() { armed_ = true; }
  void Dismiss() { armed_ = false; }

 private:
  const NativePath& path_;
  bool armed_;
};

// True when the file named `path` is the file read, unchanged.
bool StillTheFile(const NativePath& path, const FileIdentity& read) {
  FileIdentity now;
  return IdentifyFile(path, now) && now == read;
}

}  // namespace

NativePath BackupPathFor(const NativePath& path) {
  NativePath backup = path;
  backup.replace_filename(NativePath("_") += path.filename());
  return backup;
}

bool SaveSafely(const NativePath& target, const OriginalFile& original,
                std::span<const std::uint8_t> bytes, bool backup) {
  NativePath tempPath;
  // Made before the file, so undone after it: the file is closed by the time the guard removes
  // it (Windows does not delete an open file).
  RemoveGuard tempGuard(tempPath);
  FileHandle file = CreateTempFileBeside(target, original.identity, tempPath);
  if (!file) return false;
  if (!WriteInBlocks(file.get(), tempPath, bytes)) return false;
  if (!FlushAndClose(std::move(file), tempPath)) return false;

  // Another program may have written or replaced the file since it was read: its content must
  // neither be replaced by the old image nor go into the backup.
  FileIdentity expected = original.identity;
  if (!StillTheFile(target, expected)) return false;
  const NativePath backupPath = BackupPathFor(target);
  RemoveGuard backupGuard(backupPath, false);  // armed once a backup is made
  if (backup) {
    switch (MakeBackup(target, backupPath, original.bytes, original.identity)) {
      case BackupResult::Linked: {
        backupGuard.Arm();
        // The link must name the file read; linking moved its change time on (POSIX).
        FileIdentity linked;
        if (!IdentifyFile(backupPath, linked) || !linked.SameFileAndData(expected)) return false;
        expected = linked;
        break;
      }
      case BackupResult::Copied:
        backupGuard.Arm();
        break;
      case BackupResult::Exists:
        break;  // the older backup keeps what it holds; the file is rewritten all the same
      case BackupResult::Failed:
        return false;  // the original would be gone: the rewrite drops chunks the user may need
    }
  }
  if (!StillTheFile(target, expected) || !MoveIntoPlace(tempPath, target)) return false;
  tempGuard.Dismiss();
  backupGuard.Dismiss();
  return true;
}
