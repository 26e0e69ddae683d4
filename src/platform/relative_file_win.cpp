// NtCreateFile and NtSetInformationFile with a folder handle as the root of every name; ntdll is
// linked (it is in every Windows process).
#include "platform/relative_file_win.h"

#include <cstddef>
#include <cstring>

namespace {

// Longer than any one entry a Windows file system allows (255 UTF-16 units on NTFS), so the
// buffers for a rename or a link fit on the stack.
constexpr std::size_t kMaxName = 1024;

// `name` as the Win32 calls would have it, or empty when it is no single entry.
std::wstring_view OneEntry(std::wstring_view name) {
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.remove_suffix(1);
  if (name.empty() || name.size() > kMaxName) return {};
  for (const wchar_t c : name) {
    if (c == L'\\' || c == L'/' || c == L'\0') return {};
  }
  return name;
}

// FILE_RENAME_INFORMATION and FILE_LINK_INFORMATION share this layout.
struct NameInformation {
  BOOLEAN replaceIfExists;
  HANDLE rootDirectory;
  ULONG fileNameLength;
  WCHAR fileName[kMaxName];
};
static_assert(offsetof(NameInformation, fileName) == offsetof(FILE_RENAME_INFORMATION, FileName));
static_assert(offsetof(NameInformation, fileName) == offsetof(FILE_LINK_INFORMATION, FileName));
static_assert(offsetof(NameInformation, rootDirectory) ==
              offsetof(FILE_RENAME_INFORMATION, RootDirectory));

NTSTATUS SetName(HANDLE file, HANDLE folder, std::wstring_view given, bool replace,
                 FILE_INFORMATION_CLASS what) {
  const std::wstring_view name = OneEntry(given);
  if (name.empty()) return kStatusNameInvalid;
  NameInformation information;
  information.replaceIfExists = replace ? TRUE : FALSE;
  information.rootDirectory = folder;
  information.fileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
  std::memcpy(information.fileName, name.data(), name.size() * sizeof(wchar_t));
  IO_STATUS_BLOCK io;
  return NtSetInformationFile(
      file, &io, &information,
      static_cast<ULONG>(offsetof(NameInformation, fileName) + information.fileNameLength), what);
}

}  // namespace

HANDLE OpenInFolder(HANDLE folder, std::wstring_view given, ACCESS_MASK access, ULONG share,
                    ULONG disposition, ULONG options, NTSTATUS& status) noexcept {
  const std::wstring_view name = OneEntry(given);
  if (name.empty()) {
    status = kStatusNameInvalid;
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.data());
  text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK io;
  HANDLE handle = INVALID_HANDLE_VALUE;
  status =
      NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                   share, disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  return NT_SUCCESS(status) ? handle : INVALID_HANDLE_VALUE;
}

NTSTATUS RenameInFolder(HANDLE file, HANDLE folder, std::wstring_view name, bool replace) noexcept {
  return SetName(file, folder, name, replace, FileRenameInformation);
}

NTSTATUS LinkInFolder(HANDLE file, HANDLE folder, std::wstring_view name) noexcept {
  return SetName(file, folder, name, false, FileLinkInformation);
}

bool RemoveInFolder(HANDLE folder, std::wstring_view name) noexcept {
  NTSTATUS status;
  const HANDLE file = OpenInFolder(
      folder, name, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
      FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, status);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILE_DISPOSITION_INFORMATION disposition = {TRUE};
  IO_STATUS_BLOCK io;
  status =
      NtSetInformationFile(file, &io, &disposition, sizeof disposition, FileDispositionInformation);
  CloseHandle(file);
  return NT_SUCCESS(status);
}

DWORD ErrorOf(NTSTATUS status) noexcept {
  return RtlNtStatusToDosError(status);
}
