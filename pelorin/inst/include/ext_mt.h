#ifndef EXT_MT_H
#define EXT_MT_H

// The flat thread pool: a fixed set of worker threads that run a list of
// independent tasks while the calling thread hands them out and waits.
//
// Result codes (ext_errors.h): EXT_SUCCESS, EXT_ERROR_OUT_OF_MEMORY,
// EXT_ERROR_INVALID_ARGUMENT for an unusable pool, otherwise the error number
// of the thread library. Only one thread may run tasks on a pool
// at a time, and runs, creation and destruction of one pool must not overlap.
// A null pool is accepted everywhere; a pointer that is not a pool cannot be
// detected.

#include <stdint.h>

#include "ext_errors.h"
#include "ext_export.h"

typedef struct ext_mt_manager_t ext_mt_manager_t;

typedef void (*ext_mt_taskFunction_t)(void* data);
// Called on the thread that runs the tasks, while the pool's mutex is held:
// workers that finish in the meantime wait until it returns.
typedef void (*ext_mt_infoFunction_t)(void** data, uint32_t numThreads);

#ifdef __cplusplus
extern "C" {
#endif

// Starts numThreads workers and returns once all of them sleep in their loop.
// On failure *out is null and nothing stays allocated.
EXT_EXPORT int ext_mt_create(ext_mt_manager_t** out, uint32_t numThreads);
// Joins the workers and frees the pool; accepts null. Returns 0 or the OR of
// the thread library's error numbers.
EXT_EXPORT int ext_mt_destroy(ext_mt_manager_t* pool);

// 1 for a null pool.
EXT_EXPORT uint32_t ext_mt_getNumThreads(const ext_mt_manager_t* pool);

// Cuts numElements into *numThreads consecutive pieces: the first
// *numThreadsWithFullShare take *numElementsPerThread elements, the others one
// fewer. Jobs shorter than twice minElementsPerThread, a null pool or a pool of
// one thread give a single piece; otherwise there are
// min(threads, numElements / minElementsPerThread) pieces. An empty job is one
// piece of no elements. Each output may be null.
EXT_EXPORT void ext_mt_getNumThreadsForJob(const ext_mt_manager_t* pool, uint32_t numElements,
                                           uint32_t minElementsPerThread, uint32_t* numThreads,
                                           uint32_t* numElementsPerThread,
                                           uint32_t* numThreadsWithFullShare);

// Calls task(data[i]) for i = 0 .. numTasks - 1 on the workers, starting them
// in order on the thread idle the longest, and returns when all have finished.
// A null data array gives every task a null pointer. Returns EXT_SUCCESS, or
// EXT_ERROR_INVALID_ARGUMENT without running anything when the pool is unusable.
EXT_EXPORT int ext_mt_runTasks(ext_mt_manager_t* pool, ext_mt_taskFunction_t task, void** data,
                               uint32_t numTasks);
// The same, calling infoFunction(data, numThreads) every infoPeriod seconds
// while the caller waits; infoFunction may be null.
EXT_EXPORT int ext_mt_runTasksWithInfo(ext_mt_manager_t* pool, ext_mt_taskFunction_t task,
                                       void** data, uint32_t numTasks, uint32_t infoPeriod,
                                       ext_mt_infoFunction_t infoFunction);

#ifdef __cplusplus
}
#endif

#endif
