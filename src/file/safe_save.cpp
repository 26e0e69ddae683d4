// Temporary file, identity checks, backup name, atomic move into place, and the undo of each step
// on failure.
#include "file/safe_save.h"

#include <new>

#include "platform/file_stream.h"
#include "platform/interrupt.h"

namespace {

// A file the save made beside the original (the temporary file, a backup), claimed in `claim`:
// removed while armed, in one step with the claim's release (interrupt.h), so that an interruption
// removes it either before or never. Once an interruption has begun, the file is left to it. With
// `expected` set, the file is removed only while the name still names that file: a backup's name
// may by then hold another user's file.
class OwnedFile {
 public:
  OwnedFile(const FolderHandle& folder, const NativePath& name, TempFileClaim& claim,
            bool armed = true)
      : folder_(folder), name_(name), claim_(claim), armed_(armed) {}
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  ~OwnedFile() {
    if (armed_ && !name_.empty()) Remove();
  }
  // From now on the file is removed on failure: by its name alone, or while it is still
  // `expected` (same volume and index).
  void Arm() { armed_ = true; }
  void Arm(const FileIdentity& expected) {
    armed_ = true;
    expected_ = expected;
    checked_ = true;
  }
  void Dismiss() { armed_ = false; }

 private:
  void Remove() noexcept {
    const OwnedFileStep step;
    if (!step) return;
    bool ours = !checked_;
    if (!ours) {
      try {
        FileIdentity now;
        ours = IdentifyFile(folder_, name_, now) && now.volume == expected_.volume &&
               now.index == expected_.index;
      } catch (const std::bad_alloc&) {
        // Can't tell whose file the name holds now: it stays.
      }
    }
    if (ours) RemoveFile(folder_, name_);
    claim_.Release();
  }

  const FolderHandle& folder_;
  const NativePath& name_;
  TempFileClaim& claim_;
  bool armed_;
  bool checked_ = false;
  FileIdentity expected_;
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
  // it (Windows does not delete an open file), and the claims outlive both guards.
  TempFileClaim tempClaim;
  TempFileClaim backupClaim;
  OwnedFile tempGuard(folder, tempName, tempClaim);
  FileHandle file = CreateTempFileBeside(folder, name, original.identity, tempName, tempClaim);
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
  OwnedFile backupGuard(folder, backupName, backupClaim, false);  // armed once a backup is made
  if (choices.backup) {
    switch (MakeBackup(folder, name, backupName, original.bytes, original.identity, backupClaim)) {
      case BackupResult::Linked: {
        // What the link names (the file under `name` when it was made), to be removed on failure;
        // it must be the file read. Linking moved its change time on (POSIX).
        backupGuard.Arm(original.identity);  // until told otherwise, the link is the original
        FileIdentity linked;
        if (!IdentifyFile(folder, backupName, linked)) return false;
        backupGuard.Arm(linked);
        if (!linked.SameFileAndData(expected)) return false;
        expected = linked;
        break;
      }
      case BackupResult::Copied: {
        backupGuard.Arm();  // the copy just made, by its name until its identity is known
        FileIdentity copy;
        if (!IdentifyFile(folder, backupName, copy)) return false;
        backupGuard.Arm(copy);
        break;
      }
      case BackupResult::Exists:
        break;  // the older backup keeps what it holds; the file is rewritten all the same
      case BackupResult::Failed:
        return false;  // the original would be gone: the rewrite drops chunks the user may need
    }
  }
  if (!StillTheFile(folder, name, expected)) return false;
  {
    // The move and the end of both claims in one step: an interruption removes the temporary
    // file and the backup before it, or neither after it.
    const OwnedFileStep step;
    if (!step) return false;
    switch (MoveIntoPlace(folder, tempName, name, expected)) {
      case MoveResult::Moved:
        break;
      case MoveResult::Failed:
        return false;
      case MoveResult::Kept:
        // Another program's file is under the temporary name now: never removed as ours.
        tempGuard.Dismiss();
        tempClaim.Release();
        return false;
    }
    tempClaim.Release();
    backupClaim.Release();
  }
  tempGuard.Dismiss();
  backupGuard.Dismiss();
  return true;
}
