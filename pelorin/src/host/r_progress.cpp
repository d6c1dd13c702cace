#include "host/r_progress.h"

#include <cstdint>

namespace norvel {

namespace {

void callProgressFunction(void* data, std::uint32_t cellsDone, std::uint32_t totalCells,
                          double elapsedSeconds, bool finished) {
  SEXP call = PROTECT(Rf_allocVector(LANGSXP, 5));
  SETCAR(call, static_cast<SEXP>(data));
  SEXP argument = CDR(call);
  SETCAR(argument, Rf_ScalarReal(cellsDone));
  argument = CDR(argument);
  SETCAR(argument, Rf_ScalarReal(totalCells));
  argument = CDR(argument);
  SETCAR(argument, Rf_ScalarReal(elapsedSeconds));
  SETCAR(CDR(argument), Rf_ScalarLogical(finished ? TRUE : FALSE));
  int failed = 0;
  R_tryEvalSilent(call, R_GlobalEnv, &failed);
  UNPROTECT(1);
}

}  // namespace

ProgressHook rFunctionProgressHook(SEXP function) {
  return ProgressHook{callProgressFunction, function};
}

}  // namespace norvel
