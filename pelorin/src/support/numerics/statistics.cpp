/*
 * Computes means, variances, weighted means and sums of squared residuals over double arrays, read
 * directly or through an index array, behind a C interface. An entry point first refuses null
 * arrays, then wraps the pointers in element accessors and hands them to a checked template. That
 * template runs a direct or a single-pass or running formulation, chosen by input length, and
 * turns to a slower scaled computation when the outcome is not finite. Results travel by return
 * value and optional out pointers. Refusals also set errno, which is not cleared beforehand, so a
 * caller that inspects it must reset it first.
 */
#include <ext_stats.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "ext_errors.h"

#include "support/numerics/statistics_formulations.h"

namespace stats = ext_statistics;
using stats::Elements;
using stats::IndexedElements;
using stats::longInputThreshold;

namespace {

// ---- the ordinary formulations ----------------------------------------------------

template <typename Value>
double mean(const Value& value, uint32_t n) {
  // An input of exactly longInputThreshold elements still takes the direct form; only a longer one
  // takes the running form.
  return n > longInputThreshold ? stats::runningMean(value, n) : stats::directMean(value, n);
}

template <typename Term>
double knownMeanVariance(const Term& term, uint32_t n) {
  // The term already holds the mean and any weights, so one dispatcher serves both the weighted
  // and the unweighted variance.
  return n > longInputThreshold
             ? stats::knownMeanVariance(term, n, stats::runningKnownMeanVariance<Term>)
             : stats::knownMeanVariance(term, n, stats::directKnownMeanVariance<Term>);
}

template <typename Value, typename Weight>
double weightedMean(const Value& value, const Weight& weight, uint32_t n, double* sumOfWeights) {
  // Both forms also report the weight total, which checkedWeightedMean needs in order to detect an
  // overflow in it.
  return n > longInputThreshold ? stats::runningWeightedMean(value, weight, n, sumOfWeights)
                                : stats::directWeightedMean(value, weight, n, sumOfWeights);
}

template <typename Value>
stats::SquaredDeviation<Value> deviations(const Value& value, double centre) {
  // Nothing is computed here: the summing templates evaluate the squared deviation index by index,
  // so no temporary array is needed.
  return {value, centre};
}

template <typename Value, typename Weight>
stats::WeightedSquaredDeviation<Value, Weight> weightedDeviations(const Value& value,
                                                                  const Weight& weight,
                                                                  double centre) {
  return {value, weight, centre};
}

// ---- refusals and the scaled recomputation ------------------------------------------
// The ordinary formulations are kept for every result they get right; only a
// result that is not finite is looked at again. Either an input was NaN or
// infinite, and the statistic is refused with NaN and errno
// EXT_ERROR_INVALID_ARGUMENT, or a sum overflowed although the statistic may
// be representable, and it is computed again from the values scaled by a
// power of two, which is exact, and scaled back.

double refuse(int code) {
  // Returning the NaN lets a caller set the code and leave in one statement.
  errno = code;
  return stats::notANumber;
}

bool isMissing(const void* array, uint32_t n) {
  // A null pointer is accepted for an empty input, since there is nothing to read.
  return array == nullptr && n > 0;
}

template <typename Value>
stats::Scaled<Value> scaled(const Value& value, int exponent) {
  // The factor is 2^-exponent: with exponent 3 it is 0.125, which turns 6 into 0.75.
  return {value, std::ldexp(1.0, -exponent)};
}

// The mean of scaled values: the running mean, exact for constant data, then
// corrected by the mean deviation from it.
template <typename Value>
double scaledMean(const Value& value, uint32_t n) {
  const double running = stats::runningMean(value, n);
  const auto deviation = [&value, running](uint32_t i) { return value(i) - running; };
  // If the running mean of 1, 2 and 6 came out as 2.9, the deviations -1.9, -0.9 and 3.1 would add
  // up to 0.3, and 0.3 / 3 lifts the result to 3.
  return running + stats::directSum(deviation, n) / n;
}

template <typename Value>
double checkedMean(const Value& value, uint32_t n) {
  const double result = mean(value, n);
  if (std::isfinite(result)) return result;
  int e;
  if (!stats::findExponent(value, n, &e)) return refuse(EXT_ERROR_INVALID_ARGUMENT);
  // The mean scales linearly, so the exponent is applied once. Two values of 1.5e308 overflow when
  // added, but scaled with e = 1024 they are about 0.83 each, and their mean scales back to
  // 1.5e308.
  return std::ldexp(scaledMean(scaled(value, e), n), e);
}

// The variance (and mean) of values with their own mean, scaled or not.
template <typename Value>
double scaledVariance(const Value& value, uint32_t n, int e, double* meanOut) {
  const auto s = scaled(value, e);
  const double centre = scaledMean(s, n);
  *meanOut = std::ldexp(centre, e);
  // Squares carry the scale twice, hence 2 * e. For 2 and 6 with e = 3 the scaled values are 0.25
  // and 0.75, the centre is 0.5 and the sum is 0.125, which scales by 2^6 to 8. The subtraction n
  // - 1 is unsigned, so n must not be 0; checkedVariance sees to that.
  return std::ldexp(stats::directSum(deviations(s, centre), n) / (n - 1), 2 * e);
}

template <typename Value>
double checkedVariance(const Value& value, uint32_t n, double* meanOut,
                       double (*formulation)(const Value&, uint32_t, double*)) {
  // A local mean is always passed, so the formulations need not handle a null meanOut.
  double mean;
  double variance = formulation(value, n, &mean);
  // Either result can overflow while the other stays finite, so both are tested. An empty input
  // keeps whatever the formulation returned.
  if (n > 0 && !(std::isfinite(variance) && std::isfinite(mean))) {
    int e;
    if (stats::findExponent(value, n, &e)) {
      // A variance too large for a double still ends as infinity here, not as a refusal.
      variance = scaledVariance(value, n, e, &mean);
    } else {
      mean = variance = refuse(EXT_ERROR_INVALID_ARGUMENT);
    }
  }
  if (meanOut != nullptr) *meanOut = mean;
  return variance;
}

// This wrapper and updateVariance give the library templates the exact signature of
// checkedVariance's function pointer.
template <typename Value>
double onePassVariance(const Value& value, uint32_t n, double* mean) {
  return stats::onePassVariance(value, n, mean);
}

template <typename Value>
double updateVariance(const Value& value, uint32_t n, double* mean) {
  return stats::singlePassUpdateVariance(value, n, mean);
}

// A value's exponent joined with that of the data.
int withExponentOf(double value, int e) {
  int own;
  std::frexp(value, &own);
  // A mean of 100 has exponent 7, so joined with data of exponent 3 it gives 7.
  return std::max(own, e);
}

// sum(w * (x - mean)^2) / (n - 1), with weights of 1 when weight is null.
template <typename Value, typename Weight>
double checkedKnownMeanVariance(const Value& value, const Weight* weight, uint32_t n, double mean) {
  double result;
  if (weight != nullptr) {
    result = knownMeanVariance(weightedDeviations(value, *weight, mean), n);
  } else {
    result = knownMeanVariance(deviations(value, mean), n);
  }
  if (std::isfinite(result) || n == 0) return result;
  // ew stays 0 without weights, so the final scaling then depends on ex alone.
  int ex, ew = 0;
  // The mean comes from the caller, so it needs its own check besides the data and the weights.
  if (!std::isfinite(mean) || !stats::findExponent(value, n, &ex) ||
      (weight != nullptr && !stats::findExponent(*weight, n, &ew)))
    return refuse(EXT_ERROR_INVALID_ARGUMENT);
  // The centre must share the data's scale for the subtraction. Scaling by the data's exponent
  // alone could leave a distant mean huge, and its square could overflow again.
  ex = withExponentOf(mean, ex);
  const double centre = std::ldexp(mean, -ex);
  double sum;
  if (weight != nullptr) {
    sum = stats::directSum(weightedDeviations(scaled(value, ex), scaled(*weight, ew), centre), n);
  } else {
    sum = stats::directSum(deviations(scaled(value, ex), centre), n);
  }
  // Weights enter once and deviations squared. For 2 and 6 with mean 4 and weights of 4, ex and ew
  // are both 3, the scaled sum is 0.0625, and 2^9 brings it to 32.
  return std::ldexp(sum / (n - 1), ew + 2 * ex);
}

template <typename Value, typename Weight>
double checkedWeightedMean(const Value& value, const Weight& weight, uint32_t n,
                           double* sumOfWeightsOut) {
  double sumOfWeights;
  double result = weightedMean(value, weight, n, &sumOfWeights);
  // A weight total that overflowed makes later weights count for nothing.
  if (!(std::isfinite(result) && std::isfinite(sumOfWeights))) {
    int ex, ew;
    if (stats::findExponent(value, n, &ex) && stats::findExponent(weight, n, &ew)) {
      // The weights' scale cancels in the quotient, so the mean takes back only ex and the total
      // only ew. For values 2 and 6 with weights 1 and 3, ex = 3 and ew = 2 give 0.625 and 1,
      // which scale back to 5 and 4.
      result = std::ldexp(
          stats::directWeightedMean(scaled(value, ex), scaled(weight, ew), n, &sumOfWeights), ex);
      sumOfWeights = std::ldexp(sumOfWeights, ew);
    } else {
      result = sumOfWeights = refuse(EXT_ERROR_INVALID_ARGUMENT);
    }
  }
  if (sumOfWeightsOut != nullptr) *sumOfWeightsOut = sumOfWeights;
  return result;
}

// sum(w * (x - y)^2), with weights of 1 when w is null.
double checkedResiduals(const double* x, uint32_t n, const double* w, const double* y) {
  const double result = w != nullptr ? stats::directSum(stats::WeightedSquaredResidual{x, w, y}, n)
                                     : stats::directSum(stats::SquaredResidual{x, y}, n);
  if (std::isfinite(result)) return result;
  int ex, ey, ew = 0;
  if (!stats::findExponent(Elements{x}, n, &ex) || !stats::findExponent(Elements{y}, n, &ey) ||
      (w != nullptr && !stats::findExponent(Elements{w}, n, &ew)))
    return refuse(EXT_ERROR_INVALID_ARGUMENT);
  // Both arrays need one common scale, or their difference would be meaningless. For x = 6 and y =
  // 1, e = 3 gives 0.75 - 0.125 = 0.625, whose square times 2^6 is 25.
  const int e = std::max(ex, ey);
  const auto sx = scaled(Elements{x}, e);
  const auto sy = scaled(Elements{y}, e);
  // Without weights this wraps a null pointer, which is never read because the term tests w first.
  const auto sw = scaled(Elements{w}, ew);
  const auto term = [&](uint32_t i) {
    const double d = sx(i) - sy(i);
    return w != nullptr ? d * (sw(i) * d) : d * d;
  };
  return std::ldexp(stats::directSum(term, n), ew + 2 * e);
}

}  // namespace

extern "C" {

double ext_computeMean(const double* x, uint32_t n) {
  if (isMissing(x, n)) return refuse(EXT_ERROR_NULL_HANDLE);
  return checkedMean(Elements{x}, n);
}

// Here n counts the indices, not the elements of x. The length of x is not passed, so each index
// must be valid for it.
double ext_computeIndexedMean(const double* x, const uint32_t* indices, uint32_t n) {
  if (isMissing(x, n) || isMissing(indices, n)) return refuse(EXT_ERROR_NULL_HANDLE);
  return checkedMean(IndexedElements{x, indices}, n);
}

double ext_computeVarianceForKnownMean(const double* x, uint32_t n, double mean) {
  if (isMissing(x, n)) return refuse(EXT_ERROR_NULL_HANDLE);
  // The null pointer is cast because the template deduces its weight type from it.
  return checkedKnownMeanVariance(Elements{x}, static_cast<const Elements*>(nullptr), n, mean);
}

double ext_computeIndexedVarianceForKnownMean(const double* x, const uint32_t* indices, uint32_t n,
                                              double mean) {
  if (isMissing(x, n) || isMissing(indices, n)) return refuse(EXT_ERROR_NULL_HANDLE);
  return checkedKnownMeanVariance(IndexedElements{x, indices},
                                  static_cast<const IndexedElements*>(nullptr), n, mean);
}

double ext_computeVariance(const double* x, uint32_t n, double* meanOut) {
  // This refusal returns before meanOut is written, whereas a refusal for non-finite data stores
  // NaN there.
  if (isMissing(x, n)) return refuse(EXT_ERROR_NULL_HANDLE);
  // Long inputs take two passes, neither of which forms a sum over the whole
  // input.
  const auto twoPasses = [](const Elements& value, uint32_t n, double* mean) {
    *mean = stats::runningMean(value, n);
    return stats::runningKnownMeanVariance(deviations(value, *mean), n);
  };
  // The unary plus turns the captureless lambda into a plain function pointer, the type
  // checkedVariance takes.
  return checkedVariance<Elements>(Elements{x}, n, meanOut,
                                   n > longInputThreshold ? +twoPasses : onePassVariance<Elements>);
}

double ext_computeIndexedVariance(const double* x, const uint32_t* indices, uint32_t n,
                                  double* meanOut) {
  if (isMissing(x, n) || isMissing(indices, n)) return refuse(EXT_ERROR_NULL_HANDLE);
  // Scattered reads cost more than arithmetic, so long inputs are read once.
  return checkedVariance<IndexedElements>(
      IndexedElements{x, indices}, n, meanOut,
      n > longInputThreshold ? updateVariance<IndexedElements> : onePassVariance<IndexedElements>);
}

double ext_computeWeightedMean(const double* x, uint32_t n, const double* w,
                               double* sumOfWeightsOut) {
  if (isMissing(x, n) || isMissing(w, n)) return refuse(EXT_ERROR_NULL_HANDLE);
  return checkedWeightedMean(Elements{x}, Elements{w}, n, sumOfWeightsOut);
}

double ext_computeIndexedWeightedMean(const double* x, const uint32_t* indices, uint32_t n,
                                      const double* w, double* sumOfWeightsOut) {
  if (isMissing(x, n) || isMissing(indices, n) || isMissing(w, n))
    return refuse(EXT_ERROR_NULL_HANDLE);
  // Weights are read through the same indices as the values, so w runs parallel to x, not to
  // indices.
  return checkedWeightedMean(IndexedElements{x, indices}, IndexedElements{w, indices}, n,
                             sumOfWeightsOut);
}

double ext_computeWeightedVarianceForKnownMean(const double* x, uint32_t n, const double* w,
                                               double mean) {
  if (isMissing(x, n) || isMissing(w, n)) return refuse(EXT_ERROR_NULL_HANDLE);
  const Elements weight{w};
  // A non-null weight pointer is what selects the weighted sum; the local it points to outlives
  // the call.
  return checkedKnownMeanVariance(Elements{x}, &weight, n, mean);
}

double ext_computeIndexedWeightedVarianceForKnownMean(const double* x, const uint32_t* indices,
                                                      uint32_t n, const double* w, double mean) {
  if (isMissing(x, n) || isMissing(indices, n) || isMissing(w, n))
    return refuse(EXT_ERROR_NULL_HANDLE);
  const IndexedElements weight{w, indices};
  return checkedKnownMeanVariance(IndexedElements{x, indices}, &weight, n, mean);
}

double ext_computeSumOfSquaredResiduals(const double* x, uint32_t n, const double* y) {
  if (isMissing(x, n) || isMissing(y, n)) return refuse(EXT_ERROR_NULL_HANDLE);
  // The null w selects unit weights. The result is the plain sum, not divided by n.
  return checkedResiduals(x, n, nullptr, y);
}

double ext_computeWeightedSumOfSquaredResiduals(const double* x, uint32_t n, const double* w,
                                                const double* y) {
  if (isMissing(x, n) || isMissing(w, n) || isMissing(y, n)) return refuse(EXT_ERROR_NULL_HANDLE);
  return checkedResiduals(x, n, w, y);
}

}  // extern "C"
