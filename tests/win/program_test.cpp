// pelagor.exe as a user starts it: with PNG paths on the command line, and with none. Reads the
// window of the other process through its controls, closes it with WM_CLOSE, and leaves a
// screenshot of the window after a batch in the build folder for a person to look at.
#include <windows.h>
// commctrl.h needs windows.h first.
#include <commctrl.h>
#include <gtest/gtest.h>

#include "recompress/messages.h"
#include "recompress/recompress_file.h"
#include "resources/resource.h"
#include "tests/png_builder.h"
#include "tests/temp_folder.h"
#include "tests/win/win_test_support.h"

namespace fs = std::filesystem;
using testpng::Bytes;
using wintest::ListLines;
using wintest::Wide;
using Lines = std::vector<std::wstring>;

namespace {

fs::path ProgramPath() {
  return wintest::ProgramFolder() / "pelagor.exe";
}

struct WindowSearch {
  DWORD process;
  HWND found;
};

BOOL CALLBACK MatchMainWindow(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<WindowSearch*>(data);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  wchar_t className[64] = {};
  GetClassNameW(window, className, 64);
  if (process == search->process && std::wstring(className) == L"#32770" &&
      GetDlgItem(window, IDC_LOG) != nullptr) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// One run of pelagor.exe; ends it with WM_CLOSE when the test has not.
class Program {
 public:
  explicit Program(const std::vector<fs::path>& arguments) {
    std::wstring commandLine = L"\"" + ProgramPath().native() + L"\"";
    for (const fs::path& argument : arguments) commandLine += L" \"" + argument.native() + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    started_ = CreateProcessW(ProgramPath().c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                              nullptr, nullptr, &startup, &process_) != 0;
    if (!started_) return;
    wintest::WaitFor([this] {
      WindowSearch search{process_.dwProcessId, nullptr};
      EnumWindows(MatchMainWindow, reinterpret_cast<LPARAM>(&search));
      window_ = search.found;
      return window_ != nullptr && IsWindowVisible(window_);
    });
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (!started_) return;
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
      if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
      if (WaitForSingleObject(process_.hProcess, 10000) == WAIT_TIMEOUT) {
        TerminateProcess(process_.hProcess, 1);
      }
    }
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }

  bool started() const { return started_; }
  HWND window() const { return window_; }
  HWND control(int id) const { return GetDlgItem(window_, id); }

  // Closes the window and returns the exit code, or -1 when the process did not end.
  long Close() {
    PostMessageW(window_, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process_.hProcess, 30000) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return static_cast<long>(code);
  }

 private:
  bool started_ = false;
  PROCESS_INFORMATION process_ = {};
  HWND window_ = nullptr;
};

}  // namespace

TEST(Program, StartedWithTwoPathsProcessesBothThenClosesWithCodeZero) {
  TempFolder folder;
  const fs::path a = folder / "a.png";
  const fs::path b = folder.path() / L"风景.png";
  const Bytes aBytes = testpng::SimplePng({32, 24, 8, 6, 0}, 11);
  const Bytes bBytes = testpng::SimplePng({30, 30, 2, 3, 0}, 12);
  WriteBytes(a, aBytes);
  WriteBytes(b, bBytes);

  Program program({a, b});
  ASSERT_TRUE(program.started());
  ASSERT_NE(program.window(), nullptr);
  HWND log = program.control(IDC_LOG);
  ASSERT_TRUE(wintest::WaitFor([&] { return wintest::BatchFinished(log); }));

  Lines expected;
  for (const auto& [path, before] : {std::pair{a, &aBytes}, std::pair{b, &bBytes}}) {
    expected.push_back(path.native());
    expected.push_back(Wide(messages::kAboutToRecompress));
    expected.push_back(Wide(ResultLine(static_cast<std::int64_t>(before->size()),
                                       static_cast<std::int64_t>(fs::file_size(path)))));
    expected.push_back(L"");
    EXPECT_EQ(ReadBytes(path.parent_path() / (L"_" + path.filename().native())), *before);
  }
  expected.push_back(Wide(messages::kAllDone));
  expected.push_back(L"");
  EXPECT_EQ(ListLines(log), expected);
  EXPECT_EQ(SendMessageW(program.control(IDC_PROGRESS), PBM_GETPOS, 0, 0), 2);

  // For a person to look at: the window as it stands after the batch.
  const fs::path shot = wintest::ProgramFolder().parent_path() / "pelagor-window.png";
  UpdateWindow(program.window());
  EXPECT_TRUE(wintest::SaveWindowPng(program.window(), shot)) << shot.string();

  EXPECT_EQ(program.Close(), 0);
}

TEST(Program, StartedWithoutPathsShowsAnEmptyLogTheBoxCheckedAndNoProgress) {
  Program program({});
  ASSERT_TRUE(program.started());
  ASSERT_NE(program.window(), nullptr);
  wchar_t caption[128] = {};
  GetWindowTextW(program.window(), caption, 128);
  EXPECT_EQ(std::wstring(caption), L"Pelagor v1.2 - https://pelagor.org");
  EXPECT_EQ(SendMessageW(program.control(IDC_LOG), LB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(SendMessageW(program.control(IDC_BACKUP), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(program.control(IDC_PROGRESS), PBM_GETPOS, 0, 0), 0);
  EXPECT_EQ(program.Close(), 0);
}

// The program's own resources: the icon group and the manifest.
TEST(Program, CarriesItsIconGroupAndManifest) {
  HMODULE module = LoadLibraryExW(ProgramPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  HRSRC group = FindResourceW(module, L"APPICON", MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_NE(group, nullptr);
  const auto* directory =
      static_cast<const std::uint8_t*>(LockResource(LoadResource(module, group)));
  // GRPICONDIR: reserved, type 1, count; then 14-byte entries.
  const auto word = [&](std::size_t at) { return directory[at] | directory[at + 1] << 8; };
  EXPECT_EQ(word(2), 1);
  ASSERT_EQ(word(4), 3);
  std::set<std::pair<int, int>> images;
  for (int i = 0; i < 3; ++i) {
    const std::uint8_t* entry = directory + 6 + 14 * i;
    EXPECT_EQ(entry[0], entry[1]) << "square";
    images.insert({entry[0], entry[6] | entry[7] << 8});
  }
  EXPECT_EQ(images, (std::set<std::pair<int, int>>{{16, 32}, {32, 32}, {48, 32}}));

  HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(manifest, nullptr);
  const std::string text(static_cast<const char*>(LockResource(LoadResource(module, manifest))),
                         SizeofResource(module, manifest));
  for (const char* part : {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                           "level=\"asInvoker\"", "uiAccess=\"false\""}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
  FreeLibrary(module);
}

// Closing the window while a file is being recompressed ends the program at once with code 0;
// the file under its own name stays whole (the original, or the complete new file).
TEST(Program, ClosedDuringABatchEndsWithoutTruncatingTheFile) {
  TempFolder folder;
  const fs::path big = folder / "big.png";
  const Bytes original = testpng::SimplePng({320, 320, 8, 2, 0}, 21);
  WriteBytes(big, original);

  Program program({big});
  ASSERT_TRUE(program.started());
  ASSERT_NE(program.window(), nullptr);
  HWND log = program.control(IDC_LOG);
  ASSERT_TRUE(wintest::WaitFor([&] { return ListLines(log).size() >= 2; }));
  EXPECT_EQ(ListLines(log)[1], Wide(messages::kAboutToRecompress));
  EXPECT_EQ(program.Close(), 0);

  const Bytes now = ReadBytes(big);
  if (now != original) {
    Bytes before, after;
    ASSERT_TRUE(testpng::Inflate(testpng::JoinedIdat(original), before));
    ASSERT_TRUE(testpng::Inflate(testpng::JoinedIdat(now), after));
    EXPECT_EQ(after, before);
  }
  for (const std::string& name : folder.Names()) {
    EXPECT_TRUE(name == "big.png" || name == "_big.png" || name.ends_with(".tmp")) << name;
  }
}
