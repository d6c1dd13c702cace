#ifndef PELORIN_GLM_PROBIT_REFIT_H
#define PELORIN_GLM_PROBIT_REFIT_H

#include <cstdint>
#include <vector>

namespace glm {

// The probit fit of one 0/1 response on one design, refitted under offsets
// that change from fit to fit. The first fit starts from the GLM's own
// starting means; every later one from the coefficients of the fit before,
// as glm.fit() does with start = them: near the new solution, it takes fewer
// steps to the same convergence test. Fits report failures and warnings as
// glm_fitGeneralizedLinearModel does, and a fit after a failure starts afresh.
// X (n x p, column-major), y and the prior weights (null for all 1) must
// outlive the object; every fit reads the weights as they are then. It holds
// about ten doubles per observation.
class ProbitRefit {
 public:
  ProbitRefit(const double* y, const double* X, std::uint32_t numObservations,
              std::uint32_t numPredictors, std::uint32_t maxIterations,
              const double* weights = nullptr);

  void fit(const double* offset);

  // Zero before the first fit.
  const double* coefficients() const { return coefficients_.data(); }
  // X times the coefficients, once a fit has ended, and that fit's offset.
  const double* designProduct() const;
  const double* offset() const;
  // The means and linear predictors (design product plus offset) at the
  // coefficients, or null where the last fit did not compute them there (the
  // first fit may end at the starting means). Each mean is the normal
  // distribution function at the linear predictor held within the link's
  // bound (about 8.13), to within a few units in the last place.
  const double* means() const;
  const double* linearPredictors() const;

 private:
  const double* y_;
  const double* X_;
  const double* weights_;
  std::uint32_t numObservations_;
  std::uint32_t numPredictors_;
  std::uint32_t maxIterations_;
  bool isWarm_ = false;
  bool meansAreCurrent_ = false;
  std::vector<double> coefficients_;
  std::vector<double> startingCoefficients_;  // of the fit under way
  // The fit's workspace, which keeps its state between fits. It holds only a
  // block of the weighted design's rows until a step by the QR needs them all.
  std::vector<double> scratch_;
};

}  // namespace glm

#endif
