// Waiting, control reading, expected log lines, drop lists, message-box lookup, starting
// pelagor.exe and window screenshots for the tests.
#include "tests/win/win_test_support.h"

#include <shlobj.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <thread>

#include "file/recompress_file.h"
#include "platform/long_path_win.h"
#include "platform/utf16.h"
#include "report/messages.h"
#include "tests/temp_folder.h"

namespace wintest {

// Polls `done` every 20 ms until it holds or the steady-clock deadline passes; past the deadline
// it asks once more, so a condition met during the last sleep still counts as success.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Reads each item with LB_GETTEXTLEN and then LB_GETTEXT, into a buffer one unit longer for the
// terminating null, then trims it to the count actually copied. A negative length stops the loop,
// so the lines from there on are dropped.
std::vector<std::wstring> ListLines(HWND listBox) {
  std::vector<std::wstring> lines;
  const LRESULT count = SendMessageW(listBox, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    const LRESULT length = SendMessageW(listBox, LB_GETTEXTLEN, i, 0);
    if (length < 0) break;
    std::wstring line(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT copied =
        SendMessageW(listBox, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line.data()));
    line.resize(copied < 0 ? 0 : static_cast<std::size_t>(copied));
    lines.push_back(line);
  }
  return lines;
}

// Finished means the second-to-last line is the all-done message and the last line is empty, e.g.
// {..., kAllDone, ""}. A list with fewer than two lines is never finished.
bool BatchFinished(HWND listBox) {
  const std::vector<std::wstring> lines = ListLines(listBox);
  return lines.size() >= 2 && lines[lines.size() - 2] == Utf8ToUtf16(messages::kAllDone) &&
         lines.back().empty();
}

// Appends the four lines the log shows for one rewritten file: its path, the about-to-recompress
// message, the result line built from `before`'s size and the size on disk now, and a blank
// separator. The file is read after the rewrite, through the extended-length form so long names
// work.
void AddRewrittenBlock(std::vector<std::wstring>& lines, const std::filesystem::path& path,
                       const testpng::Bytes& before) {
  const testpng::Bytes after = ReadBytes(ExtendedLengthPath(path));
  lines.push_back(path.native());
  lines.push_back(Utf8ToUtf16(messages::kAboutToRecompress));
  lines.push_back(Utf8ToUtf16(ResultLine(static_cast<std::int64_t>(before.size()),
                                         static_cast<std::int64_t>(after.size()))));
  lines.push_back(L"");
}

// Lays out a DROPFILES header followed by each path with its null, then one extra null that ends
// the list and stays zero from LMEM_ZEROINIT. For the paths "a" and "bc" that is the header plus 2
// + 3 + 1 wide characters.
HDROP BuildDrop(const std::vector<std::filesystem::path>& paths) {
  std::size_t bytes = sizeof(DROPFILES) + sizeof(wchar_t);
  for (const auto& path : paths) bytes += (path.native().size() + 1) * sizeof(wchar_t);
  auto* header = static_cast<DROPFILES*>(LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, bytes));
  header->pFiles = sizeof(DROPFILES);
  header->fWide = TRUE;
  auto* cursor = reinterpret_cast<wchar_t*>(header + 1);
  for (const auto& path : paths) {
    std::memcpy(cursor, path.c_str(), (path.native().size() + 1) * sizeof(wchar_t));
    cursor += path.native().size() + 1;
  }
  return reinterpret_cast<HDROP>(header);
}

namespace {

// Carries the process id into EnumWindows and the matching window back out.
struct WindowSearch {
  DWORD process;
  HWND found;
};

// Accepts a dialog-class window of the searched process that contains the IDC_LOG control.
// Returning FALSE stops the enumeration at the first match.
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

// Carries the owner and caption into EnumWindows and the matching box back out.
struct BoxSearch {
  HWND owner;
  const std::wstring* caption;
  HWND found;
};

// Accepts a dialog-class window whose caption equals the wanted one exactly and whose owner is
// `owner`. Captions longer than 255 characters are cut off by the buffer and cannot match.
BOOL CALLBACK MatchBox(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<BoxSearch*>(data);
  wchar_t text[256] = {};
  wchar_t className[64] = {};
  GetClassNameW(window, className, 64);
  GetWindowTextW(window, text, 256);
  if (std::wstring(className) == L"#32770" && *search->caption == text &&
      GetWindow(window, GW_OWNER) == search->owner) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// Writes big-endian, as PNG requires: 640 becomes 00 00 02 80.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The length counts only `data`. The CRC covers the type and the data, starting at `start`, and
// not the length field.
void PutChunk(std::vector<std::uint8_t>& out, const char* type,
              const std::vector<std::uint8_t>& data) {
  Put32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  Put32(out, static_cast<std::uint32_t>(
                 crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

}  // namespace

HWND FindOwnedMessageBox(HWND owner, const std::wstring& caption) {
  BoxSearch search{owner, &caption, nullptr};
  EnumWindows(MatchBox, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::wstring MessageBoxText(HWND box) {
  wchar_t text[512] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 512);  // the message box's text control
  return text;
}

// Copies the whole window, frame included, into a 32-bit top-down DIB section. It turns each BGRA
// pixel into RGB, with each row led by filter byte 0, deflates the rows at level 9 and wraps them
// in IHDR, IDAT and IEND. It returns false when the copy fails, when the image is flat or when the
// compression or the write fails.
bool SaveWindowPng(HWND window, const std::filesystem::path& file) {
  RECT frame;
  if (!GetWindowRect(window, &frame)) return false;
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  if (width <= 0 || height <= 0) return false;
  HDC source = GetWindowDC(window);
  HDC memory = CreateCompatibleDC(source);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  const bool copied = BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY) != 0;
  // Makes the blit finish before `bits` is read directly.
  GdiFlush();
  std::vector<std::uint8_t> raw;
  if (copied) {
    const auto* pixels = static_cast<const std::uint8_t*>(bits);
    for (int y = 0; y < height; ++y) {
      raw.push_back(0);  // filter: none
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* bgra = pixels + (static_cast<std::size_t>(y) * width + x) * 4;
        raw.insert(raw.end(), {bgra[2], bgra[1], bgra[0]});
      }
    }
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(window, source);
  // A window hidden behind another one reads back as one flat colour (black under Xvfb).
  const bool flat = raw.size() < 4 || std::all_of(raw.begin() + 1, raw.end(), [&](std::uint8_t v) {
                      return v == raw[1] || v == 0;
                    });
  if (!copied || flat) return false;

  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) !=
      Z_OK) {
    return false;
  }
  packed.resize(packedSize);
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::uint8_t> ihdr;
  Put32(ihdr, static_cast<std::uint32_t>(width));
  Put32(ihdr, static_cast<std::uint32_t>(height));
  // Bit depth 8 and colour type 2, then compression, filter and interlace, all zero.
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  PutChunk(png, "IHDR", ihdr);
  PutChunk(png, "IDAT", packed);
  PutChunk(png, "IEND", {});
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  return static_cast<bool>(out);
}

std::filesystem::path ProgramFolder() {
  // Holds up to four times MAX_PATH units, so a longer program path is cut off.
  wchar_t path[MAX_PATH * 4] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  return std::filesystem::path(path).parent_path();
}

Program::Program(const std::filesystem::path& exe,
                 const std::vector<std::filesystem::path>& arguments) {
  // Each part is wrapped in quotes so paths with spaces stay one argument. CreateProcessW may
  // modify the command line, hence the mutable buffer passed by data().
  std::wstring commandLine = L"\"" + exe.native() + L"\"";
  for (const auto& argument : arguments) commandLine += L" \"" + argument.native() + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  started_ = CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &startup, &process_) != 0;
  if (!started_) return;
  // Waits until that process shows a visible main window. If none appears in time, window_ keeps
  // whatever was last found, possibly null.
  WaitFor([this] {
    WindowSearch search{process_.dwProcessId, nullptr};
    EnumWindows(MatchMainWindow, reinterpret_cast<LPARAM>(&search));
    window_ = search.found;
    return window_ != nullptr && IsWindowVisible(window_);
  });
}

// Leaves a process that has already ended alone. A running one is asked to close and is killed if
// it is still running after 10 seconds. Both handles are closed once a process was started.
Program::~Program() {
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

// Returns the process's exit code, or -1 if it has not ended within 30 seconds of WM_CLOSE.
long Program::Close() {
  PostMessageW(window_, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(process_.hProcess, 30000) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(process_.hProcess, &code);
  return static_cast<long>(code);
}

}  // namespace wintest
