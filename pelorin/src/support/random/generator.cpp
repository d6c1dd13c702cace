// The generator record: creation, state, seeding and serialization, all read
// from the kind's record. Nothing here calls R.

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

// Mixes time and process id into 32 bits. The shifts put the low 16 bits of the microseconds and
// of the process id in the upper half, so processes started in the same second can still get
// different seeds; the lower half comes from the seconds alone.
std::uint32_t clockSeed() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  std::uint64_t seed = (static_cast<std::uint64_t>(now.tv_usec) << 16) ^
                       static_cast<std::uint64_t>(now.tv_sec) ^
                       (static_cast<std::uint64_t>(getpid()) << 16);
  return static_cast<std::uint32_t>(seed);
}

// A record with a zeroed, prepared state block of the kind's size and the
// inversion normal kind, or null when either allocation fails.
ext_rng_t* allocateGenerator(const UniformKind& kind, ext_rng_algorithmType algorithmType) {
  auto* generator = static_cast<ext_rng_t*>(std::calloc(1, sizeof(ext_rng_t)));
  if (generator == nullptr) return nullptr;
  // allocatedSize is what the kind needs in memory; stateSize and serializedStateSize, used
  // further down, say how much of the block is copied, compared or saved.
  generator->state = std::calloc(1, kind.allocatedSize);
  if (generator->state == nullptr) {
    std::free(generator);
    return nullptr;
  }
  generator->algorithmType = algorithmType;
  generator->standardNormalType = EXT_RNG_STANDARD_NORMAL_INVERSION;
  // Preparation comes before any state is copied in or seeded, so callers receive a block that is
  // ready for either.
  if (kind.prepare != nullptr) kind.prepare(stateWords(generator));
  return generator;
}

// Dereferences the lookup unchecked: both creating functions refuse a type without a kind record,
// so algorithmType must not be changed to an unknown one afterwards.
const UniformKind& kindOf(const ext_rng_t* generator) {
  return *findUniformKind(generator->algorithmType);
}

// Seeding, the serialized length, writing and reading all ask this, so that they agree on whether
// a saved value is present.
bool savesBoxMullerValue(const ext_rng_t* generator) {
  return generator->standardNormalType == EXT_RNG_STANDARD_NORMAL_BOX_MULLER;
}

// The user kind draws through its function, so a block without one would be
// called through a null pointer.
bool isUsableState(ext_rng_algorithmType algorithmType, const void* state) {
  if (algorithmType != EXT_RNG_ALGORITHM_USER_UNIFORM) return true;
  return state != nullptr && static_cast<const ext_rng_userFunction*>(state)->function != nullptr;
}

}  // namespace

extern "C" {

// A null state is accepted except for the user kind, and leaves the block zeroed and prepared but
// unseeded. The caller owns the result and releases it with ext_rng_destroy.
EXT_EXPORT ext_rng_t* ext_rng_create(ext_rng_algorithmType algorithmType, const void* state) {
  const UniformKind* kind = findUniformKind(algorithmType);
  if (kind == nullptr || !isUsableState(algorithmType, state)) {
    errno = EXT_ERROR_INVALID_ARGUMENT;
    return nullptr;
  }
  ext_rng_t* generator = allocateGenerator(*kind, algorithmType);
  if (generator != nullptr) ext_rng_setState(generator, state);
  return generator;
}

EXT_EXPORT int ext_rng_createAndSeed(ext_rng_t** out, ext_rng_algorithmType algorithmType,
                                     ext_rng_standardNormalType standardNormalType) {
  // From here on *out is null unless the call succeeds, so a caller never sees a half-made
  // generator.
  if (out == nullptr) return resultNullGenerator;
  *out = nullptr;
  const UniformKind* kind = findUniformKind(algorithmType);
  // Neither user function can be passed here, and the user uniform kind
  // cannot be seeded.
  if (kind == nullptr || kind->seed == nullptr ||
      standardNormalType > EXT_RNG_STANDARD_NORMAL_KINDERMAN_RAMAGE ||
      standardNormalType == EXT_RNG_STANDARD_NORMAL_USER_NORM)
    return resultInvalidArgument;
  ext_rng_t* generator = allocateGenerator(*kind, algorithmType);
  if (generator == nullptr) return resultOutOfMemory;
  generator->standardNormalType = standardNormalType;
  if (standardNormalType == EXT_RNG_STANDARD_NORMAL_BOX_MULLER)
    generator->standardNormalParameters.boxMullerSavedValue = 0.0;

  // Seeding comes after the normal kind is set, since it also resets that kind's saved value. On
  // failure the record is still owned here and must be freed.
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
  // The block is reachable only through the record, so it goes first.
  std::free(generator->state);
  std::free(generator);
}

// Overwrites the first stateSize bytes of the block, which state must supply. An unusable user
// function is ignored without a report, leaving the old state in place.
EXT_EXPORT void ext_rng_setState(ext_rng_t* generator, const void* state) {
  if (generator == nullptr || state == nullptr) return;
  if (!isUsableState(generator->algorithmType, state)) return;
  std::memcpy(generator->state, state, kindOf(generator).stateSize);
}

// Compares the uniform state only: generators that differ in normal kind, saved Box-Muller value
// or gamma constants can still be equal.
EXT_EXPORT bool ext_rng_seedsAreEqual(const ext_rng_t* a, const ext_rng_t* b) {
  if (a == nullptr || b == nullptr) return false;
  if (a->algorithmType != b->algorithmType) return false;
  return std::memcmp(a->state, b->state, kindOf(a).stateSize) == 0;
}

EXT_EXPORT int ext_rng_setStandardNormalAlgorithm(ext_rng_t* generator,
                                                  ext_rng_standardNormalType standardNormalType,
                                                  const void* parameters) {
  if (generator == nullptr) return resultNullGenerator;
  if (standardNormalType > EXT_RNG_STANDARD_NORMAL_KINDERMAN_RAMAGE) return resultInvalidArgument;
  if (standardNormalType == EXT_RNG_STANDARD_NORMAL_BOX_MULLER) {
    double saved = 0.0;
    // Copied bytewise, so parameters need not be aligned for a double; null means no saved value,
    // stored as 0.0.
    if (parameters != nullptr) std::memcpy(&saved, parameters, sizeof saved);
    generator->standardNormalParameters.boxMullerSavedValue = saved;
  } else if (standardNormalType == EXT_RNG_STANDARD_NORMAL_USER_NORM) {
    if (parameters == nullptr ||
        static_cast<const ext_rng_userFunction*>(parameters)->function == nullptr)
      return resultInvalidArgument;
    std::memcpy(&generator->standardNormalParameters.userStandardNormal, parameters,
                sizeof(ext_rng_userFunction));
  }
  // Set last, so that a refused call leaves the previous normal kind and its parameters as they
  // were.
  generator->standardNormalType = standardNormalType;
  return 0;
}

EXT_EXPORT int ext_rng_setSeed(ext_rng_t* generator, std::uint32_t seed) {
  if (generator == nullptr) return resultNullGenerator;
  const UniformKind& kind = kindOf(generator);
  if (kind.seed == nullptr) return resultInvalidArgument;
  // A saved normal was made from the old stream and would make the first draw after seeding depend
  // on it. The gamma constants can stay, because they depend on the shape only.
  if (savesBoxMullerValue(generator)) generator->standardNormalParameters.boxMullerSavedValue = 0.0;

  for (int i = 0; i < 50; ++i) seed = nextSeed(seed);
  // When the kind rejects the state made from this seed, the clock supplies another, and the two
  // functions call each other until one is accepted. In that case the stream no longer follows
  // from the caller's seed.
  if (!kind.seed(stateWords(generator), seed)) return ext_rng_setSeedFromClock(generator);
  return 0;
}

EXT_EXPORT int ext_rng_setSeedFromClock(ext_rng_t* generator) {
  return ext_rng_setSeed(generator, clockSeed());
}

// Must match what the write and read functions step through. The length depends on the current
// normal kind, so ask again after changing it: Box-Muller adds sizeof(double).
EXT_EXPORT size_t ext_rng_getSerializedStateLength(const ext_rng_t* generator) {
  if (generator == nullptr) return 0;
  return kindOf(generator).serializedStateSize +
         (savesBoxMullerValue(generator) ? sizeof(double) : 0) + sizeof(ext_rng_gammaState);
}

// Layout: uniform state, saved Box-Muller value if that kind is active, gamma constants, with no
// padding between. The buffer must hold ext_rng_getSerializedStateLength bytes.
EXT_EXPORT void ext_rng_writeSerializedState(const ext_rng_t* generator, void* buffer) {
  if (generator == nullptr || buffer == nullptr) return;
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t stateSize = kindOf(generator).serializedStateSize;
  std::memcpy(out, generator->state, stateSize);
  out += stateSize;
  if (savesBoxMullerValue(generator)) {
    std::memcpy(out, &generator->standardNormalParameters.boxMullerSavedValue, sizeof(double));
    out += sizeof(double);
  }
  // memcpy because the parts before it may leave this position unaligned.
  std::memcpy(out, &generator->gammaState, sizeof(ext_rng_gammaState));
}

// The buffer carries neither kind nor length, so the generator must already have the algorithm and
// normal kind of the one that wrote it. With Box-Muller on one side only, the gamma constants
// would be read sizeof(double) bytes off.
EXT_EXPORT void ext_rng_readSerializedState(ext_rng_t* generator, const void* buffer) {
  if (generator == nullptr || buffer == nullptr) return;
  const auto* in = static_cast<const unsigned char*>(buffer);
  std::size_t stateSize = kindOf(generator).serializedStateSize;
  std::memcpy(generator->state, in, stateSize);
  in += stateSize;
  if (savesBoxMullerValue(generator)) {
    std::memcpy(&generator->standardNormalParameters.boxMullerSavedValue, in, sizeof(double));
    in += sizeof(double);
  }
  // Restores the shapes along with their constants, so the next gamma draw recomputes only if its
  // shape differs.
  std::memcpy(&generator->gammaState, in, sizeof(ext_rng_gammaState));
}

}  // extern "C"
