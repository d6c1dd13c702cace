#ifndef GLM_H
#define GLM_H

// Binomial generalized linear model with the probit link, fitted by
// iteratively reweighted least squares.

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "ext_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Doubles of working memory that one fit needs: n * (p + 10) + p * (p + 3).
EXT_EXPORT size_t glm_getDoubleScratchSize(uint32_t numObservations, uint32_t numPredictors);

// Fits the model and writes the p coefficients. numTrials, weights and offset
// may be NULL (one Bernoulli trial each, weights 1, offset 0); without trials
// y holds fractions, with them counts of successes. family and link must both
// be 0 (binomial, probit). maxIterations bounds the iterations and the step
// halvings within one of them. scratch holds glm_getDoubleScratchSize doubles
// and may be reused by the next fit without clearing; NULL makes the fit
// allocate its own. With the caller's scratch a fit allocates nothing unless
// a nearly rank-deficient design sends a step to the pivoted QR.
//
// As R's probit link does, the means are computed from the linear predictor
// held within -qnorm(2^-52) (about 8.13) of zero, so that separated data
// converge; a fit that ends
// with means within 10 * 2^-52 of 0 or 1 warns, through ext_issueWarning,
// "fitted probabilities numerically 0 or 1 occurred".
//
// Failures are raised through ext_throwError, which does not return. When the
// least-squares step finds no usable column the fit prints why and returns
// the last accepted coefficients. Concurrent fits are safe when each has its
// own coefficients and scratch.
EXT_EXPORT void glm_fitGeneralizedLinearModel(const double* y, const double* numTrials,
                                              uint32_t numObservations, const double* X,
                                              uint32_t numPredictors, const double* weights,
                                              const double* offset, double* coefficients,
                                              int family, int link, uint32_t maxIterations,
                                              double* scratch);
// The same fit; *converged (when not NULL) tells whether the deviance
// settled, as glm.fit's converged does, before maxIterations ran out.
EXT_EXPORT void glm_fitGeneralizedLinearModelReportingConvergence(
    const double* y, const double* numTrials, uint32_t numObservations, const double* X,
    uint32_t numPredictors, const double* weights, const double* offset, double* coefficients,
    int family, int link, uint32_t maxIterations, double* scratch, bool* converged);

#ifdef __cplusplus
}
#endif

#endif
