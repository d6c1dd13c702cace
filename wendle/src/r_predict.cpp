// Predictions of new rows from the trees that wendle::bart kept: the same
// binning and the same sums as the test fits of the run, so that test rows
// predicted afterwards get the run's own test fits.

#include <R.h>
#include <Rinternals.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace {

[[noreturn]] void fail(const char* text) {
  Rf_error("%s", text);
}

SEXP element(SEXP list, const char* name) {
  if (TYPEOF(list) != VECSXP) return R_NilValue;
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (names == R_NilValue) return R_NilValue;
  for (R_xlen_t i = 0; i < XLENGTH(list); ++i)
    if (std::string(CHAR(STRING_ELT(names, i))) == name) return VECTOR_ELT(list, i);
  return R_NilValue;
}

const char* const malformed = "the fit's kept trees are malformed";

// One chain's trees, checked so that walking them stays inside its arrays.
struct ChainTrees {
  const int *nodeCounts, *predictor, *cut, *right;
  const double* value;
  double center, range;
  int numTrees, numDraws;
};

ChainTrees chainTrees(SEXP chain, int numPredictors, const int* numCuts) {
  SEXP nodes = element(chain, "nodes"), predictor = element(chain, "predictor"),
       cut = element(chain, "cut"), right = element(chain, "right"),
       value = element(chain, "value"), center = element(chain, "center"),
       range = element(chain, "range");
  if (TYPEOF(nodes) != INTSXP || !Rf_isMatrix(nodes) || TYPEOF(predictor) != INTSXP ||
      TYPEOF(cut) != INTSXP || TYPEOF(right) != INTSXP || TYPEOF(value) != REALSXP ||
      TYPEOF(center) != REALSXP || XLENGTH(center) != 1 || TYPEOF(range) != REALSXP ||
      XLENGTH(range) != 1)
    fail(malformed);
  const R_xlen_t numNodes = XLENGTH(predictor);
  if (XLENGTH(cut) != numNodes || XLENGTH(right) != numNodes || XLENGTH(value) != numNodes)
    fail(malformed);
  ChainTrees trees{INTEGER(nodes), INTEGER(predictor), INTEGER(cut),
                   INTEGER(right), REAL(value),        REAL(center)[0],
                   REAL(range)[0], Rf_nrows(nodes),    Rf_ncols(nodes)};
  // Every tree must be a complete preorder layout: a node's left child
  // follows it, its right child lies after its left subtree, within the tree.
  R_xlen_t start = 0;
  for (R_xlen_t t = 0; t < XLENGTH(nodes); ++t) {
    const int count = trees.nodeCounts[t];
    if (count < 1 || count > numNodes - start) fail(malformed);
    for (int k = 0; k < count; ++k) {
      const int j = trees.predictor[start + k];
      if (j < 0 || j > numPredictors) fail(malformed);
      if (j == 0) continue;
      const int r = trees.right[start + k];
      if (k + 1 >= count || r <= k + 1 || r >= count || trees.cut[start + k] < 0 ||
          trees.cut[start + k] > numCuts[j - 1])
        fail(malformed);
    }
    start += count;
  }
  if (start != numNodes) fail(malformed);
  return trees;
}

}  // namespace

// trees: the fit's kept trees (list(cuts, chains)); x: m x p double matrix of
// finite values; offset: m doubles; binary: whether the fit is a probit one.
// Returns the draws x m matrix of fits, chains one after another.
extern "C" SEXP wendle_predict(SEXP trees, SEXP x, SEXP offset, SEXP isBinary) {
  SEXP cuts = element(trees, "cuts"), chains = element(trees, "chains");
  if (TYPEOF(cuts) != VECSXP || TYPEOF(chains) != VECSXP || XLENGTH(chains) < 1) fail(malformed);
  const int p = static_cast<int>(XLENGTH(cuts));
  if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x) || Rf_ncols(x) != p)
    fail("'newdata' must be a numeric matrix with the columns of the training predictors");
  const int m = Rf_nrows(x);
  for (R_xlen_t i = 0; i < XLENGTH(x); ++i)
    if (!std::isfinite(REAL(x)[i])) fail("'newdata' must hold finite values only");
  if (TYPEOF(offset) != REALSXP || XLENGTH(offset) != m)
    fail("'offset' must hold one finite number per row of 'newdata'");
  for (int i = 0; i < m; ++i)
    if (!std::isfinite(REAL(offset)[i]))
      fail("'offset' must hold one finite number per row of 'newdata'");
  if (TYPEOF(isBinary) != LGLSXP || XLENGTH(isBinary) != 1 || LOGICAL(isBinary)[0] == NA_LOGICAL)
    fail("the binary flag must be TRUE or FALSE");
  const bool binary = LOGICAL(isBinary)[0] == TRUE;

  int* numCuts = reinterpret_cast<int*>(R_alloc(p, sizeof(int)));
  for (int j = 0; j < p; ++j) {
    SEXP column = VECTOR_ELT(cuts, j);
    if (TYPEOF(column) != REALSXP) fail(malformed);
    if (XLENGTH(column) > 65535) fail(malformed);
    numCuts[j] = static_cast<int>(XLENGTH(column));
    for (int c = 1; c < numCuts[j]; ++c)
      if (!(REAL(column)[c - 1] < REAL(column)[c])) fail(malformed);
  }
  const int numChains = static_cast<int>(XLENGTH(chains));
  ChainTrees* chainList = reinterpret_cast<ChainTrees*>(R_alloc(numChains, sizeof(ChainTrees)));
  R_xlen_t numRows = 0;
  for (int c = 0; c < numChains; ++c) {
    chainList[c] = chainTrees(VECTOR_ELT(chains, c), p, numCuts);
    numRows += chainList[c].numDraws;
    if (c > 0 && chainList[c].numTrees != chainList[0].numTrees) fail(malformed);
  }

  // The rows' bins, row-major as the run's test rows: a row's value falls in
  // the bin that counts the cut points below it.
  std::uint16_t* bins =
      reinterpret_cast<std::uint16_t*>(R_alloc(std::size_t{1} * m * p + 1, sizeof(std::uint16_t)));
  for (int j = 0; j < p; ++j) {
    const double* columnCuts = REAL(VECTOR_ELT(cuts, j));
    const double* values = REAL(x) + static_cast<std::size_t>(j) * m;
    for (int i = 0; i < m; ++i)
      bins[static_cast<std::size_t>(i) * p + j] = static_cast<std::uint16_t>(
          std::lower_bound(columnCuts, columnCuts + numCuts[j], values[i]) - columnCuts);
  }

  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(numRows), m));
  double* fits = reinterpret_cast<double*>(R_alloc(std::size_t{1} * m + 1, sizeof(double)));
  R_xlen_t row = 0;
  for (int c = 0; c < numChains; ++c) {
    const ChainTrees& chain = chainList[c];
    std::size_t start = 0;
    for (int d = 0; d < chain.numDraws; ++d, ++row) {
      std::fill(fits, fits + m, 0.0);
      for (int t = 0; t < chain.numTrees; ++t) {
        const int count = chain.nodeCounts[static_cast<std::size_t>(d) * chain.numTrees + t];
        const int* predictor = chain.predictor + start;
        const int* cut = chain.cut + start;
        const int* right = chain.right + start;
        const double* value = chain.value + start;
        for (int i = 0; i < m; ++i) {
          const std::uint16_t* rowBins = bins + static_cast<std::size_t>(i) * p;
          int k = 0;
          while (predictor[k] != 0) k = rowBins[predictor[k] - 1] <= cut[k] ? k + 1 : right[k];
          fits[i] += value[k];
        }
        start += count;
      }
      double* column = REAL(out) + row;
      for (int i = 0; i < m; ++i)
        column[static_cast<std::size_t>(i) * numRows] =
            binary ? fits[i] + REAL(offset)[i]
                   : chain.center + chain.range * fits[i] + REAL(offset)[i];
      // Nothing here needs releasing: R frees R_alloc'd memory on an interrupt.
      if ((d & 15) == 15) R_CheckUserInterrupt();
    }
  }
  UNPROTECT(1);
  return out;
}
