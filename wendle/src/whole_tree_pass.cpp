#include "whole_tree_pass.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// A wider version of the pass for x86 processors that have AVX2, chosen at
// run time; the compilers that build R support the target attribute.
#if defined(__SSE2__) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define WENDLE_PASS_AVX2 1
#include <immintrin.h>
#else
#define WENDLE_PASS_AVX2 0
#endif
// The loops over a shape's leaves have a count fixed at compile time; GCC at
// -O2 unrolls them only when that does not grow the code, and otherwise keeps
// the sums in memory. Clang unrolls them of its own accord.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 8
#define WENDLE_UNROLLED _Pragma("GCC unroll 8")
#else
#define WENDLE_UNROLLED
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

inline __m128i broadcast(std::uint32_t word) {
  return _mm_set1_epi16(static_cast<short>(word));
}

inline std::uint32_t total(__m128i counts) {
  alignas(16) std::int32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_madd_epi16(counts, _mm_set1_epi16(1)));
  return static_cast<std::uint32_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
}

// The tests of eight observations at a time, in 16-bit lanes: which rules
// send them right (bins are compared as signed lanes after flipping their
// top bit), and which leaves they are in. The numbers of leaves summed,
// all but the last of each side, are template arguments, so that the loops
// over them unroll and every sum and count stays in a register. (Arrays
// have one more element than used, so that none is empty.)
template <std::uint32_t lastOld, std::uint32_t lastNew>
struct BlockTests {
  explicit BlockTests(const PassLayout& layout)
      : numRules(layout.numRules), ruleBins(layout.ruleBins) {
    for (std::uint32_t r = 0; r < numRules; ++r) {
      cuts[r] = broadcast(layout.ruleCuts[r] ^ 0x8000u);
      bits[r] = broadcast(1u << r);
    }
    for (std::uint32_t l = 0; l < lastOld; ++l) {
      oldTested[l] = broadcast(layout.oldLeaves[l].tested);
      oldRight[l] = broadcast(layout.oldLeaves[l].right);
    }
    for (std::uint32_t k = 0; k < lastNew; ++k) {
      newTested[k] = broadcast(layout.newLeaves[k].tested);
      newRight[k] = broadcast(layout.newLeaves[k].right);
    }
  }

  __m128i word(std::uint32_t i) const {
    const __m128i flip = broadcast(0x8000);
    __m128i word = _mm_setzero_si128();
    for (std::uint32_t r = 0; r < numRules; ++r) {
      const __m128i bins = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ruleBins[r] + i));
      const __m128i right = _mm_cmpgt_epi16(_mm_xor_si128(bins, flip), cuts[r]);
      word = _mm_or_si128(word, _mm_and_si128(right, bits[r]));
    }
    return word;
  }
  __m128i inOld(__m128i word, std::uint32_t l) const {
    return _mm_cmpeq_epi16(_mm_and_si128(word, oldTested[l]), oldRight[l]);
  }
  __m128i inNew(__m128i word, std::uint32_t k) const {
    return _mm_cmpeq_epi16(_mm_and_si128(word, newTested[k]), newRight[k]);
  }

  std::uint32_t numRules;
  const Bin* const* ruleBins;
  __m128i cuts[maxPassRules], bits[maxPassRules];
  __m128i oldTested[lastOld + 1], oldRight[lastOld + 1];
  __m128i newTested[lastNew + 1], newRight[lastNew + 1];
};

// Counts in 16-bit lanes, emptied into the sums before they can overflow.
template <std::uint32_t lastOld, std::uint32_t lastNew>
struct BlockCounts {
  static constexpr std::uint32_t maxBlocks = 32767;

  BlockCounts() {
    for (std::uint32_t k = 0; k < lastNew; ++k) {
      newCounts[k] = _mm_setzero_si128();
      for (std::uint32_t l = 0; l < lastOld; ++l) shared[k][l] = _mm_setzero_si128();
    }
  }
  void add(std::uint32_t k, __m128i inNew, const __m128i* inOld) {
    newCounts[k] = _mm_sub_epi16(newCounts[k], inNew);
    WENDLE_UNROLLED
    for (std::uint32_t l = 0; l < lastOld; ++l)
      shared[k][l] = _mm_sub_epi16(shared[k][l], _mm_and_si128(inNew, inOld[l]));
  }
  void addTo(PassSums& sums) const {
    for (std::uint32_t k = 0; k < lastNew; ++k) {
      sums.newCounts[k] += total(newCounts[k]);
      for (std::uint32_t l = 0; l < lastOld; ++l) sums.shared[k][l] += total(shared[k][l]);
    }
  }

  __m128i newCounts[lastNew + 1], shared[lastNew + 1][lastOld + 1];
};

// A sum kept in four lanes, lane q adding the observations 8b + q and
// 8b + 4 + q of every block b, so that the two-lane and the four-lane
// versions of the pass add the same numbers in the same order and give the
// same sums to the bit.
struct Sum {
  __m128d low, high;  // lanes 0 and 1, lanes 2 and 3
};

inline double total(Sum sum) {
  const __m128d pair = _mm_add_pd(sum.low, sum.high);
  return _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
}

// Adds the values whose lanes of the eight-lane mask are set.
inline Sum add(Sum sum, __m128i mask, const __m128d* values) {
  const __m128i low = _mm_unpacklo_epi16(mask, mask), high = _mm_unpackhi_epi16(mask, mask);
  const __m128d pair0 = _mm_castsi128_pd(_mm_unpacklo_epi32(low, low));
  const __m128d pair1 = _mm_castsi128_pd(_mm_unpackhi_epi32(low, low));
  const __m128d pair2 = _mm_castsi128_pd(_mm_unpacklo_epi32(high, high));
  const __m128d pair3 = _mm_castsi128_pd(_mm_unpackhi_epi32(high, high));
  sum.low =
      _mm_add_pd(sum.low, _mm_add_pd(_mm_and_pd(pair0, values[0]), _mm_and_pd(pair2, values[2])));
  sum.high =
      _mm_add_pd(sum.high, _mm_add_pd(_mm_and_pd(pair1, values[1]), _mm_and_pd(pair3, values[3])));
  return sum;
}

// Eight observations at a time; returns how many were taken.
template <std::uint32_t lastOld, std::uint32_t lastNew>
std::uint32_t addBlocks(const PassLayout& layout, const double* residuals,
                        std::uint32_t numObservations, PassSums& sums) {
  const BlockTests<lastOld, lastNew> tests(layout);
  Sum oldSums[lastOld + 1], newSums[lastNew + 1];
  for (std::uint32_t l = 0; l < lastOld; ++l) oldSums[l] = Sum{_mm_setzero_pd(), _mm_setzero_pd()};
  for (std::uint32_t k = 0; k < lastNew; ++k) newSums[k] = Sum{_mm_setzero_pd(), _mm_setzero_pd()};
  const std::uint32_t numBlocks = numObservations / 8;
  for (std::uint32_t first = 0; first < numBlocks;) {
    BlockCounts<lastOld, lastNew> counts;
    const std::uint32_t end = std::min(numBlocks, first + counts.maxBlocks);
    for (; first < end; ++first) {
      const std::uint32_t i = 8 * first;
      const __m128i word = tests.word(i);
      const __m128d values[4] = {_mm_loadu_pd(residuals + i), _mm_loadu_pd(residuals + i + 2),
                                 _mm_loadu_pd(residuals + i + 4), _mm_loadu_pd(residuals + i + 6)};
      __m128i inOld[lastOld + 1];
      WENDLE_UNROLLED
      for (std::uint32_t l = 0; l < lastOld; ++l) {
        inOld[l] = tests.inOld(word, l);
        oldSums[l] = add(oldSums[l], inOld[l], values);
      }
      WENDLE_UNROLLED
      for (std::uint32_t k = 0; k < lastNew; ++k) {
        const __m128i in = tests.inNew(word, k);
        counts.add(k, in, inOld);
        newSums[k] = add(newSums[k], in, values);
      }
    }
    counts.addTo(sums);
  }
  for (std::uint32_t l = 0; l < lastOld; ++l) sums.oldSums[l] += total(oldSums[l]);
  for (std::uint32_t k = 0; k < lastNew; ++k) sums.newSums[k] += total(newSums[k]);
  return 8 * numBlocks;
}

#if WENDLE_PASS_AVX2

// The same with four values to a vector, on processors that have AVX2.

__attribute__((target("avx2"))) inline double total(__m256d quad) {
  const __m128d pair = _mm_add_pd(_mm256_castpd256_pd128(quad), _mm256_extractf128_pd(quad, 1));
  return _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
}

__attribute__((target("avx2"))) inline __m256d maskedSum(__m128i mask, const __m256d* values) {
  const __m256d low = _mm256_castsi256_pd(_mm256_cvtepi16_epi64(mask));
  const __m256d high = _mm256_castsi256_pd(_mm256_cvtepi16_epi64(_mm_unpackhi_epi64(mask, mask)));
  return _mm256_add_pd(_mm256_and_pd(low, values[0]), _mm256_and_pd(high, values[1]));
}

template <std::uint32_t lastOld, std::uint32_t lastNew>
__attribute__((target("avx2"))) std::uint32_t addBlocksAvx2(const PassLayout& layout,
                                                            const double* residuals,
                                                            std::uint32_t numObservations,
                                                            PassSums& sums) {
  const BlockTests<lastOld, lastNew> tests(layout);
  __m256d oldSums[lastOld + 1], newSums[lastNew + 1];
  for (std::uint32_t l = 0; l < lastOld; ++l) oldSums[l] = _mm256_setzero_pd();
  for (std::uint32_t k = 0; k < lastNew; ++k) newSums[k] = _mm256_setzero_pd();
  const std::uint32_t numBlocks = numObservations / 8;
  for (std::uint32_t first = 0; first < numBlocks;) {
    BlockCounts<lastOld, lastNew> counts;
    const std::uint32_t end = std::min(numBlocks, first + counts.maxBlocks);
    for (; first < end; ++first) {
      const std::uint32_t i = 8 * first;
      const __m128i word = tests.word(i);
      const __m256d values[2] = {_mm256_loadu_pd(residuals + i),
                                 _mm256_loadu_pd(residuals + i + 4)};
      __m128i inOld[lastOld + 1];
      WENDLE_UNROLLED
      for (std::uint32_t l = 0; l < lastOld; ++l) {
        inOld[l] = tests.inOld(word, l);
        oldSums[l] = _mm256_add_pd(oldSums[l], maskedSum(inOld[l], values));
      }
      WENDLE_UNROLLED
      for (std::uint32_t k = 0; k < lastNew; ++k) {
        const __m128i in = tests.inNew(word, k);
        counts.add(k, in, inOld);
        newSums[k] = _mm256_add_pd(newSums[k], maskedSum(in, values));
      }
    }
    counts.addTo(sums);
  }
  for (std::uint32_t l = 0; l < lastOld; ++l) sums.oldSums[l] += total(oldSums[l]);
  for (std::uint32_t k = 0; k < lastNew; ++k) sums.newSums[k] += total(newSums[k]);
  return 8 * numBlocks;
}

bool hasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

#endif

template <std::uint32_t lastOld, std::uint32_t lastNew>
std::uint32_t addBlocksOfShape(const PassLayout& layout, const double* residuals,
                               std::uint32_t numObservations, PassSums& sums) {
#if WENDLE_PASS_AVX2
  if (hasAvx2()) return addBlocksAvx2<lastOld, lastNew>(layout, residuals, numObservations, sums);
#endif
  return addBlocks<lastOld, lastNew>(layout, residuals, numObservations, sums);
}

using BlockAdder = std::uint32_t (*)(const PassLayout&, const double*, std::uint32_t, PassSums&);

// The shapes the pass takes, by the numbers of old and new leaves summed: a
// birth in a tree of up to four leaves, or a change or swap in a tree of up to
// maxPassLeaves leaves.
struct Shape {
  std::uint32_t lastOld, lastNew;
  BlockAdder add;
};
constexpr Shape shapes[] = {{0, 1, addBlocksOfShape<0, 1>}, {1, 1, addBlocksOfShape<1, 1>},
                            {2, 1, addBlocksOfShape<2, 1>}, {3, 1, addBlocksOfShape<3, 1>},
                            {2, 2, addBlocksOfShape<2, 2>}, {3, 3, addBlocksOfShape<3, 3>},
                            {4, 4, addBlocksOfShape<4, 4>}, {5, 5, addBlocksOfShape<5, 5>}};
static_assert(maxPassLeaves == 6, "a shape for every number of leaves the pass takes");

std::uint32_t addBlocks(const PassLayout& layout, const double* residuals,
                        std::uint32_t numObservations, PassSums& sums) {
  for (const Shape& shape : shapes) {
    if (shape.lastOld + 1 == layout.numOld && shape.lastNew + 1 == layout.numNew)
      return shape.add(layout, residuals, numObservations, sums);
  }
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
