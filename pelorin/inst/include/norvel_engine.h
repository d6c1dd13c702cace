#ifndef NORVEL_ENGINE_H
#define NORVEL_ENGINE_H

// The sensitivity analysis: for every cell (zetaY, zetaZ) of a grid, a Gibbs
// sampler that alternates between the treatment model with offset zetaZ * U,
// a draw of the unobserved binary confounder U and a BART fit of the outcome
// to y - zetaY * U, and that reports posterior draws of a treatment effect.

#include <cstdint>

#include "ext_export.h"
#include "norvel_treatment.h"

namespace norvel {

// Which observations the treatment effect averages over.
enum class EstimandType : std::uint32_t {
  ATE = 0,  // all of them
  ATT = 1,  // the treated, z = 1
  ATC = 2   // the controls, z = 0
};

// Runs the analysis on R's thread, with R's random-number state loaded
// (GetRNGstate). Matrices are column-major. x (n x p) may be null when p = 0.
// x_test holds the rows of [x, z] of the observations the estimand covers, in
// observation order, with the treatment flipped: n rows for ATE, one per
// treated observation for ATT, one per control for ATC; the caller checks
// that. The cell in grid row i (zetaY[i]) and column j (zetaZ[j]) has output
// index c = i + j * numZetaY: its numSims draws start at element c * numSims
// of sensitivityCoefficients and their standard deviation is element c of
// sensitivityStandardErrors. Cells are spread over at most numThreads threads.
//
// An error of any cell, or a user interrupt, stops every run; once all threads
// have finished and everything is released, the text printed meanwhile reaches
// R's console and the first error (or the interrupt) is raised in R.
EXT_EXPORT void fitSensitivityAnalysis(
    const double* y, const double* z, const double* x, std::uint32_t numObservations,
    std::uint32_t numPredictors, const double* x_test, std::uint32_t numTestObservations,
    const double* zetaY, const double* zetaZ, std::uint32_t numZetaY, std::uint32_t numZetaZ,
    double confounderProbability, EstimandType estimand, const TreatmentModel& treatmentModel,
    std::uint32_t numSims, std::uint32_t numInitialBurnIn, std::uint32_t numCellBurnIn,
    std::uint32_t numThin, std::uint32_t numThreads, double* sensitivityCoefficients,
    double* sensitivityStandardErrors, bool verbose);

}  // namespace norvel

#endif
