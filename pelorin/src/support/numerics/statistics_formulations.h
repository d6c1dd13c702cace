#ifndef PELORIN_SUPPORT_NUMERICS_STATISTICS_FORMULATIONS_H
#define PELORIN_SUPPORT_NUMERICS_STATISTICS_FORMULATIONS_H

// The two formulations behind every statistic: direct sums for short inputs and
// running (updating) estimates for long ones. Each is written once over an
// element accessor, so that the plain and the indexed forms, and the pieces of
// the parallel forms, share the very same arithmetic.
//
// Every loop takes the leading remainder one element at a time and the rest in
// groups of five, each group summed as ((((a + b) + c) + d) + e). That order is
// part of the results, not only of the speed.

#include <cmath>
#include <cstdint>
#include <limits>

namespace ext_statistics {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// Inputs longer than this use the running formulations.
constexpr uint32_t longInputThreshold = 10000;

// Accessors: element i of a piece, directly or through an index array.
struct Elements {
  const double* values;
  double operator()(uint32_t i) const { return values[i]; }
};

struct IndexedElements {
  const double* values;
  const uint32_t* indices;
  double operator()(uint32_t i) const { return values[indices[i]]; }
};

// Values multiplied by a power of two, which is exact for every result that
// stays a normal number.
template <typename Value>
struct Scaled {
  Value value;
  double factor;
  double operator()(uint32_t i) const { return value(i) * factor; }
};

// The binary exponent e of the largest magnitude among the n values
// (|v| < 2^e; 0 when all are 0), or false when one of them is not finite.
template <typename Value>
inline bool findExponent(const Value& value, uint32_t n, int* exponent) {
  double largest = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    const double magnitude = std::fabs(value(i));
    if (!(magnitude <= std::numeric_limits<double>::max())) return false;
    if (magnitude > largest) largest = magnitude;
  }
  std::frexp(largest, exponent);
  return true;
}

// The squared deviation from a fixed centre, optionally weighted as
// d * (w * d).
template <typename Value>
struct SquaredDeviation {
  Value value;
  double centre;
  double operator()(uint32_t i) const {
    const double d = value(i) - centre;
    return d * d;
  }
};

template <typename Value, typename Weight>
struct WeightedSquaredDeviation {
  Value value;
  Weight weight;
  double centre;
  double operator()(uint32_t i) const {
    const double d = value(i) - centre;
    return d * (weight(i) * d);
  }
};

// The squared difference of two vectors, optionally weighted.
struct SquaredResidual {
  const double* x;
  const double* y;
  double operator()(uint32_t i) const {
    const double d = x[i] - y[i];
    return d * d;
  }
};

struct WeightedSquaredResidual {
  const double* x;
  const double* w;
  const double* y;
  double operator()(uint32_t i) const {
    const double d = x[i] - y[i];
    return d * (w[i] * d);
  }
};

template <typename Term>
inline double sumOfGroup(const Term& term, uint32_t first) {
  return term(first) + term(first + 1) + term(first + 2) + term(first + 3) + term(first + 4);
}

// Sum of term(0) .. term(n - 1) in the fixed order.
template <typename Term>
inline double directSum(const Term& term, uint32_t n) {
  double total = 0.0;
  uint32_t i = 0;
  for (const uint32_t leadingEnd = n % 5; i < leadingEnd; ++i) total += term(i);
  for (; i < n; i += 5) total += sumOfGroup(term, i);
  return total;
}

template <typename Value>
inline double directMean(const Value& value, uint32_t n) {
  return n == 0 ? 0.0 : directSum(value, n) / n;
}

template <typename Value>
inline double runningMean(const Value& value, uint32_t n) {
  if (n == 0) return 0.0;
  double mean = value(0);
  uint32_t count = 1;
  for (const uint32_t leadingEnd = 1 + (n - 1) % 5; count < leadingEnd;) {
    const double x = value(count);
    count += 1;
    mean += (x - mean) / count;
  }
  for (; count < n; count += 5) {
    const double groupSum = sumOfGroup(value, count);
    mean += (groupSum - 5.0 * mean) / (count + 5);
  }
  return mean;
}

// Sum of the terms divided by n - 1; term(i) is the squared deviation from a
// known mean, which the caller has checked.
template <typename Term>
inline double directKnownMeanVariance(const Term& term, uint32_t n) {
  return directSum(term, n) / (n - 1);
}

// The same as a running estimate: s stays the sum so far divided by the count
// so far minus one.
template <typename Term>
inline double runningKnownMeanVariance(const Term& term, uint32_t n) {
  double s = term(0) + term(1);
  uint32_t count = 2;
  for (const uint32_t leadingEnd = 2 + (n - 2) % 5; count < leadingEnd;) {
    const double t = term(count);
    count += 1;
    s += (t - s) / (count - 1);
  }
  for (; count < n; count += 5) {
    const double groupSum = sumOfGroup(term, count);
    s += (groupSum - 5.0 * s) / (count + 4);
  }
  return s;
}

// Dispatches a known-mean variance on its degenerate cases first: the data are
// not read when the mean is NaN.
template <typename Term, typename Formulation>
inline double knownMeanVariance(const Term& term, uint32_t n, Formulation formulation) {
  if (n == 0 || std::isnan(term.centre)) return notANumber;
  if (n == 1) return 0.0;
  return formulation(term, n);
}

// Variances that compute their own mean: n = 0 and n = 1 are settled here.
template <typename Value>
inline bool isDegenerateVariance(const Value& value, uint32_t n, double* mean, double* variance) {
  if (n > 1) return false;
  *mean = n == 0 ? 0.0 : value(0);
  *variance = n == 0 ? notANumber : 0.0;
  return true;
}

// Sum and sum of squares accumulated together: (Q - n * mean^2) / (n - 1).
template <typename Value>
inline double onePassVariance(const Value& value, uint32_t n, double* meanOut) {
  double mean, variance;
  if (isDegenerateVariance(value, n, &mean, &variance)) {
    *meanOut = mean;
    return variance;
  }
  double sum = 0.0, sumOfSquares = 0.0;
  uint32_t i = 0;
  for (const uint32_t leadingEnd = n % 5; i < leadingEnd; ++i) {
    const double x = value(i);
    sum += x;
    sumOfSquares += x * x;
  }
  for (; i < n; i += 5) {
    const double a = value(i), b = value(i + 1), c = value(i + 2), d = value(i + 3),
                 e = value(i + 4);
    sum += a + b + c + d + e;
    sumOfSquares += a * a + b * b + c * c + d * d + e * e;
  }
  mean = sum / n;
  *meanOut = mean;
  return (sumOfSquares - n * (mean * mean)) / (n - 1);
}

// Mean and variance updated together in one pass: s is the variance with the
// count so far as divisor; groups of five are merged by the exact formula for
// two groups.
template <typename Value>
inline double singlePassUpdateVariance(const Value& value, uint32_t n, double* meanOut) {
  double mean, s;
  if (isDegenerateVariance(value, n, &mean, &s)) {
    *meanOut = mean;
    return s;
  }
  const double correction = static_cast<double>(n) / (n - 1);
  mean = value(0);
  s = 0.0;
  uint32_t count = 1;
  for (const uint32_t leadingEnd = 1 + (n - 1) % 5; count < leadingEnd;) {
    const double x = value(count);
    count += 1;
    const double d = x - mean;
    mean += d / count;
    s += (d * (x - mean) - s) / count;
  }
  for (; count < n; count += 5) {
    const double groupMean = sumOfGroup(value, count) / 5.0;
    const double groupVariance = sumOfGroup(SquaredDeviation<Value>{value, groupMean}, count) / 5.0;
    const double total = count + 5.0;
    const double delta = groupMean - mean;
    s += (5.0 / total) * (groupVariance - s) + delta * (count / total) * (5.0 / total) * delta;
    mean += (5.0 / total) * delta;
  }
  *meanOut = mean;
  return correction * s;
}

// Weights and weighted values summed together; an empty input gives 0.
template <typename Value, typename Weight>
inline double directWeightedMean(const Value& value, const Weight& weight, uint32_t n,
                                 double* sumOfWeightsOut) {
  double sumOfWeights = 0.0, sumOfProducts = 0.0;
  uint32_t i = 0;
  for (const uint32_t leadingEnd = n % 5; i < leadingEnd; ++i) {
    const double w = weight(i);
    sumOfWeights += w;
    sumOfProducts += w * value(i);
  }
  for (; i < n; i += 5) {
    const double a = weight(i), b = weight(i + 1), c = weight(i + 2), d = weight(i + 3),
                 e = weight(i + 4);
    sumOfWeights += a + b + c + d + e;
    sumOfProducts +=
        a * value(i) + b * value(i + 1) + c * value(i + 2) + d * value(i + 3) + e * value(i + 4);
  }
  *sumOfWeightsOut = sumOfWeights;
  return n == 0 ? 0.0 : sumOfProducts / sumOfWeights;
}

template <typename Value, typename Weight>
inline double runningWeightedMean(const Value& value, const Weight& weight, uint32_t n,
                                  double* sumOfWeightsOut) {
  if (n == 0) {
    *sumOfWeightsOut = 0.0;
    return 0.0;
  }
  double sumOfWeights = weight(0), mean = value(0);
  uint32_t count = 1;
  for (const uint32_t leadingEnd = 1 + (n - 1) % 5; count < leadingEnd; ++count) {
    const double w = weight(count);
    sumOfWeights += w;
    mean += (value(count) - mean) * (w / sumOfWeights);
  }
  for (; count < n; count += 5) {
    const uint32_t i = count;
    const double a = weight(i), b = weight(i + 1), c = weight(i + 2), d = weight(i + 3),
                 e = weight(i + 4);
    const double groupWeight = a + b + c + d + e;
    const double groupProducts =
        a * value(i) + b * value(i + 1) + c * value(i + 2) + d * value(i + 3) + e * value(i + 4);
    sumOfWeights += groupWeight;
    mean += (groupProducts - groupWeight * mean) / sumOfWeights;
  }
  *sumOfWeightsOut = sumOfWeights;
  return mean;
}

}  // namespace ext_statistics

#endif
