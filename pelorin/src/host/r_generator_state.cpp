// R's side of the generators that follow R's own: R's .Random.seed read as
// plain data for the support library, and R's unif_rand and norm_rand as the
// host's draws. Everything here calls R and runs on R's thread only.

#include <cstdint>

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Random.h>

#include <ext_messages.h>
#include <ext_rng.h>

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

// The state the support library reads; seeds stay R's, valid while .Random.seed
// is not reassigned.
ext_rng_importedState importedStateOf(SEXP seeds) {
  ext_rng_importedState state{nullptr, 0, functionOfR(unif_rand), functionOfR(norm_rand)};
  if (seeds != nullptr && holdsCode(seeds)) {
    static_assert(sizeof(int) == sizeof(std::int32_t), "R's integers are 32 bits");
    state.seeds = reinterpret_cast<const std::int32_t*>(INTEGER(seeds));
    state.numSeeds = static_cast<std::size_t>(XLENGTH(seeds));
  }
  return state;
}

ext_rng_t* createClockSeededTwister() {
  ext_rng_t* generator = nullptr;
  ext_rng_createAndSeed(&generator, EXT_RNG_ALGORITHM_MERSENNE_TWISTER,
                        EXT_RNG_STANDARD_NORMAL_INVERSION);
  return generator;
}

}  // namespace

extern "C" {

EXT_EXPORT ext_rng_t* ext_rng_createDefault(bool delegateToR) {
  if (delegateToR) {
    const ext_rng_importedState host = importedStateOf(nullptr);
    return ext_rng_createDelegating(&host);
  }

  SEXP seeds = lookUpSeeds();
  if (seeds == R_UnboundValue) {
    ext_issueWarning("seeds still unbound after calling GetRNGstate/PutRNGstate");
    return createClockSeededTwister();
  }
  if (Rf_isInteger(seeds)) {
    const ext_rng_importedState state = importedStateOf(seeds);
    return ext_rng_createFromImportedState(&state);
  }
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
  return holdsCode(seeds) ? ext_rng_getImportedAlgorithmType(INTEGER(seeds)[0])
                          : ext_rng_algorithmType{EXT_RNG_ALGORITHM_MERSENNE_TWISTER};
}

EXT_EXPORT ext_rng_standardNormalType ext_rng_getDefaultStandardNormalType(void) {
  SEXP seeds = lookUpSeeds();
  return holdsCode(seeds) ? ext_rng_getImportedStandardNormalType(INTEGER(seeds)[0])
                          : ext_rng_standardNormalType{EXT_RNG_STANDARD_NORMAL_INVERSION};
}

}  // extern "C"
