// CommandLineDropList: the command line's paths laid out as the shell lays out a drop.
#include "shell/win/command_line_drop.h"

#include <shlobj.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <limits>

HDROP CommandLineDropList(const LPWSTR* arguments, int count) {
  if (arguments == nullptr || count <= 0) return nullptr;
  constexpr std::size_t kLimit = std::numeric_limits<std::uint32_t>::max();
  std::size_t bytes = sizeof(DROPFILES) + sizeof(wchar_t);  // header and the final empty string
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    if (arguments[i][0] == L'\0') continue;  // an empty string would end the list early
    ++kept;
    const std::size_t units = std::wcslen(arguments[i]) + 1;
    if (units > (kLimit - bytes) / sizeof(wchar_t)) return nullptr;
    bytes += units * sizeof(wchar_t);
  }
  if (kept == 0) return nullptr;
  HGLOBAL block = LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, bytes);
  if (block == nullptr) return nullptr;
  auto* header = static_cast<DROPFILES*>(block);
  header->pFiles = sizeof(DROPFILES);
  header->pt.x = 10;
  header->pt.y = 10;
  header->fNC = FALSE;
  header->fWide = TRUE;
  auto* cursor = reinterpret_cast<wchar_t*>(static_cast<std::uint8_t*>(block) + sizeof(DROPFILES));
  for (int i = 0; i < count; ++i) {
    if (arguments[i][0] == L'\0') continue;
    const std::size_t units = std::wcslen(arguments[i]) + 1;
    std::memcpy(cursor, arguments[i], units * sizeof(wchar_t));
    cursor += units;
  }
  return static_cast<HDROP>(block);
}
