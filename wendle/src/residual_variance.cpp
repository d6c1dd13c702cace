/*
 * Turns a guess at sigma into the prior's scale and a starting sigma^2, which each draw then
 * replaces; setPrior comes first, since draw reads the degrees of freedom and scale it stores.
 */
#include "residual_variance.h"

#include <cmath>

namespace wendle {

void ResidualVariance::setPrior(const ChiSquaredPrior& prior, double sigmaEstimate, double range,
                                const std::vector<double>& treeResponse) {
  const std::size_t n = treeResponse.size();
  double sigma = sigmaEstimate / range;
  // The negated test also catches NaN.
  if (!(sigma > 0.0) || !std::isfinite(sigma)) {
    // No usable guess: the response's own spread stands in for it.
    double mean = 0.0, squares = 0.0;
    for (std::size_t i = 0; i < n; ++i) mean += treeResponse[i] / n;
    for (std::size_t i = 0; i < n; ++i)
      squares += (treeResponse[i] - mean) * (treeResponse[i] - mean);
    // A single or constant response has no spread; 0.5 keeps scale_ above zero.
    sigma = n > 1 && squares > 0.0 ? std::sqrt(squares / (n - 1)) : 0.5;
  }
  degreesOfFreedom_ = prior.degreesOfFreedom;
  // Places P(sigma < sigmaEstimate) at the prior's quantile.
  scale_ = sigma * sigma * prior.chiSquaredQuantile / degreesOfFreedom_;
  sigma2_ = sigma * sigma;
}

bool ResidualVariance::draw(double squaredResiduals, double numResiduals, RandomSource& random) {
  // With 3 degrees of freedom, scale_ 0.1 and 10 residuals of squared sum 2, this draws 2.3 /
  // chi^2(13).
  double degreesOfFreedom = degreesOfFreedom_, scale = degreesOfFreedom_ * scale_;
  if (numResiduals > 0) {
    degreesOfFreedom += numResiduals;
    scale += squaredResiduals;
  }
  sigma2_ = scale / random.chiSquared(degreesOfFreedom);
  return sigma2_ > 0.0 && std::isfinite(sigma2_);
}

}  // namespace wendle
