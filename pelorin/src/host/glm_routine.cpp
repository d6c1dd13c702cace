#include <ext_messages.h>

#include "host/routines.h"

// Placeholder until the IRLS fit lands.
extern "C" SEXP pelorin_glmFit(SEXP, SEXP, SEXP, SEXP, SEXP) {
  ext_throwError("the GLM fit is not available yet");
}
