// The console on POSIX systems: descriptors 0-2, byte streams, and paths as the bytes given.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/interrupt.h"
#include "shell/console/console_system.h"

const char kDefaultStoreHelp[] =
    "                       $XDG_CACHE_HOME/pelagor/results.sqlite, else\n"
    "                       ~/.cache/pelagor/results.sqlite";
const char kDefaultStoreName[] = "~/.cache/pelagor/results.sqlite";
const bool kBackslashSeparatesFolders = false;
const char kManualHint[] = " See pelagor(1).";

void PrepareProcess() {
  // A log reader that goes away (pelagor ... | head) must not end the batch mid-file: the write
  // fails instead, and the batch finishes.
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit (ulimit -f) smaller than a result must not end the batch: the write fails,
  // that file gets "保存文件失败。" with its temporary file removed, and the batch goes on.
  std::signal(SIGXFSZ, SIG_IGN);
  // Interrupted (Ctrl-C, a closed terminal, kill): the temporary file being written goes too.
  RemoveTempFilesOnInterrupt();
}

std::vector<std::string> CommandArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool ExpandPathPatterns(std::vector<NativePath>&) {
  return true;
}

bool OpenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free descriptor: the lower ones are open by now, so it is `fd`.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened == fd) continue;
    if (opened != -1) close(opened);
    return false;
  }
  return true;
}

bool WriteAllTo(StandardStream stream, std::string_view bytes) {
  const int fd = stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO;
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool ErrorIsTerminal() {
  return isatty(STDERR_FILENO) == 1;
}

unsigned TerminalColumns() {
  winsize size{};
  return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

std::string ClearLineText() {
  return "\r\033[K";
}

std::string OverLineText(std::string_view text) {
  std::string line = "\r";
  line += text;
  line += "\033[K";
  return line;
}

NativePath PathFromText(std::string_view text) {
  return NativePath(text);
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

std::string PathProblem(const NativePath& path) {
  struct stat info;
  bool usable = stat(path.c_str(), &info) == 0;
  if (usable && S_ISDIR(info.st_mode)) {
    DIR* folder = opendir(path.c_str());
    usable = folder != nullptr;
    if (usable) closedir(folder);
  }
  return usable ? std::string() : ErrorText();
}

std::string ErrorText() {
  return std::strerror(errno);
}
