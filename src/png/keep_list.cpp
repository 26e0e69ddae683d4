// Chunk-type rules from PNG's naming convention: bit 5 of each letter (lower case) says
// ancillary, private, reserved and safe to copy, in that order.
#include "png/keep_list.h"

#include <algorithm>
#include <cstring>

namespace {

bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsLowerCase(char c) {
  return c >= 'a' && c <= 'z';
}

// Ancillary chunks that depend on the image but stay true of it here, where IHDR, PLTE and every
// pixel stay as they were: a program that knows them may keep them though they are not safe to
// copy. A digital signature (dSIG) is not among them: it signs bytes the rewrite changes.
constexpr std::string_view kKnownUnsafe[] = {"bKGD", "cHRM", "cICP", "gAMA", "hIST", "iCCP",
                                             "sBIT", "sPLT", "sRGB", "tIME", "tRNS", "acTL",
                                             "fcTL", "fdAT", "pCAL", "sCAL", "sTER"};

}  // namespace

void KeepList::Add(const ChunkType& type) {
  const auto at = std::lower_bound(types_.begin(), types_.end(), type);
  if (at == types_.end() || *at != type) types_.insert(at, type);
}

bool KeepList::Contains(const std::uint8_t* type) const {
  ChunkType wanted;
  std::memcpy(wanted.data(), type, 4);
  return std::binary_search(types_.begin(), types_.end(), wanted);
}

std::string KeepList::Canonical() const {
  std::string text;
  for (const ChunkType& type : types_) {
    if (!text.empty()) text += ',';
    text.append(type.data(), type.size());
  }
  return text;
}

KeepVerdict JudgeKeeping(std::string_view name) {
  if (name.size() != 4 || !std::all_of(name.begin(), name.end(), IsLetter) ||
      IsLowerCase(name[2])) {
    return KeepVerdict::Malformed;
  }
  if (!IsLowerCase(name[0])) return KeepVerdict::Critical;
  if (IsLowerCase(name[3])) return KeepVerdict::Keepable;  // safe to copy
  return std::find(std::begin(kKnownUnsafe), std::end(kKnownUnsafe), name) != std::end(kKnownUnsafe)
             ? KeepVerdict::Keepable
             : KeepVerdict::UnsafeUnknown;
}
