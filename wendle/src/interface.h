#ifndef WENDLE_INTERFACE_H
#define WENDLE_INTERFACE_H

// The operations registered as C callables; wendle.h documents them.

#include <type_traits>

#include "wendle.h"

// Declared from the list itself, so that a definition whose signature
// differs from the header's type does not compile.
extern "C" {
#define WENDLE_DECLARE_OPERATION(name, type) std::remove_pointer_t<type> name;
WENDLE_OPERATIONS(WENDLE_DECLARE_OPERATION)
#undef WENDLE_DECLARE_OPERATION
}

namespace wendle {
class Sampler;
struct StopProbe;
// The sampler behind a fit, or null when the fit failed.
Sampler* samplerOf(SamplerFit* fit);
// initializeFit that gives up building many trees when the probe says so,
// leaving a fit whose status is WENDLE_STATUS_STOPPED.
void initializeFit(SamplerFit* fit, SamplerControl* control, SamplerModel* model, SamplerData* data,
                   const StopProbe& probe);
}  // namespace wendle

#endif
