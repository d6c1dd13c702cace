#ifndef PELORIN_SUPPORT_THREADS_DEADLINE_H
#define PELORIN_SUPPORT_THREADS_DEADLINE_H

#include <sys/time.h>
#include <ctime>

namespace ext_threads {

// The absolute time, on the clock pthread_cond_timedwait uses by default, that
// lies `seconds` and `nanoseconds` after now; always a valid timespec.
inline timespec deadlineAfter(time_t seconds, long nanoseconds) {
  constexpr long nanosecondsPerSecond = 1000000000L;
  timeval now;
  gettimeofday(&now, nullptr);
  const long totalNanoseconds = now.tv_usec * 1000L + nanoseconds % nanosecondsPerSecond;
  timespec deadline;
  deadline.tv_sec = now.tv_sec + seconds + nanoseconds / nanosecondsPerSecond +
                    totalNanoseconds / nanosecondsPerSecond;
  deadline.tv_nsec = totalNanoseconds % nanosecondsPerSecond;
  return deadline;
}

}  // namespace ext_threads

#endif
