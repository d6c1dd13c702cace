#include <ext_htm.h>

#include <pthread.h>

#include <ext_messages.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "support/threads/deadline.h"
#include "support/threads/job_split.h"
#include "support/threads/worker_startup.h"

namespace {

constexpr uint32_t noTopLevelTask = EXT_HTM_NOT_A_TOP_LEVEL_TASK;
// A top-level task's reservation before it first asks and after it ends: the
// two largest unsigned values, never counted as requests.
constexpr uint32_t notAskedYet = UINT32_MAX - 1;
constexpr uint32_t taskFinished = UINT32_MAX;
constexpr size_t outputCapacity = 8192;

struct WorkerRecord {
  ext_htm_manager_t* manager = nullptr;
  uint32_t index = 0;
  WorkerRecord* next = nullptr;  // link in the idle stack or a task's reserved list
  uint32_t topLevelIndex = noTopLevelTask;
  bool isTopLevelTask = false;
  // At most one is set; both are null while the worker is idle.
  ext_htm_topLevelTaskFunction_t topLevelTask = nullptr;
  ext_htm_subTaskFunction_t subTask = nullptr;
  void* taskData = nullptr;
  pthread_cond_t wakeCondition;

  bool hasTask() const { return topLevelTask != nullptr || subTask != nullptr; }
};

// Invariant while a task runs: numThreads = 1 + the length of reservedThreads.
struct TopLevelTask {
  WorkerRecord* thread = nullptr;
  WorkerRecord* reservedThreads = nullptr;
  uint32_t numThreads = 0;
  uint32_t reservation = notAskedYet;
  uint32_t numSubTasksRunning = 0;
  pthread_cond_t subTaskDoneCondition;
};

}  // namespace

// One mutex guards every field, the worker records and the top-level records.
// Workers never hold it while running a task.
struct ext_htm_manager_t {
  std::unique_ptr<pthread_t[]> threads;
  uint32_t numThreads = 0;
  std::unique_ptr<WorkerRecord[]> threadRecords;
  std::unique_ptr<TopLevelTask[]> topLevelTasks;  // exists only during a run
  WorkerRecord* idleThreads = nullptr;            // a stack: the latest idle on top
  uint32_t numIdleThreads = 0;
  uint32_t numTopLevelTasks = 0;
  uint32_t numTopLevelTasksRunning = 0;
  mutable pthread_mutex_t mutex;
  pthread_cond_t topLevelTaskDoneCondition;
  std::unique_ptr<char[]> outputBuffer;
  size_t outputLength = 0;
  bool exiting = false;
  pthread_cond_t threadStartedCondition;
};

namespace {

// Detaches the first `count` records of *list as one chain, which it returns,
// with its last record in *last; *list keeps the rest.
WorkerRecord* detachChain(WorkerRecord** list, uint32_t count, WorkerRecord** last) {
  WorkerRecord* first = *list;
  WorkerRecord* record = first;
  for (uint32_t i = 1; i < count; ++i) record = record->next;
  *last = record;
  *list = record->next;
  record->next = nullptr;
  return first;
}

void attachChain(WorkerRecord** list, WorkerRecord* first, WorkerRecord* last) {
  last->next = *list;
  *list = first;
}

// Moves `count` records from the front of one list to the front of another,
// keeping their order.
void moveThreads(WorkerRecord** from, WorkerRecord** to, uint32_t count) {
  if (count == 0) return;
  WorkerRecord* last;
  WorkerRecord* first = detachChain(from, count, &last);
  attachChain(to, first, last);
}

// The worker and every thread reserved for its task become idle together,
// the worker on top.
void finishTopLevelTask(ext_htm_manager_t* manager, WorkerRecord* self, TopLevelTask* task) {
  const uint32_t numReserved = task->numThreads - 1;
  moveThreads(&task->reservedThreads, &manager->idleThreads, numReserved);
  self->next = manager->idleThreads;
  manager->idleThreads = self;
  manager->numIdleThreads += numReserved + 1;
  manager->numTopLevelTasksRunning -= 1;
  task->reservation = taskFinished;
  task->thread = nullptr;
  pthread_cond_signal(&manager->topLevelTaskDoneCondition);
}

void* runWorker(void* argument) {
  WorkerRecord* self = static_cast<WorkerRecord*>(argument);
  ext_htm_manager_t* manager = self->manager;
  pthread_mutex_lock(&manager->mutex);
  self->next = manager->idleThreads;
  manager->idleThreads = self;
  manager->numIdleThreads += 1;
  pthread_cond_signal(&manager->threadStartedCondition);
  for (;;) {
    while (!self->hasTask() && !manager->exiting) {
      pthread_cond_wait(&self->wakeCondition, &manager->mutex);
    }
    if (manager->exiting) break;
    const ext_htm_topLevelTaskFunction_t topLevelTask = self->topLevelTask;
    const ext_htm_subTaskFunction_t subTask = self->subTask;
    void* data = self->taskData;
    const uint32_t taskIndex = self->topLevelIndex;
    pthread_mutex_unlock(&manager->mutex);
    if (topLevelTask != nullptr) {
      topLevelTask(taskIndex, data);
    } else {
      subTask(data);
    }
    pthread_mutex_lock(&manager->mutex);
    self->topLevelTask = nullptr;
    self->subTask = nullptr;
    self->taskData = nullptr;
    TopLevelTask* task = &manager->topLevelTasks[taskIndex];
    if (topLevelTask != nullptr) {
      finishTopLevelTask(manager, self, task);
    } else {
      task->numSubTasksRunning -= 1;
      pthread_cond_signal(&task->subTaskDoneCondition);
    }
  }
  pthread_mutex_unlock(&manager->mutex);
  return nullptr;
}

// Writes the buffered text to the console; only the thread running a run with
// output calls it, with the mutex held.
void flushOutput(ext_htm_manager_t* manager) {
  if (manager->outputLength == 0) return;
  ext_printText(manager->outputBuffer.get());
  ext_flushConsole();
  manager->outputLength = 0;
  manager->outputBuffer[0] = '\0';
}

// The dispatcher's wait on topLevelTaskDoneCondition, with the mutex held.
// With an output period it wakes at least once per period to flush the text.
class TopLevelDoneWaiter {
 public:
  TopLevelDoneWaiter(ext_htm_manager_t* manager, const timespec* outputPeriod)
      : manager_(manager), outputPeriod_(outputPeriod) {
    if (outputPeriod_ != nullptr) resetDeadline();
  }

  void wait() {
    if (outputPeriod_ == nullptr) {
      pthread_cond_wait(&manager_->topLevelTaskDoneCondition, &manager_->mutex);
      return;
    }
    if (pthread_cond_timedwait(&manager_->topLevelTaskDoneCondition, &manager_->mutex,
                               &deadline_) == ETIMEDOUT) {
      flushOutput(manager_);
      resetDeadline();
    }
  }

 private:
  void resetDeadline() {
    deadline_ = ext_threads::deadlineAfter(outputPeriod_->tv_sec, outputPeriod_->tv_nsec);
  }

  ext_htm_manager_t* manager_;
  const timespec* outputPeriod_;
  timespec deadline_{};
};

// Destroys the first `count` top-level records' conditions, last to first.
int destroyTopLevelConditions(ext_htm_manager_t* manager, uint32_t count) {
  int result = 0;
  while (count > 0) {
    count -= 1;
    result |= pthread_cond_destroy(&manager->topLevelTasks[count].subTaskDoneCondition);
  }
  return result;
}

// Returns the manager to its state outside a run.
int endRun(ext_htm_manager_t* manager) {
  const int result = destroyTopLevelConditions(manager, manager->numTopLevelTasks);
  manager->topLevelTasks.reset();
  manager->numTopLevelTasks = 0;
  return result;
}

int beginRun(ext_htm_manager_t* manager, uint32_t numTasks) {
  manager->topLevelTasks.reset(new (std::nothrow) TopLevelTask[numTasks]);
  if (!manager->topLevelTasks) return ENOMEM;
  for (uint32_t i = 0; i < numTasks; ++i) {
    const int result = pthread_cond_init(&manager->topLevelTasks[i].subTaskDoneCondition, nullptr);
    if (result != 0) {
      destroyTopLevelConditions(manager, i);
      manager->topLevelTasks.reset();
      return result;
    }
  }
  manager->numTopLevelTasks = numTasks;
  return 0;
}

int runTopLevelTasks(ext_htm_manager_t* manager, ext_htm_topLevelTaskFunction_t task, void** data,
                     uint32_t numTasks, const timespec* outputPeriod) {
  if (manager == nullptr || task == nullptr || !manager->threads || !manager->threadRecords) {
    return EINVAL;
  }
  pthread_mutex_lock(&manager->mutex);
  // Without workers the dispatcher would wait for an idle thread forever; a
  // second run at once would overwrite the first one's records.
  if (manager->numThreads == 0 || manager->topLevelTasks) {
    pthread_mutex_unlock(&manager->mutex);
    return EINVAL;
  }
  int result = beginRun(manager, numTasks);
  if (result != 0) {
    pthread_mutex_unlock(&manager->mutex);
    return result;
  }
  TopLevelDoneWaiter waiter(manager, outputPeriod);
  for (uint32_t i = 0; i < numTasks; ++i) {
    while (manager->idleThreads == nullptr) waiter.wait();
    WorkerRecord* worker = manager->idleThreads;
    manager->idleThreads = worker->next;
    worker->next = nullptr;
    manager->numIdleThreads -= 1;
    TopLevelTask& record = manager->topLevelTasks[i];
    record.thread = worker;
    record.numThreads = 1;
    worker->topLevelTask = task;
    worker->topLevelIndex = i;
    worker->taskData = data != nullptr ? data[i] : nullptr;
    worker->isTopLevelTask = true;
    manager->numTopLevelTasksRunning += 1;
    pthread_cond_signal(&worker->wakeCondition);
  }
  while (manager->numTopLevelTasksRunning > 0) waiter.wait();
  result = endRun(manager);
  if (outputPeriod != nullptr) flushOutput(manager);
  pthread_mutex_unlock(&manager->mutex);
  return result;
}

// The record of top-level task k of the run in progress, or null; the mutex
// is held.
TopLevelTask* runningTopLevelTask(const ext_htm_manager_t* manager, uint32_t k) {
  if (!manager->topLevelTasks || k >= manager->numTopLevelTasks) return nullptr;
  return &manager->topLevelTasks[k];
}

}  // namespace

extern "C" {

int ext_htm_create(ext_htm_manager_t** out, uint32_t numThreads) {
  if (out == nullptr) return EINVAL;
  *out = nullptr;
  std::unique_ptr<ext_htm_manager_t> manager(new (std::nothrow) ext_htm_manager_t);
  if (!manager) return ENOMEM;
  manager->numThreads = numThreads;
  manager->threads.reset(new (std::nothrow) pthread_t[numThreads]);
  manager->threadRecords.reset(new (std::nothrow) WorkerRecord[numThreads]);
  manager->outputBuffer.reset(new (std::nothrow) char[outputCapacity]);
  if (!manager->threads || !manager->threadRecords || !manager->outputBuffer) return ENOMEM;
  manager->outputBuffer[0] = '\0';

  int result = ext_threads::initializeMutexAndConditions(
      &manager->mutex, &manager->threadStartedCondition, &manager->topLevelTaskDoneCondition);
  if (result != 0) return result;

  manager->numThreads =
      ext_threads::startWorkers(manager.get(), manager->threadRecords.get(), manager->threads.get(),
                                numThreads, runWorker, &result);
  pthread_mutex_lock(&manager->mutex);
  while (manager->numIdleThreads != manager->numThreads) {
    pthread_cond_wait(&manager->threadStartedCondition, &manager->mutex);
  }
  pthread_mutex_unlock(&manager->mutex);
  if (result != 0) {
    ext_htm_destroy(manager.release());
    return result;
  }
  *out = manager.release();
  return 0;
}

int ext_htm_destroy(ext_htm_manager_t* manager) {
  if (manager == nullptr) return 0;
  int result = 0;
  pthread_mutex_lock(&manager->mutex);
  if (manager->topLevelTasks && manager->numTopLevelTasks > 0) {
    while (manager->numTopLevelTasksRunning > 0) {
      pthread_cond_wait(&manager->topLevelTaskDoneCondition, &manager->mutex);
    }
    result |= endRun(manager);
  }
  const bool joinWorkers = manager->threads && manager->threadRecords &&
                           manager->numIdleThreads != 0 && manager->numThreads != 0;
  if (joinWorkers) {
    manager->exiting = true;
    for (uint32_t i = 0; i < manager->numThreads; ++i) {
      pthread_cond_signal(&manager->threadRecords[i].wakeCondition);
    }
  }
  pthread_mutex_unlock(&manager->mutex);
  if (joinWorkers) {
    for (uint32_t i = 0; i < manager->numThreads; ++i) {
      result |= pthread_join(manager->threads[i], nullptr);
    }
  }
  result |= pthread_cond_destroy(&manager->topLevelTaskDoneCondition);
  result |= pthread_cond_destroy(&manager->threadStartedCondition);
  result |= pthread_mutex_destroy(&manager->mutex);
  if (manager->threadRecords) {
    for (uint32_t i = 0; i < manager->numThreads; ++i) {
      result |= pthread_cond_destroy(&manager->threadRecords[i].wakeCondition);
    }
  }
  delete manager;
  return result;
}

int ext_htm_runTopLevelTasks(ext_htm_manager_t* manager, ext_htm_topLevelTaskFunction_t task,
                             void** data, uint32_t numTasks) {
  return runTopLevelTasks(manager, task, data, numTasks, nullptr);
}

int ext_htm_runTopLevelTasksWithOutput(ext_htm_manager_t* manager,
                                       ext_htm_topLevelTaskFunction_t task, void** data,
                                       uint32_t numTasks, const struct timespec* outputPeriod) {
  if (outputPeriod == nullptr) return EINVAL;
  return runTopLevelTasks(manager, task, data, numTasks, outputPeriod);
}

uint32_t ext_htm_reserveThreadsForSubTask(ext_htm_manager_t* manager, uint32_t topLevelTaskIndex,
                                          uint32_t numThreads) {
  if (manager == nullptr) return 1;
  pthread_mutex_lock(&manager->mutex);
  TopLevelTask* task = runningTopLevelTask(manager, topLevelTaskIndex);
  if (task == nullptr || manager->numTopLevelTasksRunning == 0) {
    pthread_mutex_unlock(&manager->mutex);
    return 1;
  }
  // How many tasks (this one included) asked for at least as many threads.
  uint32_t numAskingAsMuch = 0;
  for (uint32_t j = 0; j < manager->numTopLevelTasks; ++j) {
    const uint32_t reservation = manager->topLevelTasks[j].reservation;
    if (reservation != notAskedYet && reservation != taskFinished && reservation >= numThreads) {
      numAskingAsMuch += 1;
    }
  }
  task->reservation = numThreads;

  // The threads left over after an even share go to tasks that ask for as many
  // as the others.
  const uint32_t share = manager->numThreads / manager->numTopLevelTasksRunning;
  const int64_t shortfall =
      int64_t{manager->numTopLevelTasks} * (share + 1) - int64_t{manager->numThreads};
  uint32_t target = shortfall <= int64_t{numAskingAsMuch} ? share + 1 : share;
  // Only idle threads can be handed out.
  target = std::min(target, task->numThreads + manager->numIdleThreads);

  if (target > task->numThreads) {
    const uint32_t count = target - task->numThreads;
    moveThreads(&manager->idleThreads, &task->reservedThreads, count);
    manager->numIdleThreads -= count;
  } else if (target < task->numThreads) {
    const uint32_t count = task->numThreads - target;
    moveThreads(&task->reservedThreads, &manager->idleThreads, count);
    manager->numIdleThreads += count;
    // The dispatcher may be waiting for an idle thread.
    pthread_cond_signal(&manager->topLevelTaskDoneCondition);
  }
  task->numThreads = target;
  pthread_mutex_unlock(&manager->mutex);
  return target;
}

uint32_t ext_htm_getNumThreadsForTopLevelTask(const ext_htm_manager_t* manager,
                                              uint32_t topLevelTaskIndex) {
  if (manager == nullptr || topLevelTaskIndex == noTopLevelTask) return 1;
  pthread_mutex_lock(&manager->mutex);
  const TopLevelTask* task = runningTopLevelTask(manager, topLevelTaskIndex);
  const uint32_t numThreads = task == nullptr ? 1 : task->numThreads;
  pthread_mutex_unlock(&manager->mutex);
  return numThreads;
}

void ext_htm_getNumPiecesForSubTask(const ext_htm_manager_t* manager, uint32_t topLevelTaskIndex,
                                    uint32_t numElements, uint32_t minElementsPerThread,
                                    uint32_t* numPieces, uint32_t* numElementsPerThread,
                                    uint32_t* numThreadsWithFullShare) {
  const ext_threads::JobSplit split =
      ext_threads::splitJob(ext_htm_getNumThreadsForTopLevelTask(manager, topLevelTaskIndex),
                            numElements, minElementsPerThread);
  if (numPieces != nullptr) *numPieces = split.numPieces;
  if (numElementsPerThread != nullptr) *numElementsPerThread = split.perPiece;
  if (numThreadsWithFullShare != nullptr) *numThreadsWithFullShare = split.numFull;
}

int ext_htm_runSubTask(ext_htm_manager_t* manager, uint32_t topLevelTaskIndex,
                       ext_htm_subTaskFunction_t task, void** data, uint32_t numPieces) {
  if (manager == nullptr || task == nullptr || !manager->threads || !manager->threadRecords) {
    return EINVAL;
  }
  pthread_mutex_lock(&manager->mutex);
  TopLevelTask* record = runningTopLevelTask(manager, topLevelTaskIndex);
  // One piece for the caller and one per reserved thread, no more.
  if (record == nullptr || numPieces > record->numThreads) {
    pthread_mutex_unlock(&manager->mutex);
    return EINVAL;
  }
  WorkerRecord* helper = record->reservedThreads;
  for (uint32_t j = 1; j < numPieces; ++j, helper = helper->next) {
    helper->subTask = task;
    helper->isTopLevelTask = false;
    helper->taskData = data != nullptr ? data[j] : nullptr;
    helper->topLevelIndex = topLevelTaskIndex;
    record->numSubTasksRunning += 1;
    pthread_cond_signal(&helper->wakeCondition);
  }
  pthread_mutex_unlock(&manager->mutex);
  if (numPieces > 0) task(data != nullptr ? data[0] : nullptr);
  pthread_mutex_lock(&manager->mutex);
  while (record->numSubTasksRunning > 0) {
    pthread_cond_wait(&record->subTaskDoneCondition, &manager->mutex);
  }
  pthread_mutex_unlock(&manager->mutex);
  return 0;
}

void ext_htm_printf(ext_htm_manager_t* manager, const char* format, ...) {
  if (format == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  if (manager == nullptr || manager->numThreads == 0) {
    char text[outputCapacity];
    std::vsnprintf(text, sizeof text, format, arguments);
    ext_printText(text);
  } else {
    pthread_mutex_lock(&manager->mutex);
    const size_t room = outputCapacity - manager->outputLength;
    // The last byte always stays free for the terminator.
    if (room > 1) {
      const int length = std::vsnprintf(manager->outputBuffer.get() + manager->outputLength, room,
                                        format, arguments);
      if (length > 0) manager->outputLength += std::min(static_cast<size_t>(length), room - 1);
    }
    pthread_mutex_unlock(&manager->mutex);
  }
  va_end(arguments);
}

}  // extern "C"
