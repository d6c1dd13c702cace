#ifndef WENDLE_H
#define WENDLE_H

/*
 * wendle: a Bayesian additive regression tree sampler (Chipman, George and
 * McCulloch, 2010) behind a plain C interface.
 *
 * Other packages reach the operations at the end of this file with
 *   R_GetCCallable("wendle", "<operation name>")
 * on R's thread and may then call them from any thread, each fit on one thread
 * at a time. Nothing here calls R: no errors, no printing, no R memory. The
 * only randomness a fit uses comes from the two functions given to
 * setRNGState, so the caller's generator decides every draw.
 *
 * Ownership.
 * - SamplerControl, SamplerModel, SamplerData, the three priors and every array
 *   they point to belong to the caller and must outlive the fit they are given
 *   to. initializeFit copies what it needs (the response, the predictors binned
 *   to cut points, the test predictors binned, the offsets), so the caller may
 *   change its arrays afterwards; later changes reach the fit only through
 *   setResponse and setOffset.
 * - A fit and the priors live in caller storage of the sizes below, aligned
 *   for doubles and pointers. A fit owns heap state that invalidateFit frees;
 *   the caller then frees the storage itself.
 * - A SamplerResults record and its four arrays are allocated with the C
 *   library's malloc/calloc; the caller owns them and releases each array and
 *   then the record with the C library's free. Absent arrays are null.
 *
 * Failure. Every failure leaves a status that getFitStatus reads and
 * describeFitStatus turns into words (WENDLE_STATUS_MAP lists them):
 * - initializeFit that cannot allocate, or that is given records or data it
 *   cannot use, leaves a failed fit; the fit stays safe to pass to every
 *   operation, and runSampler / runSamplerForIterations on it return null.
 *   Unusable are: no trees, no observations, a null response, predictors or
 *   prior, a variance prior without a usable quantile; weights that are not
 *   as Weights below says (WENDLE_STATUS_UNUSABLE_WEIGHTS); a response or
 *   offset that is not finite, a response minus offset whose range exceeds
 *   the doubles, a binary fit's offset beyond WENDLE_MAX_ABSOLUTE_PROBIT_OFFSET,
 *   and a sigmaEstimate outside WENDLE_SIGMA_ESTIMATE_RANGE times that range.
 * - setResponse and setOffset with values initializeFit would refuse change
 *   nothing and make the next runs fail with their status until usable
 *   values are set.
 * - runSampler / runSamplerForIterations return null when the fit has failed,
 *   when setRNGState has not been called, when the results cannot be
 *   allocated, when the chain reaches a value that is not finite (a failure
 *   that stays), or when the callback called stopSampler or the stop probe
 *   said to stop. A caller on a worker thread carries the null to R's thread.
 * - setSplitWeights refuses weights it cannot use and says so (see there).
 * - The other operations cannot fail; they ignore a null fit or prior.
 *
 * Weights. An observation of weight w counts as w observations: on a
 * continuous response its residual enters the leaves' sums and the
 * variance's sum of squares times w, and the variance's degrees of freedom
 * grow by the weights' sum (its variance is sigma^2 / w); on a binary
 * response it stands for w copies, each with its own latent draw. Weights
 * are finite and non-negative with a positive sum; a binary response's are
 * whole numbers that sum to at most 4294967295. An observation of weight 0
 * takes no part in the likelihood, though it still counts towards a leaf's
 * fewest observations and the predictors' cut points. A weighted fit's
 * draws differ from an unweighted one's even when every weight is 1.
 *
 * Every draw is total: no bound, offset or response makes a draw loop.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Leaves of fewer observations have prior probability zero, unless
   setMinObservationsPerLeaf says otherwise; so a fit of fewer than twice as
   many observations never splits and fits a constant. In a weighted fit an
   observation counts as its weight: a leaf holds at least that much weight. */
#define WENDLE_DEFAULT_MIN_OBSERVATIONS_PER_LEAF 5
/* The proposal and cut points of Chipman, George and McCulloch (2010), the
   defaults of every fit that does not choose its own: a birth or death move
   with this probability, else a swap or a change; a birth given a birth or
   death; at most this many cut points per predictor. */
#define WENDLE_DEFAULT_BIRTH_OR_DEATH_PROBABILITY 0.5
#define WENDLE_DEFAULT_SWAP_PROBABILITY 0.1
#define WENDLE_DEFAULT_CHANGE_PROBABILITY 0.4
#define WENDLE_DEFAULT_BIRTH_PROBABILITY 0.5
#define WENDLE_DEFAULT_MAX_NUM_CUTS 100
/* Beyond it a probit-scale offset leaves nothing to learn (Phi is 0 or 1 to
   double precision from about 38.5 on) and the moves' sums would lose all
   precision. */
#define WENDLE_MAX_ABSOLUTE_PROBIT_OFFSET 1e10
/* sigmaEstimate / (range of response minus offset) must lie within
   [1 / WENDLE_SIGMA_ESTIMATE_RANGE, WENDLE_SIGMA_ESTIMATE_RANGE], so that the
   variance and its reciprocal stay far from overflow on the trees' scale. */
#define WENDLE_SIGMA_ESTIMATE_RANGE 1e100

/* Iterations a caller runs per call of the sampler, so that a stop it is asked
   for meanwhile (Ctrl-C) takes effect soon: about 2^25 updates of one
   observation in one tree, some hundredths of a second; at least 1. Longer
   sweeps see a stop through initializeFitWithStopProbe. */
static inline uint32_t wendleIterationsPerPiece(uint32_t numObservations, uint32_t numTrees) {
  const uint64_t updatesPerPiece = (uint64_t)1 << 25;
  const uint64_t updatesPerIteration = (uint64_t)numObservations * numTrees;
  const uint64_t iterations = updatesPerIteration > 0 ? updatesPerPiece / updatesPerIteration : 1;
  return iterations > 0 ? (uint32_t)iterations : 1;
}

/* The statuses of a fit: name, code, text. */
#define WENDLE_STATUS_MAP(XX)                                                               \
  XX(OK, 0, "no failure")                                                                   \
  XX(OUT_OF_MEMORY, 1, "out of memory")                                                     \
  XX(UNUSABLE_SETTINGS, 2, "unusable settings or priors")                                   \
  XX(UNUSABLE_RESPONSE, 3,                                                                  \
     "the response is not finite, or minus the offset it spans more than the doubles hold") \
  XX(UNUSABLE_OFFSET, 4, "the offset is not finite, or too large for a binary response")    \
  XX(UNUSABLE_SIGMA_ESTIMATE, 5,                                                            \
     "the residual sd guess is absurdly small or large for the response's range")           \
  XX(NO_RANDOM_SOURCE, 6, "no random source: setRNGState was not called")                   \
  XX(NOT_FINITE, 7, "the chain reached a value that is not finite")                         \
  XX(STOPPED, 8, "stopped on request")                                                      \
  XX(UNUSABLE_WEIGHTS, 9,                                                                   \
     "the weights are not finite and non-negative with a positive sum, or a binary "        \
     "response's are not whole numbers summing to at most 4294967295")

typedef enum WendleStatus {
#define WENDLE_STATUS_ENUM(name, code, text) WENDLE_STATUS_##name = code,
  WENDLE_STATUS_MAP(WENDLE_STATUS_ENUM)
#undef WENDLE_STATUS_ENUM
} WendleStatus;

/* Bytes of caller storage for the records built in place. */
#define WENDLE_SAMPLER_FIT_STORAGE_SIZE 240
#define WENDLE_CGM_PRIOR_STORAGE_SIZE 24
#define WENDLE_NORMAL_PRIOR_STORAGE_SIZE 16
#define WENDLE_CHI_SQUARED_PRIOR_STORAGE_SIZE 24

/* Opaque records in caller storage. */
typedef struct SamplerFit SamplerFit;
typedef struct CGMPrior CGMPrior;
typedef struct NormalPrior NormalPrior;
typedef struct ChiSquaredPrior ChiSquaredPrior;

/* A source of draws: draw(state) returns one draw. The fit copies the pair. */
typedef struct RandomDrawFunction {
  double (*draw)(void* state);
  void* state;
} RandomDrawFunction;

/* A source of many draws at once: fill(state, out, n) writes the n draws
   that n calls of the matching RandomDrawFunction would return, in order,
   and leaves the source as they would. The fit copies the pair. */
typedef struct RandomFillFunction {
  void (*fill)(void* state, double* out, size_t n);
  void* state;
} RandomFillFunction;

/*
 * Called after every iteration (burn-in and kept alike) on the fit's thread:
 * iteration counts the iterations of the current runSampler /
 * runSamplerForIterations call from 0; trainingFits holds the
 * numObservations current fitted values on the response's original scale with
 * the offset included (binary: probit scale); sigma is the current residual
 * standard deviation on the original scale (1 for binary responses).
 * trainingFits is valid only during the call. The callback may call
 * setResponse on fit (the next iteration fits the new values) and may run
 * other fits; it must not invalidate fit.
 */
typedef void (*SamplerCallback)(void* callbackData, SamplerFit* fit, uint32_t iteration,
                                const double* trainingFits, uint32_t numObservations, double sigma);

typedef struct SamplerControl {
  bool isBinaryResponse;    /* response holds 0 and 1: probit model with latent draws */
  bool verbose;             /* no effect: the sampler never prints */
  bool keepTrainingFits;    /* false: results carry no trainingFits */
  bool useQuantiles;        /* cut points at quantiles of a predictor instead of an even grid */
  bool keepTrees;           /* no effect: trees are not kept with the results */
  uint32_t numSamples;      /* kept draws of runSampler */
  uint32_t numBurnIn;       /* iterations before the first kept draw of runSampler */
  uint32_t numTrees;        /* trees in the sum, at least 1 */
  uint32_t numChains;       /* no effect: one chain per fit */
  uint32_t numThreads;      /* no effect: a fit runs on the thread that calls it */
  uint32_t thinning;        /* iterations per kept draw (0 counts as 1); the last
                               iteration of each block is the one kept */
  uint32_t printEvery;      /* no effect: the sampler never prints */
  uint32_t printCutoffs;    /* no effect */
  uint32_t uniformKind;     /* 5: draws from setRNGState's uniform function (the only kind) */
  uint32_t normalKind;      /* 3: draws from setRNGState's normal function (the only kind) */
  SamplerCallback callback; /* after every iteration, or null for none */
  void* callbackData;       /* handed to callback */
} SamplerControl;

/*
 * Move probabilities: a birth or death with birthOrDeathProbability (a birth
 * with birthProbability given that), a swap with swapProbability, a change
 * with changeProbability; the three are normalised by their sum.
 */
typedef struct SamplerModel {
  double birthOrDeathProbability;         /* 0.5 */
  double swapProbability;                 /* 0.1 */
  double changeProbability;               /* 0.4 */
  double birthProbability;                /* 0.5 */
  CGMPrior* treePrior;                    /* initializeCGMPriorFromOptions */
  NormalPrior* nodePrior;                 /* initializeNormalPriorFromOptions */
  ChiSquaredPrior* residualVariancePrior; /* initializeChiSquaredPriorFromOptions */
} SamplerModel;

typedef struct SamplerData {
  const double* response;       /* numObservations values (binary: 0 or 1) */
  const double* predictors;     /* numObservations x numPredictors, column-major */
  const double* testPredictors; /* numTestObservations x numPredictors, column-major, or null */
  const double* weights;        /* numObservations weights, or null for all 1 (see Weights) */
  const double* offset;         /* numObservations offsets, or null: as setOffset */
  const double* testOffset;     /* numTestObservations offsets added to test fits, or null */
  uint32_t numObservations;
  uint32_t numPredictors;
  uint32_t numTestObservations;
  double sigmaEstimate;          /* residual sd guess that places the variance prior */
  const uint32_t* variableTypes; /* numPredictors values, 0 = ordered (the only type), or null */
  const uint32_t* maxNumCuts;    /* numPredictors caps on cut points per predictor, or null (100) */
} SamplerData;

/* Allocated by the sampler with malloc; freed by the caller with free. */
typedef struct SamplerResults {
  double* sigmaSamples;   /* numSamples residual sds, original scale (binary: 1) */
  double* trainingFits;   /* numSamples blocks of numObservations, offset included, or null */
  double* testFits;       /* numSamples blocks of numTestObservations, test offset included,
                             or null when there are no test observations */
  double* variableCounts; /* numSamples blocks of numPredictors: splits on each predictor */
} SamplerResults;

/* The operations, with the names under which they are registered. */

/* "initializeFit": builds a fit in storage (see Failure above). */
typedef void (*InitializeFitFunction)(SamplerFit* fit, SamplerControl* control, SamplerModel* model,
                                      SamplerData* data);
/* "invalidateFit": frees what the fit owns; the storage may then be freed. */
typedef void (*InvalidateFitFunction)(SamplerFit* fit);
/* "setRNGState": *uniform draws on (0, 1), *normal standard normal draws. */
typedef void (*SetRNGStateFunction)(SamplerFit* fit, const RandomDrawFunction* const* uniform,
                                    const RandomDrawFunction* const* normal);
/* "runSampler": numBurnIn iterations, then numSamples draws kept one every
   thinning iterations; a new SamplerResults, or null on failure. */
typedef SamplerResults* (*RunSamplerFunction)(SamplerFit* fit);
/* "runSamplerForIterations": the same with these counts, going on from the
   fit's current trees and variance. */
typedef SamplerResults* (*RunSamplerForIterationsFunction)(SamplerFit* fit, uint32_t numBurnIn,
                                                           uint32_t numSamples);
/* "setResponse": later iterations fit these numObservations values, on the
   scale fixed by initializeFit. */
typedef void (*SetResponseFunction)(SamplerFit* fit, const double* response);
/* "setOffset": the trees fit response minus offset; training fits include it.
   Null removes the offset. */
typedef void (*SetOffsetFunction)(SamplerFit* fit, const double* offset);
/* "initializeCGMPriorFromOptions": P(a node at depth d splits) = base (1 + d)^-power
   while some predictor has a cut inside the ranges its ancestors leave; the
   rule is a uniform predictor among those (or one weighed by setSplitWeights)
   and a uniform cut in its range.
   Trees with a leaf of fewer than the minimum (WENDLE_DEFAULT_MIN_OBSERVATIONS_PER_LEAF
   unless setMinObservationsPerLeaf changes it) have prior probability 0. */
typedef void (*InitializeCGMPriorFromOptionsFunction)(CGMPrior* prior, double base, double power);
/* "setMinObservationsPerLeaf": the fewest observations a leaf may hold
   (WENDLE_DEFAULT_MIN_OBSERVATIONS_PER_LEAF unless set; 0 counts as 1), in a
   weighted fit the least sum of its observations' weights (weight zero
   counts nothing); before initializeFit. */
typedef void (*SetMinObservationsPerLeafFunction)(CGMPrior* prior, uint32_t count);
/* "invalidateCGMPrior" */
typedef void (*InvalidateCGMPriorFunction)(CGMPrior* prior);
/* "initializeNormalPriorFromOptions": leaf values normal with mean 0 and sd
   0.5 / (k sqrt(numTrees)) on the response rescaled to [-0.5, 0.5], or
   3 / (k sqrt(numTrees)) on the probit scale for binary responses. */
typedef void (*InitializeNormalPriorFromOptionsFunction)(NormalPrior* prior,
                                                         const SamplerControl* control, double k);
/* "invalidateNormalPrior" */
typedef void (*InvalidateNormalPriorFunction)(NormalPrior* prior);
/* "initializeChiSquaredPriorFromOptions": sigma^2 ~ scaled inverse chi-squared
   with degreesOfFreedom, scaled so that P(sigma < sigmaEstimate) = quantile. */
typedef void (*InitializeChiSquaredPriorFromOptionsFunction)(ChiSquaredPrior* prior,
                                                             double degreesOfFreedom,
                                                             double quantile);
/* "invalidateChiSquaredPrior" */
typedef void (*InvalidateChiSquaredPriorFunction)(ChiSquaredPrior* prior);
/* "freeSamplerResults": releases a SamplerResults record and its arrays, as
   free on each array and then the record would; null is ignored. */
typedef void (*FreeSamplerResultsFunction)(SamplerResults* results);

/* "getFitStatus": why the fit failed or its latest run returned null;
   WENDLE_STATUS_OK otherwise. A null fit reads as unusable settings. */
typedef int (*GetFitStatusFunction)(const SamplerFit* fit);
/* "describeFitStatus": a status in words, a static text without a newline. */
typedef const char* (*DescribeFitStatusFunction)(int status);
/* "stopSampler": from the callback, ends the current run after this
   iteration; the run returns null with WENDLE_STATUS_STOPPED. The fit stays
   usable and a later run goes on from its state. */
typedef void (*StopSamplerFunction)(SamplerFit* fit);
/* "initializeFitWithStopProbe": initializeFit for fits too large to wait for
   (many trees): while it builds the trees, and within each iteration of the
   fit's runs, it asks probe(data) between trees, every so many that a stop is
   seen within a few hundredths of a second, whether to stop. A stop while
   building leaves a failed fit with WENDLE_STATUS_STOPPED; a stop within a
   run ends the run after that tree with null and WENDLE_STATUS_STOPPED, the
   fit usable as after stopSampler (a later run goes on from the trees as
   they are). Small fits never ask. The probe is called on the thread that
   builds or runs the fit, must outlive the fit and decides no draw; null is
   initializeFit. */
typedef void (*InitializeFitWithStopProbeFunction)(SamplerFit* fit, SamplerControl* control,
                                                   SamplerModel* model, SamplerData* data,
                                                   bool (*probe)(void* data), void* probeData);

/* "setCopyOffsets": a weighted fit's observation i stands for weights[i]
   copies, which take the fit's offset (see setOffset); with this, copies[i]
   of them (from 0 to weights[i]) take offset[i] instead. A binary fit's
   copies draw their latent values around the fit plus their offset (copies
   are then whole numbers, offsets within WENDLE_MAX_ABSOLUTE_PROBIT_OFFSET);
   on a continuous response the trees fit the copies' mean of response minus
   offset, and the copies' spread around it, copies[i] (weights[i] -
   copies[i]) / weights[i] times the squared difference of the two offsets,
   adds to the residuals' squares in the variance's draw. The training fits
   keep the fit's offset. Null for both removes the copy offsets. Unweighted
   fits, and values outside those bounds, change nothing and make the next
   runs fail with WENDLE_STATUS_UNUSABLE_OFFSET, as setOffset. */
typedef void (*SetCopyOffsetsFunction)(SamplerFit* fit, const double* offset, const double* copies);

/* "setSplitWeights": the rule prior draws a node's predictor, among those
   with a cut left inside the ranges its ancestors leave, with probability
   proportional to weights[j] (numPredictors positive finite values) instead
   of uniformly; every move weighs the trees by that prior. Null restores the
   uniform choice. Returns WENDLE_STATUS_OK, or WENDLE_STATUS_UNUSABLE_SETTINGS
   for a failed fit or weights that are not all positive and finite, which
   change nothing. Takes effect from the next iteration. */
typedef int (*SetSplitWeightsFunction)(SamplerFit* fit, const double* weights);

/* "setUniformFill": a binary fit's latent draws, two uniforms for each
   observation and iteration, take their uniforms in bulk from *fill instead
   of one call each of setRNGState's uniform function; fill draws from the
   same source as that function, as that many calls would. Null goes back to
   single calls, and so does every later setRNGState: call this after it. */
typedef void (*SetUniformFillFunction)(SamplerFit* fit, const RandomFillFunction* fill);

/* Every operation once, as X(name, type), in the order above: wendle registers
   each under its name, and a caller may build its table of them from this list. */
#define WENDLE_OPERATIONS(X)                                                            \
  X(initializeFit, InitializeFitFunction)                                               \
  X(invalidateFit, InvalidateFitFunction)                                               \
  X(setRNGState, SetRNGStateFunction)                                                   \
  X(runSampler, RunSamplerFunction)                                                     \
  X(runSamplerForIterations, RunSamplerForIterationsFunction)                           \
  X(setResponse, SetResponseFunction)                                                   \
  X(setOffset, SetOffsetFunction)                                                       \
  X(initializeCGMPriorFromOptions, InitializeCGMPriorFromOptionsFunction)               \
  X(setMinObservationsPerLeaf, SetMinObservationsPerLeafFunction)                       \
  X(invalidateCGMPrior, InvalidateCGMPriorFunction)                                     \
  X(initializeNormalPriorFromOptions, InitializeNormalPriorFromOptionsFunction)         \
  X(invalidateNormalPrior, InvalidateNormalPriorFunction)                               \
  X(initializeChiSquaredPriorFromOptions, InitializeChiSquaredPriorFromOptionsFunction) \
  X(invalidateChiSquaredPrior, InvalidateChiSquaredPriorFunction)                       \
  X(freeSamplerResults, FreeSamplerResultsFunction)                                     \
  X(getFitStatus, GetFitStatusFunction)                                                 \
  X(describeFitStatus, DescribeFitStatusFunction)                                       \
  X(stopSampler, StopSamplerFunction)                                                   \
  X(initializeFitWithStopProbe, InitializeFitWithStopProbeFunction)                     \
  X(setCopyOffsets, SetCopyOffsetsFunction)                                             \
  X(setSplitWeights, SetSplitWeightsFunction)                                           \
  X(setUniformFill, SetUniformFillFunction)

#ifdef __cplusplus
}
#endif

#endif
