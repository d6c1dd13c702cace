#ifndef PELORIN_NATIVE_TEST_RNG_SUPPORT_H
#define PELORIN_NATIVE_TEST_RNG_SUPPORT_H

// Shared pieces of the generator tests: owning handles, generators fed from a
// script of uniforms, and comparisons of whole streams with R's.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ext_rng.h>

#include "harness.h"

namespace rngtest {

struct GeneratorDeleter {
  void operator()(ext_rng_t* generator) const { ext_rng_destroy(generator); }
};
using Generator = std::unique_ptr<ext_rng_t, GeneratorDeleter>;

// R's names of its uniform kinds, with our kind numbers.
struct NamedKind {
  const char* name;
  std::uint32_t kind;
};
inline const std::vector<NamedKind>& uniformKindsOfR() {
  static const std::vector<NamedKind> kinds = {
      {"Wichmann-Hill", EXT_RNG_ALGORITHM_WICHMANN_HILL},
      {"Marsaglia-Multicarry", EXT_RNG_ALGORITHM_MARSAGLIA_MULTICARRY},
      {"Super-Duper", EXT_RNG_ALGORITHM_SUPER_DUPER},
      {"Mersenne-Twister", EXT_RNG_ALGORITHM_MERSENNE_TWISTER},
      {"Knuth-TAOCP", EXT_RNG_ALGORITHM_KNUTH_TAOCP},
      {"Knuth-TAOCP-2002", EXT_RNG_ALGORITHM_KNUTH_TAOCP2},
      {"L'Ecuyer-CMRG", EXT_RNG_ALGORITHM_LECUYER_CMRG}};
  return kinds;
}

inline bool isKnuth(std::uint32_t kind) {
  return kind == EXT_RNG_ALGORITHM_KNUTH_TAOCP || kind == EXT_RNG_ALGORITHM_KNUTH_TAOCP2;
}

// A user-kind generator that hands out the scripted values in order, then
// the draws of a seeded Mersenne-Twister, and counts how many were asked for.
class ScriptedUniforms {
 public:
  explicit ScriptedUniforms(std::vector<double> values)
      : values_(std::move(values)),
        continuation_(ext_rng_create(EXT_RNG_ALGORITHM_MERSENNE_TWISTER, nullptr)) {
    ext_rng_userFunction source = {&ScriptedUniforms::next, this};
    generator_.reset(ext_rng_create(EXT_RNG_ALGORITHM_USER_UNIFORM, &source));
  }
  ext_rng_t* get() const { return generator_.get(); }
  std::size_t drawn() const { return drawn_; }

 private:
  static double next(void* data) {
    auto* self = static_cast<ScriptedUniforms*>(data);
    std::size_t index = self->drawn_++;
    return index < self->values_.size()
               ? self->values_[index]
               : ext_rng_simulateContinuousUniform(self->continuation_.get());
  }
  std::vector<double> values_;
  Generator continuation_;
  std::size_t drawn_ = 0;
  Generator generator_;
};

// Runs R code that sets R's state, then imports that state.
inline Generator importAfterR(const std::string& code) {
  harness::runR(code);
  return Generator(ext_rng_createDefault(false));
}

inline std::vector<double> drawsOf(std::size_t n, const std::function<double()>& draw) {
  std::vector<double> values(n);
  for (double& value : values) value = draw();
  return values;
}

// Bit-for-bit equality of two streams, reporting the first difference only.
inline ::testing::AssertionResult sameStream(const std::vector<double>& expected,
                                             const std::vector<double>& actual) {
  if (expected.size() != actual.size())
    return ::testing::AssertionFailure()
           << "lengths " << expected.size() << " and " << actual.size();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (!(expected[i] == actual[i]))
      return ::testing::AssertionFailure()
             << "draw " << i << ": R gives " << ::testing::PrintToString(expected[i])
             << ", we give " << ::testing::PrintToString(actual[i]);
  }
  return ::testing::AssertionSuccess();
}

// Puts R back on its default generators with a valid state. A damaged
// .Random.seed is removed first, so that R does not warn about it.
inline void resetRGenerators() {
  harness::runR(
      "if (exists('.Random.seed', globalenv())) rm(.Random.seed, envir = globalenv());"
      "RNGkind('default', 'default', 'default'); set.seed(1)");
}

class RStateTest : public ::testing::Test {
 protected:
  void TearDown() override { resetRGenerators(); }
};

}  // namespace rngtest

#endif
