#ifndef PELORIN_GLM_PROBIT_REFIT_H
#define PELORIN_GLM_PROBIT_REFIT_H

#include <cstdint>
#include <vector>

namespace glm {

// Within it the GLM's means are the normal distribution function at the
// linear predictor, to a few units in the last place; beyond it (up to about
// 8.13) they are held at the link's bound.
constexpr double reusableMeanBound = 8.0;

// The probit fit of one 0/1 response on one design, refitted under offsets
// that change from fit to fit. The first fit starts from the GLM's own
// starting means; every later one from the coefficients of the fit before,
// as glm.fit() does with start = them: near the new solution, it takes fewer
// steps to the same convergence test. Fits report failures and warnings as
// glm_fitGeneralizedLinearModel does, and a fit after a failure starts afresh.
//
// With numNewtonSteps above zero, every fit after the first takes that many
// steps of the iteration from the coefficients before it, without a
// convergence test: where the offset moves the solution only a little, one
// step lands close to it at a fraction of the cost. A step that the normal
// equations cannot take (a design close to rank-deficient, an observation
// without weight) makes that fit a full one.
//
// X (n x p, column-major), y and the prior weights (null for all 1) must
// outlive the object; every fit reads the weights as they are then. It holds
// about ten doubles per observation.
class ProbitRefit {
 public:
  ProbitRefit(const double* y, const double* X, std::uint32_t numObservations,
              std::uint32_t numPredictors, std::uint32_t maxIterations,
              const double* weights = nullptr, std::uint32_t numNewtonSteps = 0);

  // knownMeans, when not null, holds the normal distribution function at the
  // linear predictors of the coefficients so far under this offset, NaN where
  // the caller does not know it; the fit takes those within
  // reusableMeanBound and computes the rest.
  void fit(const double* offset, const double* knownMeans = nullptr);

  // Whether a fit has ended normally, so that the next one starts from its
  // coefficients.
  bool hasFit() const { return isWarm_; }
  // Zero before the first fit.
  const double* coefficients() const { return coefficients_.data(); }
  // X times the coefficients, once a fit has ended.
  const double* designProduct() const;

 private:
  const double* y_;
  const double* X_;
  const double* weights_;
  std::uint32_t numObservations_;
  std::uint32_t numPredictors_;
  std::uint32_t maxIterations_;
  std::uint32_t numNewtonSteps_;
  bool isWarm_ = false;
  bool unitBernoulli_ = false;  // of the responses and weights, found by the last cold fit
  std::vector<double> coefficients_;
  std::vector<double> startingCoefficients_;  // of the fit under way
  // The fit's workspace, which keeps its state between fits. It holds only a
  // block of the weighted design's rows until a step by the QR needs them all.
  std::vector<double> scratch_;
};

}  // namespace glm

#endif
