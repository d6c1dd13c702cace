// The uniform draw of every kind against R's runif().

#include <cmath>
#include <cstdint>
#include <cstring>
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

// Collects n draws, each from a separate scalar call, so the stream compared with R's runif() does
// not depend on the vector entry point.
std::vector<double> ourUniforms(ext_rng_t* generator, std::size_t n = streamLength) {
  return drawsOf(n, [&] { return ext_rng_simulateContinuousUniform(generator); });
}

// Wraps a kind name in double quotes for R code. One of the names, L'Ecuyer-CMRG, contains an
// apostrophe, which would end a single-quoted R string early.
std::string quoted(const char* name) {
  return std::string("\"") + name + "\"";
}

// The fixture's teardown puts R back on its default kinds and reseeds it, which the tests below
// need because they change RNGkind() and .Random.seed in the one R session.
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
      // R has used 30 values of its block of 100 and the import dropped the remaining 70, so R
      // must discard those 70 as well (30 + 70 = 100) before both sides stand at the start of the
      // same block. The import has to come first, since it reads the state left by the 30 draws.
      if (isKnuth(kind.kind)) harness::runR("invisible(runif(70))");
      EXPECT_TRUE(sameStream(harness::doublesR("runif(" + std::to_string(streamLength) + ")"),
                             ourUniforms(generator.get())));
    }
  }
}

TEST_F(RngUniform, SeedingGivesTheStreamOfSetSeed) {
  for (const NamedKind& kind : uniformKindsOfR()) {
    // R takes a signed seed and ext_rng_setSeed an unsigned one. The cast below wraps modulo 2^32,
    // so -7 is passed as 4294967289 and must still give the stream of set.seed(-7).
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
  // The R code above builds each word from the high 16 bits of two successive steps of the
  // recursion. For 4357 the high half is 0, the next value is 300933634, and 300933634 %/% 65536
  // is 4591, so mt[1] is 4591. The position 624L marks the block as consumed, which makes R
  // generate a new block on its next draw.
  Generator generator(ext_rng_create(EXT_RNG_ALGORITHM_MERSENNE_TWISTER, nullptr));
  // 1300 draws run past two whole blocks (2 * 624 = 1248) and into a third, so regenerating the
  // block is compared as well as the first fill.
  EXPECT_TRUE(sameStream(harness::doublesR("runif(1300)"), ourUniforms(generator.get(), 1300)));
}

TEST(RngUniformFixup, NoDrawIsEverZeroOrOne) {
  const double lowest = 1.1641532185403984e-10, highest = 0.9999999998835847;
  struct Case {
    double returned, drawn;
  };
  // Only values at or below 0 and at or above 1 are replaced: -3.0 becomes lowest and 1.5 becomes
  // highest, which is 1 - lowest. A value inside the open interval passes unchanged even when it
  // is smaller than lowest, as 1e-300 shows.
  const Case cases[] = {{0.0, lowest}, {-3.0, lowest},   {1.0, highest},    {1.5, highest},
                        {0.25, 0.25},  {1e-300, 1e-300}, {highest, highest}};
  for (const Case& c : cases) {
    ScriptedUniforms scripted({c.returned});
    EXPECT_EQ(ext_rng_simulateContinuousUniform(scripted.get()), c.drawn) << c.returned;
  }
}

TEST(RngUniformFixup, UserFunctionWithoutDataIsCalledWithoutArgument) {
  static int calls = 0;
  // The lambda can become a plain function pointer only because it captures nothing; the counter
  // is static so that it needs no capture. The draws are then 1 * 0.125 and 2 * 0.125.
  double (*noArgument)() = [] { return ++calls * 0.125; };
  // The null second member is what selects the call without an argument. The pointer is stored
  // under another function type, and calling it is defined only after it is cast back to double
  // (*)().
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
  // The deleter passes the generator to ext_rng_destroy when the test ends, so the kind it was
  // created with is put back first.
  generator->algorithmType = EXT_RNG_ALGORITHM_WICHMANN_HILL;
}

// ---- L'Ecuyer-CMRG, drawn ahead in blocks ------------------------------------------

std::vector<std::uint32_t> wordsOf(const ext_rng_t* generator) {
  // Copies the six state words out, so that later draws cannot change a result already taken.
  const auto* words = static_cast<const std::uint32_t*>(generator->state);
  return std::vector<std::uint32_t>(words, words + 6);
}

std::vector<std::uint32_t> wordsOfR() {
  // The first element of .Random.seed encodes the kinds and is dropped. R stores the words as
  // signed integers, and the conversion below restores the unsigned value: -1 becomes 4294967295.
  std::vector<int> seed = harness::integersR(".Random.seed[-1]");
  return std::vector<std::uint32_t>(seed.begin(), seed.end());
}

// R's state `streams` streams after set.seed(seed) under L'Ecuyer-CMRG, as
// parallel::nextRNGStream gives each chain its own.
std::string selectStream(int seed, int streams) {
  // With streams equal to 0, seq_len(0) is empty and the state stays as set.seed left it.
  return "RNGkind(\"L'Ecuyer-CMRG\"); set.seed(" + std::to_string(seed) + "); for (i in seq_len(" +
         std::to_string(streams) + ")) .Random.seed <- parallel::nextRNGStream(.Random.seed)";
}

// Draws taken one at a time (a negative count) or as one vector, crossing
// the blocks of draws made ahead at and around their edges.
std::vector<double> drawInPieces(ext_rng_t* generator, const std::vector<int>& pieces) {
  std::vector<double> values;
  for (int piece : pieces) {
    if (piece < 0) {
      for (int i = 0; i < -piece; ++i)
        values.push_back(ext_rng_simulateContinuousUniform(generator));
    } else {
      // A piece of 0 asks for an empty vector, which must still report success and add no values.
      std::vector<double> vector(piece);
      EXPECT_EQ(ext_rng_simulateContinuousUniforms(generator, vector.size(), vector.data()), 0);
      values.insert(values.end(), vector.begin(), vector.end());
    }
  }
  return values;
}

class RngLEcuyerBlocks : public RStateTest {};

TEST_F(RngLEcuyerBlocks, StreamsOfNextRNGStreamInDrawsAndVectorsAreRsRunifAndSeed) {
  // In the third pattern the running totals are 1, 256, 257, 258, 514, 517, 517 and 1030, so
  // scalar and vector calls take over from each other at several offsets.
  const std::vector<std::vector<int>> patterns = {
      {-600}, {600}, {-1, 255, -1, 1, 256, -3, 0, 513}, {-255, -2, 1, 2000}, {-300, 300}};
  for (int streams : {0, 1, 7}) {
    for (const std::vector<int>& pattern : patterns) {
      SCOPED_TRACE("stream " + std::to_string(streams) + ", pattern starting " +
                   std::to_string(pattern[0]));
      Generator generator = importAfterR(selectStream(20260401, streams));
      ASSERT_NE(generator, nullptr);
      std::vector<double> ours = drawInPieces(generator.get(), pattern);
      EXPECT_TRUE(
          sameStream(harness::doublesR("runif(" + std::to_string(ours.size()) + ")"), ours));
      // The words must show only the draws handed out, not those made ahead. This has to follow
      // the runif() above, which moves R's .Random.seed by the same number of draws.
      EXPECT_EQ(wordsOf(generator.get()), wordsOfR());
    }
  }
}

TEST_F(RngLEcuyerBlocks, AStateWrittenInsideABlockIsContinuedFromTheWords) {
  // Each way of putting R's state of stream 3 into a generator that has
  // drawn part of a block of stream 1.
  using Writer = std::function<void(ext_rng_t*, const std::vector<std::uint32_t>&)>;
  const std::vector<std::pair<const char*, Writer>> writers = {
      {"ext_rng_setState", [](ext_rng_t* g, const auto& w) { ext_rng_setState(g, w.data()); }},
      {"serialized image",
       [](ext_rng_t* g, const auto& w) {
         // The image is taken from the partly drawn generator and only its first six words are
         // replaced, so whatever else it holds still belongs to the old stream.
         std::vector<unsigned char> image(ext_rng_getSerializedStateLength(g));
         ext_rng_writeSerializedState(g, image.data());
         std::memcpy(image.data(), w.data(), 6 * sizeof(std::uint32_t));
         ext_rng_readSerializedState(g, image.data());
       }},
      {"the words themselves",
       [](ext_rng_t* g, const auto& w) {
         // No library function is called here, so the next draw itself has to notice that the
         // words have changed and drop the values made ahead.
         std::memcpy(g->state, w.data(), 6 * sizeof(std::uint32_t));
       }},
  };
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.first);
    Generator generator = importAfterR(selectStream(5, 1));
    ASSERT_NE(generator, nullptr);
    drawInPieces(generator.get(), {-10, 100});
    // R is moved to stream 3 only after the 110 draws from stream 1. Reading its words does not
    // advance it, so the runif(400) below starts from the very state that was written.
    harness::runR(selectStream(5, 3));
    writer.second(generator.get(), wordsOfR());
    EXPECT_TRUE(
        sameStream(harness::doublesR("runif(400)"), drawInPieces(generator.get(), {-3, 397})));
  }
}

TEST(RngLEcuyerWords, WordsAtOrAboveTheModuliDrawAsTheirResidues) {
  // Not states R would accept, but the recursions only see residues.
  const std::uint32_t m1 = EXT_RNG_LECUYER_CMRG_MODULUS_1, m2 = EXT_RNG_LECUYER_CMRG_MODULUS_2;
  const std::uint32_t raw[6] = {m1, 0xFFFFFFFFu, 5, m2 + 7, 0xFFFFFFFFu, m2};
  // Both moduli lie just under 2^32, so a single subtraction reduces any 32-bit word: m1 becomes 0
  // and m2 + 7 becomes 7. The first three words belong to m1 and the last three to m2, and each
  // triple keeps a nonzero residue.
  const std::uint32_t residues[6] = {0, 0xFFFFFFFFu - m1, 5, 7, 0xFFFFFFFFu - m2, 0};
  Generator a(ext_rng_create(EXT_RNG_ALGORITHM_LECUYER_CMRG, raw));
  Generator b(ext_rng_create(EXT_RNG_ALGORITHM_LECUYER_CMRG, residues));
  EXPECT_TRUE(sameStream(drawInPieces(b.get(), {-2, 700}), drawInPieces(a.get(), {-2, 700})));
}

TEST(RngUniformVector, EveryKindFillsWhatItsDrawsGive) {
  for (const NamedKind& kind : uniformKindsOfR()) {
    SCOPED_TRACE(kind.name);
    Generator a(ext_rng_create(kind.kind, nullptr));
    Generator b(ext_rng_create(kind.kind, nullptr));
    ASSERT_EQ(ext_rng_setSeed(a.get(), 42), 0);
    ASSERT_EQ(ext_rng_setSeed(b.get(), 42), 0);
    // The same 1500 draws are taken singly from one generator and as one draw plus a vector of
    // 1499 from the other. The check after it requires equal end states too, so a vector fill may
    // not consume more than it delivers.
    EXPECT_TRUE(sameStream(drawInPieces(a.get(), {-1500}), drawInPieces(b.get(), {1, 1499})));
    EXPECT_TRUE(ext_rng_seedsAreEqual(a.get(), b.get()));
  }
}

}  // namespace
