// The two steps of the cell sampler that a 0/1 outcome changes, against the
// same quantities computed directly in R.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/analysis.h"
#include "engine/binary_outcome.h"
#include "engine/estimand.h"
#include "harness.h"

namespace {

using norvel::EstimandType;

TEST(BinaryOutcome, ConfounderProbabilitiesFollowTheBernoulliLikelihoodWithAndWithoutZetaY) {
  // The fits hold the offset zetaY * U of the current U, which the step takes
  // off before it weighs U = 1 against U = 0.
  const std::vector<double> y = {1, 0, 1, 0, 1};
  const std::vector<double> u = {0, 1, 1, 0, 0};
  const std::vector<double> f = {0.3, -0.8, 1.2, 0.0, -2.0};
  const std::vector<double> p0 = {0.4, 0.7, 0.2, 0.55, 0.9};
  const std::vector<double> p1 = {0.6, 0.1, 0.5, 0.35, 0.3};
  for (const double zetaY : {0.0, 0.9, -1.7}) {
    for (const double theta : {0.5, 0.2}) {
      std::vector<double> fits(y.size());
      for (size_t i = 0; i < y.size(); ++i) fits[i] = f[i] + zetaY * u[i];
      harness::assignR("y", y);
      harness::assignR("f", f);
      harness::assignR("p0", p0);
      harness::assignR("p1", p1);
      const std::string like = "function(eta) pnorm(eta)^y * (1 - pnorm(eta))^(1 - y)";
      const std::vector<double> expected =
          harness::doublesR("local({ L <- " + like + "; a <- " + std::to_string(theta) +
                            " * L(f + " + std::to_string(zetaY) + ") * p1; b <- (1 - " +
                            std::to_string(theta) + ") * L(f) * p0; a / (a + b) })");
      std::vector<double> probabilities(y.size());
      norvel::computeBinaryConfounderProbabilities(y.data(), fits.data(), u.data(),
                                                   static_cast<uint32_t>(y.size()), zetaY, theta,
                                                   p0.data(), p1.data(), probabilities.data());
      for (size_t i = 0; i < y.size(); ++i) {
        EXPECT_NEAR(probabilities[i], expected[i], 1e-12) << "zetaY " << zetaY << ", i " << i;
      }
    }
  }
}

TEST(BinaryOutcome, ConfounderProbabilitiesStayFiniteFarInTheTails) {
  // A latent index of 40 for an observed 0 makes both likelihoods underflow
  // as plain probabilities; their ratio is still well defined.
  const double y[] = {0, 1};
  const double fits[] = {40.0, -39.0};
  const double u[] = {0, 0};
  const double p[] = {0.5, 0.5};
  double probabilities[2];
  norvel::computeBinaryConfounderProbabilities(y, fits, u, 2, -1.0, 0.5, p, p, probabilities);
  // With theta and the treatment factors equal, P(U = 1) = 1 / (1 + L0 / L1).
  const std::vector<double> expected = harness::doublesR(
      "c(1 / (1 + exp(pnorm(40, lower.tail = FALSE, log.p = TRUE) -"
      "               pnorm(39, lower.tail = FALSE, log.p = TRUE))),"
      "  1 / (1 + exp(pnorm(-39, log.p = TRUE) - pnorm(-40, log.p = TRUE))))");
  EXPECT_NEAR(probabilities[0], expected[0], 1e-9);
  EXPECT_NEAR(probabilities[1], expected[1], 1e-9);
  EXPECT_GT(probabilities[0], 0.99);
  EXPECT_LT(probabilities[1], 0.01);
}

TEST(BinaryOutcome, EstimandDrawsAverageProbabilitiesOverTheCoveredUnitsAndTheirConfounder) {
  // Two kept draws of four units; the training fits include zetaY u, the test
  // fits (the other arm) do not, so the step adds it with that draw's u.
  const double z[] = {1, 0, 1, 0};
  const double zetaY = 0.8;
  const std::vector<double> trainingFits = {0.5, -0.2, 1.1, 0.3, -0.4, 0.9, 0.0, -1.0};
  const std::vector<double> u = {1, 0, 0, 1, 0, 1, 1, 0};
  harness::assignR("train", trainingFits);
  harness::assignR("z", {1, 0, 1, 0, 1, 0, 1, 0});
  harness::assignR("u", {1, 0, 0, 1, 0, 1, 1, 0});
  harness::assignR("draw", {1, 1, 1, 1, 2, 2, 2, 2});
  struct Case {
    EstimandType estimand;
    uint32_t numTest;
    std::vector<double> testFits;
    std::string covered;  // R condition on z for the units the estimand covers
  };
  const Case cases[] = {
      {EstimandType::ATE, 4, {0.1, 0.7, -0.3, 0.2, 0.4, -0.6, 0.8, 0.05}, "TRUE"},
      {EstimandType::ATT, 2, {0.1, -0.3, 0.4, 0.8}, "z == 1"},
      {EstimandType::ATC, 2, {0.7, 0.2, -0.6, 0.05}, "z == 0"},
  };
  for (const Case& c : cases) {
    const std::vector<uint32_t> covered = norvel::coveredObservations(c.estimand, z, 4);
    norvel::AnalysisData data{};
    data.z = z;
    data.numObservations = 4;
    data.numTestObservations = c.numTest;
    data.covered = covered.data();
    data.numCovered = static_cast<uint32_t>(covered.size());
    harness::assignR("test", c.testFits);
    // Per draw: the covered units' observed arm from the training fits and
    // other arm from the test fits shifted by zetaY u, sorted into treated
    // and control means.
    const std::vector<double> expected = harness::doublesR(
        "local({ keep <- rep(" + c.covered +
        ", length.out = 8); other <- rep(NA, 8); "
        "other[keep] <- pnorm(test + 0.8 * u[keep]); observed <- pnorm(train); "
        "p1 <- ifelse(z == 1, observed, other); p0 <- ifelse(z == 1, other, observed); "
        "m1 <- tapply(p1[keep], draw[keep], mean); m0 <- tapply(p0[keep], draw[keep], mean); "
        "c(m1 - m0, m1, m0) })");
    double draws[2], treated[2], control[2];
    norvel::computeBinaryEstimandDraws(2, data, trainingFits.data(), c.testFits.data(), u.data(),
                                       zetaY, nullptr, draws, treated, control);
    for (int s = 0; s < 2; ++s) {
      EXPECT_NEAR(draws[s], expected[s], 1e-14) << static_cast<int>(c.estimand) << " draw " << s;
      EXPECT_NEAR(treated[s], expected[2 + s], 1e-14) << static_cast<int>(c.estimand);
      EXPECT_NEAR(control[s], expected[4 + s], 1e-14) << static_cast<int>(c.estimand);
    }
  }
}

TEST(BinaryOutcome, TheCentreIsTheProbitOfTheMeanKeptFiniteForAConstantOutcome) {
  const double some[] = {1, 0, 0, 1, 0};
  const double ones[] = {1, 1, 1};
  EXPECT_NEAR(norvel::binaryOutcomeCentre(some, nullptr, 5), harness::doubleR("qnorm(0.4)"), 1e-14);
  EXPECT_NEAR(norvel::binaryOutcomeCentre(ones, nullptr, 3), harness::doubleR("qnorm(3 / 4)"),
              1e-14);
  // Case weights count each row as many: the weighted share, kept within
  // their sum's bounds.
  const double weights[] = {2, 0, 1, 0.5, 1};
  EXPECT_NEAR(norvel::binaryOutcomeCentre(some, weights, 5), harness::doubleR("qnorm(2.5 / 4.5)"),
              1e-14);
  const double onesWeights[] = {1, 2, 3};
  EXPECT_NEAR(norvel::binaryOutcomeCentre(ones, onesWeights, 3), harness::doubleR("qnorm(6 / 7)"),
              1e-14);
}

}  // namespace
