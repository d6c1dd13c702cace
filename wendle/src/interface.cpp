#include "interface.h"

#include <new>

#include "priors.h"

struct SamplerFit {
  void* state;
};

static_assert(sizeof(SamplerFit) <= WENDLE_SAMPLER_FIT_STORAGE_SIZE, "fit storage");

extern "C" {

void initializeFit(SamplerFit* fit, SamplerControl*, SamplerModel*, SamplerData*) {
  if (fit != nullptr) new (fit) SamplerFit{nullptr};
}

void invalidateFit(SamplerFit*) {}

void setRNGState(SamplerFit*, const RandomDrawFunction* const*, const RandomDrawFunction* const*) {}

SamplerResults* runSampler(SamplerFit*) {
  return nullptr;
}

SamplerResults* runSamplerForIterations(SamplerFit*, uint32_t, uint32_t) {
  return nullptr;
}

void setResponse(SamplerFit*, const double*) {}

void setOffset(SamplerFit*, const double*) {}

void initializeCGMPriorFromOptions(CGMPrior* prior, double base, double power) {
  if (prior != nullptr) *prior = CGMPrior{base, power, 1, 0};
}

void invalidateCGMPrior(CGMPrior*) {}

void initializeNormalPriorFromOptions(NormalPrior* prior, const SamplerControl*, double k) {
  if (prior != nullptr) *prior = NormalPrior{k, 0.0};
}

void invalidateNormalPrior(NormalPrior*) {}

void initializeChiSquaredPriorFromOptions(ChiSquaredPrior* prior, double degreesOfFreedom,
                                          double quantile) {
  if (prior != nullptr) *prior = ChiSquaredPrior{degreesOfFreedom, quantile, 0.0};
}

void invalidateChiSquaredPrior(ChiSquaredPrior*) {}
}
