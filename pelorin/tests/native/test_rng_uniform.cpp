// The uniform draw of every kind against R's runif().

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ext_rng.h>

#include "harness.h"
#include "test_rng_support.h"

using namespace rngtest;

namespace {

// Long enough to cross several Mersenne-Twister blocks (624) and many Knuth
// blocks (100).
constexpr std::size_t streamLength = 2000;

std::vector<double> ourUniforms(ext_rng_t* generator, std::size_t n = streamLength) {
  return drawsOf(n, [&] { return ext_rng_simulateContinuousUniform(generator); });
}

std::string quoted(const char* name) {
  return std::string("\"") + name + "\"";
}

class RngUniform : public RStateTest {};

TEST_F(RngUniform, ImportedStateDrawsWhatRDrawsNext) {
  for (const NamedKind& kind : uniformKindsOfR()) {
    for (int seed : {1, 20260401}) {
      SCOPED_TRACE(std::string(kind.name) + ", seed " + std::to_string(seed));
      // R draws part of a block first, so that a Knuth import has to skip the
      // rest of R's current block.
      Generator generator =
          importAfterR("suppressWarnings(set.seed(" + std::to_string(seed) +
                       ", kind = " + quoted(kind.name) + ")); invisible(runif(30))");
      ASSERT_NE(generator, nullptr);
      EXPECT_EQ(generator->algorithmType, kind.kind);
      if (isKnuth(kind.kind)) harness::runR("invisible(runif(70))");
      EXPECT_TRUE(sameStream(harness::doublesR("runif(" + std::to_string(streamLength) + ")"),
                             ourUniforms(generator.get())));
    }
  }
}

TEST_F(RngUniform, SeedingGivesTheStreamOfSetSeed) {
  for (const NamedKind& kind : uniformKindsOfR()) {
    for (int seed : {0, 1, 12345, -7, 2147483647}) {
      SCOPED_TRACE(std::string(kind.name) + ", seed " + std::to_string(seed));
      Generator generator(ext_rng_create(kind.kind, nullptr));
      ASSERT_NE(generator, nullptr);
      ASSERT_EQ(ext_rng_setSeed(generator.get(), static_cast<std::uint32_t>(seed)), 0);
      harness::runR("suppressWarnings(set.seed(" + std::to_string(seed) +
                    ", kind = " + quoted(kind.name) + "))");
      EXPECT_TRUE(sameStream(harness::doublesR("runif(" + std::to_string(streamLength) + ")"),
                             ourUniforms(generator.get())));
    }
  }
}

TEST_F(RngUniform, UnseededTwisterStartsFromTheFixedSeed4357) {
  // The twister's own initialisation from a seed, written out in R's
  // arithmetic, loaded into R as a used-up block.
  harness::runR(R"(
    RNGkind("Mersenne-Twister")
    lcg <- function(s) (s * 69069 + 1) %% 2^32  # exact: the product stays below 2^53
    s <- 4357; mt <- numeric(624)
    for (i in 1:624) {
      hi <- s - s %% 65536; s <- lcg(s); mt[i] <- hi + s %/% 65536; s <- lcg(s)
    }
    toInt <- function(x) as.integer(ifelse(x >= 2^31, x - 2^32, x))
    .Random.seed <- c(.Random.seed[1], 624L, toInt(mt))
  )");
  Generator generator(ext_rng_create(EXT_RNG_ALGORITHM_MERSENNE_TWISTER, nullptr));
  EXPECT_TRUE(sameStream(harness::doublesR("runif(1300)"), ourUniforms(generator.get(), 1300)));
}

TEST(RngUniformFixup, NoDrawIsEverZeroOrOne) {
  const double lowest = 1.1641532185403984e-10, highest = 0.9999999998835847;
  struct Case {
    double returned, drawn;
  };
  const Case cases[] = {{0.0, lowest}, {-3.0, lowest},   {1.0, highest},    {1.5, highest},
                        {0.25, 0.25},  {1e-300, 1e-300}, {highest, highest}};
  for (const Case& c : cases) {
    ScriptedUniforms scripted({c.returned});
    EXPECT_EQ(ext_rng_simulateContinuousUniform(scripted.get()), c.drawn) << c.returned;
  }
}

TEST(RngUniformFixup, UserFunctionWithoutDataIsCalledWithoutArgument) {
  static int calls = 0;
  double (*noArgument)() = [] { return ++calls * 0.125; };
  ext_rng_userFunction source = {
      reinterpret_cast<double (*)(void*)>(reinterpret_cast<void (*)()>(noArgument)), nullptr};
  Generator generator(ext_rng_create(EXT_RNG_ALGORITHM_USER_UNIFORM, &source));
  EXPECT_EQ(ext_rng_simulateContinuousUniform(generator.get()), 0.125);
  EXPECT_EQ(ext_rng_simulateContinuousUniform(generator.get()), 0.25);
}

TEST(RngUniformKinds, InvalidKindRaisesItsErrorAndLargerKindsGiveNaN) {
  Generator generator(ext_rng_create(EXT_RNG_ALGORITHM_WICHMANN_HILL, nullptr));
  generator->algorithmType = EXT_RNG_ALGORITHM_INVALID;
  EXPECT_EQ(harness::rErrorOf([&] { ext_rng_simulateContinuousUniform(generator.get()); }),
            "ext_rng_simulateContinuousUniform: unimplemented rng kind invalid");
  generator->algorithmType = EXT_RNG_ALGORITHM_INVALID + 1;
  EXPECT_TRUE(std::isnan(ext_rng_simulateContinuousUniform(generator.get())));
  generator->algorithmType = EXT_RNG_ALGORITHM_WICHMANN_HILL;
}

}  // namespace
