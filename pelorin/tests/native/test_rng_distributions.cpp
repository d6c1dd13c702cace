// Exponential, gamma, discrete, integer-range and truncated-normal draws.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ext_rng.h>

#include "harness.h"
#include "test_rng_support.h"

using namespace rngtest;

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Two generators made here from one seed run through the same stream, which the truncated-normal
// tests use to compare two ways of drawing.
Generator seededTwister(std::uint32_t seed) {
  Generator generator(ext_rng_create(EXT_RNG_ALGORITHM_MERSENNE_TWISTER, nullptr));
  ext_rng_setSeed(generator.get(), seed);
  return generator;
}

// ---- exponential and gamma against R -----------------------------------------------------

class RngGammaAgainstR : public RStateTest {};

TEST_F(RngGammaAgainstR, SameStreamGivesRexpAndRgamma) {
  struct Case {
    const char* shape;  // null: an exponential draw
    const char* scale;
    const char* normalKind;
  };
  // Shapes below 1 (GS), exactly 1, and inside and on the bounds of the three
  // bands of GD; the normal kind feeds GD's first step. The streams are long
  // enough for GD's double-exponential fallback to run hundreds of times, and
  // the scales are not powers of two, so that the order in which the scale
  // enters a product shows in the last bit.
  const Case cases[] = {
      {nullptr, "2", "Inversion"},         {nullptr, "0.37", "Ahrens-Dieter"},
      {"0.25", "1.3", "Inversion"},        {"0.999", "2", "Inversion"},
      {"1", "0.37", "Inversion"},          {"2.5", "1.7", "Inversion"},
      {"3.686", "0.37", "Inversion"},      {"3.6861", "3", "Inversion"},
      {"7", "0.37", "Inversion"},          {"13.022", "1.7", "Inversion"},
      {"13.0221", "3", "Inversion"},       {"40", "0.37", "Inversion"},
      {"1000", "1.7", "Inversion"},        {"5", "0.37", "Box-Muller"},
      {"2.5", "0.37", "Kinderman-Ramage"},
  };
  constexpr int numDraws = 50000;
  for (const Case& c : cases) {
    // R's rexp takes a rate and the native function a scale, hence 1 / scale. Shape and scale are
    // kept as text so that the R call and std::stod start from the same digits.
    std::string call =
        c.shape == nullptr
            ? std::string("rexp(") + std::to_string(numDraws) + ", rate = 1 / " + c.scale + ")"
            : std::string("rgamma(") + std::to_string(numDraws) + ", shape = " + c.shape +
                  ", scale = " + c.scale + ")";
    SCOPED_TRACE(call + " with " + c.normalKind);
    // The import gives a native generator that starts where R's own stream stands after set.seed.
    // The native draws below must leave R's state alone, because R makes its draws from that same
    // point afterwards.
    Generator generator =
        importAfterR(std::string("RNGkind('default', '") + c.normalKind + "'); set.seed(2718)");
    ASSERT_NE(generator, nullptr);
    double scale = std::stod(c.scale);
    std::vector<double> ours = drawsOf(numDraws, [&] {
      return c.shape == nullptr ? ext_rng_simulateExponential(generator.get(), scale)
                                : ext_rng_simulateGamma(generator.get(), std::stod(c.shape), scale);
    });
    EXPECT_TRUE(sameStream(harness::doublesR(call), ours));
  }
}

TEST_F(RngGammaAgainstR, AlternatingShapesGiveTheSameValuesAsRecyclingShapes) {
  Generator generator = importAfterR("RNGkind('default', 'default'); set.seed(11)");
  ASSERT_NE(generator, nullptr);
  // The counter starts at 0, so even draws take shape 2.5 and odd ones 20, the order in which R
  // recycles c(2.5, 20). As the shape changes on every call, constants cached for the previous
  // shape would be wrong for the next draw and break the match.
  int i = 0;
  std::vector<double> ours = drawsOf(
      400, [&] { return ext_rng_simulateGamma(generator.get(), i++ % 2 ? 20.0 : 2.5, 1.0); });
  EXPECT_TRUE(sameStream(harness::doublesR("rgamma(400, shape = c(2.5, 20), scale = 1)"), ours));
}

TEST(RngGammaArguments, InvalidArgumentsGiveZeroOrNaNWithoutDrawing) {
  struct Case {
    bool exponential;  // else gamma
    double shape, scale, result;
  };
  // A scale of zero gives 0 even when the shape is NaN, while a NaN shape with scale 1 gives NaN,
  // so the zero scale has to be decided first. A zero shape also gives 0, but negative and
  // infinite arguments give NaN.
  const Case cases[] = {
      {true, 0, 0.0, 0.0},    {true, 0, -1.0, nan},    {true, 0, inf, nan},
      {true, 0, nan, nan},    {false, 2.0, 0.0, 0.0},  {false, nan, 0.0, 0.0},
      {false, 0.0, 1.0, 0.0}, {false, -1.0, 1.0, nan}, {false, inf, 1.0, nan},
      {false, 1.0, inf, nan}, {false, 1.0, -2.0, nan}, {false, nan, 1.0, nan},
  };
  for (const Case& c : cases) {
    // The script holds no uniforms, and drawn() must still be 0 after the call: a rejected
    // argument may not advance the stream.
    ScriptedUniforms scripted({});
    double value = c.exponential ? ext_rng_simulateExponential(scripted.get(), c.scale)
                                 : ext_rng_simulateGamma(scripted.get(), c.shape, c.scale);
    SCOPED_TRACE(std::string(c.exponential ? "exponential" : "gamma") + " shape " +
                 std::to_string(c.shape) + " scale " + std::to_string(c.scale));
    // NaN compares unequal to itself, so EXPECT_EQ could not confirm an expected NaN.
    if (std::isnan(c.result))
      EXPECT_TRUE(std::isnan(value)) << value;
    else
      EXPECT_EQ(value, c.result);
    EXPECT_EQ(scripted.drawn(), 0u);
  }
}

// ---- discrete and integer ranges ---------------------------------------------------------

TEST(RngDiscrete, FirstPartialSumNotBelowTheUniform) {
  // The partial sums of three are 0.2, 0.5 and 1. A uniform of 0.35 passes 0.2 and stops at 0.5,
  // giving index 1, and 0.5 itself still gives index 1 because equality is enough. The sums of two
  // end at 0.5, so 0.7 finds no entry and gives UINT32_MAX.
  const std::vector<double> three = {0.2, 0.3, 0.5}, two = {0.2, 0.3};
  struct Case {
    const std::vector<double>* p;
    double u;
    std::uint32_t index;
  };
  const Case cases[] = {{&three, 0.1, 0},       {&three, 0.2, 0},  {&three, 0.35, 1},
                        {&three, 0.5, 1},       {&three, 0.51, 2}, {&three, 0.999, 2},
                        {&two, 0.7, UINT32_MAX}};
  for (const Case& c : cases) {
    ScriptedUniforms scripted({c.u});
    EXPECT_EQ(ext_rng_drawFromDiscreteDistribution(scripted.get(), c.p->data(),
                                                   static_cast<std::uint32_t>(c.p->size())),
              c.index)
        << c.u;
  }
  // With a length of zero there is nothing to choose from: the result is again UINT32_MAX, and no
  // uniform is used up.
  ScriptedUniforms scripted({});
  EXPECT_EQ(ext_rng_drawFromDiscreteDistribution(scripted.get(), three.data(), 0), UINT32_MAX);
  EXPECT_EQ(scripted.drawn(), 0u);
}

// Pearson's test of counts against expected probabilities, through R.
double chiSquaredPValue(const std::vector<double>& counts, const std::vector<double>& p) {
  // The raw counts go to R, not frequencies, because the statistic depends on the sample size. The
  // probabilities must sum to 1, or chisq.test stops with an error.
  harness::assignR("observedCounts", counts);
  harness::assignR("expectedProbabilities", p);
  return harness::doubleR("chisq.test(observedCounts, p = expectedProbabilities)$p.value");
}

TEST(RngDiscrete, FrequenciesFollowTheProbabilities) {
  // The fixed seed makes the p-value the same on each run, so the 0.001 threshold does not fail
  // now and then by chance.
  Generator generator = seededTwister(17);
  const std::vector<double> p = {0.1, 0.25, 0.05, 0.6};
  std::vector<double> counts(p.size(), 0.0);
  for (int i = 0; i < 20000; ++i)
    counts[ext_rng_drawFromDiscreteDistribution(generator.get(), p.data(), 4)] += 1;
  EXPECT_GT(chiSquaredPValue(counts, p), 0.001);
}

TEST(RngIntegerRange, EndsOrderAndOneDrawPerCall) {
  struct Case {
    std::int64_t a, b;
    double u;
    std::int64_t result;
  };
  // The smaller end can be drawn and the larger cannot, whichever comes first: 3 plus the whole
  // part of 4 * 0.999999 is 6. Equal ends return that value but still use one uniform. The full
  // signed range has a width that no int64_t holds; half of it, 2^63, added to INT64_MIN gives 0.
  const Case cases[] = {{5, 5, 0.7, 5},
                        {3, 7, 0.0, 3},
                        {7, 3, 0.0, 3},
                        {3, 7, 0.999999, 6},
                        {7, 3, 0.999999, 6},
                        {-4, 4, 0.5, 0},
                        {INT64_MIN, INT64_MAX, 0.5, 0}};
  for (const Case& c : cases) {
    ScriptedUniforms scripted({c.u});
    EXPECT_EQ(ext_rng_simulateIntegerUniformInRange(scripted.get(), c.a, c.b), c.result)
        << c.a << ".." << c.b << " at " << c.u;
    EXPECT_EQ(scripted.drawn(), 1u);
  }

  struct UnsignedCase {
    std::uint64_t a, b;
    double u;
    std::uint64_t result;
  };
  // Swapped ends work here too: 2 plus the whole part of 8 * 0.999999 is 9. Over the full range
  // the width acts as 2^64, so 0.75 gives 0xC000000000000000. The largest double below 1 is 1 -
  // 2^-53, which gives 2^64 - 2048, that is UINT64_MAX - 2047.
  const UnsignedCase unsignedCases[] = {
      {9, 9, 0.3, 9},
      {10, 2, 0.999999, 9},
      {0, UINT64_MAX, 0.75, 0xC000000000000000u},
      {0, UINT64_MAX, std::nextafter(1.0, 0.0), UINT64_MAX - 2047},
  };
  for (const UnsignedCase& c : unsignedCases) {
    ScriptedUniforms scripted({c.u});
    EXPECT_EQ(ext_rng_simulateUnsignedIntegerUniformInRange(scripted.get(), c.a, c.b), c.result)
        << c.a << ".." << c.b << " at " << c.u;
  }
}

TEST(RngIntegerRange, ValuesAreUniformBelowTheUpperEnd) {
  Generator generator = seededTwister(23);
  std::vector<double> counts(4, 0.0), unsignedCounts(4, 0.0);
  bool negative = false, positive = false;
  for (int i = 0; i < 8000; ++i) {
    // The ends are passed in descending order, yet the values must lie in 3 to 6. The assertions
    // come before the counting because value - 3 is used as an index into four counters.
    std::int64_t value = ext_rng_simulateIntegerUniformInRange(generator.get(), 7, 3);
    ASSERT_GE(value, 3);
    ASSERT_LE(value, 6);
    counts[value - 3] += 1;
    std::uint64_t u = ext_rng_simulateUnsignedIntegerUniformInRange(generator.get(), 100, 104);
    ASSERT_GE(u, 100u);
    ASSERT_LE(u, 103u);
    unsignedCounts[u - 100] += 1;
    // The width of this range overflows signed arithmetic. Seeing both signs among the draws shows
    // that they are not confined to one half.
    std::int64_t wide =
        ext_rng_simulateIntegerUniformInRange(generator.get(), INT64_MIN, INT64_MAX);
    negative = negative || wide < 0;
    positive = positive || wide > 0;
  }
  EXPECT_GT(chiSquaredPValue(counts, {0.25, 0.25, 0.25, 0.25}), 0.001);
  EXPECT_GT(chiSquaredPValue(unsignedCounts, {0.25, 0.25, 0.25, 0.25}), 0.001);
  EXPECT_TRUE(negative && positive);
}

// ---- truncated normals ------------------------------------------------------------------------

TEST(RngTruncatedNormal, DrawsFollowTheTruncatedDistribution) {
  // Every form reduces to a standard normal above a bound c: the Kolmogorov-
  // Smirnov test compares the reduced draws with that distribution, computed
  // from upper-tail logarithms so that it stays exact far out.
  harness::runR(
      "truncatedNormalCdf <- function(q, c) -expm1(pnorm(q, lower.tail = FALSE, log.p = TRUE) -"
      " pnorm(c, lower.tail = FALSE, log.p = TRUE))");
  struct Case {
    const char* form;
    double mean, bound;
  };
  const Case cases[] = {
      {"standard", 0, -1.0}, {"standard", 0, 0.0}, {"standard", 0, 2.5}, {"standard", 0, 8.0},
      {"standard", 0, 40.0}, {"lower", 1.5, 3.0},  {"lower", 2.0, -0.5}, {"upper", 0.7, 0.0},
      {"upper", -9.0, 0.0},  {"vector", 0, -1.0},  {"vector", 0, 0.0},   {"vector", 0, 2.5},
      {"vector", 0, 8.0},    {"vector", 0, 30.0},  {"vector", 0, 40.0},  {"vector", 0, -30.0}};
  // The vector form has a generator of its own, so the number of uniforms it takes does not shift
  // the streams of the scalar cases.
  Generator generator = seededTwister(5), vectorGenerator = seededTwister(6);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.form) + " mean " + std::to_string(c.mean) + " bound " +
                 std::to_string(c.bound));
    std::string form = c.form;
    // Subtracting the mean turns a lower bound of 3 with mean 1.5 into c = 1.5. An upper bound is
    // mirrored: x <= bound is the same as mean - x >= mean - bound, so mean 0.7 with bound 0 gives
    // c = 0.7.
    double reducedBound = form == "lower"   ? c.bound - c.mean
                          : form == "upper" ? c.mean - c.bound
                                            : c.bound;
    std::vector<double> reduced(3000);
    if (form == "vector") {
      // In place, as the probit model draws its latent values.
      std::fill(reduced.begin(), reduced.end(), c.bound);
      ASSERT_EQ(ext_rng_simulateLowerTruncatedStandardNormals(vectorGenerator.get(), reduced.size(),
                                                              reduced.data(), reduced.data()),
                0);
      // The draws have overwritten the bounds in the array, so the check goes back to c.bound.
      for (double z : reduced) ASSERT_TRUE(z >= c.bound && std::isfinite(z)) << z;
    }
    for (double& z : reduced) {
      if (form == "vector") break;  // drawn above
      if (form == "standard") {
        z = ext_rng_simulateLowerTruncatedStandardNormal(generator.get(), c.bound);
        ASSERT_GE(z, c.bound);
      } else if (form == "lower") {
        // The result is checked against the bound before the mean is subtracted, since the
        // subtraction may round and blur a comparison at the bound.
        double x = ext_rng_simulateLowerTruncatedNormalScale1(generator.get(), c.mean, c.bound);
        ASSERT_GE(x, c.bound);
        z = x - c.mean;
      } else {
        double x = ext_rng_simulateUpperTruncatedNormalScale1(generator.get(), c.mean, c.bound);
        ASSERT_LE(x, c.bound);
        z = c.mean - x;
      }
      ASSERT_TRUE(std::isfinite(z));
    }
    harness::assignR("reducedDraws", reduced);
    // std::to_string writes six decimals, which is exact enough for the bounds in this table. A
    // bound with more decimals would be tested against a slightly different distribution.
    double p = harness::doubleR("suppressWarnings(ks.test(reducedDraws, truncatedNormalCdf, " +
                                std::to_string(reducedBound) + ")$p.value)");
    EXPECT_GT(p, 0.001);
  }
}

TEST(RngTruncatedNormal, AVectorTakesTwoUniformsADrawAndKeepsEveryBoundsExtremes) {
  // Both generators start from one seed: one draws truncated normals, the other only uses up
  // uniforms, so equal states show equal consumption.
  Generator drawing = seededTwister(12), counting = seededTwister(12);
  const double big = std::numeric_limits<double>::max();
  std::vector<double> bounds = {-inf, -1e300, -40.0, 0.0, 37.0, 1e6, big, inf, nan};
  std::vector<double> draws(bounds.size());
  // Only the first five bounds, -inf to 37, are drawn here. At two uniforms a draw that is ten,
  // the number the counting generator takes below.
  ASSERT_EQ(
      ext_rng_simulateLowerTruncatedStandardNormals(drawing.get(), 5, bounds.data(), draws.data()),
      0);
  std::vector<double> uniforms(10);
  ext_rng_simulateContinuousUniforms(counting.get(), uniforms.size(), uniforms.data());
  EXPECT_TRUE(ext_rng_seedsAreEqual(drawing.get(), counting.get()));
  ASSERT_EQ(ext_rng_simulateLowerTruncatedStandardNormals(drawing.get(), bounds.size(),
                                                          bounds.data(), draws.data()),
            0);
  // The loop stops before the last three bounds, whose results are checked singly: no finite
  // double lies above the largest one, so its draw must equal it, and infinity and NaN come back
  // as they are.
  for (std::size_t i = 0; i + 3 < bounds.size(); ++i) {
    EXPECT_GE(draws[i], bounds[i]) << bounds[i];
    EXPECT_TRUE(std::isfinite(draws[i])) << bounds[i];
  }
  EXPECT_EQ(draws[6], big);
  EXPECT_EQ(draws[7], inf);
  EXPECT_TRUE(std::isnan(draws[8]));
}

// Handed R's pnorm(-bound) as each tail, the vector draws what it draws
// computing the tails itself, from the same uniforms and with the same
// fallback beyond the quantile's range: the two agree but for the last bits
// of the tails, and leave the generators in one state.
TEST(RngTruncatedNormal, GivenTheirTailsTheVectorDrawsTheSame) {
  harness::runR(
      "set.seed(4); bounds <- c(runif(300, -4, 4), -40, -8, 8, 30, 37, 38, 40, 1e6, Inf, -Inf);"
      "tails <- pnorm(-bounds)");
  std::vector<double> bounds = harness::doublesR("bounds");
  const std::vector<double> tails = harness::doublesR("tails");
  // NaN is appended on this side, to the bounds and to the tails alike, so that it sits last in
  // both. The loop below stops one short of it and back() checks it.
  bounds.push_back(nan);
  std::vector<double> withTails(bounds.size()), computing(bounds.size());
  std::vector<double> allTails = tails;
  allTails.push_back(nan);
  Generator given = seededTwister(31), computed = seededTwister(31);
  ASSERT_EQ(ext_rng_simulateLowerTruncatedStandardNormalsWithTails(
                given.get(), bounds.size(), bounds.data(), allTails.data(), withTails.data()),
            0);
  ASSERT_EQ(ext_rng_simulateLowerTruncatedStandardNormals(computed.get(), bounds.size(),
                                                          bounds.data(), computing.data()),
            0);
  // Equal states mean that both calls took the same number of uniforms, fallback draws included.
  EXPECT_TRUE(ext_rng_seedsAreEqual(given.get(), computed.get()));
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    EXPECT_GE(withTails[i], bounds[i]) << bounds[i];
    // An infinite bound needs an exact comparison, because inf - inf is NaN and EXPECT_NEAR would
    // fail. The bound -Inf gives a finite draw and goes through the other branch.
    if (std::isinf(bounds[i]) && bounds[i] > 0) {
      EXPECT_EQ(withTails[i], inf);
    } else {
      // The tolerance is absolute near zero and relative for large values: 1e-12 for a draw of 0,
      // about 1e-6 for a draw near 1e6.
      EXPECT_NEAR(withTails[i], computing[i], 1e-12 * (1.0 + std::fabs(computing[i]))) << bounds[i];
    }
  }
  EXPECT_TRUE(std::isnan(withTails.back()));
}

TEST(RngTruncatedNormal, ExtremeBoundsEndAndStayAboveTheBound) {
  Generator generator = seededTwister(9);
  // At bounds this large the distance from the bound to a typical draw is lost in rounding, so a
  // draw equal to the bound is accepted, but one below it or an infinite one is not.
  for (double bound : {1e6, 1e200, std::numeric_limits<double>::max()}) {
    double z = ext_rng_simulateLowerTruncatedStandardNormal(generator.get(), bound);
    EXPECT_GE(z, bound);
    EXPECT_TRUE(std::isfinite(z)) << bound;
  }
  EXPECT_EQ(ext_rng_simulateLowerTruncatedStandardNormal(generator.get(), inf), inf);
  EXPECT_EQ(ext_rng_simulateLowerTruncatedStandardNormal(generator.get(), -inf) > -inf, true);
  EXPECT_TRUE(std::isnan(ext_rng_simulateLowerTruncatedStandardNormal(generator.get(), nan)));
  EXPECT_TRUE(std::isnan(ext_rng_simulateLowerTruncatedNormalScale1(generator.get(), nan, 0.0)));
}

}  // namespace
