#ifndef PELORIN_GLM_NORMAL_EQUATIONS_H
#define PELORIN_GLM_NORMAL_EQUATIONS_H

#include <cstddef>
#include <cstdint>

namespace glm {

// The weighted least-squares problem of one IRLS step, as the normal
// equations need it: X is n x p, column-major; weight holds the square roots
// of the working weights and weightedResponse the working response already
// multiplied by them.
struct WeightedProblem {
  const double* X;
  std::uint32_t numObservations;
  std::uint32_t numPredictors;
  const double* weight;
  const double* weightedResponse;
};

// Rows of X weighted at a time: a block of them stays in the first levels of
// the cache while every cross product over it is summed.
constexpr std::size_t normalEquationsBlockRows = 256;

// Writes the upper triangle of (WX)'(WX) into gram (p x p; the strict lower
// triangle is left as it was) and (WX)'(Wz) into rightHandSide, without
// forming WX: it is built a block of rows at a time in block.
void accumulateNormalEquations(const WeightedProblem& problem, double* block, double* gram,
                               double* rightHandSide);

// Rows first .. first + numRows - 1 of X b for the n x p matrix X, written
// to product[first ...]. Each element is summed over the columns in ascending
// order, as BLAS's dgemv does; callers take a block of rows at a time, so that
// it stays in cache while the columns are added and while they use it.
void multiplyDesignRows(const double* X, std::uint32_t numObservations, std::uint32_t numPredictors,
                        const double* b, std::size_t first, std::size_t numRows, double* product);

}  // namespace glm

#endif
