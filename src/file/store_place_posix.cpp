// The result store's place on POSIX: $XDG_CACHE_HOME/pelagor (else ~/.cache/pelagor), folders
// 0700 and the file 0600; the folder and the files must be the user's own (or, for the folder,
// root's) and no one else may write them, so no other user can plant, swap or read what a run
// trusts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "file/result_store.h"
#include "file/store_place.h"

namespace {

std::string ErrnoText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Makes `folder` and each folder above it that is missing, each new one 0700 (only its owner may
// enter it).
bool MakeFolders(const NativePath& folder, std::string& why) {
  NativePath prefix;
  for (const NativePath& part : folder) {
    prefix /= part;
    struct stat info;
    if (stat(prefix.c_str(), &info) == 0) continue;
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      why = ErrnoText("cannot make the folder " + prefix.string());
      return false;
    }
  }
  return true;
}

// The folder that holds the store: the user's own (or root's), and no one else may add, remove
// or swap the store's files in it.
bool CheckFolder(const NativePath& folder, std::string& why) {
  struct stat info;
  if (stat(folder.c_str(), &info) != 0) {
    why = ErrnoText(folder.string());
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    why = folder.string() + " is not a folder";
  } else if (info.st_uid != geteuid() && info.st_uid != 0) {
    why = "its folder belongs to another user";
  } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    why = "its folder can be written by other users";
  } else {
    return true;
  }
  return false;
}

// A file of the store (itself, or SQLite's -wal, -shm or -journal beside it) must be a regular
// file of the user's that no one else may write. `exists` says whether there is one.
bool CheckFile(const NativePath& path, bool& exists, struct stat& info, std::string& why) {
  exists = lstat(path.c_str(), &info) == 0;
  if (!exists) {
    if (errno == ENOENT) return true;
    why = ErrnoText(path.string());
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    why = path.string() + " is not a regular file";
  } else if (info.st_uid != geteuid()) {
    why = path.string() + " belongs to another user";
  } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    why = path.string() + " can be written by other users";
  } else {
    return true;
  }
  return false;
}

// The store file itself: made 0600 when missing; refused when its owner may not both read and
// write it (a store made read-only is left alone, as its owner asked).
bool PrepareStoreFile(const NativePath& path, struct stat& info, std::string& why) {
  bool exists = false;
  if (!CheckFile(path, exists, info, why)) return false;
  if (!exists) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) {
      why = ErrnoText("cannot make it");
      return false;
    }
    if (fd >= 0) {
      const bool made = fchmod(fd, 0600) == 0;  // whatever the umask took away
      close(fd);
      if (!made) {
        why = ErrnoText("cannot make it 0600");
        return false;
      }
    }
    if (!CheckFile(path, exists, info, why)) return false;
    if (!exists) {
      why = "it vanished while it was made";
      return false;
    }
  }
  if ((info.st_mode & S_IRUSR) == 0) {
    why = "it is unreadable";
    return false;
  }
  if ((info.st_mode & S_IWUSR) == 0) {
    why = "it is read-only";
    return false;
  }
  return true;
}

}  // namespace

bool PrepareStorePlace(const NativePath& path, StorePlace& place, std::string& why) {
  const NativePath folder = path.has_parent_path() ? path.parent_path() : NativePath(".");
  struct stat checked;
  if (!MakeFolders(folder, why) || !CheckFolder(folder, why) ||
      !PrepareStoreFile(path, checked, why)) {
    return false;
  }
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    bool exists = false;
    struct stat info;
    if (!CheckFile(NativePath(path.native() + suffix), exists, info, why)) return false;
  }
  place.sqliteName = path.native();
  place.vfs = nullptr;
  place.volume = checked.st_dev;
  place.index = checked.st_ino;
  return true;
}

bool IsStillTheStoreFile(const NativePath& path, const StorePlace& place) {
  struct stat now;
  return lstat(path.c_str(), &now) == 0 && now.st_dev == place.volume && now.st_ino == place.index;
}

bool DefaultStorePath(NativePath& path, std::string& why) {
  NativePath cache;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    cache = xdg;
  } else if (home != nullptr && home[0] == '/') {
    cache = NativePath(home) / ".cache";
  } else {
    why = "no home folder (neither XDG_CACHE_HOME nor HOME is an absolute path)";
    return false;
  }
  path = cache / "pelagor" / "results.sqlite";
  return true;
}
