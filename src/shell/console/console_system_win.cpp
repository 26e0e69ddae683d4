// The console on Windows: the command line as UTF-16, wildcards expanded as Windows shells leave
// them to the program, a console written in UTF-16 and a pipe or file in UTF-8, paths of any
// length.
#include <windows.h>
//
#include <shellapi.h>

#include <algorithm>
#include <memory>

#include "platform/interrupt.h"
#include "platform/long_path_win.h"
#include "platform/utf16.h"
#include "platform/win32_support.h"
#include "shell/console/command_line.h"
#include "shell/console/console_system.h"
#include "shell/console/escaped_text.h"

const char kDefaultStoreHelp[] = "                       %LOCALAPPDATA%\\pelagor\\results.sqlite";
const char kDefaultStoreName[] = "%LOCALAPPDATA%\\pelagor\\results.sqlite";
const bool kBackslashSeparatesFolders = true;
const char kManualHint[] = " See README.txt.";

namespace {

HANDLE StreamHandle(StandardStream stream) {
  return GetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool IsConsole(HANDLE handle) {
  DWORD mode;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// Writes `count` units through `write`, resuming after short writes.
template <typename Unit, typename Write>
bool WriteWhole(const Unit* data, std::size_t count, Write write) {
  while (count > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 20));
    DWORD written = 0;
    if (!write(data, chunk, &written) || written == 0) return false;
    data += written;
    count -= written;
  }
  return true;
}

bool ReadWhole(HANDLE handle, std::string& bytes) {
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(handle, buffer, sizeof buffer, &got, nullptr)) {
      // The writing end of a pipe closed: the list is complete.
      return GetLastError() == ERROR_BROKEN_PIPE;
    }
    if (got == 0) return true;
    bytes.append(buffer, got);
  }
}

// Windows editors and PowerShell write text with a byte-order mark, PowerShell 5's redirection in
// UTF-16: the list is taken as UTF-8 either way, the mark no part of the first name.
void AsUtf8(std::string& list) {
  if (list.starts_with("\xEF\xBB\xBF")) {
    list.erase(0, 3);
  } else if (list.starts_with("\xFF\xFE")) {
    std::wstring text((list.size() - 2) / 2, L'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
      text[i] = static_cast<wchar_t>(static_cast<unsigned char>(list[2 + 2 * i]) |
                                     static_cast<unsigned char>(list[3 + 2 * i]) << 8);
    }
    list = Utf16ToUtf8(text);
  }
}

bool HasWildcard(std::wstring_view name) {
  return name.find_first_of(L"*?") != std::wstring_view::npos;
}

bool SameLetter(wchar_t a, wchar_t b) {
  return a == b || CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL;
}

// `name` matched by `pattern` as Windows shells match: '*' any run of characters, '?' any one,
// letters without regard to case.
bool Matches(std::wstring_view pattern, std::wstring_view name) {
  std::size_t p = 0, n = 0, starPattern = std::wstring_view::npos, starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      starPattern = p++;
      starName = n;
    } else if (p < pattern.size() && (pattern[p] == L'?' || SameLetter(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (starPattern != std::wstring_view::npos) {
      p = starPattern + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

// The entries of `folder` ("": the current folder) that `pattern` matches (folders only when
// `foldersOnly`), sorted. Listed whole and matched here: Windows' own matching also tries the
// short 8.3 names, so that "*.htm" would take "a.html".
std::vector<std::wstring> MatchingEntries(const NativePath& folder, std::wstring_view pattern,
                                          bool foldersOnly) {
  std::vector<FolderEntry> entries;
  std::vector<std::wstring> names;
  if (!ListFolder(folder.empty() ? NativePath(L".") : folder, entries)) return names;
  for (const FolderEntry& entry : entries) {
    if (foldersOnly && !entry.isFolder) continue;
    if (Matches(pattern, entry.name.native())) names.push_back(entry.name.native());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Expands the components of `pattern` that hold wildcards, folder by folder. The root ("C:",
// "\\server\share\", "\\?\") is taken as it stands.
std::vector<NativePath> Expanded(const NativePath& pattern) {
  std::vector<NativePath> paths{pattern.root_path()};
  const NativePath relative = pattern.relative_path();
  const std::vector<NativePath> components(relative.begin(), relative.end());
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::wstring& component = components[i].native();
    const bool last = i + 1 == components.size();
    std::vector<NativePath> next;
    for (const NativePath& prefix : paths) {
      if (!HasWildcard(component)) {
        next.push_back(prefix / component);
        continue;
      }
      for (const std::wstring& name : MatchingEntries(prefix, component, !last)) {
        next.push_back(prefix / name);
      }
    }
    paths = std::move(next);
  }
  return paths;
}

}  // namespace

bool OpenClosedStandardStreams() {
  return true;  // a handle the process lacks is never given to a file it opens
}

void PrepareProcess() {
  // No "insert a disk" dialog from a console command: the call fails and the file is logged.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // Ctrl+C, Ctrl+Break, a closed console: the temporary files being written go too.
  RemoveTempFilesOnInterrupt();
}

bool WriteAllTo(StandardStream stream, std::string_view bytes) {
  const HANDLE handle = StreamHandle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (IsConsole(handle)) {
    const std::wstring text = Utf8ToUtf16(bytes);
    return WriteWhole(text.data(), text.size(), [&](const wchar_t* data, DWORD count, DWORD* done) {
      return WriteConsoleW(handle, data, count, done, nullptr) != 0;
    });
  }
  return WriteWhole(bytes.data(), bytes.size(), [&](const char* data, DWORD count, DWORD* done) {
    return WriteFile(handle, data, count, done, nullptr) != 0;
  });
}

bool ErrorIsTerminal() {
  return IsConsole(StreamHandle(StandardStream::Error));
}

unsigned TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(StreamHandle(StandardStream::Error), &info)) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<unsigned>(columns) : 0;
}

// A console without escape sequences (before Windows 10, or with them turned off): the line is
// cleared by writing spaces over it.
std::string ClearLineText() {
  const unsigned columns = TerminalColumns();
  std::string line(columns > 1 ? columns + 1 : 2, ' ');
  line.front() = '\r';
  line.back() = '\r';
  return line;
}

std::string OverLineText(std::string_view text) {
  const unsigned columns = TerminalColumns();
  std::string line = "\r";
  line += text;
  if (columns > text.size() + 1) line.append(columns - 1 - text.size(), ' ');
  return line;
}

NativePath PathFromText(std::string_view text) {
  return NativePath(Utf8ToUtf16(text));
}

bool ReadPathList(const std::string& name, std::string& list) {
  list.clear();
  bool ok;
  if (name == "-") {
    ok = ReadWhole(GetStdHandle(STD_INPUT_HANDLE), list);
  } else {
    const OwnedHandle file =
        Owned(CreateFileW(ExtendedLengthPath(PathFromText(name)).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    ok = ReadWhole(file.get(), list);
  }
  if (!ok) {
    const DWORD error = GetLastError();
    list.clear();
    SetLastError(error);
    return false;
  }
  AsUtf8(list);
  return true;
}

std::string PathProblem(const NativePath& path) {
  const std::wstring full = ExtendedLengthPath(path);
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ErrorText();
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileExW(ExtendedLengthPath(path / L"*").c_str(), FindExInfoBasic,
                                       &found, FindExSearchNameMatch, nullptr, 0);
  if (find != INVALID_HANDLE_VALUE) {
    FindClose(find);
    return {};
  }
  return GetLastError() == ERROR_FILE_NOT_FOUND ? std::string() : ErrorText();
}

std::string ErrorText() {
  return WindowsErrorText(GetLastError());
}

std::vector<std::string> CommandArguments(int, char**) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) throw std::bad_alloc();
  std::vector<std::string> texts;
  try {
    for (int i = 0; i < count; ++i) texts.push_back(Utf16ToUtf8(arguments[i]));
  } catch (...) {
    LocalFree(arguments);
    throw;
  }
  LocalFree(arguments);
  return texts;
}

bool ExpandPathPatterns(std::vector<NativePath>& paths) {
  bool all = true;
  std::vector<NativePath> expanded;
  for (NativePath& path : paths) {
    std::wstring_view text = path.native();
    // The prefix of the extended and device forms holds a '?' that is no wildcard.
    if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) text.remove_prefix(4);
    if (!HasWildcard(text)) {
      expanded.push_back(std::move(path));
      continue;
    }
    std::vector<NativePath> matches = Expanded(path);
    if (matches.empty()) {
      WriteAllTo(
          StandardStream::Error,
          kCommandName + (": " + EscapedForConsole(PathForLog(path))) + ": no file matches\n");
      all = false;
    }
    for (NativePath& match : matches) expanded.push_back(std::move(match));
  }
  paths = std::move(expanded);
  return all;
}
