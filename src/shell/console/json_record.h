// What --json prints for a file: one JSON object on one line (JSON Lines), made by nlohmann-json.
#pragma once

#include <string>
#include <string_view>

#include "report/log.h"

// The record of one file, ending in a newline:
//   {"path":"pics/a.png","outcome":"rewritten","changed":true,"size_before":40634,
//    "size_after":37271,"line":"压缩文件完毕。 ..."}
// `path` is the path's bytes; `line` is the file's status line in the log. "outcome" is
// "rewritten", "would-rewrite" (a dry run), "kept-original" (--only-smaller: the result was not
// smaller, the file was left as it was), "already-done" (the result store knows the file's bytes
// as what Pelagor writes: left alone), "cannot-open", "not-png", "not-valid-png", "malformed-png"
// or "save-failed"; "changed", "size_before" and "size_after" are there only for a recompressed
// file (kept-original too: "changed" false, "size_after" the result's size), and "changed" (false)
// for a file already done. A path that is not valid UTF-8 comes with each invalid byte replaced by
// U+FFFD in "path" and with its exact bytes in "path_base64" (RFC 4648, padded). Control
// characters are JSON escapes, and so are C1 controls and bidi controls (\u009b, \u202e), so a
// record shown on a terminal can neither drive it nor display in another order.
std::string JsonRecord(std::string_view path, std::string_view line, const FileOutcome& outcome,
                       bool dryRun);

// The outcome's name in a record.
const char* OutcomeName(const FileOutcome& outcome, bool dryRun);

// `bytes` in base64 (RFC 4648, with padding).
std::string Base64(std::string_view bytes);
