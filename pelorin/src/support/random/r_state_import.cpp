// Generators that follow R's own: a copy of R's .Random.seed, or a generator
// that draws through R. Everything here calls R and runs on R's thread only.

#include <cstdint>
#include <cstring>

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Random.h>

#include "ext_messages.h"
#include "ext_rng.h"
#include "uniform_kinds.h"

using namespace ext_rng_detail;

namespace {

// R's functions take no argument; the null data pointer tells the draws to
// call them that way.
ext_rng_userFunction functionOfR(double (*function)(void)) {
  return ext_rng_userFunction{
      reinterpret_cast<double (*)(void*)>(reinterpret_cast<void (*)()>(function)), nullptr};
}

// .Random.seed as R would find it, loading R's state once if it has none yet;
// R_UnboundValue when there is still none.
SEXP lookUpSeeds() {
  SEXP seeds = Rf_findVarInFrame(R_GlobalEnv, R_SeedsSymbol);
  if (seeds == R_UnboundValue) {
    GetRNGstate();
    PutRNGstate();
    seeds = Rf_findVarInFrame(R_GlobalEnv, R_SeedsSymbol);
  }
  if (TYPEOF(seeds) == PROMSXP) seeds = Rf_eval(R_SeedsSymbol, R_GlobalEnv);
  return seeds;
}

bool holdsCode(SEXP seeds) {
  return Rf_isInteger(seeds) && XLENGTH(seeds) > 0;
}

std::uint32_t codeOf(SEXP seeds) {
  return static_cast<std::uint32_t>(INTEGER(seeds)[0]);
}

// R's code packs three kinds into decimal digits: the uniform kind in the
// units and tens, the normal kind in the hundreds and thousands, and the
// kind of sample() above them, which no generator here needs.
ext_rng_algorithmType uniformKindOf(std::uint32_t code) {
  return code % 100;
}
ext_rng_standardNormalType normalKindOf(std::uint32_t code) {
  return code % 10000 / 100;
}

// Elements after the code that the kind's state needs.
R_xlen_t stateElementsNeeded(ext_rng_algorithmType algorithmType) {
  switch (algorithmType) {
    case EXT_RNG_ALGORITHM_KNUTH_TAOCP:
    case EXT_RNG_ALGORITHM_KNUTH_TAOCP2:
      return knuthLaggedLength;
    case EXT_RNG_ALGORITHM_USER_UNIFORM:
      return 0;
    default:
      return static_cast<R_xlen_t>(stateSizes[algorithmType] / sizeof(std::uint32_t));
  }
}

ext_rng_t* createClockSeededTwister() {
  ext_rng_t* generator = nullptr;
  ext_rng_createAndSeed(&generator, EXT_RNG_ALGORITHM_MERSENNE_TWISTER,
                        EXT_RNG_STANDARD_NORMAL_INVERSION);
  return generator;
}

ext_rng_t* createUniformFromSeeds(ext_rng_algorithmType algorithmType, const int* words) {
  switch (algorithmType) {
    case EXT_RNG_ALGORITHM_KNUTH_TAOCP:
    case EXT_RNG_ALGORITHM_KNUTH_TAOCP2: {
      // R keeps its refresh buffer to itself, so the copy starts with a fresh
      // block: the position R stored after the lagged values is ignored.
      std::uint32_t state[stateSizes[EXT_RNG_ALGORITHM_KNUTH_TAOCP] / sizeof(std::uint32_t)] = {};
      std::memcpy(state, words, knuthLaggedLength * sizeof(std::uint32_t));
      state[knuthPositionWord] = knuthLaggedLength;
      return ext_rng_create(algorithmType, state);
    }
    case EXT_RNG_ALGORITHM_USER_UNIFORM: {
      ext_rng_userFunction unifRand = functionOfR(unif_rand);
      return ext_rng_create(algorithmType, &unifRand);
    }
    default:
      return ext_rng_create(algorithmType, words);
  }
}

ext_rng_t* createFromSeeds(SEXP seeds) {
  ext_rng_algorithmType algorithmType = uniformKindOf(codeOf(seeds));
  ext_rng_standardNormalType standardNormalType = normalKindOf(codeOf(seeds));
  if (algorithmType >= numAlgorithmTypes ||
      standardNormalType > EXT_RNG_STANDARD_NORMAL_KINDERMAN_RAMAGE)
    return nullptr;
  // A vector too short for its kind is no state at all: nothing past its end
  // is read and no generator is made, so the caller reports it like any other
  // state that no generator can have.
  if (XLENGTH(seeds) - 1 < stateElementsNeeded(algorithmType)) return nullptr;

  ext_rng_t* generator = createUniformFromSeeds(algorithmType, INTEGER(seeds) + 1);
  if (generator == nullptr) return nullptr;

  if (standardNormalType == EXT_RNG_STANDARD_NORMAL_BOX_MULLER) {
    double none = 0.0;
    ext_rng_setStandardNormalAlgorithm(generator, standardNormalType, &none);
  } else if (standardNormalType == EXT_RNG_STANDARD_NORMAL_USER_NORM) {
    ext_rng_userFunction normRand = functionOfR(norm_rand);
    ext_rng_setStandardNormalAlgorithm(generator, standardNormalType, &normRand);
  } else {
    ext_rng_setStandardNormalAlgorithm(generator, standardNormalType, nullptr);
  }
  return generator;
}

}  // namespace

extern "C" {

EXT_EXPORT ext_rng_t* ext_rng_createDefault(bool delegateToR) {
  if (delegateToR) {
    ext_rng_userFunction unifRand = functionOfR(unif_rand);
    ext_rng_t* generator = ext_rng_create(EXT_RNG_ALGORITHM_USER_UNIFORM, &unifRand);
    if (generator == nullptr) return nullptr;
    ext_rng_userFunction normRand = functionOfR(norm_rand);
    ext_rng_setStandardNormalAlgorithm(generator, EXT_RNG_STANDARD_NORMAL_USER_NORM, &normRand);
    return generator;
  }

  SEXP seeds = lookUpSeeds();
  if (seeds == R_UnboundValue) {
    ext_issueWarning("seeds still unbound after calling GetRNGstate/PutRNGstate");
    return createClockSeededTwister();
  }
  if (Rf_isInteger(seeds)) return XLENGTH(seeds) > 0 ? createFromSeeds(seeds) : nullptr;
  if (seeds == R_MissingArg) {
    ext_issueWarning("'.Random.seed' is a missing argument with no default");
    return createClockSeededTwister();
  }
  ext_issueWarning("'.Random.seed' is not an integer vector but of type '%s', so ignored",
                   Rf_type2char(TYPEOF(seeds)));
  return createClockSeededTwister();
}

EXT_EXPORT ext_rng_algorithmType ext_rng_getDefaultAlgorithmType(void) {
  SEXP seeds = lookUpSeeds();
  return holdsCode(seeds) ? uniformKindOf(codeOf(seeds))
                          : ext_rng_algorithmType{EXT_RNG_ALGORITHM_MERSENNE_TWISTER};
}

EXT_EXPORT ext_rng_standardNormalType ext_rng_getDefaultStandardNormalType(void) {
  SEXP seeds = lookUpSeeds();
  return holdsCode(seeds) ? normalKindOf(codeOf(seeds))
                          : ext_rng_standardNormalType{EXT_RNG_STANDARD_NORMAL_INVERSION};
}

}  // extern "C"
