#include <ext_stats.h>

#include "support/numerics/statistics_formulations.h"

namespace stats = ext_statistics;
using stats::Elements;
using stats::IndexedElements;
using stats::longInputThreshold;

namespace {

template <typename Value>
double mean(const Value& value, uint32_t n) {
  return n > longInputThreshold ? stats::runningMean(value, n) : stats::directMean(value, n);
}

template <typename Term>
double knownMeanVariance(const Term& term, uint32_t n) {
  return n > longInputThreshold
             ? stats::knownMeanVariance(term, n, stats::runningKnownMeanVariance<Term>)
             : stats::knownMeanVariance(term, n, stats::directKnownMeanVariance<Term>);
}

template <typename Value, typename Weight>
double weightedMean(const Value& value, const Weight& weight, uint32_t n, double* sumOfWeightsOut) {
  double sumOfWeights;
  const double result = n > longInputThreshold
                            ? stats::runningWeightedMean(value, weight, n, &sumOfWeights)
                            : stats::directWeightedMean(value, weight, n, &sumOfWeights);
  if (sumOfWeightsOut != nullptr) *sumOfWeightsOut = sumOfWeights;
  return result;
}

template <typename Value>
stats::SquaredDeviation<Value> deviations(const Value& value, double centre) {
  return {value, centre};
}

template <typename Value, typename Weight>
stats::WeightedSquaredDeviation<Value, Weight> weightedDeviations(const Value& value,
                                                                  const Weight& weight,
                                                                  double centre) {
  return {value, weight, centre};
}

}  // namespace

extern "C" {

double ext_computeMean(const double* x, uint32_t n) {
  return mean(Elements{x}, n);
}

double ext_computeIndexedMean(const double* x, const uint32_t* indices, uint32_t n) {
  return mean(IndexedElements{x, indices}, n);
}

double ext_computeVarianceForKnownMean(const double* x, uint32_t n, double mean) {
  return knownMeanVariance(deviations(Elements{x}, mean), n);
}

double ext_computeIndexedVarianceForKnownMean(const double* x, const uint32_t* indices, uint32_t n,
                                              double mean) {
  return knownMeanVariance(deviations(IndexedElements{x, indices}, mean), n);
}

double ext_computeVariance(const double* x, uint32_t n, double* meanOut) {
  double mean;
  double variance;
  if (n > longInputThreshold) {
    // Two passes: neither ever forms a sum over the whole input.
    mean = stats::runningMean(Elements{x}, n);
    variance = stats::runningKnownMeanVariance(deviations(Elements{x}, mean), n);
  } else {
    variance = stats::onePassVariance(Elements{x}, n, &mean);
  }
  if (meanOut != nullptr) *meanOut = mean;
  return variance;
}

double ext_computeIndexedVariance(const double* x, const uint32_t* indices, uint32_t n,
                                  double* meanOut) {
  const IndexedElements value{x, indices};
  double mean;
  // Scattered reads cost more than arithmetic, so long inputs are read once.
  const double variance = n > longInputThreshold ? stats::singlePassUpdateVariance(value, n, &mean)
                                                 : stats::onePassVariance(value, n, &mean);
  if (meanOut != nullptr) *meanOut = mean;
  return variance;
}

double ext_computeWeightedMean(const double* x, uint32_t n, const double* w,
                               double* sumOfWeightsOut) {
  return weightedMean(Elements{x}, Elements{w}, n, sumOfWeightsOut);
}

double ext_computeIndexedWeightedMean(const double* x, const uint32_t* indices, uint32_t n,
                                      const double* w, double* sumOfWeightsOut) {
  return weightedMean(IndexedElements{x, indices}, IndexedElements{w, indices}, n, sumOfWeightsOut);
}

double ext_computeWeightedVarianceForKnownMean(const double* x, uint32_t n, const double* w,
                                               double mean) {
  return knownMeanVariance(weightedDeviations(Elements{x}, Elements{w}, mean), n);
}

double ext_computeIndexedWeightedVarianceForKnownMean(const double* x, const uint32_t* indices,
                                                      uint32_t n, const double* w, double mean) {
  return knownMeanVariance(
      weightedDeviations(IndexedElements{x, indices}, IndexedElements{w, indices}, mean), n);
}

double ext_computeSumOfSquaredResiduals(const double* x, uint32_t n, const double* y) {
  return stats::directSum(stats::SquaredResidual{x, y}, n);
}

double ext_computeWeightedSumOfSquaredResiduals(const double* x, uint32_t n, const double* w,
                                                const double* y) {
  return stats::directSum(stats::WeightedSquaredResidual{x, w, y}, n);
}

}  // extern "C"
