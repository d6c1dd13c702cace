// The two .Call routines of the sensitivity analysis: the grid routine and
// the chains routine that pelorin() samples through. Each checks its R
// arguments (sensitivity_arguments.h) in its own order, allocates its result
// (sensitivity_results.h), builds the treatment model, runs the engine and
// returns the draws.
//
// Nothing that can raise an R error runs while a C++ object with a destructor
// lives in one of this file's frames: the arguments are decoded into plain
// records first, the model lives only inside runWithModel, which never lets an
// R error out, and the engine's report is delivered to R after the model is
// gone.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Print.h>

#include <ext_messages.h>
#include <norvel_engine.h>
#include <norvel_treatment.h>
#include <wendle_duration.h>

#include "bart/sampler_functions.h"
#include "host/analysis_host.h"
#include "host/r_progress.h"
#include "host/routines.h"
#include "host/sensitivity_arguments.h"
#include "host/sensitivity_results.h"
#include "host/treatment_failure.h"

namespace {

using norvel::ModelKind;
using norvel::ModelSettings;

// Builds the model, runs the engine with run(arguments) and destroys the
// model. No R error leaves this frame, so the model's destructor always runs.
template <typename Run>
norvel::AnalysisReport runWithModel(const ModelSettings& model, norvel::AnalysisArguments arguments,
                                    Run run) {
  switch (model.kind) {
    case ModelKind::probitEM: {
      const norvel::ProbitEMTreatmentModel treatmentModel(model.maxIter, model.newtonSteps);
      arguments.treatmentModel = &treatmentModel;
      return run(arguments);
    }
    case ModelKind::probit: {
      const norvel::ProbitTreatmentModel treatmentModel(
          model.priorType, model.priorType == norvel::flat ? nullptr : &model.prior);
      arguments.treatmentModel = &treatmentModel;
      return run(arguments);
    }
    case ModelKind::bart: {
      const norvel::BARTTreatmentModel treatmentModel(*arguments.sampler, model.ntree,
                                                      model.keepevery, model.k);
      arguments.treatmentModel = &treatmentModel;
      return run(arguments);
    }
  }
  return norvel::AnalysisReport{nullptr, nullptr, nullptr, false, false, 0.0, 0.0};
}

struct IterationControl {
  std::uint32_t numSims;
  std::uint32_t numInitialBurnIn;
  std::uint32_t numCellBurnIn;
  std::uint32_t numThin;
  std::uint32_t numThreads;
};

IterationControl checkIterationControl(const SEXP (&elements)[5]) {
  std::uint32_t values[5];
  for (int e = 0; e < 5; ++e) {
    values[e] =
        norvel::checkIterationCount(elements[e], norvel::iterationCounts[e], "iteration control");
  }
  return IterationControl{values[0], values[1], values[2], values[3], values[4]};
}

}  // namespace

extern "C" SEXP pelorin_fitSensitivityAnalysis(SEXP y, SEXP z, SEXP x, SEXP x_test, SEXP zetaY,
                                               SEXP zetaZ, SEXP confounderProbability,
                                               SEXP estimand, SEXP treatmentModel,
                                               SEXP iterationControl, SEXP verbose) {
  // The checks of the routine's documented order first.
  const norvel::Observations observations = norvel::checkObservations(y, z, x, x_test);
  norvel::checkReal(zetaY, "zetaY");
  norvel::checkReal(zetaZ, "zetaZ");
  const norvel::EstimandType estimandType = norvel::checkEstimand(estimand);
  const norvel::ModelRequest modelRequest = norvel::decodeModelClass(treatmentModel);
  SEXP controlElements[5];
  for (int e = 0; e < 5; ++e) {
    controlElements[e] = norvel::requireListElement(
        iterationControl, norvel::iterationCounts[e].name, "iteration control");
  }
  if (TYPEOF(verbose) != LGLSXP) ext_throwError("verbose must be of type logical");
  if (XLENGTH(verbose) == 0) ext_throwError("verbose must be of length at least 1");
  const bool isVerbose = LOGICAL(verbose)[0] != FALSE;

  // Then what that order leaves open.
  const R_xlen_t n = observations.n;
  norvel::checkEstimandGiven(estimand);
  const double probability = norvel::checkConfounderProbability(confounderProbability);
  const ModelSettings model = norvel::checkModelElements(modelRequest, observations.p + 1);
  const IterationControl control = checkIterationControl(controlElements);
  norvel::checkTestRows(estimandType, REAL(z), n, observations.numTestObservations);
  const norvel::OutcomeKind outcome =
      norvel::checkOutcomeKind(iterationControl, "iteration control");
  norvel::checkBinaryOutcome(outcome, REAL(y), n);
  const R_xlen_t numZetaY = XLENGTH(zetaY);
  const R_xlen_t numZetaZ = XLENGTH(zetaZ);
  const R_xlen_t numCells = numZetaY * numZetaZ;
  norvel::checkAnalysisSize(n, numCells, 1, static_cast<double>(control.numSims) * numCells);
  norvel::checkFinite(zetaY, "zetaY");
  norvel::checkFinite(zetaZ, "zetaZ");
  norvel::checkObservationValues(y, z, x, x_test);
  norvel::checkBARTTreatmentOffsets(model, zetaZ, "zetaZ");
  norvel::checkMemoryNeeded(model, control.numThreads, n, observations.p, numCells);

  SEXP result = norvel::allocateGridResult(control.numSims, numZetaY, numZetaZ, outcome);

  // Looked up before any C++ object exists, since a missing function is an R error.
  const norvel::SamplerFunctions sampler = norvel::fetchWendleSamplerFunctions();

  norvel::AnalysisArguments arguments = norvel::observationArguments(
      y, z, x, x_test, observations, probability, estimandType, outcome, sampler);
  arguments.zetaY = REAL(zetaY);
  arguments.zetaZ = REAL(zetaZ);
  arguments.numZetaY = static_cast<std::uint32_t>(numZetaY);
  arguments.numZetaZ = static_cast<std::uint32_t>(numZetaZ);
  arguments.numSims = control.numSims;
  arguments.numInitialBurnIn = control.numInitialBurnIn;
  arguments.numCellBurnIn = control.numCellBurnIn;
  arguments.numThin = control.numThin;
  arguments.numThreads = control.numThreads;
  arguments.sensitivityCoefficients = REAL(VECTOR_ELT(result, 0));
  arguments.sensitivityStandardErrors = REAL(VECTOR_ELT(result, 1));
  if (outcome == norvel::OutcomeKind::binary) {
    arguments.treatedMeans = REAL(VECTOR_ELT(result, 2));
    arguments.controlMeans = REAL(VECTOR_ELT(result, 3));
  }
  arguments.verbose = isVerbose;

  GetRNGstate();
  norvel::AnalysisReport report =
      runWithModel(model, arguments, [](const norvel::AnalysisArguments& withModel) {
        return norvel::fitSensitivityAnalysis(withModel);
      });
  norvel::describeTreatmentFailure(norvel::treatmentKindOf(model), report);
  PutRNGstate();

  // The result stays protected while the report reaches R: its console text
  // and warnings run R code (a calling handler can collect garbage).
  norvel::deliverAnalysisReport(report);
  UNPROTECT(1);
  return result;
}

// ---- the chains routine ---------------------------------------------------------

namespace {

// The progress line, rewritten in place: cells done of all, the time so far
// and an estimate of the time left.
bool printProgressLine(void*, std::uint32_t cellsDone, std::uint32_t totalCells, double elapsed,
                       bool finished) {
  char elapsedText[32];
  char leftText[32] = "?";
  wendle_formatDuration(elapsed, elapsedText, sizeof elapsedText);
  if (cellsDone > 0) {
    wendle_formatDuration(elapsed * (totalCells - cellsDone) / cellsDone, leftText,
                          sizeof leftText);
  }
  Rprintf("\r  cells %u/%u, elapsed %s, left %s%s", cellsDone, totalCells, elapsedText,
          finished ? "0s" : leftText, finished ? "   \n" : "   ");
  R_FlushConsole();
  return false;
}

// An R function as the control list's onProgress hears the progress;
// otherwise the progress line shows it when asked for.
norvel::ProgressHook progressHookOf(SEXP control, bool progressLine) {
  SEXP function = norvel::lookupListElement(control, "onProgress");
  if (Rf_isFunction(function)) return norvel::rFunctionProgressHook(function);
  return norvel::ProgressHook{progressLine ? printProgressLine : nullptr, nullptr};
}

// The engine's record of every chain, in R's transient memory, which R frees
// when the call ends; each chain writes to its own element of result.
const norvel::ChainPlan* buildChainPlans(SEXP chains, SEXP result) {
  const R_xlen_t numChains = XLENGTH(chains);
  auto* plans = reinterpret_cast<norvel::ChainPlan*>(
      R_alloc(static_cast<std::size_t>(numChains) + 1, sizeof(norvel::ChainPlan)));
  for (R_xlen_t k = 0; k < numChains; ++k) {
    SEXP chain = VECTOR_ELT(chains, k);
    SEXP cells = norvel::lookupListElement(chain, "cells");
    SEXP seed = norvel::lookupListElement(chain, "seed");
    SEXP start = norvel::lookupListElement(chain, "start");
    SEXP outputs = VECTOR_ELT(VECTOR_ELT(result, 0), k);
    const R_xlen_t numChainCells = XLENGTH(cells);
    auto* cellIndices = reinterpret_cast<std::uint32_t*>(
        R_alloc(static_cast<std::size_t>(numChainCells) + 1, sizeof(std::uint32_t)));
    for (R_xlen_t c = 0; c < numChainCells; ++c) {
      cellIndices[c] = static_cast<std::uint32_t>(INTEGER(cells)[c] - 1);
    }
    norvel::ChainPlan& plan = plans[k];
    plan = norvel::ChainPlan{};
    plan.cells = cellIndices;
    plan.numCells = static_cast<std::uint32_t>(numChainCells);
    plan.numSims =
        static_cast<std::uint32_t>(INTEGER(norvel::lookupListElement(chain, "n.sim"))[0]);
    for (int w = 0; w < 6; ++w) {
      plan.streamState[w] = static_cast<std::uint32_t>(INTEGER(seed)[1 + w]);
    }
    plan.standardNormalKind = static_cast<std::uint32_t>(INTEGER(seed)[0] / 100 % 100);
    SEXP bootstrap = norvel::lookupListElement(chain, "bootstrap");
    plan.bootstrap = !Rf_isNull(bootstrap);
    for (int w = 0; plan.bootstrap && w < 6; ++w) {
      plan.bootstrapState[w] = static_cast<std::uint32_t>(INTEGER(bootstrap)[1 + w]);
    }
    plan.initialConfounder = Rf_isNull(start) ? nullptr : REAL(start);
    plan.estimates = REAL(VECTOR_ELT(outputs, 0));
    plan.treatedMeans = REAL(VECTOR_ELT(outputs, 1));
    plan.controlMeans = REAL(VECTOR_ELT(outputs, 2));
  }
  return plans;
}

}  // namespace

extern "C" SEXP pelorin_fitSensitivityChains(SEXP y, SEXP z, SEXP x, SEXP x_test, SEXP cellZetaY,
                                             SEXP cellZetaZ, SEXP confounderProbability,
                                             SEXP estimand, SEXP treatmentModel, SEXP control,
                                             SEXP chains) {
  const norvel::Observations observations = norvel::checkObservations(y, z, x, x_test);
  const R_xlen_t numCells = norvel::checkCells(cellZetaY, cellZetaZ);
  const norvel::EstimandType estimandType = norvel::checkEstimand(estimand);
  norvel::checkEstimandGiven(estimand);
  const norvel::ModelRequest modelRequest = norvel::decodeModelClass(treatmentModel);
  const norvel::ChainControl chainControl = norvel::checkChainControl(control);
  if (TYPEOF(chains) != VECSXP) ext_throwError("chains must be a list, one element per chain");
  const R_xlen_t numChains = XLENGTH(chains);
  for (R_xlen_t k = 0; k < numChains; ++k) {
    norvel::checkChain(VECTOR_ELT(chains, k), k, numCells, observations.n);
  }

  norvel::checkObservationValues(y, z, x, x_test);
  norvel::checkBinaryOutcome(chainControl.outcome, REAL(y), observations.n);
  const double probability = norvel::checkConfounderProbability(confounderProbability);
  const ModelSettings model = norvel::checkModelElements(modelRequest, observations.p + 1);
  norvel::checkBARTTreatmentOffsets(model, cellZetaZ, "cellZetaZ");
  norvel::checkTestRows(estimandType, REAL(z), observations.n, observations.numTestObservations);
  const double* coveredWeights =
      norvel::checkCoveredWeights(control, observations.numTestObservations);
  const double* caseWeights = norvel::checkCaseWeights(
      control, observations.n, chainControl.outcome, model, estimandType, REAL(z));
  norvel::checkAnalysisSize(observations.n, numCells, numChains, 0.0);
  // One outcome fit and one treatment state per thread are alive at a time.
  norvel::checkMemoryNeeded(model, chainControl.numThreads, observations.n, observations.p,
                            numChains);

  SEXP result = norvel::allocateChainResult(chains);
  const norvel::ChainPlan* plans = buildChainPlans(chains, result);

  // Looked up before any C++ object exists, since a missing function is an R error.
  const norvel::SamplerFunctions sampler = norvel::fetchWendleSamplerFunctions();

  norvel::AnalysisArguments arguments = norvel::observationArguments(
      y, z, x, x_test, observations, probability, estimandType, chainControl.outcome, sampler);
  arguments.numInitialBurnIn = chainControl.numInitialBurnIn;
  arguments.numCellBurnIn = chainControl.numCellBurnIn;
  arguments.numThin = chainControl.numThin;
  arguments.numThreads = chainControl.numThreads;
  arguments.verbose = chainControl.verbose;
  arguments.coveredWeights = coveredWeights;
  arguments.outcomeLeafPriorK = chainControl.outcomeLeafPriorK;
  arguments.outcomeTreePriorPower = chainControl.outcomeTreePriorPower;
  arguments.outcomeTreatmentSplitWeight = chainControl.outcomeTreatmentSplitWeight;
  arguments.caseWeights = caseWeights;
  const norvel::ChainArguments chainArguments{REAL(cellZetaY),
                                              REAL(cellZetaZ),
                                              static_cast<std::uint32_t>(numCells),
                                              plans,
                                              static_cast<std::uint32_t>(numChains),
                                              progressHookOf(control, chainControl.progress)};
  // Every chain draws from its own stream; R's generator is not touched.
  norvel::AnalysisReport report =
      runWithModel(model, arguments, [&](const norvel::AnalysisArguments& withModel) {
        return norvel::fitSensitivityChains(withModel, chainArguments);
      });
  norvel::describeTreatmentFailure(norvel::treatmentKindOf(model), report);
  // Protected while the report's warnings run R code, as in the grid routine.
  norvel::deliverAnalysisReport(report);
  UNPROTECT(1);
  return result;
}
