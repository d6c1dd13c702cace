#include <glm.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>
#include <new>

#include <Rmath.h>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define PELORIN_GLM_HAS_AVX2_WEIGHTS 1
#endif

#include <ext_linalg.h>
#include <ext_messages.h>

#include "glm/lanes.h"
#include "glm/normal_equations.h"
#include "glm/probit_refit.h"
#include "glm/vector_math.h"

// Iteratively reweighted least squares for the binomial family with the probit
// link. The fit reports failures as static texts up to its entry point, which
// releases everything it allocated before raising one: ext_throwError may
// unwind by longjmp, which runs no destructors.
//
// Each step solves the weighted normal equations for the change of the
// coefficients, with a Cholesky factor of X'WX: on tall designs that is a
// fraction of the work of a QR decomposition, and solving for the change
// rather than for the coefficients themselves keeps the accuracy of the QR
// near convergence, where the change is small. A design that is rank-deficient
// or close to it, where the normal equations would lose too many digits, takes
// the step by the pivoted QR as glm.fit does, which also decides the rank.

namespace {

constexpr double leastSquaresTolerance = 1e-7;
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double convergenceThreshold = 1e-8;
// Keeps the working weights finite where the normal density underflows.
constexpr double minimumMeanSlope = 2.220446049250313e-16;
// -qnorm(2^-52): beyond it the probit's mean would round to 0 or 1, so the
// inverse link holds the linear predictor there, as R's probit link does.
// Separated data then converge instead of running out of step halvings.
constexpr double linearPredictorBound = 8.125890664701906;
// Means this close to 0 or 1 at the end of a fit are reported, as glm.fit does.
constexpr double extremeMeanMargin = 10 * 2.220446049250313e-16;
// -qnorm(extremeMeanMargin): the linear predictors of those means.
constexpr double extremeLinearPredictor = 7.84181248000022;

// A column whose part outside the span of the columns before it has less than
// 1e-5 of its own weighted norm makes the step by the QR instead (which leaves
// a column out below 1e-7): there the normal equations would lose ten digits.
constexpr double smallPivotRatioSquared = 1e-10;

const char noColumnsMessage[] = "no columns left in the least-squares fit";
const char outOfMemoryMessage[] = "Unable to allocate memory for glm fit.";

struct FreeDeleter {
  void operator()(double* block) const { std::free(block); }
};
using HeapDoubles = std::unique_ptr<double[], FreeDeleter>;

// Null when the block cannot be had, also when its size in bytes overflows.
HeapDoubles allocateDoubles(std::size_t count) {
  if (count > SIZE_MAX / sizeof(double)) return nullptr;
  return HeapDoubles(
      static_cast<double*>(std::malloc(std::max<std::size_t>(count, 1) * sizeof(double))));
}

// The caller's scratch block cut into its working arrays, in this order. The
// weighted design comes last: a fit that keeps only room for a block of its
// rows (enough for the normal equations) stops when it needs the whole of it,
// for a step by the QR.
struct Workspace {
  Workspace(double* scratch, std::size_t n, std::size_t p, std::size_t weightedDesignCapacity)
      : mean(scratch),
        linearPredictor(mean + n),
        meanSlope(linearPredictor + n),
        fraction(meanSlope + n),
        priorWeight(fraction + n),
        workingWeight(priorWeight + n),
        offsetRoom(workingWeight + n),
        offset(offsetRoom),
        variance(offsetRoom + n),
        workingResponse(variance + n),
        designProduct(workingResponse + n),
        candidate(designProduct + n),
        step(candidate + p),
        gramDiagonal(step + p),
        gram(gramDiagonal + p),
        weightedDesign(gram + p * p),
        weightedDesignSize(n * p),
        weightedDesignCapacity(weightedDesignCapacity) {}
  Workspace(double* scratch, std::size_t n, std::size_t p) : Workspace(scratch, n, p, n * p) {}

  double* mean;
  double* linearPredictor;
  double* meanSlope;  // dmu/deta
  double* fraction;
  double* priorWeight;
  double* workingWeight;
  double* offsetRoom;    // the offsets where the fit keeps them itself
  const double* offset;  // offsetRoom, or the warm fit's own
  double* variance;
  double* workingResponse;
  double* designProduct;  // X times the last evaluated coefficients
  double* candidate;
  double* step;  // right-hand side of the normal equations, then their solution
  double* gramDiagonal;
  double* gram;  // X'WX, then its upper Cholesky factor
  double* weightedDesign;
  std::size_t weightedDesignSize;
  std::size_t weightedDesignCapacity;
  bool converged = false;      // the deviance settled before the iterations ran out
  bool unitBernoulli = false;  // every response 0 or 1, with prior weight 1
};

// Doubles of a workspace before its weighted design.
std::size_t workspaceSizeBeforeWeightedDesign(std::size_t n, std::size_t p) {
  return n * 10 + p * (p + 3);
}

// The workspace in a refit's scratch, with whatever room for the weighted
// design follows the rest.
Workspace workspaceIn(const std::vector<double>& scratch, std::size_t n, std::size_t p) {
  const std::size_t before = workspaceSizeBeforeWeightedDesign(n, p);
  return Workspace(const_cast<double*>(scratch.data()), n, p, scratch.size() - before);
}

// Returned by iterate() when a step needs more room for the weighted design
// than the workspace has.
const char needsWholeWeightedDesign[] = "the fit needs room for the whole weighted design";

struct Design {
  const double* X;
  uint32_t numObservations;
  uint32_t numPredictors;
};

// The linear predictor held within the link's bound; a NaN stays NaN. The
// means are the normal distribution function there, by the complementary
// error function: to within a few units in the last place of R's pnorm()
// over the bounded range, at a fraction of its cost, and the fit evaluates it
// for every observation at every step, over whole vectors.
double boundedLinearPredictor(double linearPredictor) {
  return linearPredictor > linearPredictorBound    ? linearPredictorBound
         : linearPredictor < -linearPredictorBound ? -linearPredictorBound
                                                   : linearPredictor;
}

// The mean slope from the normal density (R's dnorm() is the same expression
// with checks that a finite argument does not need), kept from underflowing;
// written so that a NaN density stays NaN.
double probitMeanSlope(double density) {
  return density < minimumMeanSlope ? minimumMeanSlope : density;
}

// A NaN mean does not make the means invalid; the variance check catches it.
bool meansAreValid(const double* mean, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (mean[i] <= 0.0 || mean[i] >= 1.0) return false;
  }
  return true;
}

// Observation i's share of the deviance.
inline double devianceTerm(double f, double mu, double priorWeight) {
  const double successTerm = f == 0.0 ? 0.0 : f * std::log(f / mu);
  const double failureTerm = 1.0 - f == 0.0 ? 0.0 : (1.0 - f) * std::log((1.0 - f) / (1.0 - mu));
  return 2.0 * priorWeight * (successTerm + failureTerm);
}

// Observations summed as one product in the deviance of 0/1 responses of
// weight 1: each factor is at least 2^-53, so no product of them underflows.
constexpr std::size_t productFactors = 16;
constexpr std::size_t productLanes = 4;

// The deviance of rows first .. end - 1. With 0/1 responses of weight 1 it is
// -2 times the sum of the logarithms of the fitted probabilities of the
// observed outcomes, taken as the logarithm of products of sixteen of them
// (in four interleaved products): a sixteenth of the logarithms, and within
// a few units in the last place of their sum, which only the convergence
// test reads.
double devianceOfRows(const Workspace& work, std::size_t first, std::size_t end) {
  double total = 0.0;
  if (!work.unitBernoulli) {
    for (std::size_t i = first; i < end; ++i) {
      total += devianceTerm(work.fraction[i], work.mean[i], work.priorWeight[i]);
    }
    return total;
  }
  const double* f = work.fraction;
  const double* mu = work.mean;
  constexpr std::size_t block = productFactors * productLanes;
  std::size_t i = first;
  for (; i + block <= end; i += block) {
    double product[productLanes] = {1.0, 1.0, 1.0, 1.0};
    for (std::size_t k = 0; k < block; k += productLanes) {
      for (std::size_t l = 0; l < productLanes; ++l) {
        // Exactly mu or 1 - mu, without a branch on the response.
        const std::size_t r = i + k + l;
        product[l] *= f[r] * mu[r] + (1.0 - f[r]) * (1.0 - mu[r]);
      }
    }
    total += (std::log(product[0]) + std::log(product[1])) +
             (std::log(product[2]) + std::log(product[3]));
  }
  double product = 1.0;
  for (std::size_t k = 0; i < end; ++i, ++k) {
    if (k == productFactors) {
      total += std::log(product);
      product = 1.0;
      k = 0;
    }
    product *= f[i] * mu[i] + (1.0 - f[i]) * (1.0 - mu[i]);
  }
  return -2.0 * (total + std::log(product));
}

double deviance(const Workspace& work, uint32_t n) {
  return devianceOfRows(work, 0, n);
}

// Whether every response is 0 or 1 with prior weight 1.
bool isUnitBernoulli(const Workspace& work, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if ((work.fraction[i] != 0.0 && work.fraction[i] != 1.0) || work.priorWeight[i] != 1.0) {
      return false;
    }
  }
  return true;
}

// Observed fractions, prior weights, offsets and starting means.
void initializeObservations(const double* y, const double* numTrials, const double* weights,
                            const double* offset, uint32_t n, Workspace& work) {
  for (uint32_t i = 0; i < n; ++i) {
    const double weight = weights != nullptr ? weights[i] : 1.0;
    if (numTrials == nullptr) {
      work.fraction[i] = y[i];
      work.priorWeight[i] = weight;
      work.mean[i] = (y[i] + 0.5) * 0.5;
    } else if (numTrials[i] != 0.0) {
      work.fraction[i] = y[i] / numTrials[i];
      work.priorWeight[i] = weight * numTrials[i];
      work.mean[i] = (numTrials[i] * work.fraction[i] + 0.5) / (numTrials[i] + 1.0);
    } else {
      work.fraction[i] = 0.0;
      work.priorWeight[i] = 0.0;
      work.mean[i] = 0.5;
    }
    work.offsetRoom[i] = offset != nullptr ? offset[i] : 0.0;
  }
  work.unitBernoulli = isUnitBernoulli(work, n);
}

// The link at the starting means. Binary responses have two starting means
// only, so the last two quantiles computed are kept.
void startingLinearPredictors(uint32_t n, Workspace& work) {
  double means[2] = {notANumber, notANumber};
  double quantiles[2] = {notANumber, notANumber};
  for (uint32_t i = 0; i < n; ++i) {
    const double mu = work.mean[i];
    if (mu == means[0]) {
      work.linearPredictor[i] = quantiles[0];
    } else if (mu == means[1]) {
      work.linearPredictor[i] = quantiles[1];
    } else {
      means[1] = means[0];
      quantiles[1] = quantiles[0];
      means[0] = mu;
      quantiles[0] = Rf_qnorm5(mu, 0.0, 1.0, 1, 0);
      work.linearPredictor[i] = quantiles[0];
    }
  }
}

// Linear predictors and means of rows first .. end - 1 from the design
// product already there.
void evaluateDesignProductRows(std::size_t first, std::size_t end, Workspace& work) {
  for (std::size_t i = first; i < end; ++i) {
    work.linearPredictor[i] = work.designProduct[i] + work.offset[i];
    work.mean[i] = boundedLinearPredictor(work.linearPredictor[i]);
  }
  glm::normalDistributions(work.mean + first, end - first, work.mean + first);
}

// Whether a known mean (NaN where not known) serves at this linear
// predictor: within reusableMeanBound the GLM's means are the normal
// distribution function itself.
bool isReusable(double linearPredictor, double knownMean) {
  return std::fabs(linearPredictor) < glm::reusableMeanBound && !std::isnan(knownMean);
}

// evaluateDesignProductRows for every row, taking the means that knownMeans
// gives where they serve (none when it is null). The others are gathered in
// the variances' room, free until the working weights, and computed there.
void evaluateDesignProduct(uint32_t n, const double* knownMeans, Workspace& work) {
  if (knownMeans == nullptr) return evaluateDesignProductRows(0, n, work);
  // Every known mean serves where the largest |eta| is below the bound and
  // no known mean is NaN, which a sum of their differences from themselves
  // shows.
  double largestSize = 0.0, unknowns = 0.0;
  uint32_t i = 0;
#ifdef PELORIN_GLM_LANES
  glm::Lanes largestSizes = glm::broadcastLanes(0.0), unknownLanes = largestSizes;
  for (; i + glm::numLanes <= n; i += glm::numLanes) {
    const glm::Lanes eta = glm::loadLanes(work.designProduct + i) + glm::loadLanes(work.offset + i);
    const glm::Lanes known = glm::loadLanes(knownMeans + i);
    glm::storeLanes(eta, work.linearPredictor + i);
    glm::storeLanes(known, work.mean + i);
    const glm::Lanes size = glm::absoluteLanes(eta);
    largestSizes = size > largestSizes ? size : largestSizes;
    unknownLanes += (eta - eta) + (known - known);
  }
  largestSize = std::max(largestSizes[0], largestSizes[1]);
  unknowns = unknownLanes[0] + unknownLanes[1];
#endif
  for (; i < n; ++i) {
    const double eta = work.designProduct[i] + work.offset[i];
    work.linearPredictor[i] = eta;
    work.mean[i] = knownMeans[i];
    largestSize = std::max(largestSize, std::fabs(eta));
    unknowns += (eta - eta) + (knownMeans[i] - knownMeans[i]);
  }
  const bool allReusable = largestSize < glm::reusableMeanBound && unknowns == 0.0;
  if (allReusable) return;
  double* unknown = work.variance;
  std::size_t numUnknown = 0;
  for (i = 0; i < n; ++i) {
    if (!isReusable(work.linearPredictor[i], knownMeans[i]))
      unknown[numUnknown++] = boundedLinearPredictor(work.linearPredictor[i]);
  }
  glm::normalDistributions(unknown, numUnknown, unknown);
  std::size_t k = 0;
  for (i = 0; i < n; ++i) {
    if (!isReusable(work.linearPredictor[i], knownMeans[i])) work.mean[i] = unknown[k++];
  }
}

// Means and deviance at the given coefficients.
double evaluateCoefficients(const Design& design, const double* coefficients, Workspace& work) {
  const uint32_t n = design.numObservations;
  double total = 0.0;
  for (std::size_t first = 0; first < n; first += glm::normalEquationsBlockRows) {
    const std::size_t end = std::min<std::size_t>(first + glm::normalEquationsBlockRows, n);
    glm::multiplyDesignRows(design.X, n, design.numPredictors, coefficients, first, end - first,
                            work.designProduct);
    evaluateDesignProductRows(first, end, work);
    total += devianceOfRows(work, first, end);
  }
  return total;
}

// What the checks of the working weights read: the sums of each variance and
// each slope less itself, 0 exactly when all of them are finite (NaN
// otherwise), and the smallest of each.
struct WeightChecks {
  double varianceInfinities = 0.0;
  double slopeInfinities = 0.0;
  double smallestVariance = std::numeric_limits<double>::infinity();
  double smallestSlope = std::numeric_limits<double>::infinity();

  void add(double variance, double slope) {
    varianceInfinities += variance - variance;
    slopeInfinities += slope - slope;
    smallestVariance = std::min(smallestVariance, variance);
    smallestSlope = std::min(smallestSlope, slope);
  }
};

// Observation i's variance, mean slope (its density already there), working
// weight sqrt(slope^2 * a / V) and working response less the current fit X b
// times that weight, without dividing by the slope, which may be tiny. The
// first term of the response is not zero at the start, where the linear
// predictor comes from the starting means rather than from X b.
inline void weighObservation(std::size_t i, Workspace& work, WeightChecks& checks) {
  const double mu = work.mean[i];
  const double variance = mu * (1.0 - mu);
  const double slope = probitMeanSlope(work.meanSlope[i]);
  const double weightPerSlope = std::sqrt(work.priorWeight[i] / variance);
  const double weight = slope * weightPerSlope;
  work.variance[i] = variance;
  work.meanSlope[i] = slope;
  work.workingWeight[i] = weight;
  work.workingResponse[i] =
      (work.linearPredictor[i] - work.offset[i] - work.designProduct[i]) * weight +
      (work.fraction[i] - mu) * weightPerSlope;
  checks.add(variance, slope);
}

void weighObservationsPortable(std::size_t n, Workspace& work, WeightChecks& checks) {
  for (std::size_t i = 0; i < n; ++i) weighObservation(i, work, checks);
}

#ifdef PELORIN_GLM_HAS_AVX2_WEIGHTS

// weighObservation four observations at a time, with the same operations in
// the same order (square root and division are correctly rounded in both),
// so that the weights do not depend on the processor.
__attribute__((target("avx2"))) void weighObservationsAvx2(std::size_t n, Workspace& work,
                                                           WeightChecks& checks) {
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d smallestSlope = _mm256_set1_pd(minimumMeanSlope);
  __m256d varianceInfinities = _mm256_setzero_pd(), slopeInfinities = varianceInfinities;
  __m256d smallestVariances = _mm256_set1_pd(checks.smallestVariance);
  __m256d smallestSlopes = _mm256_set1_pd(checks.smallestSlope);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d mu = _mm256_loadu_pd(work.mean + i);
    const __m256d variance = _mm256_mul_pd(mu, _mm256_sub_pd(one, mu));
    const __m256d density = _mm256_loadu_pd(work.meanSlope + i);
    // A NaN density fails the comparison and stays NaN.
    const __m256d slope =
        _mm256_blendv_pd(density, smallestSlope, _mm256_cmp_pd(density, smallestSlope, _CMP_LT_OQ));
    const __m256d weightPerSlope =
        _mm256_sqrt_pd(_mm256_div_pd(_mm256_loadu_pd(work.priorWeight + i), variance));
    const __m256d weight = _mm256_mul_pd(slope, weightPerSlope);
    const __m256d residual = _mm256_sub_pd(
        _mm256_sub_pd(_mm256_loadu_pd(work.linearPredictor + i), _mm256_loadu_pd(work.offset + i)),
        _mm256_loadu_pd(work.designProduct + i));
    const __m256d response = _mm256_add_pd(
        _mm256_mul_pd(residual, weight),
        _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(work.fraction + i), mu), weightPerSlope));
    _mm256_storeu_pd(work.variance + i, variance);
    _mm256_storeu_pd(work.meanSlope + i, slope);
    _mm256_storeu_pd(work.workingWeight + i, weight);
    _mm256_storeu_pd(work.workingResponse + i, response);
    // As WeightChecks::add: the minimum keeps the smallest so far where a
    // value is NaN, as std::min does, and a NaN reaches the sums.
    varianceInfinities = _mm256_add_pd(varianceInfinities, _mm256_sub_pd(variance, variance));
    slopeInfinities = _mm256_add_pd(slopeInfinities, _mm256_sub_pd(slope, slope));
    smallestVariances = _mm256_min_pd(variance, smallestVariances);
    smallestSlopes = _mm256_min_pd(slope, smallestSlopes);
  }
  double lanes[4][4];
  _mm256_storeu_pd(lanes[0], varianceInfinities);
  _mm256_storeu_pd(lanes[1], slopeInfinities);
  _mm256_storeu_pd(lanes[2], smallestVariances);
  _mm256_storeu_pd(lanes[3], smallestSlopes);
  for (int l = 0; l < 4; ++l) {
    checks.varianceInfinities += lanes[0][l];
    checks.slopeInfinities += lanes[1][l];
    checks.smallestVariance = std::min(checks.smallestVariance, lanes[2][l]);
    checks.smallestSlope = std::min(checks.smallestSlope, lanes[3][l]);
  }
  for (; i < n; ++i) weighObservation(i, work, checks);
}
#endif

void weighObservations(std::size_t n, Workspace& work, WeightChecks& checks) {
#ifdef PELORIN_GLM_HAS_AVX2_WEIGHTS
  static const bool hasAvx2 = __builtin_cpu_supports("avx2");
  if (hasAvx2) return weighObservationsAvx2(n, work, checks);
#endif
  weighObservationsPortable(n, work, checks);
}

// Variances, mean slopes, the working weights of the informative observations
// (those with a non-zero mean slope) and the weighted residuals that the step
// by the normal equations solves for, at the current means. Returns the text
// of what is wrong with them, tested in this order over all observations, or
// null; numInformative counts the informative ones, whose weights come first,
// in observation order, then zeros.
const char* computeWorkingWeights(uint32_t n, Workspace& work, uint32_t* numInformative) {
  if (n == 0) return "No observations informative.";
  glm::normalDensities(work.linearPredictor, n, work.meanSlope);
  WeightChecks checks;
  weighObservations(n, work, checks);
  if (checks.varianceInfinities != 0.0) return "NAN or Inf variance generated.";
  if (checks.smallestVariance <= 0.0) return "Non-positive variance generated.";
  if (checks.slopeInfinities != 0.0) return "NAN or Inf in dmu/deta.";
  // The slopes are not negative: only a smallest one of 0 leaves some out.
  uint32_t informative = n;
  if (checks.smallestSlope == 0.0) {
    informative = 0;
    for (uint32_t i = 0; i < n; ++i) informative += work.meanSlope[i] != 0.0;
  }
  if (informative < n) {
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; ++i) {
      if (work.meanSlope[i] != 0.0) work.workingWeight[k++] = work.workingWeight[i];
    }
    for (; k < n; ++k) work.workingWeight[k] = 0.0;
  }
  *numInformative = informative;
  return nullptr;
}

// Fills the weighted model matrix with the rows of the informative
// observations, zeros after them.
void buildWeightedDesign(const Design& design, uint32_t numInformative, Workspace& work) {
  const uint32_t n = design.numObservations;
  const std::size_t rows = numInformative;
  const double* weight = work.workingWeight;
  const double* slope = work.meanSlope;
  for (std::size_t j = 0; j < design.numPredictors; ++j) {
    const double* column = design.X + j * n;
    double* weightedColumn = work.weightedDesign + j * rows;
    if (rows == n) {
      // Usually every observation is informative: a plain, vectorizable loop.
      for (std::size_t i = 0; i < rows; ++i) weightedColumn[i] = column[i] * weight[i];
      continue;
    }
    std::size_t k = 0;
    for (uint32_t i = 0; i < n; ++i) {
      if (slope[i] != 0.0) {
        weightedColumn[k] = column[i] * weight[k];
        ++k;
      }
    }
  }
  for (std::size_t e = rows * design.numPredictors; e < work.weightedDesignSize; ++e) {
    work.weightedDesign[e] = 0.0;
  }
}

// The step by the normal equations, for a design whose observations are all
// informative: solves X'WX d = X'W r, where r is the working response less
// the current fit X b, and sets candidate = b + d. Returns false, leaving the
// step to the QR, when X'WX is singular or nearly so, or the step not finite.
bool stepByNormalEquations(const Design& design, const double* coefficients, Workspace& work) {
  const uint32_t n = design.numObservations;
  const uint32_t p = design.numPredictors;
  if (p == 0) return false;
  const glm::WeightedProblem problem{design.X, n, p, work.workingWeight, work.workingResponse};
  // The weighted design's block is free until a step by the QR rebuilds it.
  glm::accumulateNormalEquations(problem, work.weightedDesign, work.gram, work.step);
  for (uint32_t j = 0; j < p; ++j) work.gramDiagonal[j] = work.gram[j + std::size_t{j} * p];

  if (ext_getSymmetricPositiveDefiniteTriangularFactorizationInPlace(
          work.gram, p, EXT_TRIANGLE_TYPE_UPPER) != 0) {
    return false;
  }
  for (uint32_t j = 0; j < p; ++j) {
    const double pivot = work.gram[j + std::size_t{j} * p];
    if (!(pivot * pivot > smallPivotRatioSquared * work.gramDiagonal[j])) return false;
  }
  // R'R d = X'W r: first R'u = X'W r, then R d = u.
  if (ext_solveTriangularSystemInPlace(work.gram, p, 1, EXT_TRIANGLE_TYPE_UPPER, work.step, 1) !=
          0 ||
      ext_solveTriangularSystemInPlace(work.gram, p, 0, EXT_TRIANGLE_TYPE_UPPER, work.step, 1) !=
          0) {
    return false;
  }
  for (uint32_t j = 0; j < p; ++j) {
    work.candidate[j] = coefficients[j] + work.step[j];
    if (!std::isfinite(work.candidate[j])) return false;
  }
  return true;
}

// The step by the pivoted QR of the weighted informative rows, solved for the
// coefficients themselves. Returns the least-squares rank.
int stepByLeastSquares(const Design& design, uint32_t numInformative, Workspace& work,
                       const char** message) {
  const uint32_t n = design.numObservations;
  uint32_t k = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const double slope = work.meanSlope[i];
    if (slope == 0.0) continue;
    const double response =
        (work.linearPredictor[i] - work.offset[i]) + (work.fraction[i] - work.mean[i]) / slope;
    work.workingResponse[k] = response * work.workingWeight[k];
    ++k;
  }
  for (; k < n; ++k) work.workingResponse[k] = 0.0;
  buildWeightedDesign(design, numInformative, work);
  // The weighted design is rebuilt at every step, so the QR may overwrite it.
  return ext_findLeastSquaresFitInPlace(work.workingResponse, numInformative, work.weightedDesign,
                                        design.numPredictors, work.candidate, leastSquaresTolerance,
                                        nullptr, message);
}

bool stepIsUsable(double devianceValue, const Workspace& work, uint32_t n) {
  return std::isfinite(devianceValue) && meansAreValid(work.mean, n);
}

bool hasExtremeMeans(const double* mean, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (mean[i] < extremeMeanMargin || mean[i] > 1.0 - extremeMeanMargin) return true;
  }
  return false;
}

struct FitOutcome {
  const char* failure;  // the text of the error to raise, or null
  bool extremeMeans;    // fitted probabilities numerically 0 or 1 at the end
  bool converged = false;
};

// Runs the iterations from the state in work: its means and linear
// predictors, whose deviance is previousDeviance, and the coefficients with
// their design product, towards which a step is halved. Returns nullptr when
// the fit ends normally, otherwise the text of the error to raise.
const char* iterate(const Design& design, uint32_t maxIterations, double* coefficients,
                    double previousDeviance, Workspace& work) {
  const uint32_t n = design.numObservations;
  const uint32_t p = design.numPredictors;
  double* candidate = work.candidate;
  if (maxIterations == 0) return nullptr;

  for (uint32_t iteration = 0;; ++iteration) {
    uint32_t numInformative = 0;
    if (const char* failure = computeWorkingWeights(n, work, &numInformative)) return failure;
    if (numInformative == 0) return "No observations informative.";

    if (numInformative < n || !stepByNormalEquations(design, coefficients, work)) {
      if (work.weightedDesignCapacity < work.weightedDesignSize) return needsWholeWeightedDesign;
      const char* leastSquaresMessage = nullptr;
      const int rank = stepByLeastSquares(design, numInformative, work, &leastSquaresMessage);
      if (rank == 0) {
        ext_printMessage("least squares failed with error: '%s' at iteration %d.",
                         leastSquaresMessage != nullptr ? leastSquaresMessage : noColumnsMessage,
                         static_cast<int>(iteration));
        return nullptr;
      }
      if (rank < 0) return leastSquaresMessage;
      if (static_cast<uint32_t>(rank) > n) {
        return "X matrix of greater rank than num observations.";
      }
    }

    // Halve the step toward the last accepted coefficients until the deviance
    // is finite and the means lie inside (0, 1).
    double currentDeviance = evaluateCoefficients(design, candidate, work);
    for (uint32_t halvings = 0; !stepIsUsable(currentDeviance, work, n); ++halvings) {
      if (halvings == maxIterations) return "Cannot correct step size to find valid coefficients.";
      for (uint32_t j = 0; j < p; ++j) candidate[j] = (candidate[j] + coefficients[j]) * 0.5;
      currentDeviance = evaluateCoefficients(design, candidate, work);
    }
    for (uint32_t j = 0; j < p; ++j) coefficients[j] = candidate[j];

    const double relativeChange =
        std::fabs(currentDeviance - previousDeviance) / (std::fabs(currentDeviance) + 0.1);
    work.converged = relativeChange < convergenceThreshold;
    if (work.converged) return nullptr;
    if (iteration + 1 == maxIterations) return nullptr;
    previousDeviance = currentDeviance;
  }
}

// The fit from the GLM's own starting means, with the observations already
// in work: zero coefficients, towards which a first step is halved.
FitOutcome fitFromStartingMeans(const Design& design, double* coefficients, uint32_t maxIterations,
                                Workspace& work) {
  const uint32_t n = design.numObservations;
  startingLinearPredictors(n, work);
  if (!meansAreValid(work.mean, n)) return {"Cannot find valid starting values.", false};
  ext_setVectorToConstant(coefficients, design.numPredictors, 0.0);
  ext_setVectorToConstant(work.designProduct, n, 0.0);
  const char* failure = iterate(design, maxIterations, coefficients, deviance(work, n), work);
  return {failure, failure == nullptr && hasExtremeMeans(work.mean, n), work.converged};
}

// The fit from the coefficients, whose design product work already holds, as
// glm.fit's with start = coefficients: the means at them start the iterations
// and a step is halved towards them.
// knownMeans, when not null, gives means at the coefficients as
// evaluateDesignProduct takes them.
FitOutcome fitFromCoefficients(const Design& design, double* coefficients, uint32_t maxIterations,
                               const double* knownMeans, Workspace& work) {
  const uint32_t n = design.numObservations;
  evaluateDesignProduct(n, knownMeans, work);
  if (!meansAreValid(work.mean, n)) return {"Cannot find valid starting values.", false};
  const char* failure = iterate(design, maxIterations, coefficients, deviance(work, n), work);
  return {failure, failure == nullptr && hasExtremeMeans(work.mean, n), work.converged};
}

// Whether a linear predictor puts a mean within extremeMeanMargin of 0 or 1.
bool hasExtremeLinearPredictors(const Workspace& work, uint32_t n) {
  double largestSize = 0.0;
  uint32_t i = 0;
#ifdef PELORIN_GLM_LANES
  glm::Lanes largestSizes = glm::broadcastLanes(0.0);
  for (; i + glm::numLanes <= n; i += glm::numLanes) {
    const glm::Lanes size = glm::absoluteLanes(glm::loadLanes(work.designProduct + i) +
                                               glm::loadLanes(work.offset + i));
    largestSizes = size > largestSizes ? size : largestSizes;
  }
  largestSize = std::max(largestSizes[0], largestSizes[1]);
#endif
  for (; i < n; ++i)
    largestSize = std::max(largestSize, std::fabs(work.designProduct[i] + work.offset[i]));
  return largestSize > extremeLinearPredictor;
}

// Returned by takeNewtonSteps() when a step needs what only the full fit has:
// the pivoted QR, or an observation without weight.
const char* const needsFullFit = "the step needs the full fit";

// numSteps steps by the normal equations from the coefficients, whose design
// product work holds, with no step halving and no convergence test: the
// bounded link keeps every mean inside (0, 1). The design product ends at the
// last coefficients, the means at the ones before.
FitOutcome takeNewtonSteps(const Design& design, double* coefficients, uint32_t numSteps,
                           const double* knownMeans, Workspace& work) {
  const uint32_t n = design.numObservations;
  const uint32_t p = design.numPredictors;
  evaluateDesignProduct(n, knownMeans, work);
  for (uint32_t step = 0; step < numSteps; ++step) {
    if (step > 0) evaluateDesignProductRows(0, n, work);
    uint32_t numInformative = 0;
    if (const char* failure = computeWorkingWeights(n, work, &numInformative)) {
      return {failure, false};
    }
    if (numInformative < n || !stepByNormalEquations(design, coefficients, work)) {
      return {needsFullFit, false};
    }
    std::copy(work.candidate, work.candidate + p, coefficients);
    glm::multiplyDesignRows(design.X, n, p, coefficients, 0, n, work.designProduct);
  }
  return {nullptr, hasExtremeLinearPredictors(work, n), false};
}

void raiseOutcome(const FitOutcome& outcome) {
  if (outcome.failure != nullptr) ext_throwError("%s", outcome.failure);
  if (outcome.extremeMeans) ext_issueWarning("fitted probabilities numerically 0 or 1 occurred");
}

FitOutcome fit(const double* y, const double* numTrials, const double* weights,
               const double* offset, const Design& design, double* coefficients, int family,
               int link, uint32_t maxIterations, double* scratch) {
  const uint32_t n = design.numObservations;
  HeapDoubles ownScratch;
  if (scratch == nullptr) {
    ownScratch = allocateDoubles(glm_getDoubleScratchSize(n, design.numPredictors));
    if (!ownScratch) return {outOfMemoryMessage, false};
    scratch = ownScratch.get();
  }
  if (family != 0 || link != 0) return {"only binomial, probit implemented at present", false};

  Workspace work(scratch, n, design.numPredictors);
  initializeObservations(y, numTrials, weights, offset, n, work);
  return fitFromStartingMeans(design, coefficients, maxIterations, work);
}

}  // namespace

extern "C" {

size_t glm_getDoubleScratchSize(uint32_t numObservations, uint32_t numPredictors) {
  // n * (p + 10) + p * (p + 3), saturated rather than wrapped, so that an
  // impossible size fails to allocate.
  const size_t n = numObservations;
  const size_t p = numPredictors;
  size_t perObservation, perPredictor, size;
  if (__builtin_mul_overflow(n, p + 10, &perObservation) ||
      __builtin_mul_overflow(p, p + 3, &perPredictor) ||
      __builtin_add_overflow(perObservation, perPredictor, &size)) {
    return SIZE_MAX;
  }
  return size;
}

void glm_fitGeneralizedLinearModel(const double* y, const double* numTrials,
                                   uint32_t numObservations, const double* X,
                                   uint32_t numPredictors, const double* weights,
                                   const double* offset, double* coefficients, int family, int link,
                                   uint32_t maxIterations, double* scratch) {
  glm_fitGeneralizedLinearModelReportingConvergence(y, numTrials, numObservations, X, numPredictors,
                                                    weights, offset, coefficients, family, link,
                                                    maxIterations, scratch, nullptr);
}

void glm_fitGeneralizedLinearModelReportingConvergence(
    const double* y, const double* numTrials, uint32_t numObservations, const double* X,
    uint32_t numPredictors, const double* weights, const double* offset, double* coefficients,
    int family, int link, uint32_t maxIterations, double* scratch, bool* converged) {
  const Design design{X, numObservations, numPredictors};
  // Everything fit() allocated is gone by the time the error or the warning is
  // raised (a warning becomes an error under options(warn = 2)).
  const FitOutcome outcome = fit(y, numTrials, weights, offset, design, coefficients, family, link,
                                 maxIterations, scratch);
  if (converged != nullptr) *converged = outcome.converged;
  raiseOutcome(outcome);
}

}  // extern "C"

namespace glm {

ProbitRefit::ProbitRefit(const double* y, const double* X, uint32_t numObservations,
                         uint32_t numPredictors, uint32_t maxIterations, const double* weights,
                         uint32_t numNewtonSteps)
    : y_(y),
      X_(X),
      weights_(weights),
      numObservations_(numObservations),
      numPredictors_(numPredictors),
      maxIterations_(maxIterations),
      numNewtonSteps_(numNewtonSteps),
      coefficients_(numPredictors, 0.0),
      startingCoefficients_(numPredictors, 0.0),
      scratch_(workspaceSizeBeforeWeightedDesign(numObservations, numPredictors) +
               std::min<std::size_t>(numObservations, normalEquationsBlockRows) * numPredictors) {}

void ProbitRefit::fit(const double* offset, const double* knownMeans) {
  const Design design{X_, numObservations_, numPredictors_};
  const bool fromCoefficients = isWarm_;
  const auto warmWorkspace = [&]() {
    Workspace work = workspaceIn(scratch_, numObservations_, numPredictors_);
    work.unitBernoulli = unitBernoulli_;
    return work;
  };
  // The warm fit's offset, read where it is, and its weights, which may have
  // changed since the fit before.
  const auto setWarmObservations = [&](Workspace& work) {
    work.offset = offset;
    if (weights_ == nullptr) return;
    std::copy(weights_, weights_ + numObservations_, work.priorWeight);
    work.unitBernoulli = isUnitBernoulli(work, numObservations_);
  };
  const auto fitOnce = [&]() {
    if (fromCoefficients) {
      Workspace work = warmWorkspace();
      setWarmObservations(work);
      return fitFromCoefficients(design, coefficients_.data(), maxIterations_, knownMeans, work);
    }
    Workspace work = workspaceIn(scratch_, numObservations_, numPredictors_);
    initializeObservations(y_, nullptr, weights_, offset, numObservations_, work);
    unitBernoulli_ = work.unitBernoulli;
    return fitFromStartingMeans(design, coefficients_.data(), maxIterations_, work);
  };
  // The coefficients and their design product as they were before this fit.
  const auto restoreStart = [&]() {
    std::copy(startingCoefficients_.begin(), startingCoefficients_.end(), coefficients_.begin());
    if (fromCoefficients) {
      Workspace work = warmWorkspace();
      multiplyDesignRows(X_, numObservations_, numPredictors_, coefficients_.data(), 0,
                         numObservations_, work.designProduct);
    }
  };
  std::copy(coefficients_.begin(), coefficients_.end(), startingCoefficients_.begin());
  FitOutcome outcome{needsFullFit, false};
  if (fromCoefficients && numNewtonSteps_ > 0) {
    Workspace work = warmWorkspace();
    setWarmObservations(work);
    outcome = takeNewtonSteps(design, coefficients_.data(), numNewtonSteps_, knownMeans, work);
    if (outcome.failure == needsFullFit) restoreStart();
  }
  if (outcome.failure == needsFullFit) outcome = fitOnce();
  if (outcome.failure == needsWholeWeightedDesign) {
    // A nearly rank-deficient design sends a step to the QR: the fit starts
    // again with room for it, which it then keeps.
    outcome = {outOfMemoryMessage, false};
    try {
      scratch_.resize(glm_getDoubleScratchSize(numObservations_, numPredictors_));
      restoreStart();
      outcome = fitOnce();
    } catch (const std::bad_alloc&) {
    }
  }
  // After a failure the coefficients and their design product may not match;
  // the next fit starts afresh.
  isWarm_ = outcome.failure == nullptr;
  raiseOutcome(outcome);
}

const double* ProbitRefit::designProduct() const {
  return workspaceIn(scratch_, numObservations_, numPredictors_).designProduct;
}

}  // namespace glm
