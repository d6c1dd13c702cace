#ifndef WENDLE_RESIDUAL_VARIANCE_H
#define WENDLE_RESIDUAL_VARIANCE_H

// The variance prior of a continuous response: sigma^2 ~ df scale / chi^2(df)
// on the trees' scale, placed by the caller's guess at sigma, and the draw of
// sigma^2 given the residuals. A binary response keeps the probit's 1.

#include <cstdint>
#include <vector>

#include "priors.h"
#include "random_source.h"

namespace wendle {

class ResidualVariance {
 public:
  // sigmaEstimate on the response's scale, range the trees' unit on it;
  // without a usable guess the spread of treeResponse stands in for it.
  void setPrior(const ChiSquaredPrior& prior, double sigmaEstimate, double range,
                const std::vector<double>& treeResponse);

  double sigma2() const { return sigma2_; }

  // Draws sigma^2 from its full conditional given squaredResiduals, the sum
  // of numResiduals squared residuals (numResiduals 0: from the prior; in
  // weighted fits the weights' sum, each residual counted as that many);
  // false when the draw is not a positive finite number.
  bool draw(double squaredResiduals, double numResiduals, RandomSource& random);

 private:
  double degreesOfFreedom_ = 0.0, scale_ = 0.0;
  double sigma2_ = 1.0;
};

}  // namespace wendle

#endif
