#ifndef PELORIN_SUPPORT_THREADS_WORKER_STARTUP_H
#define PELORIN_SUPPORT_THREADS_WORKER_STARTUP_H

// The start-up steps both thread pools share: their synchronisation objects
// and their workers, each created in order and undone where one fails.

#include <pthread.h>

#include <cstdint>

namespace ext_threads {

// Initialises a mutex and two conditions; on failure destroys the ones made
// before and returns the error.
inline int initializeMutexAndConditions(pthread_mutex_t* mutex, pthread_cond_t* first,
                                        pthread_cond_t* second) {
  int result = pthread_mutex_init(mutex, nullptr);
  if (result != 0) return result;
  result = pthread_cond_init(first, nullptr);
  if (result != 0) {
    pthread_mutex_destroy(mutex);
    return result;
  }
  result = pthread_cond_init(second, nullptr);
  if (result != 0) {
    pthread_cond_destroy(first);
    pthread_mutex_destroy(mutex);
  }
  return result;
}

// Starts workers 0, 1, ... in order, each running run(&records[i]) once its
// record knows its manager and index and has a wake condition. Returns the
// number started and the first failure through *result.
template <class Manager, class WorkerRecord>
uint32_t startWorkers(Manager* manager, WorkerRecord* records, pthread_t* threads,
                      uint32_t numThreads, void* (*run)(void*), int* result) {
  *result = 0;
  uint32_t i = 0;
  for (; i < numThreads; ++i) {
    WorkerRecord& record = records[i];
    record.manager = manager;
    record.index = i;
    *result = pthread_cond_init(&record.wakeCondition, nullptr);
    if (*result != 0) break;
    *result = pthread_create(&threads[i], nullptr, run, &record);
    if (*result != 0) {
      pthread_cond_destroy(&record.wakeCondition);
      break;
    }
  }
  return i;
}

}  // namespace ext_threads

#endif
