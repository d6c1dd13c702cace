#include "cut_points.h"

#include <algorithm>
#include <cstring>

namespace wendle {

namespace {

constexpr std::uint32_t defaultMaxNumCuts = 100;
constexpr std::uint32_t largestMaxNumCuts = 65535;  // bins must fit a Bin
// Above this many cuts, telling the distinct values apart by hashing needs
// more memory than a sort.
constexpr std::uint32_t maxCutsWithoutSorting = 4096;

// Whether values holds more than limit distinct values; decided without a
// sort, so that a continuous predictor is done with after limit + 1 rows.
bool hasMoreDistinctThan(const std::vector<double>& values, std::size_t limit) {
  std::size_t capacity = 16;
  while (capacity < 4 * (limit + 1)) capacity *= 2;
  std::vector<double> slots(capacity);
  std::vector<unsigned char> used(capacity, 0);
  std::size_t numDistinct = 0;
  for (double value : values) {
    const double key = value + 0.0;  // -0 and +0 are one value
    std::uint64_t bits;
    std::memcpy(&bits, &key, sizeof bits);
    std::size_t slot =
        static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15u) >> 32) & (capacity - 1);
    while (used[slot] && slots[slot] != key) slot = (slot + 1) & (capacity - 1);
    if (used[slot]) continue;
    if (++numDistinct > limit) return true;
    used[slot] = 1;
    slots[slot] = key;
  }
  return false;
}

std::vector<double> evenCuts(const std::vector<double>& values, std::uint32_t maxCuts) {
  const auto range = std::minmax_element(values.begin(), values.end());
  const double low = *range.first, step = (*range.second - low) / (maxCuts + 1.0);
  std::vector<double> cuts;
  for (std::uint32_t j = 0; j < maxCuts; ++j) cuts.push_back(low + (j + 1.0) * step);
  return cuts;
}

std::vector<double> cutsOf(std::vector<double> values, std::uint32_t maxCuts, bool useQuantiles) {
  // The even grid needs only the extremes once the values are known to have
  // more gaps than cuts.
  if (!useQuantiles && maxCuts > 0 && maxCuts <= maxCutsWithoutSorting &&
      hasMoreDistinctThan(values, std::size_t{maxCuts} + 1))
    return evenCuts(values, maxCuts);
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
    cuts = evenCuts(values, maxCuts);
  }
  return cuts;
}

}  // namespace

CutPoints::CutPoints(const double* predictors, std::uint32_t numRows, std::uint32_t numPredictors,
                     const std::uint32_t* maxNumCuts, bool useQuantiles, const double* weights)
    : cuts_(numPredictors) {
  std::vector<double> column(numRows);
  for (std::uint32_t j = 0; j < numPredictors; ++j) {
    const double* values = predictors + static_cast<std::size_t>(j) * numRows;
    column.clear();
    for (std::uint32_t i = 0; i < numRows; ++i)
      if (values[i] == values[i] && (weights == nullptr || weights[i] > 0.0))
        column.push_back(values[i]);
    std::uint32_t maxCuts = maxNumCuts != nullptr ? maxNumCuts[j] : defaultMaxNumCuts;
    cuts_[j] = cutsOf(column, std::min(maxCuts, largestMaxNumCuts), useQuantiles);
  }
}

// The number of cuts below x, as std::lower_bound finds it, by halving
// steps that do not branch on the data: every row takes the same path.
Bin CutPoints::binOf(std::uint32_t predictor, double x) const {
  const std::vector<double>& cuts = cuts_[predictor];
  if (cuts.empty()) return 0;
  const double* first = cuts.data();
  std::size_t length = cuts.size();
  while (length > 1) {
    const std::size_t half = length / 2;
    first += first[half - 1] < x ? half : 0;
    length -= half;
  }
  return static_cast<Bin>(first - cuts.data() + (*first < x));
}

}  // namespace wendle
