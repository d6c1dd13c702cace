// The Metropolis-Hastings moves that change a tree (Chipman, George and
// McCulloch): birth, death, swap and change, each with the sums of partial
// residuals its acceptance needs, taken through the tree's order or in one
// pass over every observation, and the tree prior they are weighed by.

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "sampler.h"

namespace wendle {

namespace {

constexpr double negativeInfinity = -std::numeric_limits<double>::infinity();
// The largest tree whose births the whole-tree pass takes; its rules and the
// birth's own always fit the pass.
constexpr std::uint32_t maxBirthPassLeaves = 4;
static_assert(maxBirthPassLeaves <= maxPassRules && maxBirthPassLeaves <= maxPassLeaves,
              "a birth's rules fit the whole-tree pass");

}  // namespace

Sampler::TreeCounts Sampler::countNodes(const Tree& tree) const {
  return TreeCounts{tree.numBirthable(), tree.numPrunable(), tree.numInternal(),
                    tree.numSwappable()};
}

// The probabilities with which updateTree proposes a birth or a death.
double Sampler::birthProbability(bool isRootOnly, std::uint32_t numBirthable) const {
  if (numBirthable == 0) return 0.0;
  return isRootOnly ? 1.0 : birthOrDeathProbability_ * birthGivenBirthOrDeath_;
}

double Sampler::deathProbability(bool isRootOnly, std::uint32_t numBirthable) const {
  if (isRootOnly) return 0.0;
  return birthOrDeathProbability_ * (numBirthable > 0 ? 1.0 - birthGivenBirthOrDeath_ : 1.0);
}

// The tree prior (Chipman, George and McCulloch): a node at depth d splits
// with probability base (1 + d)^-power if some predictor still has a cut
// inside the ranges its ancestors leave, its rule is a uniform predictor
// among those and a uniform cut in that predictor's range. A birth's rule
// is drawn from this same rule prior, so the rule's probability cancels in
// the acceptance ratio of births and deaths.
void Sampler::proposeBirth(Tree& tree, const TreeCounts& counts) {
  if (!tree.hasRoomForBirth()) return;
  const std::int32_t leafIndex = tree.birthableLeaf(uniformIndex(counts.numBirthable));
  restrictRanges(tree, leafIndex);
  const std::uint32_t predictor = chooseGoodPredictor();
  const std::int32_t low = ranges_.low[predictor], high = ranges_.high[predictor];
  const std::uint32_t cut = low + uniformIndex(high - low + 1);

  Node& leaf = tree.node(leafIndex);
  const Bin* predictorBins = bins_.data() + static_cast<std::size_t>(predictor) * n_;
  std::uint32_t numLeft;
  double weightLeft, sumLeft;
  if (birthPrefersWholeTreePass(tree, leaf.count()) && describeOldTree(tree)) {
    // The leaf's left part is the one new leaf the pass sums over.
    const std::uint32_t slot = static_cast<std::uint32_t>(
        std::find(wholeTreeLeaves_, wholeTreeLeaves_ + wholeTree_.numOld, leafIndex) -
        wholeTreeLeaves_);
    const int bit = wholeTree_.ruleBit(predictorBins, static_cast<Bin>(cut));
    assert(bit >= 0);
    PassLeaf left = wholeTree_.oldLeaves[slot];
    left.tested |= static_cast<std::uint16_t>(1u << bit);
    wholeTree_.numNew = 2;
    wholeTree_.newLeaves[0] = left;
    PassSums sums;
    sumOverLeaves(wholeTree_, residuals_.stored(), n_, sums);
    takeOldLeafSums(tree, sums);
    numLeft = sums.newCounts[0];
    weightLeft = numLeft;
    sumLeft = (sums.newSums[0] - numLeft * residuals_.shift()) + numLeft * leaf.value;
  } else {
    const WeightedLeftShare left = shareOfLeaf(tree, leafIndex, predictorBins, cut);
    residuals_.noteVisitedLeaf(leafIndex, left.total, left.totalWeight);
    numLeft = left.count;
    weightLeft = left.weight;
    sumLeft = (left.sum - weightLeft * residuals_.shift()) + weightLeft * leaf.value;
  }
  const std::uint32_t numRight = leaf.count() - numLeft;
  ensureLeafSums(tree);
  const double weight = residuals_.weightOf(leaf), weightRight = weight - weightLeft;
  if (!holdsEnough(numLeft, weightLeft) || !holdsEnough(numRight, weightRight)) return;
  const double sumRight = leaf.sum - sumLeft;

  const bool leftCanSplit = ranges_.numGood > 1 || static_cast<std::int32_t>(cut) > low;
  const bool rightCanSplit = ranges_.numGood > 1 || static_cast<std::int32_t>(cut) < high;
  const std::uint32_t depth = leaf.depth;
  const double logPriorRatio =
      logSplitProbability_[depth] + (leftCanSplit ? logStopProbability_[depth + 1] : 0.0) +
      (rightCanSplit ? logStopProbability_[depth + 1] : 0.0) - logStopProbability_[depth];
  const std::uint32_t numBirthableAfter = counts.numBirthable - 1 + leftCanSplit + rightCanSplit;
  const std::uint32_t numPrunableAfter = counts.numPrunable + 1 - tree.isSiblingLeaf(leafIndex);
  const double logProposalRatio =
      std::log(deathProbability(false, numBirthableAfter) / numPrunableAfter) -
      std::log(birthProbability(counts.numInternal == 0, counts.numBirthable) /
               counts.numBirthable);
  const double logLikelihoodRatio = leafLogLikelihood(weightLeft, sumLeft) +
                                    leafLogLikelihood(weightRight, sumRight) -
                                    leafLogLikelihood(weight, leaf.sum);
  if (!accepts(logPriorRatio + logProposalRatio + logLikelihoodRatio)) return;
  partitionRange(tree.order(), leaf.begin, leaf.end, predictorBins, cut, partitionScratch_.data());
  tree.split(leafIndex, predictor, cut, numLeft, leftCanSplit, rightCanSplit);
  Node& split = tree.node(leafIndex);
  tree.node(split.left).sum = sumLeft;
  tree.node(split.right).sum = sumRight;
  tree.node(split.left).weight = weightLeft;
  tree.node(split.right).weight = weightRight;
  // Both children start from the value the residuals still hold.
  tree.node(split.left).value = tree.node(split.right).value = split.value;
}

// The reverse of a birth, with the reverse ratio.
void Sampler::proposeDeath(Tree& tree, const TreeCounts& counts) {
  const std::int32_t index = tree.prunableNode(uniformIndex(counts.numPrunable));
  ensureLeafSums(tree);
  const Node& node = tree.node(index);
  const Node& left = tree.node(node.left);
  const Node& right = tree.node(node.right);
  const std::uint32_t depth = node.depth;
  const double logPriorRatio = logStopProbability_[depth] - logSplitProbability_[depth] -
                               (left.canSplit ? logStopProbability_[depth + 1] : 0.0) -
                               (right.canSplit ? logStopProbability_[depth + 1] : 0.0);
  const std::uint32_t numBirthableAfter = counts.numBirthable + 1 - left.canSplit - right.canSplit;
  const std::uint32_t numPrunableAfter = counts.numPrunable - 1 + tree.isSiblingLeaf(index);
  const bool isRootOnlyAfter = node.parent == noNode;
  const double logProposalRatio =
      std::log(birthProbability(isRootOnlyAfter, numBirthableAfter) / numBirthableAfter) -
      std::log(deathProbability(false, counts.numBirthable) / counts.numPrunable);
  const double sum = left.sum + right.sum;
  const double leftWeight = residuals_.weightOf(left), rightWeight = residuals_.weightOf(right);
  const double logLikelihoodRatio = leafLogLikelihood(leftWeight + rightWeight, sum) -
                                    leafLogLikelihood(leftWeight, left.sum) -
                                    leafLogLikelihood(rightWeight, right.sum);
  if (!accepts(logPriorRatio + logProposalRatio + logLikelihoodRatio)) return;
  // The merged leaf keeps the larger child's value, so that only the smaller
  // child's observations are visited.
  const bool leftIsLarger = left.count() >= right.count();
  const double keptValue = (leftIsLarger ? left : right).value;
  residuals_.holdLeafValue(tree, leftIsLarger ? node.right : node.left, keptValue);
  Node& merged = tree.node(tree.prune(index));
  merged.sum = sum;
  merged.weight = leftWeight + rightWeight;
  merged.value = keptValue;
}

// Exchanges the rules of an internal node and an internal child of it (both
// children when they share one rule). The move is its own reverse.
void Sampler::proposeSwap(Tree& tree, const TreeCounts& counts) {
  const std::int32_t index = tree.swappableNode(uniformIndex(counts.numSwappable));
  Node& parent = tree.node(index);
  Node& left = tree.node(parent.left);
  Node& right = tree.node(parent.right);
  const bool bothInternal = !left.isLeaf() && !right.isLeaf();
  const bool takeLeft = bothInternal ? random_.uniform() < 0.5 : !left.isLeaf();
  const bool sameRules = bothInternal && left.predictor == right.predictor && left.cut == right.cut;

  restrictRanges(tree, index);
  const double logOldPrior = subtreeLogPrior(tree, index, false);
  const std::uint32_t parentPredictor = parent.predictor, parentCut = parent.cut;
  Node& child = takeLeft ? left : right;
  const std::uint32_t childPredictor = child.predictor, childCut = child.cut;
  auto setRules = [&](std::uint32_t pp, std::uint32_t pc, std::uint32_t cp, std::uint32_t cc) {
    parent.predictor = pp;
    parent.cut = pc;
    child.predictor = cp;
    child.cut = cc;
    if (sameRules) {
      Node& other = takeLeft ? right : left;
      other.predictor = cp;
      other.cut = cc;
    }
  };
  const bool wholeTreePass = ruleChangePrefersWholeTreePass(tree, index) && describeOldTree(tree);
  setRules(childPredictor, childCut, parentPredictor, parentCut);
  if (!acceptRuleChange(tree, index, logOldPrior, 0.0, wholeTreePass))
    setRules(parentPredictor, parentCut, childPredictor, childCut);
}

// Draws a new rule for an internal node from the rule prior given its ancestors.
void Sampler::proposeChange(Tree& tree, const TreeCounts& counts) {
  const std::int32_t index = tree.internalNode(uniformIndex(counts.numInternal));
  Node& node = tree.node(index);
  restrictRanges(tree, index);
  const double logOldPrior = subtreeLogPrior(tree, index, false);
  const std::uint32_t oldPredictor = node.predictor, oldCut = node.cut;
  const std::uint32_t predictor = chooseGoodPredictor();
  const std::int32_t low = ranges_.low[predictor], high = ranges_.high[predictor];
  const std::uint32_t cut = low + uniformIndex(high - low + 1);
  if (predictor == oldPredictor && cut == oldCut) return;
  const double oldCuts = ranges_.high[oldPredictor] - ranges_.low[oldPredictor] + 1.0;
  const double logProposalRatio =
      std::log((high - low + 1.0) / oldCuts) +
      (splitWeights_.empty() ? 0.0
                             : logPredictorPrior(oldPredictor) - logPredictorPrior(predictor));
  const bool wholeTreePass = ruleChangePrefersWholeTreePass(tree, index) && describeOldTree(tree);
  node.predictor = predictor;
  node.cut = cut;
  if (!acceptRuleChange(tree, index, logOldPrior, logProposalRatio, wholeTreePass)) {
    node.predictor = oldPredictor;
    node.cut = oldCut;
  }
}

// The rules under top have been changed in place; decides the move from the
// subtree's prior and likelihood under the old and the new rules and, if it
// is accepted, re-sorts the subtree's observations. ranges_ must hold top's
// ranges; wholeTreePass says that wholeTree_ describes the old tree. On
// rejection the caller restores the rules.
bool Sampler::acceptRuleChange(Tree& tree, std::int32_t top, double logOldPrior,
                               double logProposalRatio, bool wholeTreePass) {
  const double logNewPrior = subtreeLogPrior(tree, top, false);
  if (logNewPrior == negativeInfinity) return false;

  // The new leaves' counts, weights and sums go to newCounts_, newWeights_
  // and newSums_.
  collectLeaves(tree, top);
  bool sortedAside = false;
  if (wholeTreePass && describeLeaves(tree, 0, PassLeaf{}, false)) {
    sumWholeTree(tree);
  } else if (leaves_.size() == 2) {
    sumTwoLeafChange(tree, top);
  } else {
    sumSortedAside(tree, top);
    sortedAside = true;
  }
  const bool weighted = residuals_.isWeighted();
  double logLikelihoodRatio = 0.0;
  for (std::int32_t leaf : leaves_) {
    const double newWeight = weighted ? newWeights_[leaf] : newCounts_[leaf];
    if (!holdsEnough(newCounts_[leaf], newWeight)) return false;
    const Node& node = tree.node(leaf);
    logLikelihoodRatio += leafLogLikelihood(newWeight, newSums_[leaf]) -
                          leafLogLikelihood(residuals_.weightOf(node), node.sum);
  }
  if (!accepts(logNewPrior - logOldPrior + logProposalRatio + logLikelihoodRatio)) return false;

  for (std::int32_t leaf : leaves_) residuals_.holdLeafValue(tree, leaf, 0.0);
  if (sortedAside)
    tree.adoptPartition(top, scratchOrder_.data(), newBegin_.data(), newEnd_.data());
  else
    tree.partition(top, bins_.data(), n_, partitionScratch_.data());
  for (std::int32_t leaf : leaves_) {
    tree.node(leaf).sum = newSums_[leaf];
    if (weighted) tree.node(leaf).weight = newWeights_[leaf];
  }
  subtreeLogPrior(tree, top, true);
  return true;
}

// The common case, a node over two leaves, needs one pass without descent,
// and the pass gives the leaves' sums too.
void Sampler::sumTwoLeafChange(Tree& tree, std::int32_t top) {
  const Node& topNode = tree.node(top);
  const Bin* predictorBins = bins_.data() + std::size_t{topNode.predictor} * n_;
  const Node& oldLeft = tree.node(leaves_[0]);
  const Node& oldRight = tree.node(leaves_[1]);
  const WeightedLeftShare fromLeft = shareOfLeaf(tree, leaves_[0], predictorBins, topNode.cut);
  const WeightedLeftShare fromRight = shareOfLeaf(tree, leaves_[1], predictorBins, topNode.cut);
  residuals_.noteVisitedLeaf(leaves_[0], fromLeft.total, fromLeft.totalWeight);
  residuals_.noteVisitedLeaf(leaves_[1], fromRight.total, fromRight.totalWeight);
  ensureLeafSums(tree);
  const double sumLeft =
      (fromLeft.sum - fromLeft.weight * residuals_.shift()) + fromLeft.weight * oldLeft.value +
      (fromRight.sum - fromRight.weight * residuals_.shift()) + fromRight.weight * oldRight.value;
  newCounts_[leaves_[0]] = fromLeft.count + fromRight.count;
  newSums_[leaves_[0]] = sumLeft;
  newCounts_[leaves_[1]] = topNode.count() - newCounts_[leaves_[0]];
  newSums_[leaves_[1]] = oldLeft.sum + oldRight.sum - sumLeft;
  newWeights_[leaves_[0]] = fromLeft.weight + fromRight.weight;
  newWeights_[leaves_[1]] =
      residuals_.weightOf(oldLeft) + residuals_.weightOf(oldRight) - newWeights_[leaves_[0]];
}

// Deeper subtrees are sorted into their new leaves aside, each observation
// with its partial residual; an accepted move keeps the result. Within a
// leaf the observations keep their order, so each sum adds the same terms in
// the same order as a pass through the leaves.
void Sampler::sumSortedAside(Tree& tree, std::int32_t top) {
  ensureLeafSums(tree);
  const double* residuals = residuals_.stored();
  const double shift = residuals_.shift();
  double* partials = scratchPartials_.data();
  std::uint32_t* aside = scratchOrder_.data();
  withOrderEntries(static_cast<const Tree&>(tree).order(), [&](auto order) {
    for (std::int32_t oldLeaf : leaves_) {
      const Node& from = tree.node(oldLeaf);
      for (std::uint32_t j = from.begin; j < from.end; ++j) {
        aside[j] = order[j];
        partials[j] = (residuals[order[j]] - shift) + from.value;
      }
    }
  });
  partitionAside(tree, top, tree.node(top).begin, tree.node(top).end);
  const double* weights = residuals_.weights();
  for (std::int32_t leaf : leaves_) {
    double sum = 0.0;
    newCounts_[leaf] = newEnd_[leaf] - newBegin_[leaf];
    if (residuals_.isWeighted()) {
      double weight = 0.0;
      for (std::uint32_t j = newBegin_[leaf]; j < newEnd_[leaf]; ++j) {
        weight += weights[scratchOrder_[j]];
        sum += weights[scratchOrder_[j]] * partials[j];
      }
      newWeights_[leaf] = weight;
    } else {
      for (std::uint32_t j = newBegin_[leaf]; j < newEnd_[leaf]; ++j) sum += partials[j];
    }
    newSums_[leaf] = sum;
  }
}

// Sorts positions [begin, end) of scratchOrder_ and scratchPartials_ by the
// rules of the subtree at index, as Tree::partition sorts a tree's order,
// and notes every node's new range in newBegin_ and newEnd_.
void Sampler::partitionAside(const Tree& tree, std::int32_t index, std::uint32_t begin,
                             std::uint32_t end) {
  newBegin_[index] = begin;
  newEnd_[index] = end;
  const Node& node = tree.node(index);
  if (node.isLeaf()) return;
  const Bin* predictorBins = bins_.data() + std::size_t{node.predictor} * n_;
  const std::uint32_t numLeft =
      partitionPairs(scratchOrder_.data(), scratchPartials_.data(), begin, end, predictorBins,
                     node.cut, partitionScratch_.data(), partialsScratch_.data());
  partitionAside(tree, node.left, begin, begin + numLeft);
  partitionAside(tree, node.right, begin + numLeft, end);
}

// Whether a birth at a leaf of numVisited observations had better visit
// every observation in their own order than the leaf's through the tree's.
// The pass costs more the more leaves it sums over, a visit through the
// order about three in sequence.
bool Sampler::birthPrefersWholeTreePass(const Tree& tree, std::uint32_t numVisited) const {
  const std::uint32_t numLeaves = tree.numLeaves();
  return !residuals_.isWeighted() && numLeaves <= maxBirthPassLeaves &&
         3.0 * numVisited >= (numLeaves - 1.0) * n_;
}

// Whether a change or swap at index had better visit every observation in
// their own order than the subtree's through the tree's. The costs per
// observation, in about nanoseconds at 1e5 observations, are measured ones:
// the pass's grows with the tree's leaves; through the order, a subtree over
// two leaves is visited once, a deeper one sorted aside.
bool Sampler::ruleChangePrefersWholeTreePass(const Tree& tree, std::int32_t index) const {
  const std::uint32_t numLeaves = tree.numLeaves();
  if (numLeaves > maxPassLeaves || residuals_.isWeighted()) return false;
  if (index == 0) return true;
  const Node& node = tree.node(index);
  const bool overTwoLeaves = tree.node(node.left).isLeaf() && tree.node(node.right).isLeaf();
  const double orderCost = (overTwoLeaves ? 1.5 : 4.0) * node.count();
  const double passCost = (0.45 + 0.7 * (numLeaves - 2.0)) * n_;
  return orderCost >= passCost;
}

// Describes the tree, before a move changes its rules, as the old side of
// wholeTree_ (its leaves' indices in wholeTreeLeaves_); false when it is too
// large for the pass.
bool Sampler::describeOldTree(const Tree& tree) {
  wholeTree_ = PassLayout{};
  return describeLeaves(tree, 0, PassLeaf{}, true);
}

// Adds the leaves under index, whose path so far is `leaf`, to one side of
// wholeTree_, in the order collectLeaves finds them.
bool Sampler::describeLeaves(const Tree& tree, std::int32_t index, PassLeaf leaf, bool isOld) {
  const Node& node = tree.node(index);
  if (node.isLeaf()) {
    std::uint32_t& count = isOld ? wholeTree_.numOld : wholeTree_.numNew;
    if (count == maxPassLeaves) return false;
    if (isOld) wholeTreeLeaves_[count] = index;
    (isOld ? wholeTree_.oldLeaves : wholeTree_.newLeaves)[count++] = leaf;
    return true;
  }
  const int bit = wholeTree_.ruleBit(bins_.data() + std::size_t{node.predictor} * n_,
                                     static_cast<Bin>(node.cut));
  if (bit < 0) return false;
  const std::uint16_t mask = static_cast<std::uint16_t>(1u << bit);
  leaf.tested |= mask;
  if (!describeLeaves(tree, node.left, leaf, isOld)) return false;
  leaf.right |= mask;
  return describeLeaves(tree, node.right, leaf, isOld);
}

// The sums of a move that reshapes the whole tree, from one pass over the
// observations: the old leaves' sums (so that the tree needs no gathering)
// and the new leaves' counts and sums in newCounts_ and newSums_.
void Sampler::sumWholeTree(Tree& tree) {
  PassSums sums;
  sumOverLeaves(wholeTree_, residuals_.stored(), n_, sums);
  takeOldLeafSums(tree, sums);
  // Every leaf of the tree, in the pass's order; those outside the move's
  // subtree come out as they were.
  const std::int32_t* leaves = wholeTreeLeaves_;
  const std::uint32_t numLeaves = wholeTree_.numOld;
  double totalPartial = 0.0;
  for (std::uint32_t l = 0; l < numLeaves; ++l) totalPartial += tree.node(leaves[l]).sum;
  // A new leaf's partial residuals add back the old value of each
  // observation's old leaf.
  const double lastValue = tree.node(leaves[numLeaves - 1]).value;
  std::uint32_t othersCount = 0;
  double othersPartial = 0.0;
  for (std::uint32_t k = 0; k + 1 < numLeaves; ++k) {
    const std::uint32_t count = sums.newCounts[k];
    double sum = sums.newSums[k] - count * residuals_.shift() + count * lastValue;
    for (std::uint32_t l = 0; l + 1 < numLeaves; ++l)
      sum += sums.shared[k][l] * (tree.node(leaves[l]).value - lastValue);
    newCounts_[leaves[k]] = count;
    newSums_[leaves[k]] = sum;
    othersCount += count;
    othersPartial += sum;
  }
  newCounts_[leaves[numLeaves - 1]] = n_ - othersCount;
  newSums_[leaves[numLeaves - 1]] = totalPartial - othersPartial;
}

// The leaves' sums from a whole-tree pass, as the gathering would set them.
void Sampler::takeOldLeafSums(Tree& tree, const PassSums& sums) {
  residuals_.takeOldLeafSums(tree, wholeTreeLeaves_, wholeTree_.numOld, sums.oldSums);
}

// The leaf's observations going left by the cut, with their stored residuals'
// sums (weighted fits: their weights and weighted sums; otherwise a weight is
// the count).
WeightedLeftShare Sampler::shareOfLeaf(const Tree& tree, std::int32_t index,
                                       const Bin* predictorBins, std::uint32_t cut) const {
  const Node& leaf = tree.node(index);
  if (residuals_.isWeighted())
    return shareGoingLeft(tree.order(), leaf.begin, leaf.end, predictorBins, cut,
                          residuals_.stored(), residuals_.weights());
  const LeftShare share =
      shareGoingLeft(tree.order(), leaf.begin, leaf.end, predictorBins, cut, residuals_.stored());
  return WeightedLeftShare{share.count, static_cast<double>(share.count), share.sum,
                           static_cast<double>(leaf.count()), share.total};
}

// ---- the rule prior --------------------------------------------------------------

void Sampler::restrictRanges(const Tree& tree, std::int32_t index) {
  for (std::uint32_t j = 0; j < p_; ++j) {
    ranges_.low[j] = 0;
    ranges_.high[j] = static_cast<std::int32_t>(numCuts_[j]) - 1;
  }
  for (std::int32_t child = index, parent = tree.node(index).parent; parent != noNode;
       child = parent, parent = tree.node(parent).parent) {
    const Node& p = tree.node(parent);
    const std::int32_t cut = static_cast<std::int32_t>(p.cut);
    if (p.left == child)
      ranges_.high[p.predictor] = std::min(ranges_.high[p.predictor], cut - 1);
    else
      ranges_.low[p.predictor] = std::max(ranges_.low[p.predictor], cut + 1);
  }
  ranges_.numGood = 0;
  ranges_.goodWeight = 0.0;
  for (std::uint32_t j = 0; j < p_; ++j) {
    const bool good = ranges_.low[j] <= ranges_.high[j];
    ranges_.numGood += good;
    if (good && !splitWeights_.empty()) ranges_.goodWeight += splitWeights_[j];
  }
}

// The log prior probability of a rule's predictor among the good ones.
double Sampler::logPredictorPrior(std::uint32_t predictor) const {
  if (splitWeights_.empty()) return -std::log(double(ranges_.numGood));
  return std::log(splitWeights_[predictor] / ranges_.goodWeight);
}

// Log prior probability of the subtree's shape and rules given the ranges
// its ancestors leave (ranges_ on entry, restored on return); -inf when a
// rule lies outside them. Optionally refreshes the leaves' canSplit.
double Sampler::subtreeLogPrior(Tree& tree, std::int32_t index, bool updateCanSplit) {
  Node& node = tree.node(index);
  if (node.isLeaf()) {
    const bool canSplit = ranges_.numGood > 0;
    if (updateCanSplit) tree.setCanSplit(index, canSplit);
    return canSplit ? logStopProbability_[node.depth] : 0.0;
  }
  const std::uint32_t predictor = node.predictor;
  const std::int32_t cut = static_cast<std::int32_t>(node.cut);
  std::int32_t& low = ranges_.low[predictor];
  std::int32_t& high = ranges_.high[predictor];
  if (cut < low || cut > high) return negativeInfinity;
  double logPrior = logSplitProbability_[node.depth] + logPredictorPrior(predictor) -
                    std::log(double(high - low + 1));
  // A child whose ranges leave the predictor no cut chooses among the others.
  const double savedGoodWeight = ranges_.goodWeight;
  const double emptiedWeight = splitWeights_.empty() ? 0.0 : splitWeights_[predictor];

  const std::int32_t savedHigh = high;
  high = cut - 1;
  bool emptied = high < low;
  ranges_.numGood -= emptied;
  if (emptied) ranges_.goodWeight = savedGoodWeight - emptiedWeight;
  logPrior += subtreeLogPrior(tree, node.left, updateCanSplit);
  ranges_.numGood += emptied;
  ranges_.goodWeight = savedGoodWeight;
  high = savedHigh;

  const std::int32_t savedLow = low;
  low = cut + 1;
  emptied = high < low;
  ranges_.numGood -= emptied;
  if (emptied) ranges_.goodWeight = savedGoodWeight - emptiedWeight;
  logPrior += subtreeLogPrior(tree, node.right, updateCanSplit);
  ranges_.numGood += emptied;
  ranges_.goodWeight = savedGoodWeight;
  low = savedLow;

  if (updateCanSplit) tree.setCanSplit(index, true);
  return logPrior;
}

void Sampler::collectLeaves(const Tree& tree, std::int32_t index) {
  leaves_.clear();
  std::int32_t* stack = nodeStack_.data();
  std::uint32_t top = 0;
  stack[top++] = index;
  while (top > 0) {
    const std::int32_t next = stack[--top];
    const Node& node = tree.node(next);
    if (node.isLeaf()) {
      leaves_.push_back(next);
    } else {
      stack[top++] = node.right;
      stack[top++] = node.left;
    }
  }
}

// A draw from the rule prior's choice of predictor; ranges_ must be current.
std::uint32_t Sampler::chooseGoodPredictor() {
  std::uint32_t numGood = 0;
  for (std::uint32_t j = 0; j < p_; ++j)
    if (ranges_.low[j] <= ranges_.high[j]) goodPredictors_[numGood++] = j;
  if (splitWeights_.empty()) return goodPredictors_[uniformIndex(numGood)];
  double remaining = random_.uniform() * ranges_.goodWeight;
  for (std::uint32_t g = 0; g + 1 < numGood; ++g) {
    remaining -= splitWeights_[goodPredictors_[g]];
    if (remaining < 0.0) return goodPredictors_[g];
  }
  return goodPredictors_[numGood - 1];
}

// ---- small pieces ----------------------------------------------------------------

// Log of the leaf's marginal likelihood with its mean integrated out, up to
// the factor that every partition of the same observations shares.
double Sampler::leafLogLikelihood(double count, double sum) const {
  if (ignoresLikelihood_) return 0.0;
  const double sigma2 = variance_.sigma2();
  const double total = sigma2 + count * leafVariance_;
  return 0.5 * std::log(sigma2 / total) + leafVariance_ * sum * sum / (2.0 * sigma2 * total);
}

std::uint32_t Sampler::uniformIndex(std::uint32_t size) {
  std::uint32_t index = static_cast<std::uint32_t>(random_.uniform() * size);
  return index < size ? index : size - 1;
}

bool Sampler::accepts(double logRatio) {
  return logRatio >= 0.0 || std::log(random_.uniform()) < logRatio;
}
}  // namespace wendle
