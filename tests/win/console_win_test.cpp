// pelagor-cli.exe run for real, as a script or a user in a console runs it: the table of cases it
// shares with the Linux command, wildcards, arguments and names outside the ANSI code page, a
// redirected log in UTF-8, and a rewritten file holding what Debian's libzopfli gives on Linux.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>

#include "libzopfli_hashes.inc"
#include "platform/utf16.h"
#include "reference/value_hash.h"
#include "report/messages.h"
#include "tests/console_cases.h"
#include "tests/temp_folder.h"
#include "tests/win/win_test_support.h"

namespace fs = std::filesystem;
using console_cases::CommandResult;

namespace {

// `argument` quoted as CommandLineToArgvW reads it back: backslashes before a quote (or the end)
// doubled, quotes escaped.
std::wstring Quoted(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted += L'"';
}

class ConsoleWin : public testing::Test {
 protected:
  // Runs pelagor-cli.exe with `args` in `cwd`: standard input empty, standard output and error
  // to files, LOCALAPPDATA (where its result store is kept) a folder of this test's own.
  CommandResult Run(const fs::path& cwd, const std::vector<std::wstring>& args) {
    const fs::path exe = wintest::ProgramFolder() / "pelagor-cli.exe";
    std::wstring commandLine = Quoted(exe.native());
    for (const std::wstring& arg : args) commandLine += L" " + Quoted(arg);
    const fs::path out = store_ / "stdout.txt", err = store_ / "stderr.txt";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const auto open = [&](const fs::path& path, DWORD access, DWORD disposition) {
      return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    const HANDLE outFile = open(out, GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE errFile = open(err, GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE inFile = open(L"NUL", GENERIC_READ, OPEN_EXISTING);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inFile;
    startup.hStdOutput = outFile;
    startup.hStdError = errFile;
    SetEnvironmentVariableW(L"LOCALAPPDATA", store_.path().c_str());
    PROCESS_INFORMATION process = {};
    CommandResult result;
    if (CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       cwd.c_str(), &startup, &process)) {
      WaitForSingleObject(process.hProcess, 600000);
      DWORD code = 0;
      if (GetExitCodeProcess(process.hProcess, &code)) result.status = static_cast<int>(code);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
    CloseHandle(inFile);
    CloseHandle(outFile);
    CloseHandle(errFile);
    std::ifstream outText(out, std::ios::binary);
    for (std::string line; std::getline(outText, line);) result.out.push_back(line);
    std::stringstream errText;
    errText << std::ifstream(err, std::ios::binary).rdbuf();
    result.err = errText.str();
    return result;
  }

  TempFolder folder_;
  TempFolder store_;
};

class SharedConsoleCase : public ConsoleWin,
                          public testing::WithParamInterface<console_cases::ConsoleCase> {};

}  // namespace

TEST_P(SharedConsoleCase, BehavesAsOnEverySystem) {
  console_cases::CheckCase(GetParam(), folder_ / "case", "pelagor-cli",
                           [this](const fs::path& cwd, const std::vector<std::string>& args) {
                             std::vector<std::wstring> wide;
                             for (const std::string& arg : args) wide.push_back(Utf8ToUtf16(arg));
                             return Run(cwd, wide);
                           });
}

INSTANTIATE_TEST_SUITE_P(Table, SharedConsoleCase, testing::ValuesIn(console_cases::SharedCases()),
                         [](const testing::TestParamInfo<console_cases::ConsoleCase>& info) {
                           return info.param.name;
                         });

// Windows shells pass "*" and "?" on: the command matches them, letters without regard to case,
// folder by folder, and names a pattern that matches nothing.
TEST_F(ConsoleWin, WildcardsAreExpandedAndAnUnmatchedOneNamed) {
  const testpng::Bytes png = testpng::SimplePng(console_cases::kFixtureFormat, 1);
  fs::create_directories(folder_ / "img" / "sub");
  fs::create_directories(folder_ / "img" / "two.png");  // a folder: "*.png" takes it, walked
  for (const char* name : {"img/b.png", "img/A.PNG", "img/c.txt", "img/sub/x.png",
                           "img/sub/long.png", "img/two.png/y.png"}) {
    WriteBytes(folder_ / name, png);
  }
  const CommandResult result =
      Run(folder_.path(), {L"--json", L"img\\*.png", L"img\\*\\?.png", L"none\\*.png"});
  EXPECT_EQ(result.status, 1);
  std::vector<std::string> paths;
  for (const std::string& line : result.out) {
    paths.push_back(line.substr(0, line.find("\",\"outcome\":")));
  }
  EXPECT_EQ(paths, (std::vector<std::string>{R"({"path":"img\\A.PNG)", R"({"path":"img\\b.png)",
                                             R"({"path":"img\\two.png\\y.png)",
                                             R"({"path":"img\\sub\\x.png)",
                                             R"({"path":"img\\two.png\\y.png)"}));
  EXPECT_EQ(result.err, "pelagor-cli: none\\*.png: no file matches\n");
}

// A name in no code page, given on the command line: taken as UTF-16, logged to a file in UTF-8,
// backslashes as they are.
TEST_F(ConsoleWin, ArgumentsAreUnicodeAndARedirectedLogIsUtf8) {
  const fs::path folder = folder_.path() / L"图片 ☃";
  fs::create_directories(folder);
  WriteBytes(folder / L"猫.png", testpng::SimplePng(console_cases::kFixtureFormat, 1));
  const CommandResult result = Run(folder_.path(), {L"图片 ☃\\猫.png"});
  EXPECT_EQ(result.status, 0) << result.err;
  ASSERT_GE(result.out.size(), 2u);
  EXPECT_EQ(result.out[0], "图片 ☃\\猫.png");
  EXPECT_EQ(result.out[1], messages::kAboutToRecompress);
  EXPECT_TRUE(fs::exists(folder / L"_猫.png"));
}

// The image data the command writes is what Debian's libzopfli gives on Linux for the same
// pixels (hashed on the building machine).
TEST_F(ConsoleWin, WritesWhatLibzopfliWritesOnLinux) {
  const fs::path file = folder_ / "a.png";
  WriteBytes(file, testpng::SimplePng(console_cases::kFixtureFormat, console_cases::kFixtureSeed));
  const CommandResult result = Run(folder_.path(), {L"--no-backup", L"a.png"});
  ASSERT_EQ(result.status, 0) << result.err;
  const testpng::Bytes idat = testpng::JoinedIdat(ReadBytes(file));
  ValueHash hash;
  hash.Add(idat);
  EXPECT_EQ(idat.size(), kLibzopfliFixtureZlib.size);
  EXPECT_EQ(hash.Value(), kLibzopfliFixtureZlib.hash);
}

// A path longer than the classic limit of 260 units, given relative to the current folder.
TEST_F(ConsoleWin, LongPathsAreTaken) {
  fs::path relative;
  for (int i = 0; i < 12; ++i) relative /= std::wstring(30, static_cast<wchar_t>(L'a' + i));
  fs::create_directories(fs::path(L"\\\\?\\" + folder_.path().native()) / relative);
  const fs::path file = relative / "a.png";
  WriteBytes(fs::path(L"\\\\?\\" + folder_.path().native()) / file,
             testpng::SimplePng(console_cases::kFixtureFormat, 1));
  const CommandResult result = Run(folder_.path(), {file.native()});
  EXPECT_EQ(result.status, 0) << result.err;
  ASSERT_GE(result.out.size(), 3u);
  EXPECT_EQ(result.out[2].rfind("压缩文件完毕。", 0), 0u) << result.out[2];
}
