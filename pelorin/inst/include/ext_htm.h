#ifndef EXT_HTM_H
#define EXT_HTM_H

// The hierarchical task manager: a fixed set of worker threads that run a list
// of top-level tasks, each of which may borrow idle threads to run its own
// work as sub-tasks. Worker threads must not talk to R; they write console
// text through ext_htm_printf, which the thread that started the run prints.
//
// Result codes (ext_errors.h): EXT_SUCCESS, EXT_ERROR_OUT_OF_MEMORY,
// EXT_ERROR_INVALID_ARGUMENT for an unusable manager, otherwise the error
// number of the thread library. Only one run may be in progress per
// manager. Reservations, splits and sub-task runs are made by a top-level task
// on its own thread, passing its own index. A null manager is accepted
// everywhere; a pointer that is not a manager cannot be detected.

#include <stdint.h>
#include <time.h>

#include "ext_errors.h"
#include "ext_export.h"

typedef struct ext_htm_manager_t ext_htm_manager_t;

// The index a caller passes when it is not inside a top-level task.
#define EXT_HTM_NOT_A_TOP_LEVEL_TASK ((uint32_t)-1)

typedef void (*ext_htm_topLevelTaskFunction_t)(uint32_t topLevelTaskIndex, void* data);
typedef void (*ext_htm_subTaskFunction_t)(void* data);

#ifdef __cplusplus
extern "C" {
#endif

// Starts numThreads workers and returns once all of them are idle. On failure
// *out is null and nothing stays allocated.
EXT_EXPORT int ext_htm_create(ext_htm_manager_t** out, uint32_t numThreads);
// Waits for a run still in progress, joins the workers and frees the manager;
// accepts null. Text still buffered is discarded.
EXT_EXPORT int ext_htm_destroy(ext_htm_manager_t* manager);

// Calls task(i, data[i]) for i = 0 .. numTasks - 1, each on the thread that
// became idle most recently, and returns when all have finished. A null data
// array gives every task a null pointer.
EXT_EXPORT int ext_htm_runTopLevelTasks(ext_htm_manager_t* manager,
                                        ext_htm_topLevelTaskFunction_t task, void** data,
                                        uint32_t numTasks);
// The same, printing the text buffered by ext_htm_printf to R's console every
// outputPeriod while the caller waits, and once more at the end.
EXT_EXPORT int ext_htm_runTopLevelTasksWithOutput(ext_htm_manager_t* manager,
                                                  ext_htm_topLevelTaskFunction_t task, void** data,
                                                  uint32_t numTasks,
                                                  const struct timespec* outputPeriod);

// Shares the threads among the running top-level tasks: the task gets the
// share or one more, depending on how many others asked for at least as many.
// Surplus threads go back to the common pool; threads can only be taken from
// it while they are idle. Returns the number of threads the task now owns,
// itself included.
EXT_EXPORT uint32_t ext_htm_reserveThreadsForSubTask(ext_htm_manager_t* manager,
                                                     uint32_t topLevelTaskIndex,
                                                     uint32_t numThreads);
// The threads the task owns; 1 for a null manager, outside a task or a run.
EXT_EXPORT uint32_t ext_htm_getNumThreadsForTopLevelTask(const ext_htm_manager_t* manager,
                                                         uint32_t topLevelTaskIndex);
// The split of ext_mt_getNumThreadsForJob over the task's threads. Each
// output may be null.
EXT_EXPORT void ext_htm_getNumPiecesForSubTask(const ext_htm_manager_t* manager,
                                               uint32_t topLevelTaskIndex, uint32_t numElements,
                                               uint32_t minElementsPerThread, uint32_t* numPieces,
                                               uint32_t* numElementsPerThread,
                                               uint32_t* numThreadsWithFullShare);
// Runs task(data[0]) on the calling thread and task(data[j]) for the other
// pieces on the task's reserved threads; returns when all have finished.
// numPieces may not exceed the threads the task owns. Returns EXT_SUCCESS, or
// EXT_ERROR_INVALID_ARGUMENT without running anything outside a run or for too many pieces.
EXT_EXPORT int ext_htm_runSubTask(ext_htm_manager_t* manager, uint32_t topLevelTaskIndex,
                                  ext_htm_subTaskFunction_t task, void** data, uint32_t numPieces);

// With a manager that has threads, appends the text to its 8191-character
// buffer (what does not fit is cut off) for the next flush of a run with
// output; with a null manager, prints it at once. Only the latter talks to R.
// A null format prints nothing.
EXT_EXPORT __attribute__((format(printf, 2, 3))) void ext_htm_printf(ext_htm_manager_t* manager,
                                                                     const char* format, ...);

#ifdef __cplusplus
}
#endif

#endif
