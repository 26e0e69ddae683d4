// Memory: every allocation of a batch failing in turn (the C++ allocator replaced for this test
// program) ends neither the process nor the batch and loses no file; the ledger's admission,
// growth and waits; a file is charged before its buffers are allocated, so that a bomb stops at
// the budget, a file larger than the budget is refused unread, and files side by side wait for
// each other rather than fail or hold more than the budget.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch_run.h"
#include "file/options.h"
#include "file/recompress_file.h"
#include "png/rewrite.h"
#include "report/messages.h"
#include "support/memory_budget.h"
#include "support/thread_pool.h"
#include "tests/run_file.h"
#include "tests/table_case.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;
using testpng::Bytes;

// --- The allocator: counts allocations and live bytes, and fails the one it is told to ----------

namespace {

std::atomic<bool> g_counting{false};
std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_failAt{0};  // 0: none fails
std::atomic<std::int64_t> g_liveBytes{0};
std::atomic<std::int64_t> g_peakBytes{0};
thread_local bool t_frontEnd = false;  // the test's own recording never fails

constexpr std::size_t kHeader = alignof(std::max_align_t);

void* Allocate(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed) && !t_frontEnd) {
    const std::uint64_t n = ++g_allocations;
    if (n == g_failAt.load(std::memory_order_relaxed)) throw std::bad_alloc();
  }
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  const std::int64_t live = g_liveBytes += static_cast<std::int64_t>(size);
  for (std::int64_t peak = g_peakBytes.load(); live > peak;) {
    if (g_peakBytes.compare_exchange_weak(peak, live)) break;
  }
  return static_cast<char*>(block) + kHeader;
}

void Free(void* pointer) noexcept {
  if (pointer == nullptr) return;
  void* block = static_cast<char*>(pointer) - kHeader;
  g_liveBytes -= static_cast<std::int64_t>(*static_cast<std::size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
}
// The nothrow forms count and fail like the others (a failure gives null), and go through the same
// header: a sanitizer's own nothrow new would hand Free a block without one.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept {
  return operator new(size, nothrow);
}
void operator delete(void* pointer) noexcept {
  Free(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
  Free(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
  Free(pointer);
}
void operator delete[](void* pointer) noexcept {
  Free(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
  Free(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
  Free(pointer);
}

// --- A front end that records lines into room made beforehand
// -------------------------------------

struct DropListHandle {
  std::vector<NativePath> paths;
};

namespace {

std::mutex g_linesMutex;
Lines g_lines;

class FrontEndScope {
 public:
  FrontEndScope() { t_frontEnd = true; }
  ~FrontEndScope() { t_frontEnd = false; }
};

}  // namespace

std::uint32_t DroppedPathCount(DropList drop) {
  return static_cast<std::uint32_t>(drop->paths.size());
}
NativePath DroppedPath(DropList drop, std::uint32_t index) {
  return drop->paths[index];  // may fail like any allocation of the batch
}
void ReleaseDropList(DropList) {}
void ShowLogLine(std::string_view text) {
  FrontEndScope scope;
  std::lock_guard lock(g_linesMutex);
  g_lines.emplace_back(text);
}
void ClearLogList() {}
void SetProgressRange(std::uint32_t) {}
void SetProgressPosition(std::uint32_t) {}
void ShowFileProgress(std::uint32_t, std::uint32_t, std::uint32_t) {}
void ShowFileOutcome(std::uint32_t, const FileOutcome&) {}
bool ReadBackupChoice() {
  return true;
}
void ShowBusyNotice() {}

namespace {

const testpng::ImageFormat kSmall{12, 9, 8, 2, 0};

class MemoryTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { FillZopfliOptions(); }
  void TearDown() override {
    g_counting = false;
    g_failAt = 0;
    SetMemoryBudget(0);
    SetWorkerCount(0);
  }

  Lines RunBatch(const std::vector<NativePath>& paths) {
    {
      std::lock_guard lock(g_linesMutex);
      g_lines.clear();
      g_lines.reserve(64);
    }
    DropListHandle drop{paths};
    g_allocations = 0;
    g_counting = true;
    BatchThread(&drop);
    g_counting = false;
    std::lock_guard lock(g_linesMutex);
    return g_lines;
  }

  TempFolder folder_;
};

}  // namespace

TEST_F(MemoryTest, NoFailedAllocationEndsTheBatchOrLosesAFile) {
  const fs::path pics = folder_ / "pics";
  const std::vector<fs::path> files = {pics / "sub" / "b.png", folder_ / "c.png"};
  std::vector<Bytes> originals;
  for (std::uint32_t seed = 0; seed < files.size(); ++seed) {
    originals.push_back(testpng::SimplePng(kSmall, seed));
  }
  auto reset = [&] {
    fs::remove_all(pics);
    fs::remove(folder_ / "c.png");
    fs::remove(folder_ / "_c.png");
    fs::create_directories(pics / "sub");
    for (std::size_t i = 0; i < files.size(); ++i) WriteBytes(files[i], originals[i]);
  };
  reset();
  RunBatch({pics, folder_ / "c.png"});
  const std::uint64_t total = g_allocations;
  ASSERT_GT(total, 10u);

  for (std::uint64_t n = 1; n <= total; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total) + " fails");
    reset();
    g_failAt = n;
    const Lines lines = RunBatch({pics, folder_ / "c.png"});
    g_failAt = 0;
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(Lines(lines.end() - 2, lines.end()), (Lines{messages::kAllDone, ""}));
    EXPECT_FALSE(g_busy.load());
    for (std::size_t i = 0; i < files.size(); ++i) {
      const Bytes now = ReadBytes(files[i]);
      std::string backupName = "_";
      backupName += files[i].filename().string();
      const fs::path backup = files[i].parent_path() / backupName;
      if (now != originals[i]) {
        EXPECT_TRUE(testpng::SameImage(now, originals[i])) << files[i];
        if (fs::exists(backup)) {
          EXPECT_EQ(ReadBytes(backup), originals[i]);
        }
      } else {
        EXPECT_FALSE(fs::exists(backup)) << backup;
      }
    }
    for (const std::string& name : folder_.Names()) {
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
  }
}

// --- What a file is charged, and when ----------------------------------------------------------

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

void NoLog(std::string_view) {}

// The most RewritePng charges for `png`, read as its reader charges it, told by a full run under a
// budget nothing else holds.
std::uint64_t WholeCharge(const Bytes& png) {
  SetMemoryBudget(std::uint64_t{1} << 40);
  MemoryReservation memory;
  EXPECT_TRUE(memory.Reserve(png.size()));
  std::vector<std::uint8_t> newFile;
  EXPECT_EQ(RewritePng(NoLog, png, g_options, memory, newFile), RewriteOutcome::Rewritten);
  return memory.Held();
}

// The same told without deflating, for image data whose deflate needs more than 64 MiB: the other
// files hold all of a large budget but 64 MiB, room for the file and its inflate only, so the run
// stops as Busy at the deflate's charge.
std::uint64_t ChargeToTheDeflate(const Bytes& png) {
  constexpr std::uint64_t kBudget = std::uint64_t{1} << 40;
  SetMemoryBudget(kBudget);
  MemoryReservation others;
  EXPECT_TRUE(others.Reserve(kBudget - 64 * kMiB));
  MemoryReservation memory;
  EXPECT_TRUE(memory.Reserve(png.size()));
  std::vector<std::uint8_t> newFile;
  EXPECT_EQ(RewritePng(NoLog, png, g_options, memory, newFile), RewriteOutcome::Busy);
  EXPECT_LT(memory.Held(), 64 * kMiB);
  return memory.Reached();
}

}  // namespace

// The ledger itself: admission, growth within and beyond what is held, given-back charges.
TEST_F(MemoryTest, AReservationGrowsWithinItsHoldingAndTheBudget) {
  SetMemoryBudget(100);
  {
    MemoryReservation a;
    EXPECT_FALSE(a.Reserve(101));  // more than the whole budget: at once
    EXPECT_EQ(a.Held(), 0u);
    ASSERT_TRUE(a.Reserve(30));
    MemoryReservation b;
    ASSERT_TRUE(b.Reserve(50));
    EXPECT_EQ(a.Grow(21), Growth::Busy);  // 51 fits alone, not beside b's 50
    EXPECT_EQ(a.Reached(), 51u);
    EXPECT_EQ(a.Grow(71), Growth::TooLarge);  // 101: never, and not waited for
    EXPECT_EQ(a.Reached(), 51u);
    EXPECT_EQ(a.Grow(20), Growth::Granted);  // 50 beside 50
    EXPECT_EQ(MemoryHeld(), 100u);
    a.Freed(40);  // the charge drops to 10; the room stays a's
    EXPECT_EQ(MemoryHeld(), 100u);
    EXPECT_EQ(a.Grow(40), Growth::Granted);  // within what it holds: b is not asked
    EXPECT_EQ(a.Held(), 50u);
    EXPECT_EQ(a.Grow(1), Growth::Busy);
  }
  EXPECT_EQ(MemoryHeld(), 0u);  // both given back
}

// After Busy the attempt waits holding nothing, for the total it reached, and starts again with
// that much held.
TEST_F(MemoryTest, AnAttemptToldToWaitHoldsNothingUntilItsTotalFits) {
  SetMemoryBudget(100);
  auto others = std::make_unique<MemoryReservation>();
  ASSERT_TRUE(others->Reserve(60));
  MemoryReservation memory;
  ASSERT_TRUE(memory.Reserve(30));
  ASSERT_EQ(memory.Grow(20), Growth::Busy);

  std::atomic<bool> returned{false};
  bool started = false;
  std::thread attempt([&] {
    started = memory.StartAgain();
    returned = true;
  });
  while (MemoryWaiters() == 0 && !returned) std::this_thread::yield();
  EXPECT_FALSE(returned) << "went on beside the others' share";
  EXPECT_EQ(MemoryHeld(), 60u);  // only the others' share
  {
    MemoryReservation beside;  // what the waiting attempt gave back is free for others
    EXPECT_EQ(beside.Grow(40), Growth::Granted);
  }
  others.reset();
  attempt.join();
  EXPECT_TRUE(started);
  EXPECT_EQ(memory.Held(), 50u);
  EXPECT_EQ(MemoryHeld(), 50u);
  // The next attempt passes its charges up to 50 without asking anyone.
  ASSERT_TRUE(memory.Reserve(30));
  EXPECT_EQ(memory.Grow(20), Growth::Granted);
  EXPECT_EQ(memory.Grow(51), Growth::TooLarge);
}

// An attempt whose parts side by side would exceed the whole budget (TooLarge) goes on with them
// one after another; told then to wait (Busy), it waits for what that needs, never for the side by
// side total: a file that fits alone is never refused because others hold the budget.
TEST_F(MemoryTest, AGrowthBeyondTheBudgetIsNeverWaitedFor) {
  SetMemoryBudget(100);
  auto others = std::make_unique<MemoryReservation>();
  ASSERT_TRUE(others->Reserve(50));
  MemoryReservation memory;
  ASSERT_TRUE(memory.Reserve(30));
  ASSERT_EQ(memory.Grow(80), Growth::TooLarge);  // side by side: 110
  ASSERT_EQ(memory.Grow(21), Growth::Busy);      // one after another: 51, beside the others' 50
  EXPECT_EQ(memory.Reached(), 51u);
  std::thread release([&] {
    while (MemoryWaiters() == 0) std::this_thread::yield();
    others.reset();
  });
  EXPECT_TRUE(memory.StartAgain());
  release.join();
  EXPECT_EQ(memory.Held(), 51u);
}

// A zlib bomb behind a 4096 × 4096 RGBA header (64 MiB of room) under a 64 MiB budget: the
// inflate's buffer grows while its charge fits, and the file is refused where it would not; no
// more than the budget is ever allocated.
TEST_F(MemoryTest, ABombStopsWhereItsDataOutgrowsTheBudget) {
  SetMemoryBudget(64 * kMiB);
  const fs::path path = folder_ / "big.png";
  const Bytes input =
      testpng::PngWithIdat({4096, 4096, 8, 6, 0}, testpng::ZeroBomb((4096 * 16385) & ~0xFFFFF));
  WriteBytes(path, input);
  const std::int64_t before = g_liveBytes;
  g_peakBytes = before;
  const Lines lines = RunFile(path, true);
  EXPECT_EQ(lines, (Lines{path.string(), messages::kMalformedPng, ""}));
  EXPECT_LE(g_peakBytes - before, static_cast<std::int64_t>(64 * kMiB));
  EXPECT_EQ(ReadBytes(path), input);
  EXPECT_EQ(folder_.Names(), std::set<std::string>{"big.png"});
}

// A file whose bytes alone are more than the budget is refused before room is made for them.
TEST_F(MemoryTest, AFileLargerThanTheBudgetIsRefusedUnread) {
  SetMemoryBudget(kMiB);
  const fs::path path = folder_ / "large.png";
  WritePngWithHole(path, testpng::SimplePng(kSmall, 2), 2 * kMiB);
  const std::uint64_t size = fs::file_size(path);
  const std::int64_t before = g_liveBytes;
  g_peakBytes = before;
  EXPECT_EQ(RunFile(path, true), (Lines{path.string(), messages::kMalformedPng, ""}));
  EXPECT_LT(g_peakBytes - before, static_cast<std::int64_t>(kMiB));
  EXPECT_EQ(fs::file_size(path), size);
  EXPECT_EQ(folder_.Names(), std::set<std::string>{"large.png"});
}

// Each file fits the budget alone, not both at once: the second waits for the first, holding
// nothing and logging nothing more, and both are rewritten.
TEST_F(MemoryTest, AFileWaitsWhileOthersHoldTheBudgetItNeeds) {
  const Bytes png = testpng::SimplePng({64, 64, 8, 2, 0}, 1);
  const std::uint64_t need = WholeCharge(png);
  SetMemoryBudget(need + need / 2);
  WriteBytes(folder_ / "a.png", png);
  // What a file running beside it holds: too little is left for this one.
  auto held = std::make_unique<MemoryReservation>();
  ASSERT_TRUE(held->Reserve(need));

  Lines lines;
  std::atomic<bool> done{false};
  std::thread batch([&] {
    lines = RunBatch({folder_ / "a.png"});
    done = true;
  });
  // Waiting, once its path is shown (the batch shows the lines from its own thread).
  for (bool shown = false; (!shown || MemoryWaiters() == 0) && !done; std::this_thread::yield()) {
    std::lock_guard lock(g_linesMutex);
    shown = !g_lines.empty();
  }
  EXPECT_FALSE(done) << "ran beside a file holding the room it needed";
  EXPECT_EQ(MemoryHeld(), need);
  {
    std::lock_guard lock(g_linesMutex);
    EXPECT_EQ(g_lines, Lines{(folder_ / "a.png").string()});
  }
  held.reset();
  batch.join();

  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], messages::kAboutToRecompress);
  EXPECT_TRUE(IsResultLine(lines[2])) << lines[2];
  EXPECT_TRUE(testpng::SameImage(ReadBytes(folder_ / "a.png"), png));
  EXPECT_EQ(MemoryHeld(), 0u);
}

// Files whose bytes are more than what is free wait rather than fail. Budgeted so that two never
// fit at once, a batch of six on four threads rewrites them all, logs each line once, and never
// allocates more than the budget: files wait for room before their bytes are read
// ("BytesLargerThanTheDeflate"), or once read, for the room of their inflate and deflate
// ("DeflateLargerThanTheBytes", where two files' bytes fit at once).
using table::PrintTo;

struct CrowdCase {
  const char* name;
  testpng::ImageFormat format;
  std::uint32_t zeros;  // the ancillary chunk's size
  bool bytesFitTwice;   // two files' bytes fit the budget at once
};

class Crowd : public MemoryTest, public testing::WithParamInterface<CrowdCase> {};

TEST_P(Crowd, FilesWaitForRoomAndAllAreRewritten) {
  SetWorkerCount(4);
  std::vector<NativePath> paths;
  std::vector<Bytes> originals;
  std::uint64_t need = 0;
  for (std::uint32_t i = 0; i < 6; ++i) {
    std::string name = std::to_string(i);  // appended to: GCC 12 warns on "literal" + string
    name += ".png";
    paths.push_back(folder_ / name);
    WritePngWithHole(paths.back(), testpng::SimplePng(GetParam().format, i + 1), GetParam().zeros);
    originals.push_back(ReadBytes(paths.back()));
    need = std::max(need, WholeCharge(originals.back()));
  }
  const std::uint64_t budget = need + need / 2;
  ASSERT_EQ(2 * originals[0].size() <= budget, GetParam().bytesFitTwice);
  SetMemoryBudget(budget);

  const std::int64_t before = g_liveBytes;
  g_peakBytes = before;
  const Lines lines = RunBatch(paths);
  // Beside the charged buffers, only the batch's own small needs (its list, paths, log lines).
  EXPECT_LE(g_peakBytes - before, static_cast<std::int64_t>(budget + kMiB / 4));

  Lines expected;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    expected.insert(expected.end(), {paths[i].string(), messages::kAboutToRecompress,
                                     ResultLine(static_cast<std::int64_t>(originals[i].size()),
                                                static_cast<std::int64_t>(fs::file_size(paths[i]))),
                                     ""});
    EXPECT_TRUE(testpng::SameImage(ReadBytes(paths[i]), originals[i])) << paths[i];
  }
  expected.insert(expected.end(), {messages::kAllDone, ""});
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(MemoryHeld(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Crowd,
    testing::Values(CrowdCase{"BytesLargerThanTheDeflate", {16, 16, 8, 2, 0}, 32 << 20, false},
                    CrowdCase{"DeflateLargerThanTheBytes", {128, 128, 8, 2, 0}, 1 << 20, true}),
    table::CaseName());

// Where its parts would not fit side by side, a file's deflate runs them one after another rather
// than refuse the file; only what would not fit even so is refused.
TEST_F(MemoryTest, PartsThatDoNotFitSideBySideRunOneAfterAnother) {
  const Bytes png = testpng::SimplePng({600, 600, 8, 2, 0}, 3);  // two master blocks of data
  SetWorkerCount(1);
  const std::uint64_t alone = ChargeToTheDeflate(png);
  SetWorkerCount(4);
  ASSERT_LT(alone, ChargeToTheDeflate(png));

  SetMemoryBudget(alone);
  WriteBytes(folder_ / "a.png", png);
  const Lines lines = RunFile(folder_ / "a.png", false);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(IsResultLine(lines[2])) << lines[2];
  EXPECT_TRUE(testpng::SameImage(ReadBytes(folder_ / "a.png"), png));

  SetMemoryBudget(alone - 1);
  WriteBytes(folder_ / "b.png", png);
  EXPECT_EQ(RunFile(folder_ / "b.png", false),
            (Lines{(folder_ / "b.png").string(), messages::kMalformedPng, ""}));
  EXPECT_EQ(ReadBytes(folder_ / "b.png"), png);
}

// Starting a worker thread allocates; when that fails, the task must be the caller's alone: a
// copy left queued would run a second time, or after its group is gone.
TEST_F(MemoryTest, ATaskWhoseThreadCannotStartRunsOnceOnItsCaller) {
  for (std::uint64_t failAt = 1; failAt <= 6; ++failAt) {
    SCOPED_TRACE("allocation " + std::to_string(failAt) + " fails");
    // Every thread the pool has is kept busy, so that the next task needs a new one.
    constexpr unsigned kBusy = 2;
    std::atomic<unsigned> started{0};
    std::atomic<bool> release{false};
    SetWorkerCount(kBusy);
    TaskGroup blockers;
    for (unsigned i = 0; i < kBusy; ++i) {
      ASSERT_TRUE(blockers.Run([&] {
        ++started;
        while (!release) std::this_thread::yield();
      }));
    }
    while (started < kBusy) std::this_thread::yield();
    SetWorkerCount(kBusy + 1);

    std::atomic<int> runs{0};
    {
      TaskGroup group;
      const std::string padding(64, 'x');  // a task too large for std::function's own room
      auto task = [&runs, padding] { runs += padding.empty() ? 0 : 1; };
      g_allocations = 0;
      g_failAt = failAt;
      g_counting = true;
      const bool queued = group.Run(task);
      g_counting = false;
      g_failAt = 0;
      if (!queued) task();
      release = true;
      group.Wait();
    }
    blockers.Wait();
    TaskGroup later;  // whatever was left queued runs now
    ASSERT_TRUE(later.Run([] {}));
    later.Wait();
    EXPECT_EQ(runs, 1);
  }
}
