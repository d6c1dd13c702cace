#ifndef WENDLE_MEMORY_ESTIMATE_H
#define WENDLE_MEMORY_ESTIMATE_H

#include <cstdint>
#include <string>

namespace wendle {

struct RunSize {
  double numObservations, numPredictors, numTestObservations, numTrees;
  double numDrawsPerChain, numChains, numConcurrentChains;
  bool keepsTrees;
};

// What a run needs, in bytes, by the argument that drives each part.
struct MemoryEstimate {
  double trees;      // the sampler's trees and their orderings: ntree x n per running chain
  double data;       // the rest of the sampler's state: n, p and the test rows per running chain
  double draws;      // R's matrices of kept draws: ndpost x chains x (n + test rows + p)
  double keptTrees;  // the kept trees, assuming trees of typical size
  double total() const { return trees + data + draws + keptTrees; }
};

MemoryEstimate estimateMemory(const RunSize& size);

// The machine's physical memory in bytes, or 0 when unknown.
double physicalMemoryBytes();

// An error text naming the argument to change when the run cannot fit in
// the machine's memory, or an empty string when it can.
std::string memoryRefusal(const RunSize& size);

// Bytes in units people read: "512 MB", "3.2 TB".
std::string readableBytes(double bytes);

}  // namespace wendle

#endif
