// The result store: what Pelagor wrote, remembered across runs, so that a second run over the same
// files finds them done instead of recompressing each to the same bytes again. An SQLite database
// (WAL journal, a busy timeout; several processes may share it) that holds, for each file Pelagor
// left as its output, the SHA-256 of the file's whole bytes, keyed together with the recipe
// (recipe.h). A hit can only ever mean "these exact bytes are what Pelagor writes with this
// recipe"; nothing about paths, sizes on disk or times is trusted. The console's only: the window
// keeps no store.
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

  // Opens the store at `path`, making it (and the folders above it) when it is not there: on POSIX
  // the folders 0700 and the file 0600; on Windows they take the folder's inherited access, which
  // under %LOCALAPPDATA% is the user's alone. The store is refused, `problem` told why and
  // nullptr returned, when its place can't be trusted or used (store_place.h: the file or its
  // folder belongs to another user or can be written by other users, the file is not a regular
  // file, a link, unreadable or read-only), it is another program's database or a newer
  // Pelagor's, it is corrupt (SQLite's quick check), or SQLite can't open it (locked past the
  // timeout, no access, ...).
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

// Where the store lives by default (store_place_*.cpp). POSIX:
// $XDG_CACHE_HOME/pelagor/results.sqlite when XDG_CACHE_HOME is an absolute path, else
// $HOME/.cache/pelagor/results.sqlite; false, with `why`, when HOME is not an absolute path either.
// Windows: %LOCALAPPDATA%\pelagor\results.sqlite when LOCALAPPDATA is an absolute path, else the
// same under the user's Local AppData folder as the shell names it; false, with `why`, when there
// is neither.
bool DefaultStorePath(NativePath& path, std::string& why);

// The running program's own bytes as a SHA-256 in hexadecimal: what tells this build from any
// other in the recipe (program_identity_*.cpp: Linux reads /proc/self/exe, Windows the file
// GetModuleFileNameW names). False, with `why`, when they can't be read.
bool ProgramDigest(std::string& digest, std::string& why);
