#ifndef PELORIN_SUPPORT_THREADS_JOB_SPLIT_H
#define PELORIN_SUPPORT_THREADS_JOB_SPLIT_H

#include <algorithm>
#include <cstdint>

namespace ext_threads {

// numPieces consecutive pieces: the first numFull hold perPiece elements, the
// rest one fewer.
struct JobSplit {
  uint32_t numPieces;
  uint32_t perPiece;
  uint32_t numFull;
};

// The one rule both pools use to cut a job of n elements for numThreads
// threads, none of them given fewer than `minimum` elements. An empty job is a
// single empty piece rather than zero pieces, so that callers never divide by
// a piece count of 0.
inline JobSplit splitJob(uint32_t numThreads, uint32_t n, uint32_t minimum) {
  // In 64 bits, since twice a large minimum does not fit in 32.
  if (n == 0 || numThreads <= 1 || uint64_t{n} < 2 * uint64_t{minimum}) return {1, n, 1};
  const uint32_t cap = minimum > 0 ? n / minimum : n;
  const uint32_t t = std::min(numThreads, cap);
  const uint32_t q = n / t, r = n % t;
  return r == 0 ? JobSplit{t, q, t} : JobSplit{t, q + 1, r};
}

}  // namespace ext_threads

#endif
