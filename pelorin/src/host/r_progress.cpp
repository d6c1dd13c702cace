#include "host/r_progress.h"

#include <cstdint>

namespace norvel {

namespace {

struct ProgressCall {
  SEXP function;
  std::uint32_t cellsDone;
  std::uint32_t totalCells;
  double elapsedSeconds;
  bool finished;
};

SEXP evaluateProgressCall(void* data) {
  const ProgressCall& progress = *static_cast<ProgressCall*>(data);
  SEXP call = PROTECT(Rf_allocVector(LANGSXP, 5));
  SETCAR(call, progress.function);
  SEXP argument = CDR(call);
  SETCAR(argument, Rf_ScalarReal(progress.cellsDone));
  argument = CDR(argument);
  SETCAR(argument, Rf_ScalarReal(progress.totalCells));
  argument = CDR(argument);
  SETCAR(argument, Rf_ScalarReal(progress.elapsedSeconds));
  SETCAR(CDR(argument), Rf_ScalarLogical(progress.finished ? TRUE : FALSE));
  SEXP value = Rf_eval(call, R_GlobalEnv);
  UNPROTECT(1);
  return value;
}

SEXP ignoreCondition(SEXP, void*) {
  return R_NilValue;
}

// The function runs under R's own condition handling, so that the calling
// handlers around the routine (a progress handler's, a future's relay) hear
// what it signals. An error or an interrupt in it is caught here, so that
// no jump crosses the engine's frames; an interrupt caught here is lost, and
// the next Ctrl-C stops the analysis. A function that returns TRUE asks for
// the analysis to stop as Ctrl-C stops it, at the engine's next look.
bool callProgressFunction(void* data, std::uint32_t cellsDone, std::uint32_t totalCells,
                          double elapsedSeconds, bool finished) {
  ProgressCall progress{static_cast<SEXP>(data), cellsDone, totalCells, elapsedSeconds, finished};
  SEXP caught = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(caught, 0, Rf_mkChar("error"));
  SET_STRING_ELT(caught, 1, Rf_mkChar("interrupt"));
  SEXP answer = R_tryCatch(evaluateProgressCall, &progress, caught, ignoreCondition, nullptr,
                           nullptr, nullptr);
  const bool stop = TYPEOF(answer) == LGLSXP && XLENGTH(answer) == 1 && LOGICAL(answer)[0] == TRUE;
  UNPROTECT(1);
  return stop;
}

}  // namespace

ProgressHook rFunctionProgressHook(SEXP function) {
  return ProgressHook{callProgressFunction, function};
}

}  // namespace norvel
