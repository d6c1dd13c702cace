/*
 * Exercises the ext_mt thread pool through its C interface: how a job is split, how often and
 * where tasks run, which calls are refused, and repeated creation and reuse. Most tests build a
 * vector of slots, turn it into the array of void pointers the pool takes, and let recordRun write
 * to the slot it is given. The results are read on the calling thread once the run call has
 * returned. The periodic info function has no argument for user data, so its log is reached
 * through a global that must be set before the run.
 */
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <ext_mt.h>

namespace {

// One slot per task: the task counts its own runs and notes the thread.
struct TaskSlot {
  uint32_t index = 0;
  std::atomic<int> runs{0};
  // A plain field, since the one task that owns the slot writes it and the test reads it only
  // after the run has returned.
  std::thread::id thread;
  std::chrono::microseconds duration{0};
};

void recordRun(void* data) {
  TaskSlot* slot = static_cast<TaskSlot*>(data);
  if (slot->duration.count() > 0) std::this_thread::sleep_for(slot->duration);
  slot->thread = std::this_thread::get_id();
  slot->runs.fetch_add(1);
}

// The pointers hold only while the vector keeps its storage. The atomic member makes a slot
// neither copyable nor movable, so the tests create each vector at its final size.
std::vector<void*> pointersTo(std::vector<TaskSlot>& slots) {
  std::vector<void*> pointers;
  for (TaskSlot& slot : slots) pointers.push_back(&slot);
  return pointers;
}

class Pool {
 public:
  // EXPECT is used because the ASSERT macros return from the enclosing function, which a
  // constructor does not allow.
  explicit Pool(uint32_t numThreads) {
    EXPECT_EQ(ext_mt_create(&pool_, numThreads), 0);
    EXPECT_NE(pool_, nullptr);
  }
  ~Pool() { EXPECT_EQ(ext_mt_destroy(pool_), 0); }
  ext_mt_manager_t* get() const { return pool_; }

 private:
  ext_mt_manager_t* pool_ = nullptr;
};

struct SplitCase {
  uint32_t numThreads;  // 0 stands for a null pool
  uint32_t n, minimum;
  // perPiece is the size of the larger pieces and full is how many have that size; the others hold
  // one less. Ten items on four threads give 3 + 3 + 2 + 2, so perPiece is 3 and full is 2.
  uint32_t pieces, perPiece, full;
};

}  // namespace

TEST(ThreadPoolSplit, FollowsTheSplitRule) {
  // The minimum limits the number of pieces: 5 items with minimum 3 stay one piece of 5, and
  // 100001 with minimum 25000 make four pieces, one of 25001 and three of 25000, although eight
  // threads are available.
  const SplitCase cases[] = {
      {4, 10, 0, 4, 3, 2},
      {4, 8, 0, 4, 2, 4},
      {4, 3, 0, 3, 1, 3},
      {4, 12, 3, 4, 3, 4},
      {4, 9, 3, 3, 3, 3},
      {4, 5, 3, 1, 5, 1},
      {0, 100, 0, 1, 100, 1},
      {1, 100, 0, 1, 100, 1},
      // An empty job is one empty piece, never a division by zero.
      {4, 0, 0, 1, 0, 1},
      // Twice this minimum does not fit in 32 bits.
      {4, 4000000000u, 3000000000u, 1, 4000000000u, 1},
      {8, 100001, 25000, 4, 25001, 1},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "threads " << c.numThreads << ", n " << c.n << ", minimum " << c.minimum);
    // Stays null for the zero-thread row, which therefore tests the split, and later the destroy
    // call, on a null pool.
    ext_mt_manager_t* pool = nullptr;
    if (c.numThreads > 0) {
      ASSERT_EQ(ext_mt_create(&pool, c.numThreads), 0);
    }
    // No row expects 99, so an output the first call leaves unwritten fails the comparison.
    uint32_t pieces = 99, perPiece = 99, full = 99;
    ext_mt_getNumThreadsForJob(pool, c.n, c.minimum, &pieces, &perPiece, &full);
    EXPECT_EQ(pieces, c.pieces);
    EXPECT_EQ(perPiece, c.perPiece);
    EXPECT_EQ(full, c.full);
    // The piece count may be left out.
    ext_mt_getNumThreadsForJob(pool, c.n, c.minimum, nullptr, &perPiece, &full);
    EXPECT_EQ(perPiece, c.perPiece);
    EXPECT_EQ(ext_mt_destroy(pool), 0);
  }
}

TEST(ThreadPool, CountsThreadsAndAcceptsNull) {
  EXPECT_EQ(ext_mt_getNumThreads(nullptr), 1u);
  EXPECT_EQ(ext_mt_destroy(nullptr), 0);
  Pool pool(3);
  EXPECT_EQ(ext_mt_getNumThreads(pool.get()), 3u);
}

TEST(ThreadPool, RunsEveryTaskExactlyOnceOnWorkers) {
  struct Load {
    uint32_t numThreads, numTasks;
    bool uneven;
  };
  // Covers a single worker, fewer tasks than threads, a long queue, and tasks of very different
  // length.
  const Load loads[] = {{1, 50, false}, {4, 3, false}, {4, 5000, false}, {8, 200, true}};
  for (const Load& load : loads) {
    SCOPED_TRACE(testing::Message()
                 << load.numThreads << " threads, " << load.numTasks << " tasks");
    Pool pool(load.numThreads);
    std::vector<TaskSlot> slots(load.numTasks);
    for (uint32_t i = 0; i < load.numTasks; ++i) {
      slots[i].index = i;
      // Every seventh task is much slower than the rest.
      if (load.uneven) slots[i].duration = std::chrono::microseconds(i % 7 == 0 ? 3000 : 50);
    }
    std::vector<void*> data = pointersTo(slots);
    ASSERT_EQ(ext_mt_runTasks(pool.get(), recordRun, data.data(), load.numTasks), 0);
    std::set<std::thread::id> threads;
    for (const TaskSlot& slot : slots) {
      EXPECT_EQ(slot.runs.load(), 1) << "task " << slot.index;
      // Even a pool of one thread must hand its work to a worker and not run it on the caller.
      EXPECT_NE(slot.thread, std::this_thread::get_id());
      threads.insert(slot.thread);
    }
    // Only an upper bound can be required, as a quick worker may take several tasks before another
    // one wakes.
    EXPECT_LE(threads.size(), load.numThreads);
  }
}

TEST(ThreadPool, NullDataGivesEveryTaskNull) {
  // Static storage lets the lambda use the counter without a capture, which it needs to convert to
  // a plain function pointer.
  static std::atomic<int> nullRuns;
  nullRuns = 0;
  Pool pool(2);
  ASSERT_EQ(ext_mt_runTasks(
                pool.get(), [](void* data) { nullRuns += data == nullptr ? 1 : 0; }, nullptr, 10),
            0);
  EXPECT_EQ(nullRuns.load(), 10);
  // With no tasks the null array must not matter; recordRun would dereference a null slot if it
  // were called.
  EXPECT_EQ(ext_mt_runTasks(pool.get(), recordRun, nullptr, 0), 0);
}

TEST(ThreadPool, RefusesAnUnusablePool) {
  TaskSlot slot;
  void* data[] = {&slot};
  EXPECT_EQ(ext_mt_runTasks(nullptr, recordRun, data, 1), 22);
  // Creating a pool of zero threads succeeds, as the constructor checks; only running tasks on it
  // is refused.
  Pool empty(0);
  EXPECT_EQ(ext_mt_runTasks(empty.get(), recordRun, data, 1), 22);
  EXPECT_EQ(ext_mt_runTasksWithInfo(empty.get(), recordRun, data, 1, 1, nullptr), 22);
  Pool pool(2);
  EXPECT_EQ(ext_mt_runTasks(pool.get(), nullptr, data, 1), 22);
  // The slot passed to the refused calls was valid, so a count of zero shows that none of them ran
  // the task before returning the error.
  EXPECT_EQ(slot.runs.load(), 0);
}

TEST(ThreadPool, SurvivesRepeatedCreateRunDestroy) {
  for (int round = 0; round < 200; ++round) {
    ext_mt_manager_t* pool = nullptr;
    // Thread counts go from 1 to 6 and task counts from 0 to 9. Round 10, for example, creates
    // five threads and destroys them after an empty run.
    const uint32_t numThreads = 1 + round % 6;
    ASSERT_EQ(ext_mt_create(&pool, numThreads), 0);
    std::vector<TaskSlot> slots(round % 10);
    std::vector<void*> data = pointersTo(slots);
    ASSERT_EQ(ext_mt_runTasks(pool, recordRun, data.data(), static_cast<uint32_t>(slots.size())),
              0);
    for (const TaskSlot& slot : slots) ASSERT_EQ(slot.runs.load(), 1);
    ASSERT_EQ(ext_mt_destroy(pool), 0);
  }
}

TEST(ThreadPool, ReusesOnePoolForManyRuns) {
  Pool pool(4);
  for (int run = 0; run < 300; ++run) {
    std::vector<TaskSlot> slots(1 + run % 9);
    std::vector<void*> data = pointersTo(slots);
    ASSERT_EQ(
        ext_mt_runTasks(pool.get(), recordRun, data.data(), static_cast<uint32_t>(slots.size())),
        0);
    for (const TaskSlot& slot : slots) ASSERT_EQ(slot.runs.load(), 1);
  }
}

namespace {

struct InfoLog {
  std::mutex mutex;
  std::vector<uint32_t> numThreadsSeen;
  std::vector<std::thread::id> callers;
  void** dataSeen = nullptr;
};
InfoLog* infoLog = nullptr;

void logInfo(void** data, uint32_t numThreads) {
  std::lock_guard<std::mutex> lock(infoLog->mutex);
  infoLog->numThreadsSeen.push_back(numThreads);
  infoLog->callers.push_back(std::this_thread::get_id());
  infoLog->dataSeen = data;
}

}  // namespace

TEST(ThreadPool, CallsTheInfoFunctionPeriodicallyOnTheCaller) {
  InfoLog log;
  infoLog = &log;
  Pool pool(2);
  std::vector<TaskSlot> slots(2);
  for (TaskSlot& slot : slots) slot.duration = std::chrono::milliseconds(3500);
  std::vector<void*> data = pointersTo(slots);
  ASSERT_EQ(ext_mt_runTasksWithInfo(pool.get(), recordRun, data.data(), 2, 1, logInfo), 0);
  // About one call a second while the 3.5 s tasks run.
  EXPECT_GE(log.numThreadsSeen.size(), 2u);
  // Both tasks run side by side for 3.5 s, so calls are due at about 1, 2 and 3 s; the bounds of 2
  // and 4 leave room for timing.
  EXPECT_LE(log.numThreadsSeen.size(), 4u);
  for (size_t i = 0; i < log.callers.size(); ++i) {
    EXPECT_EQ(log.callers[i], std::this_thread::get_id());
    EXPECT_EQ(log.numThreadsSeen[i], 2u);
  }
  EXPECT_EQ(log.dataSeen, data.data());
  for (const TaskSlot& slot : slots) EXPECT_EQ(slot.runs.load(), 1);

  // Work that ends within the first period causes no call, and a null info
  // function is allowed.
  log.numThreadsSeen.clear();
  std::vector<TaskSlot> quick(20);
  std::vector<void*> quickData = pointersTo(quick);
  ASSERT_EQ(ext_mt_runTasksWithInfo(pool.get(), recordRun, quickData.data(), 20, 1, logInfo), 0);
  EXPECT_TRUE(log.numThreadsSeen.empty());
  ASSERT_EQ(ext_mt_runTasksWithInfo(pool.get(), recordRun, quickData.data(), 20, 1, nullptr), 0);
  // The same slots went through two runs, one with the info function and one without.
  for (const TaskSlot& slot : quick) EXPECT_EQ(slot.runs.load(), 2);
  infoLog = nullptr;
}

TEST(ThreadPool, RunsAsManyTasksAtOnceAsItHasThreads) {
  // Each task waits until all four have arrived, which can only happen when
  // the four run side by side.
  static std::atomic<int> arrived;
  static std::atomic<int> metAll;
  arrived = 0;
  metAll = 0;
  Pool pool(4);
  ASSERT_EQ(ext_mt_runTasks(
                pool.get(),
                [](void*) {
                  arrived += 1;
                  // The deadline turns a pool with too few workers into a failed count instead of
                  // a test that hangs.
                  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                  while (arrived.load() < 4 && std::chrono::steady_clock::now() < giveUp) {
                    std::this_thread::yield();
                  }
                  if (arrived.load() == 4) metAll += 1;
                },
                nullptr, 4),
            0);
  EXPECT_EQ(metAll.load(), 4);
}
