// Generators that continue a host's generator state, given as plain data.

#include <cstdint>

#include "ext_rng.h"
#include "uniform_kinds.h"

using namespace ext_rng_detail;

namespace {

// Destroys the generator and gives null when the kind cannot be set (the
// user kind without the host's function).
ext_rng_t* withStandardNormalKind(ext_rng_t* generator,
                                  ext_rng_standardNormalType standardNormalType,
                                  const ext_rng_importedState& state) {
  const double none = 0.0;
  const void* parameters = nullptr;
  if (standardNormalType == EXT_RNG_STANDARD_NORMAL_BOX_MULLER) parameters = &none;
  if (standardNormalType == EXT_RNG_STANDARD_NORMAL_USER_NORM)
    parameters = &state.hostStandardNormal;
  if (ext_rng_setStandardNormalAlgorithm(generator, standardNormalType, parameters) != 0) {
    ext_rng_destroy(generator);
    return nullptr;
  }
  return generator;
}

}  // namespace

extern "C" {

EXT_EXPORT ext_rng_algorithmType ext_rng_getImportedAlgorithmType(int32_t code) {
  return static_cast<std::uint32_t>(code) % 100;
}

EXT_EXPORT ext_rng_standardNormalType ext_rng_getImportedStandardNormalType(int32_t code) {
  return static_cast<std::uint32_t>(code) % 10000 / 100;
}

EXT_EXPORT ext_rng_t* ext_rng_createFromImportedState(const ext_rng_importedState* state) {
  if (state == nullptr || state->seeds == nullptr || state->numSeeds == 0) return nullptr;
  const ext_rng_algorithmType algorithmType = ext_rng_getImportedAlgorithmType(state->seeds[0]);
  const ext_rng_standardNormalType standardNormalType =
      ext_rng_getImportedStandardNormalType(state->seeds[0]);
  const UniformKind* kind = findUniformKind(algorithmType);
  if (kind == nullptr || standardNormalType > EXT_RNG_STANDARD_NORMAL_KINDERMAN_RAMAGE)
    return nullptr;
  // A vector too short for its kind is no state at all: nothing past its end
  // is read and no generator is made, so the caller reports it like any other
  // state that no generator can have.
  if (state->numSeeds - 1 < kind->numSeedWords) return nullptr;

  ext_rng_t* generator = nullptr;
  if (kind->importSeeds == nullptr) {
    generator = ext_rng_create(algorithmType, &state->hostUniform);
  } else {
    generator = ext_rng_create(algorithmType, nullptr);
    if (generator != nullptr) {
      kind->importSeeds(reinterpret_cast<const std::uint32_t*>(state->seeds + 1), generator->state);
    }
  }
  if (generator == nullptr) return nullptr;
  return withStandardNormalKind(generator, standardNormalType, *state);
}

EXT_EXPORT ext_rng_t* ext_rng_createDelegating(const ext_rng_importedState* state) {
  if (state == nullptr) return nullptr;
  ext_rng_t* generator = ext_rng_create(EXT_RNG_ALGORITHM_USER_UNIFORM, &state->hostUniform);
  if (generator == nullptr) return nullptr;
  return withStandardNormalKind(generator, EXT_RNG_STANDARD_NORMAL_USER_NORM, *state);
}

}  // extern "C"
