#include "whole_tree_pass.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wendle {

int PassLayout::ruleBit(const Bin* bins, Bin cut) {
  for (std::uint32_t r = 0; r < numRules; ++r)
    if (ruleBins[r] == bins && ruleCuts[r] == cut) return static_cast<int>(r);
  if (numRules == maxPassRules) return -1;
  ruleBins[numRules] = bins;
  ruleCuts[numRules] = cut;
  return static_cast<int>(numRules++);
}

namespace {

bool isIn(const PassLeaf& leaf, std::uint32_t word) {
  return (word & leaf.tested) == leaf.right;
}

// One observation at a time: the remainder of the vector loop, and the whole
// pass where there is none.
void addObservations(const PassLayout& layout, const double* residuals, std::uint32_t begin,
                     std::uint32_t end, PassSums& sums) {
  const std::uint32_t lastOld = layout.numOld - 1, lastNew = layout.numNew - 1;
  for (std::uint32_t i = begin; i < end; ++i) {
    std::uint32_t word = 0;
    for (std::uint32_t r = 0; r < layout.numRules; ++r)
      word |= static_cast<std::uint32_t>(layout.ruleBins[r][i] > layout.ruleCuts[r]) << r;
    double partial = residuals[i] + layout.oldValues[lastOld];
    for (std::uint32_t l = 0; l < lastOld; ++l) {
      if (!isIn(layout.oldLeaves[l], word)) continue;
      sums.oldSums[l] += residuals[i];
      partial = residuals[i] + layout.oldValues[l];
    }
    for (std::uint32_t k = 0; k < lastNew; ++k) {
      if (!isIn(layout.newLeaves[k], word)) continue;
      sums.newSums[k] += partial;
      ++sums.newCounts[k];
    }
  }
}

#if defined(__SSE2__)

// The four pairs of 64-bit masks that a mask of eight 16-bit lanes stands for.
struct WideMask {
  __m128d pair[4];
};

inline WideMask widen(__m128i mask) {
  const __m128i low = _mm_unpacklo_epi16(mask, mask), high = _mm_unpackhi_epi16(mask, mask);
  return WideMask{{_mm_castsi128_pd(_mm_unpacklo_epi32(low, low)),
                   _mm_castsi128_pd(_mm_unpackhi_epi32(low, low)),
                   _mm_castsi128_pd(_mm_unpacklo_epi32(high, high)),
                   _mm_castsi128_pd(_mm_unpackhi_epi32(high, high))}};
}

inline __m128d maskedSum(const WideMask& mask, const __m128d* values) {
  return _mm_add_pd(
      _mm_add_pd(_mm_and_pd(mask.pair[0], values[0]), _mm_and_pd(mask.pair[1], values[1])),
      _mm_add_pd(_mm_and_pd(mask.pair[2], values[2]), _mm_and_pd(mask.pair[3], values[3])));
}

inline double total(__m128d pair) {
  return _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
}

// Eight observations at a time; returns how many were taken. Bins are
// compared as signed 16-bit lanes after flipping their top bit. The counts
// are kept in 16-bit lanes, emptied before they can overflow.
std::uint32_t addBlocks(const PassLayout& layout, const double* residuals,
                        std::uint32_t numObservations, PassSums& sums) {
  const std::uint32_t lastOld = layout.numOld - 1, lastNew = layout.numNew - 1;
  const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
  __m128i cuts[maxPassRules], bits[maxPassRules];
  for (std::uint32_t r = 0; r < layout.numRules; ++r) {
    cuts[r] = _mm_set1_epi16(static_cast<short>(layout.ruleCuts[r] ^ 0x8000));
    bits[r] = _mm_set1_epi16(static_cast<short>(1u << r));
  }
  __m128i oldTested[maxPassLeaves], oldRight[maxPassLeaves];
  __m128i newTested[maxPassLeaves], newRight[maxPassLeaves];
  __m128d valueAbove[maxPassLeaves];  // a leaf's value over the last one's
  for (std::uint32_t l = 0; l < lastOld; ++l) {
    oldTested[l] = _mm_set1_epi16(static_cast<short>(layout.oldLeaves[l].tested));
    oldRight[l] = _mm_set1_epi16(static_cast<short>(layout.oldLeaves[l].right));
    valueAbove[l] = _mm_set1_pd(layout.oldValues[l] - layout.oldValues[lastOld]);
  }
  for (std::uint32_t k = 0; k < lastNew; ++k) {
    newTested[k] = _mm_set1_epi16(static_cast<short>(layout.newLeaves[k].tested));
    newRight[k] = _mm_set1_epi16(static_cast<short>(layout.newLeaves[k].right));
  }
  const __m128d lastValue = _mm_set1_pd(layout.oldValues[lastOld]);
  __m128d oldSums[maxPassLeaves], newSums[maxPassLeaves];
  std::fill(oldSums, oldSums + maxPassLeaves, _mm_setzero_pd());
  std::fill(newSums, newSums + maxPassLeaves, _mm_setzero_pd());

  constexpr std::uint32_t blocksPerRound = 32767;
  const std::uint32_t numBlocks = numObservations / 8;
  for (std::uint32_t first = 0; first < numBlocks; first += blocksPerRound) {
    __m128i counts[maxPassLeaves];
    std::fill(counts, counts + maxPassLeaves, _mm_setzero_si128());
    const std::uint32_t last = std::min(numBlocks, first + blocksPerRound);
    for (std::uint32_t block = first; block < last; ++block) {
      const std::uint32_t i = 8 * block;
      __m128i word = _mm_setzero_si128();
      for (std::uint32_t r = 0; r < layout.numRules; ++r) {
        const __m128i ruleBins =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(layout.ruleBins[r] + i));
        const __m128i right = _mm_cmpgt_epi16(_mm_xor_si128(ruleBins, flip), cuts[r]);
        word = _mm_or_si128(word, _mm_and_si128(right, bits[r]));
      }
      __m128d values[4], partials[4];
      for (int pair = 0; pair < 4; ++pair) {
        values[pair] = _mm_loadu_pd(residuals + i + 2 * pair);
        partials[pair] = _mm_add_pd(values[pair], lastValue);
      }
      for (std::uint32_t l = 0; l < lastOld; ++l) {
        const WideMask in = widen(_mm_cmpeq_epi16(_mm_and_si128(word, oldTested[l]), oldRight[l]));
        oldSums[l] = _mm_add_pd(oldSums[l], maskedSum(in, values));
        for (int pair = 0; pair < 4; ++pair)
          partials[pair] = _mm_add_pd(partials[pair], _mm_and_pd(in.pair[pair], valueAbove[l]));
      }
      for (std::uint32_t k = 0; k < lastNew; ++k) {
        const __m128i in = _mm_cmpeq_epi16(_mm_and_si128(word, newTested[k]), newRight[k]);
        counts[k] = _mm_sub_epi16(counts[k], in);
        newSums[k] = _mm_add_pd(newSums[k], maskedSum(widen(in), partials));
      }
    }
    const __m128i ones = _mm_set1_epi16(1);
    for (std::uint32_t k = 0; k < lastNew; ++k) {
      alignas(16) std::int32_t lanes[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_madd_epi16(counts[k], ones));
      sums.newCounts[k] += lanes[0] + lanes[1] + lanes[2] + lanes[3];
    }
  }
  for (std::uint32_t l = 0; l < lastOld; ++l) sums.oldSums[l] += total(oldSums[l]);
  for (std::uint32_t k = 0; k < lastNew; ++k) sums.newSums[k] += total(newSums[k]);
  return 8 * numBlocks;
}

#endif

}  // namespace

void sumOverLeaves(const PassLayout& layout, const double* residuals, std::uint32_t numObservations,
                   PassSums& sums) {
  std::fill(sums.oldSums, sums.oldSums + maxPassLeaves, 0.0);
  std::fill(sums.newSums, sums.newSums + maxPassLeaves, 0.0);
  std::fill(sums.newCounts, sums.newCounts + maxPassLeaves, 0u);
  std::uint32_t done = 0;
#if defined(__SSE2__)
  done = addBlocks(layout, residuals, numObservations, sums);
#endif
  addObservations(layout, residuals, done, numObservations, sums);
}

}  // namespace wendle
