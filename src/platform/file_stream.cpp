// Reading a whole file and writing blocks through the fault seam; the same on every platform.
#include "platform/file_stream.h"

#include <algorithm>

#include "platform/fault_injection.h"

namespace {

constexpr std::size_t kWriteBlock = 1 << 20;

}  // namespace

void FileCloser::operator()(std::FILE* file) const noexcept {
  std::fclose(file);
}

ReadStatus ReadOpenFile(std::FILE* file, const NativePath& path, std::int64_t size,
                        std::uint64_t maxSize, std::vector<std::uint8_t>& bytes,
                        const std::function<bool(std::uint64_t size)>& reserve) {
  bytes.clear();
  if (size < 0 || static_cast<std::uint64_t>(size) > maxSize) return ReadStatus::TooLarge;
  if (!reserve(static_cast<std::uint64_t>(size))) return ReadStatus::Refused;
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (FaultInjected(FaultPoint::Read, path)) return ReadStatus::ReadFailed;
    const std::size_t got = std::fread(bytes.data() + done, 1, bytes.size() - done, file);
    if (got == 0) return ReadStatus::ReadFailed;  // an error, or the file shrank meanwhile
    done += got;
  }
  return ReadStatus::Ok;
}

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

bool WriteInBlocks(std::FILE* file, const NativePath& path, std::span<const std::uint8_t> bytes) {
  for (std::size_t done = 0; done < bytes.size(); done += kWriteBlock) {
    if (!WriteAll(file, path, bytes.subspan(done, std::min(kWriteBlock, bytes.size() - done)))) {
      return false;
    }
  }
  return true;
}
