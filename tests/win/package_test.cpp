// The release zip's folder as a user unpacks it (check_package.cmake unpacks it and checks its
// file list first): README.txt explains every log line, and pelagor.exe runs from there.
#include <windows.h>
// The test framework after windows.h, as in the other Windows suites.
#include <gtest/gtest.h>

#include <string>

#include "file/recompress_file.h"
#include "pelagor_version.h"
#include "platform/utf16.h"
#include "report/messages.h"
#include "tests/png_builder.h"
#include "tests/temp_folder.h"
#include "tests/win/win_test_support.h"

namespace fs = std::filesystem;
using testpng::Bytes;

namespace {

fs::path UnpackedFolder() {
  return wintest::ProgramFolder().parent_path() / "unpacked" / PELAGOR_PACKAGE;
}

}  // namespace

TEST(Package, ReadmeExplainsEveryLogLine) {
  const Bytes bytes = ReadBytes(UnpackedFolder() / "README.txt");
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("Pelagor " PELAGOR_VERSION " for Windows"), std::string::npos);
  for (const char* line :
       {messages::kCannotOpen, messages::kNotPng, messages::kNotValidPng, messages::kMalformedPng,
        messages::kAboutToRecompress, messages::kSaveFailed, messages::kNoPngFound,
        messages::kAllDone, messages::kBusyText}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // The example result line is what the program writes for those sizes.
  EXPECT_NE(text.find(ResultLine(40634, 37271)), std::string::npos);
}

TEST(Package, UnpackedProgramRewritesTheFileOnItsCommandLine) {
  TempFolder folder;
  const fs::path file = folder / "a.png";
  const Bytes before = testpng::SimplePng({40, 30, 8, 2, 0}, 31);
  WriteBytes(file, before);

  wintest::Program program(UnpackedFolder() / "pelagor.exe", {file});
  ASSERT_TRUE(program.started());
  ASSERT_NE(program.window(), nullptr);
  HWND log = program.control(IDC_LOG);
  ASSERT_TRUE(wintest::WaitFor([&] { return wintest::BatchFinished(log); }));
  std::vector<std::wstring> expected;
  wintest::AddRewrittenBlock(expected, file, before);
  expected.push_back(Utf8ToUtf16(messages::kAllDone));
  expected.push_back(L"");
  EXPECT_EQ(wintest::ListLines(log), expected);
  EXPECT_EQ(ReadBytes(folder / "_a.png"), before);
  EXPECT_EQ(program.Close(), 0);
}
