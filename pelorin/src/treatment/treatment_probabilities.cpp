#include "treatment/treatment_probabilities.h"

#include <ext_linalg.h>

namespace norvel {

void convertLinearPredictorsToTreatmentProbabilities(const double* linearPredictors,
                                                     const double* z, std::uint32_t numObservations,
                                                     double zetaZ, double* probabilitiesGivenU0,
                                                     double* probabilitiesGivenU1) {
  for (std::uint32_t i = 0; i < numObservations; ++i) {
    double eta = linearPredictors[i];
    double givenU0 = normalDistribution(eta);
    double givenU1 = normalDistribution(eta + zetaZ);
    if (z[i] != 1.0) {
      givenU0 = 1.0 - givenU0;
      givenU1 = 1.0 - givenU1;
    }
    probabilitiesGivenU0[i] = givenU0;
    probabilitiesGivenU1[i] = givenU1;
  }
}

void computeProbitTreatmentProbabilities(const double* design, std::uint32_t numObservations,
                                         std::uint32_t numColumns, const double* coefficients,
                                         const double* z, double zetaZ,
                                         double* probabilitiesGivenU0,
                                         double* probabilitiesGivenU1) {
  ext_leftMultiplyMatrixAndVector(design, numObservations, numColumns, coefficients,
                                  probabilitiesGivenU0);
  convertLinearPredictorsToTreatmentProbabilities(probabilitiesGivenU0, z, numObservations, zetaZ,
                                                  probabilitiesGivenU0, probabilitiesGivenU1);
}

}  // namespace norvel
