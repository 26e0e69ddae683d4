// UTF-8 text of the core turned into the UTF-16 the window's controls take.
#pragma once

#include <string>
#include <string_view>

// Invalid UTF-8 sequences become U+FFFD; an empty text gives an empty string.
std::wstring Utf8ToUtf16(std::string_view text);
