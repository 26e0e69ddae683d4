// Utf8ToUtf16 with MultiByteToWideChar.
#include "shell/win/utf16.h"

#include <windows.h>

#include <climits>

std::wstring Utf8ToUtf16(std::string_view text) {
  // MultiByteToWideChar takes an int length, so text longer than INT_MAX gives an empty string,
  // just as empty text does.
  if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int bytes = static_cast<int>(text.size());
  // With no buffer, the call returns the UTF-16 unit count. The explicit length means no
  // terminator is counted.
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, nullptr, 0);
  if (units <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, wide.data(), units);
  return wide;
}
