#ifndef EXT_STATS_H
#define EXT_STATS_H

// Descriptive statistics of double vectors, serial and over the two thread
// pools.
//
// Plain forms read the first n elements; indexed forms read x[indices[k]] and
// w[indices[k]] for k < n (indices are not checked and may repeat). Weights
// are plain multipliers; the weighted variance still divides by n - 1.
// Optional outputs may be NULL.
//
// Refusals: a null array with n > 0 gives NaN with errno
// EXT_ERROR_NULL_HANDLE, and the optional outputs are not written; a NaN or
// infinite value, weight or known mean gives NaN with errno
// EXT_ERROR_INVALID_ARGUMENT, also in the optional outputs. A statistic whose sums overflow
// although its inputs are finite is computed again from the values scaled by a power of two, so
// that a representable result is returned, as R's mean() and var() return it; one beyond the
// largest double is infinite. Results that do not overflow come from the formulations below
// unchanged.
//
// Inputs of up to 10000 values use direct sums, taken in a fixed order: the
// leading n % 5 terms one at a time, then each following group of five summed
// by itself. Longer inputs use running (updating) formulations that never
// form a sum over the whole input. Degenerate inputs: n = 0 gives 0 for means
// and sums of squares and NaN for variances (which store a mean of 0); n = 1
// gives a variance of 0 without reading the data.
//
// The parallel forms take a pool first and otherwise the serial arguments,
// cut the input into consecutive pieces, compute each piece on its own thread
// and pool the results in piece order; they agree with the serial forms up to
// rounding. Short inputs and one-thread pools are computed serially. A null
// flat pool, or the index EXT_HTM_NOT_A_TOP_LEVEL_TASK, means no pool; the
// hierarchical forms are called from the thread of top-level task
// topLevelTaskIndex. Every function is re-entrant.

#include <stdint.h>

#include "ext_export.h"
#include "ext_htm.h"
#include "ext_mt.h"

#ifdef __cplusplus
extern "C" {
#endif

EXT_EXPORT double ext_computeMean(const double* x, uint32_t n);
EXT_EXPORT double ext_computeIndexedMean(const double* x, const uint32_t* indices, uint32_t n);
// sum((x - mean)^2) / (n - 1)
EXT_EXPORT double ext_computeVarianceForKnownMean(const double* x, uint32_t n, double mean);
EXT_EXPORT double ext_computeIndexedVarianceForKnownMean(const double* x, const uint32_t* indices,
                                                         uint32_t n, double mean);
// Sample variance (divisor n - 1); the mean goes to *meanOut.
EXT_EXPORT double ext_computeVariance(const double* x, uint32_t n, double* meanOut);
EXT_EXPORT double ext_computeIndexedVariance(const double* x, const uint32_t* indices, uint32_t n,
                                             double* meanOut);
// sum(w * x) / sum(w); sum(w) goes to *sumOfWeightsOut.
EXT_EXPORT double ext_computeWeightedMean(const double* x, uint32_t n, const double* w,
                                          double* sumOfWeightsOut);
EXT_EXPORT double ext_computeIndexedWeightedMean(const double* x, const uint32_t* indices,
                                                 uint32_t n, const double* w,
                                                 double* sumOfWeightsOut);
// sum(w * (x - mean)^2) / (n - 1)
EXT_EXPORT double ext_computeWeightedVarianceForKnownMean(const double* x, uint32_t n,
                                                          const double* w, double mean);
EXT_EXPORT double ext_computeIndexedWeightedVarianceForKnownMean(const double* x,
                                                                 const uint32_t* indices,
                                                                 uint32_t n, const double* w,
                                                                 double mean);
// sum((x - y)^2)
EXT_EXPORT double ext_computeSumOfSquaredResiduals(const double* x, uint32_t n, const double* y);
// sum(w * (x - y)^2); the weights come before y.
EXT_EXPORT double ext_computeWeightedSumOfSquaredResiduals(const double* x, uint32_t n,
                                                           const double* w, const double* y);

EXT_EXPORT double ext_mt_computeMean(ext_mt_manager_t* pool, const double* x, uint32_t n);
EXT_EXPORT double ext_mt_computeIndexedMean(ext_mt_manager_t* pool, const double* x,
                                            const uint32_t* indices, uint32_t n);
EXT_EXPORT double ext_mt_computeVarianceForKnownMean(ext_mt_manager_t* pool, const double* x,
                                                     uint32_t n, double mean);
EXT_EXPORT double ext_mt_computeIndexedVarianceForKnownMean(ext_mt_manager_t* pool, const double* x,
                                                            const uint32_t* indices, uint32_t n,
                                                            double mean);
EXT_EXPORT double ext_mt_computeVariance(ext_mt_manager_t* pool, const double* x, uint32_t n,
                                         double* meanOut);
EXT_EXPORT double ext_mt_computeIndexedVariance(ext_mt_manager_t* pool, const double* x,
                                                const uint32_t* indices, uint32_t n,
                                                double* meanOut);
EXT_EXPORT double ext_mt_computeWeightedMean(ext_mt_manager_t* pool, const double* x, uint32_t n,
                                             const double* w, double* sumOfWeightsOut);
EXT_EXPORT double ext_mt_computeIndexedWeightedMean(ext_mt_manager_t* pool, const double* x,
                                                    const uint32_t* indices, uint32_t n,
                                                    const double* w, double* sumOfWeightsOut);
EXT_EXPORT double ext_mt_computeWeightedVarianceForKnownMean(ext_mt_manager_t* pool,
                                                             const double* x, uint32_t n,
                                                             const double* w, double mean);
EXT_EXPORT double ext_mt_computeIndexedWeightedVarianceForKnownMean(ext_mt_manager_t* pool,
                                                                    const double* x,
                                                                    const uint32_t* indices,
                                                                    uint32_t n, const double* w,
                                                                    double mean);
EXT_EXPORT double ext_mt_computeSumOfSquaredResiduals(ext_mt_manager_t* pool, const double* x,
                                                      uint32_t n, const double* y);
EXT_EXPORT double ext_mt_computeWeightedSumOfSquaredResiduals(ext_mt_manager_t* pool,
                                                              const double* x, uint32_t n,
                                                              const double* w, const double* y);

EXT_EXPORT double ext_htm_computeMean(ext_htm_manager_t* manager, uint32_t topLevelTaskIndex,
                                      const double* x, uint32_t n);
EXT_EXPORT double ext_htm_computeIndexedMean(ext_htm_manager_t* manager, uint32_t topLevelTaskIndex,
                                             const double* x, const uint32_t* indices, uint32_t n);
EXT_EXPORT double ext_htm_computeVarianceForKnownMean(ext_htm_manager_t* manager,
                                                      uint32_t topLevelTaskIndex, const double* x,
                                                      uint32_t n, double mean);
EXT_EXPORT double ext_htm_computeIndexedVarianceForKnownMean(ext_htm_manager_t* manager,
                                                             uint32_t topLevelTaskIndex,
                                                             const double* x,
                                                             const uint32_t* indices, uint32_t n,
                                                             double mean);
EXT_EXPORT double ext_htm_computeWeightedMean(ext_htm_manager_t* manager,
                                              uint32_t topLevelTaskIndex, const double* x,
                                              uint32_t n, const double* w, double* sumOfWeightsOut);
EXT_EXPORT double ext_htm_computeIndexedWeightedMean(ext_htm_manager_t* manager,
                                                     uint32_t topLevelTaskIndex, const double* x,
                                                     const uint32_t* indices, uint32_t n,
                                                     const double* w, double* sumOfWeightsOut);
EXT_EXPORT double ext_htm_computeWeightedVarianceForKnownMean(ext_htm_manager_t* manager,
                                                              uint32_t topLevelTaskIndex,
                                                              const double* x, uint32_t n,
                                                              const double* w, double mean);
EXT_EXPORT double ext_htm_computeIndexedWeightedVarianceForKnownMean(
    ext_htm_manager_t* manager, uint32_t topLevelTaskIndex, const double* x,
    const uint32_t* indices, uint32_t n, const double* w, double mean);
EXT_EXPORT double ext_htm_computeSumOfSquaredResiduals(ext_htm_manager_t* manager,
                                                       uint32_t topLevelTaskIndex, const double* x,
                                                       uint32_t n, const double* y);
EXT_EXPORT double ext_htm_computeWeightedSumOfSquaredResiduals(ext_htm_manager_t* manager,
                                                               uint32_t topLevelTaskIndex,
                                                               const double* x, uint32_t n,
                                                               const double* w, const double* y);

#ifdef __cplusplus
}
#endif

#endif
