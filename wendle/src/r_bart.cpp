// The R entry point of wendle::bart: checks R's arguments as strictly as the R
// function does (anything may call a registered routine), turns them into the
// sampler's records, runs the chains and hands the draws back as R objects.

#include <R.h>
#include <Rinternals.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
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
constexpr double maxBinaryOffset = WENDLE_MAX_ABSOLUTE_PROBIT_OFFSET;
constexpr double defaultMinObservationsPerLeaf = WENDLE_DEFAULT_MIN_OBSERVATIONS_PER_LEAF;

[[noreturn]] void fail(const char* text) {
  Rf_error("%s", text);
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

double settingIn(const double* settings, int index, double low, double high, bool whole,
                 const char* text) {
  const double value = settings[index];
  if (!(value >= low && value <= high) || (whole && value != std::floor(value))) fail(text);
  return value;
}

SEXP listElement(SEXP list, const char* name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  for (R_xlen_t i = 0; i < XLENGTH(list); ++i)
    if (names != R_NilValue && std::string(CHAR(STRING_ELT(names, i))) == name)
      return VECTOR_ELT(list, i);
  return R_NilValue;
}

bool logicalFlag(SEXP value, const char* text) {
  if (TYPEOF(value) != LGLSXP || XLENGTH(value) != 1 || LOGICAL(value)[0] == NA_LOGICAL) fail(text);
  return LOGICAL(value)[0] == TRUE;
}

// Whether some predictor has a cut with at least minLeaf training rows on each
// side: otherwise no tree can ever split and the fit is a constant.
bool someTreeCanSplit(const wendle::CutPoints& cuts, const double* x, std::uint32_t n,
                      std::uint32_t p, std::uint32_t minLeaf) {
  if (n < 2 * minLeaf) return false;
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

// Checks of the sampler against its prior. In both the chain's stationary
// distribution is the prior, so its tree sizes must follow the tree prior:
// with the likelihood switched off, or with a fresh response drawn from the
// model after every iteration (Geweke's successive-conditional simulator,
// which exercises the likelihood's part of every move as well).
enum PriorCheck { noPriorCheck = 0, likelihoodOff = 1, successiveConditional = 2 };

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

void deleteKeptTrees(SEXP holder) {
  delete static_cast<std::vector<wendle::KeptTrees>*>(R_ExternalPtrAddr(holder));
  R_ClearExternalPtr(holder);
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

}  // namespace

// x, y, xTest: the training predictors (n x p double matrix), the response
// (n doubles), the test predictors (m x p double matrix, or NULL).
// settings: ntree, ndpost, nskip, keepevery, k, base, power, sigdf, sigquant and
// optionally the minimum leaf size (5 otherwise). sigmaEstimate NA: the
// response's spread.
// offset, testOffset: n and m doubles (testOffset NULL without test rows).
// control: list(nthread, keeptrees, progress, seeds, pieceIterations): seeds
// NULL for one chain on R's generator or a 6 x nchain integer matrix of
// L'Ecuyer-CMRG states; pieceIterations (optional) fixes the iterations run
// between two looks at Ctrl-C, which otherwise adapt to about 0.1 s.
// Returns the draws, chains one after another, or list(interrupted = TRUE)
// after Ctrl-C.
extern "C" SEXP wendle_bart(SEXP x, SEXP y, SEXP xTest, SEXP settingsValue, SEXP sigmaEstimate,
                            SEXP offset, SEXP testOffset, SEXP isBinary, SEXP priorCheckMode,
                            SEXP controlList) {
  // ---- arguments ------------------------------------------------------------
  if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x) || Rf_nrows(x) < 1 || Rf_ncols(x) < 1)
    fail("'x.train' must be a numeric matrix with at least one row and one column");
  const std::uint32_t n = static_cast<std::uint32_t>(Rf_nrows(x));
  const std::uint32_t p = static_cast<std::uint32_t>(Rf_ncols(x));
  if (!isFiniteArray(REAL(x), XLENGTH(x))) fail("'x.train' must hold finite values only");
  const double* response =
      finiteDoubles(y, n, "'y.train' must hold one finite number per row of 'x.train'");
  std::uint32_t numTest = 0;
  if (xTest != R_NilValue) {
    if (TYPEOF(xTest) != REALSXP || !Rf_isMatrix(xTest) ||
        static_cast<std::uint32_t>(Rf_ncols(xTest)) != p)
      fail("'x.test' must be a numeric matrix with as many columns as 'x.train'");
    if (!isFiniteArray(REAL(xTest), XLENGTH(xTest))) fail("'x.test' must hold finite values only");
    numTest = static_cast<std::uint32_t>(Rf_nrows(xTest));
  }
  if (TYPEOF(settingsValue) != REALSXP || XLENGTH(settingsValue) < 9 || XLENGTH(settingsValue) > 10)
    fail("the settings must be 9 or 10 numbers");
  const double* s = REAL(settingsValue);
  const double ntree =
      settingIn(s, 0, 1, maxNumTrees, true, "'ntree' must be a whole number from 1 to 1e6");
  const double ndpost =
      settingIn(s, 1, 1, maxCount, true, "'ndpost' must be a whole number from 1 to 2147483647");
  const double nskip =
      settingIn(s, 2, 0, maxCount, true, "'nskip' must be a whole number from 0 to 2147483647");
  const double keepevery =
      settingIn(s, 3, 1, maxCount, true, "'keepevery' must be a whole number from 1 to 2147483647");
  const double k = settingIn(s, 4, 1e-300, 1e300, false, "'k' must be a single positive number");
  const double base =
      settingIn(s, 5, 1e-300, std::nextafter(1.0, 0.0), false, "'base' must lie in (0, 1)");
  const double power =
      settingIn(s, 6, 0, 1e300, false, "'power' must be a single non-negative number");
  const double sigdf =
      settingIn(s, 7, 1e-300, 1e300, false, "'sigdf' must be a single positive number");
  const double sigquant =
      settingIn(s, 8, 1e-300, std::nextafter(1.0, 0.0), false, "'sigquant' must lie in (0, 1)");
  const double minLeafSize =
      XLENGTH(settingsValue) == 10
          ? settingIn(s, 9, 1, 1e9, true, "the minimum leaf size must be a whole number from 1")
          : defaultMinObservationsPerLeaf;
  const bool binary = logicalFlag(isBinary, "the binary flag must be TRUE or FALSE");
  if (binary)
    for (std::uint32_t i = 0; i < n; ++i)
      if (response[i] != 0.0 && response[i] != 1.0)
        fail("a binary 'y.train' must hold 0 and 1 only");
  const double* offsets =
      finiteDoubles(offset, n, "'offset' must hold one finite number per row of 'x.train'");
  const double* testOffsets =
      numTest == 0
          ? nullptr
          : finiteDoubles(testOffset, numTest,
                          "the test offsets must be one finite number per row of 'x.test'");
  if (binary) {
    for (std::uint32_t i = 0; i < n; ++i)
      if (std::fabs(offsets[i]) > maxBinaryOffset)
        fail(
            "'offset': the offset is not finite, or too large for a binary response (it must "
            "lie within -1e10 and 1e10 on the probit scale)");
    for (std::uint32_t i = 0; i < numTest; ++i)
      if (std::fabs(testOffsets[i]) > maxBinaryOffset)
        fail("the test offsets must lie within -1e10 and 1e10 on the probit scale");
  }
  // NA: the sampler takes the response's own spread as its guess.
  if (TYPEOF(sigmaEstimate) != REALSXP || XLENGTH(sigmaEstimate) != 1 ||
      !(ISNAN(REAL(sigmaEstimate)[0]) ||
        (REAL(sigmaEstimate)[0] > 0.0 && std::isfinite(REAL(sigmaEstimate)[0]))))
    fail("'sigest' must be a single positive number");
  const double sigest = REAL(sigmaEstimate)[0];
  if (!binary) {
    double low = response[0] - offsets[0], high = low;
    for (std::uint32_t i = 1; i < n; ++i) {
      low = std::min(low, response[i] - offsets[i]);
      high = std::max(high, response[i] - offsets[i]);
    }
    const double spread = high - low;
    if (!std::isfinite(spread))
      fail(
          "'y.train': the response minus the offset spans more than the doubles hold; rescale "
          "the response");
    const double relative = sigest / (spread > 0.0 ? spread : 1.0);
    if (!ISNAN(sigest) &&
        !(relative >= minRelativeSigmaEstimate && relative <= maxRelativeSigmaEstimate))
      fail(
          "'sigest': the residual sd guess is absurdly small or large for the response's range "
          "(it must lie within 1e-100 and 1e100 times the spread of the response)");
  }
  if (TYPEOF(priorCheckMode) != INTSXP || XLENGTH(priorCheckMode) != 1 ||
      INTEGER(priorCheckMode)[0] < 0 || INTEGER(priorCheckMode)[0] > 2)
    fail("the prior check must be 0, 1 or 2");
  const int priorCheck = INTEGER(priorCheckMode)[0];
  if (TYPEOF(controlList) != VECSXP) fail("the control must be a list");
  SEXP threadsValue = listElement(controlList, "nthread");
  if (TYPEOF(threadsValue) != INTSXP || XLENGTH(threadsValue) != 1 ||
      INTEGER(threadsValue)[0] < 1 || INTEGER(threadsValue)[0] > maxNumThreads)
    fail("'nthread' must be a whole number from 1 to 1024");
  const unsigned numThreads = static_cast<unsigned>(INTEGER(threadsValue)[0]);
  const bool keepTrees =
      logicalFlag(listElement(controlList, "keeptrees"), "'keeptrees' must be TRUE or FALSE");
  const bool showProgress =
      logicalFlag(listElement(controlList, "progress"), "'progress' must be TRUE or FALSE");
  SEXP pieceValue = listElement(controlList, "pieceIterations");
  double pieceIterations = 0;  // adapted by the run
  if (pieceValue != R_NilValue) {
    if (TYPEOF(pieceValue) != REALSXP || XLENGTH(pieceValue) != 1 || !(REAL(pieceValue)[0] >= 0) ||
        REAL(pieceValue)[0] > 1e9 || REAL(pieceValue)[0] != std::floor(REAL(pieceValue)[0]))
      fail("'pieceIterations' must be a whole number from 0 to 1e9");
    pieceIterations = REAL(pieceValue)[0];
  }
  SEXP seeds = listElement(controlList, "seeds");
  std::uint32_t numChains = 1;
  if (seeds != R_NilValue) {
    if (TYPEOF(seeds) != INTSXP || !Rf_isMatrix(seeds) || Rf_nrows(seeds) != 6 ||
        Rf_ncols(seeds) < 1 || Rf_ncols(seeds) > maxNumChains)
      fail("the chains' seeds must be a 6 x nchain integer matrix, nchain from 1 to 1000");
    numChains = static_cast<std::uint32_t>(Rf_ncols(seeds));
    for (std::uint32_t c = 0; c < numChains; ++c)
      if (!wendle::isValidChainSeed(INTEGER(seeds) + 6 * c))
        fail("the chains' seeds must be L'Ecuyer-CMRG states");
    if (priorCheck != noPriorCheck) fail("the prior checks run one chain on R's generator");
  }

  if (ndpost * numChains > maxCount)
    fail("'ndpost' draws of every chain must come to at most 2147483647 draws in all");

  // ---- records --------------------------------------------------------------
  SamplerControl control{};
  control.isBinaryResponse = binary;
  control.keepTrainingFits = true;
  control.numTrees = static_cast<std::uint32_t>(ntree);
  control.numChains = control.numThreads = 1;
  control.thinning = 1;
  control.printEvery = 100;
  control.uniformKind = 5;
  control.normalKind = 3;

  alignas(double) unsigned char cgmStorage[WENDLE_CGM_PRIOR_STORAGE_SIZE];
  alignas(double) unsigned char normalStorage[WENDLE_NORMAL_PRIOR_STORAGE_SIZE];
  alignas(double) unsigned char chiSquaredStorage[WENDLE_CHI_SQUARED_PRIOR_STORAGE_SIZE];
  CGMPrior* treePrior = reinterpret_cast<CGMPrior*>(cgmStorage);
  NormalPrior* nodePrior = reinterpret_cast<NormalPrior*>(normalStorage);
  ChiSquaredPrior* variancePrior = reinterpret_cast<ChiSquaredPrior*>(chiSquaredStorage);
  initializeCGMPriorFromOptions(treePrior, base, power);
  setMinObservationsPerLeaf(treePrior, static_cast<std::uint32_t>(minLeafSize));
  initializeNormalPriorFromOptions(nodePrior, &control, k);
  initializeChiSquaredPriorFromOptions(variancePrior, sigdf, sigquant);

  // C++ storage here is scoped so that it is gone before any error unwinds.
  const std::uint32_t minLeaf = std::max<std::uint32_t>(treePrior->minObservationsPerLeaf, 1);
  SEXP cuts = PROTECT(R_NilValue);
  bool canSplit;
  {
    const wendle::CutPoints cutPoints(REAL(x), n, p, nullptr, false);
    canSplit = someTreeCanSplit(cutPoints, REAL(x), n, p, minLeaf);
    if (canSplit && keepTrees) {
      cuts = cutsToR(cutPoints);
      UNPROTECT(1);
      PROTECT(cuts);
    }
  }
  // The prior checks sample the prior whatever the data.
  if (!canSplit && priorCheck == noPriorCheck)
    fail(
        "no tree can split these data: every leaf holds at least 5 observations, so some "
        "predictor must have 5 rows on each side of a cut point (at least 10 rows in all)");

  char refusal[512] = "";
  {
    const wendle::RunSize size{static_cast<double>(n),
                               static_cast<double>(p),
                               static_cast<double>(numTest),
                               ntree,
                               ndpost,
                               static_cast<double>(numChains),
                               static_cast<double>(std::min<unsigned>(numThreads, numChains)),
                               keepTrees};
    const std::string text = wendle::memoryRefusal(size);
    std::snprintf(refusal, sizeof refusal, "%s", text.c_str());
  }
  if (refusal[0] != '\0') fail(refusal);

  // R_alloc'd, so that an error below leaks nothing.
  std::uint32_t* maxNumCuts = reinterpret_cast<std::uint32_t*>(R_alloc(p, sizeof(std::uint32_t)));
  std::uint32_t* variableTypes =
      reinterpret_cast<std::uint32_t*>(R_alloc(p, sizeof(std::uint32_t)));
  for (std::uint32_t j = 0; j < p; ++j) {
    maxNumCuts[j] = WENDLE_DEFAULT_MAX_NUM_CUTS;
    variableTypes[j] = 0;
  }
  SamplerData data{};
  data.response = response;
  data.predictors = REAL(x);
  data.testPredictors = numTest > 0 ? REAL(xTest) : nullptr;
  data.offset = offsets;
  data.testOffset = testOffsets;
  data.numObservations = n;
  data.numPredictors = p;
  data.numTestObservations = numTest;
  data.sigmaEstimate = binary ? 1.0 : sigest;
  data.variableTypes = variableTypes;
  data.maxNumCuts = maxNumCuts;
  SamplerModel model{WENDLE_DEFAULT_BIRTH_OR_DEATH_PROBABILITY,
                     WENDLE_DEFAULT_SWAP_PROBABILITY,
                     WENDLE_DEFAULT_CHANGE_PROBABILITY,
                     WENDLE_DEFAULT_BIRTH_PROBABILITY,
                     treePrior,
                     nodePrior,
                     variancePrior};

  // ---- results, allocated once in their final layout ------------------------
  const std::size_t numRows = static_cast<std::size_t>(ndpost) * numChains;
  const char* names[] = {"yhat.train", "yhat.test", "sigma",       "varcount",
                         "treesize",   "trees",     "interrupted", ""};
  SEXP result = PROTECT(Rf_mkNamed(VECSXP, names));
  SEXP trainingFits = Rf_allocMatrix(REALSXP, static_cast<int>(numRows), static_cast<int>(n));
  SET_VECTOR_ELT(result, 0, trainingFits);
  SEXP testFits = R_NilValue;
  if (numTest > 0) {
    testFits = Rf_allocMatrix(REALSXP, static_cast<int>(numRows), static_cast<int>(numTest));
    SET_VECTOR_ELT(result, 1, testFits);
  }
  SEXP sigma = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(numRows));
  SET_VECTOR_ELT(result, 2, sigma);
  SEXP variableCounts = Rf_allocMatrix(REALSXP, static_cast<int>(numRows), static_cast<int>(p));
  SET_VECTOR_ELT(result, 3, variableCounts);

  TreeSizeRecorder recorder{};
  if (priorCheck != noPriorCheck) {
    SEXP treeSizes = Rf_allocMatrix(INTSXP, static_cast<int>(numRows), static_cast<int>(ntree));
    SET_VECTOR_ELT(result, 4, treeSizes);
    recorder = TreeSizeRecorder{
        INTEGER(treeSizes),
        static_cast<std::uint32_t>(numRows),
        control.numTrees,
        reinterpret_cast<std::uint32_t*>(R_alloc(control.numTrees, sizeof(std::uint32_t))),
        priorCheck == successiveConditional ? reinterpret_cast<double*>(R_alloc(n, sizeof(double)))
                                            : nullptr,
        binary};
  }
  // The kept trees live in C++ storage until they are copied into R; the
  // external pointer frees them should an R error intervene.
  SEXP keptHolder = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
  R_RegisterCFinalizerEx(keptHolder, deleteKeptTrees, TRUE);
  std::vector<wendle::KeptTrees>* kept = nullptr;
  if (keepTrees) {
    kept = new std::vector<wendle::KeptTrees>(numChains);
    R_SetExternalPtrAddr(keptHolder, kept);
  }

  // ---- the run --------------------------------------------------------------
  wendle::RunOutcome outcome;
  bool nonFinite = false;
  int failure = WENDLE_STATUS_OK;  // the first failed chain's
  {
    std::vector<wendle::ChainJob> jobs(numChains);
    for (std::uint32_t c = 0; c < numChains; ++c) {
      wendle::ChainJob& job = jobs[c];
      job.control = control;
      job.model = model;
      job.data = data;
      job.numBurnIn = static_cast<std::uint64_t>(nskip);
      job.numDraws = static_cast<std::uint64_t>(ndpost);
      job.thinning = static_cast<std::uint64_t>(keepevery);
      job.seed = seeds != R_NilValue ? INTEGER(seeds) + 6 * c : nullptr;
      job.output.trainingFits = REAL(trainingFits);
      job.output.testFits = numTest > 0 ? REAL(testFits) : nullptr;
      job.output.sigma = REAL(sigma);
      job.output.variableCounts = REAL(variableCounts);
      job.output.numRows = numRows;
      job.output.firstRow = static_cast<std::size_t>(ndpost) * c;
      job.keptTrees = kept != nullptr ? &(*kept)[c] : nullptr;
      job.ignoresLikelihood = priorCheck == likelihoodOff;
      job.pieceLength = static_cast<std::uint64_t>(pieceIterations);
      if (priorCheck != noPriorCheck) {
        job.hook = recordTreeSizes;
        job.hookData = &recorder;
      }
    }
    const std::uint64_t totalIterations = jobs[0].numIterations() * numChains;
    wendle::ProgressBar progress(showProgress, totalIterations, numRows);
    outcome = wendle::runChains(jobs, numThreads, progress);
    for (const wendle::ChainJob& job : jobs) {
      nonFinite = nonFinite || job.nonFinite;
      if (job.failed && failure == WENDLE_STATUS_OK) failure = job.failure;
    }
  }

  if (outcome == wendle::RunOutcome::interrupted) {
    deleteKeptTrees(keptHolder);
    SET_VECTOR_ELT(result, 6, Rf_ScalarLogical(TRUE));
    UNPROTECT(3);
    return result;
  }
  if (outcome == wendle::RunOutcome::failed)
    Rf_error("the sampler could not run: %s", describeFitStatus(failure));
  if (nonFinite)
    fail(
        "the sampler's draws are not finite: the response, its offsets or 'sigest' are beyond "
        "what it can scale; rescale the response");

  if (kept != nullptr) {
    const char* treeNames[] = {"cuts", "chains", ""};
    SEXP trees = PROTECT(Rf_mkNamed(VECSXP, treeNames));
    SET_VECTOR_ELT(result, 5, trees);
    SET_VECTOR_ELT(trees, 0, cuts);
    SEXP chains = Rf_allocVector(VECSXP, numChains);
    SET_VECTOR_ELT(trees, 1, chains);
    for (std::uint32_t c = 0; c < numChains; ++c)
      SET_VECTOR_ELT(chains, c, keptTreesToR((*kept)[c], control.numTrees));
    deleteKeptTrees(keptHolder);
    UNPROTECT(1);
  }
  SET_VECTOR_ELT(result, 6, Rf_ScalarLogical(FALSE));
  UNPROTECT(3);
  return result;
}

// Draws of a standard normal conditioned to exceed bound, from R's generator;
// lets the tests check the tail sampler that the probit latent draws use.
extern "C" SEXP wendle_normalAbove(SEXP count, SEXP bound) {
  const double requested = Rf_asReal(count);
  if (!(requested >= 0.0 && requested <= 1e9)) fail("the count must lie within 0 and 1e9");
  const R_xlen_t n = static_cast<R_xlen_t>(requested);
  const double lowerBound = Rf_asReal(bound);
  SEXP draws = PROTECT(Rf_allocVector(REALSXP, n));
  wendle::RandomSource random;
  random.set(RandomDrawFunction{[](void*) { return unif_rand(); }, nullptr},
             RandomDrawFunction{[](void*) { return norm_rand(); }, nullptr});
  GetRNGstate();
  for (R_xlen_t i = 0; i < n; ++i) REAL(draws)[i] = random.normalAbove(lowerBound);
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
  for (R_xlen_t i = 0; i < n; ++i) REAL(draws)[i] = stream.uniform();
  for (R_xlen_t i = 0; i < n; ++i) REAL(draws)[n + i] = stream.normal();
  UNPROTECT(1);
  return draws;
}
