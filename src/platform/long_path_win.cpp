// ExtendedLengthPath with GetFullPathNameW, which has no length limit of its own.
#include "platform/long_path_win.h"

#include <windows.h>

namespace {

// A folder's path must leave room for an 8.3 name (MAX_PATH - 12); at this length and beyond the
// classic calls may refuse a path.
constexpr std::size_t kClassicLimit = MAX_PATH - 12;

bool HasRawPrefix(const std::wstring& path) {
  return path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\") ||
         path.starts_with(L"\\??\\");
}

}  // namespace

std::wstring ExtendedLengthPath(const NativePath& path) {
  const std::wstring& given = path.native();
  if (given.empty() || HasRawPrefix(given)) return given;
  const DWORD needed = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return given;
  std::wstring full(needed, L'\0');
  const DWORD written = GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
  if (written == 0 || written >= needed) return given;
  full.resize(written);
  if (full.size() < kClassicLimit) return given;
  if (HasRawPrefix(full)) return full;  // a device name such as NUL
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}
