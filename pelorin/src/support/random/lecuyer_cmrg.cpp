// MRG32k3a in 64-bit integers, as R computes it in doubles: each component
// is x[t + 3] = a x[t + 1 or 2] - b x[t] modulo its prime, and a draw is the
// difference of the two components' newest values, scaled below 1.
//
// A block is made in eight lanes, each an eighth of the block's draws long.
// The first lane starts at the state; the others start where the stream will
// be an eighth, a quarter, ... on, reached by powers of the component's step
// matrix. The lanes do not depend on each other, so the processor keeps
// eight recursions in flight where one draw at a time would wait on each;
// with AVX2 four lanes share a register.

#include "lecuyer_cmrg.h"

#include <algorithm>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define PELORIN_LECUYER_AVX2 1
#endif

#include "ext_rng.h"

namespace ext_rng_detail {
namespace {

using std::uint32_t;
using std::uint64_t;

constexpr uint64_t modulus1 = EXT_RNG_LECUYER_CMRG_MODULUS_1;
constexpr uint64_t modulus2 = EXT_RNG_LECUYER_CMRG_MODULUS_2;
constexpr uint32_t numLanes = lecuyerLanes;
constexpr uint32_t laneLength = lecuyerLaneLength;

// x modulo m for m = 2^32 - c and any 64-bit x: since 2^32 = c modulo m,
// folding the high word onto the low one twice leaves less than 2m.
template <uint64_t m>
constexpr uint64_t reduce(uint64_t x) {
  constexpr uint64_t c = (uint64_t{1} << 32) - m;
  x = (x >> 32) * c + (x & 0xFFFFFFFFu);
  x = (x >> 32) * c + (x & 0xFFFFFFFFu);
  return x >= m ? x - m : x;
}

// The steps of residues; the subtracted term is made positive by adding m.
// Both products together stay below 2^54.
inline uint64_t stepFirst(uint64_t oldest, uint64_t middle) {
  return reduce<modulus1>(1403580 * middle + 810728 * (modulus1 - oldest));
}

inline uint64_t stepSecond(uint64_t oldest, uint64_t newest) {
  return reduce<modulus2>(527612 * newest + 1370589 * (modulus2 - oldest));
}

constexpr double normalizer = 2.328306549295728e-10;  // 1 / (m1 + 1)

inline double uniformOf(uint64_t first, uint64_t second) {
  std::int64_t difference = static_cast<std::int64_t>(first) - static_cast<std::int64_t>(second);
  if (difference <= 0) difference += modulus1;
  return static_cast<double>(difference) * normalizer;
}

// The map of a component's state (oldest value first) on the state one step
// later, and its powers modulo m.
struct StepMatrix {
  uint64_t entries[3][3];
};

template <uint64_t m>
constexpr StepMatrix multiply(const StepMatrix& a, const StepMatrix& b) {
  StepMatrix product{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k)
        product.entries[i][j] =
            reduce<m>(product.entries[i][j] + reduce<m>(a.entries[i][k] * b.entries[k][j]));
  return product;
}

template <uint64_t m>
constexpr StepMatrix power(StepMatrix base, uint64_t exponent) {
  StepMatrix result{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  for (; exponent > 0; exponent >>= 1) {
    if (exponent & 1) result = multiply<m>(result, base);
    base = multiply<m>(base, base);
  }
  return result;
}

// Each lane's jump from the block's state to its own start (the first
// lane's is the identity), the lanes side by side: entries[i][k][lane] is
// entry (i, k) of that lane's jump.
struct LaneJumps {
  uint64_t entries[3][3][numLanes];
};

template <uint64_t m>
constexpr LaneJumps laneJumps(const StepMatrix& step) {
  LaneJumps result{};
  for (uint32_t lane = 0; lane < numLanes; ++lane) {
    const StepMatrix jump = power<m>(step, static_cast<uint64_t>(lane) * laneLength);
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) result.entries[i][k][lane] = jump.entries[i][k];
  }
  return result;
}

constexpr StepMatrix stepOfFirst{{{0, 1, 0}, {0, 0, 1}, {modulus1 - 810728, 1403580, 0}}};
constexpr StepMatrix stepOfSecond{{{0, 1, 0}, {0, 0, 1}, {modulus2 - 1370589, 0, 527612}}};
constexpr LaneJumps jumpsOfFirst = laneJumps<modulus1>(stepOfFirst);
constexpr LaneJumps jumpsOfSecond = laneJumps<modulus2>(stepOfSecond);

// Each lane's state as three rows of residues, oldest first. A state word
// need not be a residue, but the stream depends on its residue only.
struct LaneStates {
  uint64_t values[3][numLanes];
};

template <uint64_t m>
LaneStates startLanes(const uint32_t* state, const LaneJumps& jumps) {
  LaneStates lanes{};
  for (int i = 0; i < 3; ++i) {
    for (uint32_t lane = 0; lane < numLanes; ++lane) {
      uint64_t value = 0;
      for (int k = 0; k < 3; ++k)
        value = reduce<m>(value + reduce<m>(jumps.entries[i][k][lane] * state[k]));
      lanes.values[i][lane] = value;
    }
  }
  return lanes;
}

void makeLanesOneAtATime(LEcuyerBlock& block) {
  LaneStates first = startLanes<modulus1>(block.start, jumpsOfFirst);
  LaneStates second = startLanes<modulus2>(block.start + 3, jumpsOfSecond);
  uint64_t(&x)[3][numLanes] = first.values;
  uint64_t(&y)[3][numLanes] = second.values;
  for (uint32_t t = 0; t < laneLength; ++t) {
    for (uint32_t lane = 0; lane < numLanes; ++lane) {
      const uint64_t p1 = stepFirst(x[0][lane], x[1][lane]);
      const uint64_t p2 = stepSecond(y[0][lane], y[2][lane]);
      x[0][lane] = x[1][lane];
      x[1][lane] = x[2][lane];
      x[2][lane] = p1;
      y[0][lane] = y[1][lane];
      y[1][lane] = y[2][lane];
      y[2][lane] = p2;
      block.first[t][lane] = p1;
      block.second[t][lane] = p2;
      block.uniforms[lane * laneLength + t] = uniformOf(p1, p2);
    }
  }
}

#ifdef PELORIN_LECUYER_AVX2

// The same arithmetic four lanes to a register, one lane in each 64-bit
// quarter; AVX2 multiplies the low 32-bit halves into 64 bits.
#define PELORIN_AVX2 __attribute__((target("avx2"), always_inline)) inline
constexpr uint32_t lanesPerRegister = 4;
constexpr uint32_t numRegisters = numLanes / lanesPerRegister;

// x - m where that is not negative, else x; both below 2^63.
PELORIN_AVX2 __m256i subtractWhereNotBelow(__m256i x, __m256i m) {
  return _mm256_blendv_epi8(_mm256_sub_epi64(x, m), x, _mm256_cmpgt_epi64(m, x));
}

// reduce<m> with the given number of folds: the steps' sums are below 2^53,
// so one fold leaves the first component below 2^32 + 2^29 < 2m; the second
// component's larger c, and any 64-bit product, need two.
template <uint64_t m, int folds>
PELORIN_AVX2 __m256i reduceLanes(__m256i x) {
  constexpr uint64_t c = (uint64_t{1} << 32) - m;
  const __m256i factor = _mm256_set1_epi64x(c);
  const __m256i low = _mm256_set1_epi64x(0xFFFFFFFF);
  for (int fold = 0; fold < folds; ++fold)
    x = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), factor),
                         _mm256_and_si256(x, low));
  return subtractWhereNotBelow(x, _mm256_set1_epi64x(m));
}

// Row i of the lanes' states in register r: the lanes' jumps applied to the
// block's state.
template <uint64_t m>
PELORIN_AVX2 void startLanesAvx2(const uint32_t* state, const LaneJumps& jumps,
                                 __m256i (&rows)[3][numRegisters]) {
  const __m256i modulus = _mm256_set1_epi64x(m);
  for (int i = 0; i < 3; ++i) {
    for (uint32_t r = 0; r < numRegisters; ++r) {
      __m256i value = _mm256_setzero_si256();
      for (int k = 0; k < 3; ++k) {
        const __m256i entries = _mm256_loadu_si256(
            reinterpret_cast<const __m256i*>(&jumps.entries[i][k][r * lanesPerRegister]));
        const __m256i product = _mm256_mul_epu32(entries, _mm256_set1_epi64x(state[k]));
        value = subtractWhereNotBelow(_mm256_add_epi64(value, reduceLanes<m, 2>(product)), modulus);
      }
      rows[i][r] = value;
    }
  }
}

// The draws of four lanes' new values: p1 - p2, plus m1 where that is not
// positive, made a double exactly by the 2^52 exponent trick (it is below
// 2^33).
PELORIN_AVX2 __m256d uniformsOfLanes(__m256i first, __m256i second) {
  const __m256i difference = _mm256_sub_epi64(first, second);
  const __m256i notPositive = _mm256_cmpgt_epi64(_mm256_set1_epi64x(1), difference);
  const __m256i value =
      _mm256_add_epi64(difference, _mm256_and_si256(notPositive, _mm256_set1_epi64x(modulus1)));
  const __m256i exponent = _mm256_set1_epi64x(0x4330000000000000);
  const __m256d asDouble =
      _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(value, exponent)), _mm256_set1_pd(0x1p52));
  return _mm256_mul_pd(asDouble, _mm256_set1_pd(normalizer));
}

// Four lanes' draws at one step, each into its own lane of the block.
PELORIN_AVX2 void storeLaneDraws(__m256d draws, double* firstLane) {
  const __m128d low = _mm256_castpd256_pd128(draws);
  const __m128d high = _mm256_extractf128_pd(draws, 1);
  _mm_storel_pd(firstLane, low);
  _mm_storeh_pd(firstLane + laneLength, low);
  _mm_storel_pd(firstLane + 2 * laneLength, high);
  _mm_storeh_pd(firstLane + 3 * laneLength, high);
}

__attribute__((target("avx2"))) void makeLanesAvx2(LEcuyerBlock& block) {
  __m256i x[3][numRegisters], y[3][numRegisters];
  startLanesAvx2<modulus1>(block.start, jumpsOfFirst, x);
  startLanesAvx2<modulus2>(block.start + 3, jumpsOfSecond, y);
  const __m256i a12 = _mm256_set1_epi64x(1403580), a13 = _mm256_set1_epi64x(810728);
  const __m256i a21 = _mm256_set1_epi64x(527612), a23 = _mm256_set1_epi64x(1370589);
  const __m256i m1 = _mm256_set1_epi64x(modulus1), m2 = _mm256_set1_epi64x(modulus2);
  for (uint32_t t = 0; t < laneLength; ++t) {
    for (uint32_t r = 0; r < numRegisters; ++r) {
      const __m256i p1 = reduceLanes<modulus1, 1>(_mm256_add_epi64(
          _mm256_mul_epu32(x[1][r], a12), _mm256_mul_epu32(_mm256_sub_epi64(m1, x[0][r]), a13)));
      const __m256i p2 = reduceLanes<modulus2, 2>(_mm256_add_epi64(
          _mm256_mul_epu32(y[2][r], a21), _mm256_mul_epu32(_mm256_sub_epi64(m2, y[0][r]), a23)));
      x[0][r] = x[1][r];
      x[1][r] = x[2][r];
      x[2][r] = p1;
      y[0][r] = y[1][r];
      y[1][r] = y[2][r];
      y[2][r] = p2;
      const uint32_t lane = r * lanesPerRegister;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(&block.first[t][lane]), p1);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(&block.second[t][lane]), p2);
      storeLaneDraws(uniformsOfLanes(p1, p2), block.uniforms + lane * laneLength + t);
    }
  }
}

#undef PELORIN_AVX2

void makeLanes(LEcuyerBlock& block) {
  static const bool hasAvx2 = __builtin_cpu_supports("avx2");
  if (hasAvx2)
    makeLanesAvx2(block);
  else
    makeLanesOneAtATime(block);
}

#else

void makeLanes(LEcuyerBlock& block) {
  makeLanesOneAtATime(block);
}

#endif

[[gnu::noinline]] void makeBlock(LEcuyerBlock& block) {
  std::memcpy(block.start, block.words, sizeof(block.start));
  std::memcpy(block.handedOut, block.words, sizeof(block.handedOut));
  makeLanes(block);
  block.numTaken = 0;
  block.numMade = lecuyerDrawsAhead;
}

// A component's value at a position of the block's stream: positions 0-2
// are the state it was made from, position k + 3 is draw k + 1.
inline uint32_t valueAt(const uint64_t (&values)[laneLength][numLanes], const uint32_t* start,
                        uint32_t position) {
  if (position < 3) return start[position];
  const uint32_t draw = position - 3;
  return static_cast<uint32_t>(values[draw % laneLength][draw / laneLength]);
}

// The block's next draw follows the words only if nothing has moved them
// since the block's last draw was handed out.
inline bool continuesBlock(const LEcuyerBlock& block) {
  return block.numTaken < block.numMade &&
         std::memcmp(block.words, block.handedOut, sizeof(block.words)) == 0;
}

// The words as they now stand are the state after the block's first
// numTaken draws.
inline void handOut(LEcuyerBlock& block, uint32_t numTaken) {
  block.numTaken = numTaken;
  std::memcpy(block.handedOut, block.words, sizeof(block.words));
}

// The state after the block's first numTaken draws.
inline void setWordsAfter(LEcuyerBlock& block, uint32_t numTaken) {
  for (uint32_t i = 0; i < 3; ++i) {
    block.words[i] = valueAt(block.first, block.start, numTaken + i);
    block.words[i + 3] = valueAt(block.second, block.start + 3, numTaken + i);
  }
  handOut(block, numTaken);
}

}  // namespace

// One draw moves each component's state on by one value.
double drawLEcuyerCMRG(void* blockPointer) {
  LEcuyerBlock& block = *static_cast<LEcuyerBlock*>(blockPointer);
  if (!continuesBlock(block)) makeBlock(block);
  const uint32_t k = block.numTaken;
  uint32_t* words = block.words;
  words[0] = words[1];
  words[1] = words[2];
  words[2] = static_cast<uint32_t>(block.first[k % laneLength][k / laneLength]);
  words[3] = words[4];
  words[4] = words[5];
  words[5] = static_cast<uint32_t>(block.second[k % laneLength][k / laneLength]);
  handOut(block, k + 1);
  return block.uniforms[k];
}

void fillLEcuyerCMRG(void* blockPointer, double* out, std::size_t n) {
  LEcuyerBlock& block = *static_cast<LEcuyerBlock*>(blockPointer);
  while (n > 0) {
    if (!continuesBlock(block)) makeBlock(block);
    const uint32_t k = block.numTaken;
    const uint32_t count = static_cast<uint32_t>(std::min<std::size_t>(n, block.numMade - k));
    std::memcpy(out, block.uniforms + k, count * sizeof(double));
    setWordsAfter(block, k + count);
    out += count;
    n -= count;
  }
}

}  // namespace ext_rng_detail
