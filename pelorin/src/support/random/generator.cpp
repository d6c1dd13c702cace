// The generator record: creation, state, seeding and serialization. Nothing
// here calls R; creation from R's state lives in r_state_import.cpp.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/time.h>
#include <unistd.h>

#include "ext_rng.h"
#include "uniform_kinds.h"

using namespace ext_rng_detail;

namespace {

constexpr int resultOutOfMemory = EXT_ERROR_OUT_OF_MEMORY;
constexpr int resultNullGenerator = EXT_ERROR_NULL_HANDLE;
constexpr int resultInvalidArgument = EXT_ERROR_INVALID_ARGUMENT;

// R's seed scrambler, a linear congruential step.
inline std::uint32_t nextSeed(std::uint32_t seed) {
  return 69069 * seed + 1;
}

std::uint32_t clockSeed() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  std::uint64_t seed = (static_cast<std::uint64_t>(now.tv_usec) << 16) ^
                       static_cast<std::uint64_t>(now.tv_sec) ^
                       (static_cast<std::uint64_t>(getpid()) << 16);
  return static_cast<std::uint32_t>(seed);
}

// A record with a zeroed state block of the kind's size and the inversion
// normal kind, or null when either allocation fails.
ext_rng_t* allocateGenerator(ext_rng_algorithmType algorithmType) {
  auto* generator = static_cast<ext_rng_t*>(std::calloc(1, sizeof(ext_rng_t)));
  if (generator == nullptr) return nullptr;
  generator->state = std::calloc(1, stateSizes[algorithmType]);
  if (generator->state == nullptr) {
    std::free(generator);
    return nullptr;
  }
  generator->algorithmType = algorithmType;
  generator->standardNormalType = EXT_RNG_STANDARD_NORMAL_INVERSION;
  if (algorithmType == EXT_RNG_ALGORITHM_MERSENNE_TWISTER)
    stateWords(generator)[0] = mersenneTwisterUnseeded;
  return generator;
}

// Gives every word a value, then makes the words valid for the kind as R's
// set.seed does. False when the twister's words all came out 0, which no
// seed of the twister may be.
bool seedWordGenerator(ext_rng_t* generator, std::uint32_t seed) {
  std::uint32_t* words = stateWords(generator);
  std::size_t numWords = stateSizes[generator->algorithmType] / sizeof(std::uint32_t);
  for (std::size_t i = 0; i < numWords; ++i) words[i] = seed = nextSeed(seed);

  switch (generator->algorithmType) {
    case EXT_RNG_ALGORITHM_WICHMANN_HILL: {
      const std::uint32_t moduli[3] = {30269, 30307, 30323};
      for (int i = 0; i < 3; ++i) {
        words[i] %= moduli[i];
        if (words[i] == 0) words[i] = 1;
      }
      break;
    }
    case EXT_RNG_ALGORITHM_MARSAGLIA_MULTICARRY:
      if (words[0] == 0) words[0] = 1;
      if (words[1] == 0) words[1] = 1;
      break;
    case EXT_RNG_ALGORITHM_SUPER_DUPER:
      if (words[0] == 0) words[0] = 1;
      words[1] |= 1;  // the congruential seed must be odd
      break;
    case EXT_RNG_ALGORITHM_MERSENNE_TWISTER: {
      words[0] = mersenneTwisterLength;
      for (std::uint32_t i = 1; i <= mersenneTwisterLength; ++i)
        if (words[i] != 0) return true;
      return false;
    }
    default:
      break;
  }
  return true;
}

void seedLEcuyer(ext_rng_t* generator, std::uint32_t seed) {
  constexpr std::uint32_t m2 = 4294944443u;
  std::uint32_t* words = stateWords(generator);
  for (int i = 0; i < 6; ++i) {
    seed = nextSeed(seed);
    if (seed >= m2) seed = nextSeed(seed);
    words[i] = seed;
  }
}

// Bytes of the serialized image taken by the state block.
std::size_t serializedStateSize(const ext_rng_t* generator) {
  return generator->algorithmType == EXT_RNG_ALGORITHM_USER_UNIFORM
             ? 0
             : stateSizes[generator->algorithmType];
}

bool savesBoxMullerValue(const ext_rng_t* generator) {
  return generator->standardNormalType == EXT_RNG_STANDARD_NORMAL_BOX_MULLER;
}

}  // namespace

extern "C" {

EXT_EXPORT ext_rng_t* ext_rng_create(ext_rng_algorithmType algorithmType, const void* state) {
  if (algorithmType >= numAlgorithmTypes) {
    errno = EINVAL;
    return nullptr;
  }
  ext_rng_t* generator = allocateGenerator(algorithmType);
  if (generator != nullptr) ext_rng_setState(generator, state);
  return generator;
}

EXT_EXPORT int ext_rng_createAndSeed(ext_rng_t** out, ext_rng_algorithmType algorithmType,
                                     ext_rng_standardNormalType standardNormalType) {
  *out = nullptr;
  if (algorithmType >= numAlgorithmTypes) {
    // Reported as a failure to create; errno tells the cause.
    errno = EINVAL;
    return resultOutOfMemory;
  }
  ext_rng_t* generator = allocateGenerator(algorithmType);
  if (generator == nullptr) return resultOutOfMemory;

  // A user normal function cannot be passed here.
  if (standardNormalType > EXT_RNG_STANDARD_NORMAL_KINDERMAN_RAMAGE ||
      standardNormalType == EXT_RNG_STANDARD_NORMAL_USER_NORM) {
    ext_rng_destroy(generator);
    return resultInvalidArgument;
  }
  generator->standardNormalType = standardNormalType;
  if (standardNormalType == EXT_RNG_STANDARD_NORMAL_BOX_MULLER)
    generator->standardNormalParameters.boxMullerSavedValue = 0.0;

  int result = ext_rng_setSeedFromClock(generator);
  if (result != 0) {
    ext_rng_destroy(generator);
    return result;
  }
  *out = generator;
  return 0;
}

EXT_EXPORT void ext_rng_destroy(ext_rng_t* generator) {
  if (generator == nullptr) return;
  std::free(generator->state);
  std::free(generator);
}

EXT_EXPORT void ext_rng_setState(ext_rng_t* generator, const void* state) {
  if (state == nullptr) return;
  std::memcpy(generator->state, state, stateSizes[generator->algorithmType]);
}

EXT_EXPORT bool ext_rng_seedsAreEqual(const ext_rng_t* a, const ext_rng_t* b) {
  if (a->algorithmType != b->algorithmType) return false;
  return std::memcmp(a->state, b->state, stateSizes[a->algorithmType]) == 0;
}

EXT_EXPORT int ext_rng_setStandardNormalAlgorithm(ext_rng_t* generator,
                                                  ext_rng_standardNormalType standardNormalType,
                                                  const void* parameters) {
  if (generator == nullptr) return resultNullGenerator;
  if (standardNormalType > EXT_RNG_STANDARD_NORMAL_KINDERMAN_RAMAGE) return resultInvalidArgument;
  if (standardNormalType == EXT_RNG_STANDARD_NORMAL_BOX_MULLER) {
    double saved = 0.0;
    if (parameters != nullptr) std::memcpy(&saved, parameters, sizeof saved);
    generator->standardNormalParameters.boxMullerSavedValue = saved;
  } else if (standardNormalType == EXT_RNG_STANDARD_NORMAL_USER_NORM) {
    if (parameters == nullptr) return resultInvalidArgument;
    std::memcpy(&generator->standardNormalParameters.userStandardNormal, parameters,
                sizeof(ext_rng_userFunction));
  }
  generator->standardNormalType = standardNormalType;
  return 0;
}

EXT_EXPORT int ext_rng_setSeed(ext_rng_t* generator, std::uint32_t seed) {
  if (generator == nullptr) return resultNullGenerator;
  if (generator->algorithmType == EXT_RNG_ALGORITHM_USER_UNIFORM) return resultInvalidArgument;
  if (savesBoxMullerValue(generator)) generator->standardNormalParameters.boxMullerSavedValue = 0.0;

  for (int i = 0; i < 50; ++i) seed = nextSeed(seed);
  switch (generator->algorithmType) {
    case EXT_RNG_ALGORITHM_KNUTH_TAOCP:
      seedKnuth1997(stateWords(generator), seed % 1073741821u);
      break;
    case EXT_RNG_ALGORITHM_KNUTH_TAOCP2:
      seedKnuth2002(stateWords(generator), seed % 1073741821u);
      break;
    case EXT_RNG_ALGORITHM_LECUYER_CMRG:
      seedLEcuyer(generator, seed);
      break;
    default:
      if (!seedWordGenerator(generator, seed)) return ext_rng_setSeedFromClock(generator);
      break;
  }
  return 0;
}

EXT_EXPORT int ext_rng_setSeedFromClock(ext_rng_t* generator) {
  return ext_rng_setSeed(generator, clockSeed());
}

EXT_EXPORT size_t ext_rng_getSerializedStateLength(const ext_rng_t* generator) {
  if (generator == nullptr) return 0;
  return serializedStateSize(generator) + (savesBoxMullerValue(generator) ? sizeof(double) : 0) +
         sizeof(ext_rng_gammaState);
}

EXT_EXPORT void ext_rng_writeSerializedState(const ext_rng_t* generator, void* buffer) {
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t stateSize = serializedStateSize(generator);
  std::memcpy(out, generator->state, stateSize);
  out += stateSize;
  if (savesBoxMullerValue(generator)) {
    std::memcpy(out, &generator->standardNormalParameters.boxMullerSavedValue, sizeof(double));
    out += sizeof(double);
  }
  std::memcpy(out, &generator->gammaState, sizeof(ext_rng_gammaState));
}

EXT_EXPORT void ext_rng_readSerializedState(ext_rng_t* generator, const void* buffer) {
  const auto* in = static_cast<const unsigned char*>(buffer);
  std::size_t stateSize = serializedStateSize(generator);
  std::memcpy(generator->state, in, stateSize);
  in += stateSize;
  if (savesBoxMullerValue(generator)) {
    std::memcpy(&generator->standardNormalParameters.boxMullerSavedValue, in, sizeof(double));
    in += sizeof(double);
  }
  std::memcpy(&generator->gammaState, in, sizeof(ext_rng_gammaState));
}

}  // extern "C"
