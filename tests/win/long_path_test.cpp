// ExtendedLengthPath: which paths get the extended-length form and what that form is. The drop of
// a folder deeper than 260 units is in the dialog tests.
#include "platform/long_path_win.h"

#include <windows.h>
// The test framework after windows.h, as in the other Windows suites.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// One folder name long enough to take any path past the classic limit.
const std::wstring kLongName(250, L'x');

struct ExtendedLengthCase {
  const char* name;
  std::wstring given;
  std::wstring expected;
};

void PrintTo(const ExtendedLengthCase& c, std::ostream* out) {
  *out << c.name;
}

class ExtendedLength : public testing::TestWithParam<ExtendedLengthCase> {};

}  // namespace

TEST_P(ExtendedLength, OfAPath) {
  EXPECT_EQ(ExtendedLengthPath(GetParam().given), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ExtendedLength,
    testing::Values(
        ExtendedLengthCase{.name = "ShortPathAsGiven",
                           .given = L"C:/pics/../a.png",
                           .expected = L"C:/pics/../a.png"},
        ExtendedLengthCase{.name = "LongDrivePath",
                           .given = L"C:\\" + kLongName + L"\\a.png",
                           .expected = L"\\\\?\\C:\\" + kLongName + L"\\a.png"},
        ExtendedLengthCase{.name = "ForwardSlashesTurned",
                           .given = L"C:/" + kLongName + L"/a.png",
                           .expected = L"\\\\?\\C:\\" + kLongName + L"\\a.png"},
        ExtendedLengthCase{.name = "DotsResolved",
                           .given = L"C:\\pics\\..\\" + kLongName + L"\\.\\a.png",
                           .expected = L"\\\\?\\C:\\" + kLongName + L"\\a.png"},
        ExtendedLengthCase{.name = "Share",
                           .given = L"\\\\server\\share\\" + kLongName + L"\\a.png",
                           .expected = L"\\\\?\\UNC\\server\\share\\" + kLongName + L"\\a.png"},
        ExtendedLengthCase{.name = "ShareWithForwardSlashes",
                           .given = L"//server/share/" + kLongName + L"/a.png",
                           .expected = L"\\\\?\\UNC\\server\\share\\" + kLongName + L"\\a.png"},
        ExtendedLengthCase{.name = "AlreadyExtended",
                           .given = L"\\\\?\\C:\\" + kLongName + L"\\..\\a.png",
                           .expected = L"\\\\?\\C:\\" + kLongName + L"\\..\\a.png"},
        ExtendedLengthCase{.name = "Device", .given = L"\\\\.\\NUL", .expected = L"\\\\.\\NUL"},
        ExtendedLengthCase{.name = "Empty", .given = L"", .expected = L""}),
    [](const testing::TestParamInfo<ExtendedLengthCase>& info) { return info.param.name; });

// A relative path is made absolute against the current folder before the prefix goes on.
TEST(ExtendedLengthRelative, IsMadeAbsoluteFirst) {
  wchar_t current[MAX_PATH * 4] = {};
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH * 4, current), 0u);
  std::wstring folder = current;
  if (!folder.ends_with(L'\\')) folder += L'\\';
  EXPECT_EQ(ExtendedLengthPath(kLongName + L"/a.png"),
            L"\\\\?\\" + folder + kLongName + L"\\a.png");
  EXPECT_EQ(ExtendedLengthPath(L"a.png"), L"a.png");
}
