/*
 * Implements the C operations on a fit as a thin layer over wendle::Sampler. Initialization
 * constructs a small handle in the caller's storage, later operations reach the sampler through
 * samplerOf, and invalidateFit destroys both. A fit whose setup failed is still a proper handle
 * without a sampler: runs return null and getFitStatus tells why. The prior functions just fill
 * structs that the caller owns.
 */
#include "interface.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "priors.h"
#include "random_source.h"
#include "sampler.h"

// The fit in caller storage: a handle on the sampler's heap state, null when
// initializeFit failed.
struct SamplerFit {
  std::unique_ptr<wendle::Sampler> sampler;
  // Read only while sampler is null; otherwise getFitStatus asks the sampler.
  WendleStatus status;  // why there is no sampler
};

// Callers reserve the storage by this constant, without seeing the struct, so a handle that
// outgrew it would be written past its end.
static_assert(sizeof(SamplerFit) <= WENDLE_SAMPLER_FIT_STORAGE_SIZE, "fit storage");
static_assert(alignof(SamplerFit) <= alignof(double), "fit storage alignment");

namespace wendle {

// A null fit gives null too, so callers need one test for both cases.
Sampler* samplerOf(SamplerFit* fit) {
  return fit != nullptr ? fit->sampler.get() : nullptr;
}

void initializeFit(SamplerFit* fit, SamplerControl* control, SamplerModel* model, SamplerData* data,
                   const StopProbe& probe) {
  if (fit == nullptr) return;
  // The handle is built before the records are checked, so that getFitStatus and invalidateFit
  // work after an early return. Whatever the storage held is overwritten without being destroyed:
  // a fit in use must go through invalidateFit first.
  new (fit) SamplerFit{nullptr, WENDLE_STATUS_UNUSABLE_SETTINGS};
  if (control == nullptr || model == nullptr || data == nullptr) return;
  fit->sampler = Sampler::create(*control, *model, *data, fit->status, probe);
}

}  // namespace wendle

extern "C" {

void initializeFit(SamplerFit* fit, SamplerControl* control, SamplerModel* model,
                   SamplerData* data) {
  wendle::initializeFit(fit, control, model, data, wendle::StopProbe{});
}

// Destroys the sampler but leaves the storage to the caller. The fit must have been initialized,
// and must not be invalidated twice.
void invalidateFit(SamplerFit* fit) {
  if (fit != nullptr) fit->~SamplerFit();
}

// Both generators are replaced together or not at all: a null at either level of either argument
// leaves the sampler as it was.
void setRNGState(SamplerFit* fit, const RandomDrawFunction* const* uniform,
                 const RandomDrawFunction* const* normal) {
  wendle::Sampler* sampler = wendle::samplerOf(fit);
  if (sampler == nullptr || uniform == nullptr || normal == nullptr || *uniform == nullptr ||
      *normal == nullptr)
    return;
  sampler->setRandomSource(**uniform, **normal);
}

// A null fill is not ignored: the sampler receives an empty function pair.
void setUniformFill(SamplerFit* fit, const RandomFillFunction* fill) {
  if (wendle::Sampler* sampler = wendle::samplerOf(fit))
    sampler->setUniformFill(fill != nullptr ? *fill : RandomFillFunction{nullptr, nullptr});
}

SamplerResults* runSampler(SamplerFit* fit) {
  wendle::Sampler* sampler = wendle::samplerOf(fit);
  if (sampler == nullptr) return nullptr;
  return sampler->run(fit, sampler->numBurnIn(), sampler->numSamples());
}

// The counts given here stand in for the sampler's own, which runSampler uses.
SamplerResults* runSamplerForIterations(SamplerFit* fit, uint32_t numBurnIn, uint32_t numSamples) {
  wendle::Sampler* sampler = wendle::samplerOf(fit);
  return sampler != nullptr ? sampler->run(fit, numBurnIn, numSamples) : nullptr;
}

void setResponse(SamplerFit* fit, const double* response) {
  if (wendle::Sampler* sampler = wendle::samplerOf(fit)) sampler->setResponse(response);
}

void setOffset(SamplerFit* fit, const double* offset) {
  if (wendle::Sampler* sampler = wendle::samplerOf(fit)) sampler->setOffset(offset);
}

void setCopyOffsets(SamplerFit* fit, const double* offset, const double* copies) {
  if (wendle::Sampler* sampler = wendle::samplerOf(fit)) sampler->setCopyOffsets(offset, copies);
}

// Unlike the other setters this one reports back, with the same status for a missing sampler and
// for weights the sampler refuses.
int setSplitWeights(SamplerFit* fit, const double* weights) {
  wendle::Sampler* sampler = wendle::samplerOf(fit);
  if (sampler == nullptr || !sampler->setSplitWeights(weights))
    return WENDLE_STATUS_UNUSABLE_SETTINGS;
  return WENDLE_STATUS_OK;
}

// Writes the whole struct, so setMinObservationsPerLeaf has to be called afterwards or its count
// is lost.
void initializeCGMPriorFromOptions(CGMPrior* prior, double base, double power) {
  if (prior != nullptr) *prior = CGMPrior{base, power, WENDLE_DEFAULT_MIN_OBSERVATIONS_PER_LEAF, 0};
}

// A count of 0 is stored as 1.
void setMinObservationsPerLeaf(CGMPrior* prior, uint32_t count) {
  if (prior != nullptr) prior->minObservationsPerLeaf = count > 0 ? count : 1;
}

int getFitStatus(const SamplerFit* fit) {
  if (fit == nullptr) return WENDLE_STATUS_UNUSABLE_SETTINGS;
  return fit->sampler != nullptr ? fit->sampler->status() : fit->status;
}

// The cases come from the status map, so a code added there gets its text here; codes outside it
// fall through to the last line.
const char* describeFitStatus(int status) {
  switch (status) {
#define WENDLE_STATUS_TEXT(name, code, text) \
  case code:                                 \
    return text;
    WENDLE_STATUS_MAP(WENDLE_STATUS_TEXT)
#undef WENDLE_STATUS_TEXT
  }
  return "unknown status";
}

void stopSampler(SamplerFit* fit) {
  if (wendle::Sampler* sampler = wendle::samplerOf(fit)) sampler->requestStop();
}

void initializeFitWithStopProbe(SamplerFit* fit, SamplerControl* control, SamplerModel* model,
                                SamplerData* data, bool (*probe)(void* data), void* probeData) {
  wendle::initializeFit(fit, control, model, data, wendle::StopProbe{probe, probeData});
}

// As the public header tells callers to free them.
void freeSamplerResults(SamplerResults* results) {
  if (results == nullptr) return;
  // The arrays go before the struct that points to them. Freeing null does nothing, so a result
  // without test fits, say, needs no special case.
  std::free(results->sigmaSamples);
  std::free(results->trainingFits);
  std::free(results->testFits);
  std::free(results->variableCounts);
  std::free(results);
}

// Nothing to release: the prior is filled with plain values and no memory is allocated for it.
void invalidateCGMPrior(CGMPrior*) {}

// The second value is the standard deviation of one leaf, so that the sum over all trees has k of
// them within halfRange. With k = 2 and 100 trees it is 0.5 / (2 * 10) = 0.025, or 0.15 for a
// binary response. A null control counts as continuous with one tree, and k must not be zero.
void initializeNormalPriorFromOptions(NormalPrior* prior, const SamplerControl* control, double k) {
  if (prior == nullptr) return;
  const bool isBinary = control != nullptr && control->isBinaryResponse;
  const double numTrees = control != nullptr && control->numTrees > 0 ? control->numTrees : 1.0;
  // The response spans [-0.5, 0.5] (continuous) or about [-3, 3] on the probit
  // scale, and k leaf standard deviations of the sum reach its edge.
  const double halfRange = isBinary ? 3.0 : 0.5;
  *prior = NormalPrior{k, halfRange / (k * std::sqrt(numTrees))};
}

void invalidateNormalPrior(NormalPrior*) {}

// The quantile is kept as given, but the chi-squared value is taken at its complement: 0.9 leads
// to chiSquaredQuantile at 0.1.
void initializeChiSquaredPriorFromOptions(ChiSquaredPrior* prior, double degreesOfFreedom,
                                          double quantile) {
  if (prior == nullptr) return;
  *prior = ChiSquaredPrior{degreesOfFreedom, quantile,
                           wendle::chiSquaredQuantile(1.0 - quantile, degreesOfFreedom)};
}

void invalidateChiSquaredPrior(ChiSquaredPrior*) {}
}
