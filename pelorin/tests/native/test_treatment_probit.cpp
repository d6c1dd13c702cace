#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <norvel_messages.h>
#include <norvel_treatment.h>

#include "harness.h"
#include "treatment/probit_scratch.h"
#include "treatment_fixtures.h"

using treatment_test::Scratch;
using treatment_test::SeededGenerator;
using treatment_test::TreatmentData;

namespace {

struct PriorCase {
  const char* name;
  norvel::ProbitPriorType type;
  double scale;  // the same for every coefficient
  double df;
};

const PriorCase priorCases[] = {
    {"flat", norvel::flat, 0.0, 0.0},
    {"normal", norvel::normal, 1.5, 0.0},
    {"studentt", norvel::studentt, 2.0, 3.0},
};

// A model with its prior record, which the model only borrows.
struct ProbitModel {
  explicit ProbitModel(const PriorCase& prior, std::uint32_t numColumns)
      : scales(numColumns, prior.scale),
        record{scales.data(), prior.df},
        model(prior.type, prior.type == norvel::flat ? nullptr : &record) {}
  std::vector<double> scales;
  norvel::ProbitPrior record;
  norvel::ProbitTreatmentModel model;
};

const norvel::ProbitScratch& probitScratch(const Scratch& scratch) {
  return *static_cast<const norvel::ProbitScratch*>(scratch.get());
}

std::string priorPrecisionR(const PriorCase& prior) {
  switch (prior.type) {
    case norvel::normal:
      return "diag(1 / " + std::to_string(prior.scale) + "^2, k)";
    case norvel::studentt:
      return "NA";  // depends on the draw's mixing scale
    default:
      return "matrix(0, k, k)";
  }
}

// Every first fit on a fresh scratch regresses the starting latent values
// +-0.5 minus the offset, so over many fresh scratches beta must follow the
// normal with mean (X'X + P)^-1 X'(w - offset) and covariance (X'X + P)^-1.
// For the Student-t prior P depends on the mixing scale drawn in that fit,
// so each draw is whitened with its own P; the mixing scale itself must be
// a / chi-squared(k + df), with a = 1 on the first fit since beta starts at 0.
TEST(TreatmentProbit, FitDrawsBetaFromItsFullConditional) {
  harness::runR(
      "set.seed(11); n <- 40; X <- cbind(1, rnorm(n), runif(n)); k <- ncol(X);"
      "z <- rbinom(n, 1, 0.5); offset <- 0.4 * rbinom(n, 1, 0.5)");
  TreatmentData data;
  const int numFits = 4000;
  for (const PriorCase& prior : priorCases) {
    SCOPED_TRACE(prior.name);
    ProbitModel model(prior, data.numColumns);
    SeededGenerator rng(5);
    std::vector<double> betas, initialMixing, fitMixing, secondFitMixing;
    for (int draw = 0; draw < numFits; ++draw) {
      Scratch scratch(model.model, rng.get(), data);
      initialMixing.push_back(probitScratch(scratch).scaleMixing);
      scratch.fit(data.offset.data());
      const std::vector<double>& beta = probitScratch(scratch).coefficients;
      betas.insert(betas.end(), beta.begin(), beta.end());
      fitMixing.push_back(probitScratch(scratch).scaleMixing);
      if (prior.type == norvel::studentt) {
        scratch.fit(data.offset.data());
        secondFitMixing.push_back(probitScratch(scratch).scaleMixing);
      }
    }
    harness::assignR("betas", betas);
    harness::assignR("fitMixing", fitMixing);
    harness::assignR("initialMixing", initialMixing);
    harness::runR(
        "B <- matrix(betas, ncol = k, byrow = TRUE); N <- nrow(B);"
        "w <- ifelse(z == 1, 0.5, -0.5); XtX <- crossprod(X)");
    double worst;
    if (prior.type == norvel::studentt) {
      harness::runR("scale <- " + std::to_string(prior.scale) + "; df <- " +
                    std::to_string(prior.df));
      worst = harness::doubleR(
          "E <- t(sapply(seq_len(N), function(i) {"
          "  A <- XtX + diag(1 / (scale^2 * df * fitMixing[i]), k);"
          "  m <- solve(A, crossprod(X, w - offset));"
          "  chol(A) %*% (B[i, ] - m) }));"
          "max(abs(c(colMeans(E) * sqrt(N), (cov(E) - diag(k)) / sqrt((1 + diag(k)) / N))))");
      EXPECT_GT(harness::doubleR("ks.test(1 / fitMixing, 'pchisq', k + df)$p.value"), 0.01);
      EXPECT_GT(harness::doubleR("ks.test(1 / initialMixing, 'pchisq', df)$p.value"), 0.01);
      // The second fit's mixing scale is a / chi-squared(k + df) with a from
      // the first fit's beta.
      harness::assignR("secondFitMixing", secondFitMixing);
      EXPECT_GT(harness::doubleR("a <- 1 + rowSums((B / scale)^2) / df;"
                                 "ks.test(a / secondFitMixing, 'pchisq', k + df)$p.value"),
                0.01);
    } else {
      EXPECT_EQ(initialMixing[0], 1.0);
      worst = harness::doubleR("V <- solve(XtX + " + priorPrecisionR(prior) +
                               "); m <- V %*% crossprod(X, w - offset);"
                               "zMean <- (colMeans(B) - m) / sqrt(diag(V) / N);"
                               "zCov <- (cov(B) - V) / sqrt((outer(diag(V), diag(V)) + V^2) / N);"
                               "max(abs(c(zMean, zCov)))");
    }
    EXPECT_LT(worst, 4.5);
  }
}

// Data from a probit with known coefficients and a known offset: the Gibbs
// sampler that alternates fit and the latent step must find the coefficients
// the maximum-likelihood fit finds. Leaving the offset out of either step
// would shift the intercept by about its mean.
TEST(TreatmentProbit, GibbsRunRecoversTheCoefficients) {
  harness::runR(
      "set.seed(21); n <- 1000; X <- cbind(1, rnorm(n), rnorm(n)); k <- ncol(X);"
      "offset <- 0.8 * rbinom(n, 1, 0.5);"
      "z <- as.double(runif(n) < pnorm(X %*% c(-0.3, 0.8, -0.5) + offset));"
      "mle <- glm(z ~ X - 1 + offset(offset), family = binomial(link = 'probit'));"
      "estimate <- coef(mle); se <- sqrt(diag(vcov(mle)))");
  TreatmentData data;
  std::vector<double> estimate = harness::doublesR("estimate");
  std::vector<double> se = harness::doublesR("se");
  const PriorCase vaguePriors[] = {
      {"flat", norvel::flat, 0.0, 0.0},
      {"normal", norvel::normal, 10.0, 0.0},
      {"studentt", norvel::studentt, 10.0, 7.0},
  };
  for (const PriorCase& prior : vaguePriors) {
    SCOPED_TRACE(prior.name);
    ProbitModel model(prior, data.numColumns);
    SeededGenerator rng(8);
    Scratch scratch(model.model, rng.get(), data);
    const int burnIn = 200, kept = 1500;
    std::vector<double> mean(data.numColumns, 0.0);
    for (int iteration = 0; iteration < burnIn + kept; ++iteration) {
      scratch.fit(data.offset.data());
      scratch.updateLatentVariables(data.offset.data());
      if (iteration < burnIn) continue;
      for (std::uint32_t j = 0; j < data.numColumns; ++j)
        mean[j] += probitScratch(scratch).coefficients[j] / kept;
    }
    for (std::uint32_t j = 0; j < data.numColumns; ++j)
      EXPECT_NEAR(mean[j], estimate[j], 0.25 * se[j]) << "coefficient " << j;
  }
}

// A row of whole case weight w is w copies with their own latent values:
// over a long run beta's posterior has the mean and spread of the weighted
// maximum-likelihood fit, which is that of the rows repeated (rows of weight
// 0 left out). Counting a row once in the precision or drawing one latent
// value for all its copies would widen the spread by about 40%. Told which
// copies have U = 1, each copy's latent value centres on its own offset: the
// fit of each row's two groups of copies.
TEST(TreatmentProbit, WholeCaseWeightsAreCopiesWithTheirOwnLatentValues) {
  harness::runR(
      "set.seed(22); n <- 400; X <- cbind(1, rnorm(n), rnorm(n)); k <- ncol(X);"
      "w <- sample(c(0, 1, 5), n, replace = TRUE); K <- rbinom(n, w, 0.5);"
      "z <- as.double(runif(n) < pnorm(X %*% c(-0.3, 0.8, -0.5) + 0.8 * K / pmax(w, 1)));"
      "offset <- 0.8 * (K == w & w > 0); meanOffset <- ifelse(w > 0, 0.8 * K / w, 0);"
      "byRow <- glm(z ~ X - 1 + offset(offset), family = binomial(link = 'probit'), weights = w);"
      "byCopies <- glm(c(z, z) ~ rbind(X, X) - 1 + offset(rep(c(0, 0.8), each = n)),"
      "                family = binomial(link = 'probit'), weights = c(w - K, K))");
  TreatmentData data;
  const std::vector<double> weights = harness::doublesR("w");
  const std::vector<double> copies = harness::doublesR("as.double(K)");
  const std::vector<double> meanOffset = harness::doublesR("meanOffset");
  struct Case {
    const char* name;
    const char* fit;
    bool byCopies;
  };
  const Case cases[] = {{"one offset a row", "byRow", false},
                        {"copies with their own offsets", "byCopies", true}};
  const PriorCase vaguePriors[] = {
      {"flat", norvel::flat, 0.0, 0.0},
      {"normal", norvel::normal, 10.0, 0.0},
  };
  for (const Case& c : cases) {
    const std::vector<double> estimate = harness::doublesR(std::string("coef(") + c.fit + ")");
    const std::vector<double> se =
        harness::doublesR(std::string("sqrt(diag(vcov(") + c.fit + ")))");
    const double* offset = c.byCopies ? meanOffset.data() : data.offset.data();
    for (const PriorCase& prior : vaguePriors) {
      SCOPED_TRACE(std::string(c.name) + ", " + prior.name);
      ProbitModel model(prior, data.numColumns);
      SeededGenerator rng(9);
      Scratch scratch(model.model, rng.get(), data, weights.data());
      if (c.byCopies) scratch.setConfoundedCopies(0.8, copies.data());
      const int burnIn = 200, kept = 3000;
      const std::uint32_t k = data.numColumns;
      std::vector<double> sum(k, 0.0), squares(k, 0.0);
      for (int iteration = 0; iteration < burnIn + kept; ++iteration) {
        scratch.fit(offset);
        scratch.updateLatentVariables(offset);
        if (iteration < burnIn) continue;
        for (std::uint32_t j = 0; j < k; ++j) {
          const double beta = probitScratch(scratch).coefficients[j];
          sum[j] += beta;
          squares[j] += beta * beta;
        }
      }
      for (std::uint32_t j = 0; j < k; ++j) {
        const double mean = sum[j] / kept;
        const double sd = std::sqrt(squares[j] / kept - mean * mean);
        EXPECT_NEAR(mean, estimate[j], 0.25 * se[j]) << "coefficient " << j;
        EXPECT_NEAR(sd / se[j], 1.0, 0.15) << "coefficient " << j;
      }
    }
  }
}

// The latent step takes each row's truncation from the conditional
// probabilities of the U it is handed, as the engine calls it (fit, the
// probabilities, then the latent step with the new U's offset), and computes
// it afresh where they no longer hold (after a fit or a latent step, or for
// an offset of neither U): each way draws what a scratch that never gave its
// probabilities draws from the same stream, but for the last bits of the
// normal distribution function. Taking U = 0's probability for a row with
// U = 1, or stale ones, would move a draw by far more.
TEST(TreatmentProbit, LatentDrawsReuseTheProbabilitiesOfTheirConfounder) {
  harness::runR(
      "set.seed(23); n <- 300; X <- cbind(1, rnorm(n), rnorm(n));"
      "z <- as.double(runif(n) < pnorm(X %*% c(-0.3, 1.5, -0.8)));"
      "U <- rbinom(n, 1, 0.5); offset <- rep(0, n)");
  TreatmentData data;
  const std::vector<double> confounder = harness::doublesR("as.double(U)");
  struct Call {
    const char* name;
    bool fits;     // before the probabilities and the latent step
    double zetaZ;  // of the probabilities; negative for none before the latent step
    double offsetScale;
    bool flipsU;  // the latent step's offset is that of 1 - U
  };
  const Call calls[] = {{"U's offset at zetaZ 0.7", true, 0.7, 0.7, false},
                        {"another latent step for 1 - U", false, -1.0, 0.7, true},
                        {"U's offset at zetaZ 0", true, 0.0, 0.0, false},
                        {"no probabilities since the fit", true, -1.0, 0.7, false},
                        {"an offset of neither U", true, 0.7, 0.4, false}};
  norvel::ProbitTreatmentModel model(norvel::flat, nullptr);
  SeededGenerator reusing(5), fresh(5);
  Scratch withProbabilities(model, reusing.get(), data), without(model, fresh.get(), data);
  for (int round = 0; round < 3; ++round) {
    for (const Call& call : calls) {
      SCOPED_TRACE(std::string(call.name) + ", round " + std::to_string(round));
      std::vector<double> offset(data.numObservations);
      for (std::uint32_t i = 0; i < data.numObservations; ++i)
        offset[i] = call.offsetScale * (call.flipsU ? 1.0 - confounder[i] : confounder[i]);
      if (call.fits) {
        withProbabilities.fit(offset.data());
        without.fit(offset.data());
      }
      if (call.zetaZ >= 0.0) withProbabilities.probabilities(call.zetaZ, data.numObservations);
      withProbabilities.updateLatentVariables(offset.data());
      without.updateLatentVariables(offset.data());
      const std::vector<double>& drawn = probitScratch(withProbabilities).latentVariables;
      const std::vector<double>& expected = probitScratch(without).latentVariables;
      for (std::uint32_t i = 0; i < data.numObservations; ++i)
        ASSERT_NEAR(drawn[i], expected[i], 1e-12 * (1.0 + std::fabs(expected[i]))) << i;
    }
  }
}

// Only an exact 1 counts as treated in the probabilities, while the latent
// step gives every value but an exact 0 a positive latent variable.
TEST(TreatmentProbit, TreatmentValuesOtherThanZeroAndOne) {
  harness::runR(
      "X <- cbind(1, c(-1, -0.5, 0, 0.5, 1, 1.5)); z <- c(1, 0, 2, NA, 0, 1);"
      "offset <- c(0.3, 0, 0.3, 0, 0.3, 0)");
  TreatmentData data;
  norvel::ProbitTreatmentModel model(norvel::flat, nullptr);
  SeededGenerator rng(3);
  Scratch scratch(model, rng.get(), data);
  scratch.fit(data.offset.data());
  harness::assignR("beta", probitScratch(scratch).coefficients);

  for (double zetaZ : {0.0, 0.7}) {
    SCOPED_TRACE(zetaZ);
    harness::runR("zetaZ <- " + std::to_string(zetaZ) +
                  "; eta <- drop(X %*% beta); treated <- !is.na(z) & z == 1;"
                  "p0 <- ifelse(treated, pnorm(eta), 1 - pnorm(eta));"
                  "p1 <- ifelse(treated, pnorm(eta + zetaZ), 1 - pnorm(eta + zetaZ))");
    std::vector<std::vector<double>> probabilities = scratch.probabilities(zetaZ, 6);
    std::vector<double> expected0 = harness::doublesR("p0");
    std::vector<double> expected1 = harness::doublesR("p1");
    for (std::uint32_t i = 0; i < 6; ++i) {
      EXPECT_NEAR(probabilities[0][i], expected0[i], 1e-14) << i;
      EXPECT_NEAR(probabilities[1][i], expected1[i], 1e-14) << i;
      if (zetaZ == 0.0) {
        EXPECT_EQ(probabilities[0][i], probabilities[1][i]) << i;
      }
    }
  }

  for (int repeat = 0; repeat < 50; ++repeat) {
    scratch.updateLatentVariables(data.offset.data());
    const std::vector<double>& latent = probitScratch(scratch).latentVariables;
    for (std::uint32_t i = 0; i < 6; ++i) {
      if (data.z[i] == 0.0) {
        EXPECT_LT(latent[i], 0.0) << i;
      } else {
        EXPECT_GT(latent[i], 0.0) << i;
      }
    }
  }
}

// A flat prior on collinear columns leaves X'X singular: the model refuses it
// instead of drawing through a failed factor, whether the error unwinds to R
// or is collected on a thread under a redirect. A proper prior makes the
// same design usable.
TEST(TreatmentProbit, RankDeficientDesignIsAnErrorUnlessThePriorIsProper) {
  harness::runR(
      "set.seed(2); x <- rnorm(10); X <- cbind(1, x, x); z <- rbinom(10, 1, 0.5);"
      "offset <- rep(0, 10)");
  TreatmentData data;
  const std::string expected =
      "treatment model design is rank deficient; remove collinear covariates or use a proper "
      "prior";
  SeededGenerator rng(1);
  norvel::ProbitTreatmentModel flatModel(norvel::flat, nullptr);

  EXPECT_EQ(harness::rErrorOf([&] { Scratch scratch(flatModel, rng.get(), data); }), expected);

  norvel::CollectedMessages collected;
  {
    norvel::ScopedMessageRedirect redirect(&collected);
    EXPECT_THROW(Scratch(flatModel, rng.get(), data), norvel::RedirectedError);
  }
  EXPECT_EQ(collected.error, expected + "\n");

  for (const PriorCase& prior : {priorCases[1], priorCases[2]}) {
    SCOPED_TRACE(prior.name);
    ProbitModel proper(prior, data.numColumns);
    Scratch scratch(proper.model, rng.get(), data);
    scratch.fit(data.offset.data());
    for (double beta : probitScratch(scratch).coefficients) EXPECT_TRUE(std::isfinite(beta));
  }
}

}  // namespace
