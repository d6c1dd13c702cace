#ifndef PELORIN_HOST_SENSITIVITY_RESULTS_H
#define PELORIN_HOST_SENSITIVITY_RESULTS_H

// The R objects the two sensitivity routines return, allocated before the
// engine writes its draws into them. Each comes back protected once; the
// caller releases that protection.

#include <cstdint>

#include <Rinternals.h>

#include <norvel_engine.h>

namespace norvel {

// The grid routine's list: "sens.coef", draws of numSims x numZetaY x
// numZetaZ, and "sens.se", numZetaY x numZetaZ; for a binary outcome also
// "sens.mu1" and "sens.mu0", each draw's mean risk under treatment and under
// control, shaped like the draws, from which R builds the ratio scales.
SEXP allocateGridResult(std::uint32_t numSims, R_xlen_t numZetaY, R_xlen_t numZetaZ,
                        OutcomeKind outcome);

// The chains routine's list(chains = ...): per chain, "estimate", "mu1" and
// "mu0", each n.sim x (its number of cells).
SEXP allocateChainResult(SEXP chains);

}  // namespace norvel

#endif
