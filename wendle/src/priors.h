#ifndef WENDLE_PRIORS_H
#define WENDLE_PRIORS_H

#include <cstdint>

#include "wendle.h"

// The priors as they sit in caller storage; sizes are fixed by the public header.

struct CGMPrior {
  double base;   // P(the root splits)
  double power;  // decay of the split probability with depth
  std::uint32_t minObservationsPerLeaf;
  std::uint32_t reserved;
};

struct NormalPrior {
  double k;
  double leafSd;  // on the scale the trees fit
};

struct ChiSquaredPrior {
  double degreesOfFreedom;
  double quantile;
  double chiSquaredQuantile;  // the (1 - quantile) quantile of chi-squared(degreesOfFreedom)
};

namespace wendle {

// A weighted fit's observations stand for their weight in copies, so its
// leaves hold at least minObservationsPerLeaf in weight; the slack forgives
// sums of fractional weights that round just below a whole number.
inline double minLeafWeight(std::uint32_t minObservationsPerLeaf) {
  return minObservationsPerLeaf * (1.0 - 1e-9);
}

}  // namespace wendle

static_assert(sizeof(CGMPrior) == WENDLE_CGM_PRIOR_STORAGE_SIZE, "CGM prior storage");
static_assert(sizeof(NormalPrior) == WENDLE_NORMAL_PRIOR_STORAGE_SIZE, "normal prior storage");
static_assert(sizeof(ChiSquaredPrior) == WENDLE_CHI_SQUARED_PRIOR_STORAGE_SIZE,
              "chi-squared prior storage");

#endif
