// pelagor.exe as a user starts it: with PNG paths on the command line at 96 and at 144 DPI, and
// with none. Reads the window of the other process through its controls, closes it with WM_CLOSE,
// and leaves a screenshot of the window after a batch at each DPI in the build folder for a person
// to look at. Also the program's own resources: icon group, version and manifest.
#include <windows.h>
// commctrl.h needs windows.h first.
#include <commctrl.h>
#include <gtest/gtest.h>

#include <ostream>

#include "pelagor_version.h"
#include "platform/utf16.h"
#include "report/messages.h"
#include "resources/resource.h"
#include "tests/png_builder.h"
#include "tests/temp_folder.h"
#include "tests/win/win_test_support.h"

namespace fs = std::filesystem;
using testpng::Bytes;
using wintest::ListLines;
using wintest::Program;
using Lines = std::vector<std::wstring>;

namespace {

fs::path ProgramPath() {
  return wintest::ProgramFolder() / "pelagor.exe";
}

// The DPI that programs started from now on take as the screen's (Wine reads LogPixels when a
// program starts); the earlier value comes back when it goes.
class ScopedScreenDpi {
 public:
  explicit ScopedScreenDpi(DWORD dpi) {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_,
                        nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    DWORD size = sizeof old_;
    hadOld_ = RegQueryValueExW(key_, kValue, nullptr, nullptr, reinterpret_cast<BYTE*>(&old_),
                               &size) == ERROR_SUCCESS;
    set_ = Set(dpi);
  }
  ScopedScreenDpi(const ScopedScreenDpi&) = delete;
  ScopedScreenDpi& operator=(const ScopedScreenDpi&) = delete;
  ~ScopedScreenDpi() {
    if (key_ == nullptr) return;
    if (hadOld_) {
      Set(old_);
    } else {
      RegDeleteValueW(key_, kValue);
    }
    RegCloseKey(key_);
  }
  bool set() const { return set_; }

 private:
  static constexpr wchar_t kValue[] = L"LogPixels";
  bool Set(DWORD dpi) {
    return RegSetValueExW(key_, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                          sizeof dpi) == ERROR_SUCCESS;
  }
  HKEY key_ = nullptr;
  DWORD old_ = 0;
  bool hadOld_ = false;
  bool set_ = false;
};

// The controls of `window` (in another process) where the template puts them. The dialog's base
// units follow from its client area, which is the template's 345 × 175 dialog units; each control
// must sit at its dialog units converted with them, and the base height must be that of a
// 9-point font at `dpi` (at least its pixel height, less than twice it).
void ExpectTemplateLayout(HWND window, int dpi) {
  RECT client;
  ASSERT_TRUE(GetClientRect(window, &client));
  const SIZE units = wintest::kDialogUnits;
  const int baseX = (client.right * 4 + units.cx / 2) / units.cx;
  const int baseY = (client.bottom * 8 + units.cy / 2) / units.cy;
  EXPECT_EQ(client.right, MulDiv(units.cx, baseX, 4));
  EXPECT_EQ(client.bottom, MulDiv(units.cy, baseY, 8));
  const int fontPixels = MulDiv(9, dpi, 72);
  EXPECT_GE(baseY, fontPixels);
  EXPECT_LT(baseY, 2 * fontPixels);

  HWND child = GetWindow(window, GW_CHILD);
  for (const wintest::ExpectedControl& control : wintest::kControls) {
    SCOPED_TRACE(control.id);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(GetDlgCtrlID(child), control.id);
    RECT actual;
    GetWindowRect(child, &actual);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&actual), 2);
    const RECT& at = control.dialogUnits;
    EXPECT_EQ(actual.left, MulDiv(at.left, baseX, 4));
    EXPECT_EQ(actual.top, MulDiv(at.top, baseY, 8));
    EXPECT_EQ(actual.right, MulDiv(at.left, baseX, 4) + MulDiv(at.right, baseX, 4));
    EXPECT_EQ(actual.bottom, MulDiv(at.top, baseY, 8) + MulDiv(at.bottom, baseY, 8));
    child = GetWindow(child, GW_HWNDNEXT);
  }
}

struct ScreenCase {
  const char* name;
  DWORD dpi;
  const char* screenshot;  // in the build folder
};

void PrintTo(const ScreenCase& c, std::ostream* out) {
  *out << c.name;
}

class ProgramOnScreen : public testing::TestWithParam<ScreenCase> {};

}  // namespace

// Started with two paths, the second one long enough for the log to scroll sideways.
TEST_P(ProgramOnScreen, ProcessesItsPathsInTheTemplatesLayoutAndClosesWithCodeZero) {
  const ScreenCase& screen = GetParam();
  ScopedScreenDpi dpi(screen.dpi);
  ASSERT_TRUE(dpi.set());
  // This thread reads the other program's window in its own pixels, whatever its DPI.
  const DPI_AWARENESS_CONTEXT oldAwareness =
      SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);

  TempFolder folder;
  const fs::path a = folder / "a.png";
  const fs::path b = folder.path() / (L"风景-" + std::wstring(40, L'海') + L".png");
  const Bytes aBytes = testpng::SimplePng({32, 24, 8, 6, 0}, 11);
  const Bytes bBytes = testpng::SimplePng({30, 30, 2, 3, 0}, 12);
  WriteBytes(a, aBytes);
  WriteBytes(b, bBytes);

  Program program(ProgramPath(), {a, b});
  ASSERT_TRUE(program.started());
  ASSERT_NE(program.window(), nullptr);
  HWND log = program.control(IDC_LOG);
  ASSERT_TRUE(wintest::WaitFor([&] { return wintest::BatchFinished(log); }));

  Lines expected;
  wintest::AddRewrittenBlock(expected, a, aBytes);
  wintest::AddRewrittenBlock(expected, b, bBytes);
  expected.push_back(Utf8ToUtf16(messages::kAllDone));
  expected.push_back(L"");
  EXPECT_EQ(ListLines(log), expected);
  for (const auto& [path, before] : {std::pair{a, &aBytes}, std::pair{b, &bBytes}}) {
    EXPECT_EQ(ReadBytes(path.parent_path() / (L"_" + path.filename().native())), *before);
  }
  EXPECT_EQ(SendMessageW(program.control(IDC_PROGRESS), PBM_GETPOS, 0, 0), 2);

  // Laid out at the screen's DPI (not stretched from 96), in the template's layout.
  ExpectTemplateLayout(program.window(), static_cast<int>(screen.dpi));
  EXPECT_TRUE(GetWindowLongW(log, GWL_STYLE) & WS_HSCROLL) << "the long path scrolls sideways";

  // For a person to look at: the window as it stands after the batch.
  const fs::path shot = wintest::ProgramFolder().parent_path() / screen.screenshot;
  EXPECT_TRUE(wintest::SaveWindowPng(program.window(), shot)) << shot.string();

  EXPECT_EQ(program.Close(), 0);
  SetThreadDpiAwarenessContext(oldAwareness);
}

INSTANTIATE_TEST_SUITE_P(
    AtDpi, ProgramOnScreen,
    testing::Values(ScreenCase{.name = "Dpi96", .dpi = 96, .screenshot = "pelagor-window.png"},
                    ScreenCase{
                        .name = "Dpi144", .dpi = 144, .screenshot = "pelagor-window-144dpi.png"}),
    [](const testing::TestParamInfo<ScreenCase>& info) { return info.param.name; });

TEST(Program, StartedWithoutPathsShowsAnEmptyLogTheBoxCheckedAndNoProgress) {
  Program program(ProgramPath(), {});
  ASSERT_TRUE(program.started());
  ASSERT_NE(program.window(), nullptr);
  wchar_t caption[128] = {};
  GetWindowTextW(program.window(), caption, 128);
  EXPECT_EQ(std::wstring(caption),
            Utf8ToUtf16("Pelagor v" PELAGOR_VERSION " - https://pelagor.org"));
  EXPECT_EQ(SendMessageW(program.control(IDC_LOG), LB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(SendMessageW(program.control(IDC_BACKUP), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(program.control(IDC_PROGRESS), PBM_GETPOS, 0, 0), 0);
  EXPECT_EQ(program.Close(), 0);
}

// The program's own resources: the icon group and the manifest with the project's version.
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
  const std::string parts[] = {
      "name=\"Pelagor\" version=\"" PELAGOR_FILE_VERSION "\"",
      "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
      "level=\"asInvoker\"",
      "uiAccess=\"false\"",
      "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
      "PerMonitorV2, PerMonitor</dpiAwareness>",
      "<dpiAware "
      "xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>",
      "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true"
      "</longPathAware>"};
  for (const std::string& part : parts) EXPECT_NE(text.find(part), std::string::npos) << part;
  FreeLibrary(module);
}

// The version resource Windows shows in the file's properties, from the project's version.
TEST(Program, CarriesTheProjectVersionInItsVersionResource) {
  const std::wstring exe = ProgramPath().native();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<std::uint8_t> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  const DWORD major = PELAGOR_VERSION_MAJOR, minor = PELAGOR_VERSION_MINOR;
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(minor, major));
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(minor, major));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  const auto text = [&](const wchar_t* name) -> std::wstring {
    wchar_t* value = nullptr;
    UINT units = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &units)) {
      return L"(none)";
    }
    return value;
  };
  EXPECT_EQ(text(L"ProductName"), L"Pelagor");
  EXPECT_EQ(text(L"FileVersion"), Utf8ToUtf16(PELAGOR_FILE_VERSION));
  EXPECT_EQ(text(L"ProductVersion"), Utf8ToUtf16(PELAGOR_FILE_VERSION));
  EXPECT_EQ(text(L"OriginalFilename"), L"pelagor.exe");
  EXPECT_NE(text(L"FileDescription").find(L"PNG"), std::wstring::npos);
  EXPECT_TRUE(text(L"LegalCopyright").starts_with(L"Copyright "));
}

// Closing the window while a file is being recompressed ends the program at once with code 0;
// the file under its own name stays whole (the original, or the complete new file).
TEST(Program, ClosedDuringABatchEndsWithoutTruncatingTheFile) {
  TempFolder folder;
  const fs::path big = folder / "big.png";
  const Bytes original = testpng::SimplePng({320, 320, 8, 2, 0}, 21);
  WriteBytes(big, original);

  Program program(ProgramPath(), {big});
  ASSERT_TRUE(program.started());
  ASSERT_NE(program.window(), nullptr);
  HWND log = program.control(IDC_LOG);
  ASSERT_TRUE(wintest::WaitFor([&] { return ListLines(log).size() >= 2; }));
  EXPECT_EQ(ListLines(log)[1], Utf8ToUtf16(messages::kAboutToRecompress));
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
