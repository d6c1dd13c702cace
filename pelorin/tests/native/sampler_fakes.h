#ifndef PELORIN_NATIVE_SAMPLER_FAKES_H
#define PELORIN_NATIVE_SAMPLER_FAKES_H

#include <cstdlib>

#include <wendle.h>

namespace sampler_fakes {

// The stand-in samplers build their results with calloc and malloc, as wendle
// does, and release them the same way.
inline void freeResults(SamplerResults* results) {
  if (results == nullptr) return;
  for (double* array :
       {results->sigmaSamples, results->trainingFits, results->testFits, results->variableCounts}) {
    std::free(array);
  }
  std::free(results);
}

}  // namespace sampler_fakes

#endif
