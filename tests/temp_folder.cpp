// Temporary folders under the system's temp directory, unique per process and test.
#include "tests/temp_folder.h"

#include <zlib.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

// Tries up to 100 names, each joining a random_device value with a process-wide counter;
// create_directory returns false when the name already exists, so a taken name just leads to
// another attempt, and all 100 failing throws.
TempFolder::TempFolder() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    path_ = fs::temp_directory_path() /
            ("pelagor-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
    if (fs::create_directory(path_)) return;
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Owner permissions are added back first so remove_all can enter and delete folders whose
  // permissions a test took away; errors go into `ignored` so the destructor never throws.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::set<std::string> TempFolder::Names() const {
  return NamesIn(path_);
}

std::set<std::string> NamesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Paths come out relative and in generic form, so a file in a subfolder reads "sub/a.png" on
    // every platform.
    names.insert(entry.path().lexically_relative(folder).generic_string());
  }
  return names;
}

void WriteBytes(const fs::path& path, const testpng::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void WritePngWithHole(const fs::path& path, const testpng::Bytes& png, std::uint32_t zeros) {
  constexpr std::size_t kIend = 12;
  // At least the 8-byte signature plus IEND's 12 bytes (length, type and CRC, no data).
  if (png.size() < 8 + kIend) throw std::invalid_argument("not a PNG ending in IEND");
  const testpng::Bytes head(png.begin(), png.end() - kIend);
  const testpng::Bytes iend(png.end() - kIend, png.end());
  // The big-endian data length, then the chunk type.
  const std::uint8_t header[8] = {std::uint8_t(zeros >> 24),
                                  std::uint8_t(zeros >> 16),
                                  std::uint8_t(zeros >> 8),
                                  std::uint8_t(zeros),
                                  'z',
                                  'e',
                                  'R',
                                  'o'};
  // The CRC of the zeros a mebibyte at a time: that piece's CRC joined on again and again.
  constexpr std::uint32_t kPiece = 1 << 20;
  const std::vector<Bytef> block(kPiece, 0);
  const uLong pieceCrc = crc32_z(0, block.data(), kPiece);
  // The PNG CRC covers the type and data but not the length, hence starting at header + 4.
  uLong crc = crc32_z(0, header + 4, 4);
  // For 2.5 MiB of zeros this joins the piece's CRC twice, then the loop below adds the remaining
  // half mebibyte directly.
  for (std::uint32_t i = 0; i < zeros / kPiece; ++i) crc = crc32_combine(crc, pieceCrc, kPiece);
  crc = crc32_z(crc, block.data(), zeros % kPiece);
  const std::uint8_t crcBytes[4] = {std::uint8_t(crc >> 24), std::uint8_t(crc >> 16),
                                    std::uint8_t(crc >> 8), std::uint8_t(crc)};
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  out.write(reinterpret_cast<const char*>(header), sizeof header);
  // Past the end without writing: the file system leaves a hole that reads as zeros.
  out.seekp(static_cast<std::streamoff>(head.size() + sizeof header + zeros));
  out.write(reinterpret_cast<const char*>(crcBytes), sizeof crcBytes);
  out.write(reinterpret_cast<const char*>(iend.data()), static_cast<std::streamsize>(iend.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

testpng::Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file gives empty bytes rather than an error.
  return testpng::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
