/*
 * Checks the means, variances and sums of squared residuals of ext_stats against R's own results,
 * against values worked out by hand, and against the required refusals of bad input. Most tests
 * build a table that pairs each call with its reference and then loop over it. R's global
 * variables are shared state: the data must be created there before a reference expression that
 * uses them is evaluated. Lengths on both sides of 10000 recur because the functions change their
 * formulation there.
 */
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ext_stats.h>

#include "harness.h"

namespace {

const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// Equal as values, with NaN equal to NaN.
bool sameValue(double a, double b) {
  // The second comparison also accepts infinities of equal sign, and it treats 0.0 and -0.0 as
  // equal.
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

// Agreement to rounding with R's long-double reference, relative to the size of
// the values involved.
void expectAgrees(double ours, double reference, const std::string& what) {
  // The tolerance is relative for references above 1 in size and absolute below: 1e-9 for a
  // reference of 1000, but 1e-12 for one of 0.001. A NaN on either side fails.
  EXPECT_NEAR(ours, reference, 1e-12 * std::fmax(1.0, std::fabs(reference))) << what;
}

// Data drawn by R: x and y normal, w positive, i a 0-based index vector with
// repeats; R's idx is the same selection 1-based.
struct Sample {
  std::vector<double> x, y, w;
  std::vector<uint32_t> indices;
};

// Seeds R with the length itself, so each length has its own repeatable data. The variables n, x,
// y, w, idx and mu stay behind in R, where the reference expressions use them until the next call
// replaces them.
Sample drawSample(uint32_t n) {
  harness::runR("set.seed(" + std::to_string(n) + "); n <- " + std::to_string(n) +
                "; x <- rnorm(n, 3, 2); y <- rnorm(n, 3, 2); w <- runif(n, 0.5, 2);"
                " idx <- sample.int(n, n, replace = TRUE); mu <- 2.9");
  Sample sample{harness::doublesR("x"), harness::doublesR("y"), harness::doublesR("w"), {}};
  // R's indices start at 1, so the subtraction is done in R and the resulting doubles, from 0 to n
  // - 1, are narrowed here.
  for (double i : harness::doublesR("idx - 1")) sample.indices.push_back(static_cast<uint32_t>(i));
  return sample;
}

}  // namespace

// Both sides of the switch at 10000 values, and a length long enough for the
// running formulations' group steps to matter.
TEST(Statistics, AgreeWithRToRounding) {
  for (uint32_t n : {7u, 10000u, 10001u, 54321u}) {
    SCOPED_TRACE(testing::Message() << "n = " << n);
    const Sample s = drawSample(n);
    const double* x = s.x.data();
    const double* y = s.y.data();
    const double* w = s.w.data();
    const uint32_t* i = s.indices.data();
    // Must equal the mu that drawSample sets in R, because the known-mean references use R's copy.
    const double mu = 2.9;
    struct Case {
      const char* reference;
      double ours;
    };
    double mean = 0, indexedMean = 0, sumOfWeights = 0, indexedSumOfWeights = 0;
    // The entries of a braced list are evaluated in order, so the variance call has already
    // written mean when the next entry reads it. Moving an output entry ahead of its call would
    // compare the initial 0. The calls with nullptr check that leaving out the optional output
    // does not change the result.
    const Case cases[] = {
        {"mean(x)", ext_computeMean(x, n)},
        {"mean(x[idx])", ext_computeIndexedMean(x, i, n)},
        {"sum((x - mu)^2) / (n - 1)", ext_computeVarianceForKnownMean(x, n, mu)},
        {"sum((x[idx] - mu)^2) / (n - 1)", ext_computeIndexedVarianceForKnownMean(x, i, n, mu)},
        {"var(x)", ext_computeVariance(x, n, &mean)},
        {"mean(x)", mean},
        {"var(x)", ext_computeVariance(x, n, nullptr)},
        {"var(x[idx])", ext_computeIndexedVariance(x, i, n, &indexedMean)},
        {"mean(x[idx])", indexedMean},
        {"var(x[idx])", ext_computeIndexedVariance(x, i, n, nullptr)},
        {"weighted.mean(x, w)", ext_computeWeightedMean(x, n, w, &sumOfWeights)},
        {"sum(w)", sumOfWeights},
        {"weighted.mean(x, w)", ext_computeWeightedMean(x, n, w, nullptr)},
        {"weighted.mean(x[idx], w[idx])",
         ext_computeIndexedWeightedMean(x, i, n, w, &indexedSumOfWeights)},
        {"sum(w[idx])", indexedSumOfWeights},
        {"sum(w * (x - mu)^2) / (n - 1)", ext_computeWeightedVarianceForKnownMean(x, n, w, mu)},
        {"sum(w[idx] * (x[idx] - mu)^2) / (n - 1)",
         ext_computeIndexedWeightedVarianceForKnownMean(x, i, n, w, mu)},
        {"sum((x - y)^2)", ext_computeSumOfSquaredResiduals(x, n, y)},
        {"sum(w * (x - y)^2)", ext_computeWeightedSumOfSquaredResiduals(x, n, w, y)},
    };
    for (const Case& c : cases) expectAgrees(c.ours, harness::doubleR(c.reference), c.reference);
  }
}

TEST(Statistics, DegenerateInputs) {
  const double one[] = {4.5};
  const double weight[] = {2.0}, zeroWeight[] = {0.0};
  const uint32_t first[] = {0};
  // A NaN known mean must not touch the data, so none is passed.
  const double* noData = nullptr;
  // Starting at -1, which no case expects, shows that the function really writes the output,
  // including the 0.0 required for n = 0.
  double mean = -1, indexedMean = -1, sumOfWeights = -1, indexedSumOfWeights = -1;
  double mean1 = -1, indexedMean1 = -1, sumOfWeights1 = -1;
  struct Case {
    const char* what;
    double ours, expected;
  };
  // For n = 0 means and sums are 0 while variances are NaN. For n = 1 every variance is 0, also
  // around a known mean: (4.5 - 1)^2 / 0 would be infinite, so the length has to be decided before
  // the division. Each output entry again depends on standing after the call that fills it.
  const Case cases[] = {
      {"mean, n = 0", ext_computeMean(one, 0), 0.0},
      {"indexed mean, n = 0", ext_computeIndexedMean(one, first, 0), 0.0},
      {"known-mean variance, n = 0", ext_computeVarianceForKnownMean(one, 0, 1.0), notANumber},
      {"indexed known-mean variance, n = 0",
       ext_computeIndexedVarianceForKnownMean(one, first, 0, 1.0), notANumber},
      {"variance, n = 0", ext_computeVariance(one, 0, &mean), notANumber},
      {"its mean", mean, 0.0},
      {"indexed variance, n = 0", ext_computeIndexedVariance(one, first, 0, &indexedMean),
       notANumber},
      {"its mean", indexedMean, 0.0},
      {"weighted mean, n = 0", ext_computeWeightedMean(one, 0, weight, &sumOfWeights), 0.0},
      {"its weight total", sumOfWeights, 0.0},
      {"indexed weighted mean, n = 0",
       ext_computeIndexedWeightedMean(one, first, 0, weight, &indexedSumOfWeights), 0.0},
      {"its weight total", indexedSumOfWeights, 0.0},
      {"weighted known-mean variance, n = 0",
       ext_computeWeightedVarianceForKnownMean(one, 0, weight, 1.0), notANumber},
      {"residuals, n = 0", ext_computeSumOfSquaredResiduals(one, 0, one), 0.0},
      {"weighted residuals, n = 0", ext_computeWeightedSumOfSquaredResiduals(one, 0, weight, one),
       0.0},

      {"mean, n = 1", ext_computeMean(one, 1), 4.5},
      {"indexed mean, n = 1", ext_computeIndexedMean(one, first, 1), 4.5},
      {"known-mean variance, n = 1", ext_computeVarianceForKnownMean(one, 1, 1.0), 0.0},
      {"weighted known-mean variance, n = 1",
       ext_computeIndexedWeightedVarianceForKnownMean(one, first, 1, weight, 1.0), 0.0},
      {"variance, n = 1", ext_computeVariance(one, 1, &mean1), 0.0},
      {"its mean", mean1, 4.5},
      {"indexed variance, n = 1", ext_computeIndexedVariance(one, first, 1, &indexedMean1), 0.0},
      {"its mean", indexedMean1, 4.5},
      {"weighted mean, n = 1", ext_computeWeightedMean(one, 1, weight, &sumOfWeights1), 4.5},
      {"its weight total", sumOfWeights1, 2.0},
      {"weighted mean, zero weights", ext_computeWeightedMean(one, 1, zeroWeight, nullptr),
       notANumber},

      {"known-mean variance, NaN mean", ext_computeVarianceForKnownMean(noData, 1, notANumber),
       notANumber},
      {"known-mean variance, NaN mean, long",
       ext_computeVarianceForKnownMean(noData, 20000, notANumber), notANumber},
      {"indexed known-mean variance, NaN mean",
       ext_computeIndexedVarianceForKnownMean(noData, nullptr, 5, notANumber), notANumber},
      {"weighted known-mean variance, NaN mean",
       ext_computeWeightedVarianceForKnownMean(noData, 5, nullptr, notANumber), notANumber},
      {"indexed weighted known-mean variance, NaN mean",
       ext_computeIndexedWeightedVarianceForKnownMean(noData, nullptr, 20000, nullptr, notANumber),
       notANumber},
      // An infinite mean is not rejected.
      {"known-mean variance, infinite mean", ext_computeVarianceForKnownMean(one, 1, infinity),
       0.0},
  };
  for (const Case& c : cases) {
    // Uses sameValue because EXPECT_EQ would fail for the many cases that expect NaN.
    EXPECT_TRUE(sameValue(c.ours, c.expected)) << c.what << ": " << c.ours << " not " << c.expected;
  }
}

TEST(Statistics, SmallWorkedExamples) {
  const double x[] = {1, 5, 9};
  // Selects 9 and then 1: their mean is 5, and the variance around 5 is (16 + 16) / (2 - 1) = 32.
  // The unselected 5 must not take part.
  const uint32_t indices[] = {2, 0};
  EXPECT_EQ(ext_computeIndexedMean(x, indices, 2), 5.0);
  EXPECT_EQ(ext_computeIndexedVarianceForKnownMean(x, indices, 2, 5.0), 32.0);
  // The weighted variance divides by the number of values minus one, not by a
  // function of the weights.
  const double pair[] = {1, 3}, weights[] = {2, 2};
  // The weighted squares are 2 * 1 + 2 * 1 = 4, divided by 2 - 1. Dividing by the weight total
  // minus one would give 4 / 3 instead.
  EXPECT_EQ(ext_computeWeightedVarianceForKnownMean(pair, 2, weights, 2.0), 4.0);
}

TEST(Statistics, DirectSumsTakeTheRemainderFirstThenGroupsOfFive) {
  // Added one by one, each 1 would vanish next to 1e16; summed as a group of
  // five first, they survive.
  const double x[] = {1e16, 1, 1, 1, 1, 1};
  // Six values leave a remainder of one, so 1e16 is taken alone and the five ones form a group.
  // Doubles near 1e16 are 2 apart: adding 1 rounds back to 1e16, while adding 5 gives 1e16 + 4.
  const double groupFirst = 1e16 + ((((1.0 + 1.0) + 1.0) + 1.0) + 1.0);
  // Guards the test itself: if both orders gave the same sum, the checks below could not tell them
  // apart.
  ASSERT_NE(groupFirst, 1e16 + 1.0 + 1.0 + 1.0 + 1.0 + 1.0);
  EXPECT_EQ(ext_computeMean(x, 6), groupFirst / 6);
  // The squared differences are 1e16 and five ones, the same terms as above, so the residual sum
  // must follow the same order.
  const double zeros[6] = {0}, roots[] = {1e8, 1, 1, 1, 1, 1};
  EXPECT_EQ(ext_computeSumOfSquaredResiduals(zeros, 6, roots), groupFirst);
}

// Sums of these values overflow, in the direct formulations (up to 10000
// values) and in the running ones (beyond): both must still give the
// statistic, which is representable.
TEST(Statistics, SumsThatOverflowOnEitherSideOfTheSwitchStillGiveTheStatistic) {
  struct Case {
    const char* what;
    std::function<double(uint32_t)> compute;
    std::function<double(uint32_t)> expected;
  };
  // 10000 * 1e305 is 1e309, above the largest double of about 1.8e308, and so is 10000 * (1e153)^2
  // = 1e310. For 1e200 the square alone overflows. The vectors are static so that the lambdas
  // below can use them without a capture.
  static const std::vector<double> huge(10001, 1e305), big(10001, 1e153), ones(10001, 1.0),
      vast(10001, 1e200);
  static std::vector<uint32_t> identity(10001);
  for (uint32_t k = 0; k < identity.size(); ++k) identity[k] = k;
  // Makes an expected-value function that ignores n, for statistics that are the same at both
  // lengths. The known-mean variance is the exception, as its factor n / (n - 1) depends on the
  // length.
  const auto constant = [](double value) { return [value](uint32_t) { return value; }; };
  const Case cases[] = {
      {"mean", [](uint32_t n) { return ext_computeMean(huge.data(), n); }, constant(1e305)},
      {"indexed mean",
       [](uint32_t n) { return ext_computeIndexedMean(huge.data(), identity.data(), n); },
       constant(1e305)},
      {"weighted mean",
       [](uint32_t n) { return ext_computeWeightedMean(huge.data(), n, ones.data(), nullptr); },
       constant(1e305)},
      {"variance", [](uint32_t n) { return ext_computeVariance(vast.data(), n, nullptr); },
       constant(0.0)},
      {"indexed variance",
       [](uint32_t n) {
         return ext_computeIndexedVariance(vast.data(), identity.data(), n, nullptr);
       },
       constant(0.0)},
      {"known-mean variance",
       [](uint32_t n) { return ext_computeVarianceForKnownMean(big.data(), n, 0.0); },
       [](uint32_t n) { return 1e306 * (n / (n - 1.0)); }},
  };
  for (const Case& c : cases) {
    for (uint32_t n : {10000u, 10001u}) {
      // The tolerance has no floor, so the two variance cases, whose expected value is 0, must
      // give exactly 0.
      EXPECT_NEAR(c.compute(n), c.expected(n), 1e-12 * std::fabs(c.expected(n)))
          << c.what << ", n = " << n;
    }
  }
}

// R computes these in long double; ours must agree wherever the result is a
// double, and give infinity where it is not.
TEST(Statistics, ExtremeValuesAgreeWithR) {
  harness::runR(
      "big <- rep(c(1.5e308, 1.7e308), 2500); spread <- seq(1, 3, length.out = 5000) * 1e150;"
      " wide <- rep(c(-1e300, 1e300), 10)");
  const std::vector<double> big = harness::doublesR("big");
  // These values lie around 1e150, so their squares are already near 1e300 and the variance itself
  // is still a double.
  const std::vector<double> spread = harness::doublesR("spread");
  // The deviations are 1e300 and their squares 1e600, so this variance is beyond a double and R
  // returns infinity; it is the case for the first branch of the loop below.
  const std::vector<double> wide = harness::doublesR("wide");
  // Equal values of 1e308 overflow a plain sum at the second addition. The two lengths, 20000 and
  // 5000, put the mean on either side of the switch at 10000.
  const std::vector<double> tops(20000, 1e308), fives(5000, 1e308), constant(5000, 1e200);
  // Each product of weight and value would be 1e616, so here the terms overflow and not just their
  // sum.
  const std::vector<double> weights(5000, 1e308);
  double mean = 0;
  struct Case {
    const char* reference;
    double ours;
  };
  // As in the earlier tables, the entry for mean has to follow the variance call that writes it.
  const Case cases[] = {
      {"mean(rep(1e308, 20000))", ext_computeMean(tops.data(), 20000)},
      {"mean(rep(1e308, 5000))", ext_computeMean(fives.data(), 5000)},
      {"var(rep(1e200, 5000))", ext_computeVariance(constant.data(), 5000, &mean)},
      {"1e200", mean},
      {"mean(big)", ext_computeMean(big.data(), 5000)},
      {"var(spread)", ext_computeVariance(spread.data(), 5000, nullptr)},
      {"var(wide)", ext_computeVariance(wide.data(), 20, nullptr)},
      // R's weighted.mean sums in double and overflows; the mean is 1e308.
      {"mean(rep(1e308, 5000))",
       ext_computeWeightedMean(fives.data(), 5000, weights.data(), nullptr)},
  };
  for (const Case& c : cases) {
    const double reference = harness::doubleR(c.reference);
    // An infinite reference needs an exact comparison: the difference of two infinities is NaN,
    // and a tolerance derived from infinity would be infinite too.
    if (std::isinf(reference)) {
      EXPECT_EQ(c.ours, reference) << c.reference;
    } else {
      EXPECT_NEAR(c.ours, reference, 1e-12 * std::fabs(reference)) << c.reference;
    }
  }
}

// A NaN or infinite input is refused with NaN and errno EINVAL, a null array
// with EFAULT, by every statistic and on either side of the switch.
TEST(Statistics, NonFiniteInputsAndNullArraysAreRefused) {
  for (uint32_t n : {7u, 10005u}) {
    for (double bad : {notANumber, infinity, -infinity}) {
      std::vector<double> x(n, 1.0), w(n, 1.0), y(n, 2.0);
      std::vector<uint32_t> indices(n);
      for (uint32_t k = 0; k < n; ++k) indices[k] = k;
      double mean = 0, sumOfWeights = 0;
      // Puts the bad value in the middle (index 3 of 7, or 5002 of 10005), runs the call and
      // restores the input, so every case starts from clean arrays. errno is cleared first because
      // a successful call need not reset it, and it is copied before other code can change it.
      const auto refusedFor = [&](std::vector<double>& input,
                                  const std::function<double()>& compute) {
        const double saved = input[n / 2];
        input[n / 2] = bad;
        errno = 0;
        const double result = compute();
        const int code = errno;
        input[n / 2] = saved;
        return std::isnan(result) && code == EINVAL;
      };
      // The computation is stored as a function and not as a result, unlike in the earlier tables,
      // because it must run after refusedFor has planted the bad value in the vector that input
      // points to.
      struct Case {
        const char* what;
        std::vector<double>* input;
        std::function<double()> compute;
      };
      const Case cases[] = {
          {"mean", &x, [&] { return ext_computeMean(x.data(), n); }},
          {"indexed mean", &x, [&] { return ext_computeIndexedMean(x.data(), indices.data(), n); }},
          {"variance", &x, [&] { return ext_computeVariance(x.data(), n, &mean); }},
          {"indexed variance", &x,
           [&] { return ext_computeIndexedVariance(x.data(), indices.data(), n, nullptr); }},
          {"known-mean variance", &x,
           [&] { return ext_computeVarianceForKnownMean(x.data(), n, 1.0); }},
          {"weighted mean, values", &x,
           [&] { return ext_computeWeightedMean(x.data(), n, w.data(), &sumOfWeights); }},
          {"weighted mean, weights", &w,
           [&] { return ext_computeWeightedMean(x.data(), n, w.data(), nullptr); }},
          {"weighted known-mean variance, weights", &w,
           [&] { return ext_computeWeightedVarianceForKnownMean(x.data(), n, w.data(), 1.0); }},
          {"residuals", &y,
           [&] { return ext_computeSumOfSquaredResiduals(x.data(), n, y.data()); }},
          {"weighted residuals", &w,
           [&] {
             return ext_computeWeightedSumOfSquaredResiduals(x.data(), n, w.data(), y.data());
           }},
      };
      for (const Case& c : cases) {
        EXPECT_TRUE(refusedFor(*c.input, c.compute)) << c.what << ", n = " << n << ", " << bad;
      }
      errno = 0;
      // With these lengths an infinite known mean is refused like a NaN one, whereas
      // DegenerateInputs expects 0 for an infinite mean and a single value.
      EXPECT_TRUE(std::isnan(ext_computeVarianceForKnownMean(x.data(), n, bad)));
      EXPECT_EQ(errno, EINVAL) << "known mean " << bad;
    }
  }

  const std::vector<double> x(5, 1.0);
  const uint32_t indices[5] = {0, 1, 2, 3, 4};
  // Each call has one required array missing and a length of 5. The trailing nullptr of the
  // variance and weighted mean calls is the optional output, which may be left out and is not what
  // causes the refusal.
  const std::function<double()> nullCalls[] = {
      [] { return ext_computeMean(nullptr, 5); },
      [&] { return ext_computeIndexedMean(x.data(), nullptr, 5); },
      [] { return ext_computeVariance(nullptr, 5, nullptr); },
      [&] { return ext_computeWeightedMean(x.data(), 5, nullptr, nullptr); },
      [&] {
        return ext_computeIndexedWeightedVarianceForKnownMean(x.data(), indices, 5, nullptr, 1.0);
      },
      [&] { return ext_computeSumOfSquaredResiduals(x.data(), 5, nullptr); },
  };
  for (std::size_t k = 0; k < sizeof nullCalls / sizeof nullCalls[0]; ++k) {
    // Cleared before each call, so that an EFAULT left by the previous case cannot satisfy the
    // check for this one.
    errno = 0;
    EXPECT_TRUE(std::isnan(nullCalls[k]())) << "case " << k;
    EXPECT_EQ(errno, EFAULT) << "case " << k;
  }
}
