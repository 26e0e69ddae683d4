// Windows side of the file-system seam: _wfopen for reading, an exclusively created temporary file
// beside the target, _wrename for backups (it never replaces), MoveFileExW with write-through for
// the final move, and FindFirstFileW / FindNextFileW in the file system's own order.
#include <windows.h>
// The seam's own ReplaceFile, not the Win32 macro for ReplaceFileW.
#undef ReplaceFile
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdio>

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

}  // namespace

std::string PathForLog(const NativePath& path) {
  return Utf16ToUtf8(path.native());
}

// Windows shortcuts and links are not followed: the path is rewritten as given.
NativePath ResolveLinks(const NativePath& path) {
  return path;
}

ReadStatus ReadRegularFile(const NativePath& path, std::uint64_t maxSize,
                           std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  if (FaultInjected(FaultPoint::OpenForReading, path)) return ReadStatus::CannotOpen;
  FileHandle file(_wfopen(ExtendedLengthPath(path).c_str(), L"rb"));
  if (!file) return ReadStatus::CannotOpen;
  struct _stat64 info;
  // A device such as NUL or CON opens too; only a regular file is read.
  if (_fstat64(_fileno(file.get()), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
    return ReadStatus::CannotOpen;
  }
  return ReadOpenFile(file.get(), path, info.st_size, maxSize, bytes);
}

void FileCloser::operator()(std::FILE* file) const noexcept {
  std::fclose(file);
}

FileHandle CreateTempFileBeside(const NativePath& target, NativePath& tempPath) {
  if (FaultInjected(FaultPoint::CreateTemp, target)) return nullptr;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::wstring candidate = target.native() + TempSuffix(attempt);
    // CREATE_NEW: never opens or truncates a file that is already there.
    HANDLE handle = CreateFileW(ExtendedLengthPath(candidate).c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
      CloseHandle(handle);
      RemoveFile(candidate);
      return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) {
      _close(fd);
      RemoveFile(candidate);
      return nullptr;
    }
    tempPath = candidate;
    return FileHandle(file);
  }
  return nullptr;
}

bool FlushAndClose(FileHandle file, const NativePath& path) {
  std::FILE* raw = file.release();
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(raw)));
  bool ok = std::fflush(raw) == 0 && handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle);
  ok = std::fclose(raw) == 0 && ok;
  return ok && !FaultInjected(FaultPoint::Close, path);
}

bool RemoveFile(const NativePath& path) {
  return DeleteFileW(ExtendedLengthPath(path).c_str()) != 0;
}

// _wrename fails when `to` exists: it never replaces a file.
bool RenameNoReplace(const NativePath& from, const NativePath& to) {
  if (FaultInjected(FaultPoint::Rename, from)) return false;
  return _wrename(ExtendedLengthPath(from).c_str(), ExtendedLengthPath(to).c_str()) == 0;
}

BackupResult MakeBackup(const NativePath& original, const NativePath& backup) {
  if (FaultInjected(FaultPoint::Backup, original)) return BackupResult::Failed;
  return RenameNoReplace(original, backup) ? BackupResult::Moved : BackupResult::Failed;
}

bool ReplaceFile(const NativePath& temp, const NativePath& target) {
  if (FaultInjected(FaultPoint::Replace, target)) return false;
  return MoveFileExW(ExtendedLengthPath(temp).c_str(), ExtendedLengthPath(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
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
    entries.push_back(
        {NativePath(std::wstring(name)), (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileW(find.get(), &found));
  return true;
}
