// What the console prints for a log line: paths are bytes and may hold anything, but the
// console's log must neither gain lines nor drive the terminal because of a file name.
#pragma once

#include <string>
#include <string_view>

// `text` with every control character escaped, so that each shown text maps back to one text:
// \\ for the backslash itself, \t \n \r for those three, \xHH for the other C0 characters, DEL
// and each byte that is not part of valid UTF-8, \u0080-\u009f for the C1 characters and
// \u202a-\u202e, \u2066-\u2069 for the bidi controls. Text without any of them (every message
// and ordinary path) comes back unchanged.
std::string EscapedForConsole(std::string_view text);

// True when `text` is valid UTF-8: no overlong form, surrogate or value past U+10FFFF, no sequence
// cut short.
bool IsValidUtf8(std::string_view text);
