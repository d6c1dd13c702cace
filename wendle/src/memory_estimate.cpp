#include "memory_estimate.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "cut_points.h"
#include "tree.h"

namespace wendle {

namespace {

// The sampler sizes a tree for at most this many leaves (see the sampler's
// own bound), each leaf of at least 5 observations.
double maxLeavesPerTree(double numObservations, double numTrees) {
  double bound = std::max(32.0, 8192.0 / numTrees);
  return std::max(2.0, std::min(bound, numObservations / 5.0));
}

// A kept tree of the default prior has about 2.5 leaves; a little more is
// allowed for fits that grow larger trees.
constexpr double typicalKeptNodes = 7.0;
constexpr double keptNodeBytes = 3 * sizeof(std::int32_t) + sizeof(double);

}  // namespace

MemoryEstimate estimateMemory(const RunSize& size) {
  const double n = size.numObservations, p = size.numPredictors, m = size.numTestObservations;
  const double running = size.numConcurrentChains;
  MemoryEstimate estimate{};
  const double nodes = 2.0 * maxLeavesPerTree(n, size.numTrees) - 1.0;
  estimate.trees =
      running * size.numTrees *
      (n * orderWidth(static_cast<std::uint32_t>(std::min(n, 4e9))) + nodes * sizeof(Node) + 64.0);
  // Bins of the training and test rows, about eight vectors of n doubles, the
  // test rows' leaves (at most 16 MB) and a piece's draws (at most 16 MB).
  estimate.data = running * ((n + m) * p * sizeof(Bin) + 8.0 * n * sizeof(double) +
                             std::min(m * size.numTrees * 2.0, 16e6 * 1.05) + 16e6 * 1.05);
  const double rows = size.numDrawsPerChain * size.numChains;
  estimate.draws = rows * (n + m + p + 1.0) * sizeof(double);
  estimate.keptTrees =
      size.keepsTrees ? rows * size.numTrees * (typicalKeptNodes * keptNodeBytes + 4.0) : 0.0;
  return estimate;
}

double physicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? static_cast<double>(pages) * pageSize : 0.0;
}

std::string readableBytes(double bytes) {
  const char* units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
  int unit = 0;
  while (bytes >= 1000.0 && unit < 6) {
    bytes /= 1000.0;
    ++unit;
  }
  char text[48];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

std::string memoryRefusal(const RunSize& size) {
  const double available = physicalMemoryBytes();
  const MemoryEstimate estimate = estimateMemory(size);
  if (available <= 0.0 || estimate.total() <= available) return std::string();

  // The largest part names the argument to change.
  const char* advice;
  const double largest =
      std::max({estimate.trees, estimate.data, estimate.draws, estimate.keptTrees});
  if (largest == estimate.trees)
    advice = "'ntree' is too large for the training rows: use fewer trees";
  else if (largest == estimate.draws)
    advice =
        "'ndpost' keeps too many draws of the fits: keep fewer draws or chains, thin them with "
        "'keepevery', or use fewer test rows";
  else if (largest == estimate.keptTrees)
    advice = "'keeptrees' would keep too many trees: keep fewer draws ('ndpost') or trees";
  else
    advice = "the predictors are too large for the sampler: use fewer rows or columns";
  char text[512];
  std::snprintf(text, sizeof text,
                "%s (the run would need about %s of memory; this machine has %s)", advice,
                readableBytes(estimate.total()).c_str(), readableBytes(available).c_str());
  return text;
}

}  // namespace wendle
