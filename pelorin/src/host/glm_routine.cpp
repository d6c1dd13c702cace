#include <glm.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include <R_ext/Memory.h>
#include <Rinternals.h>

#include <ext_messages.h>
#include <norvel_messages.h>

#include "host/routines.h"

namespace {

constexpr uint32_t maxIterations = 30;
constexpr std::size_t messageCapacity = 8192;

// The values of a real or integer vector as doubles: a real vector in place,
// an integer one as a transient copy in which NA becomes NaN and, when
// asIndicator is set, every value other than 0 becomes 1.
const double* numericValues(SEXP argument, R_xlen_t length, const char* typeMessage,
                            bool asIndicator = false) {
  if (TYPEOF(argument) == REALSXP) return REAL(argument);
  if (TYPEOF(argument) != INTSXP) ext_throwError("%s", typeMessage);
  const int* values = INTEGER(argument);
  double* copy = reinterpret_cast<double*>(R_alloc(length, sizeof(double)));
  for (R_xlen_t i = 0; i < length; ++i) {
    if (values[i] == NA_INTEGER) {
      copy[i] = NAN;
    } else {
      copy[i] = asIndicator && values[i] != 0 ? 1.0 : static_cast<double>(values[i]);
    }
  }
  return copy;
}

void checkOptionalLength(SEXP argument, R_xlen_t numObservations, const char* message) {
  if (!Rf_isNull(argument) && Rf_xlength(argument) != numObservations)
    ext_throwError("%s", message);
}

bool allFinite(const double* values, R_xlen_t length) {
  for (R_xlen_t i = 0; i < length; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  return true;
}

bool allNonNegative(const double* values, R_xlen_t length) {
  for (R_xlen_t i = 0; i < length; ++i) {
    if (values[i] < 0.0) return false;
  }
  return true;
}

// The per-observation arguments, checked as glm() would check them. The
// response is a fraction in [0, 1], or a count of successes out of the trials.
// Without trials an integer response is an indicator: 0 is a failure and any
// other value a success.
struct Observations {
  const double* response;
  const double* trials;
  const double* weights;
  const double* offset;
};

Observations checkObservations(SEXP y, SEXP n, SEXP w, SEXP offset, R_xlen_t length) {
  Observations observations{};
  observations.response =
      numericValues(y, length, "y must be of type real or integer", Rf_isNull(n));
  if (!allFinite(observations.response, length)) {
    ext_throwError("y must not contain NA, NaN or infinite values");
  }
  if (!Rf_isNull(n)) {
    observations.trials = numericValues(n, length, "n must be of type real or integer");
    if (!allFinite(observations.trials, length) || !allNonNegative(observations.trials, length)) {
      ext_throwError("n must be finite and non-negative");
    }
  }
  for (R_xlen_t i = 0; i < length; ++i) {
    const double upper = observations.trials != nullptr ? observations.trials[i] : 1.0;
    if (observations.response[i] < 0.0 || observations.response[i] > upper) {
      ext_throwError(observations.trials != nullptr ? "y values must be 0 <= y <= n"
                                                    : "y values must be 0 <= y <= 1");
    }
  }
  if (!Rf_isNull(w)) {
    observations.weights = numericValues(w, length, "w must be of type real or integer");
    if (!allFinite(observations.weights, length) || !allNonNegative(observations.weights, length)) {
      ext_throwError("w must be finite and non-negative");
    }
  }
  if (!Rf_isNull(offset)) {
    observations.offset = numericValues(offset, length, "offset must be of type real or integer");
    if (!allFinite(observations.offset, length)) {
      ext_throwError("offset must not contain NA, NaN or infinite values");
    }
  }
  return observations;
}

// What the fit reported, copied out of the collector so that no C++ object
// is alive when R's error or warning unwinds.
struct FitReport {
  char error[messageCapacity];
  char warning[messageCapacity];
  bool converged;
};

void copyText(const std::string& text, char* buffer) {
  const std::size_t length = text.size() < messageCapacity ? text.size() : messageCapacity - 1;
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

// Runs the fit with its messages collected. A least-squares step that finds
// nothing to fit prints why and leaves the coefficients at zero, which its
// caller inside an analysis may carry on from; for a caller from R, who asked
// for these coefficients, it is an error.
void runFit(const Observations& observations, uint32_t numRows, const double* x, uint32_t numCols,
            double* coefficients, double* scratch, FitReport* report) {
  norvel::CollectedMessages collected;
  try {
    norvel::ScopedMessageRedirect redirect(&collected);
    glm_fitGeneralizedLinearModelReportingConvergence(
        observations.response, observations.trials, numRows, x, numCols, observations.weights,
        observations.offset, coefficients, 0, 0, maxIterations, scratch, &report->converged);
  } catch (const norvel::RedirectedError&) {
  }
  copyText(collected.hasError ? collected.error : collected.console, report->error);
  copyText(collected.warnings, report->warning);
}

}  // namespace

// The integer copies, the scratch block and the report come from R's transient
// allocator: R reclaims them if an error is raised, and vmaxset releases them
// on the normal way out.
extern "C" SEXP pelorin_glmFit(SEXP y, SEXP n, SEXP x, SEXP w, SEXP offset) {
  const void* transientMark = vmaxget();
  const R_xlen_t numObservations = Rf_xlength(y);
  if (TYPEOF(y) != REALSXP && TYPEOF(y) != INTSXP) {
    ext_throwError("y must be of type real or integer");
  }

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

  const Observations observations = checkObservations(y, n, w, offset, numObservations);
  if (!allFinite(REAL(x), Rf_xlength(x))) {
    ext_throwError("x must not contain NA, NaN or infinite values");
  }

  const uint32_t numRows = static_cast<uint32_t>(numObservations);
  const uint32_t numCols = static_cast<uint32_t>(numPredictors);
  double* scratch = reinterpret_cast<double*>(
      R_alloc(glm_getDoubleScratchSize(numRows, numCols), sizeof(double)));
  FitReport* report = reinterpret_cast<FitReport*>(R_alloc(1, sizeof(FitReport)));
  report->converged = true;
  SEXP coefficients = PROTECT(Rf_allocVector(REALSXP, numPredictors));

  runFit(observations, numRows, REAL(x), numCols, REAL(coefficients), scratch, report);
  if (report->error[0] != '\0') Rf_error("%s", report->error);
  // In glm.fit's order: convergence first, then the fitted probabilities.
  if (!report->converged) {
    Rf_warning("algorithm did not converge in %d iterations", static_cast<int>(maxIterations));
  }
  if (report->warning[0] != '\0') Rf_warning("%s", report->warning);

  vmaxset(transientMark);
  UNPROTECT(1);
  return coefficients;
}
