/*
 * Declares, with C linkage so that their names stay unmangled, the entry points that take and
 * return R objects. Each definition must keep the argument number and order given here, since
 * .Call passes arguments by position.
 */
#ifndef PELORIN_HOST_ROUTINES_H
#define PELORIN_HOST_ROUTINES_H

#include <Rinternals.h>

// The routines that the package's R code reaches through .Call.
extern "C" {
SEXP pelorin_fitSensitivityAnalysis(SEXP y, SEXP z, SEXP x, SEXP x_test, SEXP zetaY, SEXP zetaZ,
                                    SEXP confounderProbability, SEXP estimand, SEXP treatmentModel,
                                    SEXP iterationControl, SEXP verbose);
SEXP pelorin_fitSensitivityChains(SEXP y, SEXP z, SEXP x, SEXP x_test, SEXP cellZetaY,
                                  SEXP cellZetaZ, SEXP confounderProbability, SEXP estimand,
                                  SEXP treatmentModel, SEXP control, SEXP chains);
SEXP pelorin_guessNumCores();
SEXP pelorin_glmFit(SEXP y, SEXP n, SEXP x, SEXP w, SEXP offset);
}

#endif
