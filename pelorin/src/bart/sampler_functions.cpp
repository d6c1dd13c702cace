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
#define PELORIN_FETCH_FUNCTION(name, type) fetch(getCallable, #name, &functions.name);
  WENDLE_OPERATIONS(PELORIN_FETCH_FUNCTION)
#undef PELORIN_FETCH_FUNCTION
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
