// --keep: each comma-separated name judged by PNG's naming rules (png/keep_list.h).
#include "shell/console/keep_option.h"

#include <algorithm>
#include <cctype>

namespace {

// Compares case-insensitively on the name's side only: each character of `name` is lowered and
// matched against `word` as it stands, so `word` must be lower case. "Colour" and "COLOR" match,
// and a name of another length never does.
bool IsWord(std::string_view name, std::string_view word) {
  return name.size() == word.size() &&
         std::equal(name.begin(), name.end(), word.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// True only for a non-empty name of ASCII letters. It tells an unknown word such as "foo" from a
// name that is merely not a chunk type.
bool AllLetters(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

// Reads the first four characters unchecked, so the name must hold at least four.
ChunkType TypeOf(std::string_view name) {
  return {name[0], name[1], name[2], name[3]};
}

}  // namespace

bool ParseKeepNames(std::string_view names, KeepList& keep, std::string& error) {
  for (;;) {
    // With no comma left, `comma` is npos and substr takes the rest. An empty piece (",,", or a
    // trailing comma) goes on as an empty name.
    const std::size_t comma = names.find(',');
    const std::string_view name = names.substr(0, comma);
    std::string quoted(name);  // appended to, not prepended: GCC 12 warns on "'" + s
    quoted.insert(quoted.begin(), '\'');
    quoted.push_back('\'');
    if (IsWord(name, "colour") || IsWord(name, "color")) {
      for (std::string_view colour : kColourChunks) keep.Add(TypeOf(colour));
    } else {
      switch (JudgeKeeping(name)) {
        case KeepVerdict::Keepable:
          keep.Add(TypeOf(name));
          break;
        case KeepVerdict::Malformed:
          // "foo" gives the unknown-word message. "ab1d", "colr" and "" get the chunk-type
          // message: "" because AllLetters is false on empty, "colr" because it is four long.
          error = name.size() != 4 && AllLetters(name)
                      ? "--keep: unknown word " + quoted + " (chunk types, or colour)"
                      : "--keep: " + quoted +
                            " is not a chunk type (four letters, the third upper case)";
          return false;
        case KeepVerdict::Critical:
          error = "--keep: " + quoted + " is a critical chunk; only ancillary chunks can be kept";
          return false;
        case KeepVerdict::UnsafeUnknown:
          error = "--keep: refusing to keep " + quoted +
                  ": an unknown chunk that is not safe to copy once the image data is rewritten";
          return false;
      }
    }
    // Types added for earlier names stay in `keep` even when a later name makes this return false.
    if (comma == std::string_view::npos) return true;
    names.remove_prefix(comma + 1);
  }
}
