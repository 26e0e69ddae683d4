// Paths at and past the platform's limits: NAME_MAX bytes per name, PATH_MAX bytes per path
// including the terminating zero, which only a file's folder has to fit. A path too long to open
// is reported, never half handled.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>

#include "batch/batch_run.h"
#include "file/options.h"
#include "report/messages.h"
#include "tests/deep_folder.h"
#include "tests/fake_front_end.h"
#include "tests/run_file.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;
using testpng::Bytes;

namespace {

const testpng::ImageFormat kSmall{6, 5, 8, 2, 0};

class LongPathTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { FillZopfliOptions(); }
  void TearDown() override {
    const int fd = open(folder_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    RemoveDeepTree(fd, "deep");
    close(fd);
  }
  fs::path Base() {
    fs::create_directory(folder_ / "deep");
    return folder_ / "deep";
  }
  TempFolder folder_;
  const Bytes png_ = testpng::SimplePng(kSmall, 6);
};

}  // namespace

// "_" + a NAME_MAX name can't exist: with a backup asked for, the file is left as it is (its
// other chunks would be gone without one); without, it is rewritten.
TEST_F(LongPathTest, ANameOfNameMaxBytesIsRewrittenOnlyWithoutABackup) {
  const std::string name = std::string(NAME_MAX - 4, 'n') + ".png";
  const fs::path path = Base() / name;
  WriteBytes(path, png_);
  EXPECT_EQ(RunFile(path, true),
            (Lines{path.string(), messages::kAboutToRecompress, messages::kSaveFailed, ""}));
  EXPECT_EQ(ReadBytes(path), png_);

  const Lines lines = RunFile(path, false);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(IsResultLine(lines[2])) << lines[2];
  EXPECT_TRUE(testpng::SameImage(ReadBytes(path), png_));
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(Base())) names.insert(entry.path().filename());
  EXPECT_EQ(names, std::set<std::string>{name});
}

TEST_F(LongPathTest, ThePathOfPathMaxMinusOneBytesIsRewritten) {
  const std::string name = std::string(60, 'n') + ".png";
  const DeepFolder deep(Base(), PATH_MAX - 1, name.size());
  deep.Write(name, png_);
  ASSERT_EQ((deep / name).native().size(), PATH_MAX - 1u);
  const Lines lines = RunFile(deep / name, false);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(IsResultLine(lines[2])) << lines[2];
  EXPECT_TRUE(testpng::SameImage(deep.Read(name), png_));
  EXPECT_EQ(deep.Names(), std::set<std::string>{name});
}

// Every step on a file goes through a handle on its folder, so only the folder's own path has
// to fit PATH_MAX: the file's whole path may be longer.
TEST_F(LongPathTest, AFileBeyondPathMaxInAFolderWithinItIsRewritten) {
  for (std::size_t length : {std::size_t{PATH_MAX}, std::size_t{PATH_MAX} + 200}) {
    const std::string name = std::string(250, 'n') + ".png";
    const DeepFolder deep(Base(), length, name.size());
    deep.Write(name, png_);
    ASSERT_GE((deep / name).native().size(), std::size_t{PATH_MAX});
    const Lines lines = RunFile(deep / name, true);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(IsResultLine(lines[2])) << lines[2];
    EXPECT_TRUE(testpng::SameImage(deep.Read(name), png_));
    EXPECT_EQ(deep.Read("_" + name), png_);
    EXPECT_EQ(deep.Names(), (std::set<std::string>{name, "_" + name}));
  }
}

TEST_F(LongPathTest, AFileInAFolderOfPathMaxBytesAndMoreCannotBeOpenedAndIsLeftAlone) {
  for (std::size_t length : {std::size_t{PATH_MAX} + 65, std::size_t{PATH_MAX} + 1000}) {
    const std::string name = std::string(60, 'n') + ".png";
    const DeepFolder deep(Base(), length, name.size());
    deep.Write(name, png_);
    ASSERT_GE((deep / name).parent_path().native().size(), std::size_t{PATH_MAX});
    EXPECT_EQ(RunFile(deep / name, true),
              (Lines{(deep / name).string(), messages::kCannotOpen, ""}));
    EXPECT_EQ(deep.Read(name), png_);
    EXPECT_EQ(deep.Names(), std::set<std::string>{name});
  }
}

TEST_F(LongPathTest, AWalkListsWhatItFindsBeyondPathMax) {
  // The dropped folder itself is short enough; the name inside makes the path too long to open
  // as a whole, but the file is reached through its folder.
  const std::string name = std::string(250, 'n') + ".png";
  const DeepFolder deep(Base(), PATH_MAX - 100, 1);
  deep.Write(name, png_);
  const fs::path dropped = (deep / "x").parent_path();
  fake::Reset(false);
  DropListHandle drop{{dropped}};

  BatchThread(&drop);

  const Lines lines = fake::Lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], dropped.string() + "/" + name);
  EXPECT_TRUE(IsResultLine(lines[2])) << lines[2];
  EXPECT_EQ(lines[4], messages::kAllDone);
  EXPECT_TRUE(testpng::SameImage(deep.Read(name), png_));
  EXPECT_EQ(deep.Names(), std::set<std::string>{name});
}
