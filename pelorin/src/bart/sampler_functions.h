#ifndef PELORIN_BART_SAMPLER_FUNCTIONS_H
#define PELORIN_BART_SAMPLER_FUNCTIONS_H

// The operations of wendle's BART sampler, as its public header declares
// them, fetched once per analysis into one table that the outcome fits and
// the BART treatment model share read-only.

#include <wendle.h>

#include <norvel_treatment.h>

namespace norvel {

struct SamplerFunctions {
  InitializeFitFunction initializeFit;
  InvalidateFitFunction invalidateFit;
  SetRNGStateFunction setRNGState;
  RunSamplerFunction runSampler;
  RunSamplerForIterationsFunction runSamplerForIterations;
  SetResponseFunction setResponse;
  SetOffsetFunction setOffset;
  InitializeCGMPriorFromOptionsFunction initializeCGMPriorFromOptions;
  InvalidateCGMPriorFunction invalidateCGMPrior;
  InitializeNormalPriorFromOptionsFunction initializeNormalPriorFromOptions;
  InvalidateNormalPriorFunction invalidateNormalPrior;
  InitializeChiSquaredPriorFromOptionsFunction initializeChiSquaredPriorFromOptions;
  InvalidateChiSquaredPriorFunction invalidateChiSquaredPrior;
  FreeSamplerResultsFunction freeSamplerResults;
  // Null in a table without it: a stopped run then idles to its piece's end.
  StopSamplerFunction stopSampler;
  // Null in a table without them: failures are then described generically.
  GetFitStatusFunction getFitStatus;
  DescribeFitStatusFunction describeFitStatus;
};

// Why the fit's latest run gave no results, in words without a newline.
const char* describeFitFailure(const SamplerFunctions& functions, const SamplerFit* fit);

// Looks up every operation of the package "wendle" through getCallable, which
// has R_GetCCallable's shape. Run it on R's thread before anything owns
// memory: R_GetCCallable reports a missing operation as an R error.
SamplerFunctions fetchSamplerFunctions(CallableGetter getCallable);

}  // namespace norvel

#endif
