#include "sampler.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

#include "interface.h"
#include "priors.h"

namespace wendle {

namespace {

constexpr double negativeInfinity = -std::numeric_limits<double>::infinity();
// Observation updates between two looks at the stop probe within an
// iteration, a tree's own work counted as that of this many observations:
// some hundredths of a second.
constexpr std::uint32_t updatesPerStopProbe = 1u << 22;
constexpr std::uint32_t updatesPerTree = 256;
// Memory for the test rows' leaves in every tree, beyond which they are found
// afresh at every kept draw.
constexpr std::size_t maxTestLeavesBytes = std::size_t{16} << 20;
// The largest tree whose births the whole-tree pass takes; its rules and the
// birth's own always fit the pass.
constexpr std::uint32_t maxBirthPassLeaves = 4;
static_assert(maxBirthPassLeaves <= maxPassRules && maxBirthPassLeaves <= maxPassLeaves,
              "a birth's rules fit the whole-tree pass");

// Trees larger than this many leaves have prior probability zero. The bound
// lies far in the prior's tail for every ensemble size, and it lets a tree's
// nodes be allocated once.
std::uint32_t maxLeavesPerTree(std::uint32_t numObservations, std::uint32_t numTrees,
                               std::uint32_t minObservationsPerLeaf) {
  // At most 2 * 8192 - 1 nodes: a node's index fits a 16-bit test leaf.
  std::uint32_t bound = std::max<std::uint32_t>(32, 8192 / numTrees);
  bound = std::min(bound, numObservations / minObservationsPerLeaf);
  return std::max<std::uint32_t>(bound, 2);
}

bool isUsable(const SamplerControl& control, const SamplerModel& model, const SamplerData& data) {
  if (control.numTrees == 0 || data.numObservations == 0 || data.response == nullptr) return false;
  if (data.numPredictors > 0 && data.predictors == nullptr) return false;
  if (data.numTestObservations > 0 && data.numPredictors > 0 && data.testPredictors == nullptr)
    return false;
  if (data.weights != nullptr) return false;
  if (model.treePrior == nullptr || model.nodePrior == nullptr ||
      model.residualVariancePrior == nullptr)
    return false;
  const ChiSquaredPrior& variancePrior = *model.residualVariancePrior;
  if (!control.isBinaryResponse &&
      !(variancePrior.degreesOfFreedom > 0.0 && variancePrior.chiSquaredQuantile > 0.0 &&
        std::isfinite(variancePrior.chiSquaredQuantile)))
    return false;
  if (!(model.nodePrior->leafSd > 0.0) || !(model.treePrior->base > 0.0)) return false;
  double total = model.birthOrDeathProbability + model.swapProbability + model.changeProbability;
  return model.birthOrDeathProbability > 0.0 && model.swapProbability >= 0.0 &&
         model.changeProbability >= 0.0 && total > 0.0 && std::isfinite(total);
}

bool isUsableOffset(const double* offset, std::uint32_t n, bool isBinary) {
  if (offset == nullptr) return true;
  const double limit =
      isBinary ? WENDLE_MAX_ABSOLUTE_PROBIT_OFFSET : std::numeric_limits<double>::max();
  for (std::uint32_t i = 0; i < n; ++i)
    if (!(std::fabs(offset[i]) <= limit)) return false;
  return true;
}

// The span [low, high] of response minus offset, from which the trees' scale
// is taken; a continuous response must be finite and its span too.
struct ResponseSpan {
  double low, high;
  bool isUsable;
};

ResponseSpan spanOf(const double* response, const double* offset, std::uint32_t n) {
  auto adjusted = [&](std::uint32_t i) { return response[i] - (offset ? offset[i] : 0.0); };
  double low = adjusted(0), high = low;
  bool finite = std::isfinite(low);
  for (std::uint32_t i = 1; i < n; ++i) {
    const double value = adjusted(i);
    finite = finite && std::isfinite(value);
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

// Why the data cannot be fitted, or OK.
WendleStatus checkData(const SamplerControl& control, const SamplerData& data) {
  const std::uint32_t n = data.numObservations;
  if (!isUsableOffset(data.offset, n, control.isBinaryResponse))
    return WENDLE_STATUS_UNUSABLE_OFFSET;
  if (control.isBinaryResponse) return WENDLE_STATUS_OK;
  const ResponseSpan span = spanOf(data.response, data.offset, n);
  if (!span.isUsable) return WENDLE_STATUS_UNUSABLE_RESPONSE;
  if (!isUsableSigmaEstimate(data.sigmaEstimate, span))
    return WENDLE_STATUS_UNUSABLE_SIGMA_ESTIMATE;
  return WENDLE_STATUS_OK;
}

}  // namespace

struct Sampler::TreeCounts {
  std::uint32_t numBirthable = 0;  // leaves with a rule left to split on
  std::uint32_t numPrunable = 0;   // internal nodes whose children are both leaves
  std::uint32_t numInternal = 0;
  std::uint32_t numSwappable = 0;  // internal nodes with an internal child
};

namespace {
struct BuildingStopped {};
}  // namespace

std::unique_ptr<Sampler> Sampler::create(const SamplerControl& control, const SamplerModel& model,
                                         const SamplerData& data, WendleStatus& status,
                                         StopProbe probe) noexcept {
  status =
      isUsable(control, model, data) ? checkData(control, data) : WENDLE_STATUS_UNUSABLE_SETTINGS;
  if (status != WENDLE_STATUS_OK) return nullptr;
  try {
    return std::make_unique<Sampler>(control, model, data, probe);
  } catch (const std::bad_alloc&) {
    status = WENDLE_STATUS_OUT_OF_MEMORY;
  } catch (const BuildingStopped&) {
    status = WENDLE_STATUS_STOPPED;
  }
  return nullptr;
}

Sampler::Sampler(const SamplerControl& control, const SamplerModel& model, const SamplerData& data,
                 StopProbe probe)
    : n_(data.numObservations),
      p_(data.numPredictors),
      numTest_(data.numTestObservations),
      numTrees_(control.numTrees),
      isBinary_(control.isBinaryResponse),
      keepTrainingFits_(control.keepTrainingFits),
      numBurnIn_(control.numBurnIn),
      numSamples_(control.numSamples),
      thinning_(std::max<std::uint32_t>(control.thinning, 1)),
      callback_(control.callback),
      callbackData_(control.callbackData),
      stopProbe_(probe),
      treesPerProbe_(std::max<std::uint32_t>(1, updatesPerStopProbe / (updatesPerTree + n_))) {
  setMoveProbabilities(model);
  const std::uint32_t maxLeaves = setTreePrior(*model.treePrior);
  const std::uint32_t numSplittablePredictors = binPredictors(control, data);
  setResponseAndScale(data);
  setVariancePriors(model, data.sigmaEstimate);

  trees_.reserve(numTrees_);
  for (std::uint32_t t = 0; t < numTrees_; ++t) {
    trees_.emplace_back(n_, 2 * maxLeaves - 1, numSplittablePredictors > 0);
    if ((t + 1) % treesPerProbe_ == 0 && probe.stops()) throw BuildingStopped{};
  }
  allocateScratch(maxLeaves);
}

void Sampler::setMoveProbabilities(const SamplerModel& model) {
  const double totalMove =
      model.birthOrDeathProbability + model.swapProbability + model.changeProbability;
  birthOrDeathProbability_ = model.birthOrDeathProbability / totalMove;
  swapProbability_ = model.swapProbability / totalMove;
  birthGivenBirthOrDeath_ = std::min(std::max(model.birthProbability, 0.0), 1.0);
}

// Returns the most leaves a tree may have.
std::uint32_t Sampler::setTreePrior(const CGMPrior& treePrior) {
  minObservationsPerLeaf_ = std::max<std::uint32_t>(treePrior.minObservationsPerLeaf, 1);
  const std::uint32_t maxLeaves = maxLeavesPerTree(n_, numTrees_, minObservationsPerLeaf_);
  logSplitProbability_.resize(maxLeaves + 1);
  logStopProbability_.resize(maxLeaves + 1);
  for (std::uint32_t depth = 0; depth <= maxLeaves; ++depth) {
    double split = treePrior.base * std::pow(1.0 + depth, -treePrior.power);
    logSplitProbability_[depth] = std::log(split);
    logStopProbability_[depth] = std::log1p(-split);
  }
  return maxLeaves;
}

// Bins the training and test predictors to their cut points; returns how
// many predictors have a cut at all.
std::uint32_t Sampler::binPredictors(const SamplerControl& control, const SamplerData& data) {
  CutPoints cutPoints(data.predictors, n_, p_, data.maxNumCuts, control.useQuantiles);
  numCuts_.resize(p_);
  std::uint32_t numSplittablePredictors = 0;
  for (std::uint32_t j = 0; j < p_; ++j) {
    numCuts_[j] = cutPoints.numCuts(j);
    if (numCuts_[j] > 0) ++numSplittablePredictors;
  }
  bins_.resize(static_cast<std::size_t>(n_) * p_);
  for (std::uint32_t j = 0; j < p_; ++j)
    for (std::uint32_t i = 0; i < n_; ++i)
      bins_[static_cast<std::size_t>(j) * n_ + i] =
          cutPoints.binOf(j, data.predictors[static_cast<std::size_t>(j) * n_ + i]);
  if (numTest_ > 0) {
    testBins_.resize(static_cast<std::size_t>(numTest_) * p_);
    for (std::uint32_t j = 0; j < p_; ++j)
      for (std::uint32_t i = 0; i < numTest_; ++i)
        testBins_[static_cast<std::size_t>(i) * p_ + j] =
            cutPoints.binOf(j, data.testPredictors[static_cast<std::size_t>(j) * numTest_ + i]);
    testOffset_.assign(numTest_, 0.0);
    if (data.testOffset != nullptr)
      std::copy(data.testOffset, data.testOffset + numTest_, testOffset_.begin());
  }
  return numSplittablePredictors;
}

// Copies the response and offsets and fixes the trees' scale: a continuous
// response minus offset is mapped onto [-0.5, 0.5].
void Sampler::setResponseAndScale(const SamplerData& data) {
  response_.assign(data.response, data.response + n_);
  offset_.assign(n_, 0.0);
  if (data.offset != nullptr) std::copy(data.offset, data.offset + n_, offset_.begin());
  treeResponse_.assign(n_, 0.0);
  residuals_.assign(n_, 0.0);
  if (isBinary_) return;
  const ResponseSpan span = spanOf(response_.data(), offset_.data(), n_);
  center_ = 0.5 * (span.low + span.high);
  range_ = span.high > span.low ? span.high - span.low : 1.0;
  for (std::uint32_t i = 0; i < n_; ++i) {
    treeResponse_[i] = (response_[i] - offset_[i] - center_) / range_;
    residuals_[i] = treeResponse_[i];
  }
}

void Sampler::setVariancePriors(const SamplerModel& model, double sigmaEstimate) {
  leafVariance_ = model.nodePrior->leafSd * model.nodePrior->leafSd;
  if (isBinary_) {
    priorDegreesOfFreedom_ = priorScale_ = 0.0;
    sigma2_ = 1.0;
    return;
  }
  double sigma = sigmaEstimate / range_;
  if (!(sigma > 0.0) || !std::isfinite(sigma)) {
    // No usable guess: the response's own spread stands in for it.
    double mean = 0.0, squares = 0.0;
    for (std::uint32_t i = 0; i < n_; ++i) mean += treeResponse_[i] / n_;
    for (std::uint32_t i = 0; i < n_; ++i)
      squares += (treeResponse_[i] - mean) * (treeResponse_[i] - mean);
    sigma = n_ > 1 && squares > 0.0 ? std::sqrt(squares / (n_ - 1)) : 0.5;
  }
  const ChiSquaredPrior& variancePrior = *model.residualVariancePrior;
  priorDegreesOfFreedom_ = variancePrior.degreesOfFreedom;
  // Places P(sigma < sigmaEstimate) at the prior's quantile.
  priorScale_ = sigma * sigma * variancePrior.chiSquaredQuantile / priorDegreesOfFreedom_;
  sigma2_ = sigma * sigma;
}

void Sampler::allocateScratch(std::uint32_t maxLeaves) {
  ranges_.low.resize(p_);
  ranges_.high.resize(p_);
  goodPredictors_.resize(p_);
  leaves_.reserve(maxLeaves);
  nodeStack_.resize(2 * maxLeaves);
  newCounts_.resize(2 * maxLeaves - 1);
  newSums_.resize(2 * maxLeaves - 1);
  leafChanges_.resize(2 * maxLeaves - 1);
  fits_.resize(n_);
  if (numTest_ > 0) {
    flatTree_.resize(2 * maxLeaves - 1);
    testLeafValues_.resize(2 * maxLeaves - 1);
    keepsTestLeaves_ = std::size_t{numTest_} * numTrees_ * sizeof(TestLeaf) <= maxTestLeavesBytes;
    testLeaves_.resize(std::size_t{numTest_} * (keepsTestLeaves_ ? numTrees_ : 1));
    testLeavesRevision_.assign(numTrees_, 0);
    testLeavesKnown_.assign(numTrees_, 0);
  }
  partitionScratch_.resize(n_);
  scratchOrder_.resize(n_);
  scratchPartials_.resize(n_);
  partialsScratch_.resize(n_);
  newBegin_.resize(2 * maxLeaves - 1);
  newEnd_.resize(2 * maxLeaves - 1);
}

void Sampler::setResponse(const double* response) {
  if (response == nullptr) return;
  if (!isBinary_ && !fitsTreeScale(response, offset_.data())) {
    inputStatus_ = WENDLE_STATUS_UNUSABLE_RESPONSE;
    return;
  }
  inputStatus_ = WENDLE_STATUS_OK;
  std::copy(response, response + n_, response_.begin());
  if (!isBinary_) rescaleTreeResponse();  // else the next latent draw reads it
}

void Sampler::setOffset(const double* offset) {
  if (!isUsableOffset(offset, n_, isBinary_) ||
      (!isBinary_ && offset != nullptr && !fitsTreeScale(response_.data(), offset))) {
    inputStatus_ = WENDLE_STATUS_UNUSABLE_OFFSET;
    return;
  }
  inputStatus_ = WENDLE_STATUS_OK;
  if (offset != nullptr)
    std::copy(offset, offset + n_, offset_.begin());
  else
    std::fill(offset_.begin(), offset_.end(), 0.0);
  if (!isBinary_) rescaleTreeResponse();  // else the next latent draw reads it
}

// Whether response minus offset stays finite on the trees' scale.
bool Sampler::fitsTreeScale(const double* response, const double* offset) const {
  bool finite = true;
  for (std::uint32_t i = 0; i < n_; ++i)
    finite &= std::isfinite((response[i] - offset[i] - center_) / range_);
  return finite;
}

void Sampler::rescaleTreeResponse() {
  for (std::uint32_t i = 0; i < n_; ++i) {
    double updated = (response_[i] - offset_[i] - center_) / range_;
    residuals_[i] += updated - treeResponse_[i];
    treeResponse_[i] = updated;
  }
}

WendleStatus Sampler::status() const {
  return status_ != WENDLE_STATUS_OK ? status_ : inputStatus_;
}

// Null when memory runs out.
SamplerResults* Sampler::allocateResults(std::uint32_t numSamples) const {
  SamplerResults* results = static_cast<SamplerResults*>(std::calloc(1, sizeof(SamplerResults)));
  if (results == nullptr) return nullptr;
  auto allocate = [numSamples](std::size_t blockSize) -> double* {
    if (numSamples == 0 || blockSize == 0) return nullptr;
    if (blockSize > std::numeric_limits<std::size_t>::max() / sizeof(double) / numSamples)
      return nullptr;
    return static_cast<double*>(std::malloc(blockSize * numSamples * sizeof(double)));
  };
  results->sigmaSamples = allocate(1);
  if (keepTrainingFits_) results->trainingFits = allocate(n_);
  if (numTest_ > 0) results->testFits = allocate(numTest_);
  if (p_ > 0) results->variableCounts = allocate(p_);
  const bool complete =
      numSamples == 0 || (results->sigmaSamples != nullptr &&
                          (!keepTrainingFits_ || results->trainingFits != nullptr) &&
                          (numTest_ == 0 || results->testFits != nullptr) &&
                          (p_ == 0 || results->variableCounts != nullptr));
  if (!complete) {
    freeSamplerResults(results);
    return nullptr;
  }
  return results;
}

SamplerResults* Sampler::run(SamplerFit* fit, std::uint32_t numBurnIn,
                             std::uint32_t numSamples) noexcept {
  // A stop, a missing source or a failed allocation ends only its own run.
  if (status_ == WENDLE_STATUS_STOPPED || status_ == WENDLE_STATUS_NO_RANDOM_SOURCE ||
      status_ == WENDLE_STATUS_OUT_OF_MEMORY)
    status_ = WENDLE_STATUS_OK;
  if (status() != WENDLE_STATUS_OK) return nullptr;
  if (!random_.isSet()) {
    status_ = WENDLE_STATUS_NO_RANDOM_SOURCE;
    return nullptr;
  }
  SamplerResults* results = allocateResults(numSamples);
  if (results == nullptr) {
    status_ = WENDLE_STATUS_OUT_OF_MEMORY;
    return nullptr;
  }
  stopRequested_ = false;

  const std::uint64_t numIterations =
      static_cast<std::uint64_t>(numBurnIn) + static_cast<std::uint64_t>(numSamples) * thinning_;
  std::uint32_t numKept = 0;
  for (std::uint64_t iteration = 0; iteration < numIterations; ++iteration) {
    iterate();
    if (!isFinite_ || stopRequested_) {
      status_ = isFinite_ ? WENDLE_STATUS_STOPPED : WENDLE_STATUS_NOT_FINITE;
      freeSamplerResults(results);
      return nullptr;
    }
    const bool keep = iteration >= numBurnIn && (iteration - numBurnIn + 1) % thinning_ == 0;
    if (!keep && callback_ == nullptr) continue;
    computeTrainingFits(fits_.data());
    if (keep) {
      results->sigmaSamples[numKept] = sigmaOnOriginalScale();
      if (results->trainingFits != nullptr)
        std::copy(fits_.begin(), fits_.end(), results->trainingFits + std::size_t{numKept} * n_);
      if (results->testFits != nullptr)
        computeTestFits(results->testFits + std::size_t{numKept} * numTest_);
      if (results->variableCounts != nullptr)
        countSplits(results->variableCounts + std::size_t{numKept} * p_);
      ++numKept;
    }
    if (callback_ != nullptr)
      callback_(callbackData_, fit, static_cast<std::uint32_t>(iteration), fits_.data(), n_,
                sigmaOnOriginalScale());
    if (stopRequested_) status_ = WENDLE_STATUS_STOPPED;
    if (status() != WENDLE_STATUS_OK) {
      freeSamplerResults(results);
      return nullptr;
    }
  }
  return results;
}

void Sampler::countLeaves(std::uint32_t* out) const {
  for (std::uint32_t t = 0; t < numTrees_; ++t) out[t] = (trees_[t].numNodes() + 1) / 2;
}

// ---- one iteration ---------------------------------------------------------------

void Sampler::iterate() {
  if (isBinary_ && !ignoresLikelihood_) drawLatentVariables();
  storedResidualSum_ = 0.0;
  for (std::uint32_t i = 0; i < n_; ++i) storedResidualSum_ += residuals_[i];
  for (std::uint32_t t = 0; t < numTrees_; ++t) {
    updateTree(trees_[t]);
    if ((t + 1) % treesPerProbe_ == 0 && t + 1 < numTrees_ && stopProbe_.stops()) {
      stopRequested_ = true;
      break;
    }
  }
  foldResidualShift();
  if (!isBinary_ && !stopRequested_) drawSigma();
}

// Between iterations residuals_ holds the residuals themselves.
void Sampler::foldResidualShift() {
  if (residualShift_ == 0.0) return;
  for (std::uint32_t i = 0; i < n_; ++i) residuals_[i] -= residualShift_;
  residualShift_ = 0.0;
}

void Sampler::drawLatentVariables() {
  // The latent z_i is normal around f_i + offset_i, positive exactly when
  // y_i is 1; the trees then fit z_i - offset_i, and the residual is
  // z_i - offset_i - f_i, the latent draw's own deviation.
  for (std::uint32_t i = 0; i < n_; ++i) {
    const double f = treeResponse_[i] - residuals_[i];
    const double mean = f + offset_[i];
    const double deviation =
        response_[i] == 1.0 ? random_.normalAbove(-mean) : -random_.normalAbove(mean);
    residuals_[i] = deviation;
    treeResponse_[i] = f + deviation;
  }
}

void Sampler::drawSigma() {
  double degreesOfFreedom = priorDegreesOfFreedom_, scale = priorDegreesOfFreedom_ * priorScale_;
  if (!ignoresLikelihood_) {
    double squares = 0.0;
    for (std::uint32_t i = 0; i < n_; ++i) squares += residuals_[i] * residuals_[i];
    degreesOfFreedom += n_;
    scale += squares;
  }
  sigma2_ = scale / random_.chiSquared(degreesOfFreedom);
  isFinite_ &= sigma2_ > 0.0 && std::isfinite(sigma2_);
}

// A move draws its proposal first and asks for the leaves' sums only when it
// needs them (no sum depends on the proposal's draws), so that a move that
// visits the observations anyway may take the sums on its way.
void Sampler::updateTree(Tree& tree) {
  leafSumsKnown_ = false;
  numVisited_ = 0;
  const TreeCounts counts = countNodes(tree);
  if (counts.numInternal == 0) {
    if (counts.numBirthable > 0) proposeBirth(tree, counts);
  } else {
    const double u = random_.uniform();
    if (u < birthOrDeathProbability_) {
      if (counts.numBirthable > 0 && random_.uniform() < birthGivenBirthOrDeath_)
        proposeBirth(tree, counts);
      else
        proposeDeath(tree, counts);
    } else if (u < birthOrDeathProbability_ + swapProbability_) {
      if (counts.numSwappable > 0) proposeSwap(tree, counts);
    } else {
      proposeChange(tree, counts);
    }
  }
  ensureLeafSums(tree);
  drawLeafValues(tree);
  assert(tree.isConsistent());
}

// Invariant between the steps of updateTree: residuals_ minus
// residualShift_ = treeResponse_ minus every tree's leaf value at each
// observation, and storedResidualSum_ is the sum of residuals_. The sums the
// moves need are of the partial residuals, which add this tree's own value
// back; they are formed on the fly so that residuals_ is written once per
// tree. The largest leaf's sum is what the others leave of the total, so its
// observations are not visited.
void Sampler::gatherLeafSums(Tree& tree) {
  const std::uint32_t* order = tree.order();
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

// The leaf's sum of residuals_, from the move's pass when it made one.
double Sampler::storedSumOf(const Tree& tree, std::int32_t index) const {
  for (std::uint32_t v = 0; v < numVisited_; ++v)
    if (visitedLeaves_[v] == index) return visitedSums_[v];
  const Node& leaf = tree.node(index);
  return sumOver(tree.order(), leaf.begin, leaf.end, residuals_.data());
}

void Sampler::noteVisitedLeaf(std::int32_t index, double storedSum) {
  assert(numVisited_ < maxVisitedLeaves);
  visitedLeaves_[numVisited_] = index;
  visitedSums_[numVisited_++] = storedSum;
}

void Sampler::ensureLeafSums(Tree& tree) {
  // Without the likelihood the residuals matter to nobody.
  if (!leafSumsKnown_ && !ignoresLikelihood_) gatherLeafSums(tree);
  leafSumsKnown_ = true;
}

std::int32_t Sampler::largestLeaf(const Tree& tree) const {
  std::int32_t largest = tree.leaves().front();
  for (std::int32_t index : tree.leaves())
    if (tree.node(index).count() > tree.node(largest).count()) largest = index;
  return largest;
}

// Draws every leaf's value, in the leaves' order. The largest leaf's change
// goes into residualShift_, so that only the other leaves' observations are
// written.
void Sampler::drawLeafValues(Tree& tree) {
  double* changes = leafChanges_.data();
  for (std::int32_t index : tree.leaves()) changes[index] = leafValueChange(tree.node(index));
  if (ignoresLikelihood_) return;  // the residuals matter to nobody
  const std::uint32_t* order = tree.order();
  const std::int32_t largest = largestLeaf(tree);
  residualShift_ += changes[largest];
  for (std::int32_t index : tree.leaves()) {
    if (index == largest) continue;
    const Node& leaf = tree.node(index);
    const double amount = changes[index] - changes[largest];
    subtractOver(order, leaf.begin, leaf.end, amount, residuals_.data());
    storedResidualSum_ -= leaf.count() * amount;
  }
}

// Draws the leaf's value from its full conditional (from its prior when the
// likelihood is off); returns the new value minus the old one.
double Sampler::leafValueChange(Node& leaf) {
  double value;
  if (ignoresLikelihood_) {
    value = std::sqrt(leafVariance_) * random_.normal();
  } else {
    const double precision = leaf.count() / sigma2_ + 1.0 / leafVariance_;
    value = (leaf.sum / sigma2_) / precision + random_.normal() / std::sqrt(precision);
  }
  isFinite_ &= std::isfinite(value);
  const double change = value - leaf.value;
  leaf.value = value;
  return change;
}

// Adds the leaf's value back into the residuals of its observations and
// zeroes it, so that the leaf's observations may be regrouped.
void Sampler::releaseLeafValue(Tree& tree, std::int32_t index) {
  holdLeafValue(tree, index, 0.0);
}

// Makes the residuals of the leaf's observations hold value for it instead
// of its own.
void Sampler::holdLeafValue(Tree& tree, std::int32_t index, double value) {
  Node& leaf = tree.node(index);
  const double change = leaf.value - value;
  const std::uint32_t* order = tree.order();
  for (std::uint32_t j = leaf.begin; j < leaf.end; ++j) residuals_[order[j]] += change;
  storedResidualSum_ += leaf.count() * change;
  leaf.value = value;
}

// ---- Metropolis-Hastings moves ---------------------------------------------------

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
  double sumLeft;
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
    sumOverLeaves(wholeTree_, residuals_.data(), n_, sums);
    takeOldLeafSums(tree, sums);
    numLeft = sums.newCounts[0];
    sumLeft = (sums.newSums[0] - numLeft * residualShift_) + numLeft * leaf.value;
  } else {
    const LeftShare left =
        shareGoingLeft(tree.order(), leaf.begin, leaf.end, predictorBins, cut, residuals_.data());
    noteVisitedLeaf(leafIndex, left.total);
    numLeft = left.count;
    sumLeft = (left.sum - numLeft * residualShift_) + numLeft * leaf.value;
  }
  const std::uint32_t numRight = leaf.count() - numLeft;
  if (numLeft < minObservationsPerLeaf_ || numRight < minObservationsPerLeaf_) return;
  ensureLeafSums(tree);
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
  const double logLikelihoodRatio = leafLogLikelihood(numLeft, sumLeft) +
                                    leafLogLikelihood(numRight, sumRight) -
                                    leafLogLikelihood(leaf.count(), leaf.sum);
  if (!accepts(logPriorRatio + logProposalRatio + logLikelihoodRatio)) return;
  partitionRange(tree.order(), leaf.begin, leaf.end, predictorBins, cut, partitionScratch_.data());
  tree.split(leafIndex, predictor, cut, numLeft, leftCanSplit, rightCanSplit);
  Node& split = tree.node(leafIndex);
  tree.node(split.left).sum = sumLeft;
  tree.node(split.right).sum = sumRight;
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
  const double logLikelihoodRatio = leafLogLikelihood(node.count(), sum) -
                                    leafLogLikelihood(left.count(), left.sum) -
                                    leafLogLikelihood(right.count(), right.sum);
  if (!accepts(logPriorRatio + logProposalRatio + logLikelihoodRatio)) return;
  // The merged leaf keeps the larger child's value, so that only the smaller
  // child's observations are visited.
  const bool leftIsLarger = left.count() >= right.count();
  const double keptValue = (leftIsLarger ? left : right).value;
  holdLeafValue(tree, leftIsLarger ? node.right : node.left, keptValue);
  Node& merged = tree.node(tree.prune(index));
  merged.sum = sum;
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
  const double logProposalRatio = std::log((high - low + 1.0) / oldCuts);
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

  // The new leaves' counts and sums go to newCounts_ and newSums_.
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
  double logLikelihoodRatio = 0.0;
  for (std::int32_t leaf : leaves_) {
    if (newCounts_[leaf] < minObservationsPerLeaf_) return false;
    const Node& node = tree.node(leaf);
    logLikelihoodRatio += leafLogLikelihood(newCounts_[leaf], newSums_[leaf]) -
                          leafLogLikelihood(node.count(), node.sum);
  }
  if (!accepts(logNewPrior - logOldPrior + logProposalRatio + logLikelihoodRatio)) return false;

  for (std::int32_t leaf : leaves_) releaseLeafValue(tree, leaf);
  if (sortedAside)
    tree.adoptPartition(top, scratchOrder_.data(), newBegin_.data(), newEnd_.data());
  else
    tree.partition(top, bins_.data(), n_, partitionScratch_.data());
  for (std::int32_t leaf : leaves_) tree.node(leaf).sum = newSums_[leaf];
  subtreeLogPrior(tree, top, true);
  return true;
}

// The common case, a node over two leaves, needs one pass without descent,
// and the pass gives the leaves' sums too.
void Sampler::sumTwoLeafChange(Tree& tree, std::int32_t top) {
  const Node& topNode = tree.node(top);
  const std::uint32_t* order = tree.order();
  const Bin* predictorBins = bins_.data() + std::size_t{topNode.predictor} * n_;
  const Node& oldLeft = tree.node(leaves_[0]);
  const Node& oldRight = tree.node(leaves_[1]);
  const LeftShare fromLeft = shareGoingLeft(order, oldLeft.begin, oldLeft.end, predictorBins,
                                            topNode.cut, residuals_.data());
  const LeftShare fromRight = shareGoingLeft(order, oldRight.begin, oldRight.end, predictorBins,
                                             topNode.cut, residuals_.data());
  noteVisitedLeaf(leaves_[0], fromLeft.total);
  noteVisitedLeaf(leaves_[1], fromRight.total);
  ensureLeafSums(tree);
  const double sumLeft =
      (fromLeft.sum - fromLeft.count * residualShift_) + fromLeft.count * oldLeft.value +
      (fromRight.sum - fromRight.count * residualShift_) + fromRight.count * oldRight.value;
  newCounts_[leaves_[0]] = fromLeft.count + fromRight.count;
  newSums_[leaves_[0]] = sumLeft;
  newCounts_[leaves_[1]] = topNode.count() - newCounts_[leaves_[0]];
  newSums_[leaves_[1]] = oldLeft.sum + oldRight.sum - sumLeft;
}

// Deeper subtrees are sorted into their new leaves aside, each observation
// with its partial residual; an accepted move keeps the result. Within a
// leaf the observations keep their order, so each sum adds the same terms in
// the same order as a pass through the leaves.
void Sampler::sumSortedAside(Tree& tree, std::int32_t top) {
  ensureLeafSums(tree);
  const std::uint32_t* order = tree.order();
  double* partials = scratchPartials_.data();
  for (std::int32_t oldLeaf : leaves_) {
    const Node& from = tree.node(oldLeaf);
    for (std::uint32_t j = from.begin; j < from.end; ++j) {
      scratchOrder_[j] = order[j];
      partials[j] = (residuals_[order[j]] - residualShift_) + from.value;
    }
  }
  partitionAside(tree, top, tree.node(top).begin, tree.node(top).end);
  for (std::int32_t leaf : leaves_) {
    double sum = 0.0;
    for (std::uint32_t j = newBegin_[leaf]; j < newEnd_[leaf]; ++j) sum += partials[j];
    newCounts_[leaf] = newEnd_[leaf] - newBegin_[leaf];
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
  return numLeaves <= maxBirthPassLeaves && 3.0 * numVisited >= (numLeaves - 1.0) * n_;
}

// Whether a change or swap at index had better visit every observation in
// their own order than the subtree's through the tree's. The costs per
// observation, in about nanoseconds at 1e5 observations, are measured ones:
// the pass's grows with the tree's leaves; through the order, a subtree over
// two leaves is visited once, a deeper one sorted aside.
bool Sampler::ruleChangePrefersWholeTreePass(const Tree& tree, std::int32_t index) const {
  const std::uint32_t numLeaves = tree.numLeaves();
  if (numLeaves > maxPassLeaves) return false;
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
  sumOverLeaves(wholeTree_, residuals_.data(), n_, sums);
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
    double sum = sums.newSums[k] - count * residualShift_ + count * lastValue;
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

// The leaves' sums from a whole-tree pass, as gatherLeafSums would set them.
void Sampler::takeOldLeafSums(Tree& tree, const PassSums& sums) {
  const std::uint32_t numLeaves = wholeTree_.numOld;
  double othersStored = 0.0;
  for (std::uint32_t l = 0; l < numLeaves; ++l) {
    Node& leaf = tree.node(wholeTreeLeaves_[l]);
    const double stored = l + 1 < numLeaves ? sums.oldSums[l] : storedResidualSum_ - othersStored;
    othersStored += stored;
    leaf.sum = (stored - leaf.count() * residualShift_) + leaf.count() * leaf.value;
  }
  leafSumsKnown_ = true;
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
  for (std::uint32_t j = 0; j < p_; ++j) ranges_.numGood += ranges_.low[j] <= ranges_.high[j];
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
  double logPrior = logSplitProbability_[node.depth] - std::log(double(ranges_.numGood)) -
                    std::log(double(high - low + 1));

  const std::int32_t savedHigh = high;
  high = cut - 1;
  bool emptied = high < low;
  ranges_.numGood -= emptied;
  logPrior += subtreeLogPrior(tree, node.left, updateCanSplit);
  ranges_.numGood += emptied;
  high = savedHigh;

  const std::int32_t savedLow = low;
  low = cut + 1;
  emptied = high < low;
  ranges_.numGood -= emptied;
  logPrior += subtreeLogPrior(tree, node.right, updateCanSplit);
  ranges_.numGood += emptied;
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

std::uint32_t Sampler::chooseGoodPredictor() {
  std::uint32_t numGood = 0;
  for (std::uint32_t j = 0; j < p_; ++j)
    if (ranges_.low[j] <= ranges_.high[j]) goodPredictors_[numGood++] = j;
  return goodPredictors_[uniformIndex(numGood)];
}

// ---- small pieces ----------------------------------------------------------------

// Log of the leaf's marginal likelihood with its mean integrated out, up to
// the factor that every partition of the same observations shares.
double Sampler::leafLogLikelihood(double count, double sum) const {
  if (ignoresLikelihood_) return 0.0;
  const double total = sigma2_ + count * leafVariance_;
  return 0.5 * std::log(sigma2_ / total) + leafVariance_ * sum * sum / (2.0 * sigma2_ * total);
}

std::uint32_t Sampler::uniformIndex(std::uint32_t size) {
  std::uint32_t index = static_cast<std::uint32_t>(random_.uniform() * size);
  return index < size ? index : size - 1;
}

bool Sampler::accepts(double logRatio) {
  return logRatio >= 0.0 || std::log(random_.uniform()) < logRatio;
}

void Sampler::computeTrainingFits(double* out) const {
  for (std::uint32_t i = 0; i < n_; ++i) {
    const double f = treeResponse_[i] - residuals_[i];
    out[i] = isBinary_ ? f + offset_[i] : center_ + range_ * f + offset_[i];
  }
}

// Lays the tree out in flatTree_; returns its depth.
std::uint32_t Sampler::flattenTree(const Tree& tree) {
  std::uint32_t depth = 0;
  for (std::uint32_t k = 0; k < tree.numNodes(); ++k) {
    const Node& node = tree.node(k);
    FlatNode& flat = flatTree_[k];
    flat.value = node.value;
    if (node.isLeaf()) {
      flat.predictor = flat.cut = 0;
      flat.next[0] = flat.next[1] = static_cast<std::int32_t>(k);
      depth = std::max(depth, node.depth);
    } else {
      flat.predictor = node.predictor;
      flat.cut = node.cut;
      flat.next[0] = node.left;
      flat.next[1] = node.right;
    }
  }
  return depth;
}

// The leaf of every test row in tree t, found four rows at a time: the rows'
// descents are independent, and a fixed number of steps per tree keeps the
// loop free of branches that depend on the data.
const Sampler::TestLeaf* Sampler::testLeavesOf(std::uint32_t t) {
  const Tree& tree = trees_[t];
  TestLeaf* leaves = testLeaves_.data() + (keepsTestLeaves_ ? std::size_t{t} * numTest_ : 0);
  if (keepsTestLeaves_ && testLeavesKnown_[t] && testLeavesRevision_[t] == tree.revision())
    return leaves;
  testLeavesKnown_[t] = 1;
  testLeavesRevision_[t] = tree.revision();

  const std::uint32_t depth = flattenTree(tree);
  const FlatNode* nodes = flatTree_.data();
  const Bin* bins = testBins_.data();
  auto step = [nodes](std::int32_t k, const Bin* row) {
    const FlatNode& node = nodes[k];
    return node.next[row[node.predictor] > node.cut];
  };
  std::uint32_t i = 0;
  for (; i + 4 <= numTest_; i += 4) {
    const Bin* row = bins + std::size_t{i} * p_;
    std::int32_t k0 = 0, k1 = 0, k2 = 0, k3 = 0;
    for (std::uint32_t d = 0; d < depth; ++d) {
      k0 = step(k0, row);
      k1 = step(k1, row + p_);
      k2 = step(k2, row + 2 * p_);
      k3 = step(k3, row + 3 * p_);
    }
    leaves[i] = static_cast<TestLeaf>(k0);
    leaves[i + 1] = static_cast<TestLeaf>(k1);
    leaves[i + 2] = static_cast<TestLeaf>(k2);
    leaves[i + 3] = static_cast<TestLeaf>(k3);
  }
  for (; i < numTest_; ++i) {
    std::int32_t k = 0;
    for (std::uint32_t d = 0; d < depth; ++d) k = step(k, bins + std::size_t{i} * p_);
    leaves[i] = static_cast<TestLeaf>(k);
  }
  return leaves;
}

void Sampler::computeTestFits(double* out) {
  std::fill(out, out + numTest_, 0.0);
  // The leaves' values side by side, apart from out, so that the loop keeps
  // them in cache and its stores cannot be taken to change them.
  double* __restrict values = testLeafValues_.data();
  for (std::uint32_t t = 0; t < numTrees_; ++t) {
    const TestLeaf* __restrict leaves = testLeavesOf(t);
    const Tree& tree = trees_[t];
    for (std::int32_t leaf : tree.leaves()) values[leaf] = tree.node(leaf).value;
    for (std::uint32_t i = 0; i < numTest_; ++i) out[i] += values[leaves[i]];
  }
  for (std::uint32_t i = 0; i < numTest_; ++i)
    out[i] = isBinary_ ? out[i] + testOffset_[i] : center_ + range_ * out[i] + testOffset_[i];
}

void Sampler::countSplits(double* out) const {
  std::fill(out, out + p_, 0.0);
  for (const Tree& tree : trees_)
    for (std::uint32_t k = 0; k < tree.numNodes(); ++k)
      if (!tree.node(k).isLeaf()) out[tree.node(k).predictor] += 1.0;
}

double Sampler::sigmaOnOriginalScale() const {
  return isBinary_ ? 1.0 : std::sqrt(sigma2_) * range_;
}

}  // namespace wendle
