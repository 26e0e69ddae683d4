// The system's wording of an error, as UTF-8.
#include "platform/win32_support.h"

#include "platform/utf16.h"

std::string WindowsErrorText(DWORD error) {
  constexpr DWORD kFlags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  wchar_t* text = nullptr;
  // Asks for US English first. FORMAT_MESSAGE_ALLOCATE_BUFFER makes FormatMessageW allocate the
  // buffer and store its address in `text`, hence the cast of &text.
  DWORD size = FormatMessageW(kFlags, nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                              reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (size == 0) {
    // Language 0 lets FormatMessageW pick the wording by its own language order.
    size = FormatMessageW(kFlags, nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  }
  std::wstring reason = size != 0 ? std::wstring(text, size) : std::wstring();
  if (text != nullptr) LocalFree(text);
  // Trims from the back, so "Access is denied.\r\n" becomes "Access is denied".
  while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' ||
                             reason.back() == L'.' || reason.back() == L' ')) {
    reason.pop_back();
  }
  // Reached both when neither lookup found a message and when it held only trimmed characters.
  if (reason.empty()) {
    std::string number = "Windows error ";
    number += std::to_string(error);
    return number;
  }
  return Utf16ToUtf8(reason);
}
