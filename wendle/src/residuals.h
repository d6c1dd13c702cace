#ifndef WENDLE_RESIDUALS_H
#define WENDLE_RESIDUALS_H

// The residual and leaf-sum state of a fit: the response and offsets on the
// trees' scale, the residuals every tree leaves, and the bookkeeping that
// lets a tree's update write each residual once.

#include <cstdint>
#include <vector>

#include "random_source.h"
#include "tree.h"
#include "wendle.h"

namespace wendle {

// Why the data cannot be fitted (offset, response or sigma estimate), or OK.
WendleStatus checkResponseData(const SamplerControl& control, const SamplerData& data);

class Residuals {
 public:
  // Copies the response and offsets and fixes the trees' scale: a
  // continuous response minus offset is mapped onto [-0.5, 0.5].
  Residuals(const SamplerData& data, bool isBinary);

  // The scale fixed at construction: trees fit (y - offset - center) / range.
  double center() const { return center_; }
  double range() const { return range_; }
  const std::vector<double>& treeResponse() const { return treeResponse_; }

  // A weighted fit's observation i counts as weights[i] observations: its
  // residual enters every sum times its weight, and a leaf's count becomes
  // the sum of its observations' weights (Node::weight, set with its sum).
  bool isWeighted() const { return !weights_.empty(); }
  const double* weights() const { return weights_.data(); }
  double weightOf(const Node& leaf) const { return isWeighted() ? leaf.weight : leaf.count(); }
  // The sum of the weights; an unweighted fit's number of observations.
  double totalWeight() const { return totalWeight_; }

  // Later iterations fit these values or offsets (null: none); false, and
  // nothing changes, when they would leave the trees' scale.
  bool setResponse(const double* response);
  bool setOffset(const double* offset);
  // A weighted fit: of observation i's weights[i] copies, copies[i] take
  // offset[i] instead of the fit's own offset (null: none), in their latent
  // draws (binary) or as what their response is less (continuous: the
  // observation fits its copies' mean, and their spread adds to the squared
  // residuals). False, and nothing changes, for unweighted fits, for offsets
  // setOffset would refuse and for counts outside [0, weights[i]] (binary:
  // not whole).
  bool setCopyOffsets(const double* offset, const double* copies);

  // The probit's latent draws given the current fits, which become the
  // values the trees fit (weighted fits: a mean of weight many draws); then
  // beginIteration.
  void drawLatentVariables(RandomSource& random);

  // Within an iteration the stored residuals are the residuals plus shift(),
  // so that a change common to a tree's observations costs nothing; between
  // iterations the shift is folded in and they are the residuals themselves.
  const double* stored() const { return residuals_.data(); }
  double shift() const { return residualShift_; }
  void beginIteration();
  void foldShift();
  // Sum of the weighted squared residuals.
  double squaredSum() const;

  // The current tree's leaves get their sums of partial residuals once per
  // update: a move that visits observations anyway may take them on its way
  // (noteVisitedLeaf, takeOldLeafSums), and ensureLeafSums gathers the rest.
  void beginTree() {
    leafSumsKnown_ = false;
    numVisited_ = 0;
  }
  // storedSum and weight as from shareGoingLeft's totals.
  void noteVisitedLeaf(std::int32_t index, double storedSum, double weight);
  void ensureLeafSums(Tree& tree, bool ignoresLikelihood);
  // The sums of the tree's leaves (given in the pass's order) from a
  // whole-tree pass: the stored sums of all but the last, which is what they
  // leave of the total.
  void takeOldLeafSums(Tree& tree, const std::int32_t* leaves, std::uint32_t numLeaves,
                       const double* storedSums);

  // After new leaf values are drawn: the residuals of the leaf's observations
  // lose changes[leaf], the largest leaf's through the shift.
  void applyLeafChanges(const Tree& tree, const double* changes);
  // Makes the residuals of the leaf's observations hold value for it instead
  // of its own; with 0, the leaf's observations may then be regrouped.
  void holdLeafValue(Tree& tree, std::int32_t index, double value);

  // The fitted values on the response's original scale, offsets included
  // (binary: the probit scale).
  void computeFits(double* out) const;

 private:
  void drawWeightedLatentVariables(RandomSource& random);
  void gatherLeafSums(Tree& tree);
  void gatherWeightedLeafSums(Tree& tree);
  WeightedSum weightedStoredSumOf(const Tree& tree, std::int32_t index) const;
  double storedSumOf(const Tree& tree, std::int32_t index) const;
  bool fitsTreeScale(const double* response, const double* offset) const;
  double copiesShift(std::uint32_t i, const double* offset) const;
  void rescaleTreeResponse();

  std::uint32_t n_;
  bool isBinary_;
  double center_ = 0.0, range_ = 1.0;
  std::vector<double> response_, offset_, treeResponse_, residuals_;
  std::vector<double> weights_;  // empty in unweighted fits
  // setCopyOffsets' values, kept by weighted fits only, and on a continuous
  // response the copies' spread around their mean (trees' scale).
  bool hasCopyOffsets_ = false;
  std::vector<double> copyOffsets_, shiftedCopies_;
  double copiesSquares_ = 0.0;
  double totalWeight_;
  // residualShift_ as above; storedResidualSum_ the sum of residuals_
  // (weighted fits: of each times its weight).
  double residualShift_ = 0.0, storedResidualSum_ = 0.0;
  bool leafSumsKnown_ = false;
  // Leaves whose sum of residuals_ a move has taken before the gathering: a
  // birth's leaf, or the two of a change over two leaves.
  static constexpr std::uint32_t maxVisitedLeaves = 2;
  std::int32_t visitedLeaves_[maxVisitedLeaves];
  double visitedSums_[maxVisitedLeaves], visitedWeights_[maxVisitedLeaves];
  std::uint32_t numVisited_ = 0;
};

// The largest of the tree's leaves (by count), whose sum is what the others leave.
std::int32_t largestLeaf(const Tree& tree);

}  // namespace wendle

#endif
