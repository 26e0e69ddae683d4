// Hostile characters and invalid UTF-8 escaped, everything else as it is.
#include "shell/console/escaped_text.h"

#include <cstdint>
#include <cstdio>

#include "shell/console/console_system.h"

namespace {

void AppendEscape(std::string& out, const char* format, unsigned value) {
  char escape[16];
  std::snprintf(escape, sizeof escape, format, value);
  out += escape;
}

}  // namespace

// Overlong forms, surrogates and values past U+10FFFF are not valid.
std::size_t Utf8Sequence(std::string_view text, char32_t& point) {
  const auto byte = [&text](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t next = byte(i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
    point = (point << 6) | (next & 0x3F);
  }
  return length;
}

bool IsHostileCharacter(char32_t point) {
  return point < 0x20 || (point >= 0x7F && point <= 0x9F) || point == 0x061C || point == 0x200E ||
         point == 0x200F || point == 0x2028 || point == 0x2029 ||
         (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069) ||
         point == 0xFEFF || (point >= 0xE0000 && point <= 0xE007F);
}

namespace {

// Windows: the backslash separates folders and no name may hold '<' or '>', so a path keeps its
// backslashes and a hostile character is shown as <U+202E>, which no name can be mistaken for.
std::string EscapedWithBackslashPaths(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t point = static_cast<std::uint8_t>(text[0]);
    std::size_t length = point < 0x80 ? 1 : Utf8Sequence(text, point);
    if (length == 0) {
      AppendEscape(out, "<x%02X>", static_cast<std::uint8_t>(text[0]));
      length = 1;
    } else if (IsHostileCharacter(point)) {
      AppendEscape(out, "<U+%04X>", static_cast<unsigned>(point));
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace

std::string EscapedForConsole(std::string_view text) {
  if (kBackslashSeparatesFolders) return EscapedWithBackslashPaths(text);
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto byte = static_cast<std::uint8_t>(text[0]);
    std::size_t length = 1;
    if (byte == '\\') {
      out += "\\\\";  // so that a name's own "\n" can't pass for an escaped newline
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      AppendEscape(out, "\\x%02x", byte);
    } else if (byte < 0x80) {
      out += text[0];
    } else {
      char32_t point = 0;
      length = Utf8Sequence(text, point);
      if (length == 0) {
        AppendEscape(out, "\\x%02x", byte);
        length = 1;
      } else if (IsHostileCharacter(point)) {
        AppendEscape(out, point > 0xFFFF ? "\\U%08x" : "\\u%04x", static_cast<unsigned>(point));
      } else {
        out.append(text.substr(0, length));
      }
    }
    text.remove_prefix(length);
  }
  return out;
}

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = 1;
    if (static_cast<std::uint8_t>(text[0]) >= 0x80) {
      char32_t point = 0;
      length = Utf8Sequence(text, point);
      if (length == 0) return false;
    }
    text.remove_prefix(length);
  }
  return true;
}
