#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <R_ext/Rdynload.h>
#include <norvel_treatment.h>

#include "harness.h"
#include "treatment_fixtures.h"

using treatment_test::Scratch;
using treatment_test::SeededGenerator;
using treatment_test::TreatmentData;

namespace {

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

  const int burnIn = 100, kept = 300;
  std::uint32_t n = data.numObservations;
  std::vector<double> meanProbability(n, 0.0);
  std::vector<std::vector<double>> probabilities;
  // A sampler failure is an R error here; it must fail the test, not the run.
  std::string error = harness::rErrorOf([&] {
    for (int iteration = 0; iteration < burnIn + kept; ++iteration) {
      scratch.fit(data.offset.data());
      probabilities = scratch.probabilities(0.0, n);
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

}  // namespace
