#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <R_ext/Rdynload.h>
#include <norvel_treatment.h>

#include "bart/bart_fit.h"
#include "bart/sampler_functions.h"
#include "harness.h"
#include "glm/vector_math.h"
#include "host/analysis_host.h"
#include "treatment_fixtures.h"

using treatment_test::Scratch;
using treatment_test::SeededGenerator;
using treatment_test::TreatmentData;

namespace {

// Runs 100 fits of burn-in and 300 kept, and requires the kept fits' average
// probability of each row's own treatment, without the offset, to lie within
// 0.08 of the truth on average. A sampler failure is an R error here; it must
// fail the test, not the run.
void expectProbabilitiesNearTruth(Scratch& scratch, const TreatmentData& data,
                                  const std::vector<double>& truth) {
  const int burnIn = 100, kept = 300;
  const std::uint32_t n = data.numObservations;
  std::vector<double> meanProbability(n, 0.0);
  std::string error = harness::rErrorOf([&] {
    for (int iteration = 0; iteration < burnIn + kept; ++iteration) {
      scratch.fit(data.offset.data());
      const std::vector<std::vector<double>> probabilities = scratch.probabilities(0.0, n);
      if (iteration < burnIn) continue;
      for (std::uint32_t i = 0; i < n; ++i) {
        double treated = data.z[i] == 1.0 ? probabilities[0][i] : 1.0 - probabilities[0][i];
        meanProbability[i] += treated / kept;
      }
    }
  });
  ASSERT_EQ(error, "");
  double meanAbsoluteError = 0.0;
  for (std::uint32_t i = 0; i < n; ++i)
    meanAbsoluteError += std::fabs(meanProbability[i] - truth[i]) / n;
  EXPECT_LT(meanAbsoluteError, 0.08);
}

// With wendle's own sampler: data from a probit with a known offset, a short
// run of fits, and the averaged probabilities of the ensemble alone must come
// close to the probit's own, Phi(x'beta) without the offset.
TEST(TreatmentBARTWithWendle, ShortRunRecoversTheTreatmentProbabilities) {
  harness::runR(
      "loadNamespace('wendle'); set.seed(41); n <- 400;"
      "X <- cbind(runif(n, -2, 2), runif(n, -2, 2)); u <- rbinom(n, 1, 0.5); offset <- 0.8 * u;"
      "truth <- pnorm(0.8 * X[, 1] - 0.5 * X[, 2]);"
      "z <- as.double(runif(n) < pnorm(0.8 * X[, 1] - 0.5 * X[, 2] + offset))");
  TreatmentData data;
  std::vector<double> truth = harness::doublesR("truth");
  norvel::BARTTreatmentModel model(R_GetCCallable, 50, 1, 2.0);
  SeededGenerator rng(6);
  Scratch scratch(model, rng.get(), data);

  expectProbabilitiesNearTruth(scratch, data, truth);
}

// Case weights reach the treatment's fit: a quarter of the rows have their
// treatment flipped and weight 0, the rest weight 2, and the probabilities of
// every row still follow the probit without the flipped ones.
TEST(TreatmentBARTWithWendle, RowsOfCaseWeightZeroLeaveTheFit) {
  harness::runR(
      "loadNamespace('wendle'); set.seed(42); n <- 400;"
      "X <- cbind(runif(n, -2, 2), runif(n, -2, 2)); offset <- rep(0, n);"
      "truth <- pnorm(0.8 * X[, 1] - 0.5 * X[, 2]);"
      "z <- as.double(runif(n) < truth); flipped <- seq_len(n) %% 4 == 0;"
      "z[flipped] <- 1 - z[flipped]; w <- ifelse(flipped, 0, 2)");
  TreatmentData data;
  const std::vector<double> truth = harness::doublesR("truth");
  const std::vector<double> weights = harness::doublesR("w");
  norvel::BARTTreatmentModel model(R_GetCCallable, 50, 1, 2.0);
  SeededGenerator rng(7);
  Scratch scratch(model, rng.get(), data, weights.data());

  expectProbabilitiesNearTruth(scratch, data, truth);
}

// A keepEvery longer than a piece runs in pieces, each after a look at the
// stop probe, and still draws exactly what one call of keepEvery iterations
// draws: the same iterations from the same generator.
TEST(TreatmentBARTWithWendle, LongThinningRunsInPiecesWithTheSameDrawsAndStops) {
  harness::runR(
      "loadNamespace('wendle'); set.seed(8); n <- 400; X <- cbind(runif(n), runif(n));"
      "z <- as.double(runif(n) < pnorm(X[, 1] - 0.5)); offset <- rep(0.3, n)");
  TreatmentData data;
  const norvel::SamplerFunctions functions = norvel::fetchWendleSamplerFunctions();
  const std::uint32_t numTrees = 50, keepEvery = 2000;
  ASSERT_GT(keepEvery, norvel::iterationsPerPiece(data.numObservations, numTrees));
  norvel::BARTTreatmentModel model(functions, numTrees, keepEvery, 2.0);

  std::vector<double> reference;
  {
    SeededGenerator rng(3);
    norvel::BARTFitSettings settings{};
    settings.isBinaryResponse = true;
    settings.numTrees = numTrees;
    settings.k = 2.0;
    settings.numSamples = 1;
    settings.thinning = keepEvery;
    norvel::BARTFit fit(functions, settings,
                        norvel::BARTFitData{data.z.data(), data.design.data(), data.numObservations,
                                            data.numColumns, nullptr, 0, 1.0},
                        rng.get());
    fit.setOffset(data.offset.data());
    const norvel::SamplerResultsOwner results = fit.run();
    ASSERT_TRUE(results);
    for (std::uint32_t i = 0; i < data.numObservations; ++i)
      reference.push_back(results->trainingFits[i] - data.offset[i]);
  }
  std::vector<double> expected(data.numObservations);
  glm::normalDistributions(reference.data(), data.numObservations, expected.data());
  for (std::uint32_t i = 0; i < data.numObservations; ++i) {
    if (data.z[i] != 1.0) expected[i] = 1.0 - expected[i];
  }

  SeededGenerator rng(3);
  Scratch scratch(model, rng.get(), data);
  int probes = 0;
  auto countProbes = [](void* count) {
    ++*static_cast<int*>(count);
    return false;
  };
  {
    norvel::ScopedStopProbe probe(countProbes, &probes);
    scratch.fit(data.offset.data());
  }
  EXPECT_GT(probes, 1);
  EXPECT_EQ(scratch.probabilities(0.0, data.numObservations)[0], expected);

  // A probe that says stop ends the next fit before its first piece.
  auto stop = [](void*) { return true; };
  norvel::ScopedStopProbe probe(stop, nullptr);
  EXPECT_THROW(scratch.fit(data.offset.data()), norvel::TreatmentFitStopped);
}

}  // namespace
