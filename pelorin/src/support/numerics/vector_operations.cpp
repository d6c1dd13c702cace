/*
 * Arithmetic on arrays of doubles, exported with C linkage. Two functions call BLAS or LAPACK and
 * cut long arrays into pieces an int can count; the constancy test is a plain loop, and the others
 * pass a lambda to the loops of unrolled_loops.h. Functions that write return silently when given
 * a null array, while the sums report it through errno and a NaN, unless there is nothing to sum.
 */
#define USE_FC_LEN_T
#include <ext_linalg.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include <R_ext/BLAS.h>
#include <R_ext/Lapack.h>

#include "support/numerics/unrolled_loops.h"

using ext_numerics::sumInGroupsOfFive;
using ext_numerics::visitUnrolledByFive;

namespace {

// Fortran routines take their arguments by address, so the stride has to be an object.
const int unitStride = 1;
// The most elements one BLAS or LAPACK call takes: they count in int.
constexpr uint32_t maxBlasLength = 1u << 30;

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// What a sum over a null array gives, with errno set.
double refuseNullArray() {
  errno = EXT_ERROR_NULL_HANDLE;
  return notANumber;
}

}  // namespace

extern "C" {

void ext_addVectorsInPlace(const double* x, uint32_t length, double alpha, double* y) {
  if (x == nullptr || y == nullptr) return;
  // The counter is 64-bit because past 3 * 2^30 elements the next start is 2^32, which would wrap
  // to 0 in 32 bits and never end the loop.
  for (uint64_t start = 0; start < length; start += maxBlasLength) {
    const int n = static_cast<int>(std::min<uint64_t>(length - start, maxBlasLength));
    F77_CALL(daxpy)(&n, &alpha, x + start, &unitStride, y + start, &unitStride);
  }
}

void ext_addVectors(const double* x, uint32_t length, double alpha, const double* y, double* z) {
  if (x == nullptr || y == nullptr || z == nullptr) return;
  // Element i depends on x[i] and y[i] only, so z may be the same array as x or y.
  visitUnrolledByFive(length, [=](uint32_t i) { z[i] = alpha * x[i] + y[i]; });
}

void ext_setVectorToConstant(double* x, uint32_t length, double c) {
  if (x == nullptr) return;
  visitUnrolledByFive(length, [=](uint32_t i) { x[i] = c; });
}

void ext_setIndexedVectorToConstant(double* x, const uint32_t* indices, uint32_t numIndices,
                                    double c) {
  if (x == nullptr || indices == nullptr) return;
  // Indices must lie within x; a repeated one just stores c again.
  visitUnrolledByFive(numIndices, [=](uint32_t k) { x[indices[k]] = c; });
}

bool ext_vectorIsConstant(const double* x, uint32_t length) {
  // A null array passes only at lengths 0 and 1, where a real array would pass too, as there is no
  // pair to compare.
  if (x == nullptr) return length <= 1;
  // The negated test makes a NaN on either side end the run.
  for (uint32_t i = 1; i < length; ++i) {
    if (!(x[i] == x[i - 1])) return false;
  }
  return true;
}

void ext_scalarMultiplyVectorInPlace(double* x, uint32_t length, double alpha) {
  if (x == nullptr) return;
  visitUnrolledByFive(length, [=](uint32_t i) { x[i] *= alpha; });
}

void ext_scalarMultiplyVector(const double* x, uint32_t length, double alpha, double* y) {
  if (x == nullptr || y == nullptr) return;
  visitUnrolledByFive(length, [=](uint32_t i) { y[i] = alpha * x[i]; });
}

void ext_addScalarToVectorInPlace(double* x, uint32_t length, double c) {
  if (x == nullptr) return;
  visitUnrolledByFive(length, [=](uint32_t i) { x[i] = c + x[i]; });
}

void ext_hadamardMultiplyVectors(const double* x, uint32_t length, const double* y, double* z) {
  if (x == nullptr || y == nullptr || z == nullptr) return;
  visitUnrolledByFive(length, [=](uint32_t i) { z[i] = x[i] * y[i]; });
}

void ext_hadamardMultiplyVectorsInPlace(double* x, uint32_t length, const double* y) {
  if (x == nullptr || y == nullptr) return;
  visitUnrolledByFive(length, [=](uint32_t i) { x[i] *= y[i]; });
}

double ext_sumVectorElements(const double* x, uint32_t length) {
  if (x == nullptr && length > 0) return refuseNullArray();
  // For length 7 this is x[0], then x[1], then (x[2] + ... + x[6]) added as one term; regrouping
  // could change the last bits.
  return sumInGroupsOfFive(length, [=](uint32_t i) { return x[i]; });
}

double ext_sumIndexedVectorElements(const double* x, const uint32_t* indices, uint32_t numIndices) {
  if ((x == nullptr || indices == nullptr) && numIndices > 0) return refuseNullArray();
  // Groups follow positions in indices, and a repeated index counts each time.
  return sumInGroupsOfFive(numIndices, [=](uint32_t k) { return x[indices[k]]; });
}

double ext_sumSquaresOfVectorElements(const double* x, uint32_t length) {
  if (x == nullptr && length > 0) return refuseNullArray();
  // dlassq carries its scaled sum from one call to the next.
  double scale = 1.0;
  // The total so far is scale^2 * sum, so this pair stands for 0, which is also the result for no
  // elements.
  double sum = 0.0;
  for (uint64_t start = 0; start < length; start += maxBlasLength) {
    const int n = static_cast<int>(std::min<uint64_t>(length - start, maxBlasLength));
    F77_CALL(dlassq)(&n, x + start, &unitStride, &scale, &sum);
  }
  return scale * scale * sum;
}

}  // extern "C"
