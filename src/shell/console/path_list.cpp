// Reading a path list whole and cutting it into paths.
#include "shell/console/path_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

void AppendListedPaths(std::string_view list, char separator, std::vector<NativePath>& paths,
                       std::vector<std::string>& refused) {
  while (!list.empty()) {
    const std::size_t end = list.find(separator);
    std::string_view entry = list.substr(0, end);
    // A list written with CRLF line ends (Windows): the CR ends the line, it is not the name's.
    if (separator == '\n' && end != std::string_view::npos && entry.ends_with('\r')) {
      entry.remove_suffix(1);
    }
    if (entry.find('\0') != std::string_view::npos) {
      refused.emplace_back(entry);
    } else if (!entry.empty()) {
      paths.emplace_back(std::string(entry));
    }
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
}

bool ReadPathList(const std::string& name, std::string& list) {
  list.clear();
  const bool standardInput = name == "-";
  const int fd = standardInput ? STDIN_FILENO : open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      list.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;
      break;
    }
  }
  if (!standardInput) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  if (!ok) list.clear();
  return ok;
}
