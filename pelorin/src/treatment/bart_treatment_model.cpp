// BART of the treatment: a binary-response fit of the outside sampler on the
// covariates, carried across all the cells of a thread, that keeps one draw
// of the tree ensemble per sampler iteration with the offset zetaZ * U on the
// probit scale.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include <ext_messages.h>
#include <ext_rng.h>
#include <norvel_treatment.h>

#include "bart/bart_fit.h"
#include "treatment/scratch_allocation.h"
#include "treatment/treatment_probabilities.h"

namespace norvel {
namespace {

// Iterations of a fit that cannot run as one call: a stop must be noticed
// within about a piece.
bool runsInPieces(const BARTTreatmentModel& model, std::uint32_t numObservations) {
  return model.keepEvery > iterationsPerPiece(numObservations, model.numTrees);
}

// The treatment's own response is the 0/1 vector z; its residual scale is the
// probit's, 1. A fit that runs in pieces keeps every iteration and leaves the
// thinning to fitBART.
BARTFitSettings treatmentFitSettings(const BARTTreatmentModel& model,
                                     std::uint32_t numObservations) {
  BARTFitSettings settings{};
  settings.isBinaryResponse = true;
  settings.numTrees = model.numTrees;
  settings.k = model.k;
  settings.numSamples = 1;
  settings.numBurnIn = 0;
  settings.thinning = runsInPieces(model, numObservations) ? 1 : model.keepEvery;
  return settings;
}

struct BARTScratch {
  BARTScratch(const BARTTreatmentModel& model, ext_rng_t* rng, const double* x,
              std::uint32_t numObservations, std::uint32_t numPredictors, const double* z,
              const double* weights)
      : z(z),
        numObservations(numObservations),
        keepEvery(model.keepEvery),
        iterationsPerCall(runsInPieces(model, numObservations)
                              ? iterationsPerPiece(numObservations, model.numTrees)
                              : 0),
        fittedValues(numObservations, 0.0),
        zeros(weights != nullptr ? numObservations : 0, 0.0),
        copyOffsets(weights != nullptr ? numObservations : 0, 0.0),
        fit(*model.samplerFunctions, treatmentFitSettings(model, numObservations),
            BARTFitData{z, x, numObservations, numPredictors, nullptr, 0, 1.0, nullptr, nullptr,
                        weights},
            rng) {}

  const double* z;
  std::uint32_t numObservations;
  std::uint32_t keepEvery;
  std::uint32_t iterationsPerCall;  // 0: one call of keepEvery iterations
  // The ensemble's own values f_i, without the offset, as of the latest fit.
  // Before the first fit the ensemble has drawn nothing and they are 0.
  std::vector<double> fittedValues;
  // With case weights: each row's copies with U = 1 (setConfoundedCopies)
  // take the copy offset zetaZ, the others the fit's offset 0.
  const double* copiesWithConfounder = nullptr;
  std::vector<double> zeros;
  std::vector<double> copyOffsets;
  BARTFit fit;
};

// A run that the stop probe ended within a sweep returns no results either.
[[noreturn]] void reportSamplerFailure(BARTFit& fit) {
  if (ScopedStopProbe::stopIsRequested()) throw TreatmentFitStopped();
  ext_throwError("the BART sampler of the treatment model failed: %s", fit.failure());
}

// keepEvery iterations of which the last is kept: those before it in pieces,
// with a look at the stop probe before each.
SamplerResultsOwner runInPieces(BARTScratch& scratch) {
  for (std::uint32_t remaining = scratch.keepEvery - 1; remaining > 0;) {
    if (ScopedStopProbe::stopIsRequested()) throw TreatmentFitStopped();
    const std::uint32_t numIterations = std::min(remaining, scratch.iterationsPerCall);
    if (!scratch.fit.runForIterations(numIterations, 0)) reportSamplerFailure(scratch.fit);
    remaining -= numIterations;
  }
  if (ScopedStopProbe::stopIsRequested()) throw TreatmentFitStopped();
  return scratch.fit.runForIterations(0, 1);
}

const BARTTreatmentModel& asBART(const TreatmentModel* model) {
  return *static_cast<const BARTTreatmentModel*>(model);
}

// A row of whole case weight w is w copies with their own latent draws, as
// the sampler takes weights for a binary response.
void* createBARTScratch(const TreatmentModel* model, ext_rng_t* rng, const double* x,
                        std::uint32_t numObservations, std::uint32_t numPredictors, const double* z,
                        const double* weights) {
  return newScratchOrFail<BARTScratch>(asBART(model), rng, x, numObservations, numPredictors, z,
                                       weights);
}

void destroyBARTScratch(const TreatmentModel*, void* scratch) {
  delete static_cast<BARTScratch*>(scratch);
}

void setBARTConfoundedCopies(const TreatmentModel*, void* scratchPointer, double zetaZ,
                             const double* copiesWithConfounder) {
  BARTScratch& scratch = *static_cast<BARTScratch*>(scratchPointer);
  if (scratch.copyOffsets.empty()) return;  // unweighted
  scratch.copiesWithConfounder = copiesWithConfounder;
  std::fill(scratch.copyOffsets.begin(), scratch.copyOffsets.end(), zetaZ);
}

void fitBART(const TreatmentModel*, void* scratchPointer, const double* offset) {
  BARTScratch& scratch = *static_cast<BARTScratch*>(scratchPointer);
  // Copies that take their own offsets leave the fit's own at 0.
  const bool byCopies = scratch.copiesWithConfounder != nullptr;
  if (byCopies) {
    scratch.fit.setOffset(scratch.zeros.data());
    scratch.fit.setCopyOffsets(scratch.copyOffsets.data(), scratch.copiesWithConfounder);
    offset = scratch.zeros.data();
  } else {
    scratch.fit.setOffset(offset);
  }
  const SamplerResultsOwner results =
      scratch.iterationsPerCall > 0 ? runInPieces(scratch) : scratch.fit.run();
  if (!results || results->trainingFits == nullptr) reportSamplerFailure(scratch.fit);
  // The sampler's fits include the offset; the probabilities want the
  // ensemble's own values. Keeping them here rather than the result record
  // means nothing is pending between calls.
  const double* trainingFits = results->trainingFits;
  double* fittedValues = scratch.fittedValues.data();
  for (std::uint32_t i = 0; i < scratch.numObservations; ++i)
    fittedValues[i] = trainingFits[i] - offset[i];
}

void getBARTConditionalProbabilities(const TreatmentModel*, void* scratchPointer, double zetaZ,
                                     double* probabilitiesGivenU0, double* probabilitiesGivenU1) {
  const BARTScratch& scratch = *static_cast<const BARTScratch*>(scratchPointer);
  convertLinearPredictorsToTreatmentProbabilities(scratch.fittedValues.data(), scratch.z,
                                                  scratch.numObservations, zetaZ,
                                                  probabilitiesGivenU0, probabilitiesGivenU1);
}

}  // namespace

BARTTreatmentModel::BARTTreatmentModel(const SamplerFunctions& functions, std::uint32_t numTrees,
                                       std::uint32_t keepEvery, double k)
    : TreatmentModel{false,
                     false,
                     createBARTScratch,
                     destroyBARTScratch,
                     fitBART,
                     getBARTConditionalProbabilities,
                     nullptr,
                     setBARTConfoundedCopies},
      numTrees(numTrees),
      keepEvery(keepEvery),
      k(k),
      samplerFunctions(std::make_unique<const SamplerFunctions>(functions)) {}

BARTTreatmentModel::BARTTreatmentModel(CallableGetter getCallable, std::uint32_t numTrees,
                                       std::uint32_t keepEvery, double k)
    : BARTTreatmentModel(fetchSamplerFunctions(getCallable), numTrees, keepEvery, k) {}

BARTTreatmentModel::~BARTTreatmentModel() = default;

}  // namespace norvel
