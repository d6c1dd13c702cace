// The standard-normal kinds against R's rnorm().

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ext_rng.h>

#include "harness.h"
#include <wendle_normal_quantile.h>
#include "test_rng_support.h"

using namespace rngtest;

namespace {

class RngNormal : public RStateTest {};

TEST_F(RngNormal, ImportedStateDrawsWhatRnormDraws) {
  // Long enough to reach every region of Kinderman-Ramage and every centre
  // interval and the first tail intervals of Ahrens-Dieter many times.
  constexpr int numDraws = 20000;
  const NamedKind normalKinds[] = {
      {"Buggy Kinderman-Ramage", EXT_RNG_STANDARD_NORMAL_BUGGY_KINDERMAN_RAMAGE},
      {"Ahrens-Dieter", EXT_RNG_STANDARD_NORMAL_AHRENS_DIETER},
      {"Box-Muller", EXT_RNG_STANDARD_NORMAL_BOX_MULLER},
      {"Inversion", EXT_RNG_STANDARD_NORMAL_INVERSION},
      {"Kinderman-Ramage", EXT_RNG_STANDARD_NORMAL_KINDERMAN_RAMAGE}};
  for (const char* uniformKind : {"Mersenne-Twister", "Wichmann-Hill"}) {
    for (const NamedKind& kind : normalKinds) {
      SCOPED_TRACE(std::string(uniformKind) + ", " + kind.name);
      Generator generator = importAfterR(std::string("suppressWarnings(RNGkind('") + uniformKind +
                                         "', '" + kind.name + "')); set.seed(314)");
      ASSERT_NE(generator, nullptr);
      EXPECT_EQ(generator->standardNormalType, kind.kind);
      std::vector<double> ours =
          drawsOf(numDraws, [&] { return ext_rng_simulateStandardNormal(generator.get()); });
      EXPECT_TRUE(sameStream(harness::doublesR("rnorm(" + std::to_string(numDraws) + ")"), ours));
    }
  }
}

TEST(RngBoxMuller, DrawsInPairsAndDeliversASetDeviateFirst) {
  ScriptedUniforms scripted({0.125, 0.5});
  ext_rng_setStandardNormalAlgorithm(scripted.get(), EXT_RNG_STANDARD_NORMAL_BOX_MULLER, nullptr);
  double r = std::sqrt(-2.0 * std::log(0.5)) + 2.2250738585072014e-307;
  double theta = 6.283185307179586 * 0.125;
  EXPECT_DOUBLE_EQ(ext_rng_simulateStandardNormal(scripted.get()), r * std::cos(theta));
  EXPECT_EQ(scripted.drawn(), 2u);
  EXPECT_DOUBLE_EQ(ext_rng_simulateStandardNormal(scripted.get()), r * std::sin(theta));
  EXPECT_EQ(scripted.drawn(), 2u);

  double preset = -1.25;
  ext_rng_setStandardNormalAlgorithm(scripted.get(), EXT_RNG_STANDARD_NORMAL_BOX_MULLER, &preset);
  EXPECT_EQ(ext_rng_simulateStandardNormal(scripted.get()), -1.25);
  EXPECT_EQ(scripted.drawn(), 2u);
  preset = 0.0;
  ext_rng_setStandardNormalAlgorithm(scripted.get(), EXT_RNG_STANDARD_NORMAL_BOX_MULLER, &preset);
  ext_rng_simulateStandardNormal(scripted.get());
  EXPECT_EQ(scripted.drawn(), 4u);
}

TEST(RngInversion, ExtremeUniformsGiveFiniteDeviates) {
  // The fixup's extremes in both positions: the probability handed to the
  // quantile function never reaches 0 or 1.
  const double lowest = 0.0, highest = 1.0;
  for (double first : {lowest, highest}) {
    for (double second : {lowest, highest}) {
      ScriptedUniforms scripted({first, second});
      double z = ext_rng_simulateStandardNormal(scripted.get());
      EXPECT_TRUE(std::isfinite(z)) << first << ", " << second;
      EXPECT_EQ(z > 0, first == highest);
    }
  }
}

TEST(RngAhrensDieter, DeepestTailStaysFinite) {
  // First uniforms this close to 1/2 or 0 walk off the end of the tail table.
  for (double first : {std::nextafter(0.5, 1.0), 1e-300}) {
    ScriptedUniforms scripted({first});
    ext_rng_setStandardNormalAlgorithm(scripted.get(), EXT_RNG_STANDARD_NORMAL_AHRENS_DIETER,
                                       nullptr);
    double z = ext_rng_simulateStandardNormal(scripted.get());
    EXPECT_TRUE(std::isfinite(z));
    EXPECT_GT(std::fabs(z), 6.0);
  }
}

TEST(RngNormalKinds, InvalidKindRaisesItsErrorAndLargerKindsGiveNaN) {
  ScriptedUniforms scripted({});
  scripted.get()->standardNormalType = EXT_RNG_STANDARD_NORMAL_INVALID;
  EXPECT_EQ(harness::rErrorOf([&] { ext_rng_simulateStandardNormal(scripted.get()); }),
            "unsupported standard normal generator type");
  scripted.get()->standardNormalType = EXT_RNG_STANDARD_NORMAL_INVALID + 1;
  EXPECT_TRUE(std::isnan(ext_rng_simulateStandardNormal(scripted.get())));
}

// The quantile function of the vector draws, one value at a time and over
// vectors, against R's qnorm(): at both regions' edges, across the tails down
// to the smallest normal double, and at random points spread over the
// logarithm of the tail probability.
TEST(RngNormalQuantile, IsWithinAFewUnitsInTheLastPlaceOfRsQnorm) {
  harness::runR(
      "set.seed(3); edge <- c(0.075, 0.925, 0.5 - 0.425, 0.5 + 0.425, exp(-25), 1 - exp(-25));"
      "near <- c(edge, edge * (1 + 2^-52), edge * (1 - 2^-52));"
      "tail <- 10^-(1:307); tail <- c(tail, 2.2250738585072014e-308);"
      "spread <- exp(-runif(20000, 0, 700)); central <- runif(20000);"
      "probabilities <- c(near, 0.5, tail, 1 - tail[tail > 1e-16], spread,"
      "                   1 - spread[spread > 1e-16], central);"
      "probabilities <- probabilities[probabilities > 0 & probabilities < 1];"
      "quantiles <- qnorm(probabilities)");
  const std::vector<double> p = harness::doublesR("probabilities");
  const std::vector<double> expected = harness::doublesR("quantiles");
  std::vector<double> vector(p.size());
  wendle::standardNormalQuantiles(p.data(), vector.data(), p.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    const double scalar = wendle::standardNormalQuantile(p[i]);
    ASSERT_EQ(vector[i], scalar) << p[i];
    // The relative error, and an absolute one where qnorm crosses 0.
    ASSERT_LE(std::fabs(scalar - expected[i]), 1e-14 * std::max(1.0, std::fabs(expected[i])))
        << "p = " << p[i];
  }
  // An odd length ends with the scalar path; in place is allowed.
  std::vector<double> inPlace(p.begin(), p.begin() + 7);
  wendle::standardNormalQuantiles(inPlace.data(), inPlace.data(), inPlace.size());
  EXPECT_TRUE(sameStream(std::vector<double>(vector.begin(), vector.begin() + 7), inPlace));
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(wendle::standardNormalQuantile(0.0), -inf);
  EXPECT_EQ(wendle::standardNormalQuantile(1.0), inf);
  for (double outside : {-0.1, 1.1, std::nan("")})
    EXPECT_TRUE(std::isnan(wendle::standardNormalQuantile(outside))) << outside;
}

}  // namespace
