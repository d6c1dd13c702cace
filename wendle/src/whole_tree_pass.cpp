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
    std::uint32_t oldLeaf = lastOld;
    for (std::uint32_t l = 0; l < lastOld; ++l)
      if (isIn(layout.oldLeaves[l], word)) oldLeaf = l;
    if (oldLeaf < lastOld) sums.oldSums[oldLeaf] += residuals[i];
    for (std::uint32_t k = 0; k < lastNew; ++k) {
      if (!isIn(layout.newLeaves[k], word)) continue;
      sums.newSums[k] += residuals[i];
      ++sums.newCounts[k];
      if (oldLeaf < lastOld) ++sums.shared[k][oldLeaf];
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

inline std::uint32_t total(__m128i counts) {
  alignas(16) std::int32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_madd_epi16(counts, _mm_set1_epi16(1)));
  return static_cast<std::uint32_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
}

inline __m128i broadcast(std::uint32_t word) {
  return _mm_set1_epi16(static_cast<short>(word));
}

// Eight observations at a time; returns how many were taken. Bins are
// compared as signed 16-bit lanes after flipping their top bit. Counts are
// kept in 16-bit lanes, emptied before they can overflow. The numbers of
// leaves summed are template arguments, so that the loops over them unroll
// and every sum and count stays in a register.
template <std::uint32_t lastOld, std::uint32_t lastNew>
std::uint32_t addBlocks(const PassLayout& layout, const double* residuals,
                        std::uint32_t numObservations, PassSums& sums) {
  const std::uint32_t numRules = layout.numRules;
  const __m128i flip = broadcast(0x8000);
  __m128i cuts[maxPassRules], bits[maxPassRules];
  for (std::uint32_t r = 0; r < numRules; ++r) {
    cuts[r] = broadcast(layout.ruleCuts[r] ^ 0x8000u);
    bits[r] = broadcast(1u << r);
  }
  // One more than used, so that no array is empty.
  __m128i oldTested[lastOld + 1], oldRight[lastOld + 1];
  __m128i newTested[lastNew + 1], newRight[lastNew + 1];
  __m128d oldSums[lastOld + 1], newSums[lastNew + 1];
  for (std::uint32_t l = 0; l < lastOld; ++l) {
    oldTested[l] = broadcast(layout.oldLeaves[l].tested);
    oldRight[l] = broadcast(layout.oldLeaves[l].right);
    oldSums[l] = _mm_setzero_pd();
  }
  for (std::uint32_t k = 0; k < lastNew; ++k) {
    newTested[k] = broadcast(layout.newLeaves[k].tested);
    newRight[k] = broadcast(layout.newLeaves[k].right);
    newSums[k] = _mm_setzero_pd();
  }

  constexpr std::uint32_t blocksPerRound = 32767;
  const std::uint32_t numBlocks = numObservations / 8;
  for (std::uint32_t first = 0; first < numBlocks; first += blocksPerRound) {
    __m128i newCounts[lastNew + 1], shared[lastNew + 1][lastOld + 1];
    for (std::uint32_t k = 0; k < lastNew; ++k) {
      newCounts[k] = _mm_setzero_si128();
      for (std::uint32_t l = 0; l < lastOld; ++l) shared[k][l] = _mm_setzero_si128();
    }
    const std::uint32_t last = std::min(numBlocks, first + blocksPerRound);
    for (std::uint32_t block = first; block < last; ++block) {
      const std::uint32_t i = 8 * block;
      __m128i word = _mm_setzero_si128();
      for (std::uint32_t r = 0; r < numRules; ++r) {
        const __m128i ruleBins =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(layout.ruleBins[r] + i));
        const __m128i right = _mm_cmpgt_epi16(_mm_xor_si128(ruleBins, flip), cuts[r]);
        word = _mm_or_si128(word, _mm_and_si128(right, bits[r]));
      }
      const __m128d values[4] = {_mm_loadu_pd(residuals + i), _mm_loadu_pd(residuals + i + 2),
                                 _mm_loadu_pd(residuals + i + 4), _mm_loadu_pd(residuals + i + 6)};
      __m128i inOld[lastOld + 1];
      for (std::uint32_t l = 0; l < lastOld; ++l) {
        inOld[l] = _mm_cmpeq_epi16(_mm_and_si128(word, oldTested[l]), oldRight[l]);
        oldSums[l] = _mm_add_pd(oldSums[l], maskedSum(widen(inOld[l]), values));
      }
      for (std::uint32_t k = 0; k < lastNew; ++k) {
        const __m128i in = _mm_cmpeq_epi16(_mm_and_si128(word, newTested[k]), newRight[k]);
        newCounts[k] = _mm_sub_epi16(newCounts[k], in);
        newSums[k] = _mm_add_pd(newSums[k], maskedSum(widen(in), values));
        for (std::uint32_t l = 0; l < lastOld; ++l)
          shared[k][l] = _mm_sub_epi16(shared[k][l], _mm_and_si128(in, inOld[l]));
      }
    }
    for (std::uint32_t k = 0; k < lastNew; ++k) {
      sums.newCounts[k] += total(newCounts[k]);
      for (std::uint32_t l = 0; l < lastOld; ++l) sums.shared[k][l] += total(shared[k][l]);
    }
  }
  for (std::uint32_t l = 0; l < lastOld; ++l) sums.oldSums[l] += total(oldSums[l]);
  for (std::uint32_t k = 0; k < lastNew; ++k) sums.newSums[k] += total(newSums[k]);
  return 8 * numBlocks;
}

// A root's birth, or a change or swap in a tree of up to maxPassLeaves leaves.
std::uint32_t addBlocks(const PassLayout& layout, const double* residuals,
                        std::uint32_t numObservations, PassSums& sums) {
  static_assert(maxPassLeaves == 6, "a shape for every number of leaves the pass takes");
  const std::uint32_t lastOld = layout.numOld - 1, lastNew = layout.numNew - 1;
  if (lastOld == 0 && lastNew == 1)
    return addBlocks<0, 1>(layout, residuals, numObservations, sums);
  if (lastOld == 1 && lastNew == 1)
    return addBlocks<1, 1>(layout, residuals, numObservations, sums);
  if (lastOld == 2 && lastNew == 2)
    return addBlocks<2, 2>(layout, residuals, numObservations, sums);
  if (lastOld == 3 && lastNew == 3)
    return addBlocks<3, 3>(layout, residuals, numObservations, sums);
  if (lastOld == 4 && lastNew == 4)
    return addBlocks<4, 4>(layout, residuals, numObservations, sums);
  if (lastOld == 5 && lastNew == 5)
    return addBlocks<5, 5>(layout, residuals, numObservations, sums);
  return 0;
}

#endif

}  // namespace

void sumOverLeaves(const PassLayout& layout, const double* residuals, std::uint32_t numObservations,
                   PassSums& sums) {
  sums = PassSums{};
  std::uint32_t done = 0;
#if defined(__SSE2__)
  done = addBlocks(layout, residuals, numObservations, sums);
#endif
  addObservations(layout, residuals, done, numObservations, sums);
}

}  // namespace wendle
