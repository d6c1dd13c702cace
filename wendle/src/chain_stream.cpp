/*
 * Draws uniform and normal numbers from a state of six values, two triples that each follow their
 * own linear recurrence. The constructor does not test its seed, so isValidChainSeed has to pass
 * first. Each uniform steps both triples and each normal uses up two uniforms, so the order of
 * calls decides the draws.
 */
#include "chain_stream.h"

#include <Rmath.h>

namespace wendle {

namespace {

constexpr std::int64_t modulus1 = chainModulus1, modulus2 = chainModulus2;
constexpr double normalisation = 1.0 / (modulus1 + 1);

// R hands over signed integers: -1 becomes 4294967295, which is too large for either modulus.
std::int64_t asUnsigned(std::int32_t value) {
  return static_cast<std::int64_t>(static_cast<std::uint32_t>(value));
}

}  // namespace

bool isValidChainSeed(const std::int32_t* state) {
  bool firstNonZero = false, secondNonZero = false;
  for (int j = 0; j < 3; ++j) {
    if (asUnsigned(state[j]) >= modulus1 || asUnsigned(state[j + 3]) >= modulus2) return false;
    firstNonZero = firstNonZero || state[j] != 0;
    secondNonZero = secondNonZero || state[j + 3] != 0;
  }
  // A triple of zeros would stay zero under its recurrence.
  return firstNonZero && secondNonZero;
}

ChainStream::ChainStream(const std::int32_t* state) {
  for (int j = 0; j < 6; ++j) state_[j] = asUnsigned(state[j]);
}

double ChainStream::uniform() {
  std::int64_t p1 = 1403580 * state_[1] - 810728 * state_[0];
  p1 %= modulus1;
  // The remainder takes the dividend's sign, so a negative one is moved up into 0..modulus1 - 1.
  if (p1 < 0) p1 += modulus1;
  state_[0] = state_[1];
  state_[1] = state_[2];
  state_[2] = p1;

  std::int64_t p2 = 527612 * state_[5] - 1370589 * state_[3];
  p2 %= modulus2;
  if (p2 < 0) p2 += modulus2;
  state_[3] = state_[4];
  state_[4] = state_[5];
  state_[5] = p2;

  // In (0, 1): the difference lies in 1..modulus1.
  return static_cast<double>(p1 > p2 ? p1 - p2 : p1 - p2 + modulus1) * normalisation;
}

double ChainStream::normal() {
  // One uniform has too few bits for the normal's far tails: a second one
  // refines the first's top 27 bits.
  constexpr double big = 134217728.0;  // 2^27
  double u = uniform();
  u = static_cast<int>(big * u) + uniform();
  return Rf_qnorm5(u / big, 0.0, 1.0, 1, 0);
}

}  // namespace wendle
