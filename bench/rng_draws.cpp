// Fills R vectors with draws of pelorin's generators, for bench/rng.R. The
// generator copies R's current state, so the draws are R's own next values.

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include <ext_rng.h>

namespace {

template <typename Draw>
SEXP fill(SEXP out, Draw draw) {
  GetRNGstate();
  ext_rng_t* generator = ext_rng_createDefault(false);
  PutRNGstate();
  if (generator == nullptr) Rf_error("no generator for R's state");
  double* values = REAL(out);
  for (R_xlen_t i = 0, n = XLENGTH(out); i < n; ++i) values[i] = draw(generator);
  ext_rng_destroy(generator);
  return out;
}

}  // namespace

extern "C" {

SEXP rngbench_fillUniforms(SEXP out) { return fill(out, ext_rng_simulateContinuousUniform); }
SEXP rngbench_fillNormals(SEXP out) { return fill(out, ext_rng_simulateStandardNormal); }

// The same uniforms as one vector.
SEXP rngbench_fillUniformVector(SEXP out) {
  GetRNGstate();
  ext_rng_t* generator = ext_rng_createDefault(false);
  PutRNGstate();
  if (generator == nullptr) Rf_error("no generator for R's state");
  ext_rng_simulateContinuousUniforms(generator, XLENGTH(out), REAL(out));
  ext_rng_destroy(generator);
  return out;
}

// Standard normals above the bounds in out, one at a time by rejection or
// as one vector by inversion (vector = TRUE); out is overwritten.
SEXP rngbench_fillTruncatedNormals(SEXP out, SEXP vector) {
  GetRNGstate();
  ext_rng_t* generator = ext_rng_createDefault(false);
  PutRNGstate();
  if (generator == nullptr) Rf_error("no generator for R's state");
  double* values = REAL(out);
  const R_xlen_t n = XLENGTH(out);
  if (Rf_asLogical(vector)) {
    ext_rng_simulateLowerTruncatedStandardNormals(generator, n, values, values);
  } else {
    for (R_xlen_t i = 0; i < n; ++i)
      values[i] = ext_rng_simulateLowerTruncatedStandardNormal(generator, values[i]);
  }
  ext_rng_destroy(generator);
  return out;
}

void R_init_rng_draws(DllInfo* info) {
  static const R_CallMethodDef routines[] = {
      {"rngbench_fillUniforms", reinterpret_cast<DL_FUNC>(rngbench_fillUniforms), 1},
      {"rngbench_fillNormals", reinterpret_cast<DL_FUNC>(rngbench_fillNormals), 1},
      {"rngbench_fillUniformVector", reinterpret_cast<DL_FUNC>(rngbench_fillUniformVector), 1},
      {"rngbench_fillTruncatedNormals", reinterpret_cast<DL_FUNC>(rngbench_fillTruncatedNormals), 2},
      {nullptr, nullptr, 0}};
  R_registerRoutines(info, nullptr, routines, nullptr, nullptr);
}

}  // extern "C"
