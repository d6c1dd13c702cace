#ifndef WENDLE_CHAIN_RUNNER_H
#define WENDLE_CHAIN_RUNNER_H

// Runs the chains of one wendle::bart call: each in pieces of iterations, so
// that R's thread can print progress and notice Ctrl-C between pieces, with
// the kept draws written straight into R's result matrices. The draws do not
// depend on how the iterations are cut into pieces.

#include <atomic>
#include <cstdint>
#include <vector>

#include "kept_trees.h"
#include "wendle.h"

namespace wendle {

class ProgressBar;

// Called after every iteration of a chain with the fit's current fitted
// values and sigma; keptDraw is the chain's draw index on kept iterations and
// -1 on the others.
using IterationHook = void (*)(void* hookData, SamplerFit* fit, const double* trainingFits,
                               std::uint32_t numObservations, double sigma, std::int64_t keptDraw);

// Where a chain's kept draws go: column-major matrices of numRows rows (all
// chains' draws), this chain's from firstRow on. Null matrices are not kept.
struct ChainOutput {
  double* trainingFits = nullptr;    // numRows x numObservations
  double* testFits = nullptr;        // numRows x numTestObservations
  double* sigma = nullptr;           // numRows
  double* variableCounts = nullptr;  // numRows x numPredictors
  std::size_t numRows = 0, firstRow = 0;
};

struct ChainJob {
  // The fit's records; the runner sets control's thinning and callback.
  SamplerControl control{};
  SamplerModel model{};
  SamplerData data{};
  std::uint64_t numBurnIn = 0, numDraws = 0, thinning = 1;
  const std::int32_t* seed = nullptr;  // six values; null: R's generator, on R's thread
  ChainOutput output;
  KeptTrees* keptTrees = nullptr;        // null: trees are not kept
  std::uint64_t pieceLength = 0;         // iterations per piece; 0: wendleIterationsPerPiece
  bool ignoresLikelihood = false;        // sample the prior alone (a check of the sampler)
  const double* splitWeights = nullptr;  // the rule prior's predictor weights; null: uniform
  IterationHook hook = nullptr;
  void* hookData = nullptr;

  // Filled by the run.
  std::atomic<std::uint64_t> iterationsDone{0}, drawsDone{0};
  bool failed = false;             // the fit could not be built or its draws not allocated
  int failure = WENDLE_STATUS_OK;  // why, as the fit's status says
  bool nonFinite = false;          // a kept draw held a value that is not finite

  std::uint64_t numIterations() const { return numBurnIn + numDraws * thinning; }
};

enum class RunOutcome { completed, interrupted, failed };

// Runs every job, on R's thread when a job draws from R's generator (there
// must then be one job), otherwise on up to numThreads worker threads while
// R's thread watches. Returns after every chain has stopped and released its
// fit.
RunOutcome runChains(std::vector<ChainJob>& jobs, unsigned numThreads, ProgressBar& progress);

}  // namespace wendle

#endif
