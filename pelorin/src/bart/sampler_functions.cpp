#include "bart/sampler_functions.h"

namespace norvel {
namespace {

// R hands out every registered function under one type; this converts it to
// the operation's own through void (*)(), the type that stands for any function.
template <class Function>
void fetch(CallableGetter getCallable, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(getCallable("wendle", name)));
}

}  // namespace

SamplerFunctions fetchSamplerFunctions(CallableGetter getCallable) {
  SamplerFunctions functions;
  fetch(getCallable, "initializeFit", &functions.initializeFit);
  fetch(getCallable, "invalidateFit", &functions.invalidateFit);
  fetch(getCallable, "setRNGState", &functions.setRNGState);
  fetch(getCallable, "runSampler", &functions.runSampler);
  fetch(getCallable, "runSamplerForIterations", &functions.runSamplerForIterations);
  fetch(getCallable, "setResponse", &functions.setResponse);
  fetch(getCallable, "setOffset", &functions.setOffset);
  fetch(getCallable, "initializeCGMPriorFromOptions", &functions.initializeCGMPriorFromOptions);
  fetch(getCallable, "invalidateCGMPrior", &functions.invalidateCGMPrior);
  fetch(getCallable, "initializeNormalPriorFromOptions",
        &functions.initializeNormalPriorFromOptions);
  fetch(getCallable, "invalidateNormalPrior", &functions.invalidateNormalPrior);
  fetch(getCallable, "initializeChiSquaredPriorFromOptions",
        &functions.initializeChiSquaredPriorFromOptions);
  fetch(getCallable, "invalidateChiSquaredPrior", &functions.invalidateChiSquaredPrior);
  fetch(getCallable, "freeSamplerResults", &functions.freeSamplerResults);
  fetch(getCallable, "stopSampler", &functions.stopSampler);
  fetch(getCallable, "getFitStatus", &functions.getFitStatus);
  fetch(getCallable, "describeFitStatus", &functions.describeFitStatus);
  return functions;
}

const char* describeFitFailure(const SamplerFunctions& functions, const SamplerFit* fit) {
  const int status = functions.getFitStatus != nullptr && functions.describeFitStatus != nullptr
                         ? functions.getFitStatus(fit)
                         : WENDLE_STATUS_OK;
  // A run that failed without saying why.
  if (status == WENDLE_STATUS_OK) return "out of memory or unusable data";
  return functions.describeFitStatus(status);
}

}  // namespace norvel
