#ifndef PELORIN_BART_SAMPLER_FUNCTIONS_H
#define PELORIN_BART_SAMPLER_FUNCTIONS_H

// The operations of wendle's BART sampler, as its public header declares
// them, fetched once per analysis into one table that the outcome fits and
// the BART treatment model share read-only.

#include <wendle.h>

#include <norvel_treatment.h>

namespace norvel {

// One member per operation, named as wendle registers it. A table built by
// hand (the tests' fakes) may leave stopSampler, initializeFitWithStopProbe,
// getFitStatus, describeFitStatus, setMinObservationsPerLeaf and
// setUniformFill null: a stopped run then idles to its piece's end or its
// sweep's, failures are described generically, and uniforms come one at a
// time.
struct SamplerFunctions {
#define PELORIN_SAMPLER_FUNCTION(name, type) type name;
  WENDLE_OPERATIONS(PELORIN_SAMPLER_FUNCTION)
#undef PELORIN_SAMPLER_FUNCTION
};

// Why the fit's latest run gave no results, in words without a newline.
const char* describeFitFailure(const SamplerFunctions& functions, const SamplerFit* fit);

// Looks up every operation of the package "wendle" through getCallable, which
// has R_GetCCallable's shape. Run it on R's thread before anything owns
// memory: R_GetCCallable reports a missing operation as an R error.
SamplerFunctions fetchSamplerFunctions(CallableGetter getCallable);

}  // namespace norvel

#endif
