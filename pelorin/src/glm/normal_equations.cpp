#include "glm/normal_equations.h"

#include <algorithm>
#include <cstring>

namespace glm {
namespace {

// Every dot product over a block of rows is summed in four interleaved
// partial sums, added as (s0 + s1) + (s2 + s3), and then the rows beyond the
// last multiple of four in order: the same arithmetic whether the compiler
// keeps the four sums in two SSE2 registers or one AVX2 register, however
// many of them, so that results do not depend on the processor.
constexpr int lanes = 4;

// Inlined into each processor's path, so that each is compiled for its own.
// The tiles' loops unrolled, so that their partial sums stay in registers.
#if defined(__GNUC__)
#define PELORIN_GLM_INLINE __attribute__((always_inline)) inline
#define PELORIN_GLM_STRINGIFY(x) #x
#define PELORIN_GLM_UNROLL _Pragma(PELORIN_GLM_STRINGIFY(GCC unroll 8))
#else
#define PELORIN_GLM_INLINE inline
#define PELORIN_GLM_UNROLL
#endif

#if defined(__GNUC__)
// Four doubles, one per partial sum: two SSE2 registers or one AVX2 register.
typedef double Lanes __attribute__((vector_size(lanes * sizeof(double))));

PELORIN_GLM_INLINE void load(const double* values, Lanes& loaded) {
  std::memcpy(&loaded, values, sizeof loaded);
}
PELORIN_GLM_INLINE double laneTotal(const Lanes& sums) {
  return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}
#else
struct Lanes {
  double lane[lanes];
  double operator[](int l) const { return lane[l]; }
  Lanes& operator+=(const Lanes& other) {
    for (int l = 0; l < lanes; ++l) lane[l] += other.lane[l];
    return *this;
  }
};
inline Lanes operator*(const Lanes& x, double factor) {
  Lanes product;
  for (int l = 0; l < lanes; ++l) product.lane[l] = x.lane[l] * factor;
  return product;
}
inline Lanes operator*(const Lanes& x, const Lanes& y) {
  Lanes product;
  for (int l = 0; l < lanes; ++l) product.lane[l] = x.lane[l] * y.lane[l];
  return product;
}
inline void load(const double* values, Lanes& loaded) {
  std::memcpy(&loaded, values, sizeof loaded);
}
inline double laneTotal(const Lanes& sums) {
  return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}
#endif

// sum += x * y, the product rounded on its own. Where the compiler may fuse
// a multiplication with an addition (the AVX-512 path) it would round once
// instead of twice; the empty statement keeps the product a value of its own.
// The other paths are compiled without fused multiply-adds.
template <bool fusable, class T>
PELORIN_GLM_INLINE void addProduct(const T& x, const T& y, T& sum) {
  T product = x * y;
#if defined(__GNUC__) && defined(__x86_64__)
  if constexpr (fusable) __asm__("" : "+v"(product));
#endif
  sum += product;
}

// Adds to sums[x + y * sumStride] the dot products of columns a[x] (x < A) with
// columns b[y] (y < B) over `rows` rows: a tile of the cross products whose
// A + B columns are loaded once for all A x B products, with the partial sums
// in registers.
template <int A, int B, bool fusable>
PELORIN_GLM_INLINE void addTile(const double* const* a, const double* const* b, std::size_t rows,
                                double* sums, std::size_t sumStride) {
  Lanes partial[A * B] = {};
  const std::size_t whole = rows - rows % lanes;
  for (std::size_t i = 0; i < whole; i += lanes) {
    Lanes right[B];
    PELORIN_GLM_UNROLL
    for (int y = 0; y < B; ++y) load(b[y] + i, right[y]);
    PELORIN_GLM_UNROLL
    for (int x = 0; x < A; ++x) {
      Lanes left;
      load(a[x] + i, left);
      PELORIN_GLM_UNROLL
      for (int y = 0; y < B; ++y) addProduct<fusable>(left, right[y], partial[x + y * A]);
    }
  }
  for (int x = 0; x < A; ++x) {
    for (int y = 0; y < B; ++y) {
      double total = laneTotal(partial[x + y * A]);
      for (std::size_t i = whole; i < rows; ++i) addProduct<fusable>(a[x][i], b[y][i], total);
      sums[x + y * sumStride] += total;
    }
  }
}

// A tile of `height` columns (at most 8) by B.
template <int B, bool fusable>
PELORIN_GLM_INLINE void addTileOfHeight(std::size_t height, const double* const* a,
                                        const double* const* b, std::size_t rows, double* sums,
                                        std::size_t sumStride) {
  switch (height) {
    case 8:
      return addTile<8, B, fusable>(a, b, rows, sums, sumStride);
    case 7:
      return addTile<7, B, fusable>(a, b, rows, sums, sumStride);
    case 6:
      return addTile<6, B, fusable>(a, b, rows, sums, sumStride);
    case 5:
      return addTile<5, B, fusable>(a, b, rows, sums, sumStride);
    case 4:
      return addTile<4, B, fusable>(a, b, rows, sums, sumStride);
    case 3:
      return addTile<3, B, fusable>(a, b, rows, sums, sumStride);
    case 2:
      return addTile<2, B, fusable>(a, b, rows, sums, sumStride);
    default:
      return addTile<1, B, fusable>(a, b, rows, sums, sumStride);
  }
}

// A processor's path: tiles of up to `height` columns by two, and whether its
// compiler may fuse multiplications with additions. Sixteen registers (SSE2,
// AVX2) hold the partial sums of four by two; AVX-512's thirty-two those of
// eight by two.
template <std::size_t tallest, bool canFuse>
struct Path {
  static constexpr std::size_t height = tallest;
  static constexpr bool fusable = canFuse;
};

// The upper triangle of the block's cross products into gram (p x p) and its
// columns' products with `response` into rightHandSide, by tiles of up to the
// path's height in columns by two.
template <class P>
PELORIN_GLM_INLINE void addBlockProducts(const double* block, std::size_t rows, std::size_t p,
                                         const double* response, double* gram,
                                         double* rightHandSide) {
  constexpr std::size_t height = P::height;
  const double* columns[height];
  for (std::size_t b = 0; b < p; b += 2) {
    const std::size_t width = std::min<std::size_t>(2, p - b);
    const double* right[2] = {block + b * rows, block + (b + width - 1) * rows};
    // Columns a .. a + height - 1 against the columns b and b + 1, above the
    // diagonal and on it; the product of column b + 1 with column b below it
    // is summed too and not used, which keeps the tiles whole.
    for (std::size_t a = 0; a < b + width; a += height) {
      const std::size_t rowsOfTile = std::min<std::size_t>(height, b + width - a);
      for (std::size_t x = 0; x < rowsOfTile; ++x) columns[x] = block + (a + x) * rows;
      double tile[height * 2] = {};
      if (width == 2) {
        addTileOfHeight<2, P::fusable>(rowsOfTile, columns, right, rows, tile, height);
      } else {
        addTileOfHeight<1, P::fusable>(rowsOfTile, columns, right, rows, tile, height);
      }
      for (std::size_t y = 0; y < width; ++y)
        for (std::size_t x = 0; x < rowsOfTile && a + x <= b + y; ++x)
          gram[(a + x) + (b + y) * p] += tile[x + y * height];
    }
  }
  for (std::size_t a = 0; a < p; a += height) {
    const std::size_t rowsOfTile = std::min<std::size_t>(height, p - a);
    for (std::size_t x = 0; x < rowsOfTile; ++x) columns[x] = block + (a + x) * rows;
    addTileOfHeight<1, P::fusable>(rowsOfTile, columns, &response, rows, rightHandSide + a, 1);
  }
}

// The whole of accumulateNormalEquations, for one processor's path.
template <class P>
PELORIN_GLM_INLINE void accumulate(const WeightedProblem& problem, double* block, double* gram,
                                   double* rightHandSide) {
  const std::size_t n = problem.numObservations;
  const std::size_t p = problem.numPredictors;
  for (std::size_t k = 0; k < p; ++k) {
    rightHandSide[k] = 0.0;
    std::fill(gram + k * p, gram + k * p + k + 1, 0.0);
  }
  for (std::size_t first = 0; first < n; first += normalEquationsBlockRows) {
    const std::size_t rows = std::min(normalEquationsBlockRows, n - first);
    const double* weight = problem.weight + first;
    const std::size_t whole = rows - rows % lanes;
    for (std::size_t j = 0; j < p; ++j) {
      const double* column = problem.X + j * n + first;
      double* weighted = block + j * rows;
      for (std::size_t i = 0; i < whole; i += lanes) {
        Lanes x, w;
        load(column + i, x);
        load(weight + i, w);
        const Lanes product = x * w;
        std::memcpy(weighted + i, &product, sizeof product);
      }
      for (std::size_t i = whole; i < rows; ++i) weighted[i] = column[i] * weight[i];
    }
    addBlockProducts<P>(block, rows, p, problem.weightedResponse + first, gram, rightHandSide);
  }
}

#if defined(__GNUC__) && defined(__x86_64__)
#define PELORIN_GLM_HAS_AVX2_PATH 1
// AVX-512's thirty-two registers with AVX2's four lanes: the arithmetic of
// the other paths in taller tiles.
__attribute__((target("avx2,avx512f,avx512vl"))) void accumulateAvx512(
    const WeightedProblem& problem, double* block, double* gram, double* rightHandSide) {
  accumulate<Path<8, true>>(problem, block, gram, rightHandSide);
}
__attribute__((target("avx2"))) void accumulateAvx2(const WeightedProblem& problem, double* block,
                                                    double* gram, double* rightHandSide) {
  accumulate<Path<4, false>>(problem, block, gram, rightHandSide);
}
#endif

void accumulatePortable(const WeightedProblem& problem, double* block, double* gram,
                        double* rightHandSide) {
  accumulate<Path<4, false>>(problem, block, gram, rightHandSide);
}

using Accumulation = void (*)(const WeightedProblem&, double*, double*, double*);

// Chosen once: the wider registers, and the more of them, where the
// processor has them.
Accumulation chosenAccumulation() {
#ifdef PELORIN_GLM_HAS_AVX2_PATH
  static const Accumulation chosen = __builtin_cpu_supports("avx512vl") ? accumulateAvx512
                                     : __builtin_cpu_supports("avx2")   ? accumulateAvx2
                                                                        : accumulatePortable;
  return chosen;
#else
  return accumulatePortable;
#endif
}

// The whole of multiplyDesignRows, for one processor's path: each element is
// summed over the columns in order. With AVX2 sixteen rows at a time stay in
// registers while the columns are added; with SSE2 alone the compiler keeps
// so many sums in memory instead, and each column is added to all rows in turn.
template <bool inRegisters>
PELORIN_GLM_INLINE void multiply(const double* X, std::uint32_t numObservations,
                                 std::uint32_t numPredictors, const double* b, std::size_t first,
                                 std::size_t numRows, double* product) {
  constexpr std::size_t lanesAtOnce = 4;
  const std::size_t n = numObservations;
  const double* rows = X + first;
  double* out = product + first;
  std::size_t i = 0;
  if constexpr (inRegisters) {
    for (; i + lanesAtOnce * lanes <= numRows; i += lanesAtOnce * lanes) {
      Lanes sums[lanesAtOnce] = {};
      for (std::size_t j = 0; j < numPredictors; ++j) {
        const double factor = b[j];
        PELORIN_GLM_UNROLL
        for (std::size_t k = 0; k < lanesAtOnce; ++k) {
          Lanes x;
          load(rows + j * n + i + k * lanes, x);
          sums[k] += x * factor;
        }
      }
      PELORIN_GLM_UNROLL
      for (std::size_t k = 0; k < lanesAtOnce; ++k)
        std::memcpy(out + i + k * lanes, &sums[k], sizeof sums[k]);
    }
  } else {
    const std::size_t whole = numRows - numRows % lanes;
    std::fill(out, out + whole, 0.0);
    for (std::size_t j = 0; j < numPredictors; ++j) {
      const double* column = rows + j * n;
      const double factor = b[j];
      for (std::size_t k = 0; k < whole; k += lanes) {
        Lanes x, sum;
        load(column + k, x);
        load(out + k, sum);
        sum += x * factor;
        std::memcpy(out + k, &sum, sizeof sum);
      }
    }
    i = whole;
  }
  for (; i < numRows; ++i) {
    double sum = 0.0;
    for (std::size_t j = 0; j < numPredictors; ++j) sum += rows[j * n + i] * b[j];
    out[i] = sum;
  }
}

#ifdef PELORIN_GLM_HAS_AVX2_PATH
__attribute__((target("avx2"))) void multiplyAvx2(const double* X, std::uint32_t numObservations,
                                                  std::uint32_t numPredictors, const double* b,
                                                  std::size_t first, std::size_t numRows,
                                                  double* product) {
  multiply<true>(X, numObservations, numPredictors, b, first, numRows, product);
}
#endif

void multiplyPortable(const double* X, std::uint32_t numObservations, std::uint32_t numPredictors,
                      const double* b, std::size_t first, std::size_t numRows, double* product) {
  multiply<false>(X, numObservations, numPredictors, b, first, numRows, product);
}

using Multiplication = void (*)(const double*, std::uint32_t, std::uint32_t, const double*,
                                std::size_t, std::size_t, double*);

Multiplication chosenMultiplication() {
#ifdef PELORIN_GLM_HAS_AVX2_PATH
  static const Multiplication chosen =
      __builtin_cpu_supports("avx2") ? multiplyAvx2 : multiplyPortable;
  return chosen;
#else
  return multiplyPortable;
#endif
}

}  // namespace

void accumulateNormalEquations(const WeightedProblem& problem, double* block, double* gram,
                               double* rightHandSide) {
  chosenAccumulation()(problem, block, gram, rightHandSide);
}

void multiplyDesignRows(const double* X, std::uint32_t numObservations, std::uint32_t numPredictors,
                        const double* b, std::size_t first, std::size_t numRows, double* product) {
  chosenMultiplication()(X, numObservations, numPredictors, b, first, numRows, product);
}

}  // namespace glm
