// A fresh temporary folder per test, removed with everything in it afterwards; file helpers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/png_builder.h"

class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // NamesIn(path()).
  std::set<std::string> Names() const;

 private:
  std::filesystem::path path_;
};

// The names of all entries below `folder`, relative to it; links are listed, not followed.
std::set<std::string> NamesIn(const std::filesystem::path& folder);

void WriteBytes(const std::filesystem::path& path, const testpng::Bytes& bytes);
// Writes `png` (a complete PNG ending in IEND) with a chunk "zeRo" (ancillary, private) of `zeros`
// zero bytes and the right CRC before IEND. Its data is a hole in a sparse file, so a file of
// hundreds of megabytes is made without writing them.
void WritePngWithHole(const std::filesystem::path& path, const testpng::Bytes& png,
                      std::uint32_t zeros);
testpng::Bytes ReadBytes(const std::filesystem::path& path);
