// The result store's place on Windows: %LOCALAPPDATA%\pelagor (else the user's Local AppData
// folder as the shell names it), whose access the new folder and file inherit: under Local
// AppData that is the user's alone. The file and SQLite's files beside it must be plain files:
// not a folder, not a link or other reparse point, not read-only. Every name goes to Windows in
// its extended-length form when it is long, and SQLite opens the store through its long-path VFS
// ("win32-longpath"), which takes such names, in UTF-8.
#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include <memory>
#include <vector>

#include "file/result_store.h"
#include "file/store_place.h"
#include "platform/long_path_win.h"
#include "platform/utf16.h"

namespace {

// SQLite names its files by appending these to the store's name.
constexpr const wchar_t* kSqliteSuffixes[] = {L"-wal", L"-shm", L"-journal"};

struct HandleClose {
  void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleClose>;

// Windows' reason for the last failure, in English where the system has it.
std::string LastErrorText(const std::string& what) {
  const DWORD error = GetLastError();
  wchar_t* text = nullptr;
  const DWORD size = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring reason = size != 0 ? std::wstring(text, size) : std::wstring();
  if (text != nullptr) LocalFree(text);
  while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' ||
                             reason.back() == L'.' || reason.back() == L' ')) {
    reason.pop_back();
  }
  if (reason.empty()) return what + ": Windows error " + std::to_string(error);
  return what + ": " + Utf16ToUtf8(reason);
}

// The name Windows' file calls take for `path` with `suffix` appended: in the extended-length
// form when the longest of SQLite's names for it would be long, so that the store and its
// journals are named alike.
std::wstring WindowsName(const NativePath& path, const wchar_t* suffix = L"") {
  const std::wstring longest = ExtendedLengthPath(NativePath(path.native() + L"-journal"));
  std::wstring name = longest.substr(0, longest.size() - 8);  // without "-journal"
  return name + suffix;
}

// Makes `folder` and each folder above it that is missing.
bool MakeFolders(const NativePath& folder, std::string& why) {
  std::error_code error;
  NativePath absolute = std::filesystem::absolute(folder, error);
  if (error) absolute = folder;
  std::vector<NativePath> missing;
  for (NativePath step = absolute;
       !step.empty() && GetFileAttributesW(WindowsName(step).c_str()) == INVALID_FILE_ATTRIBUTES;
       step = step.parent_path()) {
    missing.push_back(step);
    if (step.parent_path() == step) break;
  }
  for (auto step = missing.rbegin(); step != missing.rend(); ++step) {
    if (!CreateDirectoryW(WindowsName(*step).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      why = LastErrorText("cannot make the folder " + PathForLog(*step));
      return false;
    }
  }
  return true;
}

bool CheckFolder(const NativePath& folder, std::string& why) {
  const DWORD attributes = GetFileAttributesW(WindowsName(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    why = LastErrorText(PathForLog(folder));
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    why = PathForLog(folder) + " is not a folder";
    return false;
  }
  return true;
}

// A file of the store (itself, or SQLite's -wal, -shm or -journal beside it) must be a plain
// file: a folder or a link in its place is refused. `attributes` is INVALID_FILE_ATTRIBUTES when
// there is none.
bool CheckFile(const std::wstring& name, const NativePath& shown, DWORD& attributes,
               std::string& why) {
  attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    why = LastErrorText(PathForLog(shown));
    return false;
  }
  if ((attributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
    why = PathForLog(shown) + " is not a regular file";
    return false;
  }
  return true;
}

// Opens the store file as SQLite will (read and write, shared), links not followed.
Handle OpenStoreFile(const std::wstring& name, DWORD access, DWORD disposition) {
  const HANDLE opened =
      CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, disposition, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  return Handle(opened == INVALID_HANDLE_VALUE ? nullptr : opened);
}

// Which file `file` is; false when that can't be told, or when it is a folder or a link (the
// file opened is then not the plain file the names were checked for).
bool Identify(HANDLE file, std::uint64_t& volume, std::uint64_t& index) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return false;
  }
  volume = info.dwVolumeSerialNumber;
  index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace

bool PrepareStorePlace(const NativePath& path, StorePlace& place, std::string& why) {
  const NativePath folder = path.has_parent_path() ? path.parent_path() : NativePath(".");
  if (!MakeFolders(folder, why) || !CheckFolder(folder, why)) return false;
  const std::wstring name = WindowsName(path);
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  if (!CheckFile(name, path, attributes, why)) return false;
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Missing: made here, unless another process makes it at the same moment.
    if (!OpenStoreFile(name, GENERIC_READ | GENERIC_WRITE, CREATE_NEW) &&
        GetLastError() != ERROR_FILE_EXISTS) {
      why = LastErrorText("cannot make it");
      return false;
    }
    if (!CheckFile(name, path, attributes, why)) return false;
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      why = "it vanished while it was made";
      return false;
    }
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    why = "it is read-only";
    return false;
  }
  Handle file = OpenStoreFile(name, GENERIC_READ, OPEN_EXISTING);
  if (!file) {
    why = GetLastError() == ERROR_ACCESS_DENIED ? "it is unreadable"
                                                : LastErrorText("cannot open it");
    return false;
  }
  if (!OpenStoreFile(name, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING)) {
    why =
        GetLastError() == ERROR_ACCESS_DENIED ? "it is read-only" : LastErrorText("cannot open it");
    return false;
  }
  if (!Identify(file.get(), place.volume, place.index)) {
    why = PathForLog(path) + " is not a regular file";
    return false;
  }
  for (const wchar_t* suffix : kSqliteSuffixes) {
    DWORD ignored = 0;
    if (!CheckFile(WindowsName(path, suffix), NativePath(path.native() + suffix), ignored, why)) {
      return false;
    }
  }
  place.sqliteName = Utf16ToUtf8(name);
  place.vfs = "win32-longpath";
  return true;
}

bool IsStillTheStoreFile(const NativePath& path, const StorePlace& place) {
  const Handle file = OpenStoreFile(WindowsName(path), 0, OPEN_EXISTING);
  std::uint64_t volume = 0, index = 0;
  return file && Identify(file.get(), volume, index) && volume == place.volume &&
         index == place.index;
}

bool DefaultStorePath(NativePath& path, std::string& why) {
  NativePath local;
  const wchar_t* variable = _wgetenv(L"LOCALAPPDATA");
  if (variable != nullptr && NativePath(variable).is_absolute()) {
    local = variable;
  } else {
    wchar_t* known = nullptr;
    if (SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &known) == S_OK &&
        known != nullptr) {
      local = known;
    }
    CoTaskMemFree(known);
  }
  if (local.empty()) {
    why = "no Local AppData folder (LOCALAPPDATA is not an absolute path, and Windows names none)";
    return false;
  }
  path = local / L"pelagor" / L"results.sqlite";
  return true;
}
