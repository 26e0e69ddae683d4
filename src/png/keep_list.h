// The ancillary chunks a rewrite keeps beyond tRNS and an animation (the command's --keep), which
// chunk types PNG lets a program keep after it has rewritten the image data, and the list's
// canonical spelling.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A chunk type: four ASCII letters.
using ChunkType = std::array<char, 4>;

// Chunk types to keep, each once, sorted by their bytes. Empty: every chunk but IHDR, PLTE, tRNS,
// the image data and an animation is dropped, as the window always does.
class KeepList {
 public:
  // Adds `type` (a type JudgeKeeping finds Keepable); a type already there is not added again.
  void Add(const ChunkType& type);
  // True when the four bytes at `type` are one of the list's types.
  bool Contains(const std::uint8_t* type) const;
  bool Empty() const { return types_.empty(); }
  // "cHRM,gAMA,iCCP": the types in their sorted order joined by commas, "" when empty. The same
  // types give the same text however they were named, so it can stand for the list in a key.
  std::string Canonical() const;

 private:
  std::vector<ChunkType> types_;
};

// What keeping chunks of a named type would mean.
enum class KeepVerdict {
  Keepable,       // an ancillary chunk PNG lets a program keep: safe to copy, or one it knows
  Malformed,      // not four ASCII letters, or the reserved bit set (third letter lower case)
  Critical,       // a critical chunk (first letter upper case): the rewrite decides on those
  UnsafeUnknown,  // unknown and not safe to copy (fourth letter upper case): PNG forbids copying
                  // it once the critical chunks change, as the image data does here
};
KeepVerdict JudgeKeeping(std::string_view name);

// The colour chunks, the command's word "colour" (and "color"): iCCP, sRGB, gAMA, cHRM, cICP, mDCv
// and cLLi.
inline constexpr std::string_view kColourChunks[] = {"iCCP", "sRGB", "gAMA", "cHRM",
                                                     "cICP", "mDCv", "cLLi"};
