// UTF-8 ↔ UTF-16 on Windows: the core's UTF-8 texts for the controls, native paths for the log.
// The one conversion of the Windows build (platform/utf16_win.cpp); the shell, the file-system
// seam and the Windows tests all use it.
#pragma once

#include <string>
#include <string_view>

// Invalid UTF-8 sequences become U+FFFD; an empty text gives an empty string.
std::wstring Utf8ToUtf16(std::string_view text);

// Unpaired surrogates become U+FFFD; an empty text gives an empty string.
std::string Utf16ToUtf8(std::wstring_view text);
