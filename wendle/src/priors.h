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

static_assert(sizeof(CGMPrior) == WENDLE_CGM_PRIOR_STORAGE_SIZE, "CGM prior storage");
static_assert(sizeof(NormalPrior) == WENDLE_NORMAL_PRIOR_STORAGE_SIZE, "normal prior storage");
static_assert(sizeof(ChiSquaredPrior) == WENDLE_CHI_SQUARED_PRIOR_STORAGE_SIZE,
              "chi-squared prior storage");

#endif
