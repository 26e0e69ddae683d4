// An interruption while a temporary file is being written: the file goes, and the process ends by
// the signal, as a shell expects (128 + the signal).
#include "platform/interrupt.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>

#include "platform/file_stream.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class Interrupt : public testing::TestWithParam<int> {
 protected:
  TempFolder folder_;
};

}  // namespace

TEST_P(Interrupt, RemovesTheTemporaryFileAndEndsByTheSignal) {
  WriteBytes(folder_ / "a.png", {1, 2, 3});
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    RemoveTempFilesOnInterrupt();
    const FolderHandle folder = OpenFolderOf(folder_ / "a.png");
    FileIdentity original;  // the file the temporary file stands beside, as read
    if (!IdentifyFile(folder, "a.png", original)) _exit(5);
    NativePath tempName;
    TempFileClaim claim;
    FileHandle file = CreateTempFileBeside(folder, "a.png", original, tempName, claim);
    const std::uint8_t half[2] = {7, 7};
    if (!file || !WriteAll(file.get(), tempName, half) || std::fflush(file.get()) != 0) _exit(3);
    if (write(ready[1], "r", 1) != 1) _exit(4);
    for (;;) pause();  // the signal arrives mid-save
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the child could not write its temporary file";
  close(ready[0]);
  EXPECT_EQ(folder_.Names().size(), 2u) << "a.png and its temporary file";
  kill(child, GetParam());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), GetParam());
  EXPECT_EQ(folder_.Names(), std::set<std::string>{"a.png"});
}

INSTANTIATE_TEST_SUITE_P(EachSignal, Interrupt, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });
