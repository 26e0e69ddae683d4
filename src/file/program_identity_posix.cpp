// The running program's digest on Linux: its own file, read through /proc/self/exe, which names
// the very file the process runs even when it was replaced or renamed since.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "file/result_store.h"
#include "file/sha256.h"

bool ProgramDigest(std::string& digest, std::string& why) {
  const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = std::string("cannot read the program itself: ") + std::strerror(errno);
    return false;
  }
  Sha256 sha256;
  bool ok = true;
  std::vector<std::uint8_t> block(1 << 16);
  for (ssize_t got; ok && (got = read(fd, block.data(), block.size())) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    ok = sha256.Add({block.data(), static_cast<std::size_t>(got)});
  }
  close(fd);
  Sha256Digest out;
  if (!ok || !sha256.Finish(out)) {
    why = "cannot read the program itself";
    return false;
  }
  digest = HexOf(out);
  return true;
}
