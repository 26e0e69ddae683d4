// The result store's place on Windows: %LOCALAPPDATA%\pelagor (else the user's Local AppData
// folder as the shell names it), whose access the new folder and file inherit: under Local
// AppData that is the user's alone. The file and SQLite's files beside it must be plain files:
// not a folder, not a link or other reparse point, not read-only. As on POSIX, the folder and the
// files must be the user's own (the folder may also be the system's or the administrators'), and
// their access lists may let no one else write, add, delete or change access there, so no other
// user can plant or swap what a run trusts. Every name goes to Windows in its extended-length form
// when it is long, and SQLite opens the store through its long-path VFS ("win32-longpath"), which
// takes such names, in UTF-8.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <memory>
#include <vector>

#include "file/result_store.h"
#include "file/store_place.h"
#include "platform/long_path_win.h"
#include "platform/utf16.h"
#include "platform/win32_support.h"

namespace {

// SQLite names its files by appending these to the store's name.
constexpr const wchar_t* kSqliteSuffixes[] = {L"-wal", L"-shm", L"-journal"};

// Windows' reason for the last failure, after `what`.
std::string LastErrorText(const std::string& what) {
  return what + ": " + WindowsErrorText(GetLastError());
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

// A well-known SID (the system, the administrators) in `storage`; nullptr when it can't be made.
PSID WellKnown(WELL_KNOWN_SID_TYPE type, std::vector<BYTE>& storage) {
  DWORD size = SECURITY_MAX_SID_SIZE;
  storage.resize(size);
  if (!CreateWellKnownSid(type, nullptr, storage.data(), &size)) return nullptr;
  return storage.data();
}

// Who may change what the store holds: the user who runs the program, the system and the
// administrators. Found once for the process.
struct TrustedSids {
  std::vector<BYTE> userStorage, systemStorage, adminsStorage;
  PSID user = nullptr, system = nullptr, admins = nullptr;
  bool isAdmin = false;  // the process runs with the administrators' group enabled

  TrustedSids() {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      DWORD size = 0;
      GetTokenInformation(token, TokenUser, nullptr, 0, &size);
      std::vector<BYTE> buffer(size);
      if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        userStorage.assign(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid));
        user = userStorage.data();
      }
      CloseHandle(token);
    }
    system = WellKnown(WinLocalSystemSid, systemStorage);
    admins = WellKnown(WinBuiltinAdministratorsSid, adminsStorage);
    BOOL member = FALSE;
    isAdmin = admins != nullptr && CheckTokenMembership(nullptr, admins, &member) && member;
  }

  static const TrustedSids& Get() {
    static const TrustedSids sids;
    return sids;
  }
  bool Is(PSID sid, PSID known) const { return known != nullptr && EqualSid(sid, known); }
  bool MayWrite(PSID sid) const { return Is(sid, user) || Is(sid, system) || Is(sid, admins); }
};

struct LocalFreer {
  void operator()(void* memory) const noexcept { LocalFree(memory); }
};

// The rights that let a holder change, add, remove or swap a file or what a folder holds, or
// change who may.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD |
                                     DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// The owner and the access list of `name` (a folder when `folder` is set): the owner must be the
// user (a folder's may also be the system or the administrators, as a folder of root's on POSIX;
// a file's the administrators when this process runs as one of them), and no entry may let
// anyone else write. `what` begins the reason ("its folder", or the file's name).
bool CheckAccess(const std::wstring& name, bool folder, const std::string& what, std::string& why) {
  const TrustedSids& trusted = TrustedSids::Get();
  if (trusted.user == nullptr) {
    why = "cannot tell which user runs this program";
    return false;
  }
  const HANDLE opened = CreateFileW(
      name.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    why = LastErrorText("cannot read who may change " + what);
    return false;
  }
  const OwnedHandle file(opened);
  PSID owner = nullptr;
  PACL access = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(opened, SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                      &access, nullptr, &descriptor) != ERROR_SUCCESS) {
    why = "cannot read who may change " + what;
    return false;
  }
  const std::unique_ptr<void, LocalFreer> held(descriptor);
  const bool ownerTrusted =
      owner != nullptr &&
      (trusted.Is(owner, trusted.user) ||
       (folder && (trusted.Is(owner, trusted.system) || trusted.Is(owner, trusted.admins))) ||
       (!folder && trusted.isAdmin && trusted.Is(owner, trusted.admins)));
  if (!ownerTrusted) {
    why = what + " belongs to another user";
    return false;
  }
  bool othersWrite = access == nullptr;  // no access list at all: everyone may do anything
  for (DWORD i = 0; !othersWrite && i < access->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(access, i, reinterpret_cast<void**>(&header))) continue;
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;  // for what is made inside only
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE &&
        header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) {
      continue;  // a denial only takes rights away
    }
    // Both allowing kinds begin alike: the header, the rights, the SID.
    auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    othersWrite = (allowed->Mask & kWriteRights) != 0 && !trusted.MayWrite(&allowed->SidStart);
  }
  if (othersWrite) {
    why = what + " can be written by other users";
    return false;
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
  return CheckAccess(WindowsName(folder), true, "its folder", why);
}

// A file of the store (itself, or SQLite's -wal, -shm or -journal beside it) must be a plain
// file of the user's that no one else may write: a folder or a link in its place is refused.
// `attributes` is INVALID_FILE_ATTRIBUTES when there is none.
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
  return CheckAccess(name, false, PathForLog(shown), why);
}

// Opens the store file as SQLite will (read and write, shared), links not followed.
OwnedHandle OpenStoreFile(const std::wstring& name, DWORD access, DWORD disposition) {
  return Owned(CreateFileW(name.c_str(), access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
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
  OwnedHandle file = OpenStoreFile(name, GENERIC_READ, OPEN_EXISTING);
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
  const OwnedHandle file = OpenStoreFile(WindowsName(path), 0, OPEN_EXISTING);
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
