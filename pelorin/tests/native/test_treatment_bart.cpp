/*
 * Tests how norvel's BART treatment model drives its sampler, with recording functions in place of
 * the sampler's own. The model looks up each operation by name through fakeGetCallable, and the
 * functions it gets back write to the FakeSampler that the global pointer names. The fixture sets
 * that pointer before a test body runs and clears it afterwards. A Scratch then builds the fit,
 * runs it and returns probabilities, while the tests compare the recorded calls and arguments.
 * Input data start as R variables, and the expected probabilities are computed in R as well.
 */
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ext_rng.h>
#include <norvel_treatment.h>

#include <wendle.h>
#include "bart/sampler_functions.h"
#include "harness.h"
#include "sampler_fakes.h"
#include "treatment_fixtures.h"

using treatment_test::Scratch;
using treatment_test::SeededGenerator;
using treatment_test::TreatmentData;

namespace {

// A stand-in for the outside sampler that records how the model drives it.
// Its ensemble is a fixed vector f; every run returns f plus the offset last
// set, as the real sampler's training fits include the offset.
struct FakeSampler {
  // Lookups and calls are logged apart, so looking up the operations when a model is constructed
  // does not disturb the checks on call order.
  std::vector<std::string> fetched;
  std::vector<std::string> calls;
  SamplerControl control;
  SamplerData data;
  SamplerModel model;
  std::vector<std::uint32_t> variableTypes, maxNumCuts;
  double cgmBase, cgmPower, normalK, chiSquaredDf, chiSquaredQuantile;
  // Kept as a pointer and not copied, so it may be read only while the scratch that supplied it
  // exists.
  const SamplerControl* normalPriorControl;
  RandomDrawFunction uniform, normal;
  std::vector<double> ensemble;
  // Refers to the caller's array, which must outlive each later run because runSampler reads it
  // again.
  const double* offset = nullptr;
};

// The operations carry no user data, so they find their recorder here; only one fixture can be
// active at a time.
FakeSampler* fake = nullptr;

namespace calls {

// The structs are copied shallowly, which lets the tests compare the addresses of the response and
// predictors. The types and cut counts are copied element by element, so they can be compared by
// value.
void initializeFit(SamplerFit*, SamplerControl* control, SamplerModel* model, SamplerData* data) {
  fake->calls.push_back("initializeFit");
  fake->control = *control;
  fake->model = *model;
  fake->data = *data;
  fake->variableTypes.assign(data->variableTypes, data->variableTypes + data->numPredictors);
  fake->maxNumCuts.assign(data->maxNumCuts, data->maxNumCuts + data->numPredictors);
}
void invalidateFit(SamplerFit*) {
  fake->calls.push_back("invalidateFit");
}
void setRNGState(SamplerFit*, const RandomDrawFunction* const* uniform,
                 const RandomDrawFunction* const* normal) {
  fake->calls.push_back("setRNGState");
  // Copies the function and state pointer of the pair. The state still belongs to the generator,
  // so drawing through the copy advances that generator.
  fake->uniform = **uniform;
  fake->normal = **normal;
}
SamplerResults* runSampler(SamplerFit*) {
  fake->calls.push_back("runSampler");
  std::size_t n = fake->ensemble.size();
  // Zeroed memory leaves the result fields that the fake does not fill null or zero.
  auto* results = static_cast<SamplerResults*>(std::calloc(1, sizeof(SamplerResults)));
  results->sigmaSamples = static_cast<double*>(std::malloc(sizeof(double)));
  results->trainingFits = static_cast<double*>(std::malloc(n * sizeof(double)));
  // A fit without an offset counts as offset zero. In the small data the first row gives -1.2 +
  // 0.5 = -0.7, from which the model must recover -1.2.
  for (std::size_t i = 0; i < n; ++i)
    results->trainingFits[i] = fake->ensemble[i] + (fake->offset ? fake->offset[i] : 0.0);
  return results;
}
void setOffset(SamplerFit*, const double* offset) {
  fake->calls.push_back("setOffset");
  fake->offset = offset;
}
void initializeCGMPrior(CGMPrior*, double base, double power) {
  fake->calls.push_back("initializeCGMPriorFromOptions");
  fake->cgmBase = base;
  fake->cgmPower = power;
}
void invalidateCGMPrior(CGMPrior*) {
  fake->calls.push_back("invalidateCGMPrior");
}
void initializeNormalPrior(NormalPrior*, const SamplerControl* control, double k) {
  fake->calls.push_back("initializeNormalPriorFromOptions");
  fake->normalPriorControl = control;
  fake->normalK = k;
}
void invalidateNormalPrior(NormalPrior*) {
  fake->calls.push_back("invalidateNormalPrior");
}
void initializeChiSquaredPrior(ChiSquaredPrior*, double df, double quantile) {
  fake->calls.push_back("initializeChiSquaredPriorFromOptions");
  fake->chiSquaredDf = df;
  fake->chiSquaredQuantile = quantile;
}
void invalidateChiSquaredPrior(ChiSquaredPrior*) {
  fake->calls.push_back("invalidateChiSquaredPrior");
}

}  // namespace calls

template <class Function>
norvel::CallableFunction asCallable(Function function) {
  using GenericFunction = void (*)();
  // The step through void (*)() keeps GCC's function cast warning quiet. The pointer must be cast
  // back to its exact type before it is called.
  return reinterpret_cast<norvel::CallableFunction>(reinterpret_cast<GenericFunction>(function));
}

norvel::CallableFunction fakeGetCallable(const char* package, const char* name) {
  // Logged before the search, so names that the table below lacks are recorded too.
  fake->fetched.push_back(std::string(package) + "::" + name);
  struct Entry {
    const char* name;
    norvel::CallableFunction function;
  };
  // Names are matched without the package. freeSamplerResults goes to a shared fake that cannot
  // reach this recorder, so freeing results never shows up in the call log.
  const Entry entries[] = {
      {"initializeFit", asCallable(calls::initializeFit)},
      {"invalidateFit", asCallable(calls::invalidateFit)},
      {"setRNGState", asCallable(calls::setRNGState)},
      {"runSampler", asCallable(calls::runSampler)},
      {"setOffset", asCallable(calls::setOffset)},
      {"initializeCGMPriorFromOptions", asCallable(calls::initializeCGMPrior)},
      {"invalidateCGMPrior", asCallable(calls::invalidateCGMPrior)},
      {"initializeNormalPriorFromOptions", asCallable(calls::initializeNormalPrior)},
      {"invalidateNormalPrior", asCallable(calls::invalidateNormalPrior)},
      {"initializeChiSquaredPriorFromOptions", asCallable(calls::initializeChiSquaredPrior)},
      {"invalidateChiSquaredPrior", asCallable(calls::invalidateChiSquaredPrior)},
      {"freeSamplerResults", asCallable(sampler_fakes::freeResults)},
  };
  for (const Entry& entry : entries)
    if (std::strcmp(entry.name, name) == 0) return entry.function;
  return nullptr;
}

// Five observations, two covariates, treatments 1, 0, NA, 2, 1.
TreatmentData smallData() {
  harness::runR(
      "X <- cbind(c(0.1, 0.4, 0.2, 0.9, 0.5), c(3, 1, 2, 5, 4)); z <- c(1, 0, NA, 2, 1);"
      "offset <- c(0.5, -0.25, 0, 1, 0.75); f <- c(-1.2, 0.3, 0.8, -0.1, 2)");
  return TreatmentData();
}

class TreatmentBARTWithFakeSampler : public testing::Test {
 protected:
  // The initialiser runs the R code that defines f, so the ensemble can be read only in the body.
  TreatmentBARTWithFakeSampler() : data(smallData()) {
    fake = &sampler;
    sampler.ensemble = harness::doublesR("f");
  }
  // A test's own scratch is destroyed before the fixture, so its closing calls still find the
  // recorder.
  ~TreatmentBARTWithFakeSampler() override { fake = nullptr; }

  FakeSampler sampler;
  TreatmentData data;
};

// Every operation of wendle.h's list, by its name; those the fake lacks stay
// null and the fit makes do without them.
TEST_F(TreatmentBARTWithFakeSampler, FetchesEveryOperationOfWendlesListByName) {
  norvel::BARTTreatmentModel model(fakeGetCallable, 50, 2, 3.0);
  std::vector<std::string> listed;
#define LISTED_OPERATION(name, type) listed.push_back("wendle::" #name);
  // Expands the macro once per operation to build the expected names. Comparing whole vectors also
  // requires each lookup to happen once and in the list's order.
  WENDLE_OPERATIONS(LISTED_OPERATION)
#undef LISTED_OPERATION
  EXPECT_EQ(sampler.fetched, listed);
  EXPECT_FALSE(model.includesIntercept);
  EXPECT_FALSE(model.hasLatentVariables);
}

// The binary-response fit the model builds: one kept draw per run, no
// burn-in, the model's trees and thinning, the covariates without an
// intercept, and randomness from the thread's own generator.
TEST_F(TreatmentBARTWithFakeSampler, BuildsABinaryFitOnTheThreadsGenerator) {
  norvel::BARTTreatmentModel model(fakeGetCallable, 50, 2, 3.0);
  SeededGenerator rng(4);
  {
    Scratch scratch(model, rng.get(), data);
    EXPECT_EQ(sampler.calls,
              (std::vector<std::string>{
                  "initializeCGMPriorFromOptions", "initializeNormalPriorFromOptions",
                  "initializeChiSquaredPriorFromOptions", "initializeFit", "setRNGState"}));
    const SamplerControl& control = sampler.control;
    EXPECT_TRUE(control.isBinaryResponse);
    EXPECT_EQ(control.numSamples, 1u);
    EXPECT_EQ(control.numBurnIn, 0u);
    EXPECT_EQ(control.numTrees, 50u);
    EXPECT_EQ(control.thinning, 2u);
    EXPECT_EQ(control.callback, nullptr);
    EXPECT_EQ(sampler.normalPriorControl->numTrees, 50u);
    EXPECT_EQ(sampler.normalK, 3.0);
    EXPECT_EQ(std::vector<double>({sampler.cgmBase, sampler.cgmPower, sampler.chiSquaredDf,
                                   sampler.chiSquaredQuantile}),
              std::vector<double>({0.95, 2.0, 3.0, 0.9}));

    const SamplerData& fitData = sampler.data;
    // These are address comparisons: the fit must use the caller's response and design matrix, not
    // copies.
    EXPECT_EQ(fitData.response, data.z.data());
    EXPECT_EQ(fitData.predictors, data.design.data());
    EXPECT_EQ(fitData.testPredictors, nullptr);
    EXPECT_EQ(fitData.numObservations, 5u);
    EXPECT_EQ(fitData.numPredictors, 2u);
    EXPECT_EQ(fitData.numTestObservations, 0u);
    EXPECT_EQ(fitData.sigmaEstimate, 1.0);
    EXPECT_EQ(sampler.variableTypes, std::vector<std::uint32_t>(2, 0));
    EXPECT_EQ(sampler.maxNumCuts, std::vector<std::uint32_t>(2, 100));

    const SamplerModel& samplerModel = sampler.model;
    EXPECT_EQ(
        std::vector<double>({samplerModel.birthOrDeathProbability, samplerModel.swapProbability,
                             samplerModel.changeProbability, samplerModel.birthProbability}),
        std::vector<double>({0.5, 0.1, 0.4, 0.5}));

    // The copied pairs must draw the thread generator's stream.
    SeededGenerator twin(4);
    // The twin has the same seed and makes the same draws in the same order, uniform first. The
    // values agree only if building the fit has taken no draws from the generator.
    EXPECT_EQ(sampler.uniform.draw(sampler.uniform.state),
              ext_rng_simulateContinuousUniform(twin.get()));
    EXPECT_EQ(sampler.normal.draw(sampler.normal.state),
              ext_rng_simulateStandardNormal(twin.get()));
    // Leaves only the calls made when the scratch is destroyed at the end of this block. They must
    // undo the setup in reverse: the fit first, then the priors from last to first.
    sampler.calls.clear();
  }
  EXPECT_EQ(sampler.calls,
            (std::vector<std::string>{"invalidateFit", "invalidateChiSquaredPrior",
                                      "invalidateNormalPrior", "invalidateCGMPrior"}));
}

// The probabilities come from the ensemble's own values f, not f plus the
// offset of the fit; only an exact 1 counts as treated.
TEST_F(TreatmentBARTWithFakeSampler, ProbabilitiesUseTheEnsembleWithoutTheOffset) {
  norvel::BARTTreatmentModel model(fakeGetCallable, 50, 1, 2.0);
  SeededGenerator rng(4);
  Scratch scratch(model, rng.get(), data);
  scratch.fit(data.offset.data());
  for (double zetaZ : {0.0, -0.6, 1.3}) {
    SCOPED_TRACE(zetaZ);
    // The is.na test keeps the missing treatment from turning its expected value into NA. With
    // zetaZ 1.3 the treated first row expects pnorm(-1.2), about 0.115, and pnorm(0.1), about
    // 0.540; the rows with NA and 2 take the complement.
    harness::runR("zetaZ <- " + std::to_string(zetaZ) +
                  "; treated <- !is.na(z) & z == 1;"
                  "p0 <- ifelse(treated, pnorm(f), 1 - pnorm(f));"
                  "p1 <- ifelse(treated, pnorm(f + zetaZ), 1 - pnorm(f + zetaZ))");
    std::vector<std::vector<double>> probabilities = scratch.probabilities(zetaZ, 5);
    const std::vector<double> p0 = harness::doublesR("p0"), p1 = harness::doublesR("p1");
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_NEAR(probabilities[0][i], p0[i], 1e-15);
      EXPECT_NEAR(probabilities[1][i], p1[i], 1e-15);
    }
    // A zero shift must give identical results, not merely close ones.
    if (zetaZ == 0.0) {
      EXPECT_EQ(probabilities[0], probabilities[1]);
    }
  }
}

// Asked before any fit, the ensemble has drawn nothing yet: f = 0.
TEST_F(TreatmentBARTWithFakeSampler, ProbabilitiesBeforeTheFirstFitAreOneHalf) {
  norvel::BARTTreatmentModel model(fakeGetCallable, 50, 1, 2.0);
  SeededGenerator rng(4);
  Scratch scratch(model, rng.get(), data);
  // One half holds for treated and untreated rows alike, as 1 - pnorm(0) is also 0.5. The fake's
  // nonzero ensemble reaches the model only through a run.
  EXPECT_EQ(scratch.probabilities(0.0, 5)[0], std::vector<double>(5, 0.5));
}

// Many scratches whose last fit was never followed by a request for the
// probabilities: the memory in use must not grow with them.
TEST_F(TreatmentBARTWithFakeSampler, DestroyingAfterAFitLeaksNothing) {
  norvel::BARTTreatmentModel model(fakeGetCallable, 50, 1, 2.0);
  SeededGenerator rng(4);
  harness::runR(
      "X <- matrix(runif(4000), ncol = 2); z <- rbinom(2000, 1, 0.5);"
      "offset <- rep(0.5, 2000)");
  TreatmentData large;
  // runSampler takes its row count from the ensemble, so it must be as long as the new data.
  sampler.ensemble.assign(large.numObservations, 0.1);
  auto cycle = [&] {
    Scratch scratch(model, rng.get(), large);
    scratch.fit(large.offset.data());
    // Keeps the call log from growing with the cycles, which would count as memory in use.
    sampler.calls.clear();
  };
  // One cycle before the baseline lets buffers that are kept between cycles reach their size.
  cycle();
  std::size_t before = mallinfo2().uordblks;
  for (int i = 0; i < 200; ++i) cycle();
  // The limit of 262144 bytes leaves room for unrelated allocations, yet 17 lost records of 16000
  // bytes would exceed it.
  std::size_t after = mallinfo2().uordblks;
  // A lost result record per cycle would be 16 kB each, 3.2 MB in all.
  EXPECT_LT(after, before + 256 * 1024);
}

TEST_F(TreatmentBARTWithFakeSampler, NullScratchIsIgnored) {
  norvel::BARTTreatmentModel model(fakeGetCallable, 50, 1, 2.0);
  // destroyScratch takes the model as an explicit argument. A null scratch must return before any
  // sampler operation is called.
  model.destroyScratch(&model, nullptr);
  EXPECT_TRUE(sampler.calls.empty());
}

}  // namespace
