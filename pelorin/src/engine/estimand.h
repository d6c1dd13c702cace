#ifndef PELORIN_ENGINE_ESTIMAND_H
#define PELORIN_ENGINE_ESTIMAND_H

// Which observations an estimand averages over: every one for the ATE, the
// treated (z = 1) for the ATT, the controls (z = 0) for the ATC. The test rows
// of an analysis are the covered observations' rows, in observation order.

#include <cstdint>
#include <vector>

#include <norvel_engine.h>

namespace norvel {

inline bool estimandCovers(EstimandType estimand, double treatment) {
  switch (estimand) {
    case EstimandType::ATT:
      return treatment == 1.0;
    case EstimandType::ATC:
      return treatment == 0.0;
    case EstimandType::ATE:
      break;
  }
  return true;
}

// The covered observations' indices, in observation order: the j-th of them
// is the observation of test row j.
inline std::vector<std::uint32_t> coveredObservations(EstimandType estimand, const double* z,
                                                      std::uint32_t numObservations) {
  std::vector<std::uint32_t> covered;
  for (std::uint32_t i = 0; i < numObservations; ++i) {
    if (estimandCovers(estimand, z[i])) covered.push_back(i);
  }
  return covered;
}

}  // namespace norvel

#endif
