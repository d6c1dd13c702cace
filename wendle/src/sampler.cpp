// One BART fit built and run: the trees, the priors and scratch they need,
// and the iterations that update every tree in turn, draw its leaf values
// and then the residual variance, keeping the draws asked for.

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

// Observation updates between two looks at the stop probe within an
// iteration, a tree's own work counted as that of this many observations:
// some hundredths of a second.
constexpr std::uint32_t updatesPerStopProbe = 1u << 22;
constexpr std::uint32_t updatesPerTree = 256;

// Trees larger than this many leaves have prior probability zero. The bound
// lies far in the prior's tail for every ensemble size, and it lets a tree's
// nodes be allocated once.
// mostLeaves is how many leaves the data could fill at all.
std::uint32_t maxLeavesPerTree(std::uint32_t mostLeaves, std::uint32_t numTrees) {
  // At most 2 * 8192 - 1 nodes: a node's index fits a 16-bit test leaf.
  const std::uint32_t bound = std::max<std::uint32_t>(32, 8192 / numTrees);
  return std::max<std::uint32_t>(std::min(bound, mostLeaves), 2);
}

// Finite, none negative, with a positive finite total. A binary response's
// weighted rows are copies with their own latent draws: whole numbers, and
// no more copies in all than the sampler takes rows.
bool areUsableWeights(const SamplerData& data, bool isBinary) {
  double total = 0.0;
  for (std::uint32_t i = 0; i < data.numObservations; ++i) {
    const double weight = data.weights[i];
    if (!(weight >= 0.0) || !std::isfinite(weight)) return false;
    if (isBinary && weight != std::floor(weight)) return false;
    total += weight;
  }
  if (isBinary && total > std::numeric_limits<std::uint32_t>::max()) return false;
  return total > 0.0 && std::isfinite(total);
}

bool isUsable(const SamplerControl& control, const SamplerModel& model, const SamplerData& data) {
  if (control.numTrees == 0 || data.numObservations == 0 || data.response == nullptr) return false;
  if (data.numPredictors > 0 && data.predictors == nullptr) return false;
  if (data.numTestObservations > 0 && data.numPredictors > 0 && data.testPredictors == nullptr)
    return false;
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

struct BuildingStopped {};

}  // namespace

std::unique_ptr<Sampler> Sampler::create(const SamplerControl& control, const SamplerModel& model,
                                         const SamplerData& data, WendleStatus& status,
                                         StopProbe probe) noexcept {
  status = !isUsable(control, model, data) ? WENDLE_STATUS_UNUSABLE_SETTINGS
           : data.weights != nullptr && !areUsableWeights(data, control.isBinaryResponse)
               ? WENDLE_STATUS_UNUSABLE_WEIGHTS
               : checkResponseData(control, data);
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
      treesPerProbe_(std::max<std::uint32_t>(1, updatesPerStopProbe / (updatesPerTree + n_))),
      residuals_(data, control.isBinaryResponse) {
  setMoveProbabilities(model);
  const std::uint32_t maxLeaves = setTreePrior(*model.treePrior);
  const CutPoints cutPoints(data.predictors, n_, p_, data.maxNumCuts, control.useQuantiles,
                            data.weights);
  const std::uint32_t numSplittablePredictors = binPredictors(cutPoints, data);
  if (numTest_ > 0) testPrediction_ = TestPrediction(data, cutPoints, numTrees_, 2 * maxLeaves - 1);
  leafVariance_ = model.nodePrior->leafSd * model.nodePrior->leafSd;
  if (!isBinary_)
    variance_.setPrior(*model.residualVariancePrior, data.sigmaEstimate, residuals_.range(),
                       residuals_.treeResponse());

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
  minLeafWeight_ = minLeafWeight(minObservationsPerLeaf_);
  const std::uint32_t maxLeaves = maxLeavesPerTree(mostLeaves(), numTrees_);
  logSplitProbability_.resize(maxLeaves + 1);
  logStopProbability_.resize(maxLeaves + 1);
  for (std::uint32_t depth = 0; depth <= maxLeaves; ++depth) {
    double split = treePrior.base * std::pow(1.0 + depth, -treePrior.power);
    logSplitProbability_[depth] = std::log(split);
    logStopProbability_[depth] = std::log1p(-split);
  }
  return maxLeaves;
}

// How many leaves of the least size the data could fill: in a weighted fit a
// leaf needs that much weight, so at least one row of positive weight.
std::uint32_t Sampler::mostLeaves() const {
  if (!residuals_.isWeighted()) return n_ / minObservationsPerLeaf_;
  const double* weights = residuals_.weights();
  const std::uint32_t numPositive = static_cast<std::uint32_t>(
      std::count_if(weights, weights + n_, [](double w) { return w > 0.0; }));
  const double byWeight = std::floor(residuals_.totalWeight() / minLeafWeight_);
  return byWeight < numPositive ? static_cast<std::uint32_t>(byWeight) : numPositive;
}

// Bins the training predictors to their cut points; returns how many
// predictors have a cut at all.
std::uint32_t Sampler::binPredictors(const CutPoints& cutPoints, const SamplerData& data) {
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
  return numSplittablePredictors;
}

void Sampler::allocateScratch(std::uint32_t maxLeaves) {
  ranges_.low.resize(p_);
  ranges_.high.resize(p_);
  goodPredictors_.resize(p_);
  leaves_.reserve(maxLeaves);
  nodeStack_.resize(2 * maxLeaves);
  newCounts_.resize(2 * maxLeaves - 1);
  newSums_.resize(2 * maxLeaves - 1);
  newWeights_.resize(2 * maxLeaves - 1);
  leafChanges_.resize(2 * maxLeaves - 1);
  fits_.resize(n_);
  partitionScratch_.resize(n_);
  scratchOrder_.resize(n_);
  scratchPartials_.resize(n_);
  partialsScratch_.resize(n_);
  newBegin_.resize(2 * maxLeaves - 1);
  newEnd_.resize(2 * maxLeaves - 1);
}

void Sampler::setResponse(const double* response) {
  if (response == nullptr) return;
  inputStatus_ =
      residuals_.setResponse(response) ? WENDLE_STATUS_OK : WENDLE_STATUS_UNUSABLE_RESPONSE;
}

void Sampler::setOffset(const double* offset) {
  inputStatus_ = residuals_.setOffset(offset) ? WENDLE_STATUS_OK : WENDLE_STATUS_UNUSABLE_OFFSET;
}

void Sampler::setCopyOffsets(const double* offset, const double* copies) {
  inputStatus_ =
      residuals_.setCopyOffsets(offset, copies) ? WENDLE_STATUS_OK : WENDLE_STATUS_UNUSABLE_OFFSET;
}

bool Sampler::setSplitWeights(const double* weights) {
  if (weights == nullptr) {
    splitWeights_.clear();
    return true;
  }
  for (std::uint32_t j = 0; j < p_; ++j)
    if (!(std::isfinite(weights[j]) && weights[j] > 0.0)) return false;
  splitWeights_.assign(weights, weights + p_);
  return true;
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
    residuals_.computeFits(fits_.data());
    if (keep) {
      results->sigmaSamples[numKept] = sigmaOnOriginalScale();
      if (results->trainingFits != nullptr)
        std::copy(fits_.begin(), fits_.end(), results->trainingFits + std::size_t{numKept} * n_);
      if (results->testFits != nullptr)
        testPrediction_.computeFits(trees_, isBinary_, residuals_.center(), residuals_.range(),
                                    results->testFits + std::size_t{numKept} * numTest_);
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
  if (isBinary_ && !ignoresLikelihood_)
    residuals_.drawLatentVariables(random_);
  else
    residuals_.beginIteration();
  for (std::uint32_t t = 0; t < numTrees_; ++t) {
    updateTree(trees_[t]);
    if ((t + 1) % treesPerProbe_ == 0 && t + 1 < numTrees_ && stopProbe_.stops()) {
      stopRequested_ = true;
      break;
    }
  }
  residuals_.foldShift();
  if (!isBinary_ && !stopRequested_) {
    const bool finite = ignoresLikelihood_ ? variance_.draw(0.0, 0, random_)
                                           : variance_.draw(residuals_.squaredSum(),
                                                            residuals_.totalWeight(), random_);
    isFinite_ &= finite;
  }
}

// A move draws its proposal first and asks for the leaves' sums only when it
// needs them (no sum depends on the proposal's draws), so that a move that
// visits the observations anyway may take the sums on its way.
void Sampler::updateTree(Tree& tree) {
  residuals_.beginTree();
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

// Draws every leaf's value, in the leaves' order, and takes the changes out
// of the residuals.
void Sampler::drawLeafValues(Tree& tree) {
  double* changes = leafChanges_.data();
  for (std::int32_t index : tree.leaves()) changes[index] = leafValueChange(tree.node(index));
  if (ignoresLikelihood_) return;  // the residuals matter to nobody
  residuals_.applyLeafChanges(tree, changes);
}

// Draws the leaf's value from its full conditional (from its prior when the
// likelihood is off); returns the new value minus the old one.
double Sampler::leafValueChange(Node& leaf) {
  double value;
  if (ignoresLikelihood_) {
    value = std::sqrt(leafVariance_) * random_.normal();
  } else {
    const double sigma2 = variance_.sigma2();
    const double precision = residuals_.weightOf(leaf) / sigma2 + 1.0 / leafVariance_;
    value = (leaf.sum / sigma2) / precision + random_.normal() / std::sqrt(precision);
  }
  isFinite_ &= std::isfinite(value);
  const double change = value - leaf.value;
  leaf.value = value;
  return change;
}

void Sampler::countSplits(double* out) const {
  std::fill(out, out + p_, 0.0);
  for (const Tree& tree : trees_)
    for (std::uint32_t k = 0; k < tree.numNodes(); ++k)
      if (!tree.node(k).isLeaf()) out[tree.node(k).predictor] += 1.0;
}

double Sampler::sigmaOnOriginalScale() const {
  return isBinary_ ? 1.0 : std::sqrt(variance_.sigma2()) * residuals_.range();
}

}  // namespace wendle
