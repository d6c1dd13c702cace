/*
 * Runs batches of independent tasks on a fixed set of worker threads and blocks the caller until
 * the batch is done. Creation starts the workers and queues their indices as idle. A run takes the
 * longest idle worker, writes the task into its record and wakes it; the worker runs the task
 * unlocked, then clears its record, lowers the running count and queues itself again. That return
 * to the queue lets a batch hold more tasks than there are threads. Destruction raises a flag,
 * wakes the workers and joins them before freeing what they share.
 */
#include <ext_mt.h>

#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>
#include <new>

#include "support/threads/deadline.h"
#include "support/threads/job_split.h"
#include "support/threads/worker_startup.h"

namespace {

// No worker has this index, since indices stay below a thread count that is itself at most
// UINT32_MAX.
constexpr uint32_t emptySlot = UINT32_MAX;

struct WorkerRecord {
  ext_mt_manager_t* manager = nullptr;
  // One condition per worker, so a signal wakes the worker that was given the task and no other.
  pthread_cond_t wakeCondition;
  uint32_t index = 0;
  ext_mt_taskFunction_t task = nullptr;  // null while the worker is idle
  void* taskData = nullptr;
};

}  // namespace

// The pool's mutex guards every field and every worker record. Workers hold it
// only between tasks, never while one runs.
struct ext_mt_manager_t {
  std::unique_ptr<pthread_t[]> threads;
  std::unique_ptr<WorkerRecord[]> threadRecords;
  // A ring of the idle workers' indices, oldest first. With head == tail it is
  // full when that slot holds an index and empty when it holds emptySlot.
  std::unique_ptr<uint32_t[]> freeThreadQueue;
  uint32_t queueCapacity = 0;
  uint32_t queueTail = 0;
  uint32_t queueHead = 0;
  uint32_t numThreads = 0;
  uint32_t numThreadsStarted = 0;
  // Raised by the dispatcher at hand-over, not by the worker, so it also covers tasks whose worker
  // has not woken yet.
  uint32_t numTasksRunning = 0;
  bool exiting = false;
  pthread_mutex_t mutex;
  pthread_cond_t threadStartedCondition;
  pthread_cond_t taskDoneCondition;
};

namespace {

// With 3 slots, queueing 0, 1 and 2 brings the tail back to 0, equal to the head, but slot 0 holds
// an index, so the ring is full. Three takes bring the head round to 0 as well and leave emptySlot
// there, so it is empty.
bool queueIsEmpty(const ext_mt_manager_t* pool) {
  return pool->queueHead == pool->queueTail && pool->freeThreadQueue[pool->queueHead] == emptySlot;
}

void putIdleThread(ext_mt_manager_t* pool, uint32_t index) {
  uint32_t* slot = &pool->freeThreadQueue[pool->queueTail];
  if (*slot != emptySlot) return;  // full; cannot happen with one slot per thread
  *slot = index;
  pool->queueTail = (pool->queueTail + 1) % pool->queueCapacity;
}

// The queue must not be empty: the caller uses the result as an array index, and an empty ring
// would yield emptySlot.
uint32_t takeIdleThread(ext_mt_manager_t* pool) {
  uint32_t* slot = &pool->freeThreadQueue[pool->queueHead];
  const uint32_t index = *slot;
  *slot = emptySlot;
  pool->queueHead = (pool->queueHead + 1) % pool->queueCapacity;
  return index;
}

void* runWorker(void* argument) {
  WorkerRecord* self = static_cast<WorkerRecord*>(argument);
  ext_mt_manager_t* pool = self->manager;
  pthread_mutex_lock(&pool->mutex);
  pool->numThreadsStarted += 1;
  pthread_cond_signal(&pool->threadStartedCondition);
  for (;;) {
    // The test comes before the wait because a task may be assigned before this worker first
    // sleeps; that signal would otherwise be lost. The loop also absorbs spurious wakeups.
    while (self->task == nullptr && !pool->exiting) {
      pthread_cond_wait(&self->wakeCondition, &pool->mutex);
    }
    // A task handed out during shut-down is dropped.
    if (pool->exiting) break;
    ext_mt_taskFunction_t task = self->task;
    void* data = self->taskData;
    pthread_mutex_unlock(&pool->mutex);
    task(data);
    pthread_mutex_lock(&pool->mutex);
    pool->numTasksRunning -= 1;
    // Must be cleared before the mutex is next released, or the loop above would run the same task
    // again.
    self->task = nullptr;
    self->taskData = nullptr;
    pthread_cond_signal(&pool->taskDoneCondition);
    // Queued after the signal, yet the woken caller sees it, because it cannot resume until this
    // worker gives up the mutex.
    putIdleThread(pool, self->index);
  }
  pool->numThreadsStarted -= 1;
  pthread_mutex_unlock(&pool->mutex);
  return nullptr;
}

// Makes numThreadsStarted reliable before the pool is used: runTasks rejects a pool where it is 0,
// and ext_mt_destroy would then skip the joins.
void waitUntilAllStarted(ext_mt_manager_t* pool) {
  pthread_mutex_lock(&pool->mutex);
  while (pool->numThreadsStarted != pool->numThreads) {
    pthread_cond_wait(&pool->threadStartedCondition, &pool->mutex);
  }
  pthread_mutex_unlock(&pool->mutex);
}

// The caller's wait on taskDoneCondition, with the mutex held. With an info
// period it wakes at least once per period to call the info function.
class TaskDoneWaiter {
 public:
  TaskDoneWaiter(ext_mt_manager_t* pool, void** data, const uint32_t* infoPeriod,
                 ext_mt_infoFunction_t infoFunction)
      : pool_(pool), data_(data), infoPeriod_(infoPeriod), infoFunction_(infoFunction) {
    if (infoPeriod_ != nullptr) deadline_ = ext_threads::deadlineAfter(*infoPeriod_, 0);
  }

  void wait() {
    if (infoPeriod_ == nullptr) {
      pthread_cond_wait(&pool_->taskDoneCondition, &pool_->mutex);
      return;
    }
    if (pthread_cond_timedwait(&pool_->taskDoneCondition, &pool_->mutex, &deadline_) == ETIMEDOUT) {
      // Runs with the mutex held, so workers that finish meanwhile cannot report until it returns.
      if (infoFunction_ != nullptr) infoFunction_(data_, pool_->numThreads);
      // Renewed only after a timeout. A finished task leaves the deadline as it was, so frequent
      // completions do not postpone the info call.
      deadline_ = ext_threads::deadlineAfter(*infoPeriod_, 0);
    }
  }

 private:
  ext_mt_manager_t* pool_;
  void** data_;
  const uint32_t* infoPeriod_;
  ext_mt_infoFunction_t infoFunction_;
  timespec deadline_{};
};

// With 2 workers and 5 tasks, two start at once and the other three each wait for a worker to come
// back. Zero tasks succeed immediately, and null data gives each task a null argument.
int runTasks(ext_mt_manager_t* pool, ext_mt_taskFunction_t task, void** data, uint32_t numTasks,
             const uint32_t* infoPeriod, ext_mt_infoFunction_t infoFunction) {
  // A null task would look like an idle worker and never finish.
  if (pool == nullptr || task == nullptr || !pool->threads || !pool->threadRecords) return EINVAL;
  pthread_mutex_lock(&pool->mutex);
  if (pool->numThreadsStarted == 0) {
    pthread_mutex_unlock(&pool->mutex);
    return EINVAL;
  }
  TaskDoneWaiter waiter(pool, data, infoPeriod, infoFunction);
  for (uint32_t i = 0; i < numTasks; ++i) {
    while (queueIsEmpty(pool)) waiter.wait();
    WorkerRecord& worker = pool->threadRecords[takeIdleThread(pool)];
    worker.task = task;
    worker.taskData = data != nullptr ? data[i] : nullptr;
    pool->numTasksRunning += 1;
    pthread_cond_signal(&worker.wakeCondition);
  }
  while (pool->numTasksRunning > 0) waiter.wait();
  pthread_mutex_unlock(&pool->mutex);
  return 0;
}

}  // namespace

extern "C" {

int ext_mt_create(ext_mt_manager_t** out, uint32_t numThreads) {
  if (out == nullptr) return EINVAL;
  *out = nullptr;
  std::unique_ptr<ext_mt_manager_t> pool(new (std::nothrow) ext_mt_manager_t);
  if (!pool) return ENOMEM;
  pool->numThreads = numThreads;
  pool->queueCapacity = numThreads;
  pool->threads.reset(new (std::nothrow) pthread_t[numThreads]);
  pool->threadRecords.reset(new (std::nothrow) WorkerRecord[numThreads]);
  pool->freeThreadQueue.reset(new (std::nothrow) uint32_t[numThreads]);
  if (!pool->threads || !pool->threadRecords || !pool->freeThreadQueue) return ENOMEM;
  for (uint32_t i = 0; i < numThreads; ++i) pool->freeThreadQueue[i] = emptySlot;

  int result = ext_threads::initializeMutexAndConditions(
      &pool->mutex, &pool->threadStartedCondition, &pool->taskDoneCondition);
  if (result != 0) return result;

  const uint32_t numStarted = ext_threads::startWorkers(
      pool.get(), pool->threadRecords.get(), pool->threads.get(), numThreads, runWorker, &result);
  // If 4 threads were requested and 3 started, waiting for 4 would never end; the lower count also
  // limits destruction to those 3.
  pool->numThreads = numStarted;
  pthread_mutex_lock(&pool->mutex);
  for (uint32_t i = 0; i < numStarted; ++i) putIdleThread(pool.get(), i);
  pthread_mutex_unlock(&pool->mutex);
  waitUntilAllStarted(pool.get());
  if (result != 0) {
    ext_mt_destroy(pool.release());
    return result;
  }
  *out = pool.release();
  return 0;
}

int ext_mt_destroy(ext_mt_manager_t* pool) {
  if (pool == nullptr) return 0;
  int result = 0;
  if (pool->threads && pool->threadRecords && pool->numThreads != 0) {
    pthread_mutex_lock(&pool->mutex);
    const bool running = pool->numThreadsStarted != 0;
    if (running) {
      // Set under the mutex, so a worker cannot test the flag, miss the change and then sleep
      // through the signal. A running task is finished first, and the join waits for it.
      pool->exiting = true;
      for (uint32_t i = 0; i < pool->numThreads; ++i) {
        pthread_cond_signal(&pool->threadRecords[i].wakeCondition);
      }
    }
    pthread_mutex_unlock(&pool->mutex);
    if (running) {
      for (uint32_t i = 0; i < pool->numThreads; ++i) {
        result |= pthread_join(pool->threads[i], nullptr);
      }
    }
  }
  if (pool->threadRecords) {
    for (uint32_t i = 0; i < pool->numThreads; ++i) {
      result |= pthread_cond_destroy(&pool->threadRecords[i].wakeCondition);
    }
  }
  result |= pthread_mutex_destroy(&pool->mutex);
  result |= pthread_cond_destroy(&pool->threadStartedCondition);
  result |= pthread_cond_destroy(&pool->taskDoneCondition);
  delete pool;
  return result;
}

uint32_t ext_mt_getNumThreads(const ext_mt_manager_t* pool) {
  return pool == nullptr ? 1 : pool->numThreads;
}

// For 4 threads, 10 elements and a minimum of 1, the outputs are 4, 3 and 2: pieces of 3, 3, 2 and
// 2. A minimum of 4 gives 2 pieces of 5. A null pool counts as one thread and yields a single
// piece.
void ext_mt_getNumThreadsForJob(const ext_mt_manager_t* pool, uint32_t numElements,
                                uint32_t minElementsPerThread, uint32_t* numThreads,
                                uint32_t* numElementsPerThread, uint32_t* numThreadsWithFullShare) {
  const ext_threads::JobSplit split =
      ext_threads::splitJob(ext_mt_getNumThreads(pool), numElements, minElementsPerThread);
  if (numThreads != nullptr) *numThreads = split.numPieces;
  if (numElementsPerThread != nullptr) *numElementsPerThread = split.perPiece;
  if (numThreadsWithFullShare != nullptr) *numThreadsWithFullShare = split.numFull;
}

int ext_mt_runTasks(ext_mt_manager_t* pool, ext_mt_taskFunction_t task, void** data,
                    uint32_t numTasks) {
  return runTasks(pool, task, data, numTasks, nullptr, nullptr);
}

int ext_mt_runTasksWithInfo(ext_mt_manager_t* pool, ext_mt_taskFunction_t task, void** data,
                            uint32_t numTasks, uint32_t infoPeriod,
                            ext_mt_infoFunction_t infoFunction) {
  // The address of the parameter stays valid because runTasks returns only after its last wait.
  // The period is in seconds.
  return runTasks(pool, task, data, numTasks, &infoPeriod, infoFunction);
}

}  // extern "C"
