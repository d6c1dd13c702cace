#ifndef EXT_LINALG_H
#define EXT_LINALG_H

// Dense linear algebra over R's BLAS, LAPACK and least-squares routine.
//
// Vectors are contiguous doubles with unit stride; matrices are dense and
// column-major with the row count as leading dimension. A null array where
// elements are to be read or written makes an operation that returns nothing
// write nothing, a sum NaN (errno EXT_ERROR_NULL_HANDLE) and a factorization
// or solve return EXT_ERROR_NULL_HANDLE. Arrays shorter than their lengths
// say, and indices beyond an array, cannot be detected. In the element-wise
// operations an output may be the very same array as an input; partly
// overlapping arrays are never supported. Every function is re-entrant.

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "ext_errors.h"
#include "ext_export.h"

// Which triangle of a symmetric or triangular matrix to read or write. The
// factorization and the solve refuse a value above LOWER with
// EXT_ERROR_INVALID_ARGUMENT; the crossproduct reads it as LOWER.
typedef unsigned int ext_triangleType;
enum { EXT_TRIANGLE_TYPE_BOTH = 0, EXT_TRIANGLE_TYPE_UPPER = 1, EXT_TRIANGLE_TYPE_LOWER = 2 };

#ifdef __cplusplus
extern "C" {
#endif

// y += alpha * x
EXT_EXPORT void ext_addVectorsInPlace(const double* x, uint32_t length, double alpha, double* y);
// z = alpha * x + y
EXT_EXPORT void ext_addVectors(const double* x, uint32_t length, double alpha, const double* y,
                               double* z);
EXT_EXPORT void ext_setVectorToConstant(double* x, uint32_t length, double c);
EXT_EXPORT void ext_setIndexedVectorToConstant(double* x, const uint32_t* indices,
                                               uint32_t numIndices, double c);
// True for length <= 1; a NaN anywhere else makes the vector non-constant.
EXT_EXPORT bool ext_vectorIsConstant(const double* x, uint32_t length);
EXT_EXPORT void ext_scalarMultiplyVectorInPlace(double* x, uint32_t length, double alpha);
EXT_EXPORT void ext_scalarMultiplyVector(const double* x, uint32_t length, double alpha, double* y);
EXT_EXPORT void ext_addScalarToVectorInPlace(double* x, uint32_t length, double c);
// z = x .* y
EXT_EXPORT void ext_hadamardMultiplyVectors(const double* x, uint32_t length, const double* y,
                                            double* z);
EXT_EXPORT void ext_hadamardMultiplyVectorsInPlace(double* x, uint32_t length, const double* y);

// The sums add the leading length % 5 elements one at a time, then add each
// following group of five, summed by itself, to the running total.
EXT_EXPORT double ext_sumVectorElements(const double* x, uint32_t length);
EXT_EXPORT double ext_sumIndexedVectorElements(const double* x, const uint32_t* indices,
                                               uint32_t numIndices);
// Scaled accumulation: neither overflows nor underflows for extreme elements.
EXT_EXPORT double ext_sumSquaresOfVectorElements(const double* x, uint32_t length);

// y = A x, by BLAS.
EXT_EXPORT void ext_leftMultiplyMatrixAndVector(const double* A, uint32_t numRows, uint32_t numCols,
                                                const double* x, double* y);
// y = A x (transpose == 0) or y = A' x, accumulated in ascending order of the
// inner index without BLAS.
EXT_EXPORT void ext_multiplyMatrixIntoVector(const double* A, uint32_t numRows, uint32_t numCols,
                                             int transpose, const double* x, double* y);
// xt = x'; x and xt must be different arrays.
EXT_EXPORT void ext_transposeMatrix(const double* x, uint32_t numRows, uint32_t numCols,
                                    double* xt);
// C = X X' (outer != 0) or X' X. Only the chosen triangle is written, unless
// triangle is BOTH, which gives the full symmetric matrix.
EXT_EXPORT void ext_getSingleMatrixCrossproduct(const double* X, uint32_t numRows, uint32_t numCols,
                                                double* C, int outer, ext_triangleType triangle);

// Cholesky factor of A in the chosen triangle of R (upper: R'R = A; lower:
// LL' = A); the other triangle keeps the input's values. Returns EXT_SUCCESS,
// EXT_ERROR_INVALID_ARGUMENT (triangle BOTH included, and an order above
// INT32_MAX), EXT_ERROR_NULL_HANDLE or EXT_ERROR_NOT_POSITIVE_DEFINITE.
EXT_EXPORT int ext_getSymmetricPositiveDefiniteTriangularFactorization(const double* A, uint32_t n,
                                                                       ext_triangleType triangle,
                                                                       double* R);
EXT_EXPORT int ext_getSymmetricPositiveDefiniteTriangularFactorizationInPlace(
    double* A, uint32_t n, ext_triangleType triangle);
// Overwrites B with the solution of A X = B (transpose == 0) or A' X = B;
// BOTH reads the lower triangle. Returns EXT_SUCCESS,
// EXT_ERROR_INVALID_ARGUMENT (also for an order or a count above INT32_MAX),
// EXT_ERROR_NULL_HANDLE or, for a zero on A's diagonal,
// EXT_ERROR_NOT_POSITIVE_DEFINITE.
EXT_EXPORT int ext_solveTriangularSystemInPlace(const double* A, uint32_t n, int transpose,
                                                ext_triangleType triangle, double* B,
                                                uint32_t numRightHandSides);

// Least squares by Householder QR with limited column pivoting: columns whose
// norm falls below tolerance times their initial norm are left out with a
// coefficient of 0. Returns the rank, or 0 on failure with a static text in
// *errorMessage (written only when errorMessage is not NULL). A rank of 0 with
// no message means there was no column to fit. residuals may be NULL. A
// NaN or infinite value in X or y, a non-finite tolerance, a null y, X or
// coefficients, or more than INT32_MAX rows or columns are failures, refused
// before anything is computed or written.
// This form overwrites X with its QR decomposition.
EXT_EXPORT int ext_findLeastSquaresFitInPlace(const double* y, uint32_t numRows, double* X,
                                              uint32_t numCols, double* coefficients,
                                              double tolerance, double* residuals,
                                              const char** errorMessage);
// The same on copies of X and y; returns -1 when memory runs out.
EXT_EXPORT int ext_findLeastSquaresFit(const double* y, uint32_t numRows, const double* X,
                                       uint32_t numCols, double* coefficients, double tolerance,
                                       double* residuals, const char** errorMessage);

#ifdef __cplusplus
}
#endif

#endif
