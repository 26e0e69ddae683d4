// The result store: what Pelagor wrote, remembered across runs, so that a second run over the same
// files finds them done instead of recompressing each to the same bytes again. An SQLite database
// (WAL journal, a busy timeout; several processes may share it) that holds, for each file Pelagor
// left as its output, the SHA-256 of the file's whole bytes, keyed together with the recipe
// (recipe.h). A hit can only ever mean "these exact bytes are what Pelagor writes with this
// recipe"; nothing about paths, sizes on disk or times is trusted. The console's only (POSIX):
// SQLite and OpenSSL's libcrypto are not part of the Windows build.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "file/known_results.h"
#include "platform/file_system.h"

struct sqlite3;
struct sqlite3_stmt;

class ResultStore {
 public:
  // Told once, in English, why the store is not used: the store's path and the reason. The
  // caller shows it; the run goes on without the store.
  using ProblemSink = std::function<void(const std::string& text)>;

  // Opens the store at `path`, making it (and the folders above it, each 0700) when it is not
  // there; the file is made 0600. The store is refused, `problem` told why and nullptr returned,
  // when the file or the folder that holds it belongs to another user or can be written by
  // other users, the file is not a regular file, it is unreadable or read-only (its owner's
  // permission bits), it is another program's database or a newer Pelagor's, it is corrupt
  // (SQLite's quick check), or SQLite can't open it (locked past the timeout, no access, ...).
  static std::unique_ptr<ResultStore> Open(const NativePath& path, std::string_view recipe,
                                           ProblemSink problem);

  ResultStore(const ResultStore&) = delete;
  ResultStore& operator=(const ResultStore&) = delete;
  ~ResultStore();

  // True when the store holds `bytes` under the recipe. From any thread.
  bool Holds(std::span<const std::uint8_t> bytes) noexcept;
  // Records `bytes` under the recipe. From any thread. A failed write (a full disk, the store
  // locked past the timeout) loses the record only.
  void Remember(std::span<const std::uint8_t> bytes) noexcept;

  // The store's answers as a RecompressFile choice; the store must outlive it.
  KnownResults Known();

 private:
  ResultStore() = default;
  // Names the first problem and stops using the store for the rest of the run. Needs mutex_.
  void GiveUp(std::string_view why) noexcept;

  std::mutex mutex_;
  sqlite3* database_ = nullptr;
  sqlite3_stmt* find_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  bool usable_ = false;
  std::string recipeDigest_;  // SHA-256 of the recipe's text, 32 bytes
  std::string name_;          // the path, for messages
  ProblemSink problem_;
};

// Where the store lives by default: $XDG_CACHE_HOME/pelagor/results.sqlite when XDG_CACHE_HOME is
// an absolute path, else $HOME/.cache/pelagor/results.sqlite. False, with `why`, when HOME is not
// an absolute path either.
bool DefaultStorePath(NativePath& path, std::string& why);

// The running program's own bytes as a SHA-256 in hexadecimal: what tells this build from any
// other in the recipe. False, with `why`, when they can't be read.
bool ProgramDigest(std::string& digest, std::string& why);
