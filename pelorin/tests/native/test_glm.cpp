#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <glm.h>
#include <norvel_messages.h>

#include "glm/normal_equations.h"
#include "glm/probit_refit.h"
#include "glm/vector_math.h"
#include "harness.h"

namespace {

using Vector = std::vector<double>;

// A small probit problem with an intercept and two covariates, fitted by R's
// glm() with and without an iteration limit.
struct ProbitProblem {
  ProbitProblem() {
    harness::runR(
        "set.seed(21); n <- 80; a <- rnorm(n); b <- runif(n); "
        "X <- cbind(1, a, b); y <- as.double(runif(n) < pnorm(-0.3 + 0.8 * a + b)); "
        "probitFit <- function(maxit) suppressWarnings(coef(glm.fit(X, y, "
        "family = binomial(link = 'probit'), control = glm.control(maxit = maxit))))");
    X = harness::doublesR("X");
    y = harness::doublesR("y");
  }

  Vector fit(uint32_t maxIterations, double* scratch) const {
    Vector coefficients(numPredictors, -1.0);
    glm_fitGeneralizedLinearModel(y.data(), nullptr, numObservations, X.data(), numPredictors,
                                  nullptr, nullptr, coefficients.data(), 0, 0, maxIterations,
                                  scratch);
    return coefficients;
  }

  Vector scratchFilledWith(double value) const {
    return Vector(glm_getDoubleScratchSize(numObservations, numPredictors), value);
  }

  const uint32_t numObservations = 80;
  const uint32_t numPredictors = 3;
  Vector X;
  Vector y;
};

void expectNear(const Vector& actual, const Vector& expected, double tolerance,
                const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i], expected[i], tolerance) << what << ", coefficient " << i;
  }
}

}  // namespace

TEST(GlmFit, ScratchSizeIsTenVectorsTheWeightedDesignAndTheNormalEquations) {
  EXPECT_EQ(glm_getDoubleScratchSize(100, 4), 1428u);
  EXPECT_EQ(glm_getDoubleScratchSize(0, 4), 28u);
  EXPECT_EQ(glm_getDoubleScratchSize(7, 0), 70u);
  // Larger than 32 bits can count; too large for any count saturates.
  EXPECT_EQ(glm_getDoubleScratchSize(4000000000u, 10), size_t{80000000130});
  EXPECT_EQ(glm_getDoubleScratchSize(UINT32_MAX, UINT32_MAX), SIZE_MAX);
}

// The scratch may hold anything on entry, or be left to the fit to allocate.
// An iteration limit stops the fit after exactly that many accepted steps,
// as glm.fit's does.
TEST(GlmFit, AgreesWithGlmWithAnyScratchAndIterationLimit) {
  ProbitProblem problem;
  const Vector converged = harness::doublesR("probitFit(30)");
  Vector scratch = problem.scratchFilledWith(std::numeric_limits<double>::quiet_NaN());
  expectNear(problem.fit(30, scratch.data()), converged, 1e-8, "scratch full of NaN");
  expectNear(problem.fit(30, scratch.data()), converged, 1e-8, "reused scratch");
  expectNear(problem.fit(30, nullptr), converged, 1e-8, "scratch of its own");
  for (uint32_t limit : {1u, 2u}) {
    expectNear(problem.fit(limit, scratch.data()),
               harness::doublesR("probitFit(" + std::to_string(limit) + ")"), 1e-10,
               "iteration limit " + std::to_string(limit));
  }
}

TEST(GlmFit, NoIterationsLeavesTheCoefficientsAtZero) {
  ProbitProblem problem;
  Vector scratch = problem.scratchFilledWith(0.0);
  EXPECT_EQ(problem.fit(0, scratch.data()), Vector(3, 0.0));
  // Even without observations, since the start checks pass.
  Vector coefficients(2, -1.0);
  glm_fitGeneralizedLinearModel(nullptr, nullptr, 0, nullptr, 2, nullptr, nullptr,
                                coefficients.data(), 0, 0, 0, nullptr);
  EXPECT_EQ(coefficients, Vector(2, 0.0));
}

TEST(GlmFit, ErrorsThatRCannotReach) {
  ProbitProblem problem;
  Vector scratch = problem.scratchFilledWith(0.0);
  Vector coefficients(3);
  const struct {
    int family;
    int link;
    uint32_t numObservations;
    const char* error;
  } cases[] = {
      {1, 0, 80, "only binomial, probit implemented at present"},
      {0, 1, 80, "only binomial, probit implemented at present"},
      {0, 0, 0, "No observations informative."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(harness::rErrorOf([&] {
                glm_fitGeneralizedLinearModel(
                    problem.y.data(), nullptr, c.numObservations, problem.X.data(), 3, nullptr,
                    nullptr, coefficients.data(), c.family, c.link, 30, scratch.data());
              }),
              c.error)
        << "family " << c.family << ", link " << c.link << ", n " << c.numObservations;
  }
}

// The R routine refuses such responses itself; other callers meet the fit's
// own checks.
TEST(GlmFit, ResponsesOutsideTheUnitIntervalFailInTheFit) {
  const Vector X = {1, 1, 1, 1, 0.5, -1, 2, 0};
  const struct {
    Vector y;
    const char* error;
  } cases[] = {
      {{0, 2, 1, 0}, "Cannot find valid starting values."},
      {{0, NAN, 1, 0}, "NAN or Inf variance generated."},
  };
  for (const auto& c : cases) {
    Vector coefficients(2);
    EXPECT_EQ(harness::rErrorOf([&] {
                glm_fitGeneralizedLinearModel(c.y.data(), nullptr, 4, X.data(), 2, nullptr, nullptr,
                                              coefficients.data(), 0, 0, 30, nullptr);
              }),
              c.error);
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The scratch block of 2^31 * (2^31 + 9) doubles exceeds what can be asked
// for; the fit reports that before it reads any input. (The sanitizers'
// allocators abort on such a request instead of failing it.)
TEST(GlmFit, ReportsWhenItCannotAllocateItsScratch) {
  const uint32_t huge = 2147483648u;
  double coefficient = 0.0;
  EXPECT_EQ(harness::rErrorOf([&] {
              glm_fitGeneralizedLinearModel(nullptr, nullptr, huge, nullptr, huge, nullptr, nullptr,
                                            &coefficient, 0, 0, 30, nullptr);
            }),
            "Unable to allocate memory for glm fit.");
}
#endif

// On a worker thread under a message redirect an error arrives as a C++
// exception carrying its text; concurrent fits on shared inputs agree with the
// fit on R's thread.
TEST(GlmFit, RunsOnWorkerThreads) {
  ProbitProblem problem;
  const Vector expected = problem.fit(30, nullptr);
  Vector results[2];
  norvel::CollectedMessages collected[2];
  bool threw[2] = {false, false};
  std::thread workers[2];
  for (int t = 0; t < 2; ++t) {
    workers[t] = std::thread([&, t] {
      norvel::ScopedMessageRedirect redirect(&collected[t]);
      results[t] = problem.fit(30, nullptr);
      Vector coefficients(3);
      try {
        glm_fitGeneralizedLinearModel(problem.y.data(), nullptr, 80, problem.X.data(), 3, nullptr,
                                      nullptr, coefficients.data(), 1, 0, 30, nullptr);
      } catch (const norvel::RedirectedError&) {
        threw[t] = true;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(results[t], expected) << "thread " << t;
    EXPECT_TRUE(threw[t]) << "thread " << t;
    EXPECT_EQ(collected[t].error, "only binomial, probit implemented at present\n");
    EXPECT_EQ(collected[t].console, "");
  }
}

// Where the engine runs it, the fit's warning about fitted probabilities of 0
// or 1 reaches the collector, once per fit, and is not printed; so does a
// refit's by a Newton step, which reads it from the linear predictors.
TEST(GlmFit, WarnsOfExtremeMeansThroughTheRedirect) {
  const Vector X = {1, 1, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6};
  const Vector separated = {0, 0, 0, 1, 1, 1};
  const Vector overlapping = {0, 1, 0, 1, 0, 1};
  const struct {
    const Vector& y;
    const char* warnings;
  } cases[] = {{separated, "fitted probabilities numerically 0 or 1 occurred\n"},
               {overlapping, ""}};
  for (const auto& c : cases) {
    norvel::CollectedMessages collected;
    Vector coefficients(2);
    {
      norvel::ScopedMessageRedirect redirect(&collected);
      glm_fitGeneralizedLinearModel(c.y.data(), nullptr, 6, X.data(), 2, nullptr, nullptr,
                                    coefficients.data(), 0, 0, 30, nullptr);
    }
    EXPECT_EQ(collected.warnings, c.warnings);
    EXPECT_EQ(collected.console, "");
    EXPECT_FALSE(collected.hasError);

    norvel::CollectedMessages refitted;
    {
      norvel::ScopedMessageRedirect redirect(&refitted);
      const Vector zeros(6, 0.0);
      glm::ProbitRefit refit(c.y.data(), X.data(), 6, 2, 30, nullptr, 1);
      refit.fit(zeros.data());
      refit.fit(zeros.data());
    }
    EXPECT_EQ(refitted.warnings, std::string(c.warnings) + c.warnings);
    EXPECT_FALSE(refitted.hasError);
  }
}

namespace {

// The normal equations' tiles of columns and blocks of rows cover every
// product once: against crossprod() for designs whose columns do not fill the
// tiles and whose rows do not fill the blocks or the lanes.
TEST(NormalEquations, AgreeWithRsCrossproductsForEveryShape) {
  const std::uint32_t shapes[][2] = {{1, 1},   {3, 2}, {7, 3},    {257, 4}, {130, 5},
                                     {513, 7}, {9, 9}, {600, 11}, {255, 12}};
  for (const auto& shape : shapes) {
    const std::uint32_t n = shape[0], p = shape[1];
    harness::runR("set.seed(" + std::to_string(n * 31 + p) + "); n <- " + std::to_string(n) +
                  "; p <- " + std::to_string(p) +
                  "; X <- matrix(rnorm(n * p), n, p); w <- runif(n, 0.5, 2); r <- rnorm(n);"
                  "G <- crossprod(X * w); g <- drop(crossprod(X * w, r * w))");
    const Vector X = harness::doublesR("X"), w = harness::doublesR("w"),
                 r = harness::doublesR("r * w"), G = harness::doublesR("G"),
                 g = harness::doublesR("g");
    const glm::WeightedProblem problem{X.data(), n, p, w.data(), r.data()};
    Vector block(glm::normalEquationsBlockRows * p), gram(p * p, -1.0), rightHandSide(p);
    glm::accumulateNormalEquations(problem, block.data(), gram.data(), rightHandSide.data());
    for (std::uint32_t b = 0; b < p; ++b) {
      for (std::uint32_t a = 0; a < p; ++a) {
        const double expected = a <= b ? G[a + b * p] : -1.0;  // the lower triangle is kept
        EXPECT_NEAR(gram[a + b * p], expected, 1e-12 * (1.0 + std::fabs(expected)))
            << n << " x " << p << " at " << a << ", " << b;
      }
      EXPECT_NEAR(rightHandSide[b], g[b], 1e-12 * (1.0 + std::fabs(g[b]))) << n << " x " << p;
    }
    Vector product(n, 7.0);
    harness::runR("beta <- seq_len(p) / p; Xb <- drop(X %*% beta)");
    const Vector beta = harness::doublesR("beta"), Xb = harness::doublesR("Xb");
    glm::multiplyDesignRows(X.data(), n, p, beta.data(), 0, n, product.data());
    for (std::uint32_t i = 0; i < n; ++i) EXPECT_EQ(product[i], Xb[i]) << n << " x " << p;
  }
}

}  // namespace

namespace {

// The normal distribution function and density over vectors of every length
// modulo the four lanes, in place or not, against R's pnorm() and dnorm()
// from the far lower tail to the far upper one.
TEST(VectorNormalFunctions, AgreeWithRsPnormAndDnorm) {
  harness::runR(
      "x <- c(-38, -37.5, -30, -20, -8.2, -5, -1.5, -0.3, 0, 1e-300, 0.7, 2, 6, 8.3, 40, "
      "seq(-3, 3, length.out = 17))");
  const Vector x = harness::doublesR("x"), p = harness::doublesR("pnorm(x)"),
               d = harness::doublesR("dnorm(x)");
  for (std::size_t n = 0; n <= x.size(); n += n < 8 ? 1 : 9) {
    Vector distribution(n, -1.0), density(x.begin(), x.begin() + n);
    glm::normalDistributions(x.data(), n, distribution.data());
    glm::normalDensities(density.data(), n, density.data());
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_NEAR(distribution[i], p[i], std::max(2.3e-16, 2e-13 * p[i])) << "x = " << x[i];
      // The rounding of x^2 / 2 grows with it: R's dnorm() splits x to avoid it.
      EXPECT_NEAR(density[i], d[i], 4e-16 * (1.0 + x[i] * x[i]) * d[i]) << "x = " << x[i];
    }
  }
}

// From the second fit on, a refit by Newton steps takes exactly that many of
// glm.fit's iterations from the coefficients before it; a design too close to
// rank-deficient for the normal equations gets the full fit instead. The
// linear predictors, which such a design determines where its coefficients
// it does not, are compared.
TEST(ProbitRefit, NewtonStepsAreGlmFitsIterationsFromThePreviousCoefficients) {
  const struct {
    const char* design;
    std::uint32_t steps;
    std::uint32_t rsIterations;
    double tolerance;
  } cases[] = {
      {"cbind(1, a, b)", 1, 1, 1e-12},
      {"cbind(1, a, b)", 2, 2, 1e-12},
      {"cbind(1, a, a + 1e-7 * rnorm(n), b)", 1, 30, 1e-8},
  };
  for (const auto& c : cases) {
    harness::runR(std::string("set.seed(23); n <- 200; a <- rnorm(n); b <- runif(n); X <- ") +
                  c.design +
                  "; u <- rbinom(n, 1, 0.5); y <- as.double(runif(n) < pnorm(0.2 - 0.6 * a + b + "
                  "0.5 * u)); offset <- 0.5 * u");
    const Vector X = harness::doublesR("X"), y = harness::doublesR("y"),
                 offset = harness::doublesR("offset");
    const std::uint32_t n = static_cast<std::uint32_t>(y.size());
    const std::uint32_t p = static_cast<std::uint32_t>(X.size() / n);
    const Vector zeros(n, 0.0);
    glm::ProbitRefit refit(y.data(), X.data(), n, p, 30, nullptr, c.steps);
    refit.fit(zeros.data());
    refit.fit(offset.data());
    harness::runR(
        "first <- coef(glm.fit(X, y, family = binomial(link = 'probit'))); "
        "second <- suppressWarnings(glm.fit(X, y, family = binomial(link = 'probit'), "
        "offset = offset, start = first, control = glm.control(maxit = " +
        std::to_string(c.rsIterations) + "))); eta <- second$linear.predictors - offset");
    expectNear(Vector(refit.designProduct(), refit.designProduct() + n), harness::doublesR("eta"),
               c.tolerance, std::string(c.design) + ", " + std::to_string(c.steps) + " steps");
  }
}

}  // namespace
