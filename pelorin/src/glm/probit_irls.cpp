#include <glm.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <Rmath.h>

#include <ext_linalg.h>
#include <ext_messages.h>

// Iteratively reweighted least squares for the binomial family with the probit
// link. The fit reports failures as static texts up to its entry point, which
// releases everything it allocated before raising one: ext_throwError may
// unwind by longjmp, which runs no destructors.

namespace {

constexpr double leastSquaresTolerance = 1e-7;
constexpr double convergenceThreshold = 1e-8;
// Keeps the working weights finite where the normal density underflows.
constexpr double minimumMeanSlope = 2.220446049250313e-16;
// -qnorm(2^-52): beyond it the probit's mean would round to 0 or 1, so the
// inverse link holds the linear predictor there, as R's probit link does.
// Separated data then converge instead of running out of step halvings.
constexpr double linearPredictorBound = 8.125890664701906;
// Means this close to 0 or 1 at the end of a fit are reported, as glm.fit does.
constexpr double extremeMeanMargin = 10 * 2.220446049250313e-16;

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

// The caller's scratch block cut into its working arrays, in this order.
struct Workspace {
  Workspace(double* scratch, std::size_t n, std::size_t p)
      : mean(scratch),
        linearPredictor(mean + n),
        meanSlope(linearPredictor + n),
        fraction(meanSlope + n),
        priorWeight(fraction + n),
        workingWeight(priorWeight + n),
        offset(workingWeight + n),
        variance(offset + n),
        workingResponse(variance + n),
        weightedDesign(workingResponse + n),
        weightedDesignSize(n * p) {}

  double* mean;
  double* linearPredictor;
  double* meanSlope;  // dmu/deta
  double* fraction;
  double* priorWeight;
  double* workingWeight;
  double* offset;
  double* variance;
  double* workingResponse;
  double* weightedDesign;
  std::size_t weightedDesignSize;
};

struct Design {
  const double* X;
  uint32_t numObservations;
  uint32_t numPredictors;
};

// A NaN linear predictor stays NaN.
double probitMean(double linearPredictor) {
  const double bounded = linearPredictor > linearPredictorBound    ? linearPredictorBound
                         : linearPredictor < -linearPredictorBound ? -linearPredictorBound
                                                                   : linearPredictor;
  return Rf_pnorm5(bounded, 0.0, 1.0, 1, 0);
}

double probitMeanSlope(double linearPredictor) {
  const double density = Rf_dnorm4(linearPredictor, 0.0, 1.0, 0);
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

double deviance(const Workspace& work, uint32_t n) {
  double total = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    const double f = work.fraction[i];
    const double mu = work.mean[i];
    const double successTerm = f == 0.0 ? 0.0 : f * std::log(f / mu);
    const double failureTerm = 1.0 - f == 0.0 ? 0.0 : (1.0 - f) * std::log((1.0 - f) / (1.0 - mu));
    total += 2.0 * work.priorWeight[i] * (successTerm + failureTerm);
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

// Means and deviance at the given coefficients.
double evaluateCoefficients(const Design& design, const double* coefficients, Workspace& work) {
  const uint32_t n = design.numObservations;
  ext_leftMultiplyMatrixAndVector(design.X, n, design.numPredictors, coefficients,
                                  work.linearPredictor);
  ext_addVectorsInPlace(work.offset, n, 1.0, work.linearPredictor);
  for (uint32_t i = 0; i < n; ++i) work.mean[i] = probitMean(work.linearPredictor[i]);
  return deviance(work, n);
}

// Variances and mean slopes at the current means, or the text of what is wrong
// with them.
const char* computeVariancesAndSlopes(uint32_t n, Workspace& work) {
  if (n == 0) return "No observations informative.";
  for (uint32_t i = 0; i < n; ++i) work.variance[i] = work.mean[i] * (1.0 - work.mean[i]);
  for (uint32_t i = 0; i < n; ++i) {
    if (!std::isfinite(work.variance[i])) return "NAN or Inf variance generated.";
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (work.variance[i] <= 0.0) return "Non-positive variance generated.";
  }
  for (uint32_t i = 0; i < n; ++i) {
    work.meanSlope[i] = probitMeanSlope(work.linearPredictor[i]);
    if (!std::isfinite(work.meanSlope[i])) return "NAN or Inf in dmu/deta.";
  }
  return nullptr;
}

// Fills the weighted working responses and the weighted model matrix with the
// rows of the informative observations (those with a non-zero mean slope),
// zeros after them, and returns their number.
uint32_t buildWeightedProblem(const Design& design, Workspace& work) {
  const uint32_t n = design.numObservations;
  uint32_t numInformative = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const double slope = work.meanSlope[i];
    if (slope == 0.0) continue;
    const double weight = std::sqrt(slope * work.priorWeight[i] * slope / work.variance[i]);
    const double response =
        (work.linearPredictor[i] - work.offset[i]) + (work.fraction[i] - work.mean[i]) / slope;
    work.workingWeight[numInformative] = weight;
    work.workingResponse[numInformative] = response * weight;
    ++numInformative;
  }
  for (uint32_t k = numInformative; k < n; ++k) {
    work.workingWeight[k] = 0.0;
    work.workingResponse[k] = 0.0;
  }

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
  return numInformative;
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
};

// Runs the iterations from the starting means in work. Returns nullptr when
// the fit ends normally, otherwise the text of the error to raise.
const char* iterate(const Design& design, uint32_t maxIterations, double* coefficients,
                    double* candidate, Workspace& work) {
  const uint32_t n = design.numObservations;
  const uint32_t p = design.numPredictors;
  double previousDeviance = deviance(work, n);
  ext_setVectorToConstant(coefficients, p, 0.0);
  if (maxIterations == 0) return nullptr;

  for (uint32_t iteration = 0;; ++iteration) {
    if (const char* failure = computeVariancesAndSlopes(n, work)) return failure;
    const uint32_t numInformative = buildWeightedProblem(design, work);
    if (numInformative == 0) return "No observations informative.";

    const char* leastSquaresMessage = nullptr;
    const int rank =
        ext_findLeastSquaresFit(work.workingResponse, numInformative, work.weightedDesign, p,
                                candidate, leastSquaresTolerance, nullptr, &leastSquaresMessage);
    if (rank == 0) {
      ext_printMessage("least squares failed with error: '%s' at iteration %d.",
                       leastSquaresMessage != nullptr ? leastSquaresMessage : noColumnsMessage,
                       static_cast<int>(iteration));
      return nullptr;
    }
    if (rank < 0) return leastSquaresMessage;
    if (static_cast<uint32_t>(rank) > n) return "X matrix of greater rank than num observations.";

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
    if (relativeChange < convergenceThreshold) return nullptr;
    if (iteration + 1 == maxIterations) return nullptr;
    previousDeviance = currentDeviance;
  }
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

  // Per call and heap-allocated, so that the number of predictors is bounded
  // only by memory.
  HeapDoubles candidate = allocateDoubles(design.numPredictors);
  if (!candidate) return {outOfMemoryMessage, false};

  Workspace work(scratch, n, design.numPredictors);
  initializeObservations(y, numTrials, weights, offset, n, work);
  for (uint32_t i = 0; i < n; ++i) {
    work.linearPredictor[i] = Rf_qnorm5(work.mean[i], 0.0, 1.0, 1, 0);
  }
  if (!meansAreValid(work.mean, n)) return {"Cannot find valid starting values.", false};
  const char* failure = iterate(design, maxIterations, coefficients, candidate.get(), work);
  return {failure, failure == nullptr && hasExtremeMeans(work.mean, n)};
}

}  // namespace

extern "C" {

size_t glm_getDoubleScratchSize(uint32_t numObservations, uint32_t numPredictors) {
  // Saturates rather than wraps, so that an impossible size fails to allocate.
  size_t size;
  if (__builtin_mul_overflow(size_t{numObservations}, size_t{numPredictors} + 9, &size)) {
    return SIZE_MAX;
  }
  return size;
}

void glm_fitGeneralizedLinearModel(const double* y, const double* numTrials,
                                   uint32_t numObservations, const double* X,
                                   uint32_t numPredictors, const double* weights,
                                   const double* offset, double* coefficients, int family, int link,
                                   uint32_t maxIterations, double* scratch) {
  const Design design{X, numObservations, numPredictors};
  // Everything fit() allocated is gone by the time the error or the warning is
  // raised (a warning becomes an error under options(warn = 2)).
  const FitOutcome outcome = fit(y, numTrials, weights, offset, design, coefficients, family, link,
                                 maxIterations, scratch);
  if (outcome.failure != nullptr) ext_throwError("%s", outcome.failure);
  if (outcome.extremeMeans) ext_issueWarning("fitted probabilities numerically 0 or 1 occurred");
}

}  // extern "C"
