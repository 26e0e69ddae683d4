// The running program's digest on Windows: the file GetModuleFileNameW names for the process
// (of any length), opened in its extended-length form when it is long, hashed with the CNG.
#include <windows.h>

#include <vector>

#include "file/result_store.h"
#include "file/sha256.h"
#include "platform/long_path_win.h"
#include "platform/win32_support.h"

namespace {

// The process's own file name, however long; empty when Windows can't give it.
std::wstring OwnFileName() {
  std::wstring name(MAX_PATH, L'\0');
  while (true) {
    const DWORD written = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (written == 0) return {};
    if (written < name.size()) {
      name.resize(written);
      return name;
    }
    // Cut short: the name fills the room given. A Windows path is at most 32,767 units.
    if (name.size() > 32768) return {};
    name.resize(name.size() * 2);
  }
}

}  // namespace

bool ProgramDigest(std::string& digest, std::string& why) {
  why = "cannot read the program itself";
  const std::wstring name = OwnFileName();
  if (name.empty()) return false;
  const HANDLE opened = CreateFileW(ExtendedLengthPath(NativePath(name)).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  const OwnedHandle file = Owned(opened);
  if (!file) return false;
  Sha256 sha256;
  std::vector<std::uint8_t> block(1 << 16);
  DWORD got = 0;
  do {
    if (!ReadFile(opened, block.data(), static_cast<DWORD>(block.size()), &got, nullptr) ||
        !sha256.Add({block.data(), got})) {
      return false;
    }
  } while (got != 0);
  Sha256Digest out;
  if (!sha256.Finish(out)) return false;
  digest = HexOf(out);
  why.clear();
  return true;
}
