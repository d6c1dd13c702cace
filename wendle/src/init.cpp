#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include "interface.h"
#include "sampler.h"

extern "C" SEXP wendle_bart(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP wendle_predict(SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP wendle_normalAbove(SEXP, SEXP);
extern "C" SEXP wendle_chainDraws(SEXP, SEXP);

namespace {

template <typename Function>
void registerCallable(const char* name, Function function) {
  R_RegisterCCallable("wendle", name, reinterpret_cast<DL_FUNC>(function));
}

const R_CallMethodDef callMethods[] = {
    {"wendle_bart", reinterpret_cast<DL_FUNC>(wendle_bart), 10},
    {"wendle_predict", reinterpret_cast<DL_FUNC>(wendle_predict), 4},
    {"wendle_normalAbove", reinterpret_cast<DL_FUNC>(wendle_normalAbove), 2},
    {"wendle_chainDraws", reinterpret_cast<DL_FUNC>(wendle_chainDraws), 2},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" attribute_visible void R_init_wendle(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, callMethods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);

  registerCallable("initializeFit", initializeFit);
  registerCallable("invalidateFit", invalidateFit);
  registerCallable("setRNGState", setRNGState);
  registerCallable("runSampler", runSampler);
  registerCallable("runSamplerForIterations", runSamplerForIterations);
  registerCallable("setResponse", setResponse);
  registerCallable("setOffset", setOffset);
  registerCallable("initializeCGMPriorFromOptions", initializeCGMPriorFromOptions);
  registerCallable("invalidateCGMPrior", invalidateCGMPrior);
  registerCallable("initializeNormalPriorFromOptions", initializeNormalPriorFromOptions);
  registerCallable("invalidateNormalPrior", invalidateNormalPrior);
  registerCallable("initializeChiSquaredPriorFromOptions", initializeChiSquaredPriorFromOptions);
  registerCallable("invalidateChiSquaredPrior", invalidateChiSquaredPrior);
  registerCallable("setMinObservationsPerLeaf", setMinObservationsPerLeaf);
  registerCallable("getFitStatus", getFitStatus);
  registerCallable("describeFitStatus", describeFitStatus);
  registerCallable("stopSampler", stopSampler);
  registerCallable("freeSamplerResults", wendle::freeSamplerResults);
}
