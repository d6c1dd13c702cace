#ifndef PELORIN_TREATMENT_TREATMENT_PROBABILITIES_H
#define PELORIN_TREATMENT_TREATMENT_PROBABILITIES_H

#include <cstdint>

namespace norvel {

// Phi(eta_i) into givenU0 and Phi(eta_i + zetaZ) into givenU1, over whole
// vectors (glm/vector_math.h): within 2.3e-16 of R's pnorm(). eta may be
// givenU0 itself. Safe on workers.
void computeNormalDistributionsGivenU(const double* eta, std::uint32_t numObservations,
                                      double zetaZ, double* givenU0, double* givenU1);

// The probabilities of the treatment each observation received from those of
// treatment given U = 0 and U = 1: themselves where z_i is exactly 1, their
// complements otherwise (so a missing z counts as untreated). The outputs may
// be the inputs.
void selectReceivedTreatment(const double* z, std::uint32_t numObservations, const double* givenU0,
                             const double* givenU1, double* probabilitiesGivenU0,
                             double* probabilitiesGivenU1);

// The probabilities of the treatment each observation received given U = 0
// and U = 1, as convertLinearPredictorsToTreatmentProbabilities gives them,
// but a control's taken as Phi(-eta_i) and Phi(-eta_i - zetaZ) rather than
// as complements, so that they keep their precision far in the tail: exactly
// what normalDistributions gives for the negated arguments. eta may be
// givenU0 itself.
void computeReceivedTreatmentProbabilities(const double* eta, const double* z,
                                           std::uint32_t numObservations, double zetaZ,
                                           double* givenU0, double* givenU1);

// Turns probit-scale linear predictors into the probabilities of the treatment
// each observation received: Phi(eta_i) given U = 0 and Phi(eta_i + zetaZ)
// given U = 1, as selectReceivedTreatment gives them. linearPredictors may be
// probabilitiesGivenU0 itself.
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
