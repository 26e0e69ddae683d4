// The pelagor command against the file system as other programs and users leave it: a file that
// another program rewrites while pelagor recompresses it, and a rewrite by a user who shares the
// file through its group (or who may only read it, so that no hard link is allowed).
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <acl/libacl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "report/messages.h"
#include "tests/own_result_store.h"
#include "tests/sanitized.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;
using testpng::Bytes;
using Lines = std::vector<std::string>;

namespace {

// "p7.png" (built by appending: GCC 12 warns on "literal" + string).
std::string FileName(int i) {
  std::string name = "p";
  name += std::to_string(i);
  name += ".png";
  return name;
}

// Who the child runs as; none: as the test itself.
struct User {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};

// The command where any user can run it: the build may lie in a folder other users can't enter
// (root's home, say), so they get a copy in a temporary folder of its own.
const std::string& CommandForAnyUser() {
  static const TempFolder folder;
  static const std::string copy = [] {
    const fs::path command = folder / "pelagor";
    fs::copy_file(PELAGOR_EXE, command);
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
    return command.string();
  }();
  return copy;
}

// What the child is started with beyond its arguments.
struct Start {
  int ignoredSignal = 0;                      // ignored from the start, as nohup does
  rlim_t fileSizeLimit = RLIM_INFINITY;       // ulimit -f, in bytes
  std::vector<std::string> environment = {};  // "NAME=value" added to the test's own
};

// pelagor running with standard output on a pipe, read line by line as the lines come. A run that
// hangs is ended by SIGALRM after `watchdog` seconds, so that a test fails instead of waiting.
class Pelagor {
 public:
  Pelagor(const std::vector<std::string>& args, const std::optional<User>& user = std::nullopt,
          unsigned watchdog = 600, Start start = {}) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    std::vector<std::string> argv = {user ? CommandForAnyUser() : std::string(PELAGOR_EXE)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    // Another user gets a result store of its own too: a folder it owns in the test's.
    if (user) {
      const fs::path cache = TestCacheHome() / ("user-" + std::to_string(user->uid));
      fs::create_directories(cache);
      EXPECT_EQ(chown(cache.c_str(), user->uid, user->gid), 0);
      EXPECT_EQ(chmod(cache.c_str(), 0700), 0);
      setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    }
    pid_ = fork();
    if (pid_ == 0) {  // only async-signal-safe calls from here on
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      if (user && (setgroups(user->groups.size(), user->groups.data()) != 0 ||
                   setgid(user->gid) != 0 || setuid(user->uid) != 0)) {
        _exit(120);
      }
      for (std::string& variable : start.environment) putenv(variable.data());
      if (start.ignoredSignal != 0) signal(start.ignoredSignal, SIG_IGN);
      const rlimit size{start.fileSizeLimit, start.fileSizeLimit};
      if (start.fileSizeLimit != RLIM_INFINITY && setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(122);
      alarm(watchdog);  // kept across execv
      execv(pointers[0], pointers.data());
      _exit(121);
    }
    if (user) setenv("XDG_CACHE_HOME", TestCacheHome().c_str(), 1);
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
  }
  Pelagor(const Pelagor&) = delete;
  Pelagor& operator=(const Pelagor&) = delete;
  ~Pelagor() {
    if (out_ != nullptr) std::fclose(out_);
  }

  // The next line of standard output; false at its end.
  bool NextLine(std::string& line) {
    line.clear();
    for (int c; (c = std::fgetc(out_)) != EOF;) {
      if (c == '\n') return true;
      line.push_back(static_cast<char>(c));
    }
    return !line.empty();
  }

  void Signal(int signal) { kill(pid_, signal); }

  // Reads the rest of the output and waits for the exit status: -1 when a signal ended it, which
  // is then in `signal`.
  int Finish(Lines& lines, int* signal = nullptr) {
    for (std::string line; NextLine(line);) lines.push_back(line);
    int status = 0;
    waitpid(pid_, &status, 0);
    if (signal != nullptr) *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  std::FILE* out_ = nullptr;
};

// An image whose recompression takes Zopfli seconds on one thread: noisy RGB, 1.5 MB of data.
const testpng::ImageFormat kSlow{1024, 512, 8, 2, 0};

enum class Change { InPlace, RenamedOver };

struct ChangeCase {
  const char* name;
  Change change;
  bool backup;
};

void PrintTo(const ChangeCase& c, std::ostream* out) {
  *out << c.name;
}

class ChangedFile : public testing::TestWithParam<ChangeCase> {
 protected:
  TempFolder folder_;
};

// The change is made once pelagor has said it starts recompressing: the file has been read, and
// Zopfli takes seconds more before the save begins.
TEST_P(ChangedFile, KeepsTheNewerContentAndFails) {
  const fs::path path = folder_ / "a.png";
  const Bytes original = testpng::SimplePng(kSlow, 3);
  WriteBytes(path, original);
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24));
  Bytes newer = testpng::SimplePng(kSlow, 4);
  newer.resize(original.size(), 0);  // the same size: only identity and times tell

  std::vector<std::string> args = {"--threads=1", path.string()};
  if (!GetParam().backup) args.insert(args.begin(), "--no-backup");
  Pelagor run(args);
  Lines lines;
  for (std::string line; run.NextLine(line);) {
    lines.push_back(line);
    if (line == messages::kAboutToRecompress) break;
  }
  ASSERT_EQ(lines, (Lines{path.string(), messages::kAboutToRecompress}));
  if (GetParam().change == Change::InPlace) {
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    std::fwrite(newer.data(), 1, newer.size(), file);
    std::fclose(file);
  } else {
    WriteBytes(folder_ / "a.png.new", newer);
    fs::rename(folder_ / "a.png.new", path);
  }

  EXPECT_EQ(run.Finish(lines), 1);
  EXPECT_EQ(lines, (Lines{path.string(), messages::kAboutToRecompress, messages::kSaveFailed, "",
                          messages::kAllDone, ""}));
  EXPECT_EQ(ReadBytes(path), newer);
  EXPECT_EQ(folder_.Names(), std::set<std::string>{"a.png"});
}

INSTANTIATE_TEST_SUITE_P(
    ByTheRealCommand, ChangedFile,
    testing::Values(
        ChangeCase{.name = "InPlaceWithBackup", .change = Change::InPlace, .backup = true},
        ChangeCase{.name = "RenamedOverWithBackup", .change = Change::RenamedOver, .backup = true},
        ChangeCase{
            .name = "RenamedOverWithoutBackup", .change = Change::RenamedOver, .backup = false}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// Ctrl-C, a closed terminal or kill mid-run: the process ends by that signal (a shell shows 128
// + the signal), the original stays whole and nothing is left beside it.
class Interrupted : public testing::TestWithParam<int> {
 protected:
  TempFolder folder_;
};

TEST_P(Interrupted, EndsByTheSignalAndLeavesTheFolderAsItWas) {
  const fs::path path = folder_ / "a.png";
  const Bytes original = testpng::SimplePng(kSlow, 3);
  WriteBytes(path, original);
  Pelagor run({"--threads=1", path.string()});
  std::string line;
  while (run.NextLine(line) && line != messages::kAboutToRecompress) {
  }
  ASSERT_EQ(line, messages::kAboutToRecompress);
  run.Signal(GetParam());
  Lines lines;
  int signal = 0;
  EXPECT_EQ(run.Finish(lines, &signal), -1);
  EXPECT_EQ(signal, GetParam());
  EXPECT_EQ(ReadBytes(path), original);
  EXPECT_EQ(folder_.Names(), std::set<std::string>{"a.png"});
}

INSTANTIATE_TEST_SUITE_P(ByTheRealCommand, Interrupted, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

// Started ignoring a signal (nohup, a shell's background job), the run goes on through it.
TEST_P(Interrupted, ASignalIgnoredAtStartStaysIgnored) {
  const fs::path path = folder_ / "a.png";
  const Bytes original = testpng::SimplePng({256, 256, 8, 2, 0}, 3);
  WriteBytes(path, original);
  Pelagor run({"--threads=1", "--no-backup", path.string()}, std::nullopt, 600,
              Start{.ignoredSignal = GetParam()});
  std::string line;
  while (run.NextLine(line) && line != messages::kAboutToRecompress) {
  }
  ASSERT_EQ(line, messages::kAboutToRecompress);
  run.Signal(GetParam());
  Lines lines;
  int signal = 0;
  EXPECT_EQ(run.Finish(lines, &signal), 0) << "signal " << signal;
  EXPECT_TRUE(testpng::SameImage(ReadBytes(path), original));
  EXPECT_EQ(folder_.Names(), std::set<std::string>{"a.png"});
}

// The temporary files and backups of the saves in flight, when many threads save at once: the
// signal comes as soon as a temporary file exists. Every file is then either untouched with no
// backup beside it, or rewritten with its backup; no temporary file is left.
TEST(InterruptedWhileSaving, LeavesEachFileWholeAndNoDebrisAtEightThreads) {
  TempFolder folder;
  constexpr int kFiles = 24;
  std::vector<Bytes> originals;
  for (int i = 0; i < kFiles; ++i) {
    originals.push_back(testpng::SimplePng({48, 48, 8, 2, 0}, 300 + i));
    WriteBytes(folder / FileName(i), originals.back());
  }
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, folder.path().c_str(), IN_CREATE), 0);
  Pelagor run({"--threads=8", folder.path().string()});
  for (bool seen = false; !seen;) {
    alignas(inotify_event) char events[4096];
    const ssize_t got = read(watch, events, sizeof events);
    ASSERT_GT(got, 0);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0 && std::string_view(event->name).ends_with(".tmp")) seen = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  close(watch);
  run.Signal(SIGINT);
  Lines lines;
  int signal = 0;
  run.Finish(lines, &signal);
  EXPECT_EQ(signal, SIGINT);
  std::set<std::string> expected;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = FileName(i);
    expected.insert(name);
    const Bytes now = ReadBytes(folder / name);
    if (now == originals[i]) continue;
    EXPECT_TRUE(testpng::SameImage(now, originals[i])) << name;
    const std::string backup = std::string("_").append(name);
    EXPECT_EQ(ReadBytes(folder / backup), originals[i]) << backup;
    expected.insert(backup);
  }
  EXPECT_EQ(folder.Names(), expected);
}

// An interruption at one chosen moment of a save, made to happen there by a library preloaded
// into the command (interrupt_shim.c).
struct ChosenMomentCase {
  const char* name;
  const char* moment;  // PELAGOR_SHIM
  bool decoy;          // another program's file takes the temporary name just before the create
};

void PrintTo(const ChosenMomentCase& c, std::ostream* out) {
  *out << c.name;
}

class InterruptedAtAChosenMoment : public testing::TestWithParam<ChosenMomentCase> {
 protected:
  TempFolder folder_;
};

TEST_P(InterruptedAtAChosenMoment, RemovesWhatIsTheRunsOwnAndNothingElse) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's runtime must be the first library loaded";
  const fs::path path = folder_ / "a.png";
  const Bytes original = testpng::SimplePng({16, 16, 8, 2, 0}, 3);
  WriteBytes(path, original);
  std::string shim = "PELAGOR_SHIM=";
  shim += GetParam().moment;
  Pelagor run({"--threads=1", path.string()}, std::nullopt, 60,
              Start{.environment = {std::string("LD_PRELOAD=") + INTERRUPT_SHIM, shim}});
  Lines lines;
  int signal = 0;
  EXPECT_EQ(run.Finish(lines, &signal), -1);
  EXPECT_EQ(signal, SIGINT);
  EXPECT_EQ(ReadBytes(path), original);
  std::set<std::string> names = folder_.Names();
  EXPECT_EQ(names.erase("a.png"), 1u);
  if (GetParam().decoy) {
    ASSERT_EQ(names.size(), 1u) << "the other program's file under the temporary name";
    EXPECT_TRUE(names.begin()->ends_with(".tmp")) << *names.begin();
    EXPECT_EQ(ReadBytes(folder_ / *names.begin()), (Bytes{'d', 'e', 'c', 'o', 'y'}));
  } else {
    EXPECT_EQ(names, std::set<std::string>{}) << "a backup or temporary file left";
  }
}

INSTANTIATE_TEST_SUITE_P(
    ByTheRealCommand, InterruptedAtAChosenMoment,
    testing::Values(ChosenMomentCase{.name = "AnotherProgramsFileUnderTheTemporaryName",
                                     .moment = "decoy",
                                     .decoy = true},
                    ChosenMomentCase{
                        .name = "AfterTheBackupBeforeTheMove", .moment = "backup", .decoy = false}),
    [](const testing::TestParamInfo<ChosenMomentCase>& info) {
      return std::string(info.param.name);
    });

// A file-size limit (ulimit -f) smaller than one result: that write fails, the file gets
// "保存文件失败。" and stays as it was, and the batch goes on; the limit never ends the run.
TEST(FileSizeLimit, FailsTheFileThatOutgrowsItAndTheBatchGoesOn) {
  TempFolder folder;
  const Bytes large = testpng::SimplePng({96, 96, 8, 2, 0}, 7);
  const Bytes small = testpng::SimplePng({4, 4, 8, 2, 0}, 8);
  WriteBytes(folder / "a.png", large);
  WriteBytes(folder / "b.png", small);
  Pelagor run(
      {"--threads=1", "--no-backup", (folder / "a.png").string(), (folder / "b.png").string()},
      std::nullopt, 600, Start{.fileSizeLimit = 4096});
  Lines lines;
  int signal = 0;
  EXPECT_EQ(run.Finish(lines, &signal), 1) << "signal " << signal;
  ASSERT_EQ(lines.size(), 10u) << testing::PrintToString(lines);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 4),
            (Lines{(folder / "a.png").string(), messages::kAboutToRecompress, messages::kSaveFailed,
                   ""}));
  EXPECT_EQ(lines[4], (folder / "b.png").string());
  EXPECT_EQ(ReadBytes(folder / "a.png"), large);
  EXPECT_TRUE(testpng::SameImage(ReadBytes(folder / "b.png"), small));
  EXPECT_EQ(folder.Names(), (std::set<std::string>{"a.png", "b.png"}));
}

// A rewrite by another user, who reaches the file through its group or only reads it.
struct UserCase {
  const char* name;
  std::vector<gid_t> groups;  // the user's supplementary groups
  mode_t mode;                // the shared file's bits
  gid_t groupAfter;           // the rewritten file's group
  mode_t modeAfter;           // its bits: no group but the file's own may gain access
  bool backupIsALink;         // protected hard links refuse a link to a file one can't write
};

void PrintTo(const UserCase& c, std::ostream* out) {
  *out << c.name;
}

constexpr uid_t kOwner = 4242, kUser = 4646;
constexpr gid_t kTeam = 4343, kUsersOwnGroup = 4747;

class AnotherUser : public testing::TestWithParam<UserCase> {
 protected:
  TempFolder folder_;
};

TEST_P(AnotherUser, RewritesWithTheBitsAndTheGroupItMayKeep) {
  if (geteuid() != 0) GTEST_SKIP() << "running as other users needs root";
  const UserCase& c = GetParam();
  const fs::path shared = folder_ / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(chmod(folder_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);  // anyone may add and rename files here
  const fs::path path = shared / "a.png";
  const Bytes original = testpng::SimplePng({40, 30, 8, 2, 0}, 5);
  WriteBytes(path, original);
  ASSERT_EQ(chown(path.c_str(), kOwner, kTeam), 0);
  ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);

  Pelagor run({path.string()}, User{kUser, kUsersOwnGroup, c.groups});
  Lines lines;
  ASSERT_EQ(run.Finish(lines), 0) << testing::PrintToString(lines);

  struct stat after, backup;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_gid, c.groupAfter);
  EXPECT_EQ(after.st_mode & 07777, c.modeAfter);
  EXPECT_NE(ReadBytes(path), original);
  ASSERT_EQ(stat((shared / "_a.png").c_str(), &backup), 0);
  EXPECT_EQ(ReadBytes(shared / "_a.png"), original);
  EXPECT_EQ(backup.st_ino == before.st_ino, c.backupIsALink);
  EXPECT_EQ(backup.st_mode & 07777, c.backupIsALink ? c.mode : c.modeAfter);
}

INSTANTIATE_TEST_SUITE_P(ByTheRealCommand, AnotherUser,
                         testing::Values(UserCase{.name = "MemberOfTheFilesGroup",
                                                  .groups = {kTeam},
                                                  .mode = 0660,
                                                  .groupAfter = kTeam,
                                                  .modeAfter = 0660,
                                                  .backupIsALink = true},
                                         UserCase{.name = "ReaderOutsideTheGroup",
                                                  .groups = {},
                                                  .mode = 0664,
                                                  .groupAfter = kUsersOwnGroup,
                                                  .modeAfter = 0644,
                                                  .backupIsALink = false}),
                         [](const testing::TestParamInfo<UserCase>& info) {
                           return std::string(info.param.name);
                         });

// A file shared through an ACL (a named user besides the owner's group), rewritten by a reader who
// is no member of the file's group: the new file can't have that group, so the same ACL would
// mean something else. The file is not replaced: "保存文件失败。", untouched, nothing beside it.
TEST(AccessAcl, ThatCantBeMadeTheSameLeavesTheFileAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  TempFolder folder;
  ASSERT_EQ(chmod(folder.path().c_str(), 0777), 0);
  const fs::path path = folder / "a.png";
  const Bytes original = testpng::SimplePng({40, 30, 8, 2, 0}, 5);
  WriteBytes(path, original);
  ASSERT_EQ(chown(path.c_str(), kOwner, kTeam), 0);
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  const char* text = "u::rw-,u:4949:rw-,g::r--,m::rw-,o::r--";
  acl_t acl = acl_from_text(text);
  ASSERT_NE(acl, nullptr);
  ASSERT_EQ(acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl), 0);
  acl_free(acl);

  Pelagor run({"--no-backup", path.string()}, User{kUser, kUsersOwnGroup, {}});
  Lines lines;
  EXPECT_EQ(run.Finish(lines), 1);
  EXPECT_EQ(lines, (Lines{path.string(), messages::kAboutToRecompress, messages::kSaveFailed, "",
                          messages::kAllDone, ""}));
  EXPECT_EQ(ReadBytes(path), original);
  EXPECT_EQ(folder.Names(), std::set<std::string>{"a.png"});
}

// A folder the user may not list is named on standard error and fails the run, like a path that
// does not exist; the log is what the window shows for it.
TEST(UnlistableFolder, FailsTheRunAndIsLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  TempFolder folder;
  ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
  const fs::path locked = folder / "locked";
  fs::create_directory(locked);
  const Bytes png = testpng::SimplePng({8, 8, 8, 2, 0});
  WriteBytes(locked / "a.png", png);
  ASSERT_EQ(chmod(locked.c_str(), 0300), 0);  // may enter, may not list

  Pelagor run({locked.string()}, User{kUser, kUsersOwnGroup, {}});
  Lines lines;
  EXPECT_EQ(run.Finish(lines), 1);
  EXPECT_EQ(lines, (Lines{messages::kNoPngFound, "", messages::kAllDone, ""}));
  EXPECT_EQ(ReadBytes(locked / "a.png"), png);
}

// find -print0 output read as one line: the entry holds NULs, is refused (never cut at a NUL) and
// fails the run. Cut, the file's name and its backup name were one name to the system, and the
// file waited for itself: the run hung.
TEST(NulInAListedName, NeverHangsTheRun) {
  TempFolder folder;
  const Bytes png = testpng::SimplePng({8, 8, 8, 2, 0});
  for (const char* name : {"f.png", "g.png"}) WriteBytes(folder / name, png);
  std::string list = (folder / "g.png").string();
  list += '\0';
  list += (folder / "f.png").string();
  list += '\0';
  WriteBytes(folder / "list", Bytes(list.begin(), list.end()));
  for (const char* option : {"--dry-run", "--threads=2"}) {
    Pelagor run({option, "--files-from", (folder / "list").string()}, std::nullopt, 30);
    Lines out;
    int signal = 0;
    EXPECT_EQ(run.Finish(out, &signal), 1) << option << ": ended by signal " << signal;
    EXPECT_EQ(out, (Lines{messages::kNoPngFound, "", messages::kAllDone, ""}));
  }
  EXPECT_EQ(ReadBytes(folder / "f.png"), png);
  EXPECT_EQ(ReadBytes(folder / "g.png"), png);
  EXPECT_EQ(folder.Names(), (std::set<std::string>{"f.png", "g.png", "list"}));
}

}  // namespace

// Another user owns a folder in the tree being rewritten (in a sticky, world-writable folder, as
// /tmp is) and keeps exchanging two links in it: `sub`, given to pelagor, to a folder of its own,
// and `other`, to a folder it can't write. Each file is read, and saved, in the folder its path
// named when it was opened: a file of the other folder may be rewritten there, as it would be if
// named directly, but never gets another file's content, another owner or a stray file beside it.

class SwappedParent : public testing::TestWithParam<bool> {
 protected:
  TempFolder folder_;
};

TEST_P(SwappedParent, NeverRedirectsASaveIntoAnotherFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  constexpr uid_t kAttacker = 4848;
  constexpr int kFiles = 80;
  ASSERT_EQ(chmod(folder_.path().c_str(), 0755), 0);
  const fs::path shared = folder_ / "shared", other = folder_ / "other";
  fs::create_directory(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const fs::path x = shared / "x", own = shared / "own";
  fs::create_directory(x);
  fs::create_directory(own);
  fs::create_directory(other);
  std::vector<Bytes> others;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = FileName(i);
    others.push_back(testpng::SimplePng({24, 16, 8, 2, 0}, 1000 + i));
    WriteBytes(other / name, others.back());
    WriteBytes(own / name, testpng::SimplePng({24, 16, 8, 2, 0}, 2000 + i));
    ASSERT_EQ(chown((own / name).c_str(), kAttacker, kAttacker), 0);
  }
  fs::create_directory_symlink(own, x / "sub");
  fs::create_directory_symlink(other, x / "other");
  for (const fs::path& p : {x, own, x / "sub", x / "other"}) {
    ASSERT_EQ(lchown(p.c_str(), kAttacker, kAttacker), 0);
  }

  const pid_t flipper = fork();
  if (flipper == 0) {  // only async-signal-safe calls from here on
    if (setgroups(0, nullptr) != 0 || setgid(kAttacker) != 0 || setuid(kAttacker) != 0) _exit(120);
    const std::string sub = (x / "sub").string(), swapped = (x / "other").string();
    for (;;) renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swapped.c_str(), RENAME_EXCHANGE);
  }
  std::vector<std::string> args = {"--threads=2", (x / "sub").string()};
  if (!GetParam()) args.insert(args.begin(), "--no-backup");
  Pelagor run(args);
  Lines lines;
  run.Finish(lines);
  kill(flipper, SIGKILL);
  waitpid(flipper, nullptr, 0);

  // The folder the attacker can't write: each file its own image, root's, and nothing else there.
  std::set<std::string> expected;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = FileName(i);
    expected.insert(name);
    struct stat info;
    ASSERT_EQ(lstat((other / name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_uid, 0u) << name;
    EXPECT_TRUE(testpng::SameImage(ReadBytes(other / name), others[i])) << name;
    const std::string backup = std::string("_").append(name);
    if (fs::exists(other / backup)) {
      expected.insert(backup);
      EXPECT_EQ(ReadBytes(other / backup), others[i]) << backup;
    }
  }
  EXPECT_EQ(NamesIn(other), expected);
  for (const auto& entry : fs::directory_iterator(own)) {
    EXPECT_EQ(entry.path().extension(), ".png") << entry.path() << " left behind";
  }
}

INSTANTIATE_TEST_SUITE_P(ByTheRealCommand, SwappedParent, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WithBackups" : "WithoutBackups");
                         });

// Root walks a tree in which another user owns a folder, `u`, and has put links in it: to a folder
// and to a file only root may reach, and a real folder `d` that it keeps exchanging with a link to
// another root-only folder while the run goes on. The walk stays in the tree: it skips the links
// it finds and opens each file it found from the named folder without following a link below it,
// so nothing outside changes: no rewrite, no backup, no dropped chunk. With -L the links are
// followed, as the user asked.
class WalkedTree : public testing::TestWithParam<bool> {
 protected:
  static constexpr uid_t kWriter = 12345;
  static constexpr int kFiles = 40;

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "a folder of another user needs root";
    ASSERT_EQ(chmod(folder_.path().c_str(), 0755), 0);
    for (const char* name : {"outside", "secret", "tree", "tree/u", "tree/u/d"}) {
      fs::create_directory(folder_ / name);
    }
    ASSERT_EQ(chmod((folder_ / "outside").c_str(), 0700), 0);
    ASSERT_EQ(chmod((folder_ / "secret").c_str(), 0700), 0);
    for (const char* name : {"outside/a.png", "outside/b.png"}) Keep(folder_ / name);
    for (int i = 0; i < kFiles; ++i) {
      Keep(folder_ / "secret" / FileName(i));
      WriteBytes(folder_ / "tree/u/d" / FileName(i), testpng::SimplePng({24, 16, 8, 2, 0}, i));
      ASSERT_EQ(chown((folder_ / "tree/u/d" / FileName(i)).c_str(), kWriter, kWriter), 0);
    }
    fs::create_directory_symlink(folder_ / "outside", folder_ / "tree/u/pics");
    fs::create_symlink(folder_ / "outside/b.png", folder_ / "tree/u/b.png");
    fs::create_directory_symlink(folder_ / "secret", folder_ / "tree/u/e");
    for (const char* name : {"tree/u", "tree/u/d", "tree/u/pics", "tree/u/b.png", "tree/u/e"}) {
      ASSERT_EQ(lchown((folder_ / name).c_str(), kWriter, kWriter), 0);
    }
  }

  void Keep(const fs::path& path) {
    kept_[path] = testpng::SimplePng({24, 16, 8, 2, 0}, static_cast<int>(kept_.size()) + 100);
    WriteBytes(path, kept_[path]);
  }

  // Runs pelagor over the tree, while the writer exchanges `d` and the link `e` when `swap`.
  void RunOverTheTree(const std::vector<std::string>& options, bool swap) {
    const pid_t swapper = swap ? fork() : -1;
    if (swapper == 0) {  // only async-signal-safe calls from here on
      if (setgroups(0, nullptr) != 0 || setgid(kWriter) != 0 || setuid(kWriter) != 0) _exit(120);
      const std::string d = (folder_ / "tree/u/d").string(), e = (folder_ / "tree/u/e").string();
      for (;;) renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, e.c_str(), RENAME_EXCHANGE);
    }
    std::vector<std::string> args = options;
    args.push_back("--threads=2");
    args.push_back((folder_ / "tree").string());
    Pelagor run(args);
    run.Finish(lines_);
    if (swapper > 0) {
      kill(swapper, SIGKILL);
      waitpid(swapper, nullptr, 0);
    }
  }

  TempFolder folder_;
  std::map<fs::path, Bytes> kept_;  // the files outside the tree, as they were made
  Lines lines_;
};

TEST_P(WalkedTree, ChangesNothingOutsideTheTree) {
  RunOverTheTree(GetParam() ? Lines{} : Lines{"--no-backup"}, true);
  for (const auto& [path, bytes] : kept_) EXPECT_EQ(ReadBytes(path), bytes) << path;
  std::set<std::string> secret;
  for (int i = 0; i < kFiles; ++i) secret.insert(FileName(i));
  EXPECT_EQ(NamesIn(folder_ / "outside"), (std::set<std::string>{"a.png", "b.png"}));
  EXPECT_EQ(NamesIn(folder_ / "secret"), secret);
  for (const std::string& line : lines_) {
    EXPECT_EQ(line.find("pics"), std::string::npos) << line;
    EXPECT_NE(line, (folder_ / "tree/u/b.png").string());
  }
}

INSTANTIATE_TEST_SUITE_P(ByTheRealCommand, WalkedTree, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WithBackups" : "WithoutBackups");
                         });

TEST_F(WalkedTree, FollowsTheLinksWhenAsked) {
  RunOverTheTree({"-L"}, false);
  for (const char* name : {"outside/a.png", "outside/b.png"}) {
    EXPECT_NE(ReadBytes(folder_ / name), kept_[folder_ / name]) << name;
    EXPECT_TRUE(testpng::SameImage(ReadBytes(folder_ / name), kept_[folder_ / name])) << name;
  }
  EXPECT_EQ(NamesIn(folder_ / "outside"),
            (std::set<std::string>{"_a.png", "_b.png", "a.png", "b.png"}));
}
