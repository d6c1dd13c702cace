// The statistics over the two pools: the input is cut into consecutive pieces,
// every piece runs one of the serial formulations on its own thread, and the
// piece results are pooled in piece order with exact formulas for combining
// groups.

#include <ext_stats.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "support/numerics/statistics_formulations.h"
#include "support/threads/job_split.h"

namespace stats = ext_statistics;
using ext_threads::JobSplit;

namespace {

// The inputs of one piece, in the order of the serial arguments, followed by
// what the piece computes. Plain forms cut x, w and y; indexed forms cut the
// index array and share x and w whole.
struct Piece {
  const double* x;
  const uint32_t* indices;
  uint32_t length;
  const double* w;
  const double* y;
  double knownMean;
  double auxiliary;  // the piece's mean (variances) or weight total (weighted means)
  double statistic;
  double (*formulation)(const Piece& piece, double* auxiliary);
};

void computePiece(void* data) {
  Piece* piece = static_cast<Piece*>(data);
  piece->statistic = piece->formulation(*piece, &piece->auxiliary);
}

struct PlainView {
  static stats::Elements values(const Piece& p) { return {p.x}; }
  static stats::Elements weights(const Piece& p) { return {p.w}; }
};

struct IndexedView {
  static stats::IndexedElements values(const Piece& p) { return {p.x, p.indices}; }
  static stats::IndexedElements weights(const Piece& p) { return {p.w, p.indices}; }
};

template <typename View>
double directMean(const Piece& p, double*) {
  return stats::directMean(View::values(p), p.length);
}

template <typename View>
double runningMean(const Piece& p, double*) {
  return stats::runningMean(View::values(p), p.length);
}

enum class Formulation { direct, running };

template <typename View, bool weighted, Formulation formulation>
double knownMeanVariance(const Piece& p, double*) {
  auto compute = [&p](const auto& term) {
    using Term = std::decay_t<decltype(term)>;
    return formulation == Formulation::running
               ? stats::knownMeanVariance(term, p.length, stats::runningKnownMeanVariance<Term>)
               : stats::knownMeanVariance(term, p.length, stats::directKnownMeanVariance<Term>);
  };
  if constexpr (weighted) {
    return compute(
        stats::WeightedSquaredDeviation<decltype(View::values(p)), decltype(View::weights(p))>{
            View::values(p), View::weights(p), p.knownMean});
  } else {
    return compute(
        stats::SquaredDeviation<decltype(View::values(p))>{View::values(p), p.knownMean});
  }
}

template <typename View>
double onePassVariance(const Piece& p, double* mean) {
  return stats::onePassVariance(View::values(p), p.length, mean);
}

template <typename View>
double updateVariance(const Piece& p, double* mean) {
  return stats::singlePassUpdateVariance(View::values(p), p.length, mean);
}

template <typename View>
double directWeightedMean(const Piece& p, double* sumOfWeights) {
  return stats::directWeightedMean(View::values(p), View::weights(p), p.length, sumOfWeights);
}

template <typename View>
double runningWeightedMean(const Piece& p, double* sumOfWeights) {
  return stats::runningWeightedMean(View::values(p), View::weights(p), p.length, sumOfWeights);
}

double residuals(const Piece& p, double*) {
  return ext_computeSumOfSquaredResiduals(p.x, p.length, p.y);
}

double weightedResiduals(const Piece& p, double*) {
  return ext_computeWeightedSumOfSquaredResiduals(p.x, p.length, p.w, p.y);
}

// The serial forms on the whole input, which refuse null arrays and
// non-finite values and recompute a statistic whose sums overflowed.
double serialMean(const Piece& p, double*) {
  return ext_computeMean(p.x, p.length);
}
double serialIndexedMean(const Piece& p, double*) {
  return ext_computeIndexedMean(p.x, p.indices, p.length);
}
double serialVarianceForKnownMean(const Piece& p, double*) {
  return ext_computeVarianceForKnownMean(p.x, p.length, p.knownMean);
}
double serialIndexedVarianceForKnownMean(const Piece& p, double*) {
  return ext_computeIndexedVarianceForKnownMean(p.x, p.indices, p.length, p.knownMean);
}
double serialVariance(const Piece& p, double* mean) {
  return ext_computeVariance(p.x, p.length, mean);
}
double serialIndexedVariance(const Piece& p, double* mean) {
  return ext_computeIndexedVariance(p.x, p.indices, p.length, mean);
}
double serialWeightedMean(const Piece& p, double* sumOfWeights) {
  return ext_computeWeightedMean(p.x, p.length, p.w, sumOfWeights);
}
double serialIndexedWeightedMean(const Piece& p, double* sumOfWeights) {
  return ext_computeIndexedWeightedMean(p.x, p.indices, p.length, p.w, sumOfWeights);
}
double serialWeightedVarianceForKnownMean(const Piece& p, double*) {
  return ext_computeWeightedVarianceForKnownMean(p.x, p.length, p.w, p.knownMean);
}
double serialIndexedWeightedVarianceForKnownMean(const Piece& p, double*) {
  return ext_computeIndexedWeightedVarianceForKnownMean(p.x, p.indices, p.length, p.w, p.knownMean);
}

enum class Pooling { means, knownMeanVariances, variances, weightedMeans, sums };

struct Mode {
  uint32_t minimumPieceLength;  // large enough to outweigh handing the piece to a thread
  double (*formulation)(const Piece& piece, double* auxiliary);
};

// The arrays a statistic reads besides x.
enum Inputs : unsigned { readsValues = 0, readsIndices = 1, readsWeights = 2, readsPairs = 4 };

struct Statistic {
  Mode shortPieces;
  Mode longPieces;
  Pooling pooling;
  unsigned inputs;
  double (*serial)(const Piece& whole, double* auxiliary);
};

template <bool weighted, Formulation formulation>
constexpr auto plainKnownMeanVariance = knownMeanVariance<PlainView, weighted, formulation>;
template <bool weighted, Formulation formulation>
constexpr auto indexedKnownMeanVariance = knownMeanVariance<IndexedView, weighted, formulation>;
constexpr Formulation direct = Formulation::direct;
constexpr Formulation running = Formulation::running;

namespace statistics {

const Statistic mean = {{200000, directMean<PlainView>},
                        {25000, runningMean<PlainView>},
                        Pooling::means,
                        readsValues,
                        serialMean};
const Statistic indexedMean = {{100000, directMean<IndexedView>},
                               {25000, runningMean<IndexedView>},
                               Pooling::means,
                               readsIndices,
                               serialIndexedMean};
const Statistic varianceForKnownMean = {{75000, plainKnownMeanVariance<false, direct>},
                                        {25000, plainKnownMeanVariance<false, running>},
                                        Pooling::knownMeanVariances,
                                        readsValues,
                                        serialVarianceForKnownMean};
const Statistic indexedVarianceForKnownMean = {{75000, indexedKnownMeanVariance<false, direct>},
                                               {25000, indexedKnownMeanVariance<false, running>},
                                               Pooling::knownMeanVariances,
                                               readsIndices,
                                               serialIndexedVarianceForKnownMean};
const Statistic variance = {{75000, onePassVariance<PlainView>},
                            {12000, updateVariance<PlainView>},
                            Pooling::variances,
                            readsValues,
                            serialVariance};
const Statistic indexedVariance = {{75000, onePassVariance<IndexedView>},
                                   {12000, updateVariance<IndexedView>},
                                   Pooling::variances,
                                   readsIndices,
                                   serialIndexedVariance};
const Statistic weightedMean = {{125000, directWeightedMean<PlainView>},
                                {35000, runningWeightedMean<PlainView>},
                                Pooling::weightedMeans,
                                readsWeights,
                                serialWeightedMean};
const Statistic indexedWeightedMean = {{35000, directWeightedMean<IndexedView>},
                                       {30000, runningWeightedMean<IndexedView>},
                                       Pooling::weightedMeans,
                                       readsIndices | readsWeights,
                                       serialIndexedWeightedMean};
const Statistic weightedVarianceForKnownMean = {{125000, plainKnownMeanVariance<true, direct>},
                                                {35000, plainKnownMeanVariance<true, running>},
                                                Pooling::knownMeanVariances,
                                                readsWeights,
                                                serialWeightedVarianceForKnownMean};
const Statistic indexedWeightedVarianceForKnownMean = {
    {35000, indexedKnownMeanVariance<true, direct>},
    {25000, indexedKnownMeanVariance<true, running>},
    Pooling::knownMeanVariances,
    readsIndices | readsWeights,
    serialIndexedWeightedVarianceForKnownMean};
// The residual sums have a single mode.
const Statistic sumOfSquaredResiduals = {
    {75000, residuals}, {75000, residuals}, Pooling::sums, readsPairs, residuals};
const Statistic weightedSumOfSquaredResiduals = {{60000, weightedResiduals},
                                                 {60000, weightedResiduals},
                                                 Pooling::sums,
                                                 readsWeights | readsPairs,
                                                 weightedResiduals};

}  // namespace statistics

// Combines the piece results in piece order; the auxiliary result (pooled
// mean or weight total) goes to *auxiliary.
double pool(const Piece* pieces, uint32_t numPieces, Pooling pooling, double* auxiliary) {
  double result = pieces[0].statistic;
  double total = pieces[0].length;
  *auxiliary = pieces[0].auxiliary;
  for (uint32_t i = 1; i < numPieces; ++i) {
    const Piece& piece = pieces[i];
    const double length = piece.length;
    const double previousTotal = total;
    total += length;
    switch (pooling) {
      case Pooling::means:
        result += (length / total) * (piece.statistic - result);
        break;
      case Pooling::knownMeanVariances:
        // Pools the sums of squared deviations, still divided by n - 1.
        result += ((length - 1) / (total - 1)) * (piece.statistic - result) - result / (total - 1);
        break;
      case Pooling::variances: {
        const double delta = piece.auxiliary - *auxiliary;
        *auxiliary += (length / total) * delta;
        result += (length * (piece.statistic - result) - piece.statistic) / (total - 1) +
                  delta * (previousTotal / (total - 1)) * (length * delta / total);
        break;
      }
      case Pooling::weightedMeans:
        *auxiliary += piece.auxiliary;
        result += (piece.auxiliary / *auxiliary) * (piece.statistic - result);
        break;
      case Pooling::sums:
        result += piece.statistic;
        break;
    }
  }
  return result;
}

// Fills one record per piece and a pointer to each; false when memory runs out.
bool cutIntoPieces(const Piece& whole, const JobSplit& split, const Mode& mode,
                   std::unique_ptr<Piece[]>* pieces, std::unique_ptr<void*[]>* pointers) {
  pieces->reset(new (std::nothrow) Piece[split.numPieces]);
  pointers->reset(new (std::nothrow) void*[split.numPieces]);
  if (!*pieces || !*pointers) return false;
  uint32_t start = 0;
  for (uint32_t i = 0; i < split.numPieces; ++i) {
    Piece& piece = (*pieces)[i];
    piece = whole;
    piece.length = i < split.numFull ? split.perPiece : split.perPiece - 1;
    piece.formulation = mode.formulation;
    if (whole.indices != nullptr) {
      piece.indices = whole.indices + start;
    } else {
      piece.x = whole.x + start;
      if (whole.w != nullptr) piece.w = whole.w + start;
      if (whole.y != nullptr) piece.y = whole.y + start;
    }
    (*pointers)[i] = &piece;
    start += piece.length;
  }
  return true;
}

// A null array the statistic needs; the serial form refuses it.
bool lacksAnInput(const Piece& whole, unsigned inputs) {
  if (whole.length == 0) return false;
  return whole.x == nullptr || ((inputs & readsIndices) && whole.indices == nullptr) ||
         ((inputs & readsWeights) && whole.w == nullptr) ||
         ((inputs & readsPairs) && whole.y == nullptr);
}

// A result the serial form would refuse or recompute: not finite, or a weight
// total that is not.
bool needsSerialForm(const Statistic& statistic, double result, double auxiliary) {
  return !std::isfinite(result) ||
         (statistic.pooling == Pooling::weightedMeans && !std::isfinite(auxiliary));
}

template <typename Pool>
double compute(const Pool& threads, Piece whole, const Statistic& statistic,
               double* auxiliaryOut = nullptr) {
  if (lacksAnInput(whole, statistic.inputs)) return statistic.serial(whole, auxiliaryOut);
  const uint32_t numThreads = std::max(threads.numThreads(), 1u);
  // Pieces of 10000 values or more take the running formulations, in line with
  // the serial switch.
  const Mode& mode = whole.length / numThreads > stats::longInputThreshold - 1
                         ? statistic.longPieces
                         : statistic.shortPieces;
  const JobSplit split = threads.split(whole.length, mode.minimumPieceLength);
  std::unique_ptr<Piece[]> pieces;
  std::unique_ptr<void*[]> pointers;
  double auxiliary = 0.0, result;
  if (split.numPieces <= 1 || !cutIntoPieces(whole, split, mode, &pieces, &pointers)) {
    result = mode.formulation(whole, &auxiliary);
  } else {
    // Should the pool refuse the run, the caller computes the pieces itself.
    if (threads.run(pointers.get(), split.numPieces) != 0) {
      for (uint32_t i = 0; i < split.numPieces; ++i) computePiece(pointers[i]);
    }
    result = pool(pieces.get(), split.numPieces, statistic.pooling, &auxiliary);
  }
  if (whole.length > 0 && needsSerialForm(statistic, result, auxiliary))
    result = statistic.serial(whole, &auxiliary);
  if (auxiliaryOut != nullptr) *auxiliaryOut = auxiliary;
  return result;
}

class FlatPool {
 public:
  explicit FlatPool(ext_mt_manager_t* manager) : manager_(manager) {}
  uint32_t numThreads() const { return ext_mt_getNumThreads(manager_); }
  JobSplit split(uint32_t n, uint32_t minimum) const {
    JobSplit split;
    ext_mt_getNumThreadsForJob(manager_, n, minimum, &split.numPieces, &split.perPiece,
                               &split.numFull);
    return split;
  }
  int run(void** pieces, uint32_t numPieces) const {
    return ext_mt_runTasks(manager_, computePiece, pieces, numPieces);
  }

 private:
  ext_mt_manager_t* manager_;
};

// The threads of one top-level task; the caller works on the first piece.
class TopLevelTaskThreads {
 public:
  TopLevelTaskThreads(ext_htm_manager_t* manager, uint32_t topLevelTaskIndex)
      : manager_(manager), index_(topLevelTaskIndex) {}
  uint32_t numThreads() const { return ext_htm_getNumThreadsForTopLevelTask(manager_, index_); }
  JobSplit split(uint32_t n, uint32_t minimum) const {
    JobSplit split;
    ext_htm_getNumPiecesForSubTask(manager_, index_, n, minimum, &split.numPieces, &split.perPiece,
                                   &split.numFull);
    return split;
  }
  int run(void** pieces, uint32_t numPieces) const {
    return ext_htm_runSubTask(manager_, index_, computePiece, pieces, numPieces);
  }

 private:
  ext_htm_manager_t* manager_;
  uint32_t index_;
};

Piece values(const double* x, const uint32_t* indices, uint32_t n, const double* w = nullptr,
             double knownMean = 0.0) {
  return Piece{x, indices, n, w, nullptr, knownMean, 0.0, 0.0, nullptr};
}

Piece residualPair(const double* x, uint32_t n, const double* w, const double* y) {
  return Piece{x, nullptr, n, w, y, 0.0, 0.0, 0.0, nullptr};
}

}  // namespace

extern "C" {

double ext_mt_computeMean(ext_mt_manager_t* pool, const double* x, uint32_t n) {
  return compute(FlatPool(pool), values(x, nullptr, n), statistics::mean);
}

double ext_mt_computeIndexedMean(ext_mt_manager_t* pool, const double* x, const uint32_t* indices,
                                 uint32_t n) {
  return compute(FlatPool(pool), values(x, indices, n), statistics::indexedMean);
}

double ext_mt_computeVarianceForKnownMean(ext_mt_manager_t* pool, const double* x, uint32_t n,
                                          double mean) {
  return compute(FlatPool(pool), values(x, nullptr, n, nullptr, mean),
                 statistics::varianceForKnownMean);
}

double ext_mt_computeIndexedVarianceForKnownMean(ext_mt_manager_t* pool, const double* x,
                                                 const uint32_t* indices, uint32_t n, double mean) {
  return compute(FlatPool(pool), values(x, indices, n, nullptr, mean),
                 statistics::indexedVarianceForKnownMean);
}

double ext_mt_computeVariance(ext_mt_manager_t* pool, const double* x, uint32_t n,
                              double* meanOut) {
  return compute(FlatPool(pool), values(x, nullptr, n), statistics::variance, meanOut);
}

double ext_mt_computeIndexedVariance(ext_mt_manager_t* pool, const double* x,
                                     const uint32_t* indices, uint32_t n, double* meanOut) {
  return compute(FlatPool(pool), values(x, indices, n), statistics::indexedVariance, meanOut);
}

double ext_mt_computeWeightedMean(ext_mt_manager_t* pool, const double* x, uint32_t n,
                                  const double* w, double* sumOfWeightsOut) {
  return compute(FlatPool(pool), values(x, nullptr, n, w), statistics::weightedMean,
                 sumOfWeightsOut);
}

double ext_mt_computeIndexedWeightedMean(ext_mt_manager_t* pool, const double* x,
                                         const uint32_t* indices, uint32_t n, const double* w,
                                         double* sumOfWeightsOut) {
  return compute(FlatPool(pool), values(x, indices, n, w), statistics::indexedWeightedMean,
                 sumOfWeightsOut);
}

double ext_mt_computeWeightedVarianceForKnownMean(ext_mt_manager_t* pool, const double* x,
                                                  uint32_t n, const double* w, double mean) {
  return compute(FlatPool(pool), values(x, nullptr, n, w, mean),
                 statistics::weightedVarianceForKnownMean);
}

double ext_mt_computeIndexedWeightedVarianceForKnownMean(ext_mt_manager_t* pool, const double* x,
                                                         const uint32_t* indices, uint32_t n,
                                                         const double* w, double mean) {
  return compute(FlatPool(pool), values(x, indices, n, w, mean),
                 statistics::indexedWeightedVarianceForKnownMean);
}

double ext_mt_computeSumOfSquaredResiduals(ext_mt_manager_t* pool, const double* x, uint32_t n,
                                           const double* y) {
  return compute(FlatPool(pool), residualPair(x, n, nullptr, y), statistics::sumOfSquaredResiduals);
}

double ext_mt_computeWeightedSumOfSquaredResiduals(ext_mt_manager_t* pool, const double* x,
                                                   uint32_t n, const double* w, const double* y) {
  return compute(FlatPool(pool), residualPair(x, n, w, y),
                 statistics::weightedSumOfSquaredResiduals);
}

double ext_htm_computeMean(ext_htm_manager_t* manager, uint32_t topLevelTaskIndex, const double* x,
                           uint32_t n) {
  return compute(TopLevelTaskThreads(manager, topLevelTaskIndex), values(x, nullptr, n),
                 statistics::mean);
}

double ext_htm_computeIndexedMean(ext_htm_manager_t* manager, uint32_t topLevelTaskIndex,
                                  const double* x, const uint32_t* indices, uint32_t n) {
  return compute(TopLevelTaskThreads(manager, topLevelTaskIndex), values(x, indices, n),
                 statistics::indexedMean);
}

double ext_htm_computeVarianceForKnownMean(ext_htm_manager_t* manager, uint32_t topLevelTaskIndex,
                                           const double* x, uint32_t n, double mean) {
  return compute(TopLevelTaskThreads(manager, topLevelTaskIndex),
                 values(x, nullptr, n, nullptr, mean), statistics::varianceForKnownMean);
}

double ext_htm_computeIndexedVarianceForKnownMean(ext_htm_manager_t* manager,
                                                  uint32_t topLevelTaskIndex, const double* x,
                                                  const uint32_t* indices, uint32_t n,
                                                  double mean) {
  return compute(TopLevelTaskThreads(manager, topLevelTaskIndex),
                 values(x, indices, n, nullptr, mean), statistics::indexedVarianceForKnownMean);
}

double ext_htm_computeWeightedMean(ext_htm_manager_t* manager, uint32_t topLevelTaskIndex,
                                   const double* x, uint32_t n, const double* w,
                                   double* sumOfWeightsOut) {
  return compute(TopLevelTaskThreads(manager, topLevelTaskIndex), values(x, nullptr, n, w),
                 statistics::weightedMean, sumOfWeightsOut);
}

double ext_htm_computeIndexedWeightedMean(ext_htm_manager_t* manager, uint32_t topLevelTaskIndex,
                                          const double* x, const uint32_t* indices, uint32_t n,
                                          const double* w, double* sumOfWeightsOut) {
  return compute(TopLevelTaskThreads(manager, topLevelTaskIndex), values(x, indices, n, w),
                 statistics::indexedWeightedMean, sumOfWeightsOut);
}

double ext_htm_computeWeightedVarianceForKnownMean(ext_htm_manager_t* manager,
                                                   uint32_t topLevelTaskIndex, const double* x,
                                                   uint32_t n, const double* w, double mean) {
  return compute(TopLevelTaskThreads(manager, topLevelTaskIndex), values(x, nullptr, n, w, mean),
                 statistics::weightedVarianceForKnownMean);
}

double ext_htm_computeIndexedWeightedVarianceForKnownMean(ext_htm_manager_t* manager,
                                                          uint32_t topLevelTaskIndex,
                                                          const double* x, const uint32_t* indices,
                                                          uint32_t n, const double* w,
                                                          double mean) {
  return compute(TopLevelTaskThreads(manager, topLevelTaskIndex), values(x, indices, n, w, mean),
                 statistics::indexedWeightedVarianceForKnownMean);
}

double ext_htm_computeSumOfSquaredResiduals(ext_htm_manager_t* manager, uint32_t topLevelTaskIndex,
                                            const double* x, uint32_t n, const double* y) {
  return compute(TopLevelTaskThreads(manager, topLevelTaskIndex), residualPair(x, n, nullptr, y),
                 statistics::sumOfSquaredResiduals);
}

double ext_htm_computeWeightedSumOfSquaredResiduals(ext_htm_manager_t* manager,
                                                    uint32_t topLevelTaskIndex, const double* x,
                                                    uint32_t n, const double* w, const double* y) {
  return compute(TopLevelTaskThreads(manager, topLevelTaskIndex), residualPair(x, n, w, y),
                 statistics::weightedSumOfSquaredResiduals);
}

}  // extern "C"
