// MRG32k3a in 64-bit integers, as R computes it in doubles: each component
// is x[t + 3] = a x[t + 1 or 2] - b x[t] modulo its prime, and a draw is the
// difference of the two components' newest values, scaled below 1.
//
// A block is made in four lanes, each a quarter of the block's draws long.
// The first lane starts at the state; the others start where the stream will
// be a quarter, a half and three quarters on, reached by powers of the
// component's step matrix. The lanes do not depend on each other, so the
// processor keeps four recursions in flight where one draw at a time would
// wait on each.

#include "lecuyer_cmrg.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ext_rng.h"

namespace ext_rng_detail {
namespace {

using std::uint32_t;
using std::uint64_t;

constexpr uint64_t modulus1 = EXT_RNG_LECUYER_CMRG_MODULUS_1;
constexpr uint64_t modulus2 = EXT_RNG_LECUYER_CMRG_MODULUS_2;
constexpr uint32_t numLanes = 4;
constexpr uint32_t laneLength = lecuyerDrawsAhead / numLanes;
static_assert(laneLength * numLanes == lecuyerDrawsAhead, "lanes must cover the block");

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

// The jumps to the start of lanes 1, 2 and 3.
struct LaneJumps {
  StepMatrix jumps[numLanes - 1];
};

template <uint64_t m>
constexpr LaneJumps laneJumps(const StepMatrix& step) {
  LaneJumps result{};
  for (uint32_t lane = 1; lane < numLanes; ++lane)
    result.jumps[lane - 1] = power<m>(step, static_cast<uint64_t>(lane) * laneLength);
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
LaneStates startLanes(const uint32_t* state, const LaneJumps& laneJumps) {
  LaneStates lanes{};
  for (int i = 0; i < 3; ++i) lanes.values[i][0] = state[i] >= m ? state[i] - m : state[i];
  for (uint32_t lane = 1; lane < numLanes; ++lane) {
    const StepMatrix& jump = laneJumps.jumps[lane - 1];
    for (int i = 0; i < 3; ++i) {
      uint64_t value = 0;
      for (int k = 0; k < 3; ++k)
        value = reduce<m>(value + reduce<m>(jump.entries[i][k] * state[k]));
      lanes.values[i][lane] = value;
    }
  }
  return lanes;
}

// Where lane's t-th value goes in the block.
inline uint32_t indexOf(uint32_t lane, uint32_t t) {
  return lane * laneLength + t;
}

#if defined(__SSE2__)

// Two lanes at a time, one in each 64-bit half of a register, with the same
// arithmetic as the scalar steps: SSE2 multiplies 32-bit halves into 64 bits.
// x - m where that is not negative, else x; both below 2^63.
inline __m128i subtractWherePositive(__m128i x, __m128i m) {
  const __m128i difference = _mm_sub_epi64(x, m);
  const __m128i negative =
      _mm_shuffle_epi32(_mm_srai_epi32(difference, 31), _MM_SHUFFLE(3, 3, 1, 1));
  return _mm_or_si128(_mm_and_si128(negative, x), _mm_andnot_si128(negative, difference));
}

// The steps' sums are below 2^53, so one fold leaves the first component
// below 2^32 + 2^29 < 2m; the second component's larger c needs two.
template <uint64_t m>
inline __m128i reduceStepPair(__m128i x) {
  constexpr uint64_t c = (uint64_t{1} << 32) - m;
  const __m128i factor = _mm_set1_epi64x(c);
  const __m128i low = _mm_set1_epi64x(0xFFFFFFFF);
  x = _mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(x, 32), factor), _mm_and_si128(x, low));
  if (c > 209)
    x = _mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(x, 32), factor), _mm_and_si128(x, low));
  return subtractWherePositive(x, _mm_set1_epi64x(m));
}

struct PairState {
  __m128i oldest, middle, newest;
};

PairState pairOf(const LaneStates& lanes, uint32_t lane) {
  auto row = [&](int i) {
    return _mm_set_epi64x(static_cast<long long>(lanes.values[i][lane + 1]),
                          static_cast<long long>(lanes.values[i][lane]));
  };
  return {row(0), row(1), row(2)};
}

// The draw of two lanes' new values: p1 - p2, plus m1 where that is not
// positive, made a double exactly by the 2^52 exponent trick (it is below
// 2^33).
inline __m128d uniformsOf(__m128i first, __m128i second) {
  const __m128i difference = _mm_sub_epi64(first, second);
  const __m128i notPositive = _mm_shuffle_epi32(
      _mm_srai_epi32(_mm_sub_epi64(difference, _mm_set1_epi64x(1)), 31), _MM_SHUFFLE(3, 3, 1, 1));
  const __m128i value =
      _mm_add_epi64(difference, _mm_and_si128(notPositive, _mm_set1_epi64x(modulus1)));
  const __m128i exponent = _mm_set1_epi64x(0x4330000000000000);
  const __m128d asDouble =
      _mm_sub_pd(_mm_castsi128_pd(_mm_or_si128(value, exponent)), _mm_set1_pd(0x1p52));
  return _mm_mul_pd(asDouble, _mm_set1_pd(normalizer));
}

void makeLanes(const LaneStates& first, const LaneStates& second, LEcuyerBlock& block) {
  constexpr uint32_t numPairs = numLanes / 2;
  PairState x[numPairs], y[numPairs];
  for (uint32_t pair = 0; pair < numPairs; ++pair) {
    x[pair] = pairOf(first, 2 * pair);
    y[pair] = pairOf(second, 2 * pair);
  }
  const __m128i a12 = _mm_set1_epi64x(1403580), a13 = _mm_set1_epi64x(810728);
  const __m128i a21 = _mm_set1_epi64x(527612), a23 = _mm_set1_epi64x(1370589);
  const __m128i m1 = _mm_set1_epi64x(modulus1), m2 = _mm_set1_epi64x(modulus2);
  for (uint32_t t = 0; t < laneLength; ++t) {
    for (uint32_t pair = 0; pair < numPairs; ++pair) {
      PairState& a = x[pair];
      PairState& b = y[pair];
      const __m128i p1 = reduceStepPair<modulus1>(_mm_add_epi64(
          _mm_mul_epu32(a.middle, a12), _mm_mul_epu32(_mm_sub_epi64(m1, a.oldest), a13)));
      const __m128i p2 = reduceStepPair<modulus2>(_mm_add_epi64(
          _mm_mul_epu32(b.newest, a21), _mm_mul_epu32(_mm_sub_epi64(m2, b.oldest), a23)));
      a = {a.middle, a.newest, p1};
      b = {b.middle, b.newest, p2};
      const uint32_t index = indexOf(2 * pair, t), next = indexOf(2 * pair + 1, t);
      block.first[index + 3] = static_cast<uint32_t>(_mm_cvtsi128_si32(p1));
      block.second[index + 3] = static_cast<uint32_t>(_mm_cvtsi128_si32(p2));
      block.first[next + 3] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(p1, 8)));
      block.second[next + 3] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(p2, 8)));
      const __m128d uniforms = uniformsOf(p1, p2);
      _mm_storel_pd(block.uniforms + index, uniforms);
      _mm_storeh_pd(block.uniforms + next, uniforms);
    }
  }
}

#else

void makeLanes(LaneStates first, LaneStates second, LEcuyerBlock& block) {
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
      const uint32_t index = indexOf(lane, t);
      block.first[index + 3] = static_cast<uint32_t>(p1);
      block.second[index + 3] = static_cast<uint32_t>(p2);
      block.uniforms[index] = uniformOf(p1, p2);
    }
  }
}

#endif

[[gnu::noinline]] void makeBlock(LEcuyerBlock& block) {
  std::memcpy(block.first, block.words, 3 * sizeof(uint32_t));
  std::memcpy(block.second, block.words + 3, 3 * sizeof(uint32_t));
  makeLanes(startLanes<modulus1>(block.words, jumpsOfFirst),
            startLanes<modulus2>(block.words + 3, jumpsOfSecond), block);
  block.numTaken = 0;
  block.numMade = lecuyerDrawsAhead;
}

// The block's next draw follows the words only if nothing has moved them
// since the block's last draw was handed out.
inline bool continuesBlock(const LEcuyerBlock& block) {
  const uint32_t k = block.numTaken;
  return k < block.numMade && std::memcmp(block.words, block.first + k, 12) == 0 &&
         std::memcmp(block.words + 3, block.second + k, 12) == 0;
}

// The state after the block's first numTaken draws.
inline void setWordsAfter(LEcuyerBlock& block, uint32_t numTaken) {
  block.numTaken = numTaken;
  std::memcpy(block.words, block.first + numTaken, 12);
  std::memcpy(block.words + 3, block.second + numTaken, 12);
}

}  // namespace

double drawLEcuyerCMRG(void* blockPointer) {
  LEcuyerBlock& block = *static_cast<LEcuyerBlock*>(blockPointer);
  if (!continuesBlock(block)) makeBlock(block);
  const uint32_t k = block.numTaken;
  setWordsAfter(block, k + 1);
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
