// What the user chooses to keep: ancillary chunks by name (which names PNG allows, where the kept
// chunks go), and the file itself when the result is not smaller.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "file/options.h"
#include "png/keep_list.h"
#include "report/messages.h"
#include "tests/png_builder.h"
#include "tests/run_file.h"
#include "tests/table_case.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;
using testpng::Bytes;
using testpng::Chunk;

namespace {

using table::PrintTo;

// One row of the naming table: a chunk name and the verdict JudgeKeeping must give for it.
struct VerdictCase {
  const char* name;
  KeepVerdict verdict;
};

class Verdict : public testing::TestWithParam<VerdictCase> {};

// Takes the first four characters of `name` as the chunk type; every caller here passes a
// four-letter name.
ChunkType Type(const char* name) {
  return {name[0], name[1], name[2], name[3]};
}

// Adds each name in the order given, repeats included, so a test can check that the list folds the
// repeats.
KeepList ListOf(std::initializer_list<const char*> names) {
  KeepList list;
  for (const char* name : names) list.Add(Type(name));
  return list;
}

}  // namespace

// The row's name goes in as a plain C string, so the short, long and empty rows reach JudgeKeeping
// as they are.
TEST_P(Verdict, FollowsPngsNamingRules) {
  EXPECT_EQ(JudgeKeeping(GetParam().name), GetParam().verdict);
}

// Per the rows: a capital first letter gives Critical; a capital third letter (as in "tExt") or a
// non-letter gives Malformed, as does a name that is not four bytes long; a capital fourth letter
// on an unlisted name gives UnsafeUnknown, while known ones such as iCCP and sRGB stay Keepable.
INSTANTIATE_TEST_SUITE_P(
    Table, Verdict,
    testing::Values(
        VerdictCase{"tEXt", KeepVerdict::Keepable},  // safe to copy
        VerdictCase{"prVt", KeepVerdict::Keepable},  // unknown, safe to copy
        VerdictCase{"iCCP", KeepVerdict::Keepable},  // known, stays true of the image
        VerdictCase{"bKGD", KeepVerdict::Keepable}, VerdictCase{"sRGB", KeepVerdict::Keepable},
        VerdictCase{"prVT", KeepVerdict::UnsafeUnknown},
        VerdictCase{"dSIG", KeepVerdict::UnsafeUnknown},  // signs bytes that change
        VerdictCase{"IDAT", KeepVerdict::Critical}, VerdictCase{"PLTE", KeepVerdict::Critical},
        VerdictCase{"IEND", KeepVerdict::Critical},
        VerdictCase{"tExt", KeepVerdict::Malformed},  // the reserved bit set
        VerdictCase{"gA1A", KeepVerdict::Malformed}, VerdictCase{"gAM", KeepVerdict::Malformed},
        VerdictCase{"gAMAs", KeepVerdict::Malformed}, VerdictCase{"", KeepVerdict::Malformed}),
    [](const testing::TestParamInfo<VerdictCase>& info) {
      // A test name can't be empty, so the empty row is named "Empty"; the index suffix keeps
      // every name unique, giving "Empty_14" for the last row.
      return std::string(*info.param.name ? info.param.name : "Empty") + "_" +
             std::to_string(info.index);
    });

TEST(KeepListTest, TheCanonicalFormIsSortedAndHoldsEachTypeOnce) {
  EXPECT_EQ(KeepList().Canonical(), "");
  // gAMA is added twice and iCCP comes first, yet the canonical form holds gAMA once and sorts by
  // bytes: cHRM, gAMA, iCCP, tEXt.
  const KeepList one = ListOf({"iCCP", "gAMA", "tEXt", "cHRM", "gAMA"});
  const KeepList other = ListOf({"tEXt", "cHRM", "iCCP", "gAMA"});
  EXPECT_EQ(one.Canonical(), "cHRM,gAMA,iCCP,tEXt");
  EXPECT_EQ(other.Canonical(), one.Canonical());
  // Contains is asked with the four raw bytes of a chunk type, as they would stand in a file.
  const std::uint8_t gama[] = {'g', 'A', 'M', 'A'}, srgb[] = {'s', 'R', 'G', 'B'};
  EXPECT_TRUE(one.Contains(gama));
  EXPECT_FALSE(one.Contains(srgb));
}

// --- Where kept chunks go ---------------------------------------------------------------------

namespace {

struct KeptLayoutCase {
  const char* name;
  // Each entry names one chunk of the input file, built in this order.
  std::vector<std::string> input;  // chunk types; each chunk's data tells it from the others
  std::vector<const char*> keep;
  // Each entry is the position of an input chunk the output must hold, in the order the output
  // holds them.
  std::vector<int> output;  // indexes into `input`; kNewIdat for the new IDAT
};
// A negative value that can't be an index into `input`, so it marks the recompressed IDAT alone.
constexpr int kNewIdat = -1;

class KeptLayout : public testing::TestWithParam<KeptLayoutCase> {
 protected:
  // Called once, before any test of the suite runs a file.
  static void SetUpTestSuite() { FillZopfliOptions(); }
  TempFolder folder_;
};

}  // namespace

TEST_P(KeptLayout, KeepsTheNamedChunksWhereTheyStood) {
  const KeptLayoutCase& c = GetParam();
  const testpng::ImageFormat format{5, 3, 8, 3, 0};
  const Bytes stream = testpng::ZlibCompress(testpng::RawImageData(format, 4));
  std::vector<Bytes> chunks;
  bool idatWritten = false;
  for (const std::string& type : c.input) {
    // A filler chunk's data is its own index followed by 7, so two chunks of one type differ and
    // the byte comparison shows which one landed where.
    Bytes data = {static_cast<std::uint8_t>(chunks.size()), 7};
    if (type == "IHDR") data = testpng::IhdrData(format);
    // 768 bytes are 256 three-byte palette entries.
    if (type == "PLTE") data = Bytes(768, 1);
    if (type == "IEND") data.clear();
    // Only the first IDAT carries the stream; later ones are empty, so joining every IDAT's data
    // still gives that one stream.
    if (type == "IDAT") data = idatWritten ? Bytes{} : stream;  // a later IDAT adds nothing
    idatWritten = idatWritten || type == "IDAT";
    chunks.push_back(Chunk(type, data));
  }
  KeepList keep;
  for (const char* name : c.keep) keep.Add(Type(name));
  const fs::path path = folder_ / "kept.png";
  WriteBytes(path, testpng::Png(chunks));
  const Lines lines = RunFile(path, SaveChoices{.backup = false, .keep = keep});
  // Four lines, as in the runs below: the path, the about-to-recompress line, the result and an
  // empty line.
  ASSERT_EQ(lines.size(), 4u);
  ASSERT_TRUE(IsResultLine(lines[2])) << lines[2];

  const Bytes output = ReadBytes(path);
  std::vector<std::string> expectedTypes;
  // The expected file starts with the output's own 8-byte signature.
  Bytes expected(output.begin(), output.begin() + 8);
  for (int from : c.output) {
    if (from == kNewIdat) {
      // The new IDAT is rebuilt from the output's own joined image data, so its compressed bytes
      // are taken as they are; every kept chunk must match its input bytes exactly.
      const Bytes idat = Chunk("IDAT", testpng::JoinedIdat(output));
      expected.insert(expected.end(), idat.begin(), idat.end());
    } else {
      const Bytes& chunk = chunks[static_cast<std::size_t>(from)];
      expected.insert(expected.end(), chunk.begin(), chunk.end());
    }
  }
  // The type lists are compared first, so a wrong layout fails with readable names before the full
  // byte comparison.
  EXPECT_EQ(testpng::ChunkTypes(output), testpng::ChunkTypes(expected));
  EXPECT_EQ(output, expected);
}

// In the rows, tRNS moves ahead of pHYs to stand right after PLTE; a tEXt between two IDATs moves
// after the new one; and a listed type the file lacks (prVt) is no error, while the unlisted cHRM
// and sPLT are dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, KeptLayout,
    testing::Values(KeptLayoutCase{"NothingKeptWithoutAList",
                                   {"IHDR", "iCCP", "PLTE", "tEXt", "IDAT", "tIME", "IEND"},
                                   {},
                                   {0, 2, kNewIdat, 6}},
                    KeptLayoutCase{"BeforePlteBeforeTheImageAndAfterIt",
                                   {"IHDR", "iCCP", "sRGB", "PLTE", "bKGD", "tEXt", "IDAT", "tIME",
                                    "zTXt", "IEND"},
                                   {"iCCP", "sRGB", "bKGD", "tEXt", "tIME"},
                                   {0, 1, 2, 3, 4, 5, kNewIdat, 7, 9}},
                    KeptLayoutCase{"TransparencyStaysRightAfterPlteAndOnce",
                                   {"IHDR", "gAMA", "PLTE", "pHYs", "tRNS", "IDAT", "IEND"},
                                   {"gAMA", "pHYs", "tRNS"},
                                   {0, 1, 2, 4, 3, kNewIdat, 6}},
                    KeptLayoutCase{"AChunkBetweenImageDataChunksGoesAfterTheImage",
                                   {"IHDR", "PLTE", "IDAT", "tEXt", "IDAT", "tEXt", "IEND"},
                                   {"tEXt"},
                                   {0, 1, kNewIdat, 3, 5, 6}},
                    KeptLayoutCase{
                        "EveryChunkOfAKeptTypeInFileOrder",
                        {"IHDR", "tEXt", "PLTE", "tEXt", "iTXt", "tEXt", "IDAT", "tEXt", "IEND"},
                        {"tEXt"},
                        {0, 1, 2, 3, 5, kNewIdat, 7, 8}},
                    KeptLayoutCase{"UnnamedChunksStillGo",
                                   {"IHDR", "cHRM", "PLTE", "sPLT", "IDAT", "eXIf", "IEND"},
                                   {"eXIf", "prVt"},
                                   {0, 2, kNewIdat, 5, 6}}),
    table::CaseName());

// Kept chunks and an animation together: each kept chunk where it stood among the frames.
TEST(KeptLayoutAnimated, KeptChunksStandAmongTheFramesAsTheyStood) {
  // A plain TEST has no suite setup, so this test calls it itself.
  FillZopfliOptions();
  TempFolder folder;
  const testpng::ImageFormat format{4, 4, 8, 2, 0};
  const Bytes frame = testpng::ZlibCompress(testpng::RawImageData(format, 2));
  // Two frames: the first frame's image data is in the IDAT and the second frame's in the fdAT.
  // The expected layout puts the tEXt that stood between the second fcTL and its fdAT after that
  // fdAT, next to the other tEXt.
  const Bytes input = testpng::Png(
      {Chunk("IHDR", testpng::IhdrData(format)), Chunk("gAMA", {0, 0, 0xB1, 0x8F}),
       Chunk("acTL", {0, 0, 0, 2, 0, 0, 0, 0}), Chunk("fcTL", testpng::FctlData(0, 4, 4)),
       Chunk("IDAT", testpng::ZlibCompress(testpng::RawImageData(format, 1))),
       Chunk("fcTL", testpng::FctlData(1, 4, 4)), Chunk("tEXt", {'a', 0, 'b'}),
       Chunk("fdAT", testpng::FdatData(2, frame)), Chunk("tEXt", {'c', 0, 'd'}),
       Chunk("IEND", {})});
  const fs::path path = folder / "animated.png";
  WriteBytes(path, input);
  KeepList keep;
  keep.Add({'g', 'A', 'M', 'A'});
  keep.Add({'t', 'E', 'X', 't'});
  const Lines lines = RunFile(path, SaveChoices{.backup = false, .keep = keep});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(testpng::ChunkTypes(ReadBytes(path)),
            (std::vector<std::string>{"IHDR", "gAMA", "acTL", "fcTL", "IDAT", "fcTL", "fdAT",
                                      "tEXt", "tEXt", "IEND"}));
}

// --- Only smaller -----------------------------------------------------------------------------

namespace {

class OnlySmaller : public testing::Test {
 protected:
  static void SetUpTestSuite() { FillZopfliOptions(); }
  TempFolder folder_;
};

// A failed stat records a test failure, but the zero-filled struct is still returned.
struct stat StatOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  return info;
}

}  // namespace

// A file that is already what the rewrite makes of it (the result is the same size, not smaller)
// stays exactly as it was, saving or not: same bytes, same inode, same times, no backup, no
// temporary file.
TEST_F(OnlySmaller, AResultThatIsNotSmallerLeavesTheFileAsItWas) {
  const testpng::ImageFormat format{16, 16, 8, 2, 0};
  const fs::path path = folder_ / "done.png";
  WriteBytes(path, testpng::SimplePng(format, 6));
  // This first run, without a backup, leaves the file as the rewrite makes it, so the runs below
  // produce a result of the same size.
  ASSERT_TRUE(IsResultLine(RunFile(path, false)[2]));  // now what the rewrite makes of it
  const Bytes rewritten = ReadBytes(path);
  const struct stat before = StatOf(path);

  // Saving and a dry run must both leave the file untouched.
  for (bool write : {true, false}) {
    SCOPED_TRACE(write ? "saving" : "dry run");
    const Lines lines =
        RunFile(path, SaveChoices{.backup = true, .write = write, .onlySmaller = true});
    EXPECT_EQ(lines,
              (Lines{path.string(), messages::kAboutToRecompress, messages::kKeptOriginal, ""}));
    const struct stat after = StatOf(path);
    EXPECT_EQ(ReadBytes(path), rewritten);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // The inode change time moves on any change to the inode, such as a new link, so an unchanged
    // value also shows that no backup link was made to this file.
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(folder_.Names(), std::set<std::string>{"done.png"});
  }
}

// A file that gets smaller is rewritten as without the option.
TEST_F(OnlySmaller, AResultThatIsSmallerIsSavedAsAlways) {
  // The 32 by 32 image is compressed with a second argument of 0 to ZlibCompress, and the test
  // expects the rewrite to come out smaller than this input.
  const Bytes input = testpng::Png(
      {Chunk("IHDR", testpng::IhdrData({32, 32, 8, 2, 0})),
       Chunk("IDAT", testpng::ZlibCompress(testpng::RawImageData({32, 32, 8, 2, 0}, 2), 0)),
       Chunk("IEND", {})});
  const fs::path path = folder_ / "a.png";
  WriteBytes(path, input);
  const Lines lines = RunFile(path, SaveChoices{.backup = true, .onlySmaller = true});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(IsResultLine(lines[2])) << lines[2];
  EXPECT_LT(ReadBytes(path).size(), input.size());
  // The backup is the name with "_" put in front, and it holds the input exactly.
  EXPECT_EQ(ReadBytes(folder_ / "_a.png"), input);
}
