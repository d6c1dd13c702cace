#ifndef PELORIN_BART_BART_FIT_H
#define PELORIN_BART_BART_FIT_H

// One fit of wendle's BART sampler with everything it borrows for its
// lifetime: control, data, model, the three priors, the per-predictor arrays
// and the connection to the thread's generator. The outcome fit of a run of
// cells and the BART treatment model are two uses of it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <ext_rng.h>

#include "bart/sampler_functions.h"

namespace norvel {

// The priors and proposal of every fit pelorin makes: the defaults of
// Chipman, George and McCulloch (2010).
namespace bart_defaults {
constexpr double treePriorBase = 0.95;
constexpr double treePriorPower = 2.0;
constexpr double residualVarianceDegreesOfFreedom = 3.0;
constexpr double residualVarianceQuantile = 0.9;
constexpr double birthOrDeathProbability = WENDLE_DEFAULT_BIRTH_OR_DEATH_PROBABILITY;
constexpr double swapProbability = WENDLE_DEFAULT_SWAP_PROBABILITY;
constexpr double changeProbability = WENDLE_DEFAULT_CHANGE_PROBABILITY;
constexpr double birthProbability = WENDLE_DEFAULT_BIRTH_PROBABILITY;
constexpr std::uint32_t maxNumCutsPerPredictor = WENDLE_DEFAULT_MAX_NUM_CUTS;
// The control's kinds that make the fit draw from the functions given to
// setRNGState, i.e. from the thread's generator.
constexpr std::uint32_t callerUniformKind = 5;
constexpr std::uint32_t callerNormalKind = 3;
}  // namespace bart_defaults

// Iterations a fit runs per call of the sampler, so that a stop requested
// meanwhile takes effect soon: wendle's own rule (wendleIterationsPerPiece).
std::uint32_t iterationsPerPiece(std::uint32_t numObservations, std::uint32_t numTrees);

// A lower bound on the bytes one fit takes: every tree keeps the order of all
// observations and room for its nodes, and the predictors are kept binned.
// Used to refuse settings that cannot fit before anything is allocated.
double estimateFitBytes(std::uint64_t numTrees, std::uint64_t numObservations,
                        std::uint64_t numPredictors, std::uint64_t numTestObservations);

// Results are released by the sampler's own function, with the table they
// came from.
class SamplerResultsDeleter {
 public:
  explicit SamplerResultsDeleter(FreeSamplerResultsFunction freeResults = nullptr)
      : freeResults_(freeResults) {}
  void operator()(SamplerResults* results) const { freeResults_(results); }

 private:
  FreeSamplerResultsFunction freeResults_;
};
using SamplerResultsOwner = std::unique_ptr<SamplerResults, SamplerResultsDeleter>;

// What varies between pelorin's fits; everything else is bart_defaults.
struct BARTFitSettings {
  bool isBinaryResponse;
  std::uint32_t numTrees;
  double k;  // of the leaf-value prior
  // Of the tree prior's depth penalty, base / (1 + depth)^power.
  double treePriorPower = bart_defaults::treePriorPower;
  // The tree prior's weight of the last predictor as a rule's, against 1 for
  // each other one.
  double lastPredictorSplitWeight = 1.0;
  std::uint32_t numSamples;  // kept draws of the first run()
  std::uint32_t numBurnIn;   // iterations before them
  std::uint32_t thinning;    // iterations per kept draw
  SamplerCallback callback;  // after every iteration, or null
  void* callbackData;
};

struct BARTFitData {
  const double* response;    // numObservations values
  const double* predictors;  // numObservations x numPredictors, column-major
  std::uint32_t numObservations;
  std::uint32_t numPredictors;
  const double* testPredictors;  // numTestObservations x numPredictors, or null
  std::uint32_t numTestObservations;
  double sigmaEstimate;                // residual sd guess that places the variance prior
  const double* offset = nullptr;      // numObservations offsets, or null for none
  const double* testOffset = nullptr;  // numTestObservations offsets, or null for none
  const double* weights = nullptr;     // numObservations case weights, or null for all 1
};

// Lives where it is built (the sampler keeps pointers into it) and on the
// thread that runs it. A fit the sampler could not build is still safe to use:
// its runs return null results.
class BARTFit {
 public:
  // rng must outlive the fit; every draw of the fit comes from it.
  BARTFit(const SamplerFunctions& functions, const BARTFitSettings& settings,
          const BARTFitData& data, ext_rng_t* rng);
  ~BARTFit();
  BARTFit(const BARTFit&) = delete;
  BARTFit& operator=(const BARTFit&) = delete;

  // The settings' burn-in and kept draws; null on failure.
  SamplerResultsOwner run() { return own(functions_.runSampler(fit())); }
  // Further iterations from the current trees; null on failure.
  SamplerResultsOwner runForIterations(std::uint32_t numBurnIn, std::uint32_t numSamples) {
    return own(functions_.runSamplerForIterations(fit(), numBurnIn, numSamples));
  }
  void setResponse(const double* response) { functions_.setResponse(fit(), response); }
  void setOffset(const double* offset) { functions_.setOffset(fit(), offset); }
  void setCopyOffsets(const double* offset, const double* copies) {
    functions_.setCopyOffsets(fit(), offset, copies);
  }
  // Why the latest run returned null, in words.
  const char* failure() { return describeFitFailure(functions_, fit()); }

 private:
  SamplerResultsOwner own(SamplerResults* results) const {
    return SamplerResultsOwner(results, SamplerResultsDeleter(functions_.freeSamplerResults));
  }
  SamplerFit* fit() { return reinterpret_cast<SamplerFit*>(fitStorage_); }
  CGMPrior* treePrior() { return reinterpret_cast<CGMPrior*>(treePriorStorage_); }
  NormalPrior* nodePrior() { return reinterpret_cast<NormalPrior*>(nodePriorStorage_); }
  ChiSquaredPrior* residualVariancePrior() {
    return reinterpret_cast<ChiSquaredPrior*>(residualVariancePriorStorage_);
  }

  const SamplerFunctions& functions_;
  std::vector<std::uint32_t> variableTypes_;
  std::vector<std::uint32_t> maxNumCuts_;
  SamplerControl control_;
  SamplerData data_;
  SamplerModel model_;
  alignas(std::max_align_t) unsigned char treePriorStorage_[WENDLE_CGM_PRIOR_STORAGE_SIZE];
  alignas(std::max_align_t) unsigned char nodePriorStorage_[WENDLE_NORMAL_PRIOR_STORAGE_SIZE];
  alignas(std::max_align_t) unsigned char residualVariancePriorStorage_
      [WENDLE_CHI_SQUARED_PRIOR_STORAGE_SIZE];
  alignas(std::max_align_t) unsigned char fitStorage_[WENDLE_SAMPLER_FIT_STORAGE_SIZE];
};

}  // namespace norvel

#endif
