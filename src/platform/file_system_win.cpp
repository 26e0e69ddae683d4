// Windows side of the file-system seam: the file's folder held open without delete sharing while
// the file is saved, _wfopen for reading (the identity from the handle read), an exclusively
// created temporary file beside the target, CreateHardLinkW or an exclusively created copy for
// backups, MoveFileExW with write-through for the final move, and FindFirstFileW / FindNextFileW
// in the file system's own order.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>
#include <new>

#include "platform/fault_injection.h"
#include "platform/file_stream.h"
#include "platform/file_system.h"
#include "platform/long_path_win.h"
#include "platform/utf16.h"

namespace {

struct FindCloser {
  void operator()(HANDLE find) const noexcept { FindClose(find); }
};
using FindHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, FindCloser>;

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

// Deletes the file at `path`; false when it could not be deleted. Never throws: it undoes failed
// steps.
bool DeletePath(const NativePath& path) noexcept {
  try {
    return DeleteFileW(ExtendedLengthPath(path).c_str()) != 0;
  } catch (const std::bad_alloc&) {
    // Called while undoing, often because memory ran out: the path as given still serves
    // whenever it is short enough.
    return DeleteFileW(path.c_str()) != 0;
  }
}

HANDLE HandleOf(std::FILE* file) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

// A new, empty file at `path` opened for writing; never opens or truncates a file that is already
// there (`error` then holds ERROR_FILE_EXISTS). Null on failure.
FileHandle CreateNewFile(const std::wstring& path, DWORD& error) {
  HANDLE handle = CreateFileW(ExtendedLengthPath(path).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return nullptr;
  }
  error = ERROR_SUCCESS;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    DeletePath(path);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) {
    _close(fd);
    DeletePath(path);
    return nullptr;
  }
  return FileHandle(file);
}

// The backup as a new file holding `bytes`, created exclusively, written and flushed, with the
// original's last-write time.
BackupResult CopyBackup(const NativePath& backup, std::span<const std::uint8_t> bytes,
                        const FileIdentity& original) {
  DWORD error = ERROR_SUCCESS;
  FileHandle file = CreateNewFile(backup.native(), error);
  if (!file) return error == ERROR_FILE_EXISTS ? BackupResult::Exists : BackupResult::Failed;
  const auto modified = static_cast<std::uint64_t>(original.modified);
  const FILETIME lastWrite{static_cast<DWORD>(modified), static_cast<DWORD>(modified >> 32)};
  bool ok = WriteInBlocks(file.get(), backup, bytes) && std::fflush(file.get()) == 0 &&
            SetFileTime(HandleOf(file.get()), nullptr, nullptr, &lastWrite);
  ok = FlushAndClose(std::move(file), backup) && ok;
  if (!ok) DeletePath(backup);
  return ok ? BackupResult::Copied : BackupResult::Failed;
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
// while the handle is held.
FolderHandle OpenFolderOf(const NativePath& path) {
  NativePath folder = path.parent_path();
  const HANDLE handle =
      CreateFileW(ExtendedLengthPath(folder.empty() ? NativePath(L".") : folder).c_str(),
                  FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  try {
    return FolderHandle(reinterpret_cast<std::intptr_t>(handle), std::move(folder));
  } catch (...) {
    CloseHandle(handle);
    throw;
  }
}

// The walk skips links and junctions (ListFolder marks them), so the folders below the named one
// are opened as the walk found them.
FolderHandle OpenWalkedFolderOf(const FileLocation& file) {
  return OpenFolderOf(file.path);
}

ReadStatus ReadRegularFile(const FolderHandle& folder, const NativePath& name,
                           std::uint64_t maxSize, std::vector<std::uint8_t>& bytes,
                           FileIdentity& identity,
                           const std::function<bool(std::uint64_t size)>& reserve) {
  bytes.clear();
  const NativePath path = folder.PathOf(name);
  if (FaultInjected(FaultPoint::OpenForReading, path)) return ReadStatus::CannotOpen;
  FileHandle file(_wfopen(ExtendedLengthPath(path).c_str(), L"rb"));
  if (!file) return ReadStatus::CannotOpen;
  struct _stat64 info;
  // A device such as NUL or CON opens too; only a regular file is read.
  if (_fstat64(_fileno(file.get()), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
    return ReadStatus::CannotOpen;
  }
  BY_HANDLE_FILE_INFORMATION handleInfo;
  if (!GetFileInformationByHandle(HandleOf(file.get()), &handleInfo)) {
    return ReadStatus::CannotOpen;
  }
  identity = IdentityFrom(handleInfo);
  return ReadOpenFile(file.get(), path, info.st_size, maxSize, bytes, reserve);
}

bool IdentifyFile(const FolderHandle& folder, const NativePath& name, FileIdentity& identity) {
  const NativePath path = folder.PathOf(name);
  if (FaultInjected(FaultPoint::Identify, path)) return false;
  // No access asked for: only the attributes are read. A reparse point is not followed.
  HANDLE handle = CreateFileW(
      ExtendedLengthPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (known) identity = IdentityFrom(info);
  return known;
}

// Not told: the batch orders files by their names only.
bool IdentifyPath(const NativePath&, FileIdentity&) {
  return false;
}

// Windows files have no POSIX group or permission bits; the new file gets the folder's defaults.
FileHandle CreateTempFileBeside(const FolderHandle& folder, const NativePath& name,
                                const FileIdentity&, NativePath& tempName, TempFileClaim&) {
  const NativePath target = folder.PathOf(name);
  if (FaultInjected(FaultPoint::CreateTemp, target)) return nullptr;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::wstring candidate = name.native() + TempSuffix(attempt);
    const NativePath candidatePath = folder.PathOf(candidate);
    DWORD error = ERROR_SUCCESS;
    FileHandle file = CreateNewFile(candidatePath, error);
    if (file) {
      try {
        tempName = candidate;
      } catch (...) {  // no memory for the name: the file must not stay behind unnamed
        file.reset();
        DeletePath(candidatePath);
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
  try {
    return DeletePath(folder.PathOf(name));
  } catch (const std::bad_alloc&) {
    return false;  // no memory for the joined path: the caller's undo can't name the file
  }
}

BackupResult MakeBackup(const FolderHandle& folder, const NativePath& name,
                        const NativePath& backupName, std::span<const std::uint8_t> bytes,
                        const FileIdentity& original, TempFileClaim&) {
  const NativePath target = folder.PathOf(name);
  const NativePath backup = folder.PathOf(backupName);
  if (FaultInjected(FaultPoint::Backup, target)) return BackupResult::Failed;
  // A second name for the same data keeps the original in place until the new file replaces it.
  if (!FaultInjected(FaultPoint::Link, target)) {
    if (CreateHardLinkW(ExtendedLengthPath(backup).c_str(), ExtendedLengthPath(target).c_str(),
                        nullptr)) {
      return BackupResult::Linked;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return BackupResult::Exists;
  }
  // Links refused (FAT, a network share): the bytes already read.
  return CopyBackup(backup, bytes, original);
}

MoveResult MoveIntoPlace(const FolderHandle& folder, const NativePath& tempName,
                         const NativePath& name, const FileIdentity&) {
  const NativePath temp = folder.PathOf(tempName);
  const NativePath target = folder.PathOf(name);
  if (FaultInjected(FaultPoint::Replace, target)) return MoveResult::Failed;
  return MoveFileExW(ExtendedLengthPath(temp).c_str(), ExtendedLengthPath(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0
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
    // For a reparse point, dwReserved0 holds its tag: a name surrogate (a symbolic link, a
    // junction) names another place; other tags (cloud files, deduplicated files) are the file.
    const bool isLink = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                        IsReparseTagNameSurrogate(found.dwReserved0);
    entries.push_back({NativePath(std::wstring(name)),
                       (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, isLink});
  } while (FindNextFileW(find.get(), &found));
  return true;
}
