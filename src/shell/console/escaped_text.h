// What the console prints for a log line: paths are bytes and may hold anything, but the
// console's log must neither gain lines nor drive the terminal because of a file name, nor show
// a name as something other than its bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The one table of characters a name may hold that are never shown as they are, in the log and in
// the JSON records alike: the C0 controls, DEL and the C1 controls (a terminal acts on them); the
// bidi controls U+202A-U+202E, U+2066-U+2069, U+200E, U+200F and U+061C (they make a name display
// in another order than its bytes); the line and paragraph separators U+2028, U+2029 (a reader
// may break a line there); U+FEFF (invisible); and the tag characters U+E0000-U+E007F (invisible
// text).
bool IsHostileCharacter(char32_t point);

// `text` with every hostile character escaped, so that each shown text maps back to one text:
// \\ for the backslash itself, \t \n \r for those three, \xHH for the other C0 characters, DEL
// and each byte that is not part of valid UTF-8, \uHHHH for the other hostile characters of the
// Basic Multilingual Plane and \UHHHHHHHH beyond it. Text without any of them (every message and
// ordinary path) comes back unchanged. Where the backslash separates folders (Windows) it stays
// as it is, and each hostile character or invalid byte is shown as <U+HHHH> or <xHH> instead:
// no Windows name may hold '<' or '>'.
std::string EscapedForConsole(std::string_view text);

// True when `text` is valid UTF-8: no overlong form, surrogate or value past U+10FFFF, no sequence
// cut short.
bool IsValidUtf8(std::string_view text);

// The length of the valid UTF-8 sequence at the start of `text`, with its code point in `point`;
// 0 when there is none (as IsValidUtf8 judges).
std::size_t Utf8Sequence(std::string_view text, char32_t& point);
