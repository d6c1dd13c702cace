// The R entry point of wendle::bart, in three steps: read and check R's
// arguments as strictly as the R function does (anything may call a
// registered routine) into one record, run the chains, and hand the draws
// back as R objects.

#include <R.h>
#include <Rinternals.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "chain_runner.h"
#include "chain_stream.h"
#include "cut_points.h"
#include "interface.h"
#include "kept_trees.h"
#include "memory_estimate.h"
#include "priors.h"
#include "progress.h"
#include "sampler.h"

namespace {

// Limits on the size arguments beyond those that memory sets.
constexpr double maxNumTrees = 1e6;
constexpr double maxCount = 2147483647.0;
constexpr int maxNumChains = 1000;
constexpr int maxNumThreads = 1024;
// The sampler's own limits (wendle.h), checked here first so that the error
// can name the argument.
constexpr double minRelativeSigmaEstimate = 1.0 / WENDLE_SIGMA_ESTIMATE_RANGE;
constexpr double maxRelativeSigmaEstimate = WENDLE_SIGMA_ESTIMATE_RANGE;
// Beyond it the normal distribution function underflows to 0 (or rounds to
// 1) at the offset, so an index there no longer tells 0s from 1s.
constexpr double maxBinaryOffset = 38.5;
// The rounding that subtracting the offset may leave in y - offset, as a
// share of that difference's spread; beyond it the offset has erased the
// fits' third digit, and soon all of the data.
constexpr double maxOffsetRounding = 1e-3;
// Draws of the generator tests between two looks at Ctrl-C.
constexpr R_xlen_t drawsPerInterruptCheck = R_xlen_t{1} << 20;

[[noreturn]] void fail(const char* text) {
  Rf_error("%s", text);
}

bool isInterruptPoint(R_xlen_t index) {
  return (index + 1) % drawsPerInterruptCheck == 0;
}

bool isFiniteArray(const double* values, R_xlen_t count) {
  for (R_xlen_t i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}

const double* finiteDoubles(SEXP value, R_xlen_t length, const char* text) {
  if (TYPEOF(value) != REALSXP || XLENGTH(value) != length || !isFiniteArray(REAL(value), length))
    fail(text);
  return REAL(value);
}

SEXP listElement(SEXP list, const char* name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (names == R_NilValue) return R_NilValue;
  for (R_xlen_t i = 0; i < XLENGTH(list); ++i)
    if (std::string(CHAR(STRING_ELT(names, i))) == name) return VECTOR_ELT(list, i);
  return R_NilValue;
}

// A number of a named list within [low, high], whole when asked; NULL gives
// absent (when allowed).
double numberIn(SEXP list, const char* name, double low, double high, bool whole, const char* text,
                double absent = NA_REAL) {
  SEXP value = listElement(list, name);
  if (value == R_NilValue && !ISNA(absent)) return absent;
  if (TYPEOF(value) != REALSXP || XLENGTH(value) != 1) fail(text);
  const double number = REAL(value)[0];
  if (!(number >= low && number <= high) || (whole && number != std::floor(number))) fail(text);
  return number;
}

bool logicalFlag(SEXP value, const char* text) {
  if (TYPEOF(value) != LGLSXP || XLENGTH(value) != 1 || LOGICAL(value)[0] == NA_LOGICAL) fail(text);
  return LOGICAL(value)[0] == TRUE;
}

// Checks of the sampler against its prior. In both the chain's stationary
// distribution is the prior, so its tree sizes must follow the tree prior:
// with the likelihood switched off, or with a fresh response drawn from the
// model after every iteration (Geweke's successive-conditional simulator,
// which exercises the likelihood's part of every move as well).
enum PriorCheck { noPriorCheck = 0, likelihoodOff = 1, successiveConditional = 2 };

// Everything one call asks for, checked. The arrays are R's.
struct BartArguments {
  const double* x;  // n x p, column-major
  const double* y;
  const double* xTest;  // numTest x p, or null
  const double* offsets;
  const double* testOffsets;   // null without test rows
  const double* weights;       // null: every observation counts once
  const double* splitWeights;  // p rule-prior weights, or null for a uniform choice
  std::uint32_t n, p, numTest;
  bool binary;
  std::uint32_t numTrees;
  std::uint64_t numDraws, numBurnIn, thinning;  // per chain
  double k, base, power, sigdf, sigquant;
  double sigest;  // NA: the sampler takes the response's own spread
  std::uint32_t minLeafSize;
  unsigned numThreads;
  bool keepTrees, showProgress;
  std::uint64_t pieceIterations;  // 0: adapted by the run
  const std::int32_t* seeds;      // 6 x numChains, or null for one chain on R's generator
  std::uint32_t numChains;
  PriorCheck priorCheck;
};

void readData(SEXP x, SEXP y, SEXP xTest, BartArguments& a) {
  if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x) || Rf_nrows(x) < 1 || Rf_ncols(x) < 1)
    fail("'x.train' must be a numeric matrix with at least one row and one column");
  a.n = static_cast<std::uint32_t>(Rf_nrows(x));
  a.p = static_cast<std::uint32_t>(Rf_ncols(x));
  if (!isFiniteArray(REAL(x), XLENGTH(x))) fail("'x.train' must hold finite values only");
  a.x = REAL(x);
  a.y = finiteDoubles(y, a.n, "'y.train' must hold one finite number per row of 'x.train'");
  a.xTest = nullptr;
  a.numTest = 0;
  if (xTest != R_NilValue) {
    if (TYPEOF(xTest) != REALSXP || !Rf_isMatrix(xTest) ||
        static_cast<std::uint32_t>(Rf_ncols(xTest)) != a.p)
      fail("'x.test' must be a numeric matrix with as many columns as 'x.train'");
    if (!isFiniteArray(REAL(xTest), XLENGTH(xTest))) fail("'x.test' must hold finite values only");
    a.numTest = static_cast<std::uint32_t>(Rf_nrows(xTest));
    a.xTest = a.numTest > 0 ? REAL(xTest) : nullptr;
  }
}

// Finite and non-negative with a positive total, as the sampler asks; for a
// binary response whole numbers of copies, at most as many in all as rows
// the sampler takes.
void readWeights(SEXP weights, BartArguments& a) {
  a.weights = nullptr;
  if (weights == R_NilValue) return;
  const char* text = "'weights' must be one finite non-negative number per row of 'x.train'";
  a.weights = finiteDoubles(weights, a.n, text);
  double total = 0.0;
  for (std::uint32_t i = 0; i < a.n; ++i) {
    if (a.weights[i] < 0.0) fail(text);
    if (a.binary && a.weights[i] != std::floor(a.weights[i]))
      fail("'weights' must be whole numbers for a binary response");
    total += a.weights[i];
  }
  if (!(total > 0.0) || !std::isfinite(total)) fail("'weights' must not all be zero");
  if (a.binary && total > 4294967295.0)
    fail("'weights' of a binary response must sum to at most 4294967295");
}

void readSettings(SEXP settings, BartArguments& a) {
  if (TYPEOF(settings) != VECSXP) fail("the settings must be a named list");
  a.numTrees = static_cast<std::uint32_t>(numberIn(settings, "ntree", 1, maxNumTrees, true,
                                                   "'ntree' must be a whole number from 1 to 1e6"));
  a.numDraws =
      static_cast<std::uint64_t>(numberIn(settings, "ndpost", 1, maxCount, true,
                                          "'ndpost' must be a whole number from 1 to 2147483647"));
  a.numBurnIn = static_cast<std::uint64_t>(numberIn(
      settings, "nskip", 0, maxCount, true, "'nskip' must be a whole number from 0 to 2147483647"));
  a.thinning = static_cast<std::uint64_t>(
      numberIn(settings, "keepevery", 1, maxCount, true,
               "'keepevery' must be a whole number from 1 to 2147483647"));
  a.k = numberIn(settings, "k", 1e-300, 1e300, false, "'k' must be a single positive number");
  a.base = numberIn(settings, "base", 1e-300, std::nextafter(1.0, 0.0), false,
                    "'base' must lie in (0, 1)");
  a.power =
      numberIn(settings, "power", 0, 1e300, false, "'power' must be a single non-negative number");
  a.sigdf =
      numberIn(settings, "sigdf", 1e-300, 1e300, false, "'sigdf' must be a single positive number");
  a.sigquant = numberIn(settings, "sigquant", 1e-300, std::nextafter(1.0, 0.0), false,
                        "'sigquant' must lie in (0, 1)");
  a.minLeafSize = static_cast<std::uint32_t>(
      numberIn(settings, "minleaf", 1, 1e9, true,
               "the minimum leaf size must be a whole number from 1 to 1e9",
               WENDLE_DEFAULT_MIN_OBSERVATIONS_PER_LEAF));
  a.binary = logicalFlag(listElement(settings, "binary"), "the binary flag must be TRUE or FALSE");
  readWeights(listElement(settings, "weights"), a);
  SEXP splitWeights = listElement(settings, "splitWeights");
  a.splitWeights = nullptr;
  if (splitWeights != R_NilValue) {
    const char* text = "'splitWeights' must be one positive finite number per predictor";
    a.splitWeights = finiteDoubles(splitWeights, a.p, text);
    for (std::uint32_t j = 0; j < a.p; ++j)
      if (!(a.splitWeights[j] > 0.0)) fail(text);
  }
  // NA: the sampler takes the response's own spread as its guess.
  SEXP sigest = listElement(settings, "sigest");
  if (TYPEOF(sigest) != REALSXP || XLENGTH(sigest) != 1 ||
      !(ISNAN(REAL(sigest)[0]) || (REAL(sigest)[0] > 0.0 && std::isfinite(REAL(sigest)[0]))))
    fail("'sigest' must be a single positive number");
  a.sigest = REAL(sigest)[0];
}

void readControl(SEXP control, BartArguments& a) {
  if (TYPEOF(control) != VECSXP) fail("the control must be a list");
  SEXP threads = listElement(control, "nthread");
  if (TYPEOF(threads) != INTSXP || XLENGTH(threads) != 1 || INTEGER(threads)[0] < 1 ||
      INTEGER(threads)[0] > maxNumThreads)
    fail("'nthread' must be a whole number from 1 to 1024");
  a.numThreads = static_cast<unsigned>(INTEGER(threads)[0]);
  a.keepTrees = logicalFlag(listElement(control, "keeptrees"), "'keeptrees' must be TRUE or FALSE");
  a.showProgress =
      logicalFlag(listElement(control, "progress"), "'progress' must be TRUE or FALSE");
  a.pieceIterations = static_cast<std::uint64_t>(
      numberIn(control, "pieceIterations", 0, 1e9, true,
               "'pieceIterations' must be a whole number from 0 to 1e9", 0));
  SEXP check = listElement(control, "priorCheck");
  if (check != R_NilValue && (TYPEOF(check) != INTSXP || XLENGTH(check) != 1 ||
                              INTEGER(check)[0] < 0 || INTEGER(check)[0] > 2))
    fail("the prior check must be 0, 1 or 2");
  a.priorCheck = check == R_NilValue ? noPriorCheck : static_cast<PriorCheck>(INTEGER(check)[0]);
  SEXP seeds = listElement(control, "seeds");
  a.seeds = nullptr;
  a.numChains = 1;
  if (seeds != R_NilValue) {
    if (TYPEOF(seeds) != INTSXP || !Rf_isMatrix(seeds) || Rf_nrows(seeds) != 6 ||
        Rf_ncols(seeds) < 1 || Rf_ncols(seeds) > maxNumChains)
      fail("the chains' seeds must be a 6 x nchain integer matrix, nchain from 1 to 1000");
    a.numChains = static_cast<std::uint32_t>(Rf_ncols(seeds));
    for (std::uint32_t c = 0; c < a.numChains; ++c)
      if (!wendle::isValidChainSeed(INTEGER(seeds) + 6 * c))
        fail("the chains' seeds must be L'Ecuyer-CMRG states");
    if (a.priorCheck != noPriorCheck) fail("the prior checks run one chain on R's generator");
    a.seeds = INTEGER(seeds);
  }
  if (static_cast<double>(a.numDraws) * a.numChains > maxCount)
    fail("'ndpost' draws of every chain must come to at most 2147483647 draws in all");
}

double spreadOf(const double* values, std::uint32_t n) {
  const auto range = std::minmax_element(values, values + n);
  return *range.second - *range.first;
}

// An offset must leave the data's spread: on the probit scale within the
// normal distribution function's reach, otherwise small enough that
// y - offset keeps the spread of y.
void checkOffsets(SEXP offset, SEXP testOffset, BartArguments& a) {
  a.offsets =
      finiteDoubles(offset, a.n, "'offset' must hold one finite number per row of 'x.train'");
  a.testOffsets = a.numTest == 0 ? nullptr
                                 : finiteDoubles(testOffset, a.numTest,
                                                 "the test offsets must be one finite number per "
                                                 "row of 'x.test'");
  if (a.binary) {
    for (std::uint32_t i = 0; i < a.n; ++i) {
      if (a.y[i] != 0.0 && a.y[i] != 1.0) fail("a binary 'y.train' must hold 0 and 1 only");
      if (std::fabs(a.offsets[i]) > maxBinaryOffset)
        fail(
            "'offset' must lie within -38.5 and 38.5 for a binary response: beyond, the normal "
            "distribution function is 0 or 1 to double precision and the probit index cannot "
            "tell the responses apart");
    }
    for (std::uint32_t i = 0; i < a.numTest; ++i)
      if (std::fabs(a.testOffsets[i]) > maxBinaryOffset)
        fail("the test offsets must lie within -38.5 and 38.5 on the probit scale");
    return;
  }
  double low = a.y[0] - a.offsets[0], high = low, largest = 0.0;
  for (std::uint32_t i = 0; i < a.n; ++i) {
    const double adjusted = a.y[i] - a.offsets[i];
    low = std::min(low, adjusted);
    high = std::max(high, adjusted);
    largest = std::max(largest, std::fabs(adjusted));
  }
  const double spread = high - low;
  if (!std::isfinite(spread))
    fail(
        "'y.train': the response minus the offset spans more than the doubles hold; rescale "
        "the response");
  const double rounding = largest * std::numeric_limits<double>::epsilon();
  // Only an offset that makes up much of y - offset is to blame for its rounding.
  const bool offsetDominates =
      std::any_of(a.offsets, a.offsets + a.n, [&](double o) { return std::fabs(o) > largest / 2; });
  // A y - offset without any spread left is refused only when the rounding
  // could have erased that of y.
  const double responseSpread = spreadOf(a.y, a.n);
  const double reference = spread > 0.0 ? spread : responseSpread;
  if (responseSpread > 0.0 && offsetDominates && rounding > maxOffsetRounding * reference) {
    char text[320];
    std::snprintf(text, sizeof text,
                  "'offset' is too large for this response: y.train - offset rounds to steps of "
                  "%.3g against a spread of %.3g, where y.train spreads over %.3g; use a smaller "
                  "offset",
                  rounding, spread, responseSpread);
    fail(text);
  }
  const double relative = a.sigest / (spread > 0.0 ? spread : 1.0);
  if (!ISNAN(a.sigest) &&
      !(relative >= minRelativeSigmaEstimate && relative <= maxRelativeSigmaEstimate))
    fail(
        "'sigest': the residual sd guess is absurdly small or large for the response's range "
        "(it must lie within 1e-100 and 1e100 times the spread of the response)");
}

BartArguments readArguments(SEXP x, SEXP y, SEXP xTest, SEXP offset, SEXP testOffset, SEXP settings,
                            SEXP control) {
  BartArguments a{};
  readData(x, y, xTest, a);
  readSettings(settings, a);
  checkOffsets(offset, testOffset, a);
  readControl(control, a);
  return a;
}

// The sampler's records for every chain: the control, model and data, with
// the priors and per-predictor arrays they point to.
struct SamplerRecords {
  SamplerControl control;
  CGMPrior treePrior;
  NormalPrior nodePrior;
  ChiSquaredPrior variancePrior;
  SamplerModel model;
  SamplerData data;
  std::vector<std::uint32_t> maxNumCuts, variableTypes;

  explicit SamplerRecords(const BartArguments& a)
      : control(), maxNumCuts(a.p, WENDLE_DEFAULT_MAX_NUM_CUTS), variableTypes(a.p, 0) {
    control.isBinaryResponse = a.binary;
    control.keepTrainingFits = true;
    control.numTrees = a.numTrees;
    control.numChains = control.numThreads = 1;
    control.thinning = 1;
    control.printEvery = 100;
    control.uniformKind = 5;
    control.normalKind = 3;
    initializeCGMPriorFromOptions(&treePrior, a.base, a.power);
    setMinObservationsPerLeaf(&treePrior, a.minLeafSize);
    initializeNormalPriorFromOptions(&nodePrior, &control, a.k);
    initializeChiSquaredPriorFromOptions(&variancePrior, a.sigdf, a.sigquant);
    model = SamplerModel{WENDLE_DEFAULT_BIRTH_OR_DEATH_PROBABILITY,
                         WENDLE_DEFAULT_SWAP_PROBABILITY,
                         WENDLE_DEFAULT_CHANGE_PROBABILITY,
                         WENDLE_DEFAULT_BIRTH_PROBABILITY,
                         &treePrior,
                         &nodePrior,
                         &variancePrior};
    data = SamplerData{};
    data.response = a.y;
    data.predictors = a.x;
    data.testPredictors = a.xTest;
    data.offset = a.offsets;
    data.weights = a.weights;
    data.testOffset = a.testOffsets;
    data.numObservations = a.n;
    data.numPredictors = a.p;
    data.numTestObservations = a.numTest;
    data.sigmaEstimate = a.binary ? 1.0 : a.sigest;
    data.variableTypes = variableTypes.data();
    data.maxNumCuts = maxNumCuts.data();
  }
  SamplerRecords(const SamplerRecords&) = delete;
  SamplerRecords& operator=(const SamplerRecords&) = delete;
};

// Whether some predictor has a cut with at least minLeaf training rows on each
// side (weighted fits: that much weight): otherwise no tree can ever split
// and the fit is a constant.
bool someTreeCanSplit(const wendle::CutPoints& cuts, const double* x, std::uint32_t n,
                      std::uint32_t p, std::uint32_t minLeaf) {
  if (n < 2 * std::uint64_t{minLeaf}) return false;
  std::vector<wendle::Bin> bins(n);
  for (std::uint32_t j = 0; j < p; ++j) {
    for (std::uint32_t i = 0; i < n; ++i) bins[i] = cuts.binOf(j, x[std::size_t{j} * n + i]);
    std::nth_element(bins.begin(), bins.begin() + (minLeaf - 1), bins.end());
    const wendle::Bin low = bins[minLeaf - 1];
    std::nth_element(bins.begin(), bins.begin() + (n - minLeaf), bins.end());
    if (bins[n - minLeaf] > low) return true;
  }
  return false;
}

bool someTreeCanSplit(const wendle::CutPoints& cuts, const double* x, const double* weights,
                      std::uint32_t n, std::uint32_t p, std::uint32_t minLeaf) {
  const double least = wendle::minLeafWeight(minLeaf);
  std::vector<std::pair<wendle::Bin, double>> rows(n);
  for (std::uint32_t j = 0; j < p; ++j) {
    for (std::uint32_t i = 0; i < n; ++i)
      rows[i] = {cuts.binOf(j, x[std::size_t{j} * n + i]), weights[i]};
    std::sort(rows.begin(), rows.end());
    // The lowest bin with enough weight at or below it, and the highest
    // with enough at or above: a cut between them leaves enough on each side.
    double below = 0.0, above = 0.0;
    std::uint32_t low = 0, high = n;
    while (low < n && (below += rows[low].second) < least) ++low;
    while (high > 0 && (above += rows[high - 1].second) < least) --high;
    if (low < n && high > 0 && rows[high - 1].first > rows[low].first) return true;
  }
  return false;
}
SEXP cutsToR(const wendle::CutPoints& cuts) {
  SEXP out = PROTECT(Rf_allocVector(VECSXP, cuts.numPredictors()));
  for (std::uint32_t j = 0; j < cuts.numPredictors(); ++j) {
    const std::vector<double>& values = cuts.cuts(j);
    SEXP column = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(values.size()));
    SET_VECTOR_ELT(out, j, column);
    std::copy(values.begin(), values.end(), REAL(column));
  }
  UNPROTECT(1);
  return out;
}

// Refuses data that no tree can split (the prior checks sample the prior
// whatever the data) and runs that memory cannot hold. Returns the cut points
// as R holds them when the trees are kept, NULL otherwise (unprotected).
SEXP checkRunIsPossible(const BartArguments& a) {
  char refusal[512] = "";
  SEXP cuts = R_NilValue;
  {
    const wendle::CutPoints cutPoints(a.x, a.n, a.p, nullptr, false, a.weights);
    const bool canSplit =
        a.weights == nullptr ? someTreeCanSplit(cutPoints, a.x, a.n, a.p, a.minLeafSize)
                             : someTreeCanSplit(cutPoints, a.x, a.weights, a.n, a.p, a.minLeafSize);
    const unsigned m = a.minLeafSize;
    if (!canSplit && a.priorCheck == noPriorCheck && a.weights == nullptr) {
      std::snprintf(refusal, sizeof refusal,
                    "no tree can split these data: every leaf holds at least %u observation%s, so "
                    "some predictor must have %u row%s on each side of a cut point (at least %llu "
                    "rows in all)",
                    m, m == 1 ? "" : "s", m, m == 1 ? "" : "s", 2ULL * m);
    } else if (!canSplit && a.priorCheck == noPriorCheck) {
      std::snprintf(refusal, sizeof refusal,
                    "no tree can split these data: every leaf holds at least %u observation%s, "
                    "a row of weight w counting as w, so some predictor must have a weight of %u "
                    "on each side of a cut point (at least %llu in all)",
                    m, m == 1 ? "" : "s", m, 2ULL * m);
    } else {
      const wendle::RunSize size{static_cast<double>(a.n),
                                 static_cast<double>(a.p),
                                 static_cast<double>(a.numTest),
                                 static_cast<double>(a.numTrees),
                                 static_cast<double>(a.numDraws),
                                 static_cast<double>(a.numChains),
                                 static_cast<double>(std::min(a.numThreads, a.numChains)),
                                 a.keepTrees};
      std::snprintf(refusal, sizeof refusal, "%s", wendle::memoryRefusal(size).c_str());
      if (refusal[0] == '\0' && a.keepTrees) cuts = cutsToR(cutPoints);
    }
  }
  // C++ storage is gone before the error unwinds.
  if (refusal[0] != '\0') fail(refusal);
  return cuts;
}

struct TreeSizeRecorder {
  int* sizes;  // numDraws x numTrees, column-major
  std::uint32_t numDraws, numTrees;
  std::uint32_t* leaves;
  double* simulatedResponse;  // successive-conditional check only
  bool isBinary;
};

// Runs on R's thread: the prior checks draw from R's generator.
void recordTreeSizes(void* data, SamplerFit* fit, const double* fits, std::uint32_t numObservations,
                     double sigma, std::int64_t keptDraw) {
  TreeSizeRecorder& recorder = *static_cast<TreeSizeRecorder*>(data);
  if (double* y = recorder.simulatedResponse) {
    for (std::uint32_t i = 0; i < numObservations; ++i) {
      double draw = fits[i] + sigma * norm_rand();
      y[i] = recorder.isBinary ? (draw > 0.0) : draw;
    }
    setResponse(fit, y);
  }
  if (keptDraw < 0) return;
  wendle::samplerOf(fit)->countLeaves(recorder.leaves);
  for (std::uint32_t t = 0; t < recorder.numTrees; ++t)
    recorder.sizes[keptDraw + std::size_t{t} * recorder.numDraws] =
        static_cast<int>(recorder.leaves[t]);
}

// R's result list, allocated once in its final layout, and where the chains
// write into it.
enum ResultSlot { trainingSlot, testSlot, sigmaSlot, countsSlot, sizesSlot, treesSlot, stopSlot };

struct ResultMatrices {
  wendle::ChainOutput output;  // firstRow set per chain
  TreeSizeRecorder recorder;   // used by the prior checks only
};

SEXP allocateResult(const BartArguments& a, ResultMatrices& out) {
  const std::size_t numRows = static_cast<std::size_t>(a.numDraws) * a.numChains;
  const int rows = static_cast<int>(numRows);
  const char* names[] = {"yhat.train", "yhat.test", "sigma",       "varcount",
                         "treesize",   "trees",     "interrupted", ""};
  SEXP result = PROTECT(Rf_mkNamed(VECSXP, names));
  SEXP trainingFits = Rf_allocMatrix(REALSXP, rows, static_cast<int>(a.n));
  SET_VECTOR_ELT(result, trainingSlot, trainingFits);
  out.output = wendle::ChainOutput{};
  out.output.trainingFits = REAL(trainingFits);
  if (a.numTest > 0) {
    SEXP testFits = Rf_allocMatrix(REALSXP, rows, static_cast<int>(a.numTest));
    SET_VECTOR_ELT(result, testSlot, testFits);
    out.output.testFits = REAL(testFits);
  }
  SEXP sigma = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(numRows));
  SET_VECTOR_ELT(result, sigmaSlot, sigma);
  out.output.sigma = REAL(sigma);
  SEXP variableCounts = Rf_allocMatrix(REALSXP, rows, static_cast<int>(a.p));
  SET_VECTOR_ELT(result, countsSlot, variableCounts);
  out.output.variableCounts = REAL(variableCounts);
  out.output.numRows = numRows;
  out.recorder = TreeSizeRecorder{};
  if (a.priorCheck != noPriorCheck) {
    SEXP treeSizes = Rf_allocMatrix(INTSXP, rows, static_cast<int>(a.numTrees));
    SET_VECTOR_ELT(result, sizesSlot, treeSizes);
    out.recorder = TreeSizeRecorder{
        INTEGER(treeSizes),
        static_cast<std::uint32_t>(numRows),
        a.numTrees,
        reinterpret_cast<std::uint32_t*>(R_alloc(a.numTrees, sizeof(std::uint32_t))),
        a.priorCheck == successiveConditional
            ? reinterpret_cast<double*>(R_alloc(a.n, sizeof(double)))
            : nullptr,
        a.binary};
  }
  UNPROTECT(1);
  return result;
}

struct RunReport {
  wendle::RunOutcome outcome;
  bool nonFinite = false;          // a kept draw was not finite
  int failure = WENDLE_STATUS_OK;  // the first failed chain's
};

// Runs every chain into R's matrices; kept trees go to kept (null: not kept).
RunReport runChains(const BartArguments& a, const SamplerRecords& records, ResultMatrices& out,
                    std::vector<wendle::KeptTrees>* kept) {
  RunReport report;
  std::vector<wendle::ChainJob> jobs(a.numChains);
  for (std::uint32_t c = 0; c < a.numChains; ++c) {
    wendle::ChainJob& job = jobs[c];
    job.control = records.control;
    job.model = records.model;
    job.data = records.data;
    job.numBurnIn = a.numBurnIn;
    job.numDraws = a.numDraws;
    job.thinning = a.thinning;
    job.seed = a.seeds != nullptr ? a.seeds + 6 * c : nullptr;
    job.output = out.output;
    job.output.firstRow = static_cast<std::size_t>(a.numDraws) * c;
    job.keptTrees = kept != nullptr ? &(*kept)[c] : nullptr;
    job.ignoresLikelihood = a.priorCheck == likelihoodOff;
    job.splitWeights = a.splitWeights;
    job.pieceLength = a.pieceIterations;
    if (a.priorCheck != noPriorCheck) {
      job.hook = recordTreeSizes;
      job.hookData = &out.recorder;
    }
  }
  wendle::ProgressBar progress(a.showProgress, jobs[0].numIterations() * a.numChains,
                               out.output.numRows);
  report.outcome = wendle::runChains(jobs, a.numThreads, progress);
  for (const wendle::ChainJob& job : jobs) {
    report.nonFinite = report.nonFinite || job.nonFinite;
    if (job.failed && report.failure == WENDLE_STATUS_OK) report.failure = job.failure;
  }
  return report;
}

SEXP integerVector(const std::vector<std::int32_t>& values) {
  SEXP out = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(values.size()));
  std::copy(values.begin(), values.end(), INTEGER(out));
  return out;
}

// One chain's kept trees as R holds them.
SEXP keptTreesToR(const wendle::KeptTrees& kept, std::uint32_t numTrees) {
  const char* names[] = {"nodes", "predictor", "cut", "right", "value", "center", "range", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SEXP nodes = PROTECT(Rf_allocMatrix(INTSXP, static_cast<int>(numTrees),
                                      static_cast<int>(kept.nodeCounts.size() / numTrees)));
  std::copy(kept.nodeCounts.begin(), kept.nodeCounts.end(), INTEGER(nodes));
  SET_VECTOR_ELT(out, 0, nodes);
  SET_VECTOR_ELT(out, 1, integerVector(kept.predictor));
  SET_VECTOR_ELT(out, 2, integerVector(kept.cut));
  SET_VECTOR_ELT(out, 3, integerVector(kept.right));
  SEXP value = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(kept.value.size()));
  SET_VECTOR_ELT(out, 4, value);
  std::copy(kept.value.begin(), kept.value.end(), REAL(value));
  SET_VECTOR_ELT(out, 5, Rf_ScalarReal(kept.center));
  SET_VECTOR_ELT(out, 6, Rf_ScalarReal(kept.range));
  UNPROTECT(2);
  return out;
}

SEXP keptTreesToR(SEXP cuts, const std::vector<wendle::KeptTrees>& kept, std::uint32_t numTrees) {
  const char* names[] = {"cuts", "chains", ""};
  SEXP trees = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(trees, 0, cuts);
  SEXP chains = Rf_allocVector(VECSXP, static_cast<R_xlen_t>(kept.size()));
  SET_VECTOR_ELT(trees, 1, chains);
  for (std::size_t c = 0; c < kept.size(); ++c)
    SET_VECTOR_ELT(chains, static_cast<R_xlen_t>(c), keptTreesToR(kept[c], numTrees));
  UNPROTECT(1);
  return trees;
}

void deleteKeptTrees(SEXP holder) {
  delete static_cast<std::vector<wendle::KeptTrees>*>(R_ExternalPtrAddr(holder));
  R_ClearExternalPtr(holder);
}

}  // namespace

// x, y, xTest: the training predictors (n x p double matrix), the response
// (n doubles), the test predictors (m x p double matrix, or NULL).
// offset, testOffset: n and m doubles (testOffset NULL without test rows).
// settings: list(ntree, ndpost, nskip, keepevery, k, base, power, sigdf,
// sigquant, sigest, binary) and optionally minleaf, the minimum leaf size (5
// otherwise); sigest NA: the response's spread.
// control: list(nthread, keeptrees, progress, seeds) and optionally
// pieceIterations and priorCheck: seeds NULL for one chain on R's generator or
// a 6 x nchain integer matrix of L'Ecuyer-CMRG states; pieceIterations fixes
// the iterations run between two looks at Ctrl-C (wendleIterationsPerPiece
// otherwise); priorCheck 1 or 2 runs a check of the sampler against its prior.
// Returns the draws, chains one after another, or list(interrupted = TRUE)
// after Ctrl-C.
extern "C" SEXP wendle_bart(SEXP x, SEXP y, SEXP xTest, SEXP offset, SEXP testOffset, SEXP settings,
                            SEXP control) {
  const BartArguments arguments = readArguments(x, y, xTest, offset, testOffset, settings, control);
  SEXP cuts = PROTECT(checkRunIsPossible(arguments));
  ResultMatrices matrices;
  SEXP result = PROTECT(allocateResult(arguments, matrices));
  // The kept trees live in C++ storage until they are copied into R; the
  // external pointer frees them should an R error intervene.
  SEXP keptHolder = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
  R_RegisterCFinalizerEx(keptHolder, deleteKeptTrees, TRUE);
  std::vector<wendle::KeptTrees>* kept = nullptr;
  if (arguments.keepTrees) {
    kept = new std::vector<wendle::KeptTrees>(arguments.numChains);
    R_SetExternalPtrAddr(keptHolder, kept);
  }

  RunReport report;
  {
    const SamplerRecords records(arguments);
    report = runChains(arguments, records, matrices, kept);
  }
  const bool interrupted = report.outcome == wendle::RunOutcome::interrupted;
  if (!interrupted && kept != nullptr && report.outcome == wendle::RunOutcome::completed &&
      !report.nonFinite)
    SET_VECTOR_ELT(result, treesSlot, keptTreesToR(cuts, *kept, arguments.numTrees));
  deleteKeptTrees(keptHolder);
  if (report.outcome == wendle::RunOutcome::failed)
    Rf_error("the sampler could not run: %s", describeFitStatus(report.failure));
  if (!interrupted && report.nonFinite)
    fail(
        "the sampler's draws are not finite: the response, its offsets or 'sigest' are beyond "
        "what it can scale; rescale the response");
  SET_VECTOR_ELT(result, stopSlot, Rf_ScalarLogical(interrupted));
  UNPROTECT(3);
  return result;
}

// Draws of a standard normal conditioned to exceed bounds (recycled), from
// R's generator, as the probit latent draws make theirs: in bulk, a piece at a
// time. Lets the tests check the tail sampler.
extern "C" SEXP wendle_normalAbove(SEXP count, SEXP bounds) {
  const double requested = Rf_asReal(count);
  if (!(requested >= 0.0 && requested <= 1e9)) fail("the count must lie within 0 and 1e9");
  if (TYPEOF(bounds) != REALSXP || XLENGTH(bounds) == 0) fail("the bounds must be numbers");
  const R_xlen_t n = static_cast<R_xlen_t>(requested), numBounds = XLENGTH(bounds);
  SEXP draws = PROTECT(Rf_allocVector(REALSXP, n));
  double* out = REAL(draws);
  // R's memory, so that Ctrl-C leaves nothing behind.
  double* pieceBounds =
      reinterpret_cast<double*>(R_alloc(std::min(n, drawsPerInterruptCheck), sizeof(double)));
  wendle::RandomSource random;
  random.set(RandomDrawFunction{[](void*) { return unif_rand(); }, nullptr},
             RandomDrawFunction{[](void*) { return norm_rand(); }, nullptr});
  random.setUniformFill(RandomFillFunction{[](void*, double* uniforms, std::size_t length) {
                                             for (std::size_t i = 0; i < length; ++i)
                                               uniforms[i] = unif_rand();
                                           },
                                           nullptr});
  GetRNGstate();
  for (R_xlen_t start = 0; start < n; start += drawsPerInterruptCheck) {
    const R_xlen_t length = std::min(drawsPerInterruptCheck, n - start);
    for (R_xlen_t i = 0; i < length; ++i) pieceBounds[i] = REAL(bounds)[(start + i) % numBounds];
    random.normalsAbove(pieceBounds, out + start, static_cast<std::size_t>(length));
    PutRNGstate();  // Ctrl-C leaves R's generator where the draws left it
    R_CheckUserInterrupt();
  }
  PutRNGstate();
  UNPROTECT(1);
  return draws;
}

// Uniform and normal draws of one chain's stream, seeded with an
// L'Ecuyer-CMRG state; lets the tests compare the chains' generator with R's.
extern "C" SEXP wendle_chainDraws(SEXP seed, SEXP count) {
  if (TYPEOF(seed) != INTSXP || XLENGTH(seed) != 6 || !wendle::isValidChainSeed(INTEGER(seed)))
    fail("the seed must be six integers of an L'Ecuyer-CMRG state");
  const double requested = Rf_asReal(count);
  if (!(requested >= 0.0 && requested <= 1e9)) fail("the count must lie within 0 and 1e9");
  const R_xlen_t n = static_cast<R_xlen_t>(requested);
  wendle::ChainStream stream(INTEGER(seed));
  SEXP draws = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(n), 2));
  for (R_xlen_t i = 0; i < n; ++i) {
    REAL(draws)[i] = stream.uniform();
    if (isInterruptPoint(i)) R_CheckUserInterrupt();
  }
  for (R_xlen_t i = 0; i < n; ++i) {
    REAL(draws)[n + i] = stream.normal();
    if (isInterruptPoint(i)) R_CheckUserInterrupt();
  }
  UNPROTECT(1);
  return draws;
}
