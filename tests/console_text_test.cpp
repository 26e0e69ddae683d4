// The console's escaping of log lines: control characters and invalid UTF-8 escaped, every
// other character (Chinese text, backslashes) left as it is.
#include <gtest/gtest.h>

#include "shell/console/escaped_text.h"

namespace {

struct EscapeCase {
  const char* name;
  std::string_view text;
  std::string_view shown;
};
// GoogleTest shows a case by its name.
void PrintTo(const EscapeCase& c, std::ostream* out) {
  *out << c.name;
}

class EscapedForConsoleTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapedForConsoleTest, ShowsTheText) {
  EXPECT_EQ(EscapedForConsole(GetParam().text), GetParam().shown);
}

using namespace std::string_view_literals;

INSTANTIATE_TEST_SUITE_P(
    Table, EscapedForConsoleTest,
    testing::Values(
        EscapeCase{.name = "PlainPath", .text = "/home/me/a b.png", .shown = "/home/me/a b.png"},
        EscapeCase{.name = "ChineseMessage", .text = "压缩文件完毕。", .shown = "压缩文件完毕。"},
        EscapeCase{.name = "BackslashIsDoubled", .text = "a\\nb", .shown = "a\\\\nb"},
        EscapeCase{.name = "RightToLeftOverride",
                   .text = "\xe2\x80\xaegnp.exe",
                   .shown = "\\u202egnp.exe"},
        EscapeCase{.name = "BidiIsolatesAndEmbedding",
                   .text = "\xe2\x81\xa6\xe2\x81\xa9\xe2\x80\xaa",
                   .shown = "\\u2066\\u2069\\u202a"},
        EscapeCase{.name = "NextToTheBidiControls",
                   .text = "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xaa",
                   .shown = "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xaa"},
        EscapeCase{.name = "Empty", .text = "", .shown = ""},
        EscapeCase{.name = "NewlineTabReturn", .text = "a\nb\tc\rd", .shown = "a\\nb\\tc\\rd"},
        EscapeCase{.name = "EscapeSequence", .text = "\x1b[2J.png", .shown = "\\x1b[2J.png"},
        EscapeCase{.name = "NulAndDelete", .text = "\0\x7f"sv, .shown = "\\x00\\x7f"},
        EscapeCase{.name = "C1Control",
                   .text = "a\xc2\x9b"
                           "2J",
                   .shown = "a\\u009b2J"},
        EscapeCase{.name = "LastCharBeforeC1Range", .text = "\xc2\xa0", .shown = "\xc2\xa0"},
        EscapeCase{.name = "InvalidByte", .text = "\xff\x9b", .shown = "\\xff\\x9b"},
        EscapeCase{.name = "CutSequence", .text = "\xe5\x8e", .shown = "\\xe5\\x8e"},
        EscapeCase{.name = "OverlongSlash", .text = "\xc0\xaf", .shown = "\\xc0\\xaf"},
        EscapeCase{.name = "Surrogate", .text = "\xed\xa0\x80", .shown = "\\xed\\xa0\\x80"},
        EscapeCase{
            .name = "BeyondUnicode", .text = "\xf4\x90\x80\x80", .shown = "\\xf4\\x90\\x80\\x80"},
        EscapeCase{
            .name = "FourByteEmoji", .text = "\xf0\x9f\x98\x80", .shown = "\xf0\x9f\x98\x80"}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

}  // namespace
