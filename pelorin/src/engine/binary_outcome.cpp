/*
 * Does the probability arithmetic of a 0/1 outcome under the probit link, keeping no state between
 * calls. The centre goes into the outcome fit's offset. At each iteration the fit's values and the
 * treatment probabilities become P(U = 1), from which drawConfounder takes the next U. After a
 * piece, its kept fits and the U recorded with them become risk differences, so both must come
 * from the same iteration.
 */
#include "engine/binary_outcome.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <Rmath.h>

#include "engine/analysis.h"

namespace norvel {
namespace {

// log P(Y = y | latent index eta) under the probit link.
double logBernoulliProbit(double y, double eta) {
  // For y = 0 the upper tail is asked for directly, since 1 - Phi(eta) would round to 0 at a large
  // eta and its log would be infinite.
  return Rf_pnorm5(eta, 0.0, 1.0, y == 1.0 ? 1 : 0, 1);
}

double standardNormalCdf(double value) {
  return Rf_pnorm5(value, 0.0, 1.0, 1, 0);
}

// The mean risk of copies of which a share u have U = 1: Phi(eta + zetaY) for
// those, Phi(eta) for the others.
double mixedRisk(double eta, double zetaY, double u) {
  // Averages risks, not indices: eta = 0, zetaY = 1, u = 0.25 give 0.75 * 0.5 + 0.25 * 0.841 =
  // 0.585, while Phi(0.25) is 0.599.
  return (1.0 - u) * standardNormalCdf(eta) + u * standardNormalCdf(eta + zetaY);
}

}  // namespace

double binaryOutcomeCentre(const double* y, const double* caseWeights,
                           std::uint32_t numObservations) {
  double sum = 0.0;
  double n = numObservations;
  if (caseWeights != nullptr) {
    n = 0.0;
    for (std::uint32_t i = 0; i < numObservations; ++i) {
      sum += caseWeights[i] * y[i];
      n += caseWeights[i];
    }
  } else {
    for (std::uint32_t i = 0; i < numObservations; ++i) sum += y[i];
  }
  // With n = 9, outcomes all 0 give 0.1 and all 1 give 0.9, where qnorm of 0 or 1 would be
  // infinite.
  const double mean = std::min(std::max(sum / n, 1.0 / (n + 1.0)), n / (n + 1.0));
  return Rf_qnorm5(mean, 0.0, 1.0, 1, 0);
}

void computeBinaryConfounderProbabilities(const double* y, const double* fits,
                                          const double* confounder, std::uint32_t numObservations,
                                          double zetaY, double theta, const double* p0,
                                          const double* p1, double* probabilities) {
  const double logTheta = std::log(theta);
  const double logOneMinusTheta = std::log1p(-theta);
  for (std::uint32_t i = 0; i < numObservations; ++i) {
    // Back to the index with U = 0: a fit of 0.8 with zetaY = 0.5 and U = 1 gives f = 0.3.
    const double f = confounder != nullptr ? fits[i] - zetaY * confounder[i] : fits[i];
    // A p1 of 0 makes logA minus infinity and the probability exactly 0, provided logB is finite.
    const double logA = logTheta + logBernoulliProbit(y[i], f + zetaY) + std::log(p1[i]);
    const double logB = logOneMinusTheta + logBernoulliProbit(y[i], f) + std::log(p0[i]);
    // a / (a + b); when both are 0 the difference is NaN, which leaves U at 0
    // as a missing probability does for a continuous outcome.
    probabilities[i] = 1.0 / (1.0 + std::exp(logB - logA));
  }
}

void computeBinaryEstimandDraws(std::uint32_t numSims, const AnalysisData& data,
                                const double* trainingFits, const double* testFits,
                                const double* keptConfounder, double zetaY, const double* weights,
                                double* draws, double* treatedMeans, double* controlMeans) {
  const std::uint32_t n = data.numObservations;
  const std::size_t testBlock = data.numTestObservations;
  for (std::uint32_t s = 0; s < numSims; ++s) {
    const double* fitted = trainingFits + static_cast<std::size_t>(s) * n;
    const double* counterfactual = testFits + s * testBlock;
    const double* u = keptConfounder + static_cast<std::size_t>(s) * n;
    const double* w =
        weights != nullptr ? weights + static_cast<std::size_t>(s) * data.numCovered : nullptr;
    double treatedSum = 0.0;
    double controlSum = 0.0;
    for (std::uint32_t j = 0; j < data.numCovered; ++j) {
      const std::uint32_t i = data.covered[j];
      const bool treated = data.z[i] == 1.0;
      double observed, other;
      if (data.caseWeights == nullptr) {
        observed = standardNormalCdf(fitted[i]);
        // The fitted value has zetaY * u in it from the offset; the test fit has only the centre,
        // so the shift is added here.
        other = standardNormalCdf(counterfactual[j] + zetaY * u[i]);
      } else {
        // The row's copies: a share u[i] with U = 1, the rest with U = 0;
        // the fit's offset is theirs.
        observed = mixedRisk(fitted[i], zetaY, u[i]);
        other = mixedRisk(counterfactual[j], zetaY, u[i]);
      }
      const double weight = w != nullptr ? w[j] : 1.0;
      treatedSum += weight * (treated ? observed : other);
      controlSum += weight * (treated ? other : observed);
    }
    // drawEstimandWeights has already scaled each draw's weights to sum to 1; unweighted sums
    // still need dividing by the count.
    const double total = w != nullptr ? 1.0 : data.numCovered;
    const double treatedMean = treatedSum / total;
    const double controlMean = controlSum / total;
    draws[s] = treatedMean - controlMean;
    if (treatedMeans != nullptr) treatedMeans[s] = treatedMean;
    if (controlMeans != nullptr) controlMeans[s] = controlMean;
  }
}

}  // namespace norvel
