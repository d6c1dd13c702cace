// The uniform draw of every kind, with R's constants, so that a generator
// holding R's state draws R's numbers.

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "ext_messages.h"
#include "ext_rng.h"
#include "lecuyer_cmrg.h"
#include "uniform_kinds.h"

namespace ext_rng_detail {
namespace {

using std::uint32_t;

// Mersenne-Twister: word 0 is the position of the next twister word.
constexpr uint32_t mersenneTwisterLength = 624;
constexpr uint32_t mersenneTwisterUnseeded = mersenneTwisterLength + 1;

// Knuth: 100 lagged values, the position, then the refresh buffer.
constexpr uint32_t knuthLaggedLength = 100;
constexpr uint32_t knuthPositionWord = knuthLaggedLength;
constexpr uint32_t knuthBufferLength = 1009;
constexpr std::size_t knuthStateWords = knuthLaggedLength + 1 + knuthBufferLength;

// 1 / (2^32 - 1), R's scale for the 32-bit generators other than the twister.
constexpr double inverse32BitMax = 2.328306437080797e-10;

// Keeps every draw strictly inside (0, 1), whatever the kind produced.
inline double fixup(double u) {
  if (u <= 0.0) return 0.5 * inverse32BitMax;
  if (1.0 - u <= 0.0) return 1.0 - 0.5 * inverse32BitMax;
  return u;
}

double drawWichmannHill(void* block) {
  uint32_t* s = static_cast<uint32_t*>(block);
  s[0] = s[0] * 171 % 30269;
  s[1] = s[1] * 172 % 30307;
  s[2] = s[2] * 170 % 30323;
  double value = s[0] / 30269.0 + s[1] / 30307.0 + s[2] / 30323.0;
  return value - static_cast<int>(value);
}

double drawMarsagliaMulticarry(void* block) {
  uint32_t* s = static_cast<uint32_t*>(block);
  s[0] = 36969 * (s[0] & 0xFFFF) + (s[0] >> 16);
  s[1] = 18000 * (s[1] & 0xFFFF) + (s[1] >> 16);
  return ((s[0] << 16) ^ (s[1] & 0xFFFF)) * inverse32BitMax;
}

double drawSuperDuper(void* block) {
  uint32_t* s = static_cast<uint32_t*>(block);
  s[0] ^= s[0] >> 15;
  s[0] ^= s[0] << 17;
  s[1] *= 69069;
  return (s[0] ^ s[1]) * inverse32BitMax;
}

// MT19937's block step; position 625 means the words were never set, and R
// then starts from the fixed seed 4357.
void regenerateMersenneTwister(uint32_t* state) {
  constexpr uint32_t n = mersenneTwisterLength, m = 397;
  constexpr uint32_t upper = 0x80000000u, lower = 0x7FFFFFFFu, matrix = 0x9908B0DFu;
  uint32_t* mt = state + 1;
  if (state[0] == mersenneTwisterUnseeded) {
    uint32_t seed = 4357;
    for (uint32_t i = 0; i < n; ++i) {
      mt[i] = seed & 0xFFFF0000u;
      seed = 69069 * seed + 1;
      mt[i] |= seed >> 16;
      seed = 69069 * seed + 1;
    }
  }
  auto twist = [&](uint32_t k, uint32_t next, uint32_t far) {
    uint32_t y = (mt[k] & upper) | (mt[next] & lower);
    mt[k] = mt[far] ^ (y >> 1) ^ ((y & 1u) ? matrix : 0u);
  };
  uint32_t k = 0;
  for (; k < n - m; ++k) twist(k, k + 1, k + m);
  for (; k < n - 1; ++k) twist(k, k + 1, k + m - n);
  twist(n - 1, 0, m - 1);
  state[0] = 0;
}

double drawMersenneTwister(void* block) {
  uint32_t* state = static_cast<uint32_t*>(block);
  if (state[0] >= mersenneTwisterLength) regenerateMersenneTwister(state);
  uint32_t y = state[1 + state[0]++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y * 2.3283064365386963e-10;
}

// ---- Knuth's lagged Fibonacci generator ------------------------------------------

constexpr uint32_t longLag = knuthLaggedLength, shortLag = 37, modulus = 1u << 30;
constexpr uint32_t seedBufferLength = longLag + longLag - 1;

inline uint32_t modDiff(uint32_t x, uint32_t y) {
  return (x - y) & (modulus - 1);
}

// ran_array: writes n >= 100 values into out and advances the lagged values.
void knuthRanArray(uint32_t* laggedValues, uint32_t* out, uint32_t n) {
  uint32_t j = 0;
  for (; j < longLag; ++j) out[j] = laggedValues[j];
  for (; j < n; ++j) out[j] = modDiff(out[j - longLag], out[j - shortLag]);
  for (uint32_t i = 0; i < shortLag; ++i, ++j)
    laggedValues[i] = modDiff(out[j - longLag], out[j - shortLag]);
  for (uint32_t i = shortLag; i < longLag; ++i, ++j)
    laggedValues[i] = modDiff(out[j - longLag], laggedValues[i - shortLag]);
}

double drawKnuth(void* block) {
  uint32_t* state = static_cast<uint32_t*>(block);
  // Compared unsigned, a damaged negative position also refreshes the block
  // instead of indexing before it.
  uint32_t& position = state[knuthPositionWord];
  if (position >= longLag) {
    uint32_t* buffer = state + knuthPositionWord + 1;
    knuthRanArray(state, buffer, knuthBufferLength);
    buffer[longLag] = static_cast<uint32_t>(-1);
    position = 0;
  }
  // The literal is R's, a hair off 2^-30.
  return state[position++] * 9.31322574615479e-10;
}

// The first steps of both revisions of ran_start: a doubling sequence in the
// first 100 words with word 1 made odd.
void fillKnuthSeedBuffer(uint32_t* x, uint32_t seed) {
  uint32_t ss = (seed + 2) & (modulus - 2);
  for (uint32_t j = 0; j < longLag; ++j) {
    x[j] = ss;
    ss <<= 1;
    if (ss >= modulus) ss -= modulus - 2;
  }
}

void storeKnuthLaggedValues(const uint32_t* x, uint32_t* laggedValues) {
  for (uint32_t j = 0; j < shortLag; ++j) laggedValues[j + longLag - shortLag] = x[j];
  for (uint32_t j = shortLag; j < longLag; ++j) laggedValues[j - shortLag] = x[j];
}

double drawUser(void* block) {
  const auto* user = static_cast<const ext_rng_userFunction*>(block);
  // R's unif_rand takes no argument; it is held with a null data pointer.
  if (user->data == nullptr)
    return reinterpret_cast<double (*)()>(reinterpret_cast<void (*)()>(user->function))();
  return user->function(user->data);
}

// Knuth's ran_start, in the 1997 and the 2002 revision: fills the lagged
// values from seed (below 2^30) and marks the block as used up.
void seedKnuth1997(uint32_t* state, uint32_t seed) {
  uint32_t x[seedBufferLength] = {};
  fillKnuthSeedBuffer(x, seed);
  x[1] += 1;
  uint32_t ss = seed;
  for (uint32_t t = 69; t > 0;) {
    for (uint32_t j = longLag - 1; j > 0; --j) x[j + j] = x[j];
    for (uint32_t j = seedBufferLength - 1; j > longLag - shortLag; j -= 2)
      x[seedBufferLength - j] = x[j] & ~1u;
    for (uint32_t j = seedBufferLength - 1; j >= longLag; --j) {
      if (x[j] & 1u) {
        x[j - (longLag - shortLag)] = modDiff(x[j - (longLag - shortLag)], x[j]);
        x[j - longLag] = modDiff(x[j - longLag], x[j]);
      }
    }
    if (ss & 1u) {
      for (uint32_t j = longLag; j > 0; --j) x[j] = x[j - 1];
      x[0] = x[longLag];
      if (x[longLag] & 1u) x[shortLag] = modDiff(x[shortLag], x[longLag]);
    }
    if (ss != 0)
      ss >>= 1;
    else
      --t;
  }
  storeKnuthLaggedValues(x, state);
  state[knuthPositionWord] = longLag;
}

void seedKnuth2002(uint32_t* state, uint32_t seed) {
  uint32_t x[seedBufferLength] = {};
  fillKnuthSeedBuffer(x, seed);
  x[1] += 1;
  uint32_t ss = seed;
  for (uint32_t t = 69; t > 0;) {
    for (uint32_t j = longLag - 1; j > 0; --j) {
      x[j + j] = x[j];
      x[j + j - 1] = 0;
    }
    for (uint32_t j = seedBufferLength - 1; j >= longLag; --j) {
      x[j - (longLag - shortLag)] = modDiff(x[j - (longLag - shortLag)], x[j]);
      x[j - longLag] = modDiff(x[j - longLag], x[j]);
    }
    if (ss & 1u) {
      for (uint32_t j = longLag; j > 0; --j) x[j] = x[j - 1];
      x[0] = x[longLag];
      x[shortLag] = modDiff(x[shortLag], x[longLag]);
    }
    if (ss != 0)
      ss >>= 1;
    else
      --t;
  }
  storeKnuthLaggedValues(x, state);
  // The 2002 revision warms the generator up before its first use.
  for (int round = 0; round < 10; ++round) knuthRanArray(state, x, seedBufferLength);
  state[knuthPositionWord] = longLag;
}

// ---- seeding and import -------------------------------------------------------

// Every word from the scrambler, as R's set.seed fills a block.
void fillWithScrambledSeeds(uint32_t* words, std::size_t numWords, uint32_t seed) {
  for (std::size_t i = 0; i < numWords; ++i) words[i] = seed = nextSeed(seed);
}

bool seedWichmannHill(uint32_t* words, uint32_t seed) {
  fillWithScrambledSeeds(words, 3, seed);
  const uint32_t moduli[3] = {30269, 30307, 30323};
  for (int i = 0; i < 3; ++i) {
    words[i] %= moduli[i];
    if (words[i] == 0) words[i] = 1;
  }
  return true;
}

bool seedMarsagliaMulticarry(uint32_t* words, uint32_t seed) {
  fillWithScrambledSeeds(words, 2, seed);
  if (words[0] == 0) words[0] = 1;
  if (words[1] == 0) words[1] = 1;
  return true;
}

bool seedSuperDuper(uint32_t* words, uint32_t seed) {
  fillWithScrambledSeeds(words, 2, seed);
  if (words[0] == 0) words[0] = 1;
  words[1] |= 1;  // the congruential seed must be odd
  return true;
}

// No seed of the twister may leave all its words 0.
bool seedMersenneTwister(uint32_t* words, uint32_t seed) {
  fillWithScrambledSeeds(words, mersenneTwisterLength + 1, seed);
  words[0] = mersenneTwisterLength;
  for (uint32_t i = 1; i <= mersenneTwisterLength; ++i)
    if (words[i] != 0) return true;
  return false;
}

void prepareMersenneTwister(uint32_t* words) {
  words[0] = mersenneTwisterUnseeded;
}

// Knuth's seeds are taken modulo R's bound for ran_start.
constexpr uint32_t knuthSeedModulus = 1073741821u;

bool seedKnuthTAOCP(uint32_t* words, uint32_t seed) {
  seedKnuth1997(words, seed % knuthSeedModulus);
  return true;
}

bool seedKnuthTAOCP2(uint32_t* words, uint32_t seed) {
  seedKnuth2002(words, seed % knuthSeedModulus);
  return true;
}

bool seedLEcuyer(uint32_t* words, uint32_t seed) {
  for (int i = 0; i < 6; ++i) {
    seed = nextSeed(seed);
    if (seed >= EXT_RNG_LECUYER_CMRG_MODULUS_2) seed = nextSeed(seed);
    words[i] = seed;
  }
  return true;
}

template <std::size_t numBytes>
void copySeedWords(const uint32_t* seedWords, void* state) {
  std::memcpy(state, seedWords, numBytes);
}

// R keeps its refresh buffer to itself, so the copy starts with a fresh
// block: the position R stored after the lagged values is ignored.
void importKnuth(const uint32_t* seedWords, void* state) {
  uint32_t* words = static_cast<uint32_t*>(state);
  std::memset(words, 0, knuthStateWords * sizeof(uint32_t));
  std::memcpy(words, seedWords, knuthLaggedLength * sizeof(uint32_t));
  words[knuthPositionWord] = knuthLaggedLength;
}

constexpr std::size_t bytesOfWords(std::size_t numWords) {
  return numWords * sizeof(uint32_t);
}

// Indexed by kind number.
constexpr UniformKind uniformKinds[numAlgorithmTypes] = {
    {"Wichmann-Hill", bytesOfWords(3), bytesOfWords(3), 3, bytesOfWords(3), nullptr,
     seedWichmannHill, copySeedWords<bytesOfWords(3)>, drawWichmannHill, nullptr},
    {"Marsaglia-Multicarry", bytesOfWords(2), bytesOfWords(2), 2, bytesOfWords(2), nullptr,
     seedMarsagliaMulticarry, copySeedWords<bytesOfWords(2)>, drawMarsagliaMulticarry, nullptr},
    {"Super-Duper", bytesOfWords(2), bytesOfWords(2), 2, bytesOfWords(2), nullptr, seedSuperDuper,
     copySeedWords<bytesOfWords(2)>, drawSuperDuper, nullptr},
    {"Mersenne-Twister", bytesOfWords(mersenneTwisterLength + 1),
     bytesOfWords(mersenneTwisterLength + 1), mersenneTwisterLength + 1,
     bytesOfWords(mersenneTwisterLength + 1), prepareMersenneTwister, seedMersenneTwister,
     copySeedWords<bytesOfWords(mersenneTwisterLength + 1)>, drawMersenneTwister, nullptr},
    {"Knuth-TAOCP", bytesOfWords(knuthStateWords), bytesOfWords(knuthStateWords), knuthLaggedLength,
     bytesOfWords(knuthStateWords), nullptr, seedKnuthTAOCP, importKnuth, drawKnuth, nullptr},
    // The state is the caller's function, which neither seeds nor serializes.
    {"user-supplied", sizeof(ext_rng_userFunction), sizeof(ext_rng_userFunction), 0, 0, nullptr,
     nullptr, nullptr, drawUser, nullptr},
    {"Knuth-TAOCP-2002", bytesOfWords(knuthStateWords), bytesOfWords(knuthStateWords),
     knuthLaggedLength, bytesOfWords(knuthStateWords), nullptr, seedKnuthTAOCP2, importKnuth,
     drawKnuth, nullptr},
    // Its draws made ahead are not state: they follow from the six words.
    {"L'Ecuyer-CMRG", bytesOfWords(6), sizeof(LEcuyerBlock), 6, bytesOfWords(6), nullptr,
     seedLEcuyer, copySeedWords<bytesOfWords(6)>, drawLEcuyerCMRG, fillLEcuyerCMRG},
};

}  // namespace

const UniformKind* findUniformKind(ext_rng_algorithmType algorithmType) {
  return algorithmType < numAlgorithmTypes ? &uniformKinds[algorithmType] : nullptr;
}

}  // namespace ext_rng_detail

using namespace ext_rng_detail;

extern "C" EXT_EXPORT double ext_rng_simulateContinuousUniform(ext_rng_t* generator) {
  if (generator == nullptr) {
    errno = EXT_ERROR_NULL_HANDLE;
    return std::numeric_limits<double>::quiet_NaN();
  }
  // The chains' kind, drawn for every observation and tree: straight to its
  // draw, which never leaves (0, 1).
  if (generator->algorithmType == EXT_RNG_ALGORITHM_LECUYER_CMRG)
    return drawLEcuyerCMRG(generator->state);
  const UniformKind* kind = findUniformKind(generator->algorithmType);
  if (kind == nullptr) {
    if (generator->algorithmType == EXT_RNG_ALGORITHM_INVALID)
      ext_throwError("ext_rng_simulateContinuousUniform: unimplemented rng kind %s", "invalid");
    return std::numeric_limits<double>::quiet_NaN();
  }
  return fixup(kind->draw(generator->state));
}

extern "C" EXT_EXPORT int ext_rng_simulateContinuousUniforms(ext_rng_t* generator, size_t n,
                                                             double* out) {
  if (generator == nullptr) return EXT_ERROR_NULL_HANDLE;
  if (out == nullptr && n > 0) return EXT_ERROR_INVALID_ARGUMENT;
  const UniformKind* kind = findUniformKind(generator->algorithmType);
  if (kind != nullptr && kind->fill != nullptr) {
    kind->fill(generator->state, out, n);
    return EXT_SUCCESS;
  }
  for (size_t i = 0; i < n; ++i) out[i] = ext_rng_simulateContinuousUniform(generator);
  return EXT_SUCCESS;
}
