// The R entry point of wendle::bart: turns R's arguments into the sampler's
// records, draws from R's own generator and hands the draws back as R objects.

#include <R.h>
#include <Rinternals.h>

#include <cstdlib>

#include "interface.h"
#include "random_source.h"
#include "sampler.h"

namespace {

double drawUniform(void*) {
  return unif_rand();
}
double drawNormal(void*) {
  return norm_rand();
}

// Checks of the sampler against its prior. In both the chain's stationary
// distribution is the prior, so its tree sizes must follow the tree prior:
// with the likelihood switched off, or with a fresh response drawn from the
// model after every iteration (Geweke's successive-conditional simulator,
// which exercises the likelihood's part of every move as well).
enum PriorCheck { noPriorCheck = 0, likelihoodOff = 1, successiveConditional = 2 };

struct TreeSizeRecorder {
  int* sizes;  // numDraws x numTrees, column-major
  std::uint32_t numDraws, numTrees, numBurnIn, thinning;
  std::uint32_t* leaves;
  double* simulatedResponse;  // successive-conditional check only
  bool isBinary;
};

void recordTreeSizes(void* data, SamplerFit* fit, std::uint32_t iteration, const double* fits,
                     std::uint32_t numObservations, double sigma) {
  TreeSizeRecorder& recorder = *static_cast<TreeSizeRecorder*>(data);
  if (double* y = recorder.simulatedResponse) {
    for (std::uint32_t i = 0; i < numObservations; ++i) {
      double draw = fits[i] + sigma * norm_rand();
      y[i] = recorder.isBinary ? (draw > 0.0) : draw;
    }
    setResponse(fit, y);
  }
  if (iteration < recorder.numBurnIn || (iteration - recorder.numBurnIn + 1) % recorder.thinning)
    return;
  std::uint32_t draw = (iteration - recorder.numBurnIn) / recorder.thinning;
  wendle::samplerOf(fit)->countLeaves(recorder.leaves);
  for (std::uint32_t t = 0; t < recorder.numTrees; ++t)
    recorder.sizes[draw + std::size_t{t} * recorder.numDraws] =
        static_cast<int>(recorder.leaves[t]);
}

// Draws x observations, from blocks of numObservations per draw.
SEXP drawMatrix(const double* blocks, std::uint32_t numDraws, std::uint32_t numObservations) {
  SEXP matrix = PROTECT(Rf_allocMatrix(REALSXP, numDraws, numObservations));
  double* out = REAL(matrix);
  for (std::uint32_t s = 0; s < numDraws; ++s)
    for (std::uint32_t i = 0; i < numObservations; ++i)
      out[s + std::size_t{i} * numDraws] = blocks[std::size_t{s} * numObservations + i];
  UNPROTECT(1);
  return matrix;
}

}  // namespace

// Arguments are checked by the R function; here only their C forms are taken.
extern "C" SEXP wendle_bart(SEXP x, SEXP y, SEXP xTest, SEXP settings, SEXP sigmaEstimate,
                            SEXP offset, SEXP testOffset, SEXP isBinary, SEXP priorCheckMode) {
  const std::uint32_t n = static_cast<std::uint32_t>(Rf_nrows(x));
  const std::uint32_t p = static_cast<std::uint32_t>(Rf_ncols(x));
  const std::uint32_t numTest = Rf_isNull(xTest) ? 0 : static_cast<std::uint32_t>(Rf_nrows(xTest));
  const double* s =
      REAL(settings);  // ntree, ndpost, nskip, keepevery, k, base, power, sigdf, sigquant
  const bool binary = Rf_asLogical(isBinary) == TRUE;
  const int priorCheck = Rf_asInteger(priorCheckMode);

  SamplerControl control{};
  control.isBinaryResponse = binary;
  control.keepTrainingFits = true;
  control.numSamples = static_cast<std::uint32_t>(s[1]);
  control.numBurnIn = static_cast<std::uint32_t>(s[2]);
  control.numTrees = static_cast<std::uint32_t>(s[0]);
  control.numChains = control.numThreads = 1;
  control.thinning = static_cast<std::uint32_t>(s[3]);
  control.printEvery = 100;
  control.uniformKind = 5;
  control.normalKind = 3;

  alignas(double) unsigned char cgmStorage[WENDLE_CGM_PRIOR_STORAGE_SIZE];
  alignas(double) unsigned char normalStorage[WENDLE_NORMAL_PRIOR_STORAGE_SIZE];
  alignas(double) unsigned char chiSquaredStorage[WENDLE_CHI_SQUARED_PRIOR_STORAGE_SIZE];
  CGMPrior* treePrior = reinterpret_cast<CGMPrior*>(cgmStorage);
  NormalPrior* nodePrior = reinterpret_cast<NormalPrior*>(normalStorage);
  ChiSquaredPrior* variancePrior = reinterpret_cast<ChiSquaredPrior*>(chiSquaredStorage);
  initializeCGMPriorFromOptions(treePrior, s[5], s[6]);
  if (Rf_length(settings) > 9)
    setMinObservationsPerLeaf(treePrior, static_cast<std::uint32_t>(s[9]));
  initializeNormalPriorFromOptions(nodePrior, &control, s[4]);
  initializeChiSquaredPriorFromOptions(variancePrior, s[7], s[8]);
  SamplerModel model{0.5, 0.1, 0.4, 0.5, treePrior, nodePrior, variancePrior};

  // R_alloc'd, so that an error below leaks nothing.
  std::uint32_t* maxNumCuts =
      reinterpret_cast<std::uint32_t*>(R_alloc(p + 1, sizeof(std::uint32_t)));
  std::uint32_t* variableTypes =
      reinterpret_cast<std::uint32_t*>(R_alloc(p + 1, sizeof(std::uint32_t)));
  for (std::uint32_t j = 0; j < p; ++j) {
    maxNumCuts[j] = 100;
    variableTypes[j] = 0;
  }
  SamplerData data{};
  data.response = REAL(y);
  data.predictors = REAL(x);
  data.testPredictors = numTest > 0 ? REAL(xTest) : nullptr;
  data.offset = REAL(offset);
  data.testOffset = numTest > 0 ? REAL(testOffset) : nullptr;
  data.numObservations = n;
  data.numPredictors = p;
  data.numTestObservations = numTest;
  data.sigmaEstimate = Rf_asReal(sigmaEstimate);
  data.variableTypes = variableTypes;
  data.maxNumCuts = maxNumCuts;

  SEXP treeSizes = R_NilValue;
  TreeSizeRecorder recorder{};
  if (priorCheck != noPriorCheck) {
    treeSizes = PROTECT(Rf_allocMatrix(INTSXP, control.numSamples, control.numTrees));
    recorder = TreeSizeRecorder{
        INTEGER(treeSizes),
        control.numSamples,
        control.numTrees,
        control.numBurnIn,
        control.thinning > 0 ? control.thinning : 1,
        reinterpret_cast<std::uint32_t*>(R_alloc(control.numTrees, sizeof(std::uint32_t))),
        priorCheck == successiveConditional ? reinterpret_cast<double*>(R_alloc(n, sizeof(double)))
                                            : nullptr,
        binary};
    control.callback = recordTreeSizes;
    control.callbackData = &recorder;
  } else {
    PROTECT(treeSizes);
  }

  alignas(double) unsigned char fitStorage[WENDLE_SAMPLER_FIT_STORAGE_SIZE];
  SamplerFit* fit = reinterpret_cast<SamplerFit*>(fitStorage);
  initializeFit(fit, &control, &model, &data);
  wendle::Sampler* sampler = wendle::samplerOf(fit);
  if (sampler == nullptr) {
    const char* why = describeFitStatus(getFitStatus(fit));
    invalidateFit(fit);
    UNPROTECT(1);
    Rf_error("could not build the fit: %s", why);
  }
  sampler->setIgnoresLikelihood(priorCheck == likelihoodOff);
  RandomDrawFunction uniform{drawUniform, nullptr}, normal{drawNormal, nullptr};
  const RandomDrawFunction* uniformPointer = &uniform;
  const RandomDrawFunction* normalPointer = &normal;
  setRNGState(fit, &uniformPointer, &normalPointer);

  GetRNGstate();
  SamplerResults* results = runSampler(fit);
  PutRNGstate();
  const char* why = describeFitStatus(getFitStatus(fit));
  invalidateFit(fit);
  if (results == nullptr) {
    UNPROTECT(1);
    Rf_error("the sampler failed: %s", why);
  }

  const char* names[] = {"yhat.train", "yhat.test", "sigma", "varcount", "treesize", ""};
  SEXP result = PROTECT(Rf_mkNamed(VECSXP, names));
  const std::uint32_t numDraws = control.numSamples;
  SET_VECTOR_ELT(result, 0, drawMatrix(results->trainingFits, numDraws, n));
  if (numTest > 0) SET_VECTOR_ELT(result, 1, drawMatrix(results->testFits, numDraws, numTest));
  SEXP sigma = Rf_allocVector(REALSXP, numDraws);
  SET_VECTOR_ELT(result, 2, sigma);
  for (std::uint32_t d = 0; d < numDraws; ++d) REAL(sigma)[d] = results->sigmaSamples[d];
  if (p > 0) SET_VECTOR_ELT(result, 3, drawMatrix(results->variableCounts, numDraws, p));
  SET_VECTOR_ELT(result, 4, treeSizes);
  wendle::freeSamplerResults(results);
  UNPROTECT(2);
  return result;
}

// Draws of a standard normal conditioned to exceed bound, from R's generator;
// lets the tests check the tail sampler that the probit latent draws use.
extern "C" SEXP wendle_normalAbove(SEXP count, SEXP bound) {
  const R_xlen_t n = static_cast<R_xlen_t>(Rf_asReal(count));
  const double lowerBound = Rf_asReal(bound);
  SEXP draws = PROTECT(Rf_allocVector(REALSXP, n));
  wendle::RandomSource random;
  random.set(RandomDrawFunction{drawUniform, nullptr}, RandomDrawFunction{drawNormal, nullptr});
  GetRNGstate();
  for (R_xlen_t i = 0; i < n; ++i) REAL(draws)[i] = random.normalAbove(lowerBound);
  PutRNGstate();
  UNPROTECT(1);
  return draws;
}
