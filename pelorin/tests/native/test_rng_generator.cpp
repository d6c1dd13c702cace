// The generator record: creation, normal kinds, seeding, state comparison,
// serialization and the import of R's .Random.seed.

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <R_ext/Random.h>
#include <Rinternals.h>

#include <ext_rng.h>

#include "harness.h"
#include "test_rng_support.h"

using namespace rngtest;

namespace {

// Serves as the function of an ext_rng_userFunction, as a source of uniforms or of normals. It
// reads the double behind data at each call, so that variable must outlive the draws made through
// it.
double constantDraw(void* data) {
  return *static_cast<double*>(data);
}

// Uses EXPECT_EQ because the fatal ASSERT_ macros can only stand in functions that return void. A
// failed seeding is reported and the generator is returned all the same.
Generator seededGenerator(std::uint32_t kind, std::uint32_t seed) {
  Generator generator(ext_rng_create(kind, nullptr));
  EXPECT_EQ(ext_rng_setSeed(generator.get(), seed), 0);
  return generator;
}

TEST(RngCreation, InvalidKindsAreRefused) {
  // Clearing errno first makes sure that the EINVAL read below was set by this call.
  errno = 0;
  EXPECT_EQ(ext_rng_create(EXT_RNG_ALGORITHM_INVALID, nullptr), nullptr);
  EXPECT_EQ(errno, EINVAL);

  struct Case {
    std::uint32_t kind, normalKind;
    int result;
  };
  // ext_rng_createAndSeed has no parameter for a user function, so the user kinds, uniform or
  // normal, are refused just like the invalid ones.
  const Case cases[] = {
      {EXT_RNG_ALGORITHM_INVALID, EXT_RNG_STANDARD_NORMAL_INVERSION, EINVAL},
      {EXT_RNG_ALGORITHM_MERSENNE_TWISTER, EXT_RNG_STANDARD_NORMAL_USER_NORM, EINVAL},
      {EXT_RNG_ALGORITHM_MERSENNE_TWISTER, EXT_RNG_STANDARD_NORMAL_INVALID, EINVAL},
      {EXT_RNG_ALGORITHM_USER_UNIFORM, EXT_RNG_STANDARD_NORMAL_INVERSION, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.normalKind));
    // The pointer starts out non-null so that the null found afterwards must have been written by
    // the failing call. It is only compared, not followed.
    ext_rng_t* generator = reinterpret_cast<ext_rng_t*>(&errno);  // any non-null value
    errno = 0;
    EXPECT_EQ(ext_rng_createAndSeed(&generator, c.kind, c.normalKind), c.result);
    EXPECT_EQ(generator, nullptr);
  }
}

TEST(RngCreation, ClockSeededGeneratorHasTheRequestedKinds) {
  // Normal kind 3 is left out: it is the user-supplied one, which cannot be set up without a
  // function.
  for (std::uint32_t normalKind : {0u, 1u, 2u, 4u, 5u}) {
    ext_rng_t* raw = nullptr;
    ASSERT_EQ(ext_rng_createAndSeed(&raw, EXT_RNG_ALGORITHM_LECUYER_CMRG, normalKind), 0);
    // From here the Generator owns the raw pointer and releases it, also when an assertion ends
    // the test early.
    Generator generator(raw);
    EXPECT_EQ(generator->algorithmType, EXT_RNG_ALGORITHM_LECUYER_CMRG);
    EXPECT_EQ(generator->standardNormalType, normalKind);
    if (normalKind == EXT_RNG_STANDARD_NORMAL_BOX_MULLER) {
      EXPECT_EQ(generator->standardNormalParameters.boxMullerSavedValue, 0.0);
    }
    // The gamma cache is read as nine doubles in a row, the 72 bytes that the serialization tests
    // count. A new generator must start with zeros there, not with constants that seem to belong
    // to an earlier shape.
    const double* gamma = &generator->gammaState.lastShapeStep1;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(gamma[i], 0.0);
    double u = ext_rng_simulateContinuousUniform(generator.get());
    EXPECT_GT(u, 0.0);
    EXPECT_LT(u, 1.0);
  }
}

TEST(RngNormalKindSetting, ResultsAndParameters) {
  Generator generator = seededGenerator(EXT_RNG_ALGORITHM_MERSENNE_TWISTER, 3);
  EXPECT_EQ(ext_rng_setStandardNormalAlgorithm(nullptr, EXT_RNG_STANDARD_NORMAL_INVERSION, nullptr),
            EFAULT);
  EXPECT_EQ(
      ext_rng_setStandardNormalAlgorithm(generator.get(), EXT_RNG_STANDARD_NORMAL_INVALID, nullptr),
      EINVAL);
  EXPECT_EQ(ext_rng_setStandardNormalAlgorithm(generator.get(), EXT_RNG_STANDARD_NORMAL_USER_NORM,
                                               nullptr),
            EINVAL);
  // The refused calls must leave the previous kind in place, which for a newly created twister is
  // inversion.
  EXPECT_EQ(generator->standardNormalType, EXT_RNG_STANDARD_NORMAL_INVERSION);

  // What the last argument points to depends on the kind. For Box-Muller it is the saved second
  // deviate of a pair, and null means that none is saved, stored as 0.
  double saved = 1.5;
  ASSERT_EQ(ext_rng_setStandardNormalAlgorithm(generator.get(), EXT_RNG_STANDARD_NORMAL_BOX_MULLER,
                                               &saved),
            0);
  EXPECT_EQ(generator->standardNormalParameters.boxMullerSavedValue, 1.5);
  ASSERT_EQ(ext_rng_setStandardNormalAlgorithm(generator.get(), EXT_RNG_STANDARD_NORMAL_BOX_MULLER,
                                               nullptr),
            0);
  EXPECT_EQ(generator->standardNormalParameters.boxMullerSavedValue, 0.0);

  double constant = -0.75;
  // For the user kind the argument is a function with its data pointer, and the normal drawn is
  // exactly what that function returns.
  ext_rng_userFunction user = {constantDraw, &constant};
  ASSERT_EQ(
      ext_rng_setStandardNormalAlgorithm(generator.get(), EXT_RNG_STANDARD_NORMAL_USER_NORM, &user),
      0);
  EXPECT_EQ(ext_rng_simulateStandardNormal(generator.get()), -0.75);
}

TEST(RngSeeding, RulesOfTheKinds) {
  EXPECT_EQ(ext_rng_setSeed(nullptr, 1), EFAULT);

  // The user kind cannot be seeded and keeps its function.
  double constant = 0.5;
  // A user generator's state is this pair of pointers itself, so comparing its bytes with source
  // shows whether the refused seeding touched it.
  ext_rng_userFunction source = {constantDraw, &constant};
  Generator user(ext_rng_create(EXT_RNG_ALGORITHM_USER_UNIFORM, &source));
  EXPECT_EQ(ext_rng_setSeed(user.get(), 1), EINVAL);
  EXPECT_EQ(std::memcmp(user->state, &source, sizeof source), 0);

  // Seeding drops a saved Box-Muller deviate but keeps a user normal function.
  Generator boxMuller = seededGenerator(EXT_RNG_ALGORITHM_WICHMANN_HILL, 1);
  double saved = 2.0;
  ext_rng_setStandardNormalAlgorithm(boxMuller.get(), EXT_RNG_STANDARD_NORMAL_BOX_MULLER, &saved);
  // A deviate saved before seeding belongs to the old stream. If it survived, the first normal
  // after seeding would not depend on the new seed.
  ASSERT_EQ(ext_rng_setSeed(boxMuller.get(), 1), 0);
  EXPECT_EQ(boxMuller->standardNormalParameters.boxMullerSavedValue, 0.0);

  Generator userNormal = seededGenerator(EXT_RNG_ALGORITHM_WICHMANN_HILL, 1);
  ext_rng_userFunction normal = {constantDraw, &constant};
  ext_rng_setStandardNormalAlgorithm(userNormal.get(), EXT_RNG_STANDARD_NORMAL_USER_NORM, &normal);
  ASSERT_EQ(ext_rng_setSeed(userNormal.get(), 1), 0);
  EXPECT_EQ(ext_rng_simulateStandardNormal(userNormal.get()), 0.5);
}

TEST(RngStateComparison, SameKindAndStateCompareEqual) {
  Generator a = seededGenerator(EXT_RNG_ALGORITHM_KNUTH_TAOCP2, 8);
  Generator b = seededGenerator(EXT_RNG_ALGORITHM_KNUTH_TAOCP2, 8);
  // The two generators now differ in their normal kind and must still compare equal: only the
  // uniform kind and its state count.
  ext_rng_setStandardNormalAlgorithm(b.get(), EXT_RNG_STANDARD_NORMAL_AHRENS_DIETER, nullptr);
  EXPECT_TRUE(ext_rng_seedsAreEqual(a.get(), b.get()));

  ext_rng_simulateContinuousUniform(a.get());
  EXPECT_FALSE(ext_rng_seedsAreEqual(a.get(), b.get()));
  // The state has to be copied, not shared. The draws at the end of this block rely on it: with
  // one shared state the second generator would return the value after the first one's.
  ext_rng_setState(b.get(), a->state);
  EXPECT_TRUE(ext_rng_seedsAreEqual(a.get(), b.get()));
  // A null state leaves the generator as it is, so the two still compare equal.
  ext_rng_setState(b.get(), nullptr);
  EXPECT_TRUE(ext_rng_seedsAreEqual(a.get(), b.get()));
  EXPECT_EQ(ext_rng_simulateContinuousUniform(a.get()), ext_rng_simulateContinuousUniform(b.get()));

  // Equal words under different kinds are different states.
  std::uint32_t words[3] = {1, 2, 3};
  Generator wichmannHill(ext_rng_create(EXT_RNG_ALGORITHM_WICHMANN_HILL, words));
  Generator superDuper(ext_rng_create(EXT_RNG_ALGORITHM_SUPER_DUPER, words));
  EXPECT_FALSE(ext_rng_seedsAreEqual(wichmannHill.get(), superDuper.get()));

  // Both variables hold 0.5, so the user generators would draw the same values. They differ only
  // in the data address, and that is enough to make their states different.
  double x = 0.5, y = 0.5;
  ext_rng_userFunction onX = {constantDraw, &x}, onY = {constantDraw, &y};
  Generator userX(ext_rng_create(EXT_RNG_ALGORITHM_USER_UNIFORM, &onX));
  Generator userX2(ext_rng_create(EXT_RNG_ALGORITHM_USER_UNIFORM, &onX));
  Generator userY(ext_rng_create(EXT_RNG_ALGORITHM_USER_UNIFORM, &onY));
  EXPECT_TRUE(ext_rng_seedsAreEqual(userX.get(), userX2.get()));
  EXPECT_FALSE(ext_rng_seedsAreEqual(userX.get(), userY.get()));
}

// ---- serialized state -----------------------------------------------------------------

TEST(RngSerialization, LengthIsStatePlusSavedDeviatePlusGammaCache) {
  struct Case {
    std::uint32_t kind, normalKind;
    std::size_t length;
  };
  // The twister's 2500 bytes are 625 words of four bytes, Wichmann-Hill's 12 are three words and
  // L'Ecuyer's 24 are six. Box-Muller adds 8 bytes for the saved deviate, and the gamma cache adds
  // 72 for each kind. The user kind writes no state of its own, which leaves just the 72.
  const Case cases[] = {
      {EXT_RNG_ALGORITHM_MERSENNE_TWISTER, EXT_RNG_STANDARD_NORMAL_BOX_MULLER, 2500 + 8 + 72},
      {EXT_RNG_ALGORITHM_USER_UNIFORM, EXT_RNG_STANDARD_NORMAL_INVERSION, 72},
      {EXT_RNG_ALGORITHM_WICHMANN_HILL, EXT_RNG_STANDARD_NORMAL_INVERSION, 12 + 72},
      {EXT_RNG_ALGORITHM_KNUTH_TAOCP, EXT_RNG_STANDARD_NORMAL_BOX_MULLER, 4440 + 8 + 72},
      {EXT_RNG_ALGORITHM_LECUYER_CMRG, EXT_RNG_STANDARD_NORMAL_AHRENS_DIETER, 24 + 72},
  };
  double constant = 0.5;
  const ext_rng_userFunction source = {constantDraw, &constant};
  for (const Case& c : cases) {
    const bool isUser = c.kind == EXT_RNG_ALGORITHM_USER_UNIFORM;
    // Only the user kind is given a state here, because it cannot work without a function; the
    // others are created with null.
    Generator generator(ext_rng_create(c.kind, isUser ? &source : nullptr));
    ext_rng_setStandardNormalAlgorithm(generator.get(), c.normalKind, nullptr);
    EXPECT_EQ(ext_rng_getSerializedStateLength(generator.get()), c.length) << c.kind;
  }
  EXPECT_EQ(ext_rng_getSerializedStateLength(nullptr), 0u);
}

TEST(RngSerialization, RoundTripResumesTheStreams) {
  for (const NamedKind& kind : uniformKindsOfR()) {
    for (std::uint32_t normalKind :
         {EXT_RNG_STANDARD_NORMAL_BOX_MULLER, EXT_RNG_STANDARD_NORMAL_KINDERMAN_RAMAGE}) {
      SCOPED_TRACE(std::string(kind.name) + ", normal kind " + std::to_string(normalKind));
      Generator writer = seededGenerator(kind.kind, 42);
      ext_rng_setStandardNormalAlgorithm(writer.get(), normalKind, nullptr);
      // After an even number of Box-Muller draws, the gamma draw's normal
      // leaves a deviate saved; it also fills the gamma cache.
      for (int i = 0; i < 6; ++i) ext_rng_simulateStandardNormal(writer.get());
      // A shape of at least 1 matters here: the method for such shapes begins with a normal draw,
      // which the one for smaller shapes does not.
      ext_rng_simulateGamma(writer.get(), 4.5, 1.0);

      std::vector<unsigned char> image(ext_rng_getSerializedStateLength(writer.get()));
      ext_rng_writeSerializedState(writer.get(), image.data());
      // The image holds the state, then the saved deviate if the kind is Box-Muller, then the
      // gamma cache. The state size is what remains: 2580 - 72 - 8 = 2500 for the twister with
      // Box-Muller.
      std::size_t stateSize = image.size() - 72 - (normalKind == 2 ? 8 : 0);
      EXPECT_EQ(std::memcmp(image.data(), writer->state, stateSize), 0);
      if (normalKind == EXT_RNG_STANDARD_NORMAL_BOX_MULLER) {
        double saved;
        // The deviate can start at an offset that is no multiple of 8, such as 2500, so it is
        // copied out instead of being read through a double pointer.
        std::memcpy(&saved, image.data() + stateSize, sizeof saved);
        EXPECT_NE(saved, 0.0);
        EXPECT_EQ(saved, writer->standardNormalParameters.boxMullerSavedValue);
      }
      EXPECT_EQ(std::memcmp(image.data() + image.size() - 72, &writer->gammaState, 72), 0);

      // The image names neither the uniform nor the normal kind, so the reader must be given both
      // before it reads. Otherwise the bytes would be divided up wrongly.
      Generator reader(ext_rng_create(kind.kind, nullptr));
      ext_rng_setStandardNormalAlgorithm(reader.get(), normalKind, nullptr);
      ext_rng_readSerializedState(reader.get(), image.data());
      std::vector<unsigned char> again(image.size());
      ext_rng_writeSerializedState(reader.get(), again.data());
      EXPECT_EQ(again, image);
      // Each value adds a normal and a uniform, so a difference in the uniform state or in the
      // saved deviate shows up in the comparison.
      auto mixedDraws = [](ext_rng_t* generator) {
        return drawsOf(300, [&] {
          return ext_rng_simulateStandardNormal(generator) +
                 ext_rng_simulateContinuousUniform(generator);
        });
      };
      EXPECT_TRUE(sameStream(mixedDraws(writer.get()), mixedDraws(reader.get())));
    }
  }
}

// ---- import of R's state -------------------------------------------------------------------

class RngImport : public RStateTest {};

TEST_F(RngImport, NormalKindAndDelegatingKindsComeFromTheCode) {
  // The first element of .Random.seed is a code: the last two digits give the uniform kind, the
  // hundreds the normal kind and the ten thousands R's sampling kind. So 10303 below means the
  // twister with user normals, and 10405 user uniforms with inversion.
  Generator boxMuller = importAfterR("RNGkind('Wichmann-Hill', 'Box-Muller'); set.seed(2)");
  ASSERT_NE(boxMuller, nullptr);
  EXPECT_EQ(boxMuller->algorithmType, EXT_RNG_ALGORITHM_WICHMANN_HILL);
  EXPECT_EQ(boxMuller->standardNormalType, EXT_RNG_STANDARD_NORMAL_BOX_MULLER);
  EXPECT_EQ(boxMuller->standardNormalParameters.boxMullerSavedValue, 0.0);

  // R's user-supplied kinds are reached through R itself.
  Generator userNormal = importAfterR("RNGkind('default', 'default'); .Random.seed[1] <- 10303L");
  ASSERT_NE(userNormal, nullptr);
  EXPECT_EQ(userNormal->standardNormalType, EXT_RNG_STANDARD_NORMAL_USER_NORM);
  // R's norm_rand takes no argument while the field holds a function taking a void pointer, so its
  // address has to be cast before the two can be compared. The data pointer stays null because
  // norm_rand needs none.
  EXPECT_EQ(userNormal->standardNormalParameters.userStandardNormal.function,
            reinterpret_cast<double (*)(void*)>(reinterpret_cast<void (*)()>(norm_rand)));
  EXPECT_EQ(userNormal->standardNormalParameters.userStandardNormal.data, nullptr);

  Generator userUniform = importAfterR(".Random.seed <- c(10405L, 1L)");
  ASSERT_NE(userUniform, nullptr);
  EXPECT_EQ(userUniform->algorithmType, EXT_RNG_ALGORITHM_USER_UNIFORM);
  auto* source = static_cast<ext_rng_userFunction*>(userUniform->state);
  EXPECT_EQ(source->function,
            reinterpret_cast<double (*)(void*)>(reinterpret_cast<void (*)()>(unif_rand)));
  EXPECT_EQ(source->data, nullptr);
}

TEST_F(RngImport, StatesNoGeneratorCanHaveGiveNone) {
  // Counting the code in front, a vector needs 626 elements for the twister, 101 for Knuth-TAOCP,
  // 4 for Wichmann-Hill and 7 for L'Ecuyer. The truncated vectors in this list are each one
  // element short of that.
  const char* states[] = {
      ".Random.seed[1] <- 10603L",            // normal kind 6
      ".Random.seed[1] <- 19903L",            // normal kind 99
      ".Random.seed[1] <- 10408L",            // uniform kind 8
      ".Random.seed[1] <- 10499L",            // uniform kind 99
      ".Random.seed <- integer(0)",           // no code
      ".Random.seed <- .Random.seed[1:625]",  // twister one word short
      "RNGkind('Knuth-TAOCP'); .Random.seed <- .Random.seed[1:100]",
      "RNGkind('Wichmann-Hill'); .Random.seed <- .Random.seed[1:3]",
      "RNGkind(\"L'Ecuyer-CMRG\"); .Random.seed <- .Random.seed[1:6]",
  };
  for (const char* state : states) {
    // Each entry edits or truncates the current seed, so R must first be put back into a usable
    // state, or damage from the entry before would decide the result.
    resetRGenerators();
    EXPECT_EQ(importAfterR(state), nullptr) << state;
  }
  // Exactly as long as the kind needs is enough; R's Knuth position is not needed.
  resetRGenerators();
  EXPECT_NE(importAfterR("RNGkind('Knuth-TAOCP'); .Random.seed <- .Random.seed[1:101]"), nullptr);
}

TEST_F(RngImport, DefaultKindsReadTheCode) {
  struct Case {
    const char* state;
    std::uint32_t kind, normalKind;
  };
  // These functions only read the code and do not judge it: 10603 reports normal kind 6, although
  // the import refuses such a state. A vector of doubles or an empty one has no usable code and
  // gives the defaults 3 and 4.
  const Case cases[] = {
      {"RNGkind('default', 'default', 'default')", 3, 4},
      {"RNGkind('Super-Duper', 'Ahrens-Dieter', 'Rounding')", 2, 1},
      {"RNGkind('Knuth-TAOCP-2002', 'Kinderman-Ramage', 'Rejection')", 6, 5},
      {".Random.seed[1] <- 10603L", 3, 6},
      {".Random.seed <- c(1, 2, 3)", 3, 4},
      {".Random.seed <- integer(0)", 3, 4},
  };
  for (const Case& c : cases) {
    resetRGenerators();
    // The warnings are suppressed because R itself warns when the 'Rounding' sampler is chosen.
    harness::runR(std::string("suppressWarnings(") + c.state + ")");
    EXPECT_EQ(ext_rng_getDefaultAlgorithmType(), c.kind) << c.state;
    EXPECT_EQ(ext_rng_getDefaultStandardNormalType(), c.normalKind) << c.state;
  }
}

TEST_F(RngImport, UnusableSeedsWarnAndFallBackToAClockSeededTwister) {
  struct Case {
    // A callable is used instead of R source because the missing-argument state is set through R's
    // C interface.
    std::function<void()> makeState;
    std::string warning;
  };
  const Case cases[] = {
      {[] { harness::runR(".Random.seed <- c(1, 2, 3)"); },
       "'.Random.seed' is not an integer vector but of type 'double', so ignored"},
      {[] { Rf_defineVar(R_SeedsSymbol, R_MissingArg, R_GlobalEnv); },
       "'.Random.seed' is a missing argument with no default"},
  };
  for (const Case& c : cases) {
    c.makeState();
    // The generator is created twice. With warn = 2 the warning becomes an error whose text can be
    // compared, but that error also ends the creation, so it is repeated with warn = -1 to obtain
    // the fallback generator. The last call puts warn back to 1.
    harness::runR("options(warn = 2)");
    std::string error = harness::rErrorOf([] { ext_rng_destroy(ext_rng_createDefault(false)); });
    harness::runR("options(warn = -1)");
    Generator fallback(ext_rng_createDefault(false));
    harness::runR("options(warn = 1)");
    EXPECT_EQ(error, "(converted from warning) " + c.warning);
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->algorithmType, EXT_RNG_ALGORITHM_MERSENNE_TWISTER);
    EXPECT_EQ(fallback->standardNormalType, EXT_RNG_STANDARD_NORMAL_INVERSION);
    // The first word of the twister's state is its position in the 624 words that follow, so 624,
    // meaning that they are used up, is the largest valid value.
    EXPECT_LT(static_cast<std::uint32_t*>(fallback->state)[0], 625u);
  }
}

TEST_F(RngImport, UnboundOrPromisedSeedsAreFoundAsRFindsThem) {
  // Unbound: R makes a state first, and the copy follows it.
  Generator fresh = importAfterR("if (exists('.Random.seed')) rm(.Random.seed)");
  ASSERT_NE(fresh, nullptr);
  std::vector<double> ours =
      drawsOf(20, [&] { return ext_rng_simulateContinuousUniform(fresh.get()); });
  // R draws only now, after the native copy, and must still give the same values: neither the
  // import nor the native draws may advance R's own stream.
  EXPECT_TRUE(sameStream(harness::doublesR("runif(20)"), ours));

  // The seed is bound to a promise that has not been evaluated yet, so the import has to force it
  // to reach the integer vector. The promise finds saved in the local environment.
  Generator promised = importAfterR(R"(
    local({
      set.seed(5); saved <- .Random.seed; rm(.Random.seed, envir = globalenv())
      delayedAssign(".Random.seed", saved, assign.env = globalenv())
    }))");
  ASSERT_NE(promised, nullptr);
  ours = drawsOf(20, [&] { return ext_rng_simulateContinuousUniform(promised.get()); });
  EXPECT_TRUE(sameStream(harness::doublesR("set.seed(5); runif(20)"), ours));
}

TEST_F(RngImport, DelegatingGeneratorDrawsThroughR) {
  Generator generator(ext_rng_createDefault(true));
  ASSERT_NE(generator, nullptr);
  EXPECT_EQ(generator->algorithmType, EXT_RNG_ALGORITHM_USER_UNIFORM);
  EXPECT_EQ(generator->standardNormalType, EXT_RNG_STANDARD_NORMAL_USER_NORM);
  harness::runR("set.seed(99)");
  // R's unif_rand and norm_rand work on a state in memory. GetRNGstate loads it from the
  // .Random.seed that set.seed has just written, and PutRNGstate stores it back after the last
  // draw.
  GetRNGstate();
  std::vector<double> ours =
      drawsOf(5, [&] { return ext_rng_simulateContinuousUniform(generator.get()); });
  // The normals must come after the five uniforms, since both take from R's one stream and the
  // expected vector is drawn in that order.
  for (int i = 0; i < 5; ++i) ours.push_back(ext_rng_simulateStandardNormal(generator.get()));
  PutRNGstate();
  EXPECT_TRUE(sameStream(harness::doublesR("set.seed(99); c(runif(5), rnorm(5))"), ours));
}

}  // namespace
