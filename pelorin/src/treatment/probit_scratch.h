#ifndef PELORIN_TREATMENT_PROBIT_SCRATCH_H
#define PELORIN_TREATMENT_PROBIT_SCRATCH_H

#include <cstdint>
#include <vector>

#include <norvel_treatment.h>

namespace norvel {

// The per-thread state of the Bayesian probit model. Beta, the latent values
// and the mixing scale carry over from cell to cell of the thread's run.
struct ProbitScratch {
  ProbitScratch(ext_rng_t* rng, const double* design, const double* z, const double* weights,
                std::uint32_t numObservations, std::uint32_t numColumns, bool keepsCrossproduct)
      : rng(rng),
        design(design),
        z(z),
        weights(weights),
        numObservations(numObservations),
        numColumns(numColumns),
        latentVariables(numObservations),
        coefficients(numColumns, 0.0),
        linearPredictors(numObservations, 0.0),
        receivedGivenU0(numObservations),
        receivedGivenU1(numObservations),
        posteriorFactor(static_cast<std::size_t>(numColumns) * numColumns),
        crossproduct(keepsCrossproduct ? posteriorFactor.size() : 0),
        weightedDesign(weights != nullptr ? static_cast<std::size_t>(numObservations) * numColumns
                                          : 0) {}

  ext_rng_t* rng;
  const double* design;  // n x k, [1, x]
  const double* z;
  // Whole case weights, or null: a row of weight w is w copies, each with its
  // own latent value.
  const double* weights;
  std::uint32_t numObservations;
  std::uint32_t numColumns;
  // Between updateLatentVariables and the next fit these include the offset;
  // a weighted row's is the mean of its copies'.
  std::vector<double> latentVariables;
  std::vector<double> coefficients;
  // X beta, which both the probabilities and the latent step need.
  std::vector<double> linearPredictors;
  // The probabilities of each row's treatment given U = 0 and U = 1 at
  // probabilitiesZetaZ, from the last getConditionalProbabilities, while
  // probabilitiesHold. The latent step takes each row's truncation from them
  // instead of computing it again, and writes those tails over the first,
  // so they hold until then, or until the next fit.
  std::vector<double> receivedGivenU0, receivedGivenU1;
  double probabilitiesZetaZ = 0.0;
  bool probabilitiesHold = false;
  double scaleMixing = 1.0;
  // Upper Cholesky factor R of X'X + P, R'R = X'X + P.
  std::vector<double> posteriorFactor;
  // Upper triangle of X'WX; kept only when the prior changes at every fit.
  std::vector<double> crossproduct;
  // W X, each row times its weight; empty when unweighted.
  std::vector<double> weightedDesign;
  // Each row's copies with U = 1 (setConfoundedCopies), whose latent values
  // centre on X beta + zetaZ, the others' on X beta; null: every copy on X beta
  // plus the offset.
  const double* copiesWithConfounder = nullptr;
  double zetaZ = 0.0;
};

}  // namespace norvel

#endif
