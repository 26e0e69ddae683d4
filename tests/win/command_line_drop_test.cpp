// CommandLineDropList: the block's layout byte for byte, and the shell's drop operations on it.
#include "shell/win/command_line_drop.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Asks the shell for the count by passing 0xFFFFFFFF as the index with no buffer, then reads each
// path in order into a buffer of MAX_PATH units.
std::vector<std::wstring> QueryAll(HDROP drop) {
  std::vector<std::wstring> paths;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    wchar_t path[MAX_PATH] = {};
    DragQueryFileW(drop, i, path, MAX_PATH);
    paths.push_back(path);
  }
  return paths;
}

struct Case {
  const char* name;
  std::vector<std::wstring> arguments;
  std::vector<std::wstring> dropped;  // what the drop holds
};

class CommandLineDropListTest : public testing::TestWithParam<Case> {};

}  // namespace

TEST_P(CommandLineDropListTest, LaysOutADropTheShellReadsBack) {
  std::vector<std::wstring> arguments = GetParam().arguments;
  const std::vector<std::wstring>& dropped = GetParam().dropped;
  // The pointers point into the local copy of the arguments, which must outlive the call; data()
  // gives the writable LPWSTR the function takes.
  std::vector<LPWSTR> pointers;
  for (std::wstring& argument : arguments) pointers.push_back(argument.data());
  std::size_t textBytes = 0;
  // Two bytes per UTF-16 unit plus two for each path's zero: "D:\\x" is 4 units, so 10 bytes.
  for (const std::wstring& path : dropped) textBytes += 2 * path.size() + 2;
  HDROP drop = CommandLineDropList(pointers.data(), static_cast<int>(pointers.size()));
  ASSERT_NE(drop, nullptr);

  const auto* header = reinterpret_cast<const DROPFILES*>(drop);
  // 20 is the size of DROPFILES (offset, point, two BOOLs), so the text starts right after the
  // header.
  EXPECT_EQ(header->pFiles, 20u);
  EXPECT_EQ(header->pt.x, 10);
  EXPECT_EQ(header->pt.y, 10);
  EXPECT_EQ(header->fNC, FALSE);
  EXPECT_EQ(header->fWide, TRUE);
  // Header, text, and two bytes for the closing empty string: one 13-unit path gives 20 + 28 + 2 =
  // 50.
  EXPECT_EQ(LocalSize(drop), 20 + textBytes + 2);
  EXPECT_EQ(LocalFlags(drop) & LMEM_DISCARDABLE, 0u);
  // The arguments back to back, each with its zero, then the empty string.
  const auto* text = reinterpret_cast<const wchar_t*>(reinterpret_cast<const char*>(drop) + 20);
  for (const std::wstring& path : dropped) {
    EXPECT_EQ(std::wstring(text), path);
    // Steps past the path and its zero to the next path.
    text += path.size() + 1;
  }
  EXPECT_EQ(*text, L'\0');

  EXPECT_EQ(QueryAll(drop), dropped);
  // DragFinish frees the block, so it comes after every read of the header and text.
  DragFinish(drop);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineDropListTest,
    testing::Values(
        Case{"One", {L"C:\\pics\\a.png"}, {L"C:\\pics\\a.png"}},
        Case{"RelativeAndSpaces", {L"my pics\\b.png", L"D:\\x"}, {L"my pics\\b.png", L"D:\\x"}},
        Case{"Chinese", {L"C:\\图片\\猫.png", L"c.png"}, {L"C:\\图片\\猫.png", L"c.png"}},
        // An empty string would end the list early and hide the paths after it.
        Case{"EmptyArgumentLeftOut", {L"a.png", L"", L"b.png"}, {L"a.png", L"b.png"}}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(CommandLineDropList, NothingToDropGivesNoList) {
  EXPECT_EQ(CommandLineDropList(nullptr, 0), nullptr);
  wchar_t argument[] = L"a.png";
  wchar_t empty[] = L"";
  LPWSTR arguments[] = {argument};
  EXPECT_EQ(CommandLineDropList(arguments, 0), nullptr);
  LPWSTR onlyEmpty[] = {empty, empty};
  // A list holding only empty strings has nothing left to drop, so it gives null, as a zero count
  // does.
  EXPECT_EQ(CommandLineDropList(onlyEmpty, 2), nullptr);
}
