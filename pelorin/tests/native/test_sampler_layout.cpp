// pelorin's declarations of the BART sampler's records must match wendle's
// own, byte for byte: the two packages exchange these records through plain
// pointers, so a drifted field would be read at the wrong offset without any
// error. Checked when the native tests are compiled.

#include <cstddef>

#include <wendle.h>

#include "engine/sampler_interface.h"

// Compares position and width separately, because a field can keep its offset while its type
// changes width, or keep its width while it moves. The expansion leaves out the last semicolon,
// which each use supplies.
#define EXPECT_SAME_FIELD(record, field)                                      \
  static_assert(offsetof(norvel::record, field) == offsetof(::record, field), \
                #record "::" #field " is not where wendle has it");           \
  static_assert(sizeof(norvel::record::field) == sizeof(::record::field),     \
                #record "::" #field " does not have wendle's width")

// The size catches a difference after the last listed field, which no offset would show. The
// alignment matters when one package allocates a record that the other one reads.
#define EXPECT_SAME_SIZE(record)                              \
  static_assert(sizeof(norvel::record) == sizeof(::record),   \
                #record " does not have wendle's size");      \
  static_assert(alignof(norvel::record) == alignof(::record), \
                #record " does not have wendle's alignment")

// These are plain constants rather than records, so they are compared directly: each pair must
// name the same number of bytes in both packages.
static_assert(norvel::samplerFitStorageSize == WENDLE_SAMPLER_FIT_STORAGE_SIZE, "fit storage");
static_assert(norvel::cgmPriorStorageSize == WENDLE_CGM_PRIOR_STORAGE_SIZE, "CGM prior storage");
static_assert(norvel::normalPriorStorageSize == WENDLE_NORMAL_PRIOR_STORAGE_SIZE,
              "normal prior storage");
static_assert(norvel::chiSquaredPriorStorageSize == WENDLE_CHI_SQUARED_PRIOR_STORAGE_SIZE,
              "chi-squared prior storage");

// The macros look up one record name twice, in norvel and in the global namespace, so the record
// and its fields must be spelled alike on both sides.
EXPECT_SAME_SIZE(RandomDrawFunction);
EXPECT_SAME_FIELD(RandomDrawFunction, draw);
EXPECT_SAME_FIELD(RandomDrawFunction, state);

// Exchanging two fields of equal width, say numSamples and numBurnIn, in only one of the
// declarations would leave the size as it is; the offset lines are what stop the build.
EXPECT_SAME_SIZE(SamplerControl);
EXPECT_SAME_FIELD(SamplerControl, isBinaryResponse);
EXPECT_SAME_FIELD(SamplerControl, verbose);
EXPECT_SAME_FIELD(SamplerControl, keepTrainingFits);
EXPECT_SAME_FIELD(SamplerControl, useQuantiles);
EXPECT_SAME_FIELD(SamplerControl, keepTrees);
EXPECT_SAME_FIELD(SamplerControl, numSamples);
EXPECT_SAME_FIELD(SamplerControl, numBurnIn);
EXPECT_SAME_FIELD(SamplerControl, numTrees);
EXPECT_SAME_FIELD(SamplerControl, numChains);
EXPECT_SAME_FIELD(SamplerControl, numThreads);
EXPECT_SAME_FIELD(SamplerControl, thinning);
EXPECT_SAME_FIELD(SamplerControl, printEvery);
EXPECT_SAME_FIELD(SamplerControl, printCutoffs);
EXPECT_SAME_FIELD(SamplerControl, uniformKind);
EXPECT_SAME_FIELD(SamplerControl, normalKind);
EXPECT_SAME_FIELD(SamplerControl, callback);
EXPECT_SAME_FIELD(SamplerControl, callbackData);

// A field added to a record needs its own line here, since one that falls into padding can leave
// the size and the other offsets unchanged.
EXPECT_SAME_SIZE(SamplerModel);
EXPECT_SAME_FIELD(SamplerModel, birthOrDeathProbability);
EXPECT_SAME_FIELD(SamplerModel, swapProbability);
EXPECT_SAME_FIELD(SamplerModel, changeProbability);
EXPECT_SAME_FIELD(SamplerModel, birthProbability);
EXPECT_SAME_FIELD(SamplerModel, treePrior);
EXPECT_SAME_FIELD(SamplerModel, nodePrior);
EXPECT_SAME_FIELD(SamplerModel, residualVariancePrior);

// Renaming a field on one side also stops the build, because offsetof then names a member that
// does not exist.
EXPECT_SAME_SIZE(SamplerData);
EXPECT_SAME_FIELD(SamplerData, response);
EXPECT_SAME_FIELD(SamplerData, predictors);
EXPECT_SAME_FIELD(SamplerData, testPredictors);
EXPECT_SAME_FIELD(SamplerData, weights);
EXPECT_SAME_FIELD(SamplerData, offset);
EXPECT_SAME_FIELD(SamplerData, testOffset);
EXPECT_SAME_FIELD(SamplerData, numObservations);
EXPECT_SAME_FIELD(SamplerData, numPredictors);
EXPECT_SAME_FIELD(SamplerData, numTestObservations);
EXPECT_SAME_FIELD(SamplerData, sigmaEstimate);
EXPECT_SAME_FIELD(SamplerData, variableTypes);
EXPECT_SAME_FIELD(SamplerData, maxNumCuts);

EXPECT_SAME_SIZE(SamplerResults);
EXPECT_SAME_FIELD(SamplerResults, sigmaSamples);
EXPECT_SAME_FIELD(SamplerResults, trainingFits);
EXPECT_SAME_FIELD(SamplerResults, testFits);
EXPECT_SAME_FIELD(SamplerResults, variableCounts);
