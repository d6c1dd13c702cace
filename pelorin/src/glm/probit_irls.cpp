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

#include <ext_linalg.h>
#include <ext_messages.h>

#include "glm/normal_equations.h"
#include "glm/probit_refit.h"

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
        offset(workingWeight + n),
        variance(offset + n),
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
  double* offset;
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
  bool converged = false;  // the deviance settled before the iterations ran out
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

// The normal distribution function by the complementary error function: to
// within a few units in the last place of R's pnorm() over the bounded range,
// at a third of its cost, and the fit evaluates it for every observation at
// every step. A NaN linear predictor stays NaN.
double probitMean(double linearPredictor) {
  const double bounded = linearPredictor > linearPredictorBound    ? linearPredictorBound
                         : linearPredictor < -linearPredictorBound ? -linearPredictorBound
                                                                   : linearPredictor;
  return 0.5 * std::erfc(-bounded * M_SQRT1_2);
}

double probitMeanSlope(double linearPredictor) {
  // The standard normal density, written out: R's dnorm() is the same
  // expression with checks that a finite argument does not need.
  const double density = M_1_SQRT_2PI * std::exp(-0.5 * linearPredictor * linearPredictor);
  // Written so that a NaN density stays NaN.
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

double deviance(const Workspace& work, uint32_t n) {
  double total = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    total += devianceTerm(work.fraction[i], work.mean[i], work.priorWeight[i]);
  }
  return total;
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
    work.offset[i] = offset != nullptr ? offset[i] : 0.0;
  }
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

// Linear predictors, means and the deviance of rows first .. end - 1 from the
// design product already there.
double evaluateDesignProductRows(std::size_t first, std::size_t end, Workspace& work) {
  double total = 0.0;
  for (std::size_t i = first; i < end; ++i) {
    work.linearPredictor[i] = work.designProduct[i] + work.offset[i];
    work.mean[i] = probitMean(work.linearPredictor[i]);
    total += devianceTerm(work.fraction[i], work.mean[i], work.priorWeight[i]);
  }
  return total;
}

// Means and deviance at the given coefficients.
double evaluateCoefficients(const Design& design, const double* coefficients, Workspace& work) {
  const uint32_t n = design.numObservations;
  double total = 0.0;
  for (std::size_t first = 0; first < n; first += glm::normalEquationsBlockRows) {
    const std::size_t end = std::min<std::size_t>(first + glm::normalEquationsBlockRows, n);
    glm::multiplyDesignRows(design.X, n, design.numPredictors, coefficients, first, end - first,
                            work.designProduct);
    total += evaluateDesignProductRows(first, end, work);
  }
  return total;
}

// Variances, mean slopes, the working weights of the informative observations
// (those with a non-zero mean slope) and the weighted residuals that the step
// by the normal equations solves for, at the current means, in one pass.
// Returns the text of what is wrong with them, tested in this order over all
// observations, or null; numInformative counts the informative ones, whose
// weights come first, in observation order, then zeros.
const char* computeWorkingWeights(uint32_t n, Workspace& work, uint32_t* numInformative) {
  if (n == 0) return "No observations informative.";
  bool varianceNotFinite = false;
  bool varianceNotPositive = false;
  bool slopeNotFinite = false;
  uint32_t informative = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const double mu = work.mean[i];
    const double variance = mu * (1.0 - mu);
    const double slope = probitMeanSlope(work.linearPredictor[i]);
    work.variance[i] = variance;
    work.meanSlope[i] = slope;
    varianceNotFinite |= !std::isfinite(variance);
    varianceNotPositive |= variance <= 0.0;
    slopeNotFinite |= !std::isfinite(slope);
    informative += slope != 0.0;
    // sqrt(slope^2 * a / V), and the working response less the current fit X b
    // times it, without dividing by the slope, which may be tiny. The first
    // term is not zero at the start, where the linear predictor comes from
    // the starting means rather than from X b.
    const double weightPerSlope = std::sqrt(work.priorWeight[i] / variance);
    const double weight = slope * weightPerSlope;
    work.workingWeight[i] = weight;
    work.workingResponse[i] =
        (work.linearPredictor[i] - work.offset[i] - work.designProduct[i]) * weight +
        (work.fraction[i] - mu) * weightPerSlope;
  }
  if (varianceNotFinite) return "NAN or Inf variance generated.";
  if (varianceNotPositive) return "Non-positive variance generated.";
  if (slopeNotFinite) return "NAN or Inf in dmu/deta.";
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
FitOutcome fitFromCoefficients(const Design& design, double* coefficients, uint32_t maxIterations,
                               Workspace& work) {
  const uint32_t n = design.numObservations;
  const double startingDeviance = evaluateDesignProductRows(0, n, work);
  if (!meansAreValid(work.mean, n)) return {"Cannot find valid starting values.", false};
  const char* failure = iterate(design, maxIterations, coefficients, startingDeviance, work);
  return {failure, failure == nullptr && hasExtremeMeans(work.mean, n), work.converged};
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
                         uint32_t numPredictors, uint32_t maxIterations, const double* weights)
    : y_(y),
      X_(X),
      weights_(weights),
      numObservations_(numObservations),
      numPredictors_(numPredictors),
      maxIterations_(maxIterations),
      coefficients_(numPredictors, 0.0),
      startingCoefficients_(numPredictors, 0.0),
      scratch_(workspaceSizeBeforeWeightedDesign(numObservations, numPredictors) +
               std::min<std::size_t>(numObservations, normalEquationsBlockRows) * numPredictors) {}

void ProbitRefit::fit(const double* offset) {
  const Design design{X_, numObservations_, numPredictors_};
  const bool fromCoefficients = isWarm_;
  const auto fitOnce = [&]() {
    Workspace work = workspaceIn(scratch_, numObservations_, numPredictors_);
    if (fromCoefficients) {
      std::copy(offset, offset + numObservations_, work.offset);
      // The weights may have changed since the fit before.
      if (weights_ != nullptr) std::copy(weights_, weights_ + numObservations_, work.priorWeight);
      return fitFromCoefficients(design, coefficients_.data(), maxIterations_, work);
    }
    initializeObservations(y_, nullptr, weights_, offset, numObservations_, work);
    return fitFromStartingMeans(design, coefficients_.data(), maxIterations_, work);
  };
  std::copy(coefficients_.begin(), coefficients_.end(), startingCoefficients_.begin());
  FitOutcome outcome = fitOnce();
  if (outcome.failure == needsWholeWeightedDesign) {
    // A nearly rank-deficient design sends a step to the QR: the fit starts
    // again with room for it, which it then keeps.
    outcome = {outOfMemoryMessage, false};
    try {
      scratch_.resize(glm_getDoubleScratchSize(numObservations_, numPredictors_));
      std::copy(startingCoefficients_.begin(), startingCoefficients_.end(), coefficients_.begin());
      if (fromCoefficients) {
        Workspace work = workspaceIn(scratch_, numObservations_, numPredictors_);
        evaluateCoefficients(design, coefficients_.data(), work);
      }
      outcome = fitOnce();
    } catch (const std::bad_alloc&) {
    }
  }
  // After a failure the coefficients and their design product may not match;
  // the next fit starts afresh. A fit from the starting means may end without
  // a step, with those means.
  isWarm_ = outcome.failure == nullptr;
  meansAreCurrent_ = isWarm_ && fromCoefficients;
  raiseOutcome(outcome);
}

const double* ProbitRefit::designProduct() const {
  return workspaceIn(scratch_, numObservations_, numPredictors_).designProduct;
}

const double* ProbitRefit::offset() const {
  return workspaceIn(scratch_, numObservations_, numPredictors_).offset;
}

const double* ProbitRefit::means() const {
  return meansAreCurrent_ ? workspaceIn(scratch_, numObservations_, numPredictors_).mean : nullptr;
}

const double* ProbitRefit::linearPredictors() const {
  return meansAreCurrent_ ? workspaceIn(scratch_, numObservations_, numPredictors_).linearPredictor
                          : nullptr;
}

}  // namespace glm
