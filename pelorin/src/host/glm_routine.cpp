#include <glm.h>

#include <R_ext/Memory.h>
#include <Rinternals.h>

#include <ext_messages.h>

#include "host/routines.h"

namespace {

constexpr uint32_t maxIterations = 30;

// An integer response counts as a success wherever it is not 0, NA included.
const double* responseValues(SEXP y, R_xlen_t numObservations) {
  if (TYPEOF(y) == REALSXP) return REAL(y);
  if (TYPEOF(y) != INTSXP) ext_throwError("y must be of type real or integer");
  const int* values = INTEGER(y);
  double* copy = reinterpret_cast<double*>(R_alloc(numObservations, sizeof(double)));
  for (R_xlen_t i = 0; i < numObservations; ++i) copy[i] = values[i] == 0 ? 0.0 : 1.0;
  return copy;
}

void checkOptionalLength(SEXP argument, R_xlen_t numObservations, const char* message) {
  if (!Rf_isNull(argument) && Rf_xlength(argument) != numObservations)
    ext_throwError("%s", message);
}

const double* optionalValues(SEXP argument) {
  return Rf_isNull(argument) ? nullptr : REAL(argument);
}

}  // namespace

// The copy of an integer y and the scratch block come from R's transient
// allocator: R reclaims them if the fit raises an error, and vmaxset releases
// them on the normal way out.
extern "C" SEXP pelorin_glmFit(SEXP y, SEXP n, SEXP x, SEXP w, SEXP offset) {
  const void* transientMark = vmaxget();
  const R_xlen_t numObservations = Rf_xlength(y);
  const double* response = responseValues(y, numObservations);

  if (TYPEOF(x) != REALSXP) ext_throwError("x must be of type real");
  SEXP dimensions = Rf_getAttrib(x, R_DimSymbol);
  if (Rf_length(dimensions) != 2) ext_throwError("x must be a matrix");
  if (INTEGER(dimensions)[0] != numObservations) {
    ext_throwError("num rows in x must match length of y");
  }
  const int numPredictors = INTEGER(dimensions)[1];

  checkOptionalLength(n, numObservations, "length of n must match that of y");
  checkOptionalLength(w, numObservations, "length of w must match that of y");
  checkOptionalLength(offset, numObservations, "length of offset must match that of y");

  const uint32_t numRows = static_cast<uint32_t>(numObservations);
  const uint32_t numCols = static_cast<uint32_t>(numPredictors);
  double* scratch = reinterpret_cast<double*>(
      R_alloc(glm_getDoubleScratchSize(numRows, numCols), sizeof(double)));
  SEXP coefficients = PROTECT(Rf_allocVector(REALSXP, numPredictors));

  glm_fitGeneralizedLinearModel(response, optionalValues(n), numRows, REAL(x), numCols,
                                optionalValues(w), optionalValues(offset), REAL(coefficients), 0, 0,
                                maxIterations, scratch);

  vmaxset(transientMark);
  UNPROTECT(1);
  return coefficients;
}
