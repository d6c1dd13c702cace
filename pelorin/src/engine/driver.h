#ifndef PELORIN_ENGINE_DRIVER_H
#define PELORIN_ENGINE_DRIVER_H

// The driver's two halves, apart so that the sensitivity routine can release
// its treatment model between them: runSensitivityAnalysis samples and never
// unwinds into R; deliverAnalysisReport then hands R what the analysis left.

#include <cstdint>

#include <norvel_engine.h>

#include "engine/analysis.h"

namespace norvel {

struct AnalysisArguments {
  const double* y;
  const double* z;
  const double* x;
  std::uint32_t numObservations;
  std::uint32_t numPredictors;
  const double* x_test;
  std::uint32_t numTestObservations;
  const double* zetaY;
  const double* zetaZ;
  std::uint32_t numZetaY;
  std::uint32_t numZetaZ;
  double confounderProbability;
  EstimandType estimand;
  const TreatmentModel* treatmentModel;
  std::uint32_t numSims;
  std::uint32_t numInitialBurnIn;
  std::uint32_t numCellBurnIn;
  std::uint32_t numThin;
  std::uint32_t numThreads;
  double* sensitivityCoefficients;
  double* sensitivityStandardErrors;
  bool verbose;
  // Outcome iterations per call of the sampler; 0 chooses by the data's size.
  std::uint32_t maxIterationsPerPiece;
  OutcomeKind outcome;
  // Binary outcome: the draws' mean probabilities under treatment and under
  // control, laid out like sensitivityCoefficients; either may be null.
  double* treatedMeans;
  double* controlMeans;
};

// What is left for R once the analysis has released everything: console text
// and warnings that could not be printed yet, and how it ended. The texts are
// the C library's; deliverAnalysisReport frees them.
struct AnalysisReport {
  char* console;
  char* warnings;
  char* error;  // the first error, or null
  bool interrupted;
};

// Fetches the outcome sampler's operations from wendle. Call it before
// anything that a failing lookup, an R error, would leak.
OutcomeSamplerFunctions fetchOutcomeSamplerFunctions();

// Runs every cell on R's thread or on a pool of workers. No R error escapes
// it: errors of the cells, of the treatment model and of the sampler, and a
// user interrupt, end up in the report.
AnalysisReport runSensitivityAnalysis(const AnalysisArguments& arguments,
                                      const OutcomeSamplerFunctions& sampler) noexcept;

// Prints the console text, issues the warnings, then raises the interrupt or
// the error, if any; returns only when there was neither.
void deliverAnalysisReport(AnalysisReport report);

}  // namespace norvel

#endif
