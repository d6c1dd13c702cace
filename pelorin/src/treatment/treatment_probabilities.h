#ifndef PELORIN_TREATMENT_TREATMENT_PROBABILITIES_H
#define PELORIN_TREATMENT_TREATMENT_PROBABILITIES_H

#include <cmath>
#include <cstdint>

namespace norvel {

// The standard normal distribution function by the complementary error
// function: within 2.3e-16 of R's pnorm() everywhere (relatively within 2e-13
// far in the lower tail), at a quarter of its cost. Safe on workers.
inline double normalDistribution(double x) {
  return 0.5 * std::erfc(-x * 0.70710678118654752440);
}

// Turns probit-scale linear predictors into the probabilities of the treatment
// each observation received: Phi(eta_i) given U = 0 and Phi(eta_i + zetaZ) given
// U = 1 when z_i is exactly 1, their complements otherwise (so a missing z
// counts as untreated). linearPredictors may be probabilitiesGivenU0 itself.
void convertLinearPredictorsToTreatmentProbabilities(const double* linearPredictors,
                                                     const double* z, std::uint32_t numObservations,
                                                     double zetaZ, double* probabilitiesGivenU0,
                                                     double* probabilitiesGivenU1);

// The same for the linear predictors design * coefficients of a probit model
// (design n x k, column-major); the offset is not part of them.
void computeProbitTreatmentProbabilities(const double* design, std::uint32_t numObservations,
                                         std::uint32_t numColumns, const double* coefficients,
                                         const double* z, double zetaZ,
                                         double* probabilitiesGivenU0,
                                         double* probabilitiesGivenU1);

}  // namespace norvel

#endif
