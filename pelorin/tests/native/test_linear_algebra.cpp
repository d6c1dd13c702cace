/*
 * Tests the dense linear algebra routines of ext_linalg.h, mostly against R. A typical test
 * defines its operands in R through harness::runR, reads them back with doublesR, calls the
 * routine and compares the result with an R expression over the same variables. The R variables
 * outlive a call, so operands must be defined before an expression uses them, and a later
 * definition replaces an earlier one. Matrices are stored by columns, as in R. Many output buffers
 * start out filled with a sentinel, which shows where a routine wrote and where it did not.
 */
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <ext_linalg.h>

#include "harness.h"

namespace {

using Vector = std::vector<double>;

const double notANumber = std::numeric_limits<double>::quiet_NaN();
// Fills outputs before a call: an element that still holds it was not written. Being a whole
// number it is stored exactly, so it can be compared with ==.
const double sentinel = -777.0;

// The library takes 32-bit lengths, so the size is narrowed; the vectors in these tests are far
// below that limit.
uint32_t lengthOf(const Vector& v) {
  return static_cast<uint32_t>(v.size());
}

void expectNear(const Vector& actual, const Vector& expected, double tolerance,
                const std::string& what) {
  // A failed ASSERT returns from this helper only: it keeps the loop from reading past the shorter
  // vector, while the calling test goes on.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i], expected[i], tolerance) << what << ", element " << i;
  }
}

// Two reference vectors in R for the element-wise operations.
void defineOperands(uint32_t length) {
  // The fixed seed makes x and y the same at every call with the same length, so a failure can be
  // repeated.
  harness::runR("set.seed(11); x <- rnorm(" + std::to_string(length) + "); y <- runif(" +
                std::to_string(length) + ")");
}

// One operation beside its R equivalent. The common signature of apply lets a single loop run all
// the operations, whatever arguments the library's own functions take.
struct ElementwiseCase {
  const char* name;
  const char* rExpression;  // in terms of x and y
  // Writes the result into out, which the caller may have made alias x.
  std::function<void(const double* x, const double* y, uint32_t n, double* out)> apply;
};

const std::vector<ElementwiseCase> elementwiseCases = {
    {"addVectorsInPlace", "y + 2.5 * x",
     [](const double* x, const double* y, uint32_t n, double* out) {
       // The library adds into its y, but this y is const and serves the following cases too, so a
       // copy takes the sum. It reaches out only after x has been read, which keeps the result
       // right when out is x.
       Vector yCopy(y, y + n);
       ext_addVectorsInPlace(x, n, 2.5, yCopy.data());
       std::copy(yCopy.begin(), yCopy.end(), out);
     }},
    {"addVectors", "-1.5 * x + y",
     [](const double* x, const double* y, uint32_t n, double* out) {
       ext_addVectors(x, n, -1.5, y, out);
     }},
    {"setVectorToConstant", "rep(4.25, length(x))",
     [](const double*, const double*, uint32_t n, double* out) {
       ext_setVectorToConstant(out, n, 4.25);
     }},
    {"scalarMultiplyVector", "3 * x",
     [](const double* x, const double*, uint32_t n, double* out) {
       ext_scalarMultiplyVector(x, n, 3.0, out);
     }},
    {"scalarMultiplyVectorInPlace", "-0.5 * x",
     [](const double* x, const double*, uint32_t n, double* out) {
       // The in-place forms read their operand from the output, so x has to be there before the
       // call.
       std::copy(x, x + n, out);
       ext_scalarMultiplyVectorInPlace(out, n, -0.5);
     }},
    {"addScalarToVectorInPlace", "x + 7",
     [](const double* x, const double*, uint32_t n, double* out) {
       std::copy(x, x + n, out);
       ext_addScalarToVectorInPlace(out, n, 7.0);
     }},
    {"hadamardMultiplyVectors", "x * y",
     [](const double* x, const double* y, uint32_t n, double* out) {
       ext_hadamardMultiplyVectors(x, n, y, out);
     }},
    {"hadamardMultiplyVectorsInPlace", "x * y",
     [](const double* x, const double* y, uint32_t n, double* out) {
       std::copy(x, x + n, out);
       ext_hadamardMultiplyVectorsInPlace(out, n, y);
     }},
};

}  // namespace

// Lengths around the unrolling by five: empty, remainder only, exact groups,
// remainder plus groups. Each operation also runs with its output aliasing x.
TEST(LinearAlgebra, ElementwiseOperationsAgreeWithR) {
  for (uint32_t length : {0u, 3u, 10u, 13u}) {
    defineOperands(length);
    const Vector x = harness::doublesR("x");
    const Vector y = harness::doublesR("y");
    for (const ElementwiseCase& c : elementwiseCases) {
      const std::string what = std::string(c.name) + " at length " + std::to_string(length);
      const Vector expected = harness::doublesR(c.rExpression);

      // One element more than the operation may touch. A write just past the end lands on the
      // sentinel, and the extra element is removed before the comparison, which needs equal sizes.
      Vector out(length + 1, sentinel);
      c.apply(x.data(), y.data(), length, out.data());
      EXPECT_EQ(out.back(), sentinel) << what << " wrote past the end";
      out.pop_back();
      expectNear(out, expected, 1e-15, what);

      // A copy is overwritten here, because the next cases still need x to match the vector in R.
      Vector aliased = x;
      c.apply(aliased.data(), y.data(), length, aliased.data());
      expectNear(aliased, expected, 1e-15, what + " with the output aliasing x");
    }
  }
}

TEST(LinearAlgebra, SetIndexedVectorToConstantWritesOnlyTheIndexedElements) {
  Vector x = {0, 1, 2, 3, 4, 5, 6};
  // The indices are unsorted, name 3 twice and include both ends of x. Only elements 2 and 4 are
  // left out, so only they keep their values.
  const std::vector<uint32_t> indices = {6, 0, 3, 3, 1, 5};
  ext_setIndexedVectorToConstant(x.data(), indices.data(), 6, -1.0);
  EXPECT_EQ(x, (Vector{-1, -1, 2, -1, 4, -1, -1}));
  // With a count of 0 the indices are ignored, and the 9 must not appear anywhere.
  ext_setIndexedVectorToConstant(x.data(), indices.data(), 0, 9.0);
  EXPECT_EQ(x, (Vector{-1, -1, 2, -1, 4, -1, -1}));
}

// Elements are compared as doubles, not as bits. Vectors of length 0 and 1 are constant without
// any comparison, so a single NaN counts as constant, but two NaNs do not, since NaN differs from
// itself. -0.0 and 0.0 compare equal. A deviating element must be found at either end, as in {3,
// 2, 2} and {2, 2, 3}.
TEST(LinearAlgebra, VectorIsConstant) {
  const struct {
    Vector x;
    bool constant;
  } cases[] = {
      {{}, true},
      {{notANumber}, true},
      {{1, notANumber}, false},
      {{notANumber, notANumber}, false},
      {{2, 2, 2}, true},
      {{2, 2, 3}, false},
      {{3, 2, 2}, false},
      {{-0.0, 0.0}, true},
      {{5, 5, 5, 5, 5, 5, 5}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ext_vectorIsConstant(c.x.data(), lengthOf(c.x)), c.constant)
        << "vector of length " << c.x.size() << " starting " << (c.x.empty() ? 0.0 : c.x[0]);
  }
}

// The order of summation is fixed: the leading n % 5 elements one by one,
// then each group of five summed by itself. With 1e16 the rounding shows it:
// 1e16 + 1 rounds back to 1e16, while the group 1 + 1 + 1 + 1 - 1e16 is exact.
TEST(LinearAlgebra, SumsAddTheRemainderFirstThenGroupsOfFive) {
  // Seven elements leave a remainder of two, 1e16 + 1, which rounds to 1e16. The group contributes
  // 4 - 1e16, so the total is 4. A plain left-to-right sum would lose each 1 against 1e16 and end
  // at 0.
  const Vector x = {1e16, 1, 1, 1, 1, 1, -1e16};
  EXPECT_EQ(ext_sumVectorElements(x.data(), 7), 4.0);
  EXPECT_EQ(ext_sumVectorElements(x.data(), 0), 0.0);

  // The same sequence read through a permutation.
  const Vector shuffled = {1, -1e16, 1, 1e16, 1, 1, 1};
  // Reading shuffled at 3, 0, 2, 4, 5, 6, 1 gives 1e16, five ones and -1e16, which is x again, so
  // the same grouping must give the same 4.
  const std::vector<uint32_t> order = {3, 0, 2, 4, 5, 6, 1};
  EXPECT_EQ(ext_sumIndexedVectorElements(shuffled.data(), order.data(), 7), 4.0);
  EXPECT_EQ(ext_sumIndexedVectorElements(shuffled.data(), order.data(), 0), 0.0);

  // Ordinary data, with a remainder of three and four groups, is compared within a tolerance,
  // because R's sum() does not add in these groups and may accumulate in higher precision.
  defineOperands(23);
  EXPECT_NEAR(ext_sumVectorElements(harness::doublesR("x").data(), 23), harness::doubleR("sum(x)"),
              1e-13);
}

TEST(LinearAlgebra, SumOfSquaresAgreesWithR) {
  defineOperands(17);
  EXPECT_NEAR(ext_sumSquaresOfVectorElements(harness::doublesR("x").data(), 17),
              harness::doubleR("sum(x^2)"), 1e-12);
  // Length 0 must give 0 without reading the pointer, which is null here.
  EXPECT_EQ(ext_sumSquaresOfVectorElements(nullptr, 0), 0.0);
}

namespace {

// A 5 x 3 matrix A and vectors u (length 3) and v (length 5) in R.
void defineMatrixOperands() {
  harness::runR("set.seed(5); A <- matrix(rnorm(15), 5, 3); u <- rnorm(3); v <- rnorm(5)");
}

}  // namespace

TEST(LinearAlgebra, MatrixVectorProductsAgreeWithR) {
  defineMatrixOperands();
  const Vector A = harness::doublesR("A");
  const Vector u = harness::doublesR("u");
  const Vector v = harness::doublesR("v");
  const Vector Au = harness::doublesR("A %*% u");
  const Vector Atv = harness::doublesR("crossprod(A, v)");

  Vector out(5);
  ext_leftMultiplyMatrixAndVector(A.data(), 5, 3, u.data(), out.data());
  expectNear(out, Au, 1e-14, "leftMultiplyMatrixAndVector");
  // The fourth argument selects the transpose. With 0 the vector has one element per column and
  // the result one per row; with 1 these lengths swap, which is why out is resized to 3 before the
  // transposed call.
  ext_multiplyMatrixIntoVector(A.data(), 5, 3, 0, u.data(), out.data());
  expectNear(out, Au, 1e-14, "multiplyMatrixIntoVector");
  out.assign(3, sentinel);
  ext_multiplyMatrixIntoVector(A.data(), 5, 3, 1, v.data(), out.data());
  expectNear(out, Atv, 1e-14, "multiplyMatrixIntoVector, transposed");
}

// The products without BLAS add their terms in ascending order of the inner
// index, one sum a result, so that they are R's own left-to-right sums
// (Reduce) to the last bit, on terms whose magnitudes spread so widely that
// any other order rounds differently. The shapes take whole and partial
// groups of rows and columns.
TEST(LinearAlgebra, MatrixVectorProductsAddInAscendingOrderToTheLastBit) {
  const std::pair<int, int> shapes[] = {{1, 1},   {3, 2},   {4, 4},   {5, 5},  {16, 3},
                                        {17, 11}, {37, 12}, {40, 13}, {9, 25}, {2001, 11}};
  for (const auto& shape : shapes) {
    const uint32_t rows = shape.first, cols = shape.second;
    SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols));
    // The factor 10^runif(m, -8, 8) spreads the magnitudes over sixteen decades. Reduce adds one
    // double at a time from 0, rounding after each addition, whereas sum() may carry extra
    // precision and could not serve as a reference to the last bit. Each shape has its own fixed
    // seed, such as 1711 for 17 x 11.
    harness::runR("set.seed(" + std::to_string(rows * 100 + cols) + "); r <- " +
                  std::to_string(rows) + "; k <- " + std::to_string(cols) +
                  "; spread <- function(m) rnorm(m) * 10^runif(m, -8, 8);"
                  "A <- matrix(spread(r * k), r, k); u <- spread(k); v <- spread(r);"
                  "inOrder <- function(terms) Reduce(`+`, terms, 0)");
    const Vector A = harness::doublesR("A");
    Vector out(rows);
    ext_multiplyMatrixIntoVector(A.data(), rows, cols, 0, harness::doublesR("u").data(),
                                 out.data());
    // R rounds each product A[i, ] * u before it adds, so exact equality also requires the library
    // to round product and sum separately; a fused multiply-add could change the last bit.
    EXPECT_EQ(out, harness::doublesR("sapply(seq_len(r), function(i) inOrder(A[i, ] * u))"));
    out.assign(cols, sentinel);
    ext_multiplyMatrixIntoVector(A.data(), rows, cols, 1, harness::doublesR("v").data(),
                                 out.data());
    EXPECT_EQ(out, harness::doublesR("sapply(seq_len(k), function(j) inOrder(A[, j] * v))"));
  }
}

// Empty inner dimensions still give vectors of zeros, whatever the output held.
TEST(LinearAlgebra, MatrixVectorProductsWithAnEmptyInnerDimensionAreZero) {
  // The data() of an empty vector may be null, so the calls below must not read through it.
  const Vector none;
  Vector out(4, sentinel);
  ext_leftMultiplyMatrixAndVector(none.data(), 4, 0, none.data(), out.data());
  EXPECT_EQ(out, Vector(4, 0.0));
  out.assign(4, sentinel);
  ext_multiplyMatrixIntoVector(none.data(), 4, 0, 0, none.data(), out.data());
  EXPECT_EQ(out, Vector(4, 0.0));
  out.assign(4, sentinel);
  // In the transposed product the rows are the inner dimension, so a 0 x 4 matrix gives four empty
  // sums, each 0.
  ext_multiplyMatrixIntoVector(none.data(), 0, 4, 1, none.data(), out.data());
  EXPECT_EQ(out, Vector(4, 0.0));
  // No rows: nothing to write.
  out.assign(1, sentinel);
  ext_leftMultiplyMatrixAndVector(none.data(), 0, 3, Vector(3, 1.0).data(), out.data());
  EXPECT_EQ(out[0], sentinel);
}

TEST(LinearAlgebra, TransposeAgreesWithR) {
  defineMatrixOperands();
  const Vector A = harness::doublesR("A");
  Vector At(15);
  ext_transposeMatrix(A.data(), 5, 3, At.data());
  // Transposing only moves values and rounds nothing, so the comparison is exact.
  EXPECT_EQ(At, harness::doublesR("t(A)"));
}

// Every combination of outer and triangle: the requested triangle agrees with
// R, and with a single triangle the other one keeps what the output held.
TEST(LinearAlgebra, CrossproductWritesTheRequestedTriangle) {
  defineMatrixOperands();
  const Vector A = harness::doublesR("A");
  for (int outer : {0, 1}) {
    // With outer set the result is A A', 5 x 5; otherwise it is A'A, 3 x 3.
    const uint32_t size = outer ? 5 : 3;
    const Vector expected = harness::doublesR(outer ? "tcrossprod(A)" : "crossprod(A)");
    for (ext_triangleType triangle :
         {EXT_TRIANGLE_TYPE_BOTH, EXT_TRIANGLE_TYPE_UPPER, EXT_TRIANGLE_TYPE_LOWER}) {
      Vector C(size * size, sentinel);
      ext_getSingleMatrixCrossproduct(A.data(), 5, 3, C.data(), outer, triangle);
      for (uint32_t j = 0; j < size; ++j) {
        for (uint32_t i = 0; i < size; ++i) {
          // i is the row and j the column, and the diagonal belongs to both triangles. With the
          // upper triangle of the 3 x 3 result, C[3] (row 0, column 1) is written, while C[1] (row
          // 1, column 0) must still hold the sentinel.
          const bool written = triangle == EXT_TRIANGLE_TYPE_BOTH ||
                               (triangle == EXT_TRIANGLE_TYPE_UPPER ? i <= j : i >= j);
          const double want = written ? expected[i + j * size] : sentinel;
          EXPECT_NEAR(C[i + j * size], want, 1e-13)
              << "outer " << outer << ", triangle " << triangle << ", element (" << i << ", " << j
              << ")";
        }
      }
    }
  }
}

TEST(LinearAlgebra, CrossproductOfAMatrixWithoutRowsIsZero) {
  Vector C(4, sentinel);
  // Sums over no rows are 0 and must replace the sentinel, so a caller need not clear the output
  // first. The matrix pointer may be null, as there is nothing to read.
  ext_getSingleMatrixCrossproduct(nullptr, 0, 2, C.data(), 0, EXT_TRIANGLE_TYPE_BOTH);
  EXPECT_EQ(C, Vector(4, 0.0));
}

namespace {

// S is symmetric positive definite; its upper Cholesky factor is chol(S).
void defineSymmetricMatrix() {
  // A crossproduct has no negative eigenvalues, and adding the identity raises each of them by 1,
  // so the factorization of S cannot fail for want of positive pivots. b holds two right-hand
  // sides as columns.
  harness::runR(
      "set.seed(8); S <- crossprod(matrix(rnorm(24), 6, 4)) + diag(4); "
      "b <- matrix(rnorm(8), 4, 2)");
}

// The factor in the chosen triangle, the other triangle as the input had it.
Vector expectedFactor(const Vector& input, const Vector& factor, ext_triangleType triangle) {
  // R's chol() puts zeros in the other triangle, but the library leaves the input's values there,
  // so the expectation starts from the input and takes only the chosen triangle from the factor.
  // The size 4 is that of S.
  Vector expected = input;
  for (uint32_t j = 0; j < 4; ++j) {
    for (uint32_t i = 0; i < 4; ++i) {
      const bool inTriangle = triangle == EXT_TRIANGLE_TYPE_UPPER ? i <= j : i >= j;
      if (inTriangle) expected[i + j * 4] = factor[i + j * 4];
    }
  }
  return expected;
}

}  // namespace

TEST(LinearAlgebra, CholeskyAgreesWithRInEitherTriangle) {
  defineSymmetricMatrix();
  const Vector S = harness::doublesR("S");
  const struct {
    ext_triangleType triangle;
    const char* rFactor;
  } cases[] = {{EXT_TRIANGLE_TYPE_UPPER, "chol(S)"}, {EXT_TRIANGLE_TYPE_LOWER, "t(chol(S))"}};
  for (const auto& c : cases) {
    const Vector expected = expectedFactor(S, harness::doublesR(c.rFactor), c.triangle);
    // Both forms work on this one copy. The copying form has to run first, because the in-place
    // form replaces A with the factor.
    Vector A = S;
    Vector R(16, sentinel);
    EXPECT_EQ(
        ext_getSymmetricPositiveDefiniteTriangularFactorization(A.data(), 4, c.triangle, R.data()),
        0);
    EXPECT_EQ(A, S) << "the copying form changed its input";
    expectNear(R, expected, 1e-12, "copying factorization, triangle " + std::to_string(c.triangle));

    EXPECT_EQ(
        ext_getSymmetricPositiveDefiniteTriangularFactorizationInPlace(A.data(), 4, c.triangle), 0);
    expectNear(A, expected, 1e-12,
               "in-place factorization, triangle " + std::to_string(c.triangle));
  }
}

TEST(LinearAlgebra, CholeskyRejectsBothTrianglesAndIndefiniteMatrices) {
  // The eigenvalues are 3 and -1. The first pivot is 1 and the second would be 1 - 2 * 2 = -3,
  // which has no real square root.
  Vector indefinite = {1, 2, 2, 1};
  Vector R(4, sentinel);
  EXPECT_EQ(ext_getSymmetricPositiveDefiniteTriangularFactorization(
                indefinite.data(), 2, EXT_TRIANGLE_TYPE_BOTH, R.data()),
            22);
  // Asking for both triangles is refused with 22 before anything is written, so the output here
  // and the matrix below are unchanged. An indefinite matrix is found out only during the
  // factorization and gives 33.
  EXPECT_EQ(R, Vector(4, sentinel));
  EXPECT_EQ(ext_getSymmetricPositiveDefiniteTriangularFactorizationInPlace(indefinite.data(), 2,
                                                                           EXT_TRIANGLE_TYPE_BOTH),
            22);
  EXPECT_EQ(indefinite, (Vector{1, 2, 2, 1}));
  EXPECT_EQ(ext_getSymmetricPositiveDefiniteTriangularFactorization(
                indefinite.data(), 2, EXT_TRIANGLE_TYPE_UPPER, R.data()),
            33);
  // This call comes last because a factorization in place may overwrite part of the matrix before
  // it fails.
  EXPECT_EQ(ext_getSymmetricPositiveDefiniteTriangularFactorizationInPlace(indefinite.data(), 2,
                                                                           EXT_TRIANGLE_TYPE_LOWER),
            33);
}

// Triangle 0 is not rejected by the solve: like every value but 1 it reads
// the lower triangle.
TEST(LinearAlgebra, TriangularSolvesAgreeWithR) {
  defineSymmetricMatrix();
  const Vector upper = harness::doublesR("chol(S)");
  const Vector lower = harness::doublesR("t(chol(S))");
  const Vector b = harness::doublesR("b");
  const struct {
    // Refers to upper or lower above, which outlive the table, so the factors are not copied for
    // each case.
    const Vector& factor;
    ext_triangleType triangle;
    int transpose;
    const char* rSolution;
  } cases[] = {
      {upper, EXT_TRIANGLE_TYPE_UPPER, 0, "backsolve(chol(S), b)"},
      {upper, EXT_TRIANGLE_TYPE_UPPER, 1, "backsolve(chol(S), b, transpose = TRUE)"},
      {lower, EXT_TRIANGLE_TYPE_LOWER, 0, "forwardsolve(t(chol(S)), b)"},
      {lower, EXT_TRIANGLE_TYPE_LOWER, 1, "forwardsolve(t(chol(S)), b, transpose = TRUE)"},
      {lower, EXT_TRIANGLE_TYPE_BOTH, 0, "forwardsolve(t(chol(S)), b)"},
  };
  for (const auto& c : cases) {
    // The solution replaces the right-hand sides, so each case needs a fresh copy of b. The final
    // argument of the solve is their number, 2.
    Vector B = b;
    EXPECT_EQ(
        ext_solveTriangularSystemInPlace(c.factor.data(), 4, c.transpose, c.triangle, B.data(), 2),
        0);
    expectNear(B, harness::doublesR(c.rSolution), 1e-12, c.rSolution);
  }

  // The pair that callers use: R'R v = b gives v = S^-1 b.
  Vector B = b;
  // Since S = R'R, the transposed solve has to come first: it turns b into R v, and the second
  // solve turns that into v. In the other order the pair would solve R R' v = b, a different
  // system.
  ext_solveTriangularSystemInPlace(upper.data(), 4, 1, EXT_TRIANGLE_TYPE_UPPER, B.data(), 2);
  ext_solveTriangularSystemInPlace(upper.data(), 4, 0, EXT_TRIANGLE_TYPE_UPPER, B.data(), 2);
  expectNear(B, harness::doublesR("solve(S, b)"), 1e-12, "the pair of solves");
}

TEST(LinearAlgebra, TriangularSolveReportsAZeroOnTheDiagonal) {
  // By columns this is (1, 0) and (5, 0), so the zero pivot is the last element. The solve must
  // report it with 33 instead of dividing by it.
  const Vector singular = {1, 0, 5, 0};  // upper triangular, second pivot 0
  Vector B = {1, 1};
  EXPECT_EQ(
      ext_solveTriangularSystemInPlace(singular.data(), 2, 0, EXT_TRIANGLE_TYPE_UPPER, B.data(), 1),
      33);
}

namespace {

// The result of one fit. The message stays null unless the routine reports a problem, and it has
// to be read along with the rank, since a rank of 0 can also mean that there were no columns.
struct LeastSquaresFit {
  int rank;
  Vector coefficients;
  Vector residuals;
  const char* message;
};

// Fits on copies through the public copying form, asking for the residuals.
LeastSquaresFit fitLeastSquares(const Vector& y, const Vector& X, uint32_t numCols) {
  LeastSquaresFit fit{0, Vector(numCols, sentinel), Vector(y.size(), sentinel), nullptr};
  // The tolerance 1e-7 is also the default of lm.fit, so both apply the same threshold when they
  // decide which columns depend on earlier ones.
  fit.rank =
      ext_findLeastSquaresFit(y.data(), lengthOf(y), X.data(), numCols, fit.coefficients.data(),
                              1e-7, fit.residuals.data(), &fit.message);
  return fit;
}

}  // namespace

// The reference is lm.fit on the same data. Aliased columns, which lm.fit
// reports as NA, get exactly 0 here, in the column order of the input.
TEST(LinearAlgebra, LeastSquaresAgreesWithLmFit) {
  harness::runR(
      "set.seed(3); n <- 12; a <- rnorm(n); b <- rnorm(n); y <- 1 + 2 * a - b + rnorm(n)");
  const struct {
    const char* design;
    int rank;
  } cases[] = {
      {"cbind(1, a, b)", 3},  {"cbind(a, a, 1, b)", 3},  // a duplicate column in second place
      {"cbind(a, 2 * a)", 1},                            // two proportional columns
      {"cbind(0, 1, a)", 2},                             // an all-zero column first
      {"matrix(a, n, 1)", 1},
  };
  const Vector y = harness::doublesR("y");
  for (const auto& c : cases) {
    const std::string design = c.design;
    const Vector X = harness::doublesR(design);
    // X holds a column of n values for each coefficient: cbind(a, a, 1, b) has 48 values, and 48 /
    // 12 gives 4 columns, of which only 3 are independent.
    const uint32_t numCols = static_cast<uint32_t>(X.size() / y.size());
    harness::runR("reference <- lm.fit(" + design + ", y)");
    // The NAs have to become 0 before the comparison, because a NaN is not near any number and the
    // check would fail.
    Vector expected =
        harness::doublesR("ifelse(is.na(reference$coefficients), 0, reference$coefficients)");

    LeastSquaresFit fit = fitLeastSquares(y, X, numCols);
    EXPECT_EQ(fit.rank, c.rank) << design;
    EXPECT_EQ(fit.message, nullptr) << design;
    expectNear(fit.coefficients, expected, 1e-12, design);
    expectNear(fit.residuals, harness::doublesR("reference$residuals"), 1e-12, design);
    for (std::size_t j = 0; j < expected.size(); ++j) {
      // The tolerance above would accept a tiny nonzero value. An aliased column must get exactly
      // 0, so wherever the reference is 0 the coefficient is compared again without a tolerance.
      if (expected[j] == 0.0) {
        EXPECT_EQ(fit.coefficients[j], 0.0) << design << ", column " << j;
      }
    }
  }
}

TEST(LinearAlgebra, LeastSquaresLeavesItsInputsOrOverwritesXWithTheQr) {
  harness::runR("set.seed(4); X <- cbind(1, rnorm(6), rnorm(6)); y <- rnorm(6)");
  const Vector X = harness::doublesR("X");
  const Vector y = harness::doublesR("y");

  Vector xCopy = X;
  Vector yCopy = y;
  Vector coefficients(3);
  // The null pointers ask for neither residuals nor a message; the rank is still returned.
  EXPECT_EQ(ext_findLeastSquaresFit(yCopy.data(), 6, xCopy.data(), 3, coefficients.data(), 1e-7,
                                    nullptr, nullptr),
            3);
  EXPECT_EQ(xCopy, X);
  EXPECT_EQ(yCopy, y);

  Vector inPlaceCoefficients(3);
  // This must follow the copying call, since it destroys xCopy. Only X is overwritten: y is kept
  // even by the in-place form, and the coefficients equal those of the copying form to the last
  // bit.
  EXPECT_EQ(ext_findLeastSquaresFitInPlace(yCopy.data(), 6, xCopy.data(), 3,
                                           inPlaceCoefficients.data(), 1e-7, nullptr, nullptr),
            3);
  EXPECT_EQ(yCopy, y);
  EXPECT_EQ(inPlaceCoefficients, coefficients);
  // The compact form of R's qr() has the triangular factor on and above the diagonal and the
  // information on Q below it.
  expectNear(xCopy, harness::doublesR("qr(X)$qr"), 1e-12, "the QR decomposition left in X");
}

TEST(LinearAlgebra, LeastSquaresReportsANonFiniteSolution) {
  // The exact coefficient is 1e300 / 1e-300 = 1e600, far beyond the largest double of about
  // 1.8e308. The inputs are finite, so only a check of the solution can notice the overflow, and
  // it is reported as rank 0 although X has a usable column.
  const Vector y = {1e300, 2e300};
  const Vector X = {1e-300, 2e-300};
  LeastSquaresFit fit = fitLeastSquares(y, X, 1);
  EXPECT_EQ(fit.rank, 0);
  EXPECT_STREQ(fit.message, "non-finite solution to least squares fit");
}

// Without columns there is nothing to fit: rank 0, no message, and the
// residuals are y itself.
TEST(LinearAlgebra, LeastSquaresWithoutColumnsReturnsRankZeroWithoutAMessage) {
  const Vector y = {1.5, -2, 3};
  // The helper fills the residuals with the sentinel first, so the routine must copy y into them
  // even though there is nothing to fit.
  LeastSquaresFit fit = fitLeastSquares(y, Vector(), 0);
  EXPECT_EQ(fit.rank, 0);
  EXPECT_EQ(fit.message, nullptr);
  EXPECT_EQ(fit.residuals, y);
}
