#include "residuals.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace wendle {

namespace {

bool isUsableOffset(const double* offset, std::uint32_t n, bool isBinary) {
  if (offset == nullptr) return true;
  const double limit =
      isBinary ? WENDLE_MAX_ABSOLUTE_PROBIT_OFFSET : std::numeric_limits<double>::max();
  for (std::uint32_t i = 0; i < n; ++i)
    if (!(std::fabs(offset[i]) <= limit)) return false;
  return true;
}

// The span [low, high] of response minus offset, from which the trees' scale
// is taken; a continuous response must be finite and its span too. Rows of
// weight zero are not in the data the span describes, though their values
// must be finite as well.
struct ResponseSpan {
  double low, high;
  bool isUsable;
};

ResponseSpan spanOf(const double* response, const double* offset, const double* weights,
                    std::uint32_t n) {
  const double inf = std::numeric_limits<double>::infinity();
  double low = inf, high = -inf;
  bool finite = true;
  for (std::uint32_t i = 0; i < n; ++i) {
    const double value = response[i] - (offset ? offset[i] : 0.0);
    finite = finite && std::isfinite(value);
    if (weights != nullptr && !(weights[i] > 0.0)) continue;
    low = std::min(low, value);
    high = std::max(high, value);
  }
  return ResponseSpan{low, high, finite && std::isfinite(high - low)};
}

bool isUsableSigmaEstimate(double sigmaEstimate, const ResponseSpan& span) {
  // No guess at all (not positive, or not finite): the sampler finds its own.
  if (!(sigmaEstimate > 0.0) || !std::isfinite(sigmaEstimate)) return true;
  const double range = span.high > span.low ? span.high - span.low : 1.0;
  const double relative = sigmaEstimate / range;
  return relative >= 1.0 / WENDLE_SIGMA_ESTIMATE_RANGE && relative <= WENDLE_SIGMA_ESTIMATE_RANGE;
}

}  // namespace

WendleStatus checkResponseData(const SamplerControl& control, const SamplerData& data) {
  const std::uint32_t n = data.numObservations;
  if (!isUsableOffset(data.offset, n, control.isBinaryResponse))
    return WENDLE_STATUS_UNUSABLE_OFFSET;
  if (control.isBinaryResponse) return WENDLE_STATUS_OK;
  const ResponseSpan span = spanOf(data.response, data.offset, data.weights, n);
  if (!span.isUsable) return WENDLE_STATUS_UNUSABLE_RESPONSE;
  if (!isUsableSigmaEstimate(data.sigmaEstimate, span))
    return WENDLE_STATUS_UNUSABLE_SIGMA_ESTIMATE;
  return WENDLE_STATUS_OK;
}

std::int32_t largestLeaf(const Tree& tree) {
  std::int32_t largest = tree.leaves().front();
  for (std::int32_t index : tree.leaves())
    if (tree.node(index).count() > tree.node(largest).count()) largest = index;
  return largest;
}

Residuals::Residuals(const SamplerData& data, bool isBinary)
    : n_(data.numObservations),
      isBinary_(isBinary),
      response_(data.response, data.response + n_),
      offset_(n_, 0.0),
      treeResponse_(n_, 0.0),
      residuals_(n_, 0.0),
      totalWeight_(n_) {
  if (data.weights != nullptr) {
    weights_.assign(data.weights, data.weights + n_);
    totalWeight_ = 0.0;
    for (double weight : weights_) totalWeight_ += weight;
  }
  if (data.offset != nullptr) std::copy(data.offset, data.offset + n_, offset_.begin());
  if (isWeighted()) {
    copyOffsets_.assign(n_, 0.0);
    shiftedCopies_.assign(n_, 0.0);
  }
  if (isBinary_) return;
  const ResponseSpan span = spanOf(response_.data(), offset_.data(), data.weights, n_);
  center_ = 0.5 * (span.low + span.high);
  range_ = span.high > span.low ? span.high - span.low : 1.0;
  for (std::uint32_t i = 0; i < n_; ++i) {
    treeResponse_[i] = (response_[i] - offset_[i] - center_) / range_;
    residuals_[i] = treeResponse_[i];
  }
}

bool Residuals::setResponse(const double* response) {
  if (!isBinary_ && !fitsTreeScale(response, offset_.data())) return false;
  std::copy(response, response + n_, response_.begin());
  if (!isBinary_) rescaleTreeResponse();  // else the next latent draw reads it
  return true;
}

bool Residuals::setOffset(const double* offset) {
  if (!isUsableOffset(offset, n_, isBinary_) ||
      (!isBinary_ && offset != nullptr && !fitsTreeScale(response_.data(), offset)))
    return false;
  if (offset != nullptr)
    std::copy(offset, offset + n_, offset_.begin());
  else
    std::fill(offset_.begin(), offset_.end(), 0.0);
  if (!isBinary_) rescaleTreeResponse();  // else the next latent draw reads it
  return true;
}

bool Residuals::setCopyOffsets(const double* offset, const double* copies) {
  if (offset == nullptr || copies == nullptr) {
    hasCopyOffsets_ = false;
    if (!isBinary_) rescaleTreeResponse();
    return offset == nullptr && copies == nullptr;
  }
  if (!isWeighted() || !isUsableOffset(offset, n_, isBinary_)) return false;
  for (std::uint32_t i = 0; i < n_; ++i) {
    const bool whole = !isBinary_ || copies[i] == std::floor(copies[i]);
    if (!(copies[i] >= 0.0 && copies[i] <= weights_[i] && whole)) return false;
    const double shift =
        weights_[i] > 0.0 ? copies[i] / weights_[i] * (offset[i] - offset_[i]) : 0.0;
    if (!isBinary_ && !std::isfinite((response_[i] - offset_[i] - shift - center_) / range_))
      return false;
  }
  std::copy(offset, offset + n_, copyOffsets_.begin());
  std::copy(copies, copies + n_, shiftedCopies_.begin());
  hasCopyOffsets_ = true;
  if (!isBinary_) rescaleTreeResponse();
  return true;
}

// On a continuous response the copies named by setCopyOffsets fit response
// minus their own offset: the observation's mean moves by their share of the
// difference, and their spread around that mean adds to the squared
// residuals.
double Residuals::copiesShift(std::uint32_t i, const double* offset) const {
  if (!hasCopyOffsets_ || isBinary_ || !(weights_[i] > 0.0)) return 0.0;
  return shiftedCopies_[i] / weights_[i] * (copyOffsets_[i] - offset[i]);
}

// Whether response minus offset stays finite on the trees' scale.
bool Residuals::fitsTreeScale(const double* response, const double* offset) const {
  bool finite = true;
  for (std::uint32_t i = 0; i < n_; ++i)
    finite &= std::isfinite((response[i] - offset[i] - copiesShift(i, offset) - center_) / range_);
  return finite;
}

void Residuals::rescaleTreeResponse() {
  copiesSquares_ = 0.0;
  for (std::uint32_t i = 0; i < n_; ++i) {
    const double shift = copiesShift(i, offset_.data());
    double updated = (response_[i] - offset_[i] - shift - center_) / range_;
    residuals_[i] += updated - treeResponse_[i];
    treeResponse_[i] = updated;
    if (shift != 0.0) {
      // K copies at d = their offset less the others', w - K at 0: a spread
      // of K (w - K) / w d^2 around the mean, on the trees' scale.
      const double named = shiftedCopies_[i], others = weights_[i] - named;
      const double difference = (copyOffsets_[i] - offset_[i]) / range_;
      copiesSquares_ += named * others / weights_[i] * difference * difference;
    }
  }
}

void Residuals::drawLatentVariables(RandomSource& random) {
  // The latent z_i is normal around f_i + offset_i, positive exactly when
  // y_i is 1; the trees then fit z_i - offset_i, and the residual is
  // z_i - offset_i - f_i, the latent draw's own deviation: a draw above
  // -mean for y_i = 1, a draw above mean mirrored for y_i = 0.
  if (isWeighted()) {
    drawWeightedLatentVariables(random);
    return beginIteration();
  }
  // A piece of the observations at a time, their draws together; the sum
  // of the new residuals on the way, as beginIteration takes it.
  constexpr std::uint32_t pieceLength = 256;
  double bounds[pieceLength], draws[pieceLength];
  double residualSum = 0.0;
  for (std::uint32_t start = 0; start < n_; start += pieceLength) {
    const std::uint32_t length = std::min(pieceLength, n_ - start);
    double* residuals = residuals_.data() + start;
    double* treeResponse = treeResponse_.data() + start;
    const double* response = response_.data() + start;
    const double* offset = offset_.data() + start;
    for (std::uint32_t k = 0; k < length; ++k) {
      const double mean = treeResponse[k] - residuals[k] + offset[k];
      bounds[k] = response[k] == 1.0 ? -mean : mean;
    }
    random.normalsAbove(bounds, draws, length);
    for (std::uint32_t k = 0; k < length; ++k) {
      const double f = treeResponse[k] - residuals[k];
      const double deviation = response[k] == 1.0 ? draws[k] : -draws[k];
      residuals[k] = deviation;
      treeResponse[k] = f + deviation;
      residualSum += deviation;
    }
  }
  storedResidualSum_ = residualSum;
}

// An observation of whole-number weight w stands for w copies, each with its
// own latent draw: its residual is their mean deviation, so that the
// weighted sums are the copies' sums. The first shiftedCopies_ of them draw
// around the fit plus their copy offset.
void Residuals::drawWeightedLatentVariables(RandomSource& random) {
  for (std::uint32_t i = 0; i < n_; ++i) {
    const double f = treeResponse_[i] - residuals_[i];
    const double copies = weights_[i];
    const double shifted = hasCopyOffsets_ ? shiftedCopies_[i] : 0.0;
    double sum = 0.0;
    for (double copy = 0.0; copy < copies; ++copy) {
      const double mean = f + (copy < shifted ? copyOffsets_[i] : offset_[i]);
      sum += response_[i] == 1.0 ? random.normalAbove(-mean) : -random.normalAbove(mean);
    }
    const double deviation = copies > 0.0 ? sum / copies : 0.0;
    residuals_[i] = deviation;
    treeResponse_[i] = f + deviation;
  }
}

void Residuals::beginIteration() {
  storedResidualSum_ = 0.0;
  if (isWeighted()) {
    for (std::uint32_t i = 0; i < n_; ++i) storedResidualSum_ += weights_[i] * residuals_[i];
    return;
  }
  for (std::uint32_t i = 0; i < n_; ++i) storedResidualSum_ += residuals_[i];
}

void Residuals::foldShift() {
  if (residualShift_ == 0.0) return;
  for (std::uint32_t i = 0; i < n_; ++i) residuals_[i] -= residualShift_;
  residualShift_ = 0.0;
}

double Residuals::squaredSum() const {
  double squares = 0.0;
  if (isWeighted()) {
    for (std::uint32_t i = 0; i < n_; ++i) squares += weights_[i] * residuals_[i] * residuals_[i];
    return squares + copiesSquares_;
  }
  for (std::uint32_t i = 0; i < n_; ++i) squares += residuals_[i] * residuals_[i];
  return squares;
}

void Residuals::noteVisitedLeaf(std::int32_t index, double storedSum, double weight) {
  assert(numVisited_ < maxVisitedLeaves);
  visitedLeaves_[numVisited_] = index;
  visitedWeights_[numVisited_] = weight;
  visitedSums_[numVisited_++] = storedSum;
}

void Residuals::ensureLeafSums(Tree& tree, bool ignoresLikelihood) {
  // Without the likelihood the residuals matter to nobody.
  if (!leafSumsKnown_ && !ignoresLikelihood) gatherLeafSums(tree);
  leafSumsKnown_ = true;
}

// Invariant between the steps of a tree's update: residuals_ minus
// residualShift_ = treeResponse_ minus every tree's leaf value at each
// observation, and storedResidualSum_ is the sum of residuals_. The sums the
// moves need are of the partial residuals, which add this tree's own value
// back; they are formed on the fly so that residuals_ is written once per
// tree. The largest leaf's sum is what the others leave of the total, so its
// observations are not visited.
void Residuals::gatherLeafSums(Tree& tree) {
  if (isWeighted()) return gatherWeightedLeafSums(tree);
  const std::int32_t largest = largestLeaf(tree);
  double othersStoredSum = 0.0;
  auto setSum = [this](Node& leaf, double storedSum) {
    leaf.sum = (storedSum - leaf.count() * residualShift_) + leaf.count() * leaf.value;
  };
  for (std::int32_t index : tree.leaves()) {
    if (index == largest) continue;
    const double storedSum = storedSumOf(tree, index);
    othersStoredSum += storedSum;
    setSum(tree.node(index), storedSum);
  }
  setSum(tree.node(largest), storedResidualSum_ - othersStoredSum);
}

// As gatherLeafSums, with each leaf's weight taken afresh on the way (so
// that no rounding accumulates in it), the largest leaf's again what the
// others leave.
void Residuals::gatherWeightedLeafSums(Tree& tree) {
  const std::int32_t largest = largestLeaf(tree);
  double othersStoredSum = 0.0, othersWeight = 0.0;
  auto setSum = [this](Node& leaf, double storedSum, double weight) {
    leaf.weight = weight;
    leaf.sum = (storedSum - weight * residualShift_) + weight * leaf.value;
  };
  for (std::int32_t index : tree.leaves()) {
    if (index == largest) continue;
    const WeightedSum stored = weightedStoredSumOf(tree, index);
    othersStoredSum += stored.sum;
    othersWeight += stored.weight;
    setSum(tree.node(index), stored.sum, stored.weight);
  }
  setSum(tree.node(largest), storedResidualSum_ - othersStoredSum, totalWeight_ - othersWeight);
}

WeightedSum Residuals::weightedStoredSumOf(const Tree& tree, std::int32_t index) const {
  for (std::uint32_t v = 0; v < numVisited_; ++v)
    if (visitedLeaves_[v] == index) return WeightedSum{visitedWeights_[v], visitedSums_[v]};
  const Node& leaf = tree.node(index);
  return weightedSumOver(tree.order(), leaf.begin, leaf.end, residuals_.data(), weights_.data());
}

// The leaf's sum of residuals_, from the move's pass when it made one.
double Residuals::storedSumOf(const Tree& tree, std::int32_t index) const {
  for (std::uint32_t v = 0; v < numVisited_; ++v)
    if (visitedLeaves_[v] == index) return visitedSums_[v];
  const Node& leaf = tree.node(index);
  return sumOver(tree.order(), leaf.begin, leaf.end, residuals_.data());
}

void Residuals::takeOldLeafSums(Tree& tree, const std::int32_t* leaves, std::uint32_t numLeaves,
                                const double* storedSums) {
  assert(!isWeighted());  // the whole-tree pass counts observations
  double othersStored = 0.0;
  for (std::uint32_t l = 0; l < numLeaves; ++l) {
    Node& leaf = tree.node(leaves[l]);
    const double stored = l + 1 < numLeaves ? storedSums[l] : storedResidualSum_ - othersStored;
    othersStored += stored;
    leaf.sum = (stored - leaf.count() * residualShift_) + leaf.count() * leaf.value;
  }
  leafSumsKnown_ = true;
}

// The largest leaf's change goes into residualShift_, so that only the other
// leaves' observations are written.
void Residuals::applyLeafChanges(const Tree& tree, const double* changes) {
  const OrderView order = tree.order();
  const std::int32_t largest = largestLeaf(tree);
  residualShift_ += changes[largest];
  for (std::int32_t index : tree.leaves()) {
    if (index == largest) continue;
    const Node& leaf = tree.node(index);
    const double amount = changes[index] - changes[largest];
    subtractOver(order, leaf.begin, leaf.end, amount, residuals_.data());
    storedResidualSum_ -= weightOf(leaf) * amount;
  }
}

void Residuals::holdLeafValue(Tree& tree, std::int32_t index, double value) {
  Node& leaf = tree.node(index);
  const double change = leaf.value - value;
  double* residuals = residuals_.data();
  withOrderEntries(static_cast<const Tree&>(tree).order(), [&](auto order) {
    for (std::uint32_t j = leaf.begin; j < leaf.end; ++j) residuals[order[j]] += change;
  });
  storedResidualSum_ += weightOf(leaf) * change;
  leaf.value = value;
}

void Residuals::computeFits(double* out) const {
  for (std::uint32_t i = 0; i < n_; ++i) {
    const double f = treeResponse_[i] - residuals_[i];
    out[i] = isBinary_ ? f + offset_[i] : center_ + range_ * f + offset_[i];
  }
}

}  // namespace wendle
