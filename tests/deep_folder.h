// Folders nested deeper than a path may be long: made, read and removed step by step, relative
// to an open folder, so that paths at and past PATH_MAX can be set up and checked.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/png_builder.h"

class DeepFolder {
 public:
  // A chain of folders under `base` such that `base` + the chain + "/" + `nameLength` bytes is
  // exactly `pathLength` bytes long.
  DeepFolder(const std::filesystem::path& base, std::size_t pathLength, std::size_t nameLength)
      : base_(base) {
    std::size_t left = pathLength - base.native().size() - 1 - nameLength;
    fd_ = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (left > 0) {
      // Each step is "/" + name; keep the last step at least two bytes long.
      std::size_t step = std::min<std::size_t>(left, 201);
      if (left - step == 1) --step;
      const std::string name(step - 1, 'd');
      mkdirat(fd_, name.c_str(), 0700);
      const int next = openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(fd_);
      fd_ = next;
      path_ += "/" + name;
      left -= step;
    }
  }
  DeepFolder(const DeepFolder&) = delete;
  DeepFolder& operator=(const DeepFolder&) = delete;
  ~DeepFolder() { close(fd_); }

  // The full path of `name` inside, as a string the platform may refuse.
  std::filesystem::path operator/(const std::string& name) const {
    return base_.native() + path_ + "/" + name;
  }
  void Write(const std::string& name, const testpng::Bytes& bytes) const {
    const int fd = openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name.size();
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  testpng::Bytes Read(const std::string& name) const {
    testpng::Bytes bytes;
    const int fd = openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    std::uint8_t buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
      bytes.insert(bytes.end(), buffer, buffer + got);
    }
    close(fd);
    return bytes;
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    DIR* dir = fdopendir(dup(fd_));
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(dir);
    return names;
  }

 private:
  std::filesystem::path base_;
  std::string path_;
  int fd_ = -1;
};

// Removes a tree too deep for path-based removal, step by step.
inline void RemoveDeepTree(int parent, const char* name) {
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    DIR* dir = fdopendir(fd);
    std::vector<std::string> entries;
    while (const dirent* entry = readdir(dir)) {
      const std::string child = entry->d_name;
      if (child != "." && child != "..") entries.push_back(child);
    }
    for (const std::string& child : entries) {
      if (unlinkat(fd, child.c_str(), 0) != 0) RemoveDeepTree(fd, child.c_str());
    }
    closedir(dir);
  }
  unlinkat(parent, name, AT_REMOVEDIR);
}
