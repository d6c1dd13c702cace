#include "cut_points.h"

#include <algorithm>

namespace wendle {

namespace {

constexpr std::uint32_t defaultMaxNumCuts = 100;
constexpr std::uint32_t largestMaxNumCuts = 65535;  // bins must fit a Bin

std::vector<double> cutsOf(std::vector<double> values, std::uint32_t maxCuts, bool useQuantiles) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  std::vector<double> cuts;
  if (values.size() < 2 || maxCuts == 0) return cuts;
  const std::size_t numGaps = values.size() - 1;
  if (numGaps <= maxCuts) {
    // Few distinct values: every gap between neighbours is a cut.
    for (std::size_t i = 0; i < numGaps; ++i) cuts.push_back(0.5 * (values[i] + values[i + 1]));
  } else if (useQuantiles) {
    for (std::uint32_t j = 0; j < maxCuts; ++j) {
      std::size_t gap = (static_cast<std::size_t>(j) + 1) * numGaps / (maxCuts + 1);
      double cut = 0.5 * (values[gap] + values[gap + 1]);
      if (cuts.empty() || cut > cuts.back()) cuts.push_back(cut);
    }
  } else {
    const double low = values.front(), step = (values.back() - low) / (maxCuts + 1.0);
    for (std::uint32_t j = 0; j < maxCuts; ++j) cuts.push_back(low + (j + 1.0) * step);
  }
  return cuts;
}

}  // namespace

CutPoints::CutPoints(const double* predictors, std::uint32_t numRows, std::uint32_t numPredictors,
                     const std::uint32_t* maxNumCuts, bool useQuantiles)
    : cuts_(numPredictors) {
  std::vector<double> column(numRows);
  for (std::uint32_t j = 0; j < numPredictors; ++j) {
    const double* values = predictors + static_cast<std::size_t>(j) * numRows;
    column.clear();
    for (std::uint32_t i = 0; i < numRows; ++i)
      if (values[i] == values[i]) column.push_back(values[i]);
    std::uint32_t maxCuts = maxNumCuts != nullptr ? maxNumCuts[j] : defaultMaxNumCuts;
    cuts_[j] = cutsOf(column, std::min(maxCuts, largestMaxNumCuts), useQuantiles);
  }
}

Bin CutPoints::binOf(std::uint32_t predictor, double x) const {
  const std::vector<double>& cuts = cuts_[predictor];
  return static_cast<Bin>(std::lower_bound(cuts.begin(), cuts.end(), x) - cuts.begin());
}

}  // namespace wendle
