// BART of the treatment: a binary-response fit of the outside sampler on the
// covariates, carried across all the cells of a thread, that keeps one draw
// of the tree ensemble per sampler iteration with the offset zetaZ * U on the
// probit scale.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <ext_messages.h>
#include <ext_rng.h>
#include <norvel_treatment.h>

#include "engine/sampler_generator.h"
#include "engine/sampler_interface.h"
#include "treatment/scratch_allocation.h"
#include "treatment/treatment_probabilities.h"

namespace norvel {

struct BARTSamplerFunctions {
  InitializeFitFunction initializeFit;
  InvalidateFitFunction invalidateFit;
  SetRNGStateFunction setRNGState;
  RunSamplerFunction runSampler;
  SetOffsetFunction setOffset;
  InitializeCGMPriorFromOptionsFunction initializeCGMPriorFromOptions;
  InvalidateCGMPriorFunction invalidateCGMPrior;
  InitializeNormalPriorFromOptionsFunction initializeNormalPriorFromOptions;
  InvalidateNormalPriorFunction invalidateNormalPrior;
  InitializeChiSquaredPriorFromOptionsFunction initializeChiSquaredPriorFromOptions;
  InvalidateChiSquaredPriorFunction invalidateChiSquaredPrior;
};

namespace {

template <class Function>
void fetch(CallableGetter getCallable, const char* name, Function* function) {
  *function = asSamplerFunction<Function>(getCallable("wendle", name));
}

// Fetched into the caller's frame first: the getter reports a missing
// function as an R error, which unwinds past everything that would own memory.
BARTSamplerFunctions fetchSamplerFunctions(CallableGetter getCallable) {
  BARTSamplerFunctions functions;
  fetch(getCallable, "initializeFit", &functions.initializeFit);
  fetch(getCallable, "invalidateFit", &functions.invalidateFit);
  fetch(getCallable, "setRNGState", &functions.setRNGState);
  fetch(getCallable, "runSampler", &functions.runSampler);
  fetch(getCallable, "setOffset", &functions.setOffset);
  fetch(getCallable, "initializeCGMPriorFromOptions", &functions.initializeCGMPriorFromOptions);
  fetch(getCallable, "invalidateCGMPrior", &functions.invalidateCGMPrior);
  fetch(getCallable, "initializeNormalPriorFromOptions",
        &functions.initializeNormalPriorFromOptions);
  fetch(getCallable, "invalidateNormalPrior", &functions.invalidateNormalPrior);
  fetch(getCallable, "initializeChiSquaredPriorFromOptions",
        &functions.initializeChiSquaredPriorFromOptions);
  fetch(getCallable, "invalidateChiSquaredPrior", &functions.invalidateChiSquaredPrior);
  return functions;
}

// Everything one thread's fit needs, in one allocation: the sampler keeps
// pointers to control, data, model and the priors for the fit's lifetime.
struct BARTScratch {
  BARTScratch(const double* z, std::uint32_t numObservations, std::uint32_t numPredictors)
      : z(z),
        numObservations(numObservations),
        variableTypes(numPredictors, 0),
        maxNumCuts(numPredictors, 100),
        fittedValues(numObservations, 0.0) {}

  alignas(std::max_align_t) unsigned char fit[samplerFitStorageSize];
  alignas(std::max_align_t) unsigned char cgmPrior[cgmPriorStorageSize];
  alignas(std::max_align_t) unsigned char normalPrior[normalPriorStorageSize];
  alignas(std::max_align_t) unsigned char chiSquaredPrior[chiSquaredPriorStorageSize];
  SamplerControl control;
  SamplerData data;
  SamplerModel samplerModel;
  const double* z;
  std::uint32_t numObservations;
  std::vector<std::uint32_t> variableTypes;
  std::vector<std::uint32_t> maxNumCuts;
  // The ensemble's own values f_i, without the offset, as of the latest fit.
  // Before the first fit the ensemble has drawn nothing and they are 0.
  std::vector<double> fittedValues;

  SamplerFit* samplerFit() { return reinterpret_cast<SamplerFit*>(fit); }
};

const BARTTreatmentModel* asBART(const TreatmentModel* model) {
  return static_cast<const BARTTreatmentModel*>(model);
}

void* createBARTScratch(const TreatmentModel* treatmentModel, ext_rng_t* rng, const double* x,
                        std::uint32_t numObservations, std::uint32_t numPredictors,
                        const double* z) {
  const BARTTreatmentModel* model = asBART(treatmentModel);
  const BARTSamplerFunctions& sampler = *model->samplerFunctions;
  BARTScratch* scratch = newScratchOrFail<BARTScratch>(z, numObservations, numPredictors);

  SamplerControl& control = scratch->control;
  setDefaultSamplerControl(&control);
  control.isBinaryResponse = true;
  control.numSamples = 1;
  control.numBurnIn = 0;
  control.numTrees = model->numTrees;
  control.thinning = model->keepEvery;

  SamplerData& data = scratch->data;
  data = SamplerData{};
  data.response = z;
  data.predictors = x;
  data.numObservations = numObservations;
  data.numPredictors = numPredictors;
  data.numTestObservations = 0;
  data.sigmaEstimate = 1.0;
  data.variableTypes = scratch->variableTypes.data();
  data.maxNumCuts = scratch->maxNumCuts.data();

  CGMPrior* cgmPrior = reinterpret_cast<CGMPrior*>(scratch->cgmPrior);
  NormalPrior* normalPrior = reinterpret_cast<NormalPrior*>(scratch->normalPrior);
  ChiSquaredPrior* chiSquaredPrior = reinterpret_cast<ChiSquaredPrior*>(scratch->chiSquaredPrior);
  sampler.initializeCGMPriorFromOptions(cgmPrior, 0.95, 2.0);
  sampler.initializeNormalPriorFromOptions(normalPrior, &control, model->k);
  sampler.initializeChiSquaredPriorFromOptions(chiSquaredPrior, 3.0, 0.9);
  scratch->samplerModel = SamplerModel{0.5, 0.1, 0.4, 0.5, cgmPrior, normalPrior, chiSquaredPrior};

  sampler.initializeFit(scratch->samplerFit(), &control, &scratch->samplerModel, &data);
  connectSamplerToGenerator(sampler.setRNGState, scratch->samplerFit(), rng);
  return scratch;
}

void destroyBARTScratch(const TreatmentModel* model, void* scratchPointer) {
  if (scratchPointer == nullptr) return;
  BARTScratch* scratch = static_cast<BARTScratch*>(scratchPointer);
  const BARTSamplerFunctions& sampler = *asBART(model)->samplerFunctions;
  sampler.invalidateFit(scratch->samplerFit());
  sampler.invalidateChiSquaredPrior(reinterpret_cast<ChiSquaredPrior*>(scratch->chiSquaredPrior));
  sampler.invalidateNormalPrior(reinterpret_cast<NormalPrior*>(scratch->normalPrior));
  sampler.invalidateCGMPrior(reinterpret_cast<CGMPrior*>(scratch->cgmPrior));
  delete scratch;
}

void fitBART(const TreatmentModel* model, void* scratchPointer, const double* offset) {
  BARTScratch& scratch = *static_cast<BARTScratch*>(scratchPointer);
  const BARTSamplerFunctions& sampler = *asBART(model)->samplerFunctions;
  sampler.setOffset(scratch.samplerFit(), offset);
  SamplerResults* results = sampler.runSampler(scratch.samplerFit());
  if (results == nullptr || results->trainingFits == nullptr) {
    freeSamplerResults(results);
    ext_throwError(
        "the BART sampler of the treatment model failed: out of memory or unusable data");
  }
  // The sampler's fits include the offset; the probabilities want the
  // ensemble's own values. Keeping them here rather than the result record
  // means nothing is pending between calls.
  const double* trainingFits = results->trainingFits;
  double* fittedValues = scratch.fittedValues.data();
  for (std::uint32_t i = 0; i < scratch.numObservations; ++i)
    fittedValues[i] = trainingFits[i] - offset[i];
  freeSamplerResults(results);
}

void getBARTConditionalProbabilities(const TreatmentModel*, void* scratchPointer, double zetaZ,
                                     double* probabilitiesGivenU0, double* probabilitiesGivenU1) {
  const BARTScratch& scratch = *static_cast<const BARTScratch*>(scratchPointer);
  convertLinearPredictorsToTreatmentProbabilities(scratch.fittedValues.data(), scratch.z,
                                                  scratch.numObservations, zetaZ,
                                                  probabilitiesGivenU0, probabilitiesGivenU1);
}

}  // namespace

BARTTreatmentModel::BARTTreatmentModel(CallableGetter getCallable, std::uint32_t numTrees,
                                       std::uint32_t keepEvery, double k)
    : TreatmentModel{false,
                     false,
                     createBARTScratch,
                     destroyBARTScratch,
                     fitBART,
                     getBARTConditionalProbabilities,
                     nullptr},
      numTrees(numTrees),
      keepEvery(keepEvery),
      k(k) {
  BARTSamplerFunctions functions = fetchSamplerFunctions(getCallable);
  samplerFunctions.reset(new BARTSamplerFunctions(functions));
}

BARTTreatmentModel::~BARTTreatmentModel() = default;

}  // namespace norvel
