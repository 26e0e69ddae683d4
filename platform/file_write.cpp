// Writing a block to an open file through the fault seam; the same on every platform.
#include <cstdio>

#include "platform/fault_injection.h"
#include "platform/file_system.h"

bool WriteAll(std::FILE* file, const NativePath& path, std::span<const std::uint8_t> bytes) {
  // Only the fault seam needs the position; where it can't be told, no fault is injected.
  const long position = std::ftell(file);
  const std::uint64_t fits =
      position < 0
          ? bytes.size()
          : BytesBeforeWriteFault(path, static_cast<std::uint64_t>(position), bytes.size());
  if (fits < bytes.size()) {
    // Like a full disk: the bytes that fit reach the file, then the write fails.
    std::fwrite(bytes.data(), 1, static_cast<std::size_t>(fits), file);
    return false;
  }
  return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}
