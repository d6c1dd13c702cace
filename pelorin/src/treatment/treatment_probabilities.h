#ifndef PELORIN_TREATMENT_TREATMENT_PROBABILITIES_H
#define PELORIN_TREATMENT_TREATMENT_PROBABILITIES_H

#include <cstdint>

namespace norvel {

// Turns probit-scale linear predictors into the probabilities of the treatment
// each observation received: Phi(eta_i) given U = 0 and Phi(eta_i + zetaZ) given
// U = 1 when z_i is exactly 1, their complements otherwise (so a missing z
// counts as untreated). linearPredictors may be probabilitiesGivenU0 itself.
// Only R's normal distribution function is called, which is safe on workers.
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
