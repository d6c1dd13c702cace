/*
 * Tests a thread manager that runs top-level tasks, lets each of them reserve idle threads for the
 * pieces of its own job, and buffers text printed by workers. Callbacks record what they observe
 * in structs reached through their data pointer, and the tests check these after the run has
 * returned. Reservation tests force a fixed order of calls with a condition variable, while the
 * stress tests leave the order to chance and check run counts. Several tests end with a single
 * task asking for every thread, which shows that none was lost. The output tests depend on text
 * staying in the buffer from one run to a later one.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <ext_htm.h>

#include "harness.h"

namespace {

// Limits each wait, so a script that cannot go on fails its test instead of hanging it.
const auto patience = std::chrono::seconds(10);

// Ties a manager to a scope, so it is destroyed even when an ASSERT leaves the test early. The
// checks are EXPECT because ASSERT returns from the function, which a constructor or destructor
// does not allow.
class Manager {
 public:
  explicit Manager(uint32_t numThreads) {
    EXPECT_EQ(ext_htm_create(&manager_, numThreads), 0);
    EXPECT_NE(manager_, nullptr);
  }
  ~Manager() { EXPECT_EQ(ext_htm_destroy(manager_), 0); }
  ext_htm_manager_t* get() const { return manager_; }

 private:
  ext_htm_manager_t* manager_ = nullptr;
};

// A run takes one data pointer per task; this gives all tasks the same one, for state they share.
std::vector<void*> repeat(void* pointer, uint32_t count) {
  return std::vector<void*>(count, pointer);
}

// Reservations made by concurrently running top-level tasks in a fixed order:
// each step waits until every task has started and all earlier steps are done.
struct ReservationStep {
  // granted is the task's total after the step, not the increase: a task that holds four threads
  // and asks for ten more is expected to be granted 4 again.
  uint32_t task, requested, granted;
};

struct ReservationCase {
  const char* what;
  uint32_t numThreads, numTasks;
  std::vector<ReservationStep> steps;
};

// Shared by all tasks of a run. The mutex guards everything below it, while manager and plan are
// set before the run and only read during it. The two result vectors grow in step order, because
// one step finishes before the next begins.
struct Script {
  ext_htm_manager_t* manager;
  const ReservationCase* plan;
  std::mutex mutex;
  std::condition_variable changed;
  uint32_t numStarted = 0;
  size_t nextStep = 0;
  bool timedOut = false;
  std::vector<uint32_t> granted, threadsAfter;
};

// Every task stays in the loop until the last step is done, even if it has no step left itself,
// because a task that ended early would no longer count in the sharing that later steps expect.
void followScript(uint32_t index, void* data) {
  Script* script = static_cast<Script*>(data);
  const std::vector<ReservationStep>& steps = script->plan->steps;
  std::unique_lock<std::mutex> lock(script->mutex);
  script->numStarted += 1;
  script->changed.notify_all();
  for (;;) {
    // The first condition holds back step 0 until all tasks run. The second wakes a task either
    // for its own step or, once the steps are used up, to leave.
    const bool ready = script->changed.wait_for(lock, patience, [&] {
      return script->numStarted == script->plan->numTasks &&
             (script->nextStep == steps.size() || steps[script->nextStep].task == index);
    });
    if (!ready) script->timedOut = true;
    if (!ready || script->nextStep == steps.size()) break;
    const ReservationStep& step = steps[script->nextStep];
    // The lock is released during the calls into the manager. The step still belongs to this task,
    // since nextStep moves on only after the results are stored, so no other task can act in
    // between.
    lock.unlock();
    const uint32_t granted =
        ext_htm_reserveThreadsForSubTask(script->manager, index, step.requested);
    const uint32_t owned = ext_htm_getNumThreadsForTopLevelTask(script->manager, index);
    lock.lock();
    script->granted.push_back(granted);
    script->threadsAfter.push_back(owned);
    script->nextStep += 1;
    script->changed.notify_all();
  }
}

// Run of one task that asks for every thread: gets them all only when every
// thread went back to the idle stack.
uint32_t threadsAvailableToOneTask(ext_htm_manager_t* manager, uint32_t numThreads) {
  struct Ask {
    ext_htm_manager_t* manager;
    uint32_t numThreads, granted;
  } ask{manager, numThreads, 0};
  void* data[] = {&ask};
  // The callback is a plain function pointer, so the lambda captures nothing and reaches its state
  // through the data pointer.
  EXPECT_EQ(ext_htm_runTopLevelTasks(
                manager,
                [](uint32_t index, void* argument) {
                  Ask* a = static_cast<Ask*>(argument);
                  a->granted = ext_htm_reserveThreadsForSubTask(a->manager, index, a->numThreads);
                },
                data, 1),
            0);
  return ask.granted;
}

}  // namespace

TEST(TaskManagerReservations, ShareThreadsAmongRunningTasks) {
  // In the five-thread case the totals go from 2 for the first task to 2 and 3, then to 2 and 2
  // with one thread idle, and end at 3 and 2. In the last case 2 and 2 already use up all four
  // threads, so the final request adds nothing.
  const ReservationCase cases[] = {
      {"one task of four threads takes them all", 4, 1, {{0, 1, 4}, {0, 10, 4}}},
      {"two tasks of four threads get two each", 4, 2, {{0, 3, 2}, {1, 3, 2}}},
      {"of five threads, the second task asking as much gets the extra one, "
       "gives it back when it asks for more than the other, and the first takes it",
       5,
       2,
       {{0, 2, 2}, {1, 2, 3}, {1, 3, 2}, {0, 2, 3}}},
      {"a target beyond the idle threads grants only what is idle",
       4,
       2,
       {{0, 1, 2}, {1, 1, 2}, {1, 1, 2}}},
  };
  for (const ReservationCase& c : cases) {
    SCOPED_TRACE(c.what);
    Manager manager(c.numThreads);
    Script script;
    script.manager = manager.get();
    script.plan = &c;
    std::vector<void*> data = repeat(&script, c.numTasks);
    ASSERT_EQ(ext_htm_runTopLevelTasks(manager.get(), followScript, data.data(), c.numTasks), 0);
    // Checked first, since a script that timed out also has too few results; the size check after
    // it keeps the loop within bounds.
    ASSERT_FALSE(script.timedOut);
    ASSERT_EQ(script.granted.size(), c.steps.size());
    for (size_t k = 0; k < c.steps.size(); ++k) {
      EXPECT_EQ(script.granted[k], c.steps[k].granted) << "step " << k;
      EXPECT_EQ(script.threadsAfter[k], c.steps[k].granted) << "step " << k;
    }
    // The run is over, so all threads must be idle again, whatever the tasks held at the end.
    EXPECT_EQ(threadsAvailableToOneTask(manager.get(), c.numThreads), c.numThreads);
  }
}

// Outside a running task the caller counts as one thread, and a reservation leaves it at that.
// Running a subtask there is refused with 22 instead.
TEST(TaskManager, ReportsThreadCountsOutsideTasks) {
  Manager manager(2);
  EXPECT_EQ(ext_htm_getNumThreadsForTopLevelTask(nullptr, 0), 1u);
  EXPECT_EQ(ext_htm_getNumThreadsForTopLevelTask(manager.get(), EXT_HTM_NOT_A_TOP_LEVEL_TASK), 1u);
  EXPECT_EQ(ext_htm_getNumThreadsForTopLevelTask(manager.get(), 0), 1u);  // no run
  EXPECT_EQ(ext_htm_reserveThreadsForSubTask(manager.get(), 0, 2), 1u);
  EXPECT_EQ(ext_htm_reserveThreadsForSubTask(nullptr, 0, 2), 1u);
  EXPECT_EQ(ext_htm_runSubTask(
                manager.get(), 0, [](void*) {}, nullptr, 1),
            22);
}

TEST(TaskManager, TaskNotYetStartedOwnsNoThreads) {
  // With one thread the second task waits until the first has ended.
  Manager manager(1);
  struct Seen {
    ext_htm_manager_t* manager;
    // 99 is neither the 0 expected for a waiting task nor the 1 reported when there is no run, so
    // a first task that never asked would show.
    uint32_t ofSecond = 99;
  } seen{manager.get()};
  std::vector<void*> data = repeat(&seen, 2);
  ASSERT_EQ(ext_htm_runTopLevelTasks(
                manager.get(),
                [](uint32_t index, void* argument) {
                  Seen* s = static_cast<Seen*>(argument);
                  if (index == 0) s->ofSecond = ext_htm_getNumThreadsForTopLevelTask(s->manager, 1);
                },
                data.data(), 2),
            0);
  EXPECT_EQ(seen.ofSecond, 0u);
}

namespace {

// The counter is atomic so that a piece run twice, even on two threads at once, is counted
// properly. It also makes the type impossible to copy or move, so vectors of pieces are created at
// their full size.
struct Piece {
  std::atomic<int> runs{0};
  std::thread::id thread;
};

void runPiece(void* data) {
  Piece* piece = static_cast<Piece*>(data);
  piece->thread = std::this_thread::get_id();
  piece->runs += 1;
}

// A top-level task that reserves threads, splits a job and runs its pieces.
struct SplitJob {
  SplitJob(ext_htm_manager_t* m, uint32_t r, uint32_t n, uint32_t minimumLength)
      : manager(m), requested(r), numElements(n), minimum(minimumLength) {}
  ext_htm_manager_t* manager;
  uint32_t requested, numElements, minimum;
  uint32_t numPieces = 0, perPiece = 0, numFull = 0;
  std::thread::id caller;
  // More pieces than a manager of four threads can hand out; the surplus shows whether any piece
  // beyond the split was run.
  std::vector<Piece> pieces = std::vector<Piece>(16);
  int result = -1, tooManyResult = -1;
};

// Follows the order a task needs: reserve threads, ask how to split the job over them, then run
// that many pieces. The outcome is kept in the job and checked by the test.
void splitAndRun(uint32_t index, void* data) {
  SplitJob* job = static_cast<SplitJob*>(data);
  job->caller = std::this_thread::get_id();
  ext_htm_reserveThreadsForSubTask(job->manager, index, job->requested);
  ext_htm_getNumPiecesForSubTask(job->manager, index, job->numElements, job->minimum,
                                 &job->numPieces, &job->perPiece, &job->numFull);
  std::vector<void*> pointers;
  for (Piece& piece : job->pieces) pointers.push_back(&piece);
  const uint32_t owned = ext_htm_getNumThreadsForTopLevelTask(job->manager, index);
  // One piece more than the task has threads must be refused before any piece starts. If some ran
  // first, the valid call below would bring their counts to 2.
  job->tooManyResult =
      ext_htm_runSubTask(job->manager, index, runPiece, pointers.data(), owned + 1);
  job->result = ext_htm_runSubTask(job->manager, index, runPiece, pointers.data(), job->numPieces);
}

}  // namespace

TEST(TaskManager, SplitsJobsOverTheTasksThreadsAndRunsEveryPieceOnce) {
  struct Case {
    uint32_t requested, n, minimum;
    uint32_t pieces, perPiece, full;
  };
  // Ten elements over four threads give pieces of 3, 3, 2 and 2, so perPiece is 3 and two pieces
  // are full. Nine with a minimum of 3 make three pieces, and five with the same minimum stay
  // whole. An empty job still has one piece, of length 0.
  const Case cases[] = {
      {4, 10, 0, 4, 3, 2}, {4, 9, 3, 3, 3, 3},  {4, 5, 3, 1, 5, 1},
      {4, 0, 0, 1, 0, 1},  {1, 10, 0, 4, 3, 2},  // the share is not capped by the request
  };
  Manager manager(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << ", minimum " << c.minimum);
    SplitJob job(manager.get(), c.requested, c.n, c.minimum);
    void* data[] = {&job};
    ASSERT_EQ(ext_htm_runTopLevelTasks(manager.get(), splitAndRun, data, 1), 0);
    EXPECT_EQ(job.numPieces, c.pieces);
    EXPECT_EQ(job.perPiece, c.perPiece);
    EXPECT_EQ(job.numFull, c.full);
    EXPECT_EQ(job.tooManyResult, 22);
    EXPECT_EQ(job.result, 0);
    std::set<std::thread::id> threads;
    for (uint32_t k = 0; k < job.pieces.size(); ++k) {
      EXPECT_EQ(job.pieces[k].runs.load(), k < c.pieces ? 1 : 0) << "piece " << k;
      if (k < c.pieces) threads.insert(job.pieces[k].thread);
    }
    // The first piece runs on the task's own thread, the others each on a
    // reserved one.
    EXPECT_EQ(job.pieces[0].thread, job.caller);
    // As many distinct threads as pieces means that no thread ran two of them.
    EXPECT_EQ(threads.size(), c.pieces);
  }
  uint32_t pieces = 0, perPiece = 0, full = 0;
  // Without a manager the whole job is one piece. The call further down also shows that the output
  // for the number of pieces may be null.
  ext_htm_getNumPiecesForSubTask(nullptr, 0, 100, 0, &pieces, &perPiece, &full);
  EXPECT_EQ(pieces, 1u);
  EXPECT_EQ(perPiece, 100u);
  EXPECT_EQ(full, 1u);
  ext_htm_getNumPiecesForSubTask(manager.get(), EXT_HTM_NOT_A_TOP_LEVEL_TASK, 100, 0, nullptr,
                                 &perPiece, &full);
  EXPECT_EQ(perPiece, 100u);
}

namespace {

// numPieces stays 0 for tasks that never split, so the check of their pieces expects no runs at
// all.
struct StressTask {
  ext_htm_manager_t* manager;
  std::atomic<int> runs{0};
  std::vector<Piece> pieces = std::vector<Piece>(8);
  uint32_t numPieces = 0;
};

void stressTask(uint32_t index, void* data) {
  StressTask* task = static_cast<StressTask*>(data);
  task->runs += 1;
  // Uneven work: some tasks ask for help, some sleep, some do neither.
  if (index % 3 == 0) {
    // Requests vary from 1 to 4: task 0 asks for 1, task 3 for 4, task 6 for 3 and task 9 for 2.
    // The managers used have at most five threads, so eight pieces are enough for any split.
    ext_htm_reserveThreadsForSubTask(task->manager, index, 1 + index % 4);
    uint32_t perPiece, full;
    ext_htm_getNumPiecesForSubTask(task->manager, index, 1000, 10, &task->numPieces, &perPiece,
                                   &full);
    std::vector<void*> pointers;
    for (Piece& piece : task->pieces) pointers.push_back(&piece);
    ext_htm_runSubTask(task->manager, index, runPiece, pointers.data(), task->numPieces);
  } else if (index % 7 == 1) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

}  // namespace

TEST(TaskManager, RunsThousandsOfUnevenTasksExactlyOnce) {
  Manager manager(4);
  // Covers fewer tasks than threads as well as far more, where threads must pass from finished
  // tasks to waiting ones.
  for (uint32_t numTasks : {1u, 3u, 2000u}) {
    std::vector<StressTask> tasks(numTasks);
    std::vector<void*> data;
    for (StressTask& task : tasks) {
      task.manager = manager.get();
      data.push_back(&task);
    }
    ASSERT_EQ(ext_htm_runTopLevelTasks(manager.get(), stressTask, data.data(), numTasks), 0);
    for (uint32_t i = 0; i < numTasks; ++i) {
      ASSERT_EQ(tasks[i].runs.load(), 1) << "task " << i;
      for (uint32_t k = 0; k < tasks[i].pieces.size(); ++k) {
        // Pieces of one task must run once each, and those beyond its split not at all.
        ASSERT_EQ(tasks[i].pieces[k].runs.load(), k < tasks[i].numPieces ? 1 : 0);
      }
    }
    EXPECT_EQ(threadsAvailableToOneTask(manager.get(), 4), 4u);
  }
}

TEST(TaskManager, SurvivesRepeatedCreateRunDestroy) {
  for (int round = 0; round < 100; ++round) {
    ext_htm_manager_t* manager = nullptr;
    ASSERT_EQ(ext_htm_create(&manager, 1 + round % 5), 0);
    // The thread count cycles through 1 to 5 and the number of tasks through 0 to 6, so each of
    // the 35 pairs occurs within the first 35 rounds. A run with no tasks must succeed too.
    std::vector<StressTask> tasks(round % 7);
    std::vector<void*> data;
    for (StressTask& task : tasks) {
      task.manager = manager;
      data.push_back(&task);
    }
    ASSERT_EQ(ext_htm_runTopLevelTasks(manager, stressTask, data.data(),
                                       static_cast<uint32_t>(tasks.size())),
              0);
    for (const StressTask& task : tasks) ASSERT_EQ(task.runs.load(), 1);
    ASSERT_EQ(ext_htm_destroy(manager), 0);
  }
  EXPECT_EQ(ext_htm_destroy(nullptr), 0);
}

TEST(TaskManager, RefusesUnusableManagers) {
  // A manager with no threads can be created and destroyed, but a run on it is refused without
  // calling the task, as runs staying 0 confirms.
  Manager empty(0);
  int runs = 0;
  void* data[] = {&runs};
  auto count = [](uint32_t, void* d) { *static_cast<int*>(d) += 1; };
  EXPECT_EQ(ext_htm_runTopLevelTasks(empty.get(), count, data, 1), 22);
  EXPECT_EQ(ext_htm_runTopLevelTasks(nullptr, count, data, 1), 22);
  const timespec period = {0, 1000000};
  EXPECT_EQ(ext_htm_runTopLevelTasksWithOutput(empty.get(), count, data, 1, &period), 22);
  EXPECT_EQ(runs, 0);
  // Null data gives every task a null pointer.
  static std::atomic<int> nullRuns;
  nullRuns = 0;
  Manager manager(3);
  EXPECT_EQ(
      ext_htm_runTopLevelTasks(
          manager.get(), [](uint32_t, void* d) { nullRuns += d == nullptr ? 1 : 0; }, nullptr, 10),
      0);
  EXPECT_EQ(nullRuns.load(), 10);
}

namespace {

struct Printer {
  ext_htm_manager_t* manager;
  std::string text;
  int times;
  std::chrono::milliseconds pause{0};
};

void printText(uint32_t index, void* data) {
  Printer* printer = static_cast<Printer*>(data);
  for (int k = 0; k < printer->times; ++k) {
    ext_htm_printf(printer->manager, "%s", printer->text.c_str());
    std::this_thread::sleep_for(printer->pause);
  }
}

}  // namespace

TEST(TaskManagerOutput, WorkerTextReachesTheConsoleOnlyThroughTheCallersFlush) {
  Manager manager(3);
  // 50 million nanoseconds, or 50 ms between flushes.
  const timespec period = {0, 50 * 1000 * 1000};
  std::vector<Printer> printers = {{manager.get(), "a\n", 3}, {manager.get(), "b\n", 3}};
  std::vector<void*> data = {&printers[0], &printers[1]};
  // A run without output keeps the text.
  EXPECT_EQ(harness::consoleOutputOf([&] {
              ASSERT_EQ(ext_htm_runTopLevelTasks(manager.get(), printText, data.data(), 2), 0);
            }),
            "");
  // The next run with output prints it on this thread, each line whole.
  const std::string printed = harness::consoleOutputOf([&] {
    // A run with no tasks and null data is enough to print what an earlier run left behind.
    ASSERT_EQ(ext_htm_runTopLevelTasksWithOutput(manager.get(), printText, nullptr, 0, &period), 0);
  });
  // Six lines of two characters make 12. The order of the a and b lines is left open, since two
  // workers race to write them.
  EXPECT_EQ(printed.size(), 12u);
  EXPECT_EQ(std::count(printed.begin(), printed.end(), 'a'), 3);
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 6);
  // Printing empties the buffer, so a second flush has nothing to show.
  EXPECT_EQ(harness::consoleOutputOf([&] {
              ext_htm_runTopLevelTasksWithOutput(manager.get(), printText, nullptr, 0, &period);
            }),
            "");
}

TEST(TaskManagerOutput, FlushesPeriodicallySoTheBufferNeverFillsUp) {
  Manager manager(2);
  // Each piece of text nearly fills the buffer, so that the second would be
  // cut off unless the first had been printed in between.
  const std::string block(8000, 'x');
  const timespec period = {0, 20 * 1000 * 1000};
  // The pause of 300 ms spans about fifteen flush periods of 20 ms, which leaves ample time to
  // print the first block before the second arrives.
  Printer printer{manager.get(), block, 2, std::chrono::milliseconds(300)};
  void* data[] = {&printer};
  const std::string printed = harness::consoleOutputOf([&] {
    ASSERT_EQ(ext_htm_runTopLevelTasksWithOutput(manager.get(), printText, data, 1, &period), 0);
  });
  EXPECT_EQ(printed, block + block);

  // Without flushes the buffer keeps 8191 characters and drops the rest.
  printer.pause = std::chrono::milliseconds(0);
  // Now both blocks go into the buffer with no flush between them: 8000 characters of the first
  // and 191 of the second make 8191. Both consist of x, so the expected text is one uniform run.
  ASSERT_EQ(ext_htm_runTopLevelTasks(manager.get(), printText, data, 1), 0);
  const std::string cut = harness::consoleOutputOf([&] {
    ASSERT_EQ(ext_htm_runTopLevelTasksWithOutput(manager.get(), printText, nullptr, 0, &period), 0);
  });
  EXPECT_EQ(cut, std::string(8191, 'x'));
}

// With no manager, or one without threads, there is no run whose caller could flush later, so the
// text appears during the call itself.
TEST(TaskManagerOutput, PrintsAtOnceWithoutAManager) {
  EXPECT_EQ(harness::consoleOutputOf([] { ext_htm_printf(nullptr, "%d%% done\n", 50); }),
            "50% done\n");
  Manager empty(0);
  EXPECT_EQ(harness::consoleOutputOf([&] { ext_htm_printf(empty.get(), "now"); }), "now");
}
