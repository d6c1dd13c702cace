#ifndef WENDLE_INTERFACE_H
#define WENDLE_INTERFACE_H

// The operations registered as C callables; wendle.h documents them.

#include "wendle.h"

extern "C" {
void initializeFit(SamplerFit* fit, SamplerControl* control, SamplerModel* model,
                   SamplerData* data);
void invalidateFit(SamplerFit* fit);
void setRNGState(SamplerFit* fit, const RandomDrawFunction* const* uniform,
                 const RandomDrawFunction* const* normal);
SamplerResults* runSampler(SamplerFit* fit);
SamplerResults* runSamplerForIterations(SamplerFit* fit, uint32_t numBurnIn, uint32_t numSamples);
void setResponse(SamplerFit* fit, const double* response);
void setOffset(SamplerFit* fit, const double* offset);
void initializeCGMPriorFromOptions(CGMPrior* prior, double base, double power);
void setMinObservationsPerLeaf(CGMPrior* prior, uint32_t count);
void invalidateCGMPrior(CGMPrior* prior);
void initializeNormalPriorFromOptions(NormalPrior* prior, const SamplerControl* control, double k);
void invalidateNormalPrior(NormalPrior* prior);
void initializeChiSquaredPriorFromOptions(ChiSquaredPrior* prior, double degreesOfFreedom,
                                          double quantile);
void invalidateChiSquaredPrior(ChiSquaredPrior* prior);
int getFitStatus(const SamplerFit* fit);
const char* describeFitStatus(int status);
void stopSampler(SamplerFit* fit);
}

namespace wendle {
class Sampler;
// The sampler behind a fit, or null when the fit failed.
Sampler* samplerOf(SamplerFit* fit);
}  // namespace wendle

#endif
