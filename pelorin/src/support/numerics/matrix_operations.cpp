#define USE_FC_LEN_T
#include <ext_linalg.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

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
  if (transpose != 0) {
    // Four columns' sums at a time, each still added in ascending row order:
    // one sum alone would wait on every addition before the next.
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
    return;
  }
  // Walking the columns in the outer loop keeps the memory access sequential
  // and still adds each row's products in ascending column order.
  std::fill(y, y + rows, 0.0);
  for (std::size_t j = 0; j < numCols; ++j) {
    const double* column = A + j * rows;
    const double factor = x[j];
    for (std::size_t i = 0; i < rows; ++i) y[i] += column[i] * factor;
  }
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
