// JSON records with nlohmann-json: the library escapes and validates; here only the fields, the
// base64 of a path that is not UTF-8, and the terminal-safe escapes it does not make.
#include "shell/console/json_record.h"

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "shell/console/escaped_text.h"

namespace {

// `json` (valid UTF-8, as dump makes it) with every hostile character (escaped_text.h, the table
// the log uses) that the library leaves as it is written as a \u escape, those beyond the Basic
// Multilingual Plane as a surrogate pair. Outside strings a record is printable ASCII, so these
// characters only occur inside strings, where the escape stands for the same character.
std::string WithTerminalEscapes(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  std::string_view rest = json;
  const auto appendEscape = [&out](unsigned unit) {
    char escape[16];
    std::snprintf(escape, sizeof escape, "\\u%04x", unit);
    out += escape;
  };
  while (!rest.empty()) {
    char32_t point = static_cast<std::uint8_t>(rest[0]);
    std::size_t length = 1;
    if (point >= 0x80) length = Utf8Sequence(rest, point);
    if (length == 0) {  // not made by dump; kept as it is
      length = 1;
      out += rest[0];
    } else if (!IsHostileCharacter(point) || point < 0x20) {  // C0: escaped by the library
      out.append(rest.substr(0, length));
    } else if (point > 0xFFFF) {
      const char32_t offset = point - 0x10000;
      appendEscape(0xD800 + static_cast<unsigned>(offset >> 10));
      appendEscape(0xDC00 + static_cast<unsigned>(offset & 0x3FF));
    } else {
      appendEscape(static_cast<unsigned>(point));
    }
    rest.remove_prefix(length);
  }
  return out;
}

}  // namespace

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = std::uint32_t{static_cast<std::uint8_t>(bytes[i])} << 16 |
                                std::uint32_t{static_cast<std::uint8_t>(bytes[i + 1])} << 8 |
                                static_cast<std::uint8_t>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kDigits[(group >> shift) & 0x3F];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t group = std::uint32_t{static_cast<std::uint8_t>(bytes[i])} << 16;
    if (rest == 2) group |= std::uint32_t{static_cast<std::uint8_t>(bytes[i + 1])} << 8;
    out += kDigits[(group >> 18) & 0x3F];
    out += kDigits[(group >> 12) & 0x3F];
    out += rest == 2 ? kDigits[(group >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

const char* OutcomeName(const FileOutcome& outcome, bool dryRun) {
  switch (outcome.status) {
    case FileStatus::Rewritten:
      return dryRun ? "would-rewrite" : "rewritten";
    case FileStatus::CannotOpen:
      return "cannot-open";
    case FileStatus::NotPng:
      return "not-png";
    case FileStatus::NotValidPng:
      return "not-valid-png";
    case FileStatus::MalformedPng:
      return "malformed-png";
    case FileStatus::SaveFailed:
      return "save-failed";
    case FileStatus::KeptOriginal:
      return "kept-original";
    case FileStatus::AlreadyDone:
      return "already-done";
  }
  return "malformed-png";
}

std::string JsonRecord(std::string_view path, std::string_view line, const FileOutcome& outcome,
                       bool dryRun) {
  nlohmann::ordered_json record;
  record["path"] = std::string(path);  // invalid bytes become U+FFFD when dumped
  if (!IsValidUtf8(path)) record["path_base64"] = Base64(path);
  record["outcome"] = OutcomeName(outcome, dryRun);
  if (outcome.rewritten || outcome.status == FileStatus::KeptOriginal) {
    record["changed"] = outcome.changed;
    record["size_before"] = outcome.oldSize;
    record["size_after"] = outcome.newSize;
  } else if (outcome.status == FileStatus::AlreadyDone) {
    record["changed"] = false;
  }
  record["line"] = std::string(line);
  std::string text =
      WithTerminalEscapes(record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  text += '\n';
  return text;
}
