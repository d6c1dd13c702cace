#ifndef PELORIN_ENGINE_SAMPLER_GENERATOR_H
#define PELORIN_ENGINE_SAMPLER_GENERATOR_H

#include <ext_rng.h>

#include "engine/sampler_interface.h"

namespace norvel {

// Hands a fit the thread's generator: every uniform and standard-normal draw
// of the fit then comes from rng, in the order the fit asks for them. The fit
// copies the two pairs, so they need not outlive this call.
void connectSamplerToGenerator(SetRNGStateFunction setRNGState, SamplerFit* fit, ext_rng_t* rng);

}  // namespace norvel

#endif
