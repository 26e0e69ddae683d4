// The result store through the real command: a second run finds every file done and changes
// nothing; a dry run remembers only what it found equal; a changed byte, another build of the
// program or another store is never taken for done; every store that can't be trusted (missing,
// unreadable, read-only, locked, corrupt, another user's, another program's) is named once and
// the run goes on as if there were none; a full disk loses records only; two processes share one
// store at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "report/messages.h"
#include "tests/own_result_store.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using testpng::Bytes;

namespace {

struct Result {
  int status;
  Lines out;
  std::string err;
};

std::string Quoted(const fs::path& p) {
  std::string quoted = p.string();  // appended to, not prepended: GCC 12 warns on "'" + s
  quoted.insert(quoted.begin(), '\'');
  quoted.push_back('\'');
  return quoted;
}

// "f7.png": built by appending (GCC 12 warns on "literal" + string).
std::string Numbered(std::string name, std::size_t i) {
  name += std::to_string(i);
  name += ".png";
  return name;
}

// A few images of different kinds, each its own content.
const testpng::ImageFormat kFormats[] = {
    {7, 5, 8, 6, 0}, {9, 4, 4, 3, 0}, {6, 6, 16, 0, 0}, {8, 7, 8, 2, 1}, {5, 9, 8, 4, 0}};

struct StoreFile {
  std::string name;  // of the file in its folder
  Bytes bytes;
};

class ResultStoreTest : public testing::Test {
 protected:
  // Runs `prefix` (shell words: "ulimit -f 64 &&") and pelagor with `args` (already quoted) in
  // the tree's folder; standard output and error to files, read back.
  Result Run(const std::string& args, const std::string& prefix = "",
             const std::string& program = PELAGOR_EXE) {
    const fs::path out = work_ / "stdout.txt", err = work_ / "stderr.txt";
    std::string command = "cd ";  // built by appending: GCC 12 warns on "literal" + string
    for (const std::string& part :
         {Quoted(tree_.path()), std::string(" && "), prefix, std::string(" "), Quoted(program),
          std::string(" "), args, std::string(" >"), Quoted(out), std::string(" 2>"), Quoted(err),
          std::string(" </dev/null")}) {
      command += part;
    }
    const int raw = std::system(command.c_str());
    Result result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, {}, {}};
    std::ifstream outFile(out);
    for (std::string line; std::getline(outFile, line);) result.out.push_back(line);
    std::stringstream errText;
    errText << std::ifstream(err).rdbuf();
    result.err = errText.str();
    return result;
  }

  // Writes one file per format (seeded by `seed`), named f0.png, f1.png, ... in the tree.
  void WriteTree(std::uint32_t seed = 1) {
    for (std::size_t i = 0; i < std::size(kFormats); ++i) {
      WriteBytes(tree_ / Name(i), testpng::SimplePng(kFormats[i], seed + i));
    }
  }
  static std::string Name(std::size_t i) { return Numbered("f", i); }

  std::vector<Bytes> TreeBytes() {
    std::vector<Bytes> all;
    for (std::size_t i = 0; i < std::size(kFormats); ++i) all.push_back(ReadBytes(tree_ / Name(i)));
    return all;
  }

  // The log of a run over the tree's files in which each file got `line` (kAlreadyDone), or was
  // recompressed when `line` is null.
  static void ExpectEveryFile(const Result& result, const char* line) {
    ASSERT_EQ(result.out.size(), (line ? 3 : 4) * std::size(kFormats) + 2) << result.err;
    std::size_t at = 0;
    for (std::size_t i = 0; i < std::size(kFormats); ++i) {
      EXPECT_EQ(result.out[at++], "./" + Name(i));
      if (line != nullptr) {
        EXPECT_EQ(result.out[at++], line);
      } else {
        EXPECT_EQ(result.out[at++], messages::kAboutToRecompress);
        EXPECT_EQ(result.out[at++].rfind("压缩文件完毕。", 0), 0u) << result.out[at - 1];
      }
      EXPECT_EQ(result.out[at++], "");
    }
    EXPECT_EQ(result.out[at], messages::kAllDone);
  }

  TempFolder tree_;  // the files
  TempFolder work_;  // the runs' output, stores made by hand
};

struct FileState {
  ino_t inode;
  timespec modified;
  Bytes bytes;
  bool operator==(const FileState& other) const {
    return inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec && bytes == other.bytes;
  }
};

FileState StateOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return {info.st_ino, info.st_mtim, ReadBytes(path)};
}

}  // namespace

// Two runs in a row: the second logs every file as done and changes nothing on disk (no backup
// although backups are on, the same inode, time and bytes). --json and --check say the same. The
// store sits in the default place, its folder 0700 and the file 0600.
TEST_F(ResultStoreTest, TheSecondRunFindsEveryFileDoneAndChangesNothing) {
  WriteTree();
  const Result first = Run("--no-backup .");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  ExpectEveryFile(first, nullptr);
  std::vector<FileState> before;
  for (std::size_t i = 0; i < std::size(kFormats); ++i) before.push_back(StateOf(tree_ / Name(i)));

  const Result second = Run(".");  // backups on: a file done gets none
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, "");
  ExpectEveryFile(second, messages::kAlreadyDone);
  for (std::size_t i = 0; i < std::size(kFormats); ++i) {
    EXPECT_EQ(StateOf(tree_ / Name(i)), before[i]) << Name(i);
  }
  EXPECT_EQ(tree_.Names().size(), std::size(kFormats));  // no backup, no temporary file

  const Result json = Run("--json -p .");  // kept times shape no bytes: still done
  ASSERT_EQ(json.out.size(), std::size(kFormats));
  for (const std::string& line : json.out) {
    const nlohmann::json record = nlohmann::json::parse(line);
    EXPECT_EQ(record["outcome"], "already-done") << line;
    EXPECT_EQ(record["changed"], false) << line;
    EXPECT_EQ(record["line"], messages::kAlreadyDone) << line;
    EXPECT_FALSE(record.contains("size_before")) << line;
  }
  const Result check = Run("--check .");
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.err, "");
  ExpectEveryFile(check, messages::kAlreadyDone);
  for (std::size_t i = 0; i < std::size(kFormats); ++i) {
    EXPECT_EQ(StateOf(tree_ / Name(i)), before[i]) << Name(i);
  }

  struct stat folder {};
  struct stat file {};
  ASSERT_EQ(stat(TestStoreFile().parent_path().c_str(), &folder), 0);
  ASSERT_EQ(stat(TestStoreFile().c_str(), &file), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_EQ(file.st_mode & 07777, 0600u);
}

// A dry run changes nothing, so it remembers a file only when the file already is the result:
// -n over new files keeps recompressing them; --check over files pelagor wrote (with an empty
// store) finds them equal and remembers them.
TEST_F(ResultStoreTest, ADryRunRemembersOnlyFilesFoundEqualToTheResult) {
  WriteTree();
  ExpectEveryFile(Run("-n ."), nullptr);
  const Result again = Run("--check .");
  EXPECT_EQ(again.status, 1);
  ExpectEveryFile(again, nullptr);

  const fs::path other = work_ / "other.sqlite";
  ASSERT_EQ(Run("--no-backup --cache " + Quoted(other) + " .").status, 0);
  const Result found = Run("--check .");  // the default store has not seen these bytes
  EXPECT_EQ(found.status, 0) << found.err;
  ExpectEveryFile(found, nullptr);
  const Result done = Run("--check .");
  EXPECT_EQ(done.status, 0) << done.err;
  ExpectEveryFile(done, messages::kAlreadyDone);
}

// A hit only ever means these exact bytes: one byte changed with the size and the time kept, a
// file changed back, another build of the program, --no-cache, and a store that was removed are
// all recompressed.
TEST_F(ResultStoreTest, OnlyTheSameBytesFromTheSameProgramAreDone) {
  WriteTree();
  ASSERT_EQ(Run("--no-backup .").status, 0);
  const std::vector<Bytes> results = TreeBytes();

  // The last byte of IEND's CRC: the same size, the time set back. The new file is the old
  // result again.
  const fs::path file = tree_ / Name(0);
  const FileState before = StateOf(file);
  Bytes changed = results[0];
  changed.back() ^= 0x01;
  WriteBytes(file, changed);
  const timespec times[2] = {before.modified, before.modified};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  const Result one = Run("--no-backup " + Name(0));
  ASSERT_EQ(one.out.size(), 6u);
  EXPECT_EQ(one.out[1], messages::kAboutToRecompress);
  EXPECT_EQ(ReadBytes(file), results[0]);

  // The same program with one byte more (nothing runs it): another build, another recipe.
  const fs::path copy = work_ / "pelagor-copy";
  fs::copy_file(PELAGOR_EXE, copy);
  std::ofstream(copy, std::ios::app | std::ios::binary) << '\0';
  fs::permissions(copy, fs::perms::owner_all);
  ExpectEveryFile(Run("--no-backup .", "", copy.string()), nullptr);
  ExpectEveryFile(Run("--no-backup ."), messages::kAlreadyDone);  // this build's still there

  ExpectEveryFile(Run("--no-backup --no-cache ."), nullptr);
  ExpectEveryFile(Run("--no-backup --cache " + Quoted(work_ / "x.sqlite") + " --no-cache ."),
                  nullptr);
  EXPECT_FALSE(fs::exists(work_ / "x.sqlite"));

  fs::remove(TestStoreFile());  // a fresh start is no fault: nothing to say
  const Result fresh = Run("--no-backup .");
  EXPECT_EQ(fresh.err, "");
  ExpectEveryFile(fresh, nullptr);
  EXPECT_EQ(TreeBytes(), results);
  ExpectEveryFile(Run("--no-backup ."), messages::kAlreadyDone);
}

// --cache FILE makes the folders it needs (0700) and the file (0600); the default place is left
// alone.
TEST_F(ResultStoreTest, CacheChoosesTheStore) {
  WriteTree();
  const fs::path store = work_ / "ci" / "cache" / "pelagor.sqlite";
  ASSERT_EQ(Run("--no-backup --cache=" + Quoted(store) + " .").status, 0);
  ExpectEveryFile(Run("--no-backup --cache " + Quoted(store) + " ."), messages::kAlreadyDone);
  ExpectEveryFile(Run("--no-backup ."), nullptr);  // the default store has seen nothing
  struct stat folder {};
  struct stat file {};
  ASSERT_EQ(stat(store.parent_path().c_str(), &folder), 0);
  ASSERT_EQ(stat(store.c_str(), &file), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_EQ(file.st_mode & 07777, 0600u);
}

// With neither XDG_CACHE_HOME nor HOME there is no default place: that is said once, and the run
// goes on without a store.
TEST_F(ResultStoreTest, NoHomeFolderIsNamedOnce) {
  WriteTree();
  const Result result = Run("--no-backup .", "env -u XDG_CACHE_HOME -u HOME");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err,
            "pelagor: result store ~/.cache/pelagor/results.sqlite: no home folder (neither "
            "XDG_CACHE_HOME nor HOME is an absolute path); going on without it\n");
  ExpectEveryFile(result, nullptr);
}

// --- Stores that can't be trusted

namespace {

// The store a row damages: the default one, filled by a first run over the tree, so that a build
// that trusted it blindly would find every file done.
struct FaultCase {
  const char* name;
  const char* reason;  // what standard error gives after the store's path
  bool needsRoot;      // the row gives files to another user
  // Damages the store (`store`, in `folder`); may keep what must stay open in `held`.
  std::function<void(const fs::path& store, std::shared_ptr<void>& held)> damage;
  // The store the run is pointed at, when it is not the default one.
  std::function<fs::path(const fs::path& store)> redirect;
};
void PrintTo(const FaultCase& c, std::ostream* out) {
  *out << c.name;
}

constexpr uid_t kStranger = 4242;

void Overwrite(const fs::path& file, std::size_t offset, std::size_t count) {
  std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
  stream.seekp(static_cast<std::streamoff>(offset));
  stream << std::string(count, '\xa5');
}

// An SQLite database that `sql` fills, closed again.
void MakeDatabase(const fs::path& file, const char* sql) {
  sqlite3* database = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &database), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(database, sql, nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(database);
  sqlite3_close(database);
}

// Another process takes the store for itself (SQLite's exclusive locking mode, a write under way)
// and keeps it until `held` goes. A process of its own: a lock this one held would be dropped by
// the first file it closed on the store.
void HoldExclusively(const fs::path& store, std::shared_ptr<void>& held) {
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    close(release[1]);
    sqlite3* database = nullptr;
    if (sqlite3_open(store.c_str(), &database) != SQLITE_OK ||
        sqlite3_exec(database, "PRAGMA locking_mode=EXCLUSIVE;BEGIN EXCLUSIVE;DELETE FROM results",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      _exit(1);
    }
    char byte = 'x';
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    while (read(release[0], &byte, 1) > 0) {
    }
    _exit(0);  // the lock goes with the process, the write never made
  }
  close(ready[1]);
  close(release[0]);
  char byte = 0;
  const bool locked = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  const int releaseFd = release[1];
  held.reset(static_cast<void*>(nullptr), [child, releaseFd](void*) {
    close(releaseFd);
    waitpid(child, nullptr, 0);
  });
  ASSERT_TRUE(locked) << "the other process could not lock the store";
}

class StoreFault : public ResultStoreTest, public testing::WithParamInterface<FaultCase> {};

}  // namespace

TEST_P(StoreFault, IsNamedOnceAndTheRunGoesOnWithoutIt) {
  const FaultCase& c = GetParam();
  if (c.needsRoot && geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
  WriteTree();
  ASSERT_EQ(Run("--no-backup .").status, 0);
  const std::vector<Bytes> results = TreeBytes();
  ExpectEveryFile(Run("--no-backup ."), messages::kAlreadyDone);  // the store works
  const fs::path store = TestStoreFile();
  std::shared_ptr<void> held;
  c.damage(store, held);
  const fs::path used = c.redirect ? c.redirect(store) : store;
  const std::string cache = c.redirect ? "--cache " + Quoted(used) + " " : "";
  const Bytes storeBefore = fs::is_regular_file(used) ? ReadBytes(used) : Bytes{};

  const Result result = Run(cache + ".");  // backups on, as a user runs it
  EXPECT_EQ(result.status, 0);
  // One line: the store, why it is not used, and that the run went on.
  std::string reason = c.reason;
  for (const auto& [mark, text] : {std::pair<std::string, std::string>{"{dir}", used.parent_path()},
                                   std::pair<std::string, std::string>{"{}", used}}) {
    if (const std::size_t at = reason.find(mark); at != std::string::npos) {
      reason.replace(at, mark.size(), text);
    }
  }
  const std::string start = "pelagor: result store " + used.string() + ": " + reason;
  const std::string end = "; going on without it\n";
  EXPECT_EQ(result.err.rfind(start, 0), 0u) << result.err;
  EXPECT_TRUE(result.err.ends_with(end)) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  ExpectEveryFile(result, nullptr);
  EXPECT_EQ(TreeBytes(), results);  // pelagor's own output is the result again
  for (std::size_t i = 0; i < std::size(kFormats); ++i) {
    EXPECT_EQ(ReadBytes(tree_ / Numbered("_f", i)), results[i]);
  }
  if (!storeBefore.empty()) {
    EXPECT_EQ(ReadBytes(used), storeBefore) << "a store not used is not written either";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StoreFault,
    testing::Values(
        // Its folder can't be made: a file holds the name of one above it.
        FaultCase{.name = "Missing",
                  .reason = "cannot make the folder {dir}: Not a directory",
                  .needsRoot = false,
                  .damage =
                      [](const fs::path& store, std::shared_ptr<void>&) {
                        WriteBytes(store.parent_path() / "plain", {'x'});
                      },
                  .redirect =
                      [](const fs::path& store) {
                        return store.parent_path() / "plain" / "sub" / "results.sqlite";
                      }},
        FaultCase{.name = "Unreadable",
                  .reason = "it is unreadable",
                  .needsRoot = false,
                  .damage = [](const fs::path& store,
                               std::shared_ptr<void>&) { chmod(store.c_str(), 0200); },
                  .redirect = nullptr},
        FaultCase{.name = "ReadOnly",
                  .reason = "it is read-only",
                  .needsRoot = false,
                  .damage = [](const fs::path& store,
                               std::shared_ptr<void>&) { chmod(store.c_str(), 0400); },
                  .redirect = nullptr},
        FaultCase{.name = "LockedPastTheTimeout",
                  .reason = "database is locked",
                  .needsRoot = false,
                  .damage = HoldExclusively,
                  .redirect = nullptr},
        FaultCase{.name = "HeaderOverwritten",
                  .reason = "file is not a database",
                  .needsRoot = false,
                  .damage = [](const fs::path& store,
                               std::shared_ptr<void>&) { Overwrite(store, 0, 16); },
                  .redirect = nullptr},
        // The table's cell pointers past the second: the first cells still read, so a build that
        // skipped the check would still find files done in a store it can't trust.
        FaultCase{.name = "CellsOverwritten",
                  .reason = "it is corrupt (On tree page 2 cell ",
                  .needsRoot = false,
                  .damage = [](const fs::path& store,
                               std::shared_ptr<void>&) { Overwrite(store, 4096 + 8 + 6, 4); },
                  .redirect = nullptr},
        FaultCase{.name = "OwnedByAnotherUser",
                  .reason = "{} belongs to another user",
                  .needsRoot = true,
                  .damage = [](const fs::path& store,
                               std::shared_ptr<void>&) { chown(store.c_str(), kStranger, -1); },
                  .redirect = nullptr},
        FaultCase{.name = "FolderOfAnotherUser",
                  .reason = "its folder belongs to another user",
                  .needsRoot = true,
                  .damage =
                      [](const fs::path& store, std::shared_ptr<void>&) {
                        chown(store.parent_path().c_str(), kStranger, -1);
                      },
                  .redirect = nullptr},
        FaultCase{
            .name = "FolderWritableByOthers",
            .reason = "its folder can be written by other users",
            .needsRoot = false,
            .damage = [](const fs::path& store,
                         std::shared_ptr<void>&) { chmod(store.parent_path().c_str(), 0777); },
            .redirect = nullptr},
        FaultCase{.name = "JournalOfAnotherUser",
                  .reason = "{}-wal belongs to another user",
                  .needsRoot = true,
                  .damage =
                      [](const fs::path& store, std::shared_ptr<void>&) {
                        WriteBytes(store.string() + "-wal", {});
                        chown((store.string() + "-wal").c_str(), kStranger, -1);
                      },
                  .redirect = nullptr},
        FaultCase{
            .name = "ALinkToAStore",
            .reason = "{} is not a regular file",
            .needsRoot = false,
            .damage =
                [](const fs::path& store, std::shared_ptr<void>&) {
                  fs::create_symlink(store, store.parent_path() / "link.sqlite");
                },
            .redirect = [](const fs::path& store) { return store.parent_path() / "link.sqlite"; }},
        FaultCase{
            .name = "AnotherProgramsDatabase",
            .reason = "not a Pelagor result store",
            .needsRoot = false,
            .damage =
                [](const fs::path& store, std::shared_ptr<void>&) {
                  MakeDatabase(store.parent_path() / "notes.sqlite",
                               "CREATE TABLE notes (text TEXT);"
                               "INSERT INTO notes VALUES ('keep me')");
                },
            .redirect = [](const fs::path& store) { return store.parent_path() / "notes.sqlite"; }},
        FaultCase{
            .name = "ANewerLayout",
            .reason = "a store of another version of Pelagor (layout 2)",
            .needsRoot = false,
            .damage = [](const fs::path& store,
                         std::shared_ptr<void>&) { MakeDatabase(store, "PRAGMA user_version=2"); },
            .redirect = nullptr}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// A full disk under the store (here a file-size limit, which the WAL journal passes after a few
// records) loses records only: it is named once, every file is rewritten, and the store stays
// sound for the next run, which finds the files recorded before the fault done.
TEST_F(ResultStoreTest, AFullDiskLosesOnlyTheRecords) {
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) {
    WriteBytes(tree_ / Numbered("g", 100 + i),
               testpng::SimplePng(kFormats[i % std::size(kFormats)], 50 + i));
  }
  const fs::path store = work_ / "store" / "results.sqlite";
  const std::string cache = "--cache " + Quoted(store) + " ";
  // 40 KiB (80 blocks of 512 bytes in sh; 80 KiB where sh is bash counts in KiB): the store's
  // file and its shared-memory index fit, the journal fills after 9 records (19 in bash).
  const Result full = Run("--no-backup -t 1 " + cache + ".", "ulimit -f 80 &&");
  EXPECT_EQ(full.status, 0);
  // SQLite names a full disk (ENOSPC) "database or disk is full"; the limit's EFBIG, "disk I/O
  // error".
  const std::string named = "pelagor: result store " + store.string() + ": ";
  const std::string end = "; going on without it\n";
  EXPECT_TRUE(full.err == named + "database or disk is full" + end ||
              full.err == named + "disk I/O error" + end)
      << full.err;
  int rewritten = 0;
  for (const std::string& line : full.out) rewritten += line.rfind("压缩文件完毕。", 0) == 0;
  EXPECT_EQ(rewritten, kFiles);

  const Result after = Run(cache + "--check .");
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.err, "");
  int done = 0;
  for (const std::string& line : after.out) done += line == messages::kAlreadyDone;
  EXPECT_GT(done, 0);
  EXPECT_LT(done, kFiles);
  const Result last = Run(cache + "--check .");
  done = 0;
  for (const std::string& line : last.out) done += line == messages::kAlreadyDone;
  EXPECT_EQ(done, kFiles);
}

// Two processes share one store over two trees at once (half of the second tree holds the
// first's images, so both record the same results): both finish, every file is what pelagor
// writes, and no store problem is reported.
TEST_F(ResultStoreTest, TwoProcessesShareOneStore) {
  constexpr int kFiles = 40;
  for (const char* tree : {"a", "b"}) fs::create_directory(tree_ / tree);
  for (int i = 0; i < kFiles; ++i) {
    const auto format = kFormats[i % std::size(kFormats)];
    WriteBytes(tree_ / "a" / Numbered("p", i), testpng::SimplePng(format, i));
    WriteBytes(tree_ / "b" / Numbered("q", i),
               testpng::SimplePng(format, i % 2 == 0 ? i : 1000 + i));
  }
  fs::copy(tree_.path(), work_ / "reference", fs::copy_options::recursive);
  const fs::path store = work_ / "shared" / "results.sqlite";
  const std::string run = Quoted(PELAGOR_EXE) + " --no-backup -t 2 --cache " + Quoted(store);
  std::string both = "cd " + Quoted(tree_.path()) + " && { ";
  for (const char* tree : {"a", "b"}) {
    const std::string out = Quoted(work_ / (std::string(tree) + ".out"));
    const std::string err = Quoted(work_ / (std::string(tree) + ".err"));
    both += "{ " + run + " " + tree + " >" + out + " 2>" + err + "; echo $? >" +
            Quoted(work_ / (std::string(tree) + ".status")) + "; } & ";
  }
  both += "wait; }";
  ASSERT_EQ(std::system(both.c_str()), 0);
  for (const char* tree : {"a", "b"}) {
    std::ifstream status(work_ / (std::string(tree) + ".status"));
    int code = -1;
    status >> code;
    EXPECT_EQ(code, 0) << tree;
    std::stringstream err;
    err << std::ifstream(work_ / (std::string(tree) + ".err")).rdbuf();
    EXPECT_EQ(err.str(), "") << tree;
  }
  const std::string reference = "cd " + Quoted(work_ / "reference") + " && " + Quoted(PELAGOR_EXE) +
                                " --no-backup --no-cache a b >/dev/null";
  ASSERT_EQ(std::system(reference.c_str()), 0);
  for (const auto& entry : fs::recursive_directory_iterator(work_ / "reference")) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = entry.path().lexically_relative(work_ / "reference");
    EXPECT_EQ(ReadBytes(tree_ / relative), ReadBytes(entry.path())) << relative;
  }
  const Result again = Run("--cache " + Quoted(store) + " --check a b");
  EXPECT_EQ(again.status, 0) << again.err;
  int done = 0;
  for (const std::string& line : again.out) done += line == messages::kAlreadyDone;
  EXPECT_EQ(done, 2 * kFiles);
}
