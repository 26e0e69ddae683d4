/* Loaded into the pelagor command (LD_PRELOAD) by the interruption tests: at one chosen moment of
 * a save it sends the process SIGINT and holds the calling thread for a while, so that the
 * interruption meets that moment every time instead of by chance. PELAGOR_SHIM chooses it:
 * - "decoy": just before the first exclusive create of a temporary file, another program's file
 *   ("decoy") is put under that very name, so the create fails with EEXIST; the name must not be
 *   removed as the run's own;
 * - "backup": just after the first backup link is made, before the file is moved into place; the
 *   backup of a save that did not finish must go. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static atomic_int g_done;

static int Chosen(const char* what) {
  const char* shim = getenv("PELAGOR_SHIM");
  return shim != NULL && strcmp(shim, what) == 0 && atomic_exchange(&g_done, 1) == 0;
}

static void InterruptAndHold(void) {
  kill(getpid(), SIGINT);
  const struct timespec hold = {0, 300 * 1000 * 1000};
  nanosleep(&hold, NULL);
}

static int EndsWith(const char* text, const char* suffix) {
  const size_t length = strlen(text), suffixLength = strlen(suffix);
  return length >= suffixLength && strcmp(text + length - suffixLength, suffix) == 0;
}

int openat(int dirfd, const char* path, int flags, ...) {
  static int (*real)(int, const char*, int, ...);
  if (real == NULL) real = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = (mode_t)va_arg(args, int);
    va_end(args);
  }
  if ((flags & O_EXCL) && EndsWith(path, ".tmp") && Chosen("decoy")) {
    const int decoy = real(dirfd, path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (decoy >= 0) {
      if (write(decoy, "decoy", 5) != 5) abort();
      close(decoy);
    }
    InterruptAndHold();
  }
  return real(dirfd, path, flags, mode);
}

int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
  static int (*real)(int, const char*, int, const char*, int);
  if (real == NULL)
    real = (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
  const int result = real(olddirfd, oldpath, newdirfd, newpath, flags);
  if (result == 0 && newpath[0] == '_' && Chosen("backup")) InterruptAndHold();
  return result;
}
