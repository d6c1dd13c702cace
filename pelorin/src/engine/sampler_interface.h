#ifndef PELORIN_ENGINE_SAMPLER_INTERFACE_H
#define PELORIN_ENGINE_SAMPLER_INTERFACE_H

// The BART sampler of the package wendle as pelorin sees it: its records and
// the types of the operations fetched with R_GetCCallable("wendle", name).
// wendle defines all of this in its public header; these declarations mirror
// it field for field, and the native test test_sampler_layout.cpp checks
// every size and offset against that header so that the two cannot drift.
//
// Ownership: every record here belongs to the caller, who keeps control,
// model, data and the priors alive for as long as the fit they were given to.
// A SamplerResults and its arrays are allocated by the sampler with the C
// library's allocator; the caller releases them with free (see
// freeSamplerResults).
//
// Failure: the sampler never calls R and has no error channel. A fit that
// could not be built or run makes runSampler and runSamplerForIterations
// return null; the caller reports that on R's thread.

#include <cstdint>
#include <cstdlib>

namespace norvel {

// Bytes of caller storage that each record built in place needs.
constexpr std::size_t samplerFitStorageSize = 240;
constexpr std::size_t cgmPriorStorageSize = 24;
constexpr std::size_t normalPriorStorageSize = 16;
constexpr std::size_t chiSquaredPriorStorageSize = 24;

// Opaque records in caller storage of the sizes above, suitably aligned for
// doubles and pointers.
struct SamplerFit;
struct CGMPrior;
struct NormalPrior;
struct ChiSquaredPrior;

// A source of random draws: state is handed back to draw on every call.
struct RandomDrawFunction {
  double (*draw)(void* state);
  void* state;
};

// Called after every sampler iteration with the n current fitted values
// (offset included) and the residual standard deviation. It may call
// setResponse on fit. The two counts are not meaningful to callers.
using SamplerCallback = void (*)(void* callbackData, SamplerFit* fit, std::uint32_t,
                                 const double* trainingFits, std::uint32_t, double sigma);

struct SamplerControl {
  bool isBinaryResponse;
  bool verbose;              // 0
  bool keepTrainingFits;     // 1
  bool useQuantiles;         // 0
  bool keepTrees;            // 0
  std::uint32_t numSamples;  // kept draws
  std::uint32_t numBurnIn;
  std::uint32_t numTrees;
  std::uint32_t numChains;     // 1
  std::uint32_t numThreads;    // 1
  std::uint32_t thinning;      // iterations between kept draws
  std::uint32_t printEvery;    // 100
  std::uint32_t printCutoffs;  // 0
  std::uint32_t uniformKind;   // 5: the caller's uniform function
  std::uint32_t normalKind;    // 3: the caller's normal function
  SamplerCallback callback;    // null for none
  void* callbackData;
};

struct SamplerModel {
  double birthOrDeathProbability;  // 0.5
  double swapProbability;          // 0.1
  double changeProbability;        // 0.4
  double birthProbability;         // 0.5, given a birth or death
  CGMPrior* treePrior;
  NormalPrior* nodePrior;
  ChiSquaredPrior* residualVariancePrior;
};

struct SamplerData {
  const double* response;        // n
  const double* predictors;      // n x numPredictors, column-major
  const double* testPredictors;  // numTestObservations x numPredictors, or null
  const double* weights;         // null
  const double* offset;          // null
  const double* testOffset;      // null
  std::uint32_t numObservations;
  std::uint32_t numPredictors;
  std::uint32_t numTestObservations;
  double sigmaEstimate;
  const std::uint32_t* variableTypes;  // numPredictors zeros
  const std::uint32_t* maxNumCuts;     // numPredictors hundreds
};

struct SamplerResults {
  double* sigmaSamples;    // not read by pelorin
  double* trainingFits;    // numSamples blocks of n
  double* testFits;        // numSamples blocks of numTestObservations
  double* variableCounts;  // not read by pelorin
};

// The values that every caller gives the control fields it does not choose.
inline void setDefaultSamplerControl(SamplerControl* control) {
  *control = SamplerControl{};
  control->keepTrainingFits = true;
  control->numChains = 1;
  control->numThreads = 1;
  control->printEvery = 100;
  control->printCutoffs = 0;
  control->uniformKind = 5;
  control->normalKind = 3;
}

// Releases a result record and its arrays; null is ignored.
inline void freeSamplerResults(SamplerResults* results) {
  if (results == nullptr) return;
  std::free(results->sigmaSamples);
  std::free(results->trainingFits);
  std::free(results->testFits);
  std::free(results->variableCounts);
  std::free(results);
}

// The sampler's operations, by the names under which wendle registers them.
using InitializeFitFunction = void (*)(SamplerFit* fit, SamplerControl* control,
                                       SamplerModel* model, SamplerData* data);
using InvalidateFitFunction = void (*)(SamplerFit* fit);
using SetRNGStateFunction = void (*)(SamplerFit* fit, const RandomDrawFunction* const* uniform,
                                     const RandomDrawFunction* const* normal);
using RunSamplerFunction = SamplerResults* (*)(SamplerFit* fit);
using RunSamplerForIterationsFunction = SamplerResults* (*)(SamplerFit* fit,
                                                            std::uint32_t numBurnIn,
                                                            std::uint32_t numSamples);
using SetResponseFunction = void (*)(SamplerFit* fit, const double* response);
using SetOffsetFunction = void (*)(SamplerFit* fit, const double* offset);
using InitializeCGMPriorFromOptionsFunction = void (*)(CGMPrior* prior, double base, double power);
using InvalidateCGMPriorFunction = void (*)(CGMPrior* prior);
using InitializeNormalPriorFromOptionsFunction = void (*)(NormalPrior* prior,
                                                          const SamplerControl* control, double k);
using InvalidateNormalPriorFunction = void (*)(NormalPrior* prior);
using InitializeChiSquaredPriorFromOptionsFunction = void (*)(ChiSquaredPrior* prior,
                                                              double degreesOfFreedom,
                                                              double quantile);
using InvalidateChiSquaredPriorFunction = void (*)(ChiSquaredPrior* prior);

// R hands out every registered function under one type; this converts it to
// the operation's own through void (*)(), the type that stands for any function.
template <class Function, class AnyCallable>
Function asSamplerFunction(AnyCallable callable) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(callable));
}

}  // namespace norvel

#endif
