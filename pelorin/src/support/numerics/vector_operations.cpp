#define USE_FC_LEN_T
#include <ext_linalg.h>

#include <R_ext/BLAS.h>
#include <R_ext/Lapack.h>

#include "support/numerics/unrolled_loops.h"

using ext_numerics::sumInGroupsOfFive;
using ext_numerics::visitUnrolledByFive;

namespace {
const int unitStride = 1;
}

extern "C" {

void ext_addVectorsInPlace(const double* x, uint32_t length, double alpha, double* y) {
  const int n = static_cast<int>(length);
  F77_CALL(daxpy)(&n, &alpha, x, &unitStride, y, &unitStride);
}

void ext_addVectors(const double* x, uint32_t length, double alpha, const double* y, double* z) {
  visitUnrolledByFive(length, [=](uint32_t i) { z[i] = alpha * x[i] + y[i]; });
}

void ext_setVectorToConstant(double* x, uint32_t length, double c) {
  visitUnrolledByFive(length, [=](uint32_t i) { x[i] = c; });
}

void ext_setIndexedVectorToConstant(double* x, const uint32_t* indices, uint32_t numIndices,
                                    double c) {
  visitUnrolledByFive(numIndices, [=](uint32_t k) { x[indices[k]] = c; });
}

bool ext_vectorIsConstant(const double* x, uint32_t length) {
  // The negated test makes a NaN on either side end the run.
  for (uint32_t i = 1; i < length; ++i) {
    if (!(x[i] == x[i - 1])) return false;
  }
  return true;
}

void ext_scalarMultiplyVectorInPlace(double* x, uint32_t length, double alpha) {
  visitUnrolledByFive(length, [=](uint32_t i) { x[i] *= alpha; });
}

void ext_scalarMultiplyVector(const double* x, uint32_t length, double alpha, double* y) {
  visitUnrolledByFive(length, [=](uint32_t i) { y[i] = alpha * x[i]; });
}

void ext_addScalarToVectorInPlace(double* x, uint32_t length, double c) {
  visitUnrolledByFive(length, [=](uint32_t i) { x[i] = c + x[i]; });
}

void ext_hadamardMultiplyVectors(const double* x, uint32_t length, const double* y, double* z) {
  visitUnrolledByFive(length, [=](uint32_t i) { z[i] = x[i] * y[i]; });
}

void ext_hadamardMultiplyVectorsInPlace(double* x, uint32_t length, const double* y) {
  visitUnrolledByFive(length, [=](uint32_t i) { x[i] *= y[i]; });
}

double ext_sumVectorElements(const double* x, uint32_t length) {
  return sumInGroupsOfFive(length, [=](uint32_t i) { return x[i]; });
}

double ext_sumIndexedVectorElements(const double* x, const uint32_t* indices, uint32_t numIndices) {
  return sumInGroupsOfFive(numIndices, [=](uint32_t k) { return x[indices[k]]; });
}

double ext_sumSquaresOfVectorElements(const double* x, uint32_t length) {
  const int n = static_cast<int>(length);
  double scale = 1.0;
  double sum = 0.0;
  F77_CALL(dlassq)(&n, x, &unitStride, &scale, &sum);
  return scale * scale * sum;
}

}  // extern "C"
