/*
 * Adapts one ext_rng generator to the sampler's draw callbacks, so that uniform and normal draws
 * advance the same stream.
 */
#include "engine/sampler_generator.h"

namespace norvel {
namespace {

double drawUniform(void* rng) {
  return ext_rng_simulateContinuousUniform(static_cast<ext_rng_t*>(rng));
}

double drawStandardNormal(void* rng) {
  return ext_rng_simulateStandardNormal(static_cast<ext_rng_t*>(rng));
}

}  // namespace

void connectSamplerToGenerator(SetRNGStateFunction setRNGState, SamplerFit* fit, ext_rng_t* rng) {
  // Both pairs hold the rng pointer itself, so the generator must outlive the fit's last draw.
  const RandomDrawFunction uniform{drawUniform, rng};
  const RandomDrawFunction standardNormal{drawStandardNormal, rng};
  const RandomDrawFunction* uniformPointer = &uniform;
  const RandomDrawFunction* standardNormalPointer = &standardNormal;
  setRNGState(fit, &uniformPointer, &standardNormalPointer);
}

}  // namespace norvel
