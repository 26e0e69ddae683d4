// The worker pool: files waiting for their own master blocks never push the number of running
// tasks over the limit nor deadlock it, and queued work starts in order.
#include "support/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class ThreadPoolTest : public testing::Test {
 protected:
  void TearDown() override { SetWorkerCount(0); }
};

// Counts tasks running at the same moment.
struct Occupancy {
  std::atomic<int> now{0};
  std::atomic<int> most{0};
  void Work(int milliseconds) {
    const int running = ++now;
    int seen = most.load();
    while (running > seen && !most.compare_exchange_weak(seen, running)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    --now;
  }
};

}  // namespace

TEST_F(ThreadPoolTest, NestedGroupsStayWithinTheLimitAndFinishEveryTask) {
  for (unsigned limit : {1u, 2u, 3u}) {
    SCOPED_TRACE(limit);
    SetWorkerCount(limit);
    Occupancy occupancy;
    std::atomic<int> done{0};
    {
      // Like a batch: each file its own order, each waiting for its master blocks, which other
      // threads help with once they are free.
      std::vector<std::unique_ptr<TaskGroup>> files;
      for (int file = 0; file < 8; ++file) {
        files.push_back(std::make_unique<TaskGroup>(file));
        ASSERT_TRUE(files.back()->Run([&, file] {
          occupancy.Work(1);
          TaskGroup blocks;
          for (int block = 0; block < 1 + file % 4; ++block) {
            if (!blocks.Run([&] {
                  occupancy.Work(3);
                  ++done;
                })) {
              ADD_FAILURE() << "could not queue";
            }
          }
          blocks.Wait();
          occupancy.Work(2);
        }));
      }
    }
    EXPECT_EQ(done.load(), 8 + 2 * 6);
    EXPECT_LE(occupancy.most.load(), static_cast<int>(limit));
  }
}

TEST_F(ThreadPoolTest, QueuedTasksStartLowestOrderFirstThenInQueueingOrder) {
  SetWorkerCount(1);
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  std::vector<int> started;
  TaskGroup gate(0);
  ASSERT_TRUE(gate.Run([&] {  // holds the only place until everything is queued
    std::unique_lock lock(mutex);
    opened.wait(lock, [&] { return open; });
  }));
  TaskGroup later(7);
  TaskGroup sooner(3);
  for (int i : {70, 71}) ASSERT_TRUE(later.Run([&, i] { started.push_back(i); }));
  for (int i : {30, 31}) ASSERT_TRUE(sooner.Run([&, i] { started.push_back(i); }));
  {
    std::lock_guard lock(mutex);
    open = true;
  }
  opened.notify_all();
  later.Wait();
  sooner.Wait();
  EXPECT_EQ(started, (std::vector<int>{30, 31, 70, 71}));
}
