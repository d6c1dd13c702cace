#include <ext_linalg.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <R_ext/Applic.h>

namespace {

const char outOfMemoryMessage[] = "unable to allocate memory for least-squares fit";
const char nonFiniteMessage[] = "non-finite solution to least squares fit";
const char nullArrayMessage[] = "null array passed to least squares fit";
const char tooLargeMessage[] = "too many rows or columns for least squares fit";
const char badToleranceMessage[] = "non-finite tolerance for least squares fit";
const char nonFiniteDesignMessage[] = "NA/NaN/Inf in the design of least squares fit";

constexpr int outOfMemory = -1;

int reportFailure(const char** errorMessage, const char* message, int result) {
  if (errorMessage != nullptr) *errorMessage = message;
  return result;
}

struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};
template <typename T>
using HeapArray = std::unique_ptr<T[], FreeDeleter>;

// Null when the array cannot be had, also when its size in bytes overflows.
template <typename T>
HeapArray<T> allocateArray(std::size_t count) {
  if (count > SIZE_MAX / sizeof(T)) return nullptr;
  return HeapArray<T>(static_cast<T*>(std::malloc(std::max<std::size_t>(count, 1) * sizeof(T))));
}

bool allFinite(const double* x, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (!std::isfinite(x[i])) return false;
  }
  return true;
}

// Why the arguments cannot be fitted, or null. The solver would turn a NaN in
// the data or the tolerance into a silently dropped column.
const char* refusalOf(const double* y, uint32_t numRows, const double* X, uint32_t numCols,
                      const double* coefficients, double tolerance) {
  const std::size_t n = numRows;
  const std::size_t p = numCols;
  if ((n > 0 && y == nullptr) || (n * p > 0 && X == nullptr) || (p > 0 && coefficients == nullptr))
    return nullArrayMessage;
  if (numRows > INT_MAX || numCols > INT_MAX) return tooLargeMessage;
  if (!std::isfinite(tolerance)) return badToleranceMessage;
  if (!allFinite(X, n * p)) return nonFiniteDesignMessage;
  // As before this check, a response that is not finite gives a solution that
  // is not.
  if (!allFinite(y, n)) return nonFiniteMessage;
  return nullptr;
}

// The solver returns the coefficients in the order of its pivoted columns;
// put each back at the position of its own column.
void undoPivoting(const int* pivot, uint32_t numCols, double* coefficients, double* spare) {
  std::memcpy(spare, coefficients, numCols * sizeof(double));
  for (uint32_t i = 0; i < numCols; ++i) coefficients[pivot[i]] = spare[i];
}

}  // namespace

extern "C" {

int ext_findLeastSquaresFitInPlace(const double* y, uint32_t numRows, double* X, uint32_t numCols,
                                   double* coefficients, double tolerance, double* residuals,
                                   const char** errorMessage) {
  if (const char* refusal = refusalOf(y, numRows, X, numCols, coefficients, tolerance))
    return reportFailure(errorMessage, refusal, 0);
  const std::size_t n = numRows;
  const std::size_t p = numCols;
  // One block for the solver's temporaries: qty (n), qraux (p), work (2p), and
  // the residuals (n) when the caller does not want them.
  const std::size_t ownResiduals = residuals == nullptr ? n : 0;
  HeapArray<double> temporaries = allocateArray<double>(n + 3 * p + ownResiduals);
  HeapArray<int> pivot = allocateArray<int>(p);
  if (!temporaries || !pivot) return reportFailure(errorMessage, outOfMemoryMessage, outOfMemory);
  double* qty = temporaries.get();
  double* qraux = qty + n;
  double* work = qraux + p;
  double* residualArray = residuals != nullptr ? residuals : work + 2 * p;

  // The solver only permutes the pivot entries, so zero-based positions serve
  // as well as Fortran's one-based ones and can be used as indices below.
  for (uint32_t j = 0; j < numCols; ++j) pivot[j] = static_cast<int>(j);

  int rows = static_cast<int>(numRows);
  int cols = static_cast<int>(numCols);
  int numResponses = 1;
  int rank = 0;
  // dqrls reads y without writing it; its interface just lacks the const.
  F77_CALL(dqrls)
  (X, &rows, &cols, const_cast<double*>(y), &numResponses, &tolerance, coefficients, residualArray,
   qty, &rank, pivot.get(), qraux, work);
  if (numCols == 0) return rank;

  if (!allFinite(coefficients, numCols)) return reportFailure(errorMessage, nonFiniteMessage, 0);
  undoPivoting(pivot.get(), numCols, coefficients, work);
  return rank;
}

int ext_findLeastSquaresFit(const double* y, uint32_t numRows, const double* X, uint32_t numCols,
                            double* coefficients, double tolerance, double* residuals,
                            const char** errorMessage) {
  if (const char* refusal = refusalOf(y, numRows, X, numCols, coefficients, tolerance))
    return reportFailure(errorMessage, refusal, 0);
  const std::size_t n = numRows;
  const std::size_t p = numCols;
  // The solver overwrites its matrix; it works on a copy of X, with a copy of
  // y behind it, so that callers may share both read-only.
  HeapArray<double> copies = allocateArray<double>(n * p + n);
  if (!copies) return reportFailure(errorMessage, outOfMemoryMessage, outOfMemory);
  double* xCopy = copies.get();
  double* yCopy = xCopy + n * p;
  if (n * p > 0) std::memcpy(xCopy, X, n * p * sizeof(double));
  if (n > 0) std::memcpy(yCopy, y, n * sizeof(double));
  return ext_findLeastSquaresFitInPlace(yCopy, numRows, xCopy, numCols, coefficients, tolerance,
                                        residuals, errorMessage);
}

}  // extern "C"
