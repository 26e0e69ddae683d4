// A save stays in the folder its file was read from when a link to a folder in the file's path is
// pointed elsewhere at any step: the file is named through "root\via\a.png", "via" leads to
// "tree", and at one step of the save (each step in turn, as a fault hook sees them) "via" is
// pointed at "outside", which holds a file of the same name. No file outside the tree may be
// changed or created at that step or any later one, and the save ends in the tree as it would
// have without the change.
//
// The link is a junction where the system makes them. Wine (8.0) refuses FSCTL_SET_REPARSE_POINT
// and makes no directory symbolic links (CreateSymbolicLinkW succeeds and creates nothing), so
// under Wine it is a Unix symbolic link, made and repointed by /bin/ln (Wine starts Unix programs):
// Wine's path lookup follows it as Windows follows a junction, and Wine's NtCreateFile with a
// RootDirectory opens relative to the folder's descriptor, so the test tells a step that resolves
// the path again from one that goes through the folder's handle.
//
// The folder itself can't be renamed by another program while it is held (the second test).
// Under Wine a Unix program still can (Wine's sharing rules bind Windows programs only), and Wine
// then carries out a rename, a hard link or a removal relative to a folder handle by the path it
// recorded when the folder was opened, so that case tells nothing of the save and is not tested.
#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "file/options.h"
#include "file/recompress_file.h"
#include "platform/fault_injection.h"
#include "report/messages.h"
#include "tests/png_builder.h"
#include "tests/run_file.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;
using testpng::Bytes;

namespace {

// A mount point's reparse data (REPARSE_DATA_BUFFER, MountPointReparseBuffer, of the DDK).
struct MountPointData {
  DWORD tag;
  WORD dataLength;
  WORD reserved;
  WORD substituteOffset;
  WORD substituteLength;
  WORD printOffset;
  WORD printLength;
  WCHAR names[2048];
};

// The folder identity `path` leads to (links followed), or {0, 0} when it can't be opened.
std::pair<DWORD, std::uint64_t> FolderIdentity(const fs::path& path) {
  const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {0, 0};
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!known) return {0, 0};
  return {info.dwVolumeSerialNumber,
          (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// A link to a folder that can be pointed elsewhere: a junction, or under Wine a Unix symbolic
// link (see the top of the file). Removed (not what it points to) when the object goes.
class FolderLink {
 public:
  FolderLink(fs::path link, const fs::path& target) : link_(std::move(link)) {
    fs::create_directory(link_);
    if (SetJunction(target)) {
      kind_ = "a junction";
      return;
    }
    fs::remove(link_);
    using UnixName = char*(CDECL*)(const wchar_t*);
    unixName_ = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unixName_ != nullptr && Point(target)) kind_ = "a Unix symbolic link (Wine)";
  }
  FolderLink(const FolderLink&) = delete;
  FolderLink& operator=(const FolderLink&) = delete;
  ~FolderLink() {
    if (unixName_ == nullptr) {
      RemoveDirectoryW(link_.c_str());  // the junction, not its target
    } else if (kind_ != nullptr) {
      RunUnix(L"/bin/rm", L"rm -f -- " + Quoted(UnixPath(link_)));
      WaitFor([&] { return GetFileAttributesW(link_.c_str()) == INVALID_FILE_ATTRIBUTES; });
    }
  }

  // What the link is, or null when none could be made.
  const char* kind() const { return kind_; }

  // Points the link at `target`; true once the link leads there.
  bool Point(const fs::path& target) {
    if (unixName_ == nullptr) return SetJunction(target);
    const std::string to = UnixPath(target), at = UnixPath(link_);
    if (to.empty() || at.empty()) return false;
    RunUnix(L"/bin/ln", L"ln -sfn -- " + Quoted(to) + L" " + Quoted(at));
    const auto wanted = FolderIdentity(target);
    return WaitFor([&] { return FolderIdentity(link_) == wanted; });
  }

 private:
  // The junction's target set (or replaced) through its reparse data.
  bool SetJunction(const fs::path& target) {
    const std::wstring print = fs::absolute(target).native();
    const std::wstring substitute = L"\\??\\" + print;
    MountPointData data = {};
    if (substitute.size() + print.size() + 2 > std::size(data.names)) return false;
    data.tag = IO_REPARSE_TAG_MOUNT_POINT;
    data.substituteLength = static_cast<WORD>(substitute.size() * sizeof(WCHAR));
    data.printOffset = static_cast<WORD>((substitute.size() + 1) * sizeof(WCHAR));
    data.printLength = static_cast<WORD>(print.size() * sizeof(WCHAR));
    std::memcpy(data.names, substitute.c_str(), data.substituteLength);
    std::memcpy(data.names + substitute.size() + 1, print.c_str(), data.printLength);
    data.dataLength = static_cast<WORD>(8 + (substitute.size() + print.size() + 2) * sizeof(WCHAR));
    const HANDLE handle =
        CreateFileW(link_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    DWORD returned = 0;
    const bool set = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, &data, 8 + data.dataLength,
                                     nullptr, 0, &returned, nullptr) != 0;
    CloseHandle(handle);
    return set;
  }

  std::string UnixPath(const fs::path& path) const {
    char* name = unixName_(fs::absolute(path).c_str());
    if (name == nullptr) return {};
    std::string text = name;
    HeapFree(GetProcessHeap(), 0, name);
    return text;
  }

  static std::wstring Quoted(const std::string& text) {
    return L"\"" + std::wstring(text.begin(), text.end()) + L"\"";
  }

  // Starts a Unix program; Wine gives no handle to wait on, so the caller waits for its effect.
  static void RunUnix(const wchar_t* program, std::wstring commandLine) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (CreateProcessW(program, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &process)) {
      if (process.hProcess != nullptr) CloseHandle(process.hProcess);
      if (process.hThread != nullptr) CloseHandle(process.hThread);
    }
  }

  template <typename Done>
  static bool WaitFor(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  fs::path link_;
  const char* kind_ = nullptr;
  char*(CDECL* unixName_)(const wchar_t*) = nullptr;
};

// Every file below `folder` with its bytes, and every folder (as an empty entry).
std::map<std::wstring, Bytes> Contents(const fs::path& folder) {
  std::map<std::wstring, Bytes> contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::wstring name = entry.path().lexically_relative(folder).native();
    contents[name] = entry.is_regular_file() ? ReadBytes(entry.path()) : Bytes{};
  }
  return contents;
}

std::set<std::wstring> TopNames(const fs::path& folder) {
  std::set<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

struct Variant {
  const char* name;
  bool backup;
  bool linksRefused;  // the backup is copied from memory
  bool replaceFails;  // the move into place fails after the link was pointed outside
};

void PrintTo(const Variant& variant, std::ostream* out) {
  *out << variant.name;
}

// One save, and what the fault hook saw of it.
struct SaveRun {
  const Variant* variant = nullptr;
  int repointAt = -1;  // the hook's call at which the link is pointed outside; -1: never
  FolderLink* link = nullptr;
  fs::path root, outside;
  std::map<std::wstring, Bytes> outsideBefore;
  std::set<std::wstring> rootBefore;

  int calls = 0;
  std::vector<FaultPoint> steps;
  bool pointed = false;
  std::string firstChange;  // the first step at which something outside had changed
};

SaveRun* g_run = nullptr;

bool RepointAtOneStep(FaultPoint point, const fs::path&, std::uint64_t) {
  SaveRun& run = *g_run;
  const int call = run.calls++;
  run.steps.push_back(point);
  if (run.pointed && run.firstChange.empty() &&
      (Contents(run.outside) != run.outsideBefore || TopNames(run.root) != run.rootBefore)) {
    run.firstChange =
        std::string("before call ") + std::to_string(call) + " (" + FaultPointName(point) + ")";
  }
  if (call == run.repointAt) run.pointed = run.link->Point(run.outside);
  if (point == FaultPoint::Link) return run.variant->linksRefused;
  return point == FaultPoint::Replace && run.variant->replaceFails;
}

class RepointedLink : public testing::TestWithParam<Variant> {
 protected:
  void SetUp() override { FillZopfliOptions(); }
  void TearDown() override { SetFaultHook(nullptr); }

  // One save of root\via\a.png with the link pointed outside at the hook's call `repointAt`.
  SaveRun Save(int repointAt) {
    TempFolder root;
    const fs::path tree = root.path() / "tree", outside = root.path() / "outside";
    fs::create_directory(tree);
    fs::create_directory(outside);
    WriteBytes(tree / "a.png", input_);
    WriteBytes(outside / "a.png", input_);  // the same bytes: only where it is tells them apart
    SaveRun run;
    run.variant = &GetParam();
    run.repointAt = repointAt;
    run.root = root.path();
    run.outside = outside;
    Lines lines;
    {
      FolderLink link(root.path() / "via", tree);
      if (link.kind() == nullptr) {
        ADD_FAILURE() << "no junction and no Wine: nothing to point elsewhere";
        return run;
      }
      kind_ = link.kind();
      run.link = &link;
      run.outsideBefore = Contents(outside);
      run.rootBefore = TopNames(root.path());
      g_run = &run;
      SetFaultHook(RepointAtOneStep);
      lines = RunFile(root.path() / "via" / "a.png",
                      SaveChoices{.backup = run.variant->backup, .keepTimes = true});
      SetFaultHook(nullptr);
      if (run.pointed && run.firstChange.empty() &&
          (Contents(outside) != run.outsideBefore || TopNames(root.path()) != run.rootBefore)) {
        run.firstChange = "after the save";
      }
    }
    const bool saved = !run.variant->replaceFails;
    if (repointAt >= 0) {
      EXPECT_TRUE(run.pointed) << "the link could not be pointed outside";
      EXPECT_EQ(run.firstChange, "") << "a file outside the tree changed";
      EXPECT_EQ(Contents(outside), run.outsideBefore);
    }
    EXPECT_EQ(lines.size(), 4u);
    if (lines.size() == 4) {
      if (saved) {
        EXPECT_TRUE(IsResultLine(lines[2])) << lines[2];
      } else {
        EXPECT_EQ(lines[2], messages::kSaveFailed);
      }
    }
    std::set<std::wstring> expected = {L"a.png"};
    if (saved && run.variant->backup) expected.insert(L"_a.png");
    EXPECT_EQ(TopNames(tree), expected) << "the save ends in the tree";
    if (saved) {
      EXPECT_TRUE(testpng::SameImage(ReadBytes(tree / "a.png"), input_));
      if (run.variant->backup) {
        EXPECT_EQ(ReadBytes(tree / "_a.png"), input_);
      }
    } else {
      EXPECT_EQ(ReadBytes(tree / "a.png"), input_);
    }
    return run;
  }

  const Bytes input_ = testpng::SimplePng({8, 8, 8, 2, 0}, 3);
  const char* kind_ = "";
};

// The steps of an undisturbed save, as the hook sees them; then the same save with the link
// pointed outside at each of those steps in turn.
TEST_P(RepointedLink, NothingOutsideTheTreeChangesAtAnyStep) {
  const SaveRun undisturbed = Save(-1);
  ASSERT_GT(undisturbed.calls, 0);
  std::string steps;
  for (const FaultPoint point : undisturbed.steps)
    steps += std::string(" ") + FaultPointName(point);
  std::printf("[ link ] %s; steps:%s\n", kind_, steps.c_str());
  for (int step = 0; step < undisturbed.calls; ++step) {
    SCOPED_TRACE(std::string("pointed outside at step ") + std::to_string(step) + " (" +
                 FaultPointName(undisturbed.steps[step]) + ")");
    const SaveRun run = Save(step);
    EXPECT_EQ(run.calls, undisturbed.calls) << "the same steps";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RepointedLink,
    testing::Values(
        Variant{
            .name = "LinkedBackup", .backup = true, .linksRefused = false, .replaceFails = false},
        Variant{
            .name = "CopiedBackup", .backup = true, .linksRefused = true, .replaceFails = false},
        Variant{.name = "NoBackup", .backup = false, .linksRefused = false, .replaceFails = false},
        Variant{.name = "LinkedBackupThenTheMoveFails",
                .backup = true,
                .linksRefused = false,
                .replaceFails = true},
        Variant{.name = "CopiedBackupThenTheMoveFails",
                .backup = true,
                .linksRefused = true,
                .replaceFails = true}),
    [](const testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

fs::path g_heldFolder;
std::vector<std::pair<FaultPoint, DWORD>> g_renameTries;

// Tries to rename the folder being saved in, and puts it back should that have worked.
bool RenameTheFolder(FaultPoint point, const fs::path&, std::uint64_t) {
  const fs::path moved = g_heldFolder.native() + L".moved";
  const bool renamed = MoveFileW(g_heldFolder.c_str(), moved.c_str()) != 0;
  g_renameTries.emplace_back(point, renamed ? ERROR_SUCCESS : GetLastError());
  if (renamed) MoveFileW(moved.c_str(), g_heldFolder.c_str());
  return false;
}

}  // namespace

// Another program's rename of the folder itself is refused at every step: the handle the save
// goes through is held without delete sharing.
TEST(HeldFolder, CannotBeRenamedAtAnyStep) {
  FillZopfliOptions();
  TempFolder root;
  g_heldFolder = root.path() / "tree";
  fs::create_directory(g_heldFolder);
  const Bytes input = testpng::SimplePng({8, 8, 8, 2, 0}, 3);
  WriteBytes(g_heldFolder / "a.png", input);
  g_renameTries.clear();
  SetFaultHook(RenameTheFolder);
  const Lines lines = RunFile(g_heldFolder / "a.png", SaveChoices{.keepTimes = true});
  SetFaultHook(nullptr);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(IsResultLine(lines[2])) << lines[2];
  EXPECT_GE(g_renameTries.size(), 10u);
  for (const auto& [point, error] : g_renameTries) {
    EXPECT_EQ(error, DWORD{ERROR_SHARING_VIOLATION}) << "at " << FaultPointName(point);
  }
  EXPECT_EQ(NamesIn(root.path()), (std::set<std::string>{"tree", "tree/_a.png", "tree/a.png"}));
}

// The folder walk: a link found in the tree is marked so the walk skips it, and a link put in the
// place of a folder the walk found, before its file is opened, is not followed; a path the user
// names is taken as named, link and all.
TEST(WalkedFolder, ALinkInPlaceOfAWalkedFolderIsNotFollowed) {
  TempFolder root;
  const fs::path tree = root / "tree", outside = root / "outside";
  fs::create_directories(tree / "sub");
  fs::create_directories(outside);
  WriteBytes(tree / "sub" / "a.png", testpng::SimplePng({4, 4, 8, 2, 0}));
  WriteBytes(outside / "a.png", testpng::SimplePng({4, 4, 8, 2, 0}));
  const FileLocation walked(tree / "sub" / "a.png", tree.native().size());
  EXPECT_TRUE(OpenWalkedFolderOf(walked));

  fs::remove_all(tree / "sub");
  FolderLink link(tree / "sub", outside);
  if (link.kind() == nullptr) GTEST_SKIP() << "no junction or link can be made here";
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(ListFolder(tree, entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].isLink) << link.kind();
  EXPECT_FALSE(OpenWalkedFolderOf(walked)) << link.kind();
  EXPECT_TRUE(OpenFolderOf(walked.path)) << link.kind();
}
