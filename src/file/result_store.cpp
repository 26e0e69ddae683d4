// The result store on SQLite, its keys SHA-256 digests (sha256.h). Each row's key is the digest
// of the recipe's digest followed by the file's digest, so a row damaged in any way matches no
// file at all, under no recipe: damage can lose results, never invent one. Where the store lives
// and how its place is checked differ between systems (store_place.h); the rest is the same.
#include "file/result_store.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <thread>

#include "file/sha256.h"
#include "file/store_place.h"

namespace {

// How long a process waits for another one's write before it gives up on the store.
constexpr int kBusyMilliseconds = 5000;
// "PELG" in the database header: what tells a Pelagor store from any other SQLite file.
constexpr int kApplicationId = 0x50454C47;
// The layout below; a store of another layout is refused, never changed.
constexpr int kLayout = 1;
constexpr char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS results ("
    " key BLOB PRIMARY KEY NOT NULL,"  // SHA-256(recipe digest, file digest)
    " size INTEGER NOT NULL,"          // the file's size in bytes, checked on every hit
    " saved INTEGER NOT NULL"          // when it was recorded, seconds since 1970
    ") WITHOUT ROWID";

struct StatementFinalize {
  void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

// Runs `sql` (one or more statements, no results wanted). False with SQLite's reason.
bool Execute(sqlite3* database, const char* sql, std::string& why) {
  if (sqlite3_exec(database, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  why = sqlite3_errmsg(database);
  return false;
}

// The first column of the first row of `sql`, as text. False with SQLite's reason.
bool QueryText(sqlite3* database, const char* sql, std::string& value, std::string& why) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(database, sql, -1, &raw, nullptr) != SQLITE_OK) {
    why = sqlite3_errmsg(database);
    return false;
  }
  const Statement statement(raw);
  const int status = sqlite3_step(raw);
  if (status != SQLITE_ROW && status != SQLITE_DONE) {
    why = sqlite3_errmsg(database);
    return false;
  }
  const unsigned char* text = status == SQLITE_ROW ? sqlite3_column_text(raw, 0) : nullptr;
  value = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  return true;
}

bool QueryNumber(sqlite3* database, const char* sql, long long& value, std::string& why) {
  std::string text;
  if (!QueryText(database, sql, text, why)) return false;
  value = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

// What the open database holds: a Pelagor store of this layout (made here when the database is
// empty), or a reason to leave it alone.
bool CheckLayout(sqlite3* database, std::string& why) {
  long long application = 0, layout = 0, objects = 0, others = 0;
  const auto read = [&] {
    return QueryNumber(database, "PRAGMA application_id", application, why) &&
           QueryNumber(database, "PRAGMA user_version", layout, why) &&
           QueryNumber(database, "SELECT count(*) FROM sqlite_schema", objects, why) &&
           QueryNumber(database, "SELECT count(*) FROM sqlite_schema WHERE name <> 'results'",
                       others, why);
  };
  if (!read()) return false;
  // Empty, or left half made (its table without its id): made, or finished, here.
  if (application == 0 && others == 0) {
    // Empty: make a store here. Another process may be making it at the same moment; the
    // transaction waits for it, and then finds its work done.
    // Switching to WAL takes the database for itself and does not wait on a busy one: while
    // another process is making the store too, it is tried again for up to the busy timeout.
    bool wal = false;
    for (int attempt = 0; attempt < 50 && !wal; ++attempt) {
      why.clear();
      wal = Execute(database, "PRAGMA journal_mode=WAL", why);
      if (!wal) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!wal || !Execute(database, "BEGIN IMMEDIATE", why)) return false;
    const std::string setup = std::string(kCreateTable) +
                              ";PRAGMA application_id=" + std::to_string(kApplicationId) +
                              ";PRAGMA user_version=" + std::to_string(kLayout) + ";COMMIT";
    if (!read() ||
        !((application == 0 && others == 0) ||
          (application == kApplicationId && layout == kLayout && others == 0)) ||
        !Execute(database, setup.c_str(), why)) {
      std::string ignored;
      Execute(database, "ROLLBACK", ignored);
      if (why.empty()) why = "not a Pelagor result store";
      return false;
    }
    if (!read()) return false;
  }
  if (application != kApplicationId || others != 0 || objects != 1) {
    why = "not a Pelagor result store";
    return false;
  }
  if (layout != kLayout) {
    why = "a store of another version of Pelagor (layout " + std::to_string(layout) + ")";
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<ResultStore> ResultStore::Open(const NativePath& path, std::string_view recipe,
                                               ProblemSink problem) {
  std::string why;
  const auto refuse = [&]() -> std::unique_ptr<ResultStore> {
    try {
      problem(PathForLog(path) + ": " + why);
    } catch (const std::exception&) {
    }
    return nullptr;
  };
  try {
    StorePlace place;
    if (!PrepareStorePlace(path, place, why)) return refuse();

    std::unique_ptr<ResultStore> store(new ResultStore);
    store->name_ = PathForLog(path);
    store->problem_ = problem;
    Sha256Digest recipeDigest;
    if (!Sha256Of({BytesOf(recipe)}, recipeDigest)) {
      why = "no memory for its digests";
      return refuse();
    }
    store->recipeDigest_.assign(recipeDigest.begin(), recipeDigest.end());

    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW |
                      SQLITE_OPEN_EXRESCODE;
    const int opened =
        sqlite3_open_v2(place.sqliteName.c_str(), &store->database_, flags, place.vfs);
    sqlite3* database = store->database_;
    if (opened != SQLITE_OK) {
      why = database != nullptr ? sqlite3_errmsg(database) : sqlite3_errstr(opened);
      return refuse();
    }
    // SQLite falls back to reading only when it may not write (a read-only file system): a store
    // that can't take records is not used.
    if (sqlite3_db_readonly(database, "main") != 0) {
      why = "it is read-only";
      return refuse();
    }
    sqlite3_busy_timeout(database, kBusyMilliseconds);
    // A damaged or planted schema runs no functions of ours; damaged cells are caught as read.
    std::string check;
    if (!Execute(database, "PRAGMA trusted_schema=OFF;PRAGMA cell_size_check=ON", why) ||
        !CheckLayout(database, why) || !Execute(database, "PRAGMA journal_mode=WAL", why) ||
        !Execute(database, "PRAGMA synchronous=NORMAL", why) ||
        !QueryText(database, "PRAGMA quick_check(1)", check, why)) {
      return refuse();
    }
    if (check != "ok") {
      // The first problem found, without the heading SQLite puts above it.
      why = "it is corrupt (" + check.substr(check.rfind('\n') + 1) + ")";
      return refuse();
    }
    // Still the file that was checked: nobody else may change the folder, but it costs nothing.
    if (!IsStillTheStoreFile(path, place)) {
      why = "it was replaced while it was opened";
      return refuse();
    }
    if (sqlite3_prepare_v2(database, "SELECT size FROM results WHERE key = ?1", -1, &store->find_,
                           nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(database,
                           "INSERT OR REPLACE INTO results (key, size, saved) VALUES (?1, ?2, ?3)",
                           -1, &store->insert_, nullptr) != SQLITE_OK) {
      why = sqlite3_errmsg(database);
      return refuse();
    }
    store->usable_ = true;
    return store;
  } catch (const std::exception&) {
    why = "no memory to open it";
    return refuse();
  }
}

ResultStore::~ResultStore() {
  sqlite3_finalize(find_);
  sqlite3_finalize(insert_);
  sqlite3_close_v2(database_);  // the last one out folds the journal back into the store
}

namespace {

// The row key of a file's bytes under the recipe whose digest is `recipeDigest`.
bool KeyOf(std::string_view recipeDigest, std::span<const std::uint8_t> bytes, Sha256Digest& key) {
  Sha256Digest file;
  return Sha256Of({bytes}, file) && Sha256Of({BytesOf(recipeDigest), file}, key);
}

}  // namespace

bool ResultStore::Holds(std::span<const std::uint8_t> bytes) noexcept {
  Sha256Digest key;
  if (!KeyOf(recipeDigest_, bytes, key)) return false;
  std::lock_guard lock(mutex_);
  if (!usable_) return false;
  bool found = false;
  if (sqlite3_bind_blob(find_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC) !=
      SQLITE_OK) {
    GiveUp(sqlite3_errmsg(database_));
  } else {
    const int status = sqlite3_step(find_);
    if (status == SQLITE_ROW) {
      found = sqlite3_column_type(find_, 0) == SQLITE_INTEGER &&
              static_cast<std::uint64_t>(sqlite3_column_int64(find_, 0)) == bytes.size();
    } else if (status != SQLITE_DONE) {
      GiveUp(sqlite3_errmsg(database_));
    }
  }
  sqlite3_reset(find_);
  sqlite3_clear_bindings(find_);
  return found && usable_;
}

void ResultStore::Remember(std::span<const std::uint8_t> bytes) noexcept {
  Sha256Digest key;
  if (!KeyOf(recipeDigest_, bytes, key)) return;
  std::lock_guard lock(mutex_);
  if (!usable_) return;
  if (sqlite3_bind_blob(insert_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC) !=
          SQLITE_OK ||
      sqlite3_bind_int64(insert_, 2, static_cast<sqlite3_int64>(bytes.size())) != SQLITE_OK ||
      sqlite3_bind_int64(insert_, 3, static_cast<sqlite3_int64>(std::time(nullptr))) != SQLITE_OK ||
      sqlite3_step(insert_) != SQLITE_DONE) {
    GiveUp(sqlite3_errmsg(database_));
  }
  sqlite3_reset(insert_);
  sqlite3_clear_bindings(insert_);
}

KnownResults ResultStore::Known() {
  return {.holds = [this](std::span<const std::uint8_t> bytes) { return Holds(bytes); },
          .remember = [this](std::span<const std::uint8_t> bytes) { Remember(bytes); }};
}

void ResultStore::GiveUp(std::string_view why) noexcept {
  if (!usable_) return;
  usable_ = false;
  try {
    problem_(name_ + ": " + std::string(why));
  } catch (const std::exception&) {
    // No memory to say why: the store is dropped all the same.
  }
}
