#include "glm/normal_equations.h"

#include <algorithm>

namespace glm {
namespace {

// The dot products of four columns with one column b, each summed in two
// interleaved halves: eight independent sums that the compiler can keep in
// vector registers, and b is loaded once for all four.
void fourDotProducts(const double* a0, const double* a1, const double* a2, const double* a3,
                     const double* b, std::size_t length, double* sums) {
  double s0[2] = {0.0, 0.0}, s1[2] = {0.0, 0.0}, s2[2] = {0.0, 0.0}, s3[2] = {0.0, 0.0};
  std::size_t i = 0;
  for (; i + 2 <= length; i += 2) {
    for (std::size_t h = 0; h < 2; ++h) {
      const double bh = b[i + h];
      s0[h] += a0[i + h] * bh;
      s1[h] += a1[i + h] * bh;
      s2[h] += a2[i + h] * bh;
      s3[h] += a3[i + h] * bh;
    }
  }
  if (i < length) {
    s0[0] += a0[i] * b[i];
    s1[0] += a1[i] * b[i];
    s2[0] += a2[i] * b[i];
    s3[0] += a3[i] * b[i];
  }
  sums[0] += s0[0] + s0[1];
  sums[1] += s1[0] + s1[1];
  sums[2] += s2[0] + s2[1];
  sums[3] += s3[0] + s3[1];
}

// Eight partial sums, for the same reason, in four pairs that each fill one
// vector register.
double dotProduct(const double* a, const double* b, std::size_t length) {
  double s0[2] = {0.0, 0.0}, s1[2] = {0.0, 0.0}, s2[2] = {0.0, 0.0}, s3[2] = {0.0, 0.0};
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    for (std::size_t h = 0; h < 2; ++h) {
      s0[h] += a[i + h] * b[i + h];
      s1[h] += a[i + 2 + h] * b[i + 2 + h];
      s2[h] += a[i + 4 + h] * b[i + 4 + h];
      s3[h] += a[i + 6 + h] * b[i + 6 + h];
    }
  }
  for (; i < length; ++i) s0[0] += a[i] * b[i];
  return ((s0[0] + s0[1]) + (s1[0] + s1[1])) + ((s2[0] + s2[1]) + (s3[0] + s3[1]));
}

// Adds the dot products of columns 0 .. count - 1 of block with b to sums.
void addDotProducts(const double* block, std::size_t rows, std::size_t count, const double* b,
                    double* sums) {
  std::size_t j = 0;
  for (; j + 4 <= count; j += 4) {
    const double* a = block + j * rows;
    fourDotProducts(a, a + rows, a + 2 * rows, a + 3 * rows, b, rows, sums + j);
  }
  for (; j < count; ++j) sums[j] += dotProduct(block + j * rows, b, rows);
}

}  // namespace

void accumulateNormalEquations(const WeightedProblem& problem, double* block, double* gram,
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
    for (std::size_t j = 0; j < p; ++j) {
      const double* column = problem.X + j * n + first;
      double* weighted = block + j * rows;
      for (std::size_t i = 0; i < rows; ++i) weighted[i] = column[i] * weight[i];
    }
    // Column k of the upper triangle holds the products of columns 0 .. k
    // with column k.
    for (std::size_t k = 0; k < p; ++k)
      addDotProducts(block, rows, k + 1, block + k * rows, gram + k * p);
    addDotProducts(block, rows, p, problem.weightedResponse + first, rightHandSide);
  }
}

void multiplyDesignRows(const double* X, std::uint32_t numObservations, std::uint32_t numPredictors,
                        const double* b, std::size_t first, std::size_t numRows, double* product) {
  const std::size_t n = numObservations;
  double* out = product + first;
  std::fill(out, out + numRows, 0.0);
  for (std::size_t j = 0; j < numPredictors; ++j) {
    const double* column = X + j * n + first;
    const double factor = b[j];
    for (std::size_t i = 0; i < numRows; ++i) out[i] += column[i] * factor;
  }
}

}  // namespace glm
