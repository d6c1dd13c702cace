#ifndef PELORIN_RANDOM_UNIFORM_KINDS_H
#define PELORIN_RANDOM_UNIFORM_KINDS_H

// Everything about one uniform kind in one record: the size of its state,
// how R's set.seed seeds it, how its state is taken from .Random.seed, what
// of it a serialized image holds, and its draw. The generator record and the
// import of R's state only read these records, so adding a kind means adding
// one record to uniform_kinds.cpp.

#include <cstddef>
#include <cstdint>

#include "ext_rng.h"

namespace ext_rng_detail {

constexpr ext_rng_algorithmType numAlgorithmTypes = EXT_RNG_ALGORITHM_INVALID;

struct UniformKind {
  const char* name;       // R's name of the kind (RNGkind())
  std::size_t stateSize;  // bytes of the state block
  // Bytes the generator allocates: the state block, then what the draw keeps
  // beyond it for itself.
  std::size_t allocatedSize;
  std::size_t numSeedWords;               // .Random.seed integers after the kind code
  std::size_t serializedStateSize;        // bytes of the block in a serialized image
  void (*prepare)(std::uint32_t* words);  // makes a zeroed block usable, or null
  // Seeds the block from an already scrambled seed, as R's set.seed does.
  // False when the words came out unusable and must be seeded again; null
  // for a kind that cannot be seeded.
  bool (*seed)(std::uint32_t* words, std::uint32_t seed);
  // Fills the block from the numSeedWords integers of .Random.seed; null for
  // a kind whose state R keeps to itself.
  void (*importSeeds)(const std::uint32_t* seedWords, void* state);
  double (*draw)(void* state);  // before the draw is kept inside (0, 1)
  // n draws at once, already inside (0, 1); null where that is n draws.
  void (*fill)(void* state, double* out, std::size_t n);
};

// The record of a kind, or null for a number that names none.
const UniformKind* findUniformKind(ext_rng_algorithmType algorithmType);

// R's seed scrambler, a linear congruential step.
inline std::uint32_t nextSeed(std::uint32_t seed) {
  return 69069 * seed + 1;
}

inline std::uint32_t* stateWords(ext_rng_t* generator) {
  return static_cast<std::uint32_t*>(generator->state);
}

}  // namespace ext_rng_detail

#endif
