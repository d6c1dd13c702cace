#ifndef EXT_RNG_H
#define EXT_RNG_H

// Random-number generators that follow R's own uniform and standard-normal
// generators draw for draw, and the distributions built on them.
//
// A generator is a heap record owned by whoever created it. It has no lock:
// one thread at a time may use it. Every function accepts a null generator or
// buffer and says below what it then does; a pointer that is not a generator
// (freed, or never one) cannot be detected, and passing one is undefined.
// Creation from R's state, the kinds that
// delegate to R (R's unif_rand and norm_rand) and the two ext_rng_getDefault
// functions call R and therefore run only on R's thread; everything else is
// safe on any thread.

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "ext_errors.h"
#include "ext_export.h"

// Uniform kinds, numbered as R numbers its generators (the first element of
// .Random.seed modulo 100).
typedef uint32_t ext_rng_algorithmType;
enum {
  EXT_RNG_ALGORITHM_WICHMANN_HILL = 0,
  EXT_RNG_ALGORITHM_MARSAGLIA_MULTICARRY = 1,
  EXT_RNG_ALGORITHM_SUPER_DUPER = 2,
  EXT_RNG_ALGORITHM_MERSENNE_TWISTER = 3,
  EXT_RNG_ALGORITHM_KNUTH_TAOCP = 4,
  EXT_RNG_ALGORITHM_USER_UNIFORM = 5,
  EXT_RNG_ALGORITHM_KNUTH_TAOCP2 = 6,
  EXT_RNG_ALGORITHM_LECUYER_CMRG = 7,
  EXT_RNG_ALGORITHM_INVALID = 8
};

// The moduli of the L'Ecuyer-CMRG kind's two component generators: words 0-2
// of its state lie below the first, words 3-5 below the second.
#define EXT_RNG_LECUYER_CMRG_MODULUS_1 UINT32_C(4294967087)
#define EXT_RNG_LECUYER_CMRG_MODULUS_2 UINT32_C(4294944443)

// Standard-normal kinds, numbered as R numbers them (the first element of
// .Random.seed divided by 100).
typedef uint32_t ext_rng_standardNormalType;
enum {
  EXT_RNG_STANDARD_NORMAL_BUGGY_KINDERMAN_RAMAGE = 0,
  EXT_RNG_STANDARD_NORMAL_AHRENS_DIETER = 1,
  EXT_RNG_STANDARD_NORMAL_BOX_MULLER = 2,
  EXT_RNG_STANDARD_NORMAL_USER_NORM = 3,
  EXT_RNG_STANDARD_NORMAL_INVERSION = 4,
  EXT_RNG_STANDARD_NORMAL_KINDERMAN_RAMAGE = 5,
  EXT_RNG_STANDARD_NORMAL_INVALID = 6
};

// A caller-supplied source of draws. The user uniform kind calls
// function(data), or function() when data is null (so R's unif_rand and
// norm_rand are held with a null data pointer); the user normal kind calls
// function(data), or function(generator) when data is null.
typedef struct ext_rng_userFunction {
  double (*function)(void* data);
  void* data;
} ext_rng_userFunction;

// Cache of the gamma generator's shape-dependent constants.
typedef struct ext_rng_gammaState {
  double lastShapeStep1;
  double lastShapeStep4;
  double s;
  double s2;
  double d;
  double q0;
  double b;
  double si;
  double c;
} ext_rng_gammaState;

typedef struct ext_rng_t {
  ext_rng_algorithmType algorithmType;
  ext_rng_standardNormalType standardNormalType;
  // The kind's state block, owned by the generator. Words are unsigned 32-bit
  // in host byte order. Mersenne-Twister: the position (624 = all used, 625 =
  // never initialised), then the 624 twister words. Knuth kinds: 100 lagged
  // values, the position, then a 1009-word scratch buffer. User kind: one
  // ext_rng_userFunction.
  void* state;
  union {
    double boxMullerSavedValue;  // 0 when no deviate is saved
    ext_rng_userFunction userStandardNormal;
  } standardNormalParameters;
  ext_rng_gammaState gammaState;
} ext_rng_t;

#ifdef __cplusplus
extern "C" {
#endif

// ---- creation, state and seeding ----------------------------------------------
// Result codes (ext_errors.h): EXT_SUCCESS, EXT_ERROR_OUT_OF_MEMORY,
// EXT_ERROR_NULL_HANDLE for a null generator, EXT_ERROR_INVALID_ARGUMENT.

// A generator of the given kind with the inversion normal kind. A non-null
// state is copied in; with a null state the block is unset, except that a
// Mersenne-Twister generator then draws the stream of its fixed seed 4357.
// The user kind needs a state whose function is not null. Null on failure,
// with errno EXT_ERROR_INVALID_ARGUMENT for a kind above 7 or a user kind
// without a function.
EXT_EXPORT ext_rng_t* ext_rng_create(ext_rng_algorithmType algorithmType, const void* state);
// A generator seeded from the clock, in *generator (null on failure). A null
// generator gives EXT_ERROR_NULL_HANDLE; a uniform kind above 7, a normal
// kind above 5, the user normal kind 3 and the user uniform kind, which cannot
// be seeded, give EXT_ERROR_INVALID_ARGUMENT.
EXT_EXPORT int ext_rng_createAndSeed(ext_rng_t** generator, ext_rng_algorithmType algorithmType,
                                     ext_rng_standardNormalType standardNormalType);
// A host's generator state as plain data, as the host reads it: R's
// .Random.seed (the kind code, then the state words) and the host's own
// uniform and standard-normal draws (R's unif_rand and norm_rand, held with a
// null data pointer), which the kinds whose state the host keeps to itself
// draw through.
typedef struct ext_rng_importedState {
  const int32_t* seeds;
  size_t numSeeds;
  ext_rng_userFunction hostUniform;
  ext_rng_userFunction hostStandardNormal;
} ext_rng_importedState;

// The kinds the code seeds[0] names: the uniform kind in its units and tens,
// the normal kind in its hundreds and thousands (the digits above, the kind of
// R's sample(), are ignored).
EXT_EXPORT ext_rng_algorithmType ext_rng_getImportedAlgorithmType(int32_t code);
EXT_EXPORT ext_rng_standardNormalType ext_rng_getImportedStandardNormalType(int32_t code);
// A generator that continues the imported state: it then draws what the host
// would draw next (for the Knuth kinds, from the host's next block on). Null
// when the state names a kind no generator can have, is too short for its
// kind, or cannot be allocated. Safe on any thread; the draws of a kind that
// goes through the host's functions are not.
EXT_EXPORT ext_rng_t* ext_rng_createFromImportedState(const ext_rng_importedState* state);
// A generator that draws through the host's two functions; null on failure.
EXT_EXPORT ext_rng_t* ext_rng_createDelegating(const ext_rng_importedState* state);

// With delegateToR, a generator that draws through R's unif_rand and
// norm_rand. Otherwise a copy of R's current .Random.seed, which then draws
// what R would draw next (for the Knuth kinds, from R's next block on). Null
// when R's state holds a kind no generator can have, or is too short for its
// kind. R's thread only: R's side of the import above.
EXT_EXPORT ext_rng_t* ext_rng_createDefault(bool delegateToR);
EXT_EXPORT void ext_rng_destroy(ext_rng_t* generator);

// Copies the kind's state block from state; does nothing for a null generator
// or state, or for a user kind's block whose function is null.
EXT_EXPORT void ext_rng_setState(ext_rng_t* generator, const void* state);
// Same uniform kind and byte-equal state blocks; normal kinds, their
// parameters and the gamma cache are not compared. False when either is null.
EXT_EXPORT bool ext_rng_seedsAreEqual(const ext_rng_t* a, const ext_rng_t* b);

// The kinds of R's current .Random.seed (Mersenne-Twister and inversion when
// there is none); the digits of R's sample() kind are ignored. R's thread
// only.
EXT_EXPORT ext_rng_algorithmType ext_rng_getDefaultAlgorithmType(void);
EXT_EXPORT ext_rng_standardNormalType ext_rng_getDefaultStandardNormalType(void);

// parameters: for Box-Muller a pointer to the saved deviate (null = none);
// for the user kind a pointer to an ext_rng_userFunction with a function
// (required: EXT_ERROR_INVALID_ARGUMENT without one); ignored otherwise.
EXT_EXPORT int ext_rng_setStandardNormalAlgorithm(ext_rng_t* generator,
                                                  ext_rng_standardNormalType standardNormalType,
                                                  const void* parameters);
// Seeds as R's set.seed(seed) does for the generator's kind.
EXT_EXPORT int ext_rng_setSeed(ext_rng_t* generator, uint32_t seed);
EXT_EXPORT int ext_rng_setSeedFromClock(ext_rng_t* generator);

// ---- serialized state ------------------------------------------------------------
// A raw image without header: the state block (absent for the user kind), the
// Box-Muller saved deviate when that is the normal kind, and the gamma cache.
// It may be read only into a generator of the same two kinds as the writer.
// A null generator has length 0; writing or reading with a null generator or
// buffer does nothing.

EXT_EXPORT size_t ext_rng_getSerializedStateLength(const ext_rng_t* generator);
EXT_EXPORT void ext_rng_writeSerializedState(const ext_rng_t* generator, void* buffer);
EXT_EXPORT void ext_rng_readSerializedState(ext_rng_t* generator, const void* buffer);

// ---- draws -------------------------------------------------------------------------
// A null generator gives NaN (UINT32_MAX for the discrete draw, the lower end
// of the range for the integer draws) without drawing, and sets errno to
// EXT_ERROR_NULL_HANDLE.

// Strictly between 0 and 1.
EXT_EXPORT double ext_rng_simulateContinuousUniform(ext_rng_t* generator);
// n uniforms into out: the values, and the state after them, of n calls of
// ext_rng_simulateContinuousUniform, drawn faster where the kind allows. A
// null generator gives EXT_ERROR_NULL_HANDLE and a null out with n > 0
// EXT_ERROR_INVALID_ARGUMENT, without drawing.
EXT_EXPORT int ext_rng_simulateContinuousUniforms(ext_rng_t* generator, size_t n, double* out);
EXT_EXPORT double ext_rng_simulateStandardNormal(ext_rng_t* generator);

// scale is the mean. A zero scale gives 0, any other non-positive or
// non-finite scale NaN, without drawing.
EXT_EXPORT double ext_rng_simulateExponential(ext_rng_t* generator, double scale);
// R's rgamma(1, shape, scale = scale) from the same stream. A zero scale gives
// 0; a non-finite argument, a negative shape or a negative scale NaN.
EXT_EXPORT double ext_rng_simulateGamma(ext_rng_t* generator, double shape, double scale);
// The smallest i with u <= p[0] + ... + p[i] for one uniform u; all ones
// (UINT32_MAX) when u exceeds the total or n is 0, and for null
// probabilities (errno EXT_ERROR_NULL_HANDLE). p is not normalised.
EXT_EXPORT uint32_t ext_rng_drawFromDiscreteDistribution(ext_rng_t* generator,
                                                         const double* probabilities, uint32_t n);
// Uniform on [min(a, b), max(a, b) - 1], or a when a == b.
EXT_EXPORT int64_t ext_rng_simulateIntegerUniformInRange(ext_rng_t* generator, int64_t a,
                                                         int64_t b);
EXT_EXPORT uint64_t ext_rng_simulateUnsignedIntegerUniformInRange(ext_rng_t* generator, uint64_t a,
                                                                  uint64_t b);
// A standard normal restricted to [bound, infinity).
EXT_EXPORT double ext_rng_simulateLowerTruncatedStandardNormal(ext_rng_t* generator, double bound);
// n standard normals, the i-th restricted to [bounds[i], infinity), by
// inversion: two uniforms each, whatever the normal kind, so that the i-th
// takes uniforms 2i and 2i + 1 of the stream. A bound beyond about 37.5, out
// of the inverse's range, draws as ext_rng_simulateLowerTruncatedStandardNormal
// does, after the uniforms of the 128 draws it is one of. out may be bounds
// itself. A null generator gives EXT_ERROR_NULL_HANDLE, null bounds or out
// with n > 0 EXT_ERROR_INVALID_ARGUMENT, without drawing.
EXT_EXPORT int ext_rng_simulateLowerTruncatedStandardNormals(ext_rng_t* generator, size_t n,
                                                             const double* bounds, double* out);
// The same draws for a caller that already holds each bound's tail
// probability Phi(-bounds[i]) = P(X >= bounds[i]) in tails[i]: with tails[i]
// equal to 0.5 erfc(bounds[i] / sqrt(2)) they are the draws above, from the
// same uniforms. out may be bounds or tails itself; null tails with n > 0
// give EXT_ERROR_INVALID_ARGUMENT, without drawing.
EXT_EXPORT int ext_rng_simulateLowerTruncatedStandardNormalsWithTails(
    ext_rng_t* generator, size_t n, const double* bounds, const double* tails, double* out);
// N(mean, 1) restricted to [bound, infinity) and to (-infinity, bound].
EXT_EXPORT double ext_rng_simulateLowerTruncatedNormalScale1(ext_rng_t* generator, double mean,
                                                             double bound);
EXT_EXPORT double ext_rng_simulateUpperTruncatedNormalScale1(ext_rng_t* generator, double mean,
                                                             double bound);

#ifdef __cplusplus
}
#endif

#endif
