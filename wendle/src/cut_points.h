#ifndef WENDLE_CUT_POINTS_H
#define WENDLE_CUT_POINTS_H

#include <cstdint>
#include <vector>

namespace wendle {

using Bin = std::uint16_t;

// The candidate split values of every predictor. A value x falls in bin b,
// the number of cut points below it, so that the rule "cut c" sends x left
// exactly when its bin is at most c.
class CutPoints {
 public:
  // predictors: numRows x numPredictors, column-major. maxNumCuts may be null;
  // so may weights, else the rows of weight zero are not looked at.
  CutPoints(const double* predictors, std::uint32_t numRows, std::uint32_t numPredictors,
            const std::uint32_t* maxNumCuts, bool useQuantiles, const double* weights = nullptr);

  std::uint32_t numPredictors() const { return static_cast<std::uint32_t>(cuts_.size()); }
  std::uint32_t numCuts(std::uint32_t predictor) const {
    return static_cast<std::uint32_t>(cuts_[predictor].size());
  }
  Bin binOf(std::uint32_t predictor, double x) const;
  // The predictor's cut values, ascending: "cut c" sends x left when x <= cuts[c].
  const std::vector<double>& cuts(std::uint32_t predictor) const { return cuts_[predictor]; }

 private:
  std::vector<std::vector<double>> cuts_;
};

}  // namespace wendle

#endif
