#define USE_FC_LEN_T
#include <ext_linalg.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define PELORIN_PRODUCTS_AVX2 1
#endif

#include <R_ext/BLAS.h>
#include <R_ext/Lapack.h>

namespace {

const int unitStride = 1;
const double one = 1.0;
const double zero = 0.0;

constexpr int invalidArgument = EXT_ERROR_INVALID_ARGUMENT;
constexpr int nullArray = EXT_ERROR_NULL_HANDLE;
constexpr int notPositiveDefinite = EXT_ERROR_NOT_POSITIVE_DEFINITE;

// A null array that should hold count elements.
bool isMissing(const void* array, std::size_t count) {
  return array == nullptr && count > 0;
}

bool isTriangle(ext_triangleType triangle) {
  return triangle <= EXT_TRIANGLE_TYPE_LOWER;
}

// BLAS and LAPACK count in int.
bool fitsInt(uint32_t size) {
  return size <= static_cast<uint32_t>(INT_MAX);
}

// The code for a factorization or solve of order n before LAPACK is called:
// a null array where there are elements, a size LAPACK cannot take, or a
// triangle that names none.
int refusalOf(uint32_t n, const void* first, const void* second, ext_triangleType triangle) {
  if (n > 0 && (first == nullptr || second == nullptr)) return nullArray;
  if (!fitsInt(n) || !isTriangle(triangle)) return invalidArgument;
  return 0;
}

char triangleFlag(ext_triangleType triangle) {
  return triangle == EXT_TRIANGLE_TYPE_UPPER ? 'U' : 'L';
}

// BLAS and LAPACK reject a leading dimension below 1 even when the matrix is
// empty and never read; an empty matrix needs no real one.
int leadingDimension(uint32_t numRows) {
  return static_cast<int>(std::max<uint32_t>(numRows, 1));
}

int resultCodeOf(int lapackInfo) {
  if (lapackInfo < 0) return invalidArgument;
  if (lapackInfo > 0) return notPositiveDefinite;
  return 0;
}

// The plain products: the transposed one keeps four columns' sums in
// flight, each still added in ascending row order, since one sum alone would
// wait on every addition before the next; the other walks the columns in the
// outer loop, which keeps the memory access sequential and still adds each
// row's products in ascending column order.
void multiplyTransposedOneAtATime(const double* A, std::size_t rows, std::size_t numCols,
                                  const double* x, double* y) {
  std::size_t j = 0;
  for (; j + 4 <= numCols; j += 4) {
    const double* column = A + j * rows;
    double total0 = 0.0, total1 = 0.0, total2 = 0.0, total3 = 0.0;
    for (std::size_t i = 0; i < rows; ++i) {
      total0 += column[i] * x[i];
      total1 += column[i + rows] * x[i];
      total2 += column[i + 2 * rows] * x[i];
      total3 += column[i + 3 * rows] * x[i];
    }
    y[j] = total0;
    y[j + 1] = total1;
    y[j + 2] = total2;
    y[j + 3] = total3;
  }
  for (; j < numCols; ++j) {
    const double* column = A + j * rows;
    double total = 0.0;
    for (std::size_t i = 0; i < rows; ++i) total += column[i] * x[i];
    y[j] = total;
  }
}

void multiplyOneAtATime(const double* A, std::size_t rows, std::size_t numCols, const double* x,
                        double* y) {
  std::fill(y, y + rows, 0.0);
  for (std::size_t j = 0; j < numCols; ++j) {
    const double* column = A + j * rows;
    const double factor = x[j];
    for (std::size_t i = 0; i < rows; ++i) y[i] += column[i] * factor;
  }
}

#ifdef PELORIN_PRODUCTS_AVX2

// The same sums in the same order four lanes at a time, with separate
// multiplications and additions (no fused ones), so that every product is
// the plain loops' to the last bit.
//
// The transposed product keeps one lane a column: a 4 x 4 tile of four
// columns' rows, turned so that each register holds one row of them, is added
// row after row. Three such groups of columns go through the rows together,
// so that their sums' additions overlap; a group short of four columns reads
// its last column again for the missing lanes and masks it to zeros. The rows
// beyond the last whole tile follow one at a time, still in order.
#define PELORIN_AVX2 __attribute__((target("avx2"), always_inline)) inline

struct ColumnGroup {
  const double *column0, *column1, *column2, *column3;
  __m256d present1, present2, present3;  // all ones for the group's columns, zeros beyond
};

PELORIN_AVX2 ColumnGroup columnGroup(const double* A, std::size_t rows, std::size_t numCols,
                                     std::size_t first) {
  auto column = [&](std::size_t l) { return A + std::min(first + l, numCols - 1) * rows; };
  auto present = [&](std::size_t l) { return first + l < numCols ? -1 : 0; };
  return {column(0),
          column(1),
          column(2),
          column(3),
          _mm256_castsi256_pd(_mm256_set1_epi64x(present(1))),
          _mm256_castsi256_pd(_mm256_set1_epi64x(present(2))),
          _mm256_castsi256_pd(_mm256_set1_epi64x(present(3)))};
}

PELORIN_AVX2 __m256d addTile(const ColumnGroup& group, std::size_t i, const double* x,
                             __m256d total) {
  const __m256d c0 = _mm256_loadu_pd(group.column0 + i);
  const __m256d c1 = _mm256_and_pd(_mm256_loadu_pd(group.column1 + i), group.present1);
  const __m256d c2 = _mm256_and_pd(_mm256_loadu_pd(group.column2 + i), group.present2);
  const __m256d c3 = _mm256_and_pd(_mm256_loadu_pd(group.column3 + i), group.present3);
  const __m256d low01 = _mm256_unpacklo_pd(c0, c1), high01 = _mm256_unpackhi_pd(c0, c1);
  const __m256d low23 = _mm256_unpacklo_pd(c2, c3), high23 = _mm256_unpackhi_pd(c2, c3);
  total = _mm256_add_pd(
      total, _mm256_mul_pd(_mm256_permute2f128_pd(low01, low23, 0x20), _mm256_set1_pd(x[i])));
  total = _mm256_add_pd(
      total, _mm256_mul_pd(_mm256_permute2f128_pd(high01, high23, 0x20), _mm256_set1_pd(x[i + 1])));
  total = _mm256_add_pd(
      total, _mm256_mul_pd(_mm256_permute2f128_pd(low01, low23, 0x31), _mm256_set1_pd(x[i + 2])));
  return _mm256_add_pd(
      total, _mm256_mul_pd(_mm256_permute2f128_pd(high01, high23, 0x31), _mm256_set1_pd(x[i + 3])));
}

// The group's sums after the rows beyond the last whole tile, into y.
PELORIN_AVX2 void finishGroup(const ColumnGroup& group, __m256d total, std::size_t first,
                              std::size_t numCols, std::size_t wholeRows, std::size_t rows,
                              const double* x, double* y) {
  double sums[4];
  _mm256_storeu_pd(sums, total);
  const double* columns[4] = {group.column0, group.column1, group.column2, group.column3};
  for (std::size_t l = 0; l < 4 && first + l < numCols; ++l) {
    for (std::size_t i = wholeRows; i < rows; ++i) sums[l] += columns[l][i] * x[i];
    y[first + l] = sums[l];
  }
}

__attribute__((target("avx2"))) void multiplyTransposedAvx2(const double* A, std::size_t rows,
                                                            std::size_t numCols, const double* x,
                                                            double* y) {
  const std::size_t wholeRows = rows - rows % 4;
  for (std::size_t first = 0; first < numCols; first += 12) {
    const ColumnGroup group0 = columnGroup(A, rows, numCols, first);
    const ColumnGroup group1 = columnGroup(A, rows, numCols, first + 4);
    const ColumnGroup group2 = columnGroup(A, rows, numCols, first + 8);
    __m256d total0 = _mm256_setzero_pd(), total1 = total0, total2 = total0;
    for (std::size_t i = 0; i < wholeRows; i += 4) {
      total0 = addTile(group0, i, x, total0);
      total1 = addTile(group1, i, x, total1);
      total2 = addTile(group2, i, x, total2);
    }
    finishGroup(group0, total0, first, numCols, wholeRows, rows, x, y);
    finishGroup(group1, total1, first + 4, numCols, wholeRows, rows, x, y);
    finishGroup(group2, total2, first + 8, numCols, wholeRows, rows, x, y);
  }
}

// Sixteen rows at a time, each its own lane, every column added in order.
PELORIN_AVX2 __m256d addColumn(const double* column, __m256d factor, __m256d total) {
  return _mm256_add_pd(total, _mm256_mul_pd(_mm256_loadu_pd(column), factor));
}

__attribute__((target("avx2"))) void multiplyAvx2(const double* A, std::size_t rows,
                                                  std::size_t numCols, const double* x, double* y) {
  const std::size_t wholeRows = rows - rows % 16;
  for (std::size_t i = 0; i < wholeRows; i += 16) {
    __m256d total0 = _mm256_setzero_pd(), total1 = total0, total2 = total0, total3 = total0;
    for (std::size_t j = 0; j < numCols; ++j) {
      const double* column = A + j * rows + i;
      const __m256d factor = _mm256_set1_pd(x[j]);
      total0 = addColumn(column, factor, total0);
      total1 = addColumn(column + 4, factor, total1);
      total2 = addColumn(column + 8, factor, total2);
      total3 = addColumn(column + 12, factor, total3);
    }
    _mm256_storeu_pd(y + i, total0);
    _mm256_storeu_pd(y + i + 4, total1);
    _mm256_storeu_pd(y + i + 8, total2);
    _mm256_storeu_pd(y + i + 12, total3);
  }
  for (std::size_t i = wholeRows; i < rows; ++i) {
    double total = 0.0;
    for (std::size_t j = 0; j < numCols; ++j) total += A[i + j * rows] * x[j];
    y[i] = total;
  }
}

#undef PELORIN_AVX2

bool hasAvx2() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}
#endif

}  // namespace

extern "C" {

void ext_leftMultiplyMatrixAndVector(const double* A, uint32_t numRows, uint32_t numCols,
                                     const double* x, double* y) {
  const std::size_t size = static_cast<std::size_t>(numRows) * numCols;
  if (isMissing(y, numRows) || isMissing(A, size) || isMissing(x, numCols)) return;
  // BLAS counts in int; beyond that the plain loop gives the same product.
  if (!fitsInt(numRows) || !fitsInt(numCols)) {
    ext_multiplyMatrixIntoVector(A, numRows, numCols, 0, x, y);
    return;
  }
  // BLAS returns early without touching y when there are no columns, but the
  // product is still a vector of zeros.
  if (numCols == 0) {
    std::fill(y, y + numRows, 0.0);
    return;
  }
  const int m = static_cast<int>(numRows);
  const int n = static_cast<int>(numCols);
  const int lda = leadingDimension(numRows);
  F77_CALL(dgemv)("N", &m, &n, &one, A, &lda, x, &unitStride, &zero, y, &unitStride FCONE);
}

void ext_multiplyMatrixIntoVector(const double* A, uint32_t numRows, uint32_t numCols,
                                  int transpose, const double* x, double* y) {
  const std::size_t rows = numRows;
  const std::size_t inner = transpose != 0 ? rows : numCols;
  if (isMissing(A, rows * numCols) || isMissing(x, inner) ||
      isMissing(y, transpose != 0 ? numCols : rows))
    return;
#ifdef PELORIN_PRODUCTS_AVX2
  if (hasAvx2()) {
    if (transpose != 0)
      multiplyTransposedAvx2(A, rows, numCols, x, y);
    else
      multiplyAvx2(A, rows, numCols, x, y);
    return;
  }
#endif
  if (transpose != 0)
    multiplyTransposedOneAtATime(A, rows, numCols, x, y);
  else
    multiplyOneAtATime(A, rows, numCols, x, y);
}

void ext_transposeMatrix(const double* x, uint32_t numRows, uint32_t numCols, double* xt) {
  const std::size_t size = static_cast<std::size_t>(numRows) * numCols;
  if (isMissing(x, size) || isMissing(xt, size)) return;
  const std::size_t rows = numRows;
  const std::size_t cols = numCols;
  for (std::size_t j = 0; j < cols; ++j) {
    for (std::size_t i = 0; i < rows; ++i) xt[j + i * cols] = x[i + j * rows];
  }
}

void ext_getSingleMatrixCrossproduct(const double* X, uint32_t numRows, uint32_t numCols, double* C,
                                     int outer, ext_triangleType triangle) {
  const std::size_t order = outer != 0 ? numRows : numCols;
  if (isMissing(X, static_cast<std::size_t>(numRows) * numCols) || isMissing(C, order * order))
    return;
  if (!fitsInt(numRows) || !fitsInt(numCols)) return;
  const char uplo = triangleFlag(triangle);
  const int rows = static_cast<int>(numRows);
  const int cols = static_cast<int>(numCols);
  const int lda = leadingDimension(numRows);
  uint32_t size;
  if (outer != 0) {
    size = numRows;
    F77_CALL(dsyrk)(&uplo, "N", &rows, &cols, &one, X, &lda, &zero, C, &lda FCONE FCONE);
  } else {
    size = numCols;
    const int ldc = leadingDimension(numCols);
    F77_CALL(dsyrk)(&uplo, "T", &cols, &rows, &one, X, &lda, &zero, C, &ldc FCONE FCONE);
  }
  if (triangle != EXT_TRIANGLE_TYPE_BOTH) return;
  // BLAS filled the lower triangle; mirror it into the upper one.
  const std::size_t n = size;
  for (std::size_t j = 1; j < n; ++j) {
    for (std::size_t i = 0; i < j; ++i) C[i + j * n] = C[j + i * n];
  }
}

int ext_getSymmetricPositiveDefiniteTriangularFactorizationInPlace(double* A, uint32_t n,
                                                                   ext_triangleType triangle) {
  if (triangle == EXT_TRIANGLE_TYPE_BOTH) return invalidArgument;
  if (int refusal = refusalOf(n, A, A, triangle)) return refusal;
  const char uplo = triangleFlag(triangle);
  const int order = static_cast<int>(n);
  const int lda = leadingDimension(n);
  int info = 0;
  F77_CALL(dpotrf)(&uplo, &order, A, &lda, &info FCONE);
  return resultCodeOf(info);
}

int ext_getSymmetricPositiveDefiniteTriangularFactorization(const double* A, uint32_t n,
                                                            ext_triangleType triangle, double* R) {
  if (triangle == EXT_TRIANGLE_TYPE_BOTH) return invalidArgument;
  if (int refusal = refusalOf(n, A, R, triangle)) return refusal;
  const std::size_t order = n;
  if (order > 0) std::memcpy(R, A, order * order * sizeof(double));
  return ext_getSymmetricPositiveDefiniteTriangularFactorizationInPlace(R, n, triangle);
}

int ext_solveTriangularSystemInPlace(const double* A, uint32_t n, int transpose,
                                     ext_triangleType triangle, double* B,
                                     uint32_t numRightHandSides) {
  // LAPACK reads A's diagonal even without right-hand sides.
  if (isMissing(A, n) || isMissing(B, static_cast<std::size_t>(n) * numRightHandSides))
    return nullArray;
  if (!fitsInt(n) || !fitsInt(numRightHandSides) || !isTriangle(triangle)) return invalidArgument;
  const char uplo = triangleFlag(triangle);
  const char trans = transpose != 0 ? 'T' : 'N';
  const int order = static_cast<int>(n);
  const int nrhs = static_cast<int>(numRightHandSides);
  const int lda = leadingDimension(n);
  int info = 0;
  F77_CALL(dtrtrs)(&uplo, &trans, "N", &order, &nrhs, A, &lda, B, &lda, &info FCONE FCONE FCONE);
  return resultCodeOf(info);
}

}  // extern "C"
