#ifndef WENDLE_SAMPLER_H
#define WENDLE_SAMPLER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "cut_points.h"
#include "random_source.h"
#include "residual_variance.h"
#include "residuals.h"
#include "test_prediction.h"
#include "tree.h"
#include "wendle.h"
#include "whole_tree_pass.h"

namespace wendle {

// Asked now and then, within long work, whether to give it up.
struct StopProbe {
  bool (*probe)(void* data) = nullptr;
  void* data = nullptr;
  bool stops() const { return probe != nullptr && probe(data); }
};

// One BART fit: its trees and the Metropolis-Hastings moves that change them
// (tree_moves.cpp), iterated over the trees with the leaf values, the
// residuals (Residuals), the residual variance (ResidualVariance) and the
// test rows' fits (TestPrediction). All storage is allocated when the fit is
// built; iterations allocate nothing.
class Sampler {
 public:
  // Null when the records or the data are unusable, memory runs out or the
  // probe stops the building of many trees; status then says which. The
  // probe is asked, between trees, while building and within each iteration
  // of many trees whether to give up.
  static std::unique_ptr<Sampler> create(const SamplerControl& control, const SamplerModel& model,
                                         const SamplerData& data, WendleStatus& status,
                                         StopProbe probe = StopProbe{}) noexcept;

  void setRandomSource(const RandomDrawFunction& uniform, const RandomDrawFunction& normal) {
    random_.set(uniform, normal);
  }
  void setUniformFill(const RandomFillFunction& fill) { random_.setUniformFill(fill); }
  void setResponse(const double* response);
  void setOffset(const double* offset);
  void setCopyOffsets(const double* offset, const double* copies);
  // False, changing nothing, unless every weight is positive and finite;
  // null restores the uniform choice of a rule's predictor.
  bool setSplitWeights(const double* weights);

  // Runs numBurnIn iterations, then numSamples kept draws one every
  // thinning iterations; fit is what the callback is handed. Null on
  // failure, with status() saying why.
  SamplerResults* run(SamplerFit* fit, std::uint32_t numBurnIn, std::uint32_t numSamples) noexcept;
  // Ends the current run after its iteration (from the callback).
  void requestStop() { stopRequested_ = true; }
  WendleStatus status() const;
  std::uint32_t numBurnIn() const { return numBurnIn_; }
  std::uint32_t numSamples() const { return numSamples_; }

  // Turns the likelihood off, so that the chain samples the prior alone.
  void setIgnoresLikelihood(bool ignores) { ignoresLikelihood_ = ignores; }
  // The number of leaves of each tree, numTrees values.
  void countLeaves(std::uint32_t* out) const;
  // The current trees, for callers that keep them; a fit of the trees' scale
  // is center() + range() * (sum of leaf values) on a continuous response.
  std::uint32_t numTrees() const { return numTrees_; }
  const Tree& tree(std::uint32_t t) const { return trees_[t]; }
  double center() const { return residuals_.center(); }
  double range() const { return residuals_.range(); }

  // The rest is for the fit's own use (public only for construction).
  Sampler(const SamplerControl& control, const SamplerModel& model, const SamplerData& data,
          StopProbe probe);

 private:
  struct TreeCounts {
    std::uint32_t numBirthable = 0;  // leaves with a rule left to split on
    std::uint32_t numPrunable = 0;   // internal nodes whose children are both leaves
    std::uint32_t numInternal = 0;
    std::uint32_t numSwappable = 0;  // internal nodes with an internal child
  };
  struct RuleRanges {
    std::vector<std::int32_t> low, high;  // cut indices still allowed per predictor
    std::uint32_t numGood = 0;            // predictors with low <= high
    double goodWeight = 0.0;              // their split weights' sum, when weighted
  };

  // Building (sampler.cpp).
  void setMoveProbabilities(const SamplerModel& model);
  std::uint32_t setTreePrior(const CGMPrior& treePrior);
  std::uint32_t mostLeaves() const;
  std::uint32_t binPredictors(const CutPoints& cutPoints, const SamplerData& data);
  void allocateScratch(std::uint32_t maxLeaves);
  SamplerResults* allocateResults(std::uint32_t numSamples) const;

  // One iteration (sampler.cpp).
  void iterate();
  void updateTree(Tree& tree);
  void ensureLeafSums(Tree& tree) { residuals_.ensureLeafSums(tree, ignoresLikelihood_); }
  void drawLeafValues(Tree& tree);
  double leafValueChange(Node& leaf);
  void countSplits(double* out) const;
  double sigmaOnOriginalScale() const;

  // The moves (tree_moves.cpp).
  TreeCounts countNodes(const Tree& tree) const;
  double birthProbability(bool isRootOnly, std::uint32_t numBirthable) const;
  double deathProbability(bool isRootOnly, std::uint32_t numBirthable) const;
  void proposeBirth(Tree& tree, const TreeCounts& counts);
  void proposeDeath(Tree& tree, const TreeCounts& counts);
  void proposeSwap(Tree& tree, const TreeCounts& counts);
  void proposeChange(Tree& tree, const TreeCounts& counts);
  bool acceptRuleChange(Tree& tree, std::int32_t top, double logOldPrior, double logProposalRatio,
                        bool wholeTreePass);

  bool birthPrefersWholeTreePass(const Tree& tree, std::uint32_t numVisited) const;
  bool ruleChangePrefersWholeTreePass(const Tree& tree, std::int32_t index) const;
  bool describeOldTree(const Tree& tree);
  bool describeLeaves(const Tree& tree, std::int32_t index, PassLeaf leaf, bool isOld);
  void sumWholeTree(Tree& tree);
  void takeOldLeafSums(Tree& tree, const PassSums& sums);

  WeightedLeftShare shareOfLeaf(const Tree& tree, std::int32_t index, const Bin* predictorBins,
                                std::uint32_t cut) const;
  void sumTwoLeafChange(Tree& tree, std::int32_t top);
  void sumSortedAside(Tree& tree, std::int32_t top);
  void partitionAside(const Tree& tree, std::int32_t index, std::uint32_t begin, std::uint32_t end);
  void restrictRanges(const Tree& tree, std::int32_t index);
  double subtreeLogPrior(Tree& tree, std::int32_t index, bool updateCanSplit);
  void collectLeaves(const Tree& tree, std::int32_t index);
  std::uint32_t chooseGoodPredictor();
  double logPredictorPrior(std::uint32_t predictor) const;
  double leafLogLikelihood(double count, double sum) const;
  bool holdsEnough(std::uint32_t count, double weight) const {
    return residuals_.isWeighted() ? weight >= minLeafWeight_ : count >= minObservationsPerLeaf_;
  }
  std::uint32_t uniformIndex(std::uint32_t size);
  bool accepts(double logRatio);

  // Sizes and settings.
  std::uint32_t n_, p_, numTest_, numTrees_;
  bool isBinary_;
  bool keepTrainingFits_;
  std::uint32_t numBurnIn_, numSamples_, thinning_;
  SamplerCallback callback_;
  void* callbackData_;
  double birthOrDeathProbability_, swapProbability_, birthGivenBirthOrDeath_;
  // A leaf holds at least minObservationsPerLeaf_ observations; in a weighted
  // fit, whose observations stand for their weight in copies, that much
  // weight (minLeafWeight_).
  std::uint32_t minObservationsPerLeaf_;
  double minLeafWeight_;
  std::vector<double> logSplitProbability_, logStopProbability_;  // by depth
  double leafVariance_;
  bool ignoresLikelihood_ = false;

  // What ended the latest run, and whether setResponse or setOffset were
  // last given values they refused.
  WendleStatus status_ = WENDLE_STATUS_OK;
  WendleStatus inputStatus_ = WENDLE_STATUS_OK;
  bool isFinite_ = true;  // every leaf value and variance drawn so far
  bool stopRequested_ = false;
  StopProbe stopProbe_;          // asked within iterations of many trees
  std::uint32_t treesPerProbe_;  // between two looks at it

  Residuals residuals_;
  ResidualVariance variance_;
  std::vector<Bin> bins_;  // predictor-major, n per predictor
  std::vector<std::uint32_t> numCuts_;
  // The rule prior's weight of each predictor; empty when uniform.
  std::vector<double> splitWeights_;
  std::vector<Tree> trees_;
  TestPrediction testPrediction_;

  // Scratch for the moves.
  RuleRanges ranges_;
  std::vector<std::uint32_t> goodPredictors_;
  std::vector<std::int32_t> leaves_;
  std::vector<std::int32_t> nodeStack_;
  std::vector<double> newCounts_, newWeights_, newSums_;
  std::vector<double> leafChanges_;  // by node
  std::vector<double> fits_;
  std::vector<std::uint32_t> partitionScratch_;
  // A subtree's observations sorted by proposed rules, by position in the
  // tree's order, with their partial residuals; the new node ranges.
  std::vector<std::uint32_t> scratchOrder_;
  std::vector<double> scratchPartials_, partialsScratch_;
  std::vector<std::uint32_t> newBegin_, newEnd_;
  // The old and new shape of a tree that a move reshapes as a whole.
  PassLayout wholeTree_;
  std::int32_t wholeTreeLeaves_[maxPassLeaves];
  RandomSource random_;
};

}  // namespace wendle

#endif
