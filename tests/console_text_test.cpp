// The console's escaping of log lines: control characters and invalid UTF-8 escaped, every
// other character (Chinese text, backslashes) left as it is.
#include <gtest/gtest.h>

#include "shell/console/escaped_text.h"

namespace {

// One row of the escaping table: `text` is the raw log line given to EscapedForConsole and `shown`
// is the exact string it must return. Both are string_views, so a row built from an `sv` literal
// keeps an embedded NUL and its full length.
struct EscapeCase {
  const char* name;
  std::string_view text;
  std::string_view shown;
};
// GoogleTest shows a case by its name.
void PrintTo(const EscapeCase& c, std::ostream* out) {
  *out << c.name;
}

// Parameterized fixture: each EscapeCase becomes its own test, named from the case.
class EscapedForConsoleTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapedForConsoleTest, ShowsTheText) {
  EXPECT_EQ(EscapedForConsole(GetParam().text), GetParam().shown);
}

using namespace std::string_view_literals;
using namespace std::string_literals;

// The last argument names each test instance after its case. GoogleTest accepts only letters,
// digits and underscores in such names, and each name must be unique. `NulAndDelete` uses the `sv`
// suffix because a plain string literal would end at its leading NUL, leaving the text empty.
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
                   .text = "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xaa",
                   .shown = "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xaa"},
        EscapeCase{.name = "MarksSeparatorsAndByteOrderMark",
                   .text = "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c\xe2\x80\xa8\xe2\x80\xa9\xef\xbb\xbf",
                   .shown = "\\u200e\\u200f\\u061c\\u2028\\u2029\\ufeff"},
        EscapeCase{.name = "TagCharacters",
                   .text = "\xf3\xa0\x80\x81\xf3\xa0\x81\xbf",
                   .shown = "\\U000e0001\\U000e007f"},
        EscapeCase{.name = "JoinerAndTheCharacterAfterTheTags",
                   .text = "\xe2\x80\x8d\xf3\xa0\x82\x80",
                   .shown = "\xe2\x80\x8d\xf3\xa0\x82\x80"},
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

// --- Path lists, JSON records and the dry run's summary

#include <nlohmann/json.hpp>

#include "shell/console/json_record.h"
#include "shell/console/keep_option.h"
#include "shell/console/path_list.h"
#include "shell/console/status_text.h"

namespace {

// One row of the list-splitting table. `separator` is either a newline or a NUL. `paths` lists, in
// order, the entries expected from `list`.
struct ListCase {
  const char* name;
  std::string_view list;
  char separator;
  std::vector<std::string> paths;
  std::vector<std::string> refused = {};  // entries that hold a NUL: no path is made of them
};
void PrintTo(const ListCase& c, std::ostream* out) {
  *out << c.name;
}

class PathListTest : public testing::TestWithParam<ListCase> {};

TEST_P(PathListTest, CutsTheListIntoPaths) {
  // The vector starts with "given" so the test proves that AppendListedPaths appends after
  // existing paths rather than replacing them.
  std::vector<NativePath> paths{"given"};
  std::vector<std::string> refused;
  AppendListedPaths(GetParam().list, GetParam().separator, paths, refused);
  std::vector<std::string> got;
  // NativePath::native() gives the stored bytes, so the comparison is byte for byte: spaces, tabs,
  // carriage returns and backslashes must survive as they are.
  for (const NativePath& path : paths) got.push_back(path.native());
  std::vector<std::string> expected{"given"};
  expected.insert(expected.end(), GetParam().paths.begin(), GetParam().paths.end());
  EXPECT_EQ(got, expected);
  // Refused entries are compared whole, embedded NULs included, which is why the expected strings
  // in the table are built with the `s` suffix.
  EXPECT_EQ(refused, GetParam().refused);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PathListTest,
    testing::Values(
        ListCase{"Empty", "", '\n', {}},
        ListCase{"Lines", "a.png\nb c.png\n", '\n', {"a.png", "b c.png"}},
        ListCase{"NoLastNewline", "a.png\nb.png", '\n', {"a.png", "b.png"}},
        ListCase{"EmptyLinesSkipped", "\n\na.png\n\n\nb.png\n\n", '\n', {"a.png", "b.png"}},
        ListCase{"BytesKept", " a\t\n-b\\n\n", '\n', {" a\t", "-b\\n"}},
        // CRLF line ends: the CR before each newline is no part of the name; elsewhere it is.
        ListCase{"CrlfLines",
                 "a.png\r\nb\rc.png\r\n\r\nd.png\r",
                 '\n',
                 {"a.png", "b\rc.png", "d.png\r"}},
        ListCase{"NulKeepsACarriageReturn", "a.png\r\n\0"sv, '\0', {"a.png\r\n"}},
        ListCase{"Nul", "a\nb.png\0c.png\0"sv, '\0', {"a\nb.png", "c.png"}},
        ListCase{"NulEmptyEntriesSkipped", "\0a.png\0\0b.png"sv, '\0', {"a.png", "b.png"}},
        ListCase{"NulKeepsATrailingNewline", "a.png\n"sv, '\0', {"a.png\n"}},
        // find -print0 read as lines: each entry holding a NUL is refused whole, never cut.
        ListCase{"LineHoldingANulIsRefused",
                 "d/f.png\0\nb.png\nd/a.png\0d/_a.png\0"sv,
                 '\n',
                 {"b.png"},
                 {"d/f.png\0"s, "d/a.png\0d/_a.png\0"s}}),
    [](const testing::TestParamInfo<ListCase>& info) { return info.param.name; });

// One Base64 vector: the input bytes and the exact encoded text expected.
struct Base64Case {
  std::string_view bytes;
  const char* text;
};

// RFC 4648's test vectors, and bytes above 0x7f.
TEST(Base64Test, EncodesAsRfc4648) {
  // The inputs grow one byte at a time. Lengths of 1 and 4 (one past a multiple of three) end in
  // "==", lengths of 2 and 5 end in "=", and multiples of three carry no padding. The last vector
  // checks that bytes above 0x7f encode as unsigned values: three bytes become four characters
  // with no padding.
  for (const Base64Case& c :
       {Base64Case{"", ""}, Base64Case{"f", "Zg=="}, Base64Case{"fo", "Zm8="},
        Base64Case{"foo", "Zm9v"}, Base64Case{"foob", "Zm9vYg=="}, Base64Case{"fooba", "Zm9vYmE="},
        Base64Case{"foobar", "Zm9vYmFy"}, Base64Case{"\xff\xfe\xfd", "//79"}}) {
    // On failure the input bytes are streamed, which identifies the vector.
    EXPECT_EQ(Base64(c.bytes), c.text) << c.bytes;
  }
}

TEST(JsonRecordTest, RewrittenFile) {
  // `rewritten` is true while `changed` is false. The record must still carry both sizes and
  // report `changed` as false rather than inferring it from the sizes.
  const FileOutcome outcome{.rewritten = true,
                            .status = FileStatus::Rewritten,
                            .changed = false,
                            .oldSize = 1000,
                            .newSize = 875};
  EXPECT_EQ(JsonRecord("dir/a b.png", "压缩文件完毕。", outcome, false),
            "{\"path\":\"dir/a b.png\",\"outcome\":\"rewritten\",\"changed\":false,"
            "\"size_before\":1000,\"size_after\":875,\"line\":\"压缩文件完毕。\"}\n");
  // With the dry-run flag set, the same rewritten outcome is named "would-rewrite" instead of
  // "rewritten".
  EXPECT_EQ(OutcomeName(outcome, true), std::string("would-rewrite"));
}

TEST(JsonRecordTest, EveryFailureHasItsName) {
  const std::pair<FileStatus, const char*> names[] = {{FileStatus::CannotOpen, "cannot-open"},
                                                      {FileStatus::NotPng, "not-png"},
                                                      {FileStatus::NotValidPng, "not-valid-png"},
                                                      {FileStatus::MalformedPng, "malformed-png"},
                                                      {FileStatus::SaveFailed, "save-failed"}};
  for (const auto& [status, name] : names) {
    // Each failure record has only path, outcome and line: no `changed` field and no sizes.
    EXPECT_EQ(JsonRecord("a.png", "x", FileOutcome{.status = status}, false),
              std::string("{\"path\":\"a.png\",\"outcome\":\"") + name + "\",\"line\":\"x\"}\n");
  }
}

// --only-smaller's file: both sizes, and that nothing changed.
TEST(JsonRecordTest, KeptOriginalGivesBothSizes) {
  // Equal sizes, 875 before and after, mark the file that was kept because recompression did not
  // shrink it.
  const FileOutcome outcome{.status = FileStatus::KeptOriginal, .oldSize = 875, .newSize = 875};
  // The record must be identical with and without a dry run, since keeping the original writes
  // nothing either way.
  for (const bool dryRun : {false, true}) {
    EXPECT_EQ(
        JsonRecord("a.png", "压缩结果未变小，保留原文件。", outcome, dryRun),
        "{\"path\":\"a.png\",\"outcome\":\"kept-original\",\"changed\":false,"
        "\"size_before\":875,\"size_after\":875,\"line\":\"压缩结果未变小，保留原文件。\"}\n");
  }
}

// A file the result store knew: its own outcome, not changed, no sizes (nothing was recompressed).
TEST(JsonRecordTest, AlreadyDoneIsNotChanged) {
  for (const bool dryRun : {false, true}) {
    // Unlike the kept-original record, this one has `changed` but no size fields, in both modes.
    EXPECT_EQ(JsonRecord("a.png", "x", FileOutcome{.status = FileStatus::AlreadyDone}, dryRun),
              "{\"path\":\"a.png\",\"outcome\":\"already-done\",\"changed\":false,"
              "\"line\":\"x\"}\n");
  }
}

// Control characters are JSON escapes; C1 and bidi controls too, so the record is safe on a
// terminal; a path that is not UTF-8 keeps its bytes in path_base64.
TEST(JsonRecordTest, HostilePaths) {
  EXPECT_EQ(
      JsonRecord("a\nb\x1b\xc2\x9b\xe2\x80\xae\xe2\x81\xa9\\\".png", "", FileOutcome{}, false),
      "{\"path\":\"a\\nb\\u001b\\u009b\\u202e\\u2069\\\\\\\".png\","
      "\"outcome\":\"malformed-png\",\"line\":\"\"}\n");
  // The path's invalid byte appears in "path" as a replacement character. Its exact bytes survive
  // only in "path_base64", which is the Base64 of the whole raw path.
  EXPECT_EQ(JsonRecord("\xff.png", "", FileOutcome{}, false),
            "{\"path\":\"\xef\xbf\xbd.png\",\"path_base64\":\"/y5wbmc=\","
            "\"outcome\":\"malformed-png\",\"line\":\"\"}\n");
}

// The log and the JSON records escape the same characters, from one table: each hostile character
// never reaches either as it is, its neighbours do, and the record still reads back as the path.
TEST(JsonRecordTest, EscapesWhatTheLogEscapes) {
  // Encodes one code point as UTF-8 using one to four bytes, chosen by range. For example, 0x61C
  // is below 0x800, so it takes two bytes: 0xC0|(0x61C>>6) = 0xD8 and 0x80|(0x61C&0x3F) = 0x9C.
  const auto utf8 = [](char32_t point) {
    std::string text;
    if (point < 0x80) {
      text += static_cast<char>(point);
    } else if (point < 0x800) {
      text += static_cast<char>(0xC0 | (point >> 6));
      text += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      text += static_cast<char>(0xE0 | (point >> 12));
      text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (point & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (point >> 18));
      text += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (point & 0x3F));
    }
    return text;
  };
  struct Character {
    char32_t point;
    bool hostile;
  };
  // Each hostile range is paired with a harmless neighbour just outside it. Examples: 0x9F is
  // hostile but 0xA0 is not; 0x200E is hostile but 0x200D is not; 0xE007F is hostile but 0xE0080
  // is not. A change to either edge of a range therefore fails.
  for (const Character c :
       {Character{0x7F, true}, {0x80, true},    {0x9F, true},    {0xA0, false},   {0x61C, true},
        {0x61B, false},        {0x200D, false}, {0x200E, true},  {0x200F, true},  {0x2028, true},
        {0x2029, true},        {0x202A, true},  {0x202E, true},  {0x202F, false}, {0x2066, true},
        {0x2069, true},        {0x206A, false}, {0xFEFF, true},  {0xFEFE, false}, {0xE0000, true},
        {0xE0041, true},       {0xE007F, true}, {0xE0080, false}}) {
    const std::string character = utf8(c.point);
    // The character sits between ordinary text so that the escaping is seen in the middle of a
    // path, not only alone.
    const std::string path = "a" + character + ".png";
    const std::string record = JsonRecord(path, "", FileOutcome{}, false);
    EXPECT_EQ(IsHostileCharacter(c.point), c.hostile) << std::hex << static_cast<unsigned>(c.point);
    // Finding no raw copy of the character's bytes means the console output escaped it. A harmless
    // character must appear unchanged.
    EXPECT_EQ(EscapedForConsole(path).find(character) == std::string::npos, c.hostile)
        << std::hex << static_cast<unsigned>(c.point);
    // The JSON record must agree with the console on every character, hostile or not.
    EXPECT_EQ(record.find(character) == std::string::npos, c.hostile)
        << std::hex << static_cast<unsigned>(c.point);
    // Parsing the record must give back the original path exactly, so an escape may only change
    // how a character is written, never what it decodes to.
    EXPECT_EQ(nlohmann::json::parse(record)["path"], path)
        << std::hex << static_cast<unsigned>(c.point);
  }
}

TEST(SummaryTextTest, DryRunSaysNothingWasWritten) {
  const BatchTotals totals{
      .rewritten = 2, .failed = 1, .changed = 1, .bytesBefore = 200, .bytesAfter = 150};
  // Passing true selects dry-run wording: "recompressed" instead of "rewritten", plus a suffix
  // counting the files that would change. The saving is 50 of 200 bytes, printed as 25.00%, and
  // 1400 ms is printed as "1.4 s".
  EXPECT_EQ(SummaryText(totals, std::chrono::milliseconds(1400), true),
            "2 files recompressed, 1 failed; 200 -> 150 bytes (25.00% saved); 1.4 s; dry run, "
            "nothing written: 1 file would change");
  // Without the flag, the summary carries no dry-run suffix.
  EXPECT_EQ(SummaryText(totals, std::chrono::milliseconds(1400)),
            "2 files rewritten, 1 failed; 200 -> 150 bytes (25.00% saved); 1.4 s");
}

TEST(SummaryTextTest, FilesKeptAsTheyWereAreNamedApart) {
  // A nonzero keptOriginal adds a clause after the failure count. The count of failures is still
  // printed when it is zero.
  BatchTotals totals{.rewritten = 1, .keptOriginal = 1, .bytesBefore = 200, .bytesAfter = 150};
  EXPECT_EQ(SummaryText(totals, std::chrono::milliseconds(1400)),
            "1 file rewritten, 0 failed, 1 kept as it was; 200 -> 150 bytes (25.00% saved); 1.4 s");
  totals.keptOriginal = 3;
  // Three kept files switch the clause to the plural "they were".
  EXPECT_EQ(SummaryText(totals, std::chrono::milliseconds(1400)),
            "1 file rewritten, 0 failed, 3 kept as they were; 200 -> 150 bytes (25.00% saved); "
            "1.4 s");
}

// --keep's names: chunk types and the colour word go into the list; anything else is named.
struct KeepNamesCase {
  const char* names;
  // When the names are refused, `canonical` is null; when they are taken, `error` is null.
  const char* canonical;  // the list afterwards, when the names are taken
  const char* error;      // the start of the error, when they are not
};

TEST(KeepNamesTest, TakesChunkTypesAndTheColourWordAndNamesAnythingElse) {
  // The accepted rows show duplicates dropped, the colour word expanded and accepted in either
  // spelling and in capitals, and the list written in sorted order.
  const KeepNamesCase cases[] = {
      {"tEXt", "tEXt", nullptr},
      {"iCCP,tEXt,iCCP", "iCCP,tEXt", nullptr},
      {"colour", "cHRM,cICP,cLLi,gAMA,iCCP,mDCv,sRGB", nullptr},
      {"tIME,COLOR", "cHRM,cICP,cLLi,gAMA,iCCP,mDCv,sRGB,tIME", nullptr},
      {"prVt", "prVt", nullptr},
      {"IDAT", nullptr, "--keep: 'IDAT' is a critical chunk"},
      {"tEXt,PLTE", nullptr, "--keep: 'PLTE' is a critical chunk"},
      {"colours", nullptr, "--keep: unknown word 'colours'"},
      {"iCCP,,tEXt", nullptr, "--keep: '' is not a chunk type"},
      {"iCC1", nullptr, "--keep: 'iCC1' is not a chunk type"},
      {"tExt", nullptr, "--keep: 'tExt' is not a chunk type"},
      {"prVT", nullptr, "--keep: refusing to keep 'prVT': an unknown chunk that is not safe"},
      {"dSIG", nullptr, "--keep: refusing to keep 'dSIG'"},
  };
  for (const KeepNamesCase& c : cases) {
    KeepList keep;
    std::string error;
    const bool taken = ParseKeepNames(c.names, keep, error);
    // Success must match the expected outcome. On a mismatch, the error text is shown so a wrongly
    // refused name can be diagnosed.
    EXPECT_EQ(taken, c.canonical != nullptr) << c.names << ": " << error;
    if (c.canonical != nullptr) {
      EXPECT_EQ(keep.Canonical(), c.canonical) << c.names;
    } else {
      // `rfind` at position 0 is a prefix test: only the start of the error is fixed, and any
      // explanation after it is free.
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.names << ": " << error;
    }
  }
}

// Files already done are counted apart, and their bytes stay out of the sizes.
TEST(SummaryTextTest, FilesAlreadyDoneAreCountedApart) {
  const BatchTotals some{.rewritten = 1,
                         .failed = 0,
                         .alreadyDone = 198,
                         .changed = 1,
                         .bytesBefore = 200,
                         .bytesAfter = 150};
  // Files already done sit between the rewritten and failed counts, and their bytes are absent
  // from the 200 and 150.
  EXPECT_EQ(SummaryText(some, std::chrono::milliseconds(300)),
            "1 file rewritten, 198 already done, 0 failed; 200 -> 150 bytes (25.00% saved); 0.3 s");
  const BatchTotals all{.alreadyDone = 1};
  // With no bytes before, the summary leaves out the percentage, and 0 ms is printed as "0.0 s".
  EXPECT_EQ(SummaryText(all, std::chrono::milliseconds(0), true),
            "0 files recompressed, 1 already done, 0 failed; 0 -> 0 bytes; 0.0 s; dry run, "
            "nothing written: 0 files would change");
}

}  // namespace
