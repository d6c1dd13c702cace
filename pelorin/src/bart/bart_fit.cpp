/*
 * Builds, connects and tears down one fit of the outside sampler, working through a table of its
 * functions. The settings become a control record, the caller's arrays are passed on as borrowed
 * pointers, and the priors and the fit itself are set up inside raw storage held by the object.
 * While the sampler runs, it calls back into small adapters here that draw from the thread's
 * generator or ask whether to stop. A separate estimate gives the memory such a fit needs without
 * building one.
 */
#include "bart/bart_fit.h"

#include <algorithm>
#include <cmath>

namespace norvel {
namespace {

// The sampler hands back the untyped pointer stored beside the function, so the cast holds only
// because connectToGenerator pairs each adapter with an ext_rng_t.
double drawUniform(void* rng) {
  return ext_rng_simulateContinuousUniform(static_cast<ext_rng_t*>(rng));
}

// The two interfaces order their arguments differently: the buffer comes first here, the count
// first in the ext_ call.
void fillUniforms(void* rng, double* out, std::size_t n) {
  ext_rng_simulateContinuousUniforms(static_cast<ext_rng_t*>(rng), n, out);
}

double drawStandardNormal(void* rng) {
  return ext_rng_simulateStandardNormal(static_cast<ext_rng_t*>(rng));
}

// The fit copies the pairs, so they need not outlive the call. The latent
// draws of a binary fit take their uniforms in bulk.
void connectToGenerator(const SamplerFunctions& functions, SamplerFit* fit, ext_rng_t* rng) {
  const RandomDrawFunction uniform{drawUniform, rng};
  const RandomDrawFunction standardNormal{drawStandardNormal, rng};
  const RandomDrawFunction* uniformPointer = &uniform;
  const RandomDrawFunction* standardNormalPointer = &standardNormal;
  functions.setRNGState(fit, &uniformPointer, &standardNormalPointer);
  const RandomFillFunction uniforms{fillUniforms, rng};
  // The table may lack this entry; the fit then has only the one-at-a-time drawUniform.
  if (functions.setUniformFill != nullptr) functions.setUniformFill(fit, &uniforms);
}

// Lets the building and the sweeps of many trees end early when the thread's
// run is asked to stop.
bool stopIsRequested(void*) {
  // The argument goes unused because the probe in force is found through the calling thread.
  return ScopedStopProbe::stopIsRequested();
}

SamplerControl makeControl(const BARTFitSettings& settings) {
  // Value initialization zeroes whatever field is not assigned below.
  SamplerControl control{};
  control.isBinaryResponse = settings.isBinaryResponse;
  control.keepTrainingFits = true;
  control.numSamples = settings.numSamples;
  control.numBurnIn = settings.numBurnIn;
  control.numTrees = settings.numTrees;
  control.numChains = 1;
  control.numThreads = 1;
  control.thinning = settings.thinning;
  control.printEvery = 100;
  control.printCutoffs = 0;
  control.uniformKind = bart_defaults::callerUniformKind;
  control.normalKind = bart_defaults::callerNormalKind;
  control.callback = settings.callback;
  control.callbackData = settings.callbackData;
  return control;
}

}  // namespace

std::uint32_t iterationsPerPiece(std::uint32_t numObservations, std::uint32_t numTrees) {
  return wendleIterationsPerPiece(numObservations, numTrees);
}

double estimateFitBytes(std::uint64_t numTrees, std::uint64_t numObservations,
                        std::uint64_t numPredictors, std::uint64_t numTestObservations) {
  // Per tree: the order of all observations (3 bytes each from 2^16 to 2^24
  // observations, else 4) and room for the nodes of its largest tree, at
  // least 2 min(32, n / 5) - 1 nodes of 48 bytes (the sampler's leaves hold
  // 5 observations or more), besides two arrays' bookkeeping. Per predictor
  // value: a 2-byte bin.
  const double n = static_cast<double>(numObservations);
  // With n = 1000, n / 5 = 200 is capped at 32 leaves, so 63 nodes, and a tree takes 4000 + 3024 +
  // 64 = 7088 bytes. With n = 7 the floor gives 1, which is raised to 2 leaves and 3 nodes.
  const double maxLeaves = std::max(2.0, std::min(32.0, std::floor(n / 5.0)));
  const double orderBytes = n >= 65536.0 && n < 16777216.0 ? 3.0 : 4.0;
  const double bytesPerTree = orderBytes * n + 48.0 * (2.0 * maxLeaves - 1.0) + 64.0;
  // The products are formed in double, so huge settings give a large estimate instead of wrapping
  // around as integers would.
  return static_cast<double>(numTrees) * bytesPerTree +
         2.0 * static_cast<double>(numPredictors) * (n + static_cast<double>(numTestObservations));
}

// The table is kept by reference and the data by pointer, so both must outlive the fit. The
// per-predictor vectors are members because data_ points into them.
BARTFit::BARTFit(const SamplerFunctions& functions, const BARTFitSettings& settings,
                 const BARTFitData& data, ext_rng_t* rng)
    : functions_(functions),
      variableTypes_(data.numPredictors, 0),
      maxNumCuts_(data.numPredictors, bart_defaults::maxNumCutsPerPredictor),
      control_(makeControl(settings)) {
  data_ = SamplerData{};
  data_.response = data.response;
  data_.predictors = data.predictors;
  data_.testPredictors = data.testPredictors;
  data_.numObservations = data.numObservations;
  data_.numPredictors = data.numPredictors;
  data_.numTestObservations = data.numTestObservations;
  data_.sigmaEstimate = data.sigmaEstimate;
  data_.offset = data.offset;
  data_.testOffset = data.testOffset;
  data_.weights = data.weights;
  data_.variableTypes = variableTypes_.data();
  data_.maxNumCuts = maxNumCuts_.data();

  // The priors are set up before model_ takes their addresses, and control_, which the node prior
  // reads, is already filled by the initializer list.
  functions_.initializeCGMPriorFromOptions(treePrior(), bart_defaults::treePriorBase,
                                           settings.treePriorPower);
  functions_.initializeNormalPriorFromOptions(nodePrior(), &control_, settings.k);
  functions_.initializeChiSquaredPriorFromOptions(residualVariancePrior(),
                                                  bart_defaults::residualVarianceDegreesOfFreedom,
                                                  bart_defaults::residualVarianceQuantile);
  model_ = SamplerModel{bart_defaults::birthOrDeathProbability,
                        bart_defaults::swapProbability,
                        bart_defaults::changeProbability,
                        bart_defaults::birthProbability,
                        treePrior(),
                        nodePrior(),
                        residualVariancePrior()};
  // A table without the probing variant still yields a fit, but its building cannot be interrupted
  // through the probe.
  if (functions_.initializeFitWithStopProbe != nullptr)
    functions_.initializeFitWithStopProbe(fit(), &control_, &model_, &data_, stopIsRequested,
                                          nullptr);
  else
    functions_.initializeFit(fit(), &control_, &model_, &data_);
  // Must follow initialization, which creates the fit being connected, and precede any run, since
  // the control's kinds make the fit draw from these functions.
  connectToGenerator(functions_, fit(), rng);
  // A weight of 1 equals the even default and needs no call; the count check keeps back() off an
  // empty vector. Three predictors with a last weight of 0.5 give 1, 1, 0.5.
  if (settings.lastPredictorSplitWeight != 1.0 && data.numPredictors > 0) {
    std::vector<double> weights(data.numPredictors, 1.0);
    weights.back() = settings.lastPredictorSplitWeight;
    functions_.setSplitWeights(fit(), weights.data());
  }
}

// Raw storage has no destructors of its own, hence the explicit calls. The fit goes first because
// its model points to the priors.
BARTFit::~BARTFit() {
  functions_.invalidateFit(fit());
  functions_.invalidateChiSquaredPrior(residualVariancePrior());
  functions_.invalidateNormalPrior(nodePrior());
  functions_.invalidateCGMPrior(treePrior());
}

}  // namespace norvel
