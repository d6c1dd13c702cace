#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <norvel_messages.h>
#include <norvel_treatment.h>

#include "harness.h"
#include "treatment_fixtures.h"

using treatment_test::Scratch;
using treatment_test::TreatmentData;

namespace {

void simulateProbitData() {
  harness::runR(
      "set.seed(31); n <- 300; X <- cbind(1, rnorm(n), runif(n)); k <- ncol(X);"
      "u <- rbinom(n, 1, 0.4); offset <- 0.6 * u;"
      "z <- as.double(runif(n) < pnorm(X %*% c(0.2, -0.7, 0.9) + offset))");
}

// The probabilities R's own probit fit gives (started from `start`, R code
// for the coefficients or NULL), with the offset of the fit left out of the
// linear predictor; the fit's coefficients are left in R's `previous`.
void expectProbabilitiesOfRsFit(const Scratch& scratch, const std::string& offsetR,
                                const std::string& start, double zetaZ, std::uint32_t n,
                                double tolerance = 1e-12) {
  harness::runR("fit <- glm(z ~ X - 1, family = binomial(link = 'probit'), offset = " + offsetR +
                ", start = " + start +
                "); previous <- coef(fit); eta <- drop(X %*% previous); zetaZ <- " +
                std::to_string(zetaZ) +
                ";"
                "p0 <- ifelse(z == 1, pnorm(eta), 1 - pnorm(eta));"
                "p1 <- ifelse(z == 1, pnorm(eta + zetaZ), 1 - pnorm(eta + zetaZ))");
  std::vector<double> expected0 = harness::doublesR("p0");
  std::vector<double> expected1 = harness::doublesR("p1");
  std::vector<std::vector<double>> probabilities = scratch.probabilities(zetaZ, n);
  for (std::uint32_t i = 0; i < n; ++i) {
    ASSERT_NEAR(probabilities[0][i], expected0[i], tolerance) << i;
    ASSERT_NEAR(probabilities[1][i], expected1[i], tolerance) << i;
  }
}

// The first fit starts from the GLM's own starting values, every later one
// from the coefficients before it: each is R's fit with that offset and that
// start. The probabilities at another zetaZ than the fit's need the normal
// distribution function for both arms.
TEST(TreatmentProbitEM, EachFitIsRsProbitFitFromThePreviousCoefficients) {
  simulateProbitData();
  TreatmentData data;
  norvel::ProbitEMTreatmentModel model(30);
  Scratch scratch(model, nullptr, data);
  std::vector<double> zeros(data.numObservations, 0.0);

  scratch.fit(data.offset.data());
  expectProbabilitiesOfRsFit(scratch, "offset", "NULL", 0.6, data.numObservations);
  expectProbabilitiesOfRsFit(scratch, "offset", "NULL", 0.25, data.numObservations);

  scratch.fit(zeros.data());
  expectProbabilitiesOfRsFit(scratch, "rep(0, n)", "previous", 0.0, data.numObservations);

  scratch.fit(data.offset.data());
  expectProbabilitiesOfRsFit(scratch, "offset", "previous", 0.6, data.numObservations);
  scratch.fit(data.offset.data());
  expectProbabilitiesOfRsFit(scratch, "offset", "previous", 0.6, data.numObservations);
}

// Case weights are the GLM's prior weights: every fit, cold or warm, is R's
// fit with those weights, rows of weight 0 included (the cold one from the
// GLM's own starting means, which R would weigh), and so that of the rows
// repeated as many times. Once told which copies have U = 1, it is the fit
// of each row's two groups of copies with their own offsets.
TEST(TreatmentProbitEM, CaseWeightsAreTheFitsPriorWeights) {
  simulateProbitData();
  harness::runR("set.seed(32); w <- sample(c(0, 1, 2, 4), n, replace = TRUE)");
  TreatmentData data;
  const std::vector<double> weights = harness::doublesR("w");
  norvel::ProbitEMTreatmentModel model(30);
  Scratch scratch(model, nullptr, data, weights.data());
  const std::uint32_t n = data.numObservations;
  // The model's probabilities against R's p0 and p1.
  const auto expectRsProbabilities = [&](const std::string& label) {
    const std::vector<double> expected0 = harness::doublesR("p0");
    const std::vector<double> expected1 = harness::doublesR("p1");
    const std::vector<std::vector<double>> probabilities = scratch.probabilities(0.6, n);
    for (std::uint32_t i = 0; i < n; ++i) {
      ASSERT_NEAR(probabilities[0][i], expected0[i], 1e-12) << label << " " << i;
      ASSERT_NEAR(probabilities[1][i], expected1[i], 1e-12) << label << " " << i;
    }
  };
  const auto expectRsFit = [&](const std::string& offsetR, const std::string& start) {
    harness::runR(
        "fit <- glm(z ~ X - 1, family = binomial(link = 'probit'), weights = w, "
        "offset = " +
        offsetR + ", start = " + start +
        ", mustart = (z + 0.5) * 0.5); previous <- coef(fit); eta <- drop(X %*% previous);"
        "p0 <- ifelse(z == 1, pnorm(eta), 1 - pnorm(eta));"
        "p1 <- ifelse(z == 1, pnorm(eta + 0.6), 1 - pnorm(eta + 0.6))");
    expectRsProbabilities(offsetR);
  };
  std::vector<double> zeros(n, 0.0);
  scratch.fit(data.offset.data());
  expectRsFit("offset", "NULL");
  scratch.fit(zeros.data());
  expectRsFit("rep(0, n)", "previous");
  harness::runR(
      "repeated <- rep(seq_len(n), w); unweighted <- coef(glm(z[repeated] ~ "
      "X[repeated, ] - 1, family = binomial(link = 'probit')))");
  // Equal to within the GLM's convergence test, from their different starts.
  EXPECT_LT(harness::doubleR("max(abs(unweighted - previous))"), 1e-5);

  harness::runR(
      "set.seed(33); K <- rbinom(n, w, 0.4); meanOffset <- ifelse(w > 0, 0.6 * K / w, 0)");
  const std::vector<double> copies = harness::doublesR("as.double(K)");
  const std::vector<double> meanOffset = harness::doublesR("meanOffset");
  scratch.setConfoundedCopies(0.6, copies.data());
  scratch.fit(meanOffset.data());
  harness::runR(
      "fit <- glm(c(z, z) ~ rbind(X, X) - 1, family = binomial(link = 'probit'), "
      "weights = c(w - K, K), offset = rep(c(0, 0.6), each = n), start = previous);"
      "eta <- drop(X %*% coef(fit)); p0 <- ifelse(z == 1, pnorm(eta), 1 - pnorm(eta));"
      "p1 <- ifelse(z == 1, pnorm(eta + 0.6), 1 - pnorm(eta + 0.6))");
  expectRsProbabilities("copies");
}

// A nearly collinear design sends the steps to the pivoted QR, for which the
// refit first makes room: the cold fit and the warm one after it are still
// R's fits, to what the design allows (its near collinearity magnifies
// last-place differences in the means about 1e7 times).
TEST(TreatmentProbitEM, NearlyCollinearDesignsRefitByTheQR) {
  harness::runR(
      "set.seed(32); n <- 300; a <- rnorm(n); X <- cbind(1, a, a + 1e-7 * rnorm(n), runif(n));"
      "u <- rbinom(n, 1, 0.4); offset <- 0.6 * u;"
      "z <- as.double(runif(n) < pnorm(0.2 - 0.7 * a + 0.9 * X[, 4] + offset))");
  TreatmentData data;
  norvel::ProbitEMTreatmentModel model(30);
  Scratch scratch(model, nullptr, data);
  std::vector<double> zeros(data.numObservations, 0.0);
  scratch.fit(data.offset.data());
  expectProbabilitiesOfRsFit(scratch, "offset", "NULL", 0.6, data.numObservations, 1e-8);
  scratch.fit(zeros.data());
  expectProbabilitiesOfRsFit(scratch, "rep(0, n)", "previous", 0.6, data.numObservations, 1e-8);
}

// With no iterations the GLM keeps its zero coefficients: 1/2 without the
// confounder, Phi(zetaZ) or its complement with it.
TEST(TreatmentProbitEM, ZeroIterationsGiveTheZeroCoefficientProbabilities) {
  simulateProbitData();
  TreatmentData data;
  norvel::ProbitEMTreatmentModel model(0);
  Scratch scratch(model, nullptr, data);
  scratch.fit(data.offset.data());
  std::vector<std::vector<double>> probabilities = scratch.probabilities(0.8, data.numObservations);
  double phi = harness::doubleR("pnorm(0.8)");
  for (std::uint32_t i = 0; i < data.numObservations; ++i) {
    EXPECT_EQ(probabilities[0][i], 0.5);
    EXPECT_DOUBLE_EQ(probabilities[1][i], data.z[i] == 1.0 ? phi : 1.0 - phi);
  }
}

// A GLM error on a worker thread must not enter R there: under the engine's
// redirect it is collected and thrown, and R's thread raises it later.
TEST(TreatmentProbitEM, GLMErrorOnAWorkerIsCollectedForRsThread) {
  harness::runR("X <- cbind(1, c(0.1, 0.5, 0.9)); z <- c(1, 2, 0); offset <- rep(0, 3)");
  TreatmentData data;
  norvel::ProbitEMTreatmentModel model(30);
  Scratch scratch(model, nullptr, data);

  norvel::CollectedMessages collected;
  bool threw = false;
  std::thread worker([&] {
    norvel::ScopedMessageRedirect redirect(&collected);
    try {
      scratch.fit(data.offset.data());
    } catch (const norvel::RedirectedError&) {
      threw = true;
    }
  });
  worker.join();
  EXPECT_TRUE(threw);
  EXPECT_EQ(collected.error, "Cannot find valid starting values.\n");

  EXPECT_EQ(harness::rErrorOf([&] { scratch.fit(data.offset.data()); }),
            "Cannot find valid starting values.");
}

// Destroying a null scratch, as a caller does when creating it failed, does
// nothing: no error, no message.
TEST(TreatmentProbitEM, NullScratchIsIgnored) {
  const norvel::ProbitEMTreatmentModel em(30);
  const norvel::ProbitTreatmentModel probit(norvel::flat, nullptr);
  for (const norvel::TreatmentModel* model :
       {static_cast<const norvel::TreatmentModel*>(&em),
        static_cast<const norvel::TreatmentModel*>(&probit)}) {
    std::string error;
    const std::string console = harness::consoleOutputOf(
        [&] { error = harness::rErrorOf([&] { model->destroyScratch(model, nullptr); }); });
    EXPECT_EQ(error, "");
    EXPECT_EQ(console, "");
  }
}

}  // namespace
