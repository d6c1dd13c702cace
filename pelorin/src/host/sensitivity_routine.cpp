#include <ext_messages.h>

#include "host/routines.h"

// The sampling engine is not wired in yet.
extern "C" SEXP pelorin_fitSensitivityAnalysis(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                               SEXP, SEXP) {
  ext_throwError("the sensitivity analysis is not available yet");
}
