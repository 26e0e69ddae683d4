// JSON records with nlohmann-json: the library escapes and validates; here only the fields, the
// base64 of a path that is not UTF-8, and the terminal-safe escapes it does not make.
#include "shell/console/json_record.h"

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "shell/console/escaped_text.h"

namespace {

// `json` (valid UTF-8, as dump makes it) with every C1 control (U+0080-U+009F) and bidi control
// (U+202A-U+202E, U+2066-U+2069) written as a \u escape. Outside strings a record is ASCII, so
// these characters only occur inside strings, where the escape stands for the same character.
std::string WithTerminalEscapes(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  const auto byte = [&json](std::size_t i) {
    return i < json.size() ? static_cast<std::uint8_t>(json[i]) : std::uint8_t{0};
  };
  for (std::size_t i = 0; i < json.size(); ++i) {
    unsigned point = 0;
    std::size_t length = 0;
    if (byte(i) == 0xC2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F) {
      point = byte(i + 1);
      length = 2;
    } else if (byte(i) == 0xE2 && byte(i + 1) == 0x80 && byte(i + 2) >= 0xAA &&
               byte(i + 2) <= 0xAE) {
      point = 0x2000 + (byte(i + 2) & 0x3F);
      length = 3;
    } else if (byte(i) == 0xE2 && byte(i + 1) == 0x81 && byte(i + 2) >= 0xA6 &&
               byte(i + 2) <= 0xA9) {
      point = 0x2040 + (byte(i + 2) & 0x3F);
      length = 3;
    }
    if (length == 0) {
      out += json[i];
      continue;
    }
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", point);
    out += escape;
    i += length - 1;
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
