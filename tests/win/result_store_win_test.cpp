// The console's result store as the Windows build runs it: SHA-256 from the CNG, the program's
// own digest, the default place under %LOCALAPPDATA%, a store that remembers across opens and
// forgets under another recipe, names past the classic limit and outside ASCII, and the places
// it must refuse, each named once.
#include <windows.h>
// The test framework, SQLite and the security calls after windows.h, as in the other Windows
// suites.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "file/options.h"
#include "file/recipe.h"
#include "file/result_store.h"
#include "file/sha256.h"
#include "platform/long_path_win.h"
#include "platform/utf16.h"
#include "report/messages.h"
#include "tests/pixel_png.h"
#include "tests/run_file.h"
#include "tests/table_case.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;
using testpng::Bytes;

namespace {

const Bytes kFile = {0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5, 6, 7, 8};
constexpr char kRecipe[] = "program=test\nversion=1\n";

// A store at `path` and every problem it named.
struct Opened {
  std::unique_ptr<ResultStore> store;
  std::vector<std::string> problems;
};

Opened OpenStore(const fs::path& path, std::string_view recipe = kRecipe) {
  Opened opened;
  opened.store = ResultStore::Open(
      path, recipe, [&opened](const std::string& text) { opened.problems.push_back(text); });
  return opened;
}

bool Exists(const fs::path& path) {
  return GetFileAttributesW(ExtendedLengthPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Runs `sql` on the SQLite database at `path` (made when missing), as another program would.
void RunSql(const fs::path& path, const char* sql) {
  sqlite3* database = nullptr;
  ASSERT_EQ(sqlite3_open(Utf16ToUtf8(path.native()).c_str(), &database), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(database, sql, nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(database);
  sqlite3_close(database);
}

std::string Hex(std::string_view text) {
  Sha256Digest digest;
  EXPECT_TRUE(Sha256Of({BytesOf(text)}, digest));
  return HexOf(digest);
}

}  // namespace

// The CNG's SHA-256 gives the standard's digests, also over a message handed over in parts.
TEST(StoreSha256, GivesTheStandardDigests) {
  EXPECT_EQ(Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(Hex(twoBlocks), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  Sha256Digest parts;
  ASSERT_TRUE(Sha256Of({BytesOf(twoBlocks.substr(0, 5)), BytesOf(""), BytesOf(twoBlocks.substr(5))},
                       parts));
  EXPECT_EQ(HexOf(parts), Hex(twoBlocks));
}

// The program's digest is the SHA-256 of the very file the process runs.
TEST(StoreProgramDigest, IsTheDigestOfTheRunningFile) {
  std::wstring name(32768, L'\0');
  name.resize(GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size())));
  ASSERT_FALSE(name.empty());
  std::ifstream file(fs::path(name), std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(file), {}};
  ASSERT_GT(bytes.size(), 0u);
  std::string digest, why;
  ASSERT_TRUE(ProgramDigest(digest, why)) << why;
  EXPECT_EQ(digest, Hex(bytes));
}

// %LOCALAPPDATA%\pelagor\results.sqlite, its folder made by the first open.
TEST(StoreDefaultPath, IsUnderLocalAppData) {
  const TempFolder temp;
  const wchar_t* before = _wgetenv(L"LOCALAPPDATA");
  const std::wstring saved = before != nullptr ? before : L"";
  ASSERT_EQ(_wputenv_s(L"LOCALAPPDATA", temp.path().c_str()), 0);
  fs::path path;
  std::string why;
  const bool found = DefaultStorePath(path, why);
  _wputenv_s(L"LOCALAPPDATA", saved.c_str());
  ASSERT_TRUE(found) << why;
  EXPECT_EQ(path, temp.path() / L"pelagor" / L"results.sqlite");
  const Opened opened = OpenStore(path);
  ASSERT_TRUE(opened.store) << opened.problems.front();
  EXPECT_TRUE(Exists(path));
}

// Remembered across opens; a changed byte, other bytes or another recipe are not found. The
// folders are made, their names past the classic limit of 260 units and outside ASCII.
TEST(StoreRemembers, AcrossOpensUnderLongAndNonAsciiNames) {
  const TempFolder temp;
  fs::path folder = temp.path();
  // Past 260 UTF-16 units, and past SQLite's 1,040 UTF-8 bytes of a name in its default VFS.
  for (int i = 0; i < 4; ++i) folder /= std::wstring(100, L'长') + L"图片";
  const fs::path path = folder / L"结果.sqlite";
  ASSERT_GT(Utf16ToUtf8(path.native()).size(), 1100u);
  Bytes changed = kFile;
  changed.back() ^= 1;
  {
    const Opened opened = OpenStore(path);
    ASSERT_TRUE(opened.store) << opened.problems.front();
    EXPECT_FALSE(opened.store->Holds(kFile));
    opened.store->Remember(kFile);
    EXPECT_TRUE(opened.store->Holds(kFile));
    EXPECT_FALSE(opened.store->Holds(changed));
    // A second store on the same file (another process's, as parallel runs share one) sees it.
    const Opened other = OpenStore(path);
    ASSERT_TRUE(other.store) << other.problems.front();
    EXPECT_TRUE(other.store->Holds(kFile));
    other.store->Remember(changed);
    EXPECT_TRUE(opened.store->Holds(changed));
    EXPECT_TRUE(opened.problems.empty() && other.problems.empty());
  }
  EXPECT_TRUE(Exists(path));
  {
    const Opened again = OpenStore(path);
    ASSERT_TRUE(again.store) << again.problems.front();
    EXPECT_TRUE(again.store->Holds(kFile));
    EXPECT_FALSE(again.store->Holds(Bytes(kFile.begin(), kFile.end() - 1)));
  }
  const Opened otherRecipe = OpenStore(path, "program=test\nversion=2\n");
  ASSERT_TRUE(otherRecipe.store) << otherRecipe.problems.front();
  EXPECT_FALSE(otherRecipe.store->Holds(kFile));
  // The deep folders go with the extended-length names TempFolder may not take.
  for (const wchar_t* suffix : {L"", L"-wal", L"-shm", L"-journal"}) {
    DeleteFileW(ExtendedLengthPath(fs::path(path.native() + suffix)).c_str());
  }
  for (fs::path step = folder; step != temp.path(); step = step.parent_path()) {
    RemoveDirectoryW(ExtendedLengthPath(step).c_str());
  }
}

namespace {

// A place the store must not use: `spoil` makes it from the path the store would have.
struct RefusedCase {
  const char* name;
  std::function<void(const fs::path& store)> spoil;
  const char* reason;  // in the one problem named
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
  *out << c.name;
}

class StoreRefuses : public testing::TestWithParam<RefusedCase> {};

// A working store at `path`, holding kFile.
void MakeStore(const fs::path& path) {
  const Opened opened = OpenStore(path);
  ASSERT_TRUE(opened.store);
  opened.store->Remember(kFile);
}

// Gives `path` the access list or the owner `sddl` names ("D:..." or "O:..."). False when the
// system refuses.
bool SetSecurity(const fs::path& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    return false;
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL access = nullptr;
  PSID owner = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &access, &defaulted);
  GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
  const DWORD set = SetNamedSecurityInfoW(
      const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
      owner != nullptr ? OWNER_SECURITY_INFORMATION : DACL_SECURITY_INFORMATION, owner, nullptr,
      access, nullptr);
  LocalFree(descriptor);
  return set == ERROR_SUCCESS;
}

// Everyone may do anything with `path`.
void LetEveryoneWrite(const fs::path& path) {
  ASSERT_TRUE(SetSecurity(path, L"D:(A;;FA;;;WD)"));
}

// A working store with bytes past its header, in its table's pages, overwritten.
void CorruptStore(const fs::path& path) {
  {
    const Opened opened = OpenStore(path);
    ASSERT_TRUE(opened.store);
    for (std::uint8_t i = 0; i < 200; ++i) {
      Bytes file(kFile);
      file.push_back(i);
      opened.store->Remember(file);
    }
  }
  Bytes bytes = ReadBytes(path);
  ASSERT_GT(bytes.size(), 3000u);
  for (std::size_t i = 1200; i < bytes.size(); i += 7) bytes[i] ^= 0x5A;
  WriteBytes(path, bytes);
}

}  // namespace

TEST_P(StoreRefuses, NamingItOnce) {
  const RefusedCase& c = GetParam();
  const TempFolder temp;
  const fs::path path = temp / "store" / "results.sqlite";
  fs::create_directories(path.parent_path());
  c.spoil(path);
  if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure()) return;
  const Opened opened = OpenStore(path);
  EXPECT_FALSE(opened.store);
  ASSERT_EQ(opened.problems.size(), 1u);
  EXPECT_NE(opened.problems.front().find(c.reason), std::string::npos) << opened.problems.front();
  EXPECT_EQ(opened.problems.front().rfind(Utf16ToUtf8(path.native()), 0), 0u)
      << opened.problems.front();
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);  // for the clean-up
}

INSTANTIATE_TEST_SUITE_P(
    Table, StoreRefuses,
    testing::Values(
        RefusedCase{"ReadOnly",
                    [](const fs::path& store) {
                      MakeStore(store);
                      ASSERT_TRUE(SetFileAttributesW(store.c_str(), FILE_ATTRIBUTE_READONLY));
                    },
                    "it is read-only"},
        RefusedCase{"AFolderInItsPlace", [](const fs::path& store) { fs::create_directory(store); },
                    "is not a regular file"},
        RefusedCase{"AFolderInItsJournalsPlace",
                    [](const fs::path& store) {
                      MakeStore(store);
                      fs::create_directory(store.native() + L"-wal");
                    },
                    "-wal is not a regular file"},
        RefusedCase{"ALink",
                    [](const fs::path& store) {
                      MakeStore(store);
                      const fs::path target = store.parent_path() / "elsewhere.sqlite";
                      fs::rename(store, target);
                      if (!CreateSymbolicLinkW(store.c_str(), target.c_str(), 0)) {
                        GTEST_SKIP() << "no symbolic links here (error " << GetLastError() << ")";
                      }
                      // Windows shows a link as a reparse point; Wine 8 does not.
                      const DWORD attributes = GetFileAttributesW(store.c_str());
                      if (attributes == INVALID_FILE_ATTRIBUTES ||
                          (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                        GTEST_SKIP() << "this system does not show the link as a reparse point";
                      }
                    },
                    "is not a regular file"},
        RefusedCase{"TheFolderIsAFile",
                    [](const fs::path& store) {
                      fs::remove(store.parent_path());
                      WriteBytes(store.parent_path(), kFile);
                    },
                    "is not a folder"},
        RefusedCase{"AnotherProgramsDatabase",
                    [](const fs::path& store) { RunSql(store, "CREATE TABLE notes (text TEXT)"); },
                    "not a Pelagor result store"},
        RefusedCase{"ANewerLayout",
                    [](const fs::path& store) {
                      MakeStore(store);
                      RunSql(store, "PRAGMA user_version=2");
                    },
                    "another version of Pelagor (layout 2)"},
        RefusedCase{"NotADatabase",
                    [](const fs::path& store) { WriteBytes(store, Bytes(4096, 'x')); },
                    "not a database"},
        RefusedCase{"Corrupt", CorruptStore, ""},
        RefusedCase{"AFolderOthersMayWrite",
                    [](const fs::path& store) { LetEveryoneWrite(store.parent_path()); },
                    "its folder can be written by other users"},
        RefusedCase{"AFileOthersMayWrite",
                    [](const fs::path& store) {
                      MakeStore(store);
                      LetEveryoneWrite(store);
                    },
                    "results.sqlite can be written by other users"},
        RefusedCase{"AnotherUsersFile",
                    [](const fs::path& store) {
                      MakeStore(store);
                      if (!SetSecurity(store, L"O:S-1-5-21-1-2-3-1001")) {
                        GTEST_SKIP() << "no right to give a file away here";
                      }
                      PSID owner = nullptr;
                      PSECURITY_DESCRIPTOR descriptor = nullptr;
                      PSID stranger = nullptr;
                      ConvertStringSidToSidW(L"S-1-5-21-1-2-3-1001", &stranger);
                      GetNamedSecurityInfoW(store.c_str(), SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                            nullptr, &descriptor);
                      const bool given = owner != nullptr && EqualSid(owner, stranger);
                      LocalFree(descriptor);
                      LocalFree(stranger);
                      if (!given) GTEST_SKIP() << "this system keeps no owner but the user (Wine)";
                    },
                    "results.sqlite belongs to another user"}),
    table::CaseName());

namespace {

// A file through RecompressFile with the store, as the command runs it: the default rewrite is
// remembered once saved; -O may still find a smaller form of its own output, so a file is
// remembered only once -O leaves it equal, the run after.
struct ModeCase {
  const char* name;
  bool optimize;
  int rewritesBeforeDone;
};

void PrintTo(const ModeCase& c, std::ostream* out) {
  *out << c.name;
}

class StoreWithRecompressFile : public testing::TestWithParam<ModeCase> {
 protected:
  static void SetUpTestSuite() { FillZopfliOptions(); }
};

bool Logged(const Lines& lines, std::string_view line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

// Rewritten until remembered, then found done and left as it is; a file put back to other bytes
// is recompressed; a store opened under the other mode's recipe knows nothing of it.
TEST_P(StoreWithRecompressFile, RemembersWhatItWroteAndOnlyThat) {
  const ModeCase& c = GetParam();
  const TempFolder temp;
  const fs::path image = temp / "图片.png";
  // Stored without compression, so that both rewrites make it smaller.
  const Bytes original = testpng::PngOfSamples(
      {40, 30, 8, 2, 0}, [](auto x, auto y, unsigned c) { return (x * 5 + y * 3 + c * 40) % 256; },
      {}, {}, 0);
  WriteBytes(image, original);
  SaveChoices choices{.backup = false, .optimize = c.optimize};
  const Opened opened = OpenStore(temp / "results.sqlite", OutputRecipe("test", choices));
  ASSERT_TRUE(opened.store) << opened.problems.front();
  choices.known = opened.store->Known();

  for (int run = 0; run < c.rewritesBeforeDone; ++run) {
    const Lines lines = RunFile(image, choices);
    ASSERT_TRUE(std::any_of(lines.begin(), lines.end(), IsResultLine)) << "run " << run;
  }
  const Bytes written = ReadBytes(image);
  ASSERT_LT(written.size(), original.size());
  const fs::file_time_type writtenAt = fs::last_write_time(image);

  const Lines done = RunFile(image, choices);
  EXPECT_TRUE(Logged(done, messages::kAlreadyDone));
  EXPECT_FALSE(std::any_of(done.begin(), done.end(), IsResultLine));
  EXPECT_EQ(ReadBytes(image), written);
  EXPECT_EQ(fs::last_write_time(image), writtenAt);

  WriteBytes(image, original);
  const Lines again = RunFile(image, choices);
  EXPECT_FALSE(Logged(again, messages::kAlreadyDone));
  EXPECT_EQ(ReadBytes(image), written);

  SaveChoices other = choices;
  other.optimize = !c.optimize;
  const Opened otherMode = OpenStore(temp / "results.sqlite", OutputRecipe("test", other));
  ASSERT_TRUE(otherMode.store);
  EXPECT_FALSE(otherMode.store->Holds(written));
  EXPECT_TRUE(opened.problems.empty() && otherMode.problems.empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, StoreWithRecompressFile,
                         testing::Values(ModeCase{"Default", false, 1},
                                         ModeCase{"Optimize", true, 2}),
                         table::CaseName());
