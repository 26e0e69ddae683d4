// Windows side of the file-system seam: the file's folder held open without delete sharing while
// the file is saved, and every step on the file relative to that handle (relative_file_win.h):
// the file opened for reading (the identity from the handle read), an exclusively created
// temporary file beside it with the original's security descriptor, a hard link made through the
// original's handle or an exclusively created copy for backups, the final move a rename through
// the temporary file's handle with write-through, removal through a handle; FindFirstFileW /
// FindNextFileW in the file system's own order.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>
#include <new>

#include "platform/access_control_win.h"
#include "platform/fault_injection.h"
#include "platform/file_stream.h"
#include "platform/file_system.h"
#include "platform/interrupt.h"
#include "platform/long_path_win.h"
#include "platform/relative_file_win.h"
#include "platform/utf16.h"
#include "platform/win32_support.h"

namespace {

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct FindCloser {
  void operator()(HANDLE find) const noexcept { FindClose(find); }
};
using FindHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, FindCloser>;

HANDLE FolderOf(const FolderHandle& folder) {
  return reinterpret_cast<HANDLE>(folder.native());
}

// A name for the temporary file that no earlier attempt used: process id, a counter and the tick.
std::wstring TempSuffix(unsigned attempt) {
  static LONG counter = 0;
  wchar_t suffix[64];
  swprintf(suffix, sizeof suffix / sizeof suffix[0], L".%lx%lx%lx.tmp", GetCurrentProcessId(),
           static_cast<unsigned long>(InterlockedIncrement(&counter)),
           static_cast<unsigned long>(GetTickCount() + attempt));
  return suffix;
}

FileIdentity IdentityFrom(const BY_HANDLE_FILE_INFORMATION& info) {
  FileIdentity identity;
  identity.volume = info.dwVolumeSerialNumber;
  identity.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  identity.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  identity.modified =
      static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                info.ftLastWriteTime.dwLowDateTime);
  identity.accessed =
      static_cast<std::int64_t>((std::uint64_t{info.ftLastAccessTime.dwHighDateTime} << 32) |
                                info.ftLastAccessTime.dwLowDateTime);
  return identity;
}

// True when `handle` is the file `expected` names (volume and index).
bool IsFile(HANDLE handle, const FileIdentity& expected) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  const FileIdentity found = IdentityFrom(info);
  return found.volume == expected.volume && found.index == expected.index;
}

HANDLE HandleOf(std::FILE* file) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

// A stream over `handle`, which it then owns; null (the handle closed) on failure.
std::FILE* StreamOver(HANDLE handle, int flags, const wchar_t* mode) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = _wfdopen(fd, mode);
  if (file == nullptr) _close(fd);
  return file;
}

// Removes `name` of `folder`, the run's own file claimed in `claim`, and releases the claim, in
// one step; once an interruption has begun, the file is left to it.
void RemoveClaimed(const FolderHandle& folder, std::wstring_view name,
                   TempFileClaim& claim) noexcept {
  const OwnedFileStep step;
  if (!step) return;
  RemoveInFolder(FolderOf(folder), name);
  claim.Release();
}

// A new, empty file `name` of `folder`, opened for writing and claimed in `claim` in the step
// that creates it; never opens or truncates a file that is already there (`error` then holds
// ERROR_FILE_EXISTS). Null on failure, and without creating anything once an interruption has
// begun.
FileHandle CreateNewFile(const FolderHandle& folder, const NativePath& name, DWORD& error,
                         TempFileClaim& claim) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  {
    // Claimed in the step that creates it, once it is ours: a name another process holds is never
    // claimed, so an interruption can't remove that process's file.
    const OwnedFileStep step;
    if (!step) {
      error = ERROR_OPERATION_ABORTED;
      return nullptr;
    }
    // Shared for deletion only: an interruption must be able to remove the file while a worker
    // still writes it (it goes once the process's handles close).
    NTSTATUS status;
    handle = OpenInFolder(FolderOf(folder), name.native(), GENERIC_WRITE | READ_CONTROL | WRITE_DAC,
                          FILE_SHARE_DELETE, FILE_CREATE, FILE_NON_DIRECTORY_FILE, status);
    if (handle == INVALID_HANDLE_VALUE) {
      error = status == kStatusNameCollision ? ERROR_FILE_EXISTS : ErrorOf(status);
      return nullptr;
    }
    claim.Claim(folder, name);
  }
  error = ERROR_SUCCESS;
  std::FILE* file = StreamOver(handle, _O_WRONLY | _O_BINARY, L"wb");
  if (file == nullptr) {
    RemoveClaimed(folder, name.native(), claim);
    return nullptr;
  }
  return FileHandle(file);
}

// Gives the new file `to` (at `target`, for fault hooks) the security descriptor of the original,
// the file `name` of `folder` read as `original`, opened again for it: false unless it is still
// that file and its ACL could be made the same.
bool TakeSecurity(const FolderHandle& folder, const NativePath& name, const NativePath& target,
                  const FileIdentity& original, HANDLE to) {
  if (FaultInjected(FaultPoint::Permissions, target)) return false;
  NTSTATUS status;
  const OwnedHandle from =
      Owned(OpenInFolder(FolderOf(folder), name.native(), READ_CONTROL, kShareAll, FILE_OPEN,
                         FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, status));
  return from && IsFile(from.get(), original) && CopySecurity(from.get(), to);
}

// The backup `backupName` of `folder` as a new file holding `bytes`: created exclusively and
// claimed, with the security descriptor of the original (`name`, read as `original`), written
// and flushed, with the original's last-write time.
BackupResult CopyBackup(const FolderHandle& folder, const NativePath& name,
                        const NativePath& backupName, std::span<const std::uint8_t> bytes,
                        const FileIdentity& original, TempFileClaim& claim) {
  const NativePath backup = folder.PathOf(backupName);
  DWORD error = ERROR_SUCCESS;
  FileHandle file = CreateNewFile(folder, backupName, error, claim);
  if (!file) return error == ERROR_FILE_EXISTS ? BackupResult::Exists : BackupResult::Failed;
  const auto modified = static_cast<std::uint64_t>(original.modified);
  const FILETIME lastWrite{static_cast<DWORD>(modified), static_cast<DWORD>(modified >> 32)};
  bool ok = TakeSecurity(folder, name, backup, original, HandleOf(file.get())) &&
            WriteInBlocks(file.get(), backup, bytes) && std::fflush(file.get()) == 0 &&
            SetFileTime(HandleOf(file.get()), nullptr, nullptr, &lastWrite);
  ok = FlushAndClose(std::move(file), backup) && ok;
  if (!ok) RemoveClaimed(folder, backupName.native(), claim);
  return ok ? BackupResult::Copied : BackupResult::Failed;
}

// The folder `folder` (empty: the current one) held open as every save holds it: listed through,
// and shared for reading and writing but not for deletion, so that neither it nor a folder above
// it can be renamed or removed meanwhile.
OwnedHandle OpenFolderByPath(const NativePath& folder) {
  return Owned(CreateFileW(ExtendedLengthPath(folder.empty() ? NativePath(L".") : folder).c_str(),
                           FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// A name surrogate (a symbolic link, a junction) names another place; other reparse points
// (cloud files, deduplicated files) are the entry itself. Tag 0 is reserved and never a real
// entry's: Wine gives it to a Unix symbolic link, which is a link too.
bool IsLinkTag(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (tag == 0 || IsReparseTagNameSurrogate(tag));
}

// The name the system knows an open handle's file by now (an NT path such as
// \Device\HarddiskVolume2\pics, or \??\C:\pics under Wine); empty when it can't tell.
// NtQueryObject, not GetFinalPathNameByHandleW: Wine's fails past MAX_PATH units.
std::wstring ObjectNameOf(HANDLE handle) {
  std::vector<std::uint8_t> buffer(sizeof(OBJECT_NAME_INFORMATION) + MAX_PATH * sizeof(wchar_t));
  for (;;) {
    ULONG needed = 0;
    const NTSTATUS status = NtQueryObject(handle, ObjectNameInformation, buffer.data(),
                                          static_cast<ULONG>(buffer.size()), &needed);
    if (NT_SUCCESS(status)) {
      const auto* name = reinterpret_cast<const OBJECT_NAME_INFORMATION*>(buffer.data());
      return std::wstring(name->Name.Buffer, name->Name.Length / sizeof(wchar_t));
    }
    // A name is at most 32,767 units: a larger size asked for is not believed.
    constexpr ULONG kLargest = sizeof(OBJECT_NAME_INFORMATION) + 32768 * sizeof(wchar_t);
    if (needed <= buffer.size() || needed > kLargest) return {};
    buffer.resize(needed);
  }
}

// True when a folder whose object name is `found`, opened as the entry `name` of the folder named
// `above`, is that entry itself and not a place a link there leads to (Wine follows a Unix
// symbolic link however it is opened).
bool IsEntryOf(const std::wstring& found, const std::wstring& above, const std::wstring& name) {
  if (above.empty() || found.empty()) return false;
  const std::wstring expected = above.ends_with(L'\\') ? above + name : above + L"\\" + name;
  return CompareStringOrdinal(found.data(), static_cast<int>(found.size()), expected.data(),
                              static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL;
}

FolderHandle Held(OwnedHandle handle, NativePath folder) {
  if (!handle) return {};
  FolderHandle held(reinterpret_cast<std::intptr_t>(handle.get()), std::move(folder));
  handle.release();
  return held;
}

}  // namespace

std::string PathForLog(const NativePath& path) {
  return Utf16ToUtf8(path.native());
}

// Windows shortcuts and links are not followed: the path is rewritten as given.
NativePath ResolveLinks(const NativePath& path) {
  return path;
}

FolderHandle::~FolderHandle() {
  if (native_ != kInvalid) CloseHandle(reinterpret_cast<HANDLE>(native_));
}

// Without delete sharing, neither the folder nor a folder above it can be renamed or removed
// while the handle is held. The path is resolved here, once; every later step names its file
// relative to the handle.
FolderHandle OpenFolderOf(const NativePath& path) {
  // A NUL would end the path early and name another folder.
  if (path.native().find(L'\0') != std::wstring::npos) return {};
  NativePath folder = path.parent_path();
  OwnedHandle handle = OpenFolderByPath(folder);
  return Held(std::move(handle), std::move(folder));
}

FolderHandle OpenWalkedFolderOf(const FileLocation& file) {
  const std::wstring& text = file.path.native();
  if (text.find(L'\0') != std::wstring::npos || file.walkRoot > text.size()) return {};
  OwnedHandle folder = OpenFolderByPath(NativePath(text.substr(0, file.walkRoot)));
  // The folders below the named one, one level at a time from the one above, none of them a
  // link or junction: one put in place of a folder the walk found is not followed.
  const NativePath below = NativePath(text.substr(file.walkRoot)).relative_path().parent_path();
  std::wstring folderName;  // the object name of `folder`, once a level below needs it
  for (const NativePath& level : below) {
    if (!folder) return {};
    const std::wstring& name = level.native();
    if (name.empty()) continue;
    if (folderName.empty()) folderName = ObjectNameOf(folder.get());
    NTSTATUS status;
    OwnedHandle next = Owned(OpenInFolder(
        folder.get(), name, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
        FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, status));
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!next ||
        !GetFileInformationByHandleEx(next.get(), FileAttributeTagInfo, &tag, sizeof tag) ||
        IsLinkTag(tag.FileAttributes, tag.ReparseTag)) {
      return {};
    }
    std::wstring nextName = ObjectNameOf(next.get());
    if (!IsEntryOf(nextName, folderName, name)) return {};
    folder = std::move(next);
    folderName = std::move(nextName);
  }
  return Held(std::move(folder), file.path.parent_path());
}

ReadStatus ReadRegularFile(const FolderHandle& folder, const NativePath& name,
                           std::uint64_t maxSize, std::vector<std::uint8_t>& bytes,
                           FileIdentity& identity,
                           const std::function<bool(std::uint64_t size)>& reserve) {
  bytes.clear();
  const NativePath path = folder.PathOf(name);
  if (FaultInjected(FaultPoint::OpenForReading, path)) return ReadStatus::CannotOpen;
  // Shared as _wfopen shares a file it reads. A folder is refused by the open itself, and a name
  // relative to a folder never names a device such as NUL or CON.
  NTSTATUS status;
  const HANDLE handle = OpenInFolder(FolderOf(folder), name.native(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
                                     FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY, status);
  if (handle == INVALID_HANDLE_VALUE) return ReadStatus::CannotOpen;
  FileHandle file(StreamOver(handle, _O_RDONLY | _O_BINARY, L"rb"));
  if (!file) return ReadStatus::CannotOpen;
  struct _stat64 info;
  if (GetFileType(handle) != FILE_TYPE_DISK || _fstat64(_fileno(file.get()), &info) != 0 ||
      (info.st_mode & _S_IFMT) != _S_IFREG) {
    return ReadStatus::CannotOpen;
  }
  BY_HANDLE_FILE_INFORMATION handleInfo;
  if (!GetFileInformationByHandle(handle, &handleInfo)) return ReadStatus::CannotOpen;
  identity = IdentityFrom(handleInfo);
  return ReadOpenFile(file.get(), path, info.st_size, maxSize, bytes, reserve);
}

bool IdentifyFile(const FolderHandle& folder, const NativePath& name, FileIdentity& identity) {
  if (FaultInjected(FaultPoint::Identify, folder.PathOf(name))) return false;
  // Only the attributes are read. A reparse point is not followed.
  NTSTATUS status;
  const OwnedHandle handle =
      Owned(OpenInFolder(FolderOf(folder), name.native(), FILE_READ_ATTRIBUTES, kShareAll,
                         FILE_OPEN, FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, status));
  if (!handle) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle.get(), &info)) return false;
  identity = IdentityFrom(info);
  return true;
}

// Not told: the batch orders files by their names only.
bool IdentifyPath(const NativePath&, FileIdentity&) {
  return false;
}

// Who may open the file must not change: the new file takes the original's security descriptor,
// not what the folder would give it.
FileHandle CreateTempFileBeside(const FolderHandle& folder, const NativePath& name,
                                const FileIdentity& original, NativePath& tempName,
                                TempFileClaim& claim) {
  const NativePath target = folder.PathOf(name);
  if (FaultInjected(FaultPoint::CreateTemp, target)) return nullptr;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    // Made before the file: nothing allocates between its create and its claim.
    const NativePath candidate = name.native() + TempSuffix(attempt);
    DWORD error = ERROR_SUCCESS;
    FileHandle file = CreateNewFile(folder, candidate, error, claim);
    if (file) {
      if (!TakeSecurity(folder, name, target, original, HandleOf(file.get()))) {
        file.reset();
        RemoveClaimed(folder, candidate.native(), claim);
        return nullptr;
      }
      try {
        tempName = candidate;
      } catch (...) {  // no memory for the name: the file must not stay behind unnamed
        file.reset();
        RemoveClaimed(folder, candidate.native(), claim);
        throw;
      }
      return file;
    }
    if (error != ERROR_FILE_EXISTS) return nullptr;
  }
  return nullptr;
}

bool SetTimesOf(std::FILE* file, const NativePath& path, const FileIdentity& original) {
  if (FaultInjected(FaultPoint::Times, path)) return false;
  const auto accessed = static_cast<std::uint64_t>(original.accessed);
  const auto modified = static_cast<std::uint64_t>(original.modified);
  const FILETIME lastAccess{static_cast<DWORD>(accessed), static_cast<DWORD>(accessed >> 32)};
  const FILETIME lastWrite{static_cast<DWORD>(modified), static_cast<DWORD>(modified >> 32)};
  const HANDLE handle = HandleOf(file);
  return std::fflush(file) == 0 && handle != INVALID_HANDLE_VALUE &&
         SetFileTime(handle, nullptr, &lastAccess, &lastWrite);
}

bool FlushAndClose(FileHandle file, const NativePath& path) {
  std::FILE* raw = file.release();
  const HANDLE handle = HandleOf(raw);
  bool ok = std::fflush(raw) == 0 && handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle);
  ok = std::fclose(raw) == 0 && ok;
  return ok && !FaultInjected(FaultPoint::Close, path);
}

bool RemoveFile(const FolderHandle& folder, const NativePath& name) noexcept {
  return RemoveInFolder(FolderOf(folder), name.native());
}

BackupResult MakeBackup(const FolderHandle& folder, const NativePath& name,
                        const NativePath& backupName, std::span<const std::uint8_t> bytes,
                        const FileIdentity& original, TempFileClaim& claim) {
  const NativePath target = folder.PathOf(name);
  if (FaultInjected(FaultPoint::Backup, target)) return BackupResult::Failed;
  // A second name for the same data keeps the original in place until the new file replaces it.
  // Made through a handle on the original (with the access CreateHardLinkW asks for), which must
  // still be the file read.
  if (!FaultInjected(FaultPoint::Link, target)) {
    NTSTATUS status;
    const OwnedHandle file =
        Owned(OpenInFolder(FolderOf(folder), name.native(), FILE_WRITE_ATTRIBUTES, kShareAll,
                           FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, status));
    if (file) {
      if (!IsFile(file.get(), original)) return BackupResult::Failed;
      const OwnedFileStep step;
      if (!step) return BackupResult::Failed;
      status = LinkInFolder(file.get(), FolderOf(folder), backupName.native());
      if (NT_SUCCESS(status)) {
        claim.Claim(folder, backupName);
        return BackupResult::Linked;
      }
      if (status == kStatusNameCollision) return BackupResult::Exists;
    }
  }
  // Links refused (FAT, a network share): the bytes already read.
  return CopyBackup(folder, name, backupName, bytes, original, claim);
}

MoveResult MoveIntoPlace(const FolderHandle& folder, const NativePath& tempName,
                         const NativePath& name, const FileIdentity&) {
  if (FaultInjected(FaultPoint::Replace, folder.PathOf(name))) return MoveResult::Failed;
  // As MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH opens and renames its
  // source, but with both names relative to the folder.
  NTSTATUS status;
  const OwnedHandle temp = Owned(
      OpenInFolder(FolderOf(folder), tempName.native(), DELETE, kShareAll, FILE_OPEN,
                   FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_WRITE_THROUGH, status));
  if (!temp) return MoveResult::Failed;
  return NT_SUCCESS(RenameInFolder(temp.get(), FolderOf(folder), name.native(), true))
             ? MoveResult::Moved
             : MoveResult::Failed;
}

// INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included.
bool TreatAsFolder(const NativePath& path) {
  return (GetFileAttributesW(ExtendedLengthPath(path).c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool ListFolder(const NativePath& folder, std::vector<FolderEntry>& entries) {
  entries.clear();
  if (FaultInjected(FaultPoint::ListFolder, folder)) return false;
  const std::wstring pattern = folder.native() + L"\\*.*";
  WIN32_FIND_DATAW found;
  FindHandle find(FindFirstFileW(ExtendedLengthPath(pattern).c_str(), &found));
  if (find.get() == INVALID_HANDLE_VALUE) {
    find.release();
    return false;
  }
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    // For a reparse point, dwReserved0 holds its tag.
    const bool isLink = IsLinkTag(found.dwFileAttributes, found.dwReserved0);
    entries.push_back({NativePath(std::wstring(name)),
                       (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, isLink});
  } while (FindNextFileW(find.get(), &found));
  return true;
}
