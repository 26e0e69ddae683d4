// Temporary file, identity checks, backup name, atomic move into place, and the undo of each step
// on failure.
#include "file/safe_save.h"

#include "platform/file_stream.h"
#include "platform/interrupt.h"

namespace {

// Removes the entry of `folder` named by `name` (once it names one) while armed.
class RemoveGuard {
 public:
  RemoveGuard(const FolderHandle& folder, const NativePath& name, bool armed = true)
      : folder_(folder), name_(name), armed_(armed) {}
  RemoveGuard(const RemoveGuard&) = delete;
  RemoveGuard& operator=(const RemoveGuard&) = delete;
  ~RemoveGuard() {
    if (armed_ && !name_.empty()) RemoveFile(folder_, name_);
  }
  void Arm() { armed_ = true; }
  void Dismiss() { armed_ = false; }

 private:
  const FolderHandle& folder_;
  const NativePath& name_;
  bool armed_;
};

// True when the entry `name` of `folder` is the file read, unchanged.
bool StillTheFile(const FolderHandle& folder, const NativePath& name, const FileIdentity& read) {
  FileIdentity now;
  return IdentifyFile(folder, name, now) && now == read;
}

}  // namespace

NativePath BackupPathFor(const NativePath& path) {
  NativePath backup = path;
  backup.replace_filename(NativePath("_") += path.filename());
  return backup;
}

bool SaveSafely(const FolderHandle& folder, const NativePath& name, const OriginalFile& original,
                std::span<const std::uint8_t> bytes, const SaveChoices& choices) {
  // A dry run: the file was read and recompressed, and nothing more; no temporary file, no backup.
  if (!choices.write) return true;
  NativePath tempName;
  // Made before the file, so undone after it: the file is closed by the time the guard removes
  // it (Windows does not delete an open file), and the claim outlives both.
  TempFileClaim claim;
  RemoveGuard tempGuard(folder, tempName);
  FileHandle file = CreateTempFileBeside(folder, name, original.identity, tempName, claim);
  if (!file) return false;
  const NativePath tempPath = folder.PathOf(tempName);
  if (!WriteInBlocks(file.get(), tempPath, bytes)) return false;
  // Set through the open file, after its last write: no name is resolved again.
  if (choices.keepTimes && !SetTimesOf(file.get(), tempPath, original.identity)) return false;
  if (!FlushAndClose(std::move(file), tempPath)) return false;

  // Another program may have written or replaced the file since it was read: its content must
  // neither be replaced by the old image nor go into the backup.
  FileIdentity expected = original.identity;
  if (!StillTheFile(folder, name, expected)) return false;
  const NativePath backupName = BackupPathFor(name);
  RemoveGuard backupGuard(folder, backupName, false);  // armed once a backup is made
  if (choices.backup) {
    switch (MakeBackup(folder, name, backupName, original.bytes, original.identity)) {
      case BackupResult::Linked: {
        backupGuard.Arm();
        // The link must name the file read; linking moved its change time on (POSIX).
        FileIdentity linked;
        if (!IdentifyFile(folder, backupName, linked) || !linked.SameFileAndData(expected)) {
          return false;
        }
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
  if (!StillTheFile(folder, name, expected) || !MoveIntoPlace(folder, tempName, name)) {
    return false;
  }
  tempGuard.Dismiss();
  backupGuard.Dismiss();
  return true;
}
