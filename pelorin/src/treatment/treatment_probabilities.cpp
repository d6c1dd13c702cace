/*
 * Turns probit linear predictors into normal probabilities given U = 0 and U = 1, and from them
 * the probability of the treatment each row received. There are two routes: one evaluates Phi for
 * both values of U and complements the rows that are not treated, the other flips the argument's
 * sign before Phi is taken. Results go into the caller's arrays and nothing is kept between calls.
 * Since an output may overlay an input, the order of the writes matters throughout.
 */
#include "treatment/treatment_probabilities.h"

#include <algorithm>

#include <ext_linalg.h>

#include "glm/lanes.h"
#include "glm/vector_math.h"

namespace norvel {

void computeNormalDistributionsGivenU(const double* eta, std::uint32_t numObservations,
                                      double zetaZ, double* givenU0, double* givenU1) {
  // Without a shift both arguments are equal, so one evaluation serves both outputs.
  if (zetaZ == 0.0) {
    glm::normalDistributions(eta, numObservations, givenU0);
    std::copy(givenU0, givenU0 + numObservations, givenU1);
    return;
  }
  // The shifted arguments are stored before givenU0 is written, because eta may be that array.
  // Both loops share i: with 4 lanes and 10 rows, the lanes take rows 0 to 7 and the scalar loop
  // rows 8 and 9.
  std::uint32_t i = 0;
#ifdef PELORIN_GLM_LANES
  for (; i + glm::numLanes <= numObservations; i += glm::numLanes)
    glm::storeLanes(glm::loadLanes(eta + i) + zetaZ, givenU1 + i);
#endif
  for (; i < numObservations; ++i) givenU1[i] = eta[i] + zetaZ;
  glm::normalDistributions(eta, numObservations, givenU0);
  glm::normalDistributions(givenU1, numObservations, givenU1);
}

void selectReceivedTreatment(const double* z, std::uint32_t numObservations, const double* givenU0,
                             const double* givenU1, double* probabilitiesGivenU0,
                             double* probabilitiesGivenU1) {
  std::uint32_t i = 0;
#ifdef PELORIN_GLM_LANES
  const glm::Lanes one = glm::broadcastLanes(1.0);
  for (; i + glm::numLanes <= numObservations; i += glm::numLanes) {
    const glm::Lanes treated = glm::loadLanes(z + i);
    // Both inputs are loaded before either store, which lets the outputs overwrite them.
    const glm::Lanes u0 = glm::loadLanes(givenU0 + i), u1 = glm::loadLanes(givenU1 + i);
    glm::storeLanes(treated == one ? u0 : one - u0, probabilitiesGivenU0 + i);
    glm::storeLanes(treated == one ? u1 : one - u1, probabilitiesGivenU1 + i);
  }
#endif
  for (; i < numObservations; ++i) {
    const bool treated = z[i] == 1.0;
    probabilitiesGivenU0[i] = treated ? givenU0[i] : 1.0 - givenU0[i];
    probabilitiesGivenU1[i] = treated ? givenU1[i] : 1.0 - givenU1[i];
  }
}

void computeReceivedTreatmentProbabilities(const double* eta, const double* z,
                                           std::uint32_t numObservations, double zetaZ,
                                           double* givenU0, double* givenU1) {
  for (std::uint32_t i = 0; i < numObservations; ++i) {
    // For a control with eta 0.3 and zetaZ 0.5 the arguments become -0.3 and -0.8. At eta 10 a
    // complement would round to 0, while Phi(-10) is still about 7.6e-24.
    const double sign = z[i] == 1.0 ? 1.0 : -1.0;
    // This goes first: where eta is givenU0, the next statement overwrites eta[i].
    givenU1[i] = sign * (eta[i] + zetaZ);
    givenU0[i] = sign * eta[i];
  }
  glm::normalDistributions(givenU0, numObservations, givenU0);
  if (zetaZ == 0.0)
    std::copy(givenU0, givenU0 + numObservations, givenU1);
  else
    glm::normalDistributions(givenU1, numObservations, givenU1);
}

void convertLinearPredictorsToTreatmentProbabilities(const double* linearPredictors,
                                                     const double* z, std::uint32_t numObservations,
                                                     double zetaZ, double* probabilitiesGivenU0,
                                                     double* probabilitiesGivenU1) {
  computeNormalDistributionsGivenU(linearPredictors, numObservations, zetaZ, probabilitiesGivenU0,
                                   probabilitiesGivenU1);
  selectReceivedTreatment(z, numObservations, probabilitiesGivenU0, probabilitiesGivenU1,
                          probabilitiesGivenU0, probabilitiesGivenU1);
}

void computeProbitTreatmentProbabilities(const double* design, std::uint32_t numObservations,
                                         std::uint32_t numColumns, const double* coefficients,
                                         const double* z, double zetaZ,
                                         double* probabilitiesGivenU0,
                                         double* probabilitiesGivenU1) {
  ext_leftMultiplyMatrixAndVector(design, numObservations, numColumns, coefficients,
                                  probabilitiesGivenU0);
  // The linear predictors sit in probabilitiesGivenU0 and are converted in place, so no temporary
  // vector is needed.
  convertLinearPredictorsToTreatmentProbabilities(probabilitiesGivenU0, z, numObservations, zetaZ,
                                                  probabilitiesGivenU0, probabilitiesGivenU1);
}

}  // namespace norvel
