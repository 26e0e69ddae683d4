// The main dialog in this process: its template and controls, start-up state, drops of folders
// and files with the exact log lines and rewritten files (a folder deeper than 260 units too), the
// log's sideways scroll width, the busy notice, backups off, progress. Runs as one program without
// arguments: the dialog takes the process's command line as a drop (a --gtest_filter argument
// would start a batch of its own; use the GTEST_FILTER variable).
#include <windows.h>
// commctrl.h needs windows.h first.
#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "batch/batch_run.h"
#include "batch/front_end.h"
#include "file/options.h"
#include "file/recompress_file.h"
#include "file/safe_save.h"
#include "pelagor_version.h"
#include "platform/fault_injection.h"
#include "platform/long_path_win.h"
#include "platform/utf16.h"
#include "report/messages.h"
#include "resources/resource.h"
#include "shell/win/main_dialog.h"
#include "tests/png_builder.h"
#include "tests/temp_folder.h"
#include "tests/win/win_test_support.h"

namespace fs = std::filesystem;
using testpng::Bytes;
using wintest::ExpectedControl;
using wintest::kControls;
using wintest::ListLines;
using Lines = std::vector<std::wstring>;

namespace {

// The main dialog on a thread of its own, as DialogBoxParamW runs it in pelagor.exe.
class DialogTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    FillZopfliOptions();
    InitCommonControls();
  }

  void SetUp() override {
    g_mainWindow = nullptr;
    thread_ = std::thread([this] {
      result_ = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MAIN), nullptr,
                                MainDialogProc, 0);
    });
    ASSERT_TRUE(wintest::WaitFor([] { return g_mainWindow && IsWindowVisible(g_mainWindow); }));
  }

  void TearDown() override {
    SetFaultHook(nullptr);
    EXPECT_TRUE(wintest::WaitFor([] { return !g_busy.load(); }));
    PostMessageW(g_mainWindow, WM_CLOSE, 0, 0);
    thread_.join();
    EXPECT_EQ(result_, 0);
  }

  // Drops `paths` on the dialog as the shell does and waits for the end of the batch. The list is
  // emptied first, so that the end lines of an earlier batch are not taken for this one's.
  Lines DropAndWait(const std::vector<fs::path>& paths) {
    SendMessageW(g_logList, LB_RESETCONTENT, 0, 0);
    PostMessageW(g_mainWindow, WM_DROPFILES, reinterpret_cast<WPARAM>(wintest::BuildDrop(paths)),
                 0);
    EXPECT_TRUE(wintest::WaitFor([] { return wintest::BatchFinished(g_logList); }));
    return ListLines(g_logList);
  }

  std::thread thread_;
  INT_PTR result_ = -1;
  TempFolder folder_;
};

// The image data a PNG holds, inflated.
Bytes ImageData(const Bytes& png) {
  Bytes raw;
  EXPECT_TRUE(testpng::Inflate(testpng::JoinedIdat(png), raw));
  return raw;
}

const testpng::ImageFormat kRgb{24, 16, 8, 2, 0};
const testpng::ImageFormat kPalette{20, 20, 4, 3, 0};

// --- Template and controls ------------------------------------------------------------------

// Reads the extended dialog template as stored in the program, field by field.
class TemplateReader {
 public:
  explicit TemplateReader(const std::uint8_t* at) : at_(at) {}
  template <typename T>
  T Get() {
    T value;
    std::memcpy(&value, at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  std::wstring String() {
    std::wstring text;
    while (wchar_t unit = Get<wchar_t>()) text += unit;
    return text;
  }
  // A name or an ordinal: 0 for none, 0xFFFF then the ordinal, or a string.
  std::wstring NameOrOrdinal() {
    const auto first = Get<std::uint16_t>();
    if (first == 0) return L"";
    if (first == 0xFFFF) return L"#" + std::to_wstring(Get<std::uint16_t>());
    at_ -= 2;
    return String();
  }
  void AlignTo4(const std::uint8_t* base) {
    while ((at_ - base) % 4 != 0) ++at_;
  }

 private:
  const std::uint8_t* at_;
};

std::wstring Lower(std::wstring text) {
  for (wchar_t& unit : text) unit = static_cast<wchar_t>(towlower(unit));
  return text;
}

// Predefined control classes stored as ordinals in a template.
std::wstring ClassNameOf(const std::wstring& stored) {
  if (stored == L"#128") return L"button";
  if (stored == L"#130") return L"static";
  if (stored == L"#131") return L"listbox";
  return Lower(stored);
}

// How wide the log list draws `line` with its own font, and that font's average character.
struct DrawnWidths {
  int line;
  int averageCharacter;
};
DrawnWidths MeasureInLog(const std::wstring& line) {
  HDC dc = GetDC(g_logList);
  HGDIOBJ old =
      SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(g_logList, WM_GETFONT, 0, 0)));
  SIZE size = {};
  GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &size);
  TEXTMETRICW metrics = {};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(g_logList, dc);
  return {.line = size.cx, .averageCharacter = metrics.tmAveCharWidth};
}

// The log list can be scrolled sideways exactly to the end of its longest line: at least its
// width, at most two characters more.
void ExpectExtentFitsLongestLine() {
  DrawnWidths longest = {};
  for (const std::wstring& line : ListLines(g_logList)) {
    const DrawnWidths widths = MeasureInLog(line);
    if (widths.line > longest.line) longest = widths;
  }
  const LRESULT extent = SendMessageW(g_logList, LB_GETHORIZONTALEXTENT, 0, 0);
  EXPECT_GE(extent, longest.line);
  EXPECT_LE(extent, longest.line + 2 * longest.averageCharacter);
}

bool HorizontalScrollBarShown() {
  return (GetWindowLongW(g_logList, GWL_STYLE) & WS_HSCROLL) != 0;
}

}  // namespace

TEST(DialogTemplate, MatchesTheLayoutControlForControl) {
  HRSRC found =
      FindResourceW(nullptr, MAKEINTRESOURCEW(IDD_MAIN), MAKEINTRESOURCEW(5));  // RT_DIALOG
  ASSERT_NE(found, nullptr);
  const auto* base = static_cast<const std::uint8_t*>(LockResource(LoadResource(nullptr, found)));
  TemplateReader read(base);
  EXPECT_EQ(read.Get<WORD>(), 1);       // extended template
  EXPECT_EQ(read.Get<WORD>(), 0xFFFF);  // signature
  read.Get<DWORD>();                    // help id
  EXPECT_EQ(read.Get<DWORD>(), 0u);     // extended style
  EXPECT_EQ(read.Get<DWORD>(),
            static_cast<DWORD>(DS_SHELLFONT | DS_MODALFRAME | DS_3DLOOK | DS_CENTER | WS_POPUP |
                               WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX));
  const WORD count = read.Get<WORD>();
  ASSERT_EQ(count, std::size(kControls));
  const short x = read.Get<short>(), y = read.Get<short>();
  const short cx = read.Get<short>(), cy = read.Get<short>();
  EXPECT_EQ((std::vector<short>{x, y, cx, cy}),
            (std::vector<short>{0, 0, wintest::kDialogUnits.cx, wintest::kDialogUnits.cy}));
  EXPECT_EQ(read.NameOrOrdinal(), L"");  // no menu
  EXPECT_EQ(read.NameOrOrdinal(), L"");  // no class of its own
  EXPECT_EQ(read.String(), L"");         // empty caption
  EXPECT_EQ(read.Get<WORD>(), 9);        // points
  read.Get<WORD>();                      // weight
  read.Get<BYTE>();                      // italic
  read.Get<BYTE>();                      // character set
  EXPECT_EQ(read.String(), L"Microsoft Yahei");

  for (const ExpectedControl& control : kControls) {
    SCOPED_TRACE(control.id);
    read.AlignTo4(base);
    read.Get<DWORD>();  // help id
    EXPECT_EQ(read.Get<DWORD>(), control.exStyle);
    EXPECT_EQ(read.Get<DWORD>(), control.style);
    const short left = read.Get<short>(), top = read.Get<short>();
    const short width = read.Get<short>(), height = read.Get<short>();
    EXPECT_EQ(left, control.dialogUnits.left);
    EXPECT_EQ(top, control.dialogUnits.top);
    EXPECT_EQ(width, control.dialogUnits.right);
    EXPECT_EQ(height, control.dialogUnits.bottom);
    EXPECT_EQ(static_cast<int>(read.Get<DWORD>()), control.id);
    EXPECT_EQ(ClassNameOf(read.NameOrOrdinal()), Lower(control.className));
    EXPECT_EQ(read.NameOrOrdinal(), Utf8ToUtf16(control.text));
    const WORD extra = read.Get<WORD>();
    EXPECT_EQ(extra, 0);
  }
}

TEST_F(DialogTest, ShowsTheControlsInTabOrderWithCaptionAndCheckedBox) {
  wchar_t caption[128] = {};
  GetWindowTextW(g_mainWindow, caption, 128);
  EXPECT_EQ(std::wstring(caption),
            Utf8ToUtf16("Pelagor v" PELAGOR_VERSION " - https://pelagor.org"));
  const LONG style = GetWindowLongW(g_mainWindow, GWL_STYLE);
  EXPECT_EQ(style & (WS_MAXIMIZEBOX | WS_THICKFRAME), 0) << "fixed size";
  EXPECT_TRUE(GetWindowLongW(g_mainWindow, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);

  HWND child = GetWindow(g_mainWindow, GW_CHILD);
  for (const ExpectedControl& control : kControls) {
    SCOPED_TRACE(control.id);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(GetDlgCtrlID(child), control.id);
    wchar_t className[64] = {};
    GetClassNameW(child, className, 64);
    EXPECT_EQ(Lower(className), Lower(control.className));
    // A list box shows its scroll bars only when its lines need them; the template has them.
    const DWORD wanted = control.style & ~static_cast<DWORD>(WS_VSCROLL | WS_HSCROLL);
    const DWORD style = static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE));
    EXPECT_EQ(style & wanted, wanted);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(child, GWL_EXSTYLE)) & control.exStyle,
              control.exStyle);
    EXPECT_TRUE(IsWindowVisible(child));
    if (control.id != IDC_LOG) {
      wchar_t text[128] = {};
      GetWindowTextW(child, text, 128);
      EXPECT_EQ(std::wstring(text), Utf8ToUtf16(control.text));
    }
    // Position and size are converted from dialog units one by one.
    RECT expected = control.dialogUnits;
    MapDialogRect(g_mainWindow, &expected);
    expected.right += expected.left;
    expected.bottom += expected.top;
    RECT actual;
    GetWindowRect(child, &actual);
    MapWindowPoints(nullptr, g_mainWindow, reinterpret_cast<POINT*>(&actual), 2);
    EXPECT_EQ(actual.left, expected.left);
    EXPECT_EQ(actual.top, expected.top);
    EXPECT_EQ(actual.right, expected.right);
    EXPECT_EQ(actual.bottom, expected.bottom);
    child = GetWindow(child, GW_HWNDNEXT);
  }
  EXPECT_EQ(child, nullptr) << "no other controls";

  EXPECT_EQ(g_logList, GetDlgItem(g_mainWindow, IDC_LOG));
  EXPECT_EQ(g_backupBox, GetDlgItem(g_mainWindow, IDC_BACKUP));
  EXPECT_EQ(g_progressBar, GetDlgItem(g_mainWindow, IDC_PROGRESS));
  EXPECT_EQ(SendMessageW(g_backupBox, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(g_logList, LB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(SendMessageW(g_progressBar, PBM_GETPOS, 0, 0), 0);
}

// --- Drops ------------------------------------------------------------------------------------

TEST_F(DialogTest, DropOfAFolderAndTwoFilesLogsEveryFileAndRewritesThem) {
  // The folder holds one PNG two levels down and files that are skipped.
  fs::create_directories(folder_ / "pics" / "sub");
  const fs::path deep = folder_ / "pics" / "sub" / "deep.png";
  const fs::path first = folder_.path() / L"图片.png";
  const fs::path second = folder_ / "second.PNG";
  const Bytes deepBytes = testpng::SimplePng(kRgb, 1);
  const Bytes firstBytes = testpng::SimplePng(kPalette, 2);
  const Bytes secondBytes = testpng::SimplePng(kRgb, 3);
  WriteBytes(deep, deepBytes);
  WriteBytes(first, firstBytes);
  WriteBytes(second, secondBytes);
  WriteBytes(folder_ / "pics" / "notes.txt", {'h', 'i'});

  const Lines lines = DropAndWait({folder_ / "pics", first, second});

  Lines expected;
  wintest::AddRewrittenBlock(expected, deep, deepBytes);
  wintest::AddRewrittenBlock(expected, first, firstBytes);
  wintest::AddRewrittenBlock(expected, second, secondBytes);
  expected.push_back(Utf8ToUtf16(messages::kAllDone));
  expected.push_back(L"");
  EXPECT_EQ(lines, expected);

  const std::pair<fs::path, const Bytes*> files[] = {
      {deep, &deepBytes}, {first, &firstBytes}, {second, &secondBytes}};
  for (const auto& [path, before] : files) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(ImageData(ReadBytes(path)), ImageData(*before));
    EXPECT_TRUE(testpng::AllCrcsValid(ReadBytes(path)));
    EXPECT_EQ(ReadBytes(path.parent_path() / (L"_" + path.filename().native())), *before);
  }
  EXPECT_EQ(ReadBytes(folder_ / "pics" / "notes.txt"), (Bytes{'h', 'i'}));
  EXPECT_EQ(folder_.Names(),
            (std::set<std::string>{"pics", "pics/sub", "pics/sub/deep.png", "pics/sub/_deep.png",
                                   "pics/notes.txt", reinterpret_cast<const char*>(u8"图片.png"),
                                   reinterpret_cast<const char*>(u8"_图片.png"), "second.PNG",
                                   "_second.PNG"}))
      << "no temporary file is left";
  // The caret is on the last line.
  EXPECT_EQ(SendMessageW(g_logList, LB_GETCARETINDEX, 0, 0),
            SendMessageW(g_logList, LB_GETCOUNT, 0, 0) - 1);
}

TEST_F(DialogTest, DropOfFoldersWithoutPngSaysNoneFound) {
  fs::create_directories(folder_ / "empty");
  EXPECT_EQ(DropAndWait({folder_ / "empty"}),
            (Lines{Utf8ToUtf16(messages::kNoPngFound), L"", Utf8ToUtf16(messages::kAllDone), L""}));
}

// Three folders of 100 units each take the file past the classic 260-unit limit: the walk finds
// it, it is read, backed up and rewritten, and the log shows the path as it was found.
TEST_F(DialogTest, DropOfAFolderNestedDeeperThan260UnitsRewritesTheFileInIt) {
  const fs::path top = folder_.path() / std::wstring(100, L'a');
  const fs::path deep = top / std::wstring(100, L'b') / std::wstring(100, L'c');
  const fs::path file = deep / L"深.png";
  ASSERT_GT(deep.native().size(), 260u);
  fs::create_directories(ExtendedLengthPath(deep));
  const Bytes before = testpng::SimplePng(kPalette, 9);
  WriteBytes(ExtendedLengthPath(file), before);

  const Lines lines = DropAndWait({top});

  Lines expected;
  wintest::AddRewrittenBlock(expected, file, before);
  expected.push_back(Utf8ToUtf16(messages::kAllDone));
  expected.push_back(L"");
  EXPECT_EQ(lines, expected);
  const Bytes after = ReadBytes(ExtendedLengthPath(file));
  EXPECT_NE(after, before);
  EXPECT_EQ(ImageData(after), ImageData(before));
  EXPECT_EQ(ReadBytes(ExtendedLengthPath(BackupPathFor(file))), before);
}

// --- Log list width ---------------------------------------------------------------------------

TEST_F(DialogTest, LogScrollsSidewaysToItsLongestLineAndNarrowsAgainAtTheNextBatch) {
  const fs::path wide = folder_.path() / (L"风景-" + std::wstring(60, L'海') + L".png");
  const fs::path narrow = folder_ / "a.png";
  WriteBytes(wide, testpng::SimplePng(kRgb, 10));
  WriteBytes(narrow, testpng::SimplePng(kRgb, 11));

  DropAndWait({narrow, wide});
  ExpectExtentFitsLongestLine();
  RECT client;
  GetClientRect(g_logList, &client);
  EXPECT_GT(SendMessageW(g_logList, LB_GETHORIZONTALEXTENT, 0, 0), client.right);
  EXPECT_TRUE(HorizontalScrollBarShown());

  DropAndWait({narrow});
  ExpectExtentFitsLongestLine();
  EXPECT_FALSE(HorizontalScrollBarShown()) << "the width of the earlier batch is gone";
}

// A line that brings the scroll bar is added as the caret line above it, not hidden under it.
TEST_F(DialogTest, LongLastLineStaysInViewAboveTheNewScrollBar) {
  for (int i = 0; i < 40; ++i) ShowLogLine("short");
  ASSERT_FALSE(HorizontalScrollBarShown());
  ShowLogLine(std::string(400, 'w'));
  ASSERT_TRUE(HorizontalScrollBarShown());
  const LRESULT last = SendMessageW(g_logList, LB_GETCOUNT, 0, 0) - 1;
  RECT item, client;
  SendMessageW(g_logList, LB_GETITEMRECT, static_cast<WPARAM>(last),
               reinterpret_cast<LPARAM>(&item));
  GetClientRect(g_logList, &client);
  EXPECT_GE(item.top, client.top);
  EXPECT_LE(item.bottom, client.bottom);
  ClearLogList();
  EXPECT_EQ(SendMessageW(g_logList, LB_GETHORIZONTALEXTENT, 0, 0), 0);
}

// A DPI change gives the list a font of another size; its width is then measured again with it.
TEST_F(DialogTest, LogWidthIsMeasuredAgainAfterADpiChange) {
  ShowLogLine(reinterpret_cast<const char*>(u8"C:\\图片\\") + std::string(80, 'w') + ".png");
  ShowLogLine(messages::kAboutToRecompress);
  // What the default handling of a DPI change does to the list: a larger font.
  const HFONT before = reinterpret_cast<HFONT>(SendMessageW(g_logList, WM_GETFONT, 0, 0));
  LOGFONTW larger = {};
  GetObjectW(before, sizeof larger, &larger);
  larger.lfHeight *= 2;
  const HFONT after = CreateFontIndirectW(&larger);
  SendMessageW(g_logList, WM_SETFONT, reinterpret_cast<WPARAM>(after), TRUE);
  RECT frame;
  GetWindowRect(g_mainWindow, &frame);
  SendMessageW(g_mainWindow, WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&frame));
  EXPECT_TRUE(wintest::WaitFor(
      [] {
        return SendMessageW(g_logList, LB_GETHORIZONTALEXTENT, 0, 0) >=
               MeasureInLog(ListLines(g_logList)[0]).line;
      },
      std::chrono::seconds(5)));
  ExpectExtentFitsLongestLine();
  SendMessageW(g_logList, WM_SETFONT, reinterpret_cast<WPARAM>(before), FALSE);
  DeleteObject(after);
}

TEST_F(DialogTest, ClearedCheckBoxMakesNoBackups) {
  const fs::path a = folder_ / "a.png";
  WriteBytes(a, testpng::SimplePng(kRgb, 4));
  SendMessageW(GetDlgItem(g_mainWindow, IDC_BACKUP), BM_CLICK, 0, 0);  // as a user's click
  ASSERT_EQ(SendMessageW(g_backupBox, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  DropAndWait({a});
  EXPECT_EQ(folder_.Names(), (std::set<std::string>{"a.png"}));
}

TEST_F(DialogTest, ProgressRangeIsTheFileCountAndEndsFull) {
  std::vector<fs::path> paths;
  for (const char* name : {"1.png", "2.png", "3.png"}) {
    paths.push_back(folder_ / name);
    WriteBytes(paths.back(), testpng::SimplePng(kRgb, 5));
  }
  DropAndWait(paths);
  PBRANGE range = {};
  SendMessageW(g_progressBar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
  EXPECT_EQ(range.iLow, 0);
  EXPECT_EQ(range.iHigh, 3);
  EXPECT_EQ(SendMessageW(g_progressBar, PBM_GETPOS, 0, 0), 3);
}

TEST_F(DialogTest, ProgressRangeHoldsMoreThan65535Files) {
  SetProgressRange(70000);
  SetProgressPosition(69999);
  PBRANGE range = {};
  SendMessageW(g_progressBar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
  EXPECT_EQ(range.iHigh, 70000);
  EXPECT_EQ(SendMessageW(g_progressBar, PBM_GETPOS, 0, 0), 69999);
}

// Holds the running batch at its first file until the test lets it go.
HANDLE g_release = nullptr;
bool HoldFirstRead(FaultPoint point, const fs::path&, std::uint64_t) {
  if (point == FaultPoint::OpenForReading) WaitForSingleObject(g_release, 60000);
  return false;
}

TEST_F(DialogTest, DropDuringABatchShowsTheBusyNoticeAndChangesNothingElse) {
  const fs::path running = folder_ / "running.png";
  const fs::path refused = folder_ / "refused.png";
  const Bytes runningBytes = testpng::SimplePng(kRgb, 6);
  const Bytes refusedBytes = testpng::SimplePng(kRgb, 7);
  WriteBytes(running, runningBytes);
  WriteBytes(refused, refusedBytes);
  g_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetFaultHook(HoldFirstRead);

  PostMessageW(g_mainWindow, WM_DROPFILES, reinterpret_cast<WPARAM>(wintest::BuildDrop({running})),
               0);
  ASSERT_TRUE(wintest::WaitFor([] { return ListLines(g_logList).size() == 1; }));
  const Lines before = ListLines(g_logList);

  PostMessageW(g_mainWindow, WM_DROPFILES, reinterpret_cast<WPARAM>(wintest::BuildDrop({refused})),
               0);
  const std::wstring caption = Utf8ToUtf16(messages::kBusyCaption);
  HWND box = nullptr;
  ASSERT_TRUE(wintest::WaitFor([&] {
    box = wintest::FindOwnedMessageBox(g_mainWindow, caption);
    return box != nullptr && IsWindowVisible(box);
  }));
  EXPECT_EQ(wintest::MessageBoxText(box), Utf8ToUtf16(messages::kBusyText));
  EXPECT_EQ(GetWindow(box, GW_OWNER), g_mainWindow);
  EXPECT_NE(GetDlgItem(box, IDOK), nullptr);
  EXPECT_EQ(GetDlgItem(box, IDCANCEL), nullptr) << "MB_OK: one button";
  EXPECT_EQ(ListLines(g_logList), before);
  EXPECT_TRUE(g_busy.load());
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(wintest::WaitFor([&] { return !IsWindow(box); }));

  SetEvent(g_release);
  ASSERT_TRUE(wintest::WaitFor([] { return wintest::BatchFinished(g_logList); }));
  Lines expected;
  wintest::AddRewrittenBlock(expected, running, runningBytes);
  expected.push_back(Utf8ToUtf16(messages::kAllDone));
  expected.push_back(L"");
  EXPECT_EQ(ListLines(g_logList), expected);
  EXPECT_EQ(ReadBytes(refused), refusedBytes);
  EXPECT_EQ(folder_.Names(), (std::set<std::string>{"running.png", "_running.png", "refused.png"}));
  CloseHandle(g_release);
}
