#ifndef NORVEL_ENGINE_H
#define NORVEL_ENGINE_H

// The sensitivity analysis: for every cell (zetaY, zetaZ) of a grid, a Gibbs
// sampler that alternates between the treatment model with offset zetaZ * U,
// a draw of the unobserved binary confounder U and a BART fit of the outcome
// to y - zetaY * U, and that reports posterior draws of a treatment effect.

#include <cstdint>

#include "ext_export.h"
#include "ext_rng.h"
#include "norvel_treatment.h"

namespace norvel {

// Which observations the treatment effect averages over.
enum class EstimandType : std::uint32_t {
  ATE = 0,  // all of them
  ATT = 1,  // the treated, z = 1
  ATC = 2   // the controls, z = 0
};

// How the outcome is modelled: BART of y - zetaY U with normal errors, or,
// for a 0/1 y, probit BART with the offset zetaY U, whose estimand is the
// difference of the two arms' mean probabilities.
enum class OutcomeKind : std::uint32_t { continuous = 0, binary = 1 };

// What the engine needs of its host, all of it called on the host's (R's)
// thread only; the engine itself never calls R.
struct AnalysisHost {
  // Writes text to the console as it stands, and flushes the console.
  void (*printConsole)(const char* text);
  void (*flushConsole)();
  // True when the user has asked to stop (Ctrl-C). A true answer takes the
  // request; the host raises it again once the report is delivered.
  bool (*userInterruptPending)();
  // A generator for one thread of the analysis: with drawThroughHost one that
  // draws from the host's own generator, otherwise a copy of its current
  // state. Null when the host's generator kind is not supported.
  ext_rng_t* (*createGenerator)(bool drawThroughHost);
};

// One analysis, described field by field. Matrices are column-major. x
// (n x p) may be null when p = 0. x_test holds the rows of [x, z] of the
// observations the estimand covers, in observation order, with the treatment
// flipped: n rows for ATE, one per treated observation for ATT, one per
// control for ATC; the caller checks that. The cell in grid row i (zetaY[i])
// and column j (zetaZ[j]) has output index c = i + j * numZetaY: its numSims
// draws start at element c * numSims of sensitivityCoefficients and their
// standard deviation is element c of sensitivityStandardErrors. Cells are
// spread over at most numThreads threads (0 counts as 1).
struct AnalysisArguments {
  const double* y = nullptr;
  const double* z = nullptr;
  const double* x = nullptr;
  std::uint32_t numObservations = 0;
  std::uint32_t numPredictors = 0;
  const double* x_test = nullptr;
  std::uint32_t numTestObservations = 0;
  const double* zetaY = nullptr;
  const double* zetaZ = nullptr;
  std::uint32_t numZetaY = 0;
  std::uint32_t numZetaZ = 0;
  double confounderProbability = 0.5;
  EstimandType estimand = EstimandType::ATE;
  const TreatmentModel* treatmentModel = nullptr;
  std::uint32_t numSims = 0;
  std::uint32_t numInitialBurnIn = 0;
  std::uint32_t numCellBurnIn = 0;
  std::uint32_t numThin = 1;
  std::uint32_t numThreads = 1;
  double* sensitivityCoefficients = nullptr;
  double* sensitivityStandardErrors = nullptr;
  bool verbose = false;
  // The outcome sampler's operations, fetched by the host.
  const SamplerFunctions* sampler = nullptr;
  const AnalysisHost* host = nullptr;
  // Outcome iterations per call of the sampler; 0 chooses by the data's size.
  std::uint32_t maxIterationsPerPiece = 0;
  OutcomeKind outcome = OutcomeKind::continuous;
  // Binary outcome: each draw's mean risk of the covered observations under
  // treatment and under control, laid out like sensitivityCoefficients; null
  // when not wanted.
  double* treatedMeans = nullptr;
  double* controlMeans = nullptr;
  // Each covered observation's weight in the estimand's average, one per test
  // row, non-negative and not all zero, with its case weight already in it;
  // null weighs them by their case weights (equally without those).
  const double* coveredWeights = nullptr;
  // Each observation's case weight, finite, non-negative and not all zero; null
  // weighs every one once. An observation of weight w counts as w of them in
  // the outcome fit and the treatment model (a binary outcome and the Bayesian
  // probit and BART treatment models take whole numbers: w copies, each with
  // its own latent draw). Each of the w copies has its own confounder, drawn
  // from the one conditional they share: in the outcome fit the copies with
  // U = 1 take their own offset (wendle's setCopyOffsets), a binary outcome's
  // risks mix the row's copies, and the treatment model sees the copies'
  // mean offset, zetaZ times the row's share with U = 1. The population's
  // estimand gives the row a Gamma(w, 1) bootstrap weight, the sum of its
  // copies' Exp(1) weights.
  const double* caseWeights = nullptr;
  // The outcome's BART prior: the leaf prior's k, and the power of the tree
  // prior's depth penalty base / (1 + depth)^power; both positive, and
  // smaller values regularize less.
  double outcomeLeafPriorK = 2.0;
  double outcomeTreePriorPower = 2.0;
  // The tree prior's weight of the treatment as a rule's predictor, against
  // 1 for each covariate: larger values let the trees fit the two arms'
  // surfaces more separately.
  double outcomeTreatmentSplitWeight = 1.0;
};

// What is left for the host once the analysis has released everything:
// console text and warnings that could not be printed yet, and how it ended.
// The texts are the C library's (malloc); the host frees them.
struct AnalysisReport {
  char* console;
  char* warnings;
  char* error;  // the first error, or null
  bool interrupted;
  // Whether the error is the treatment model's in the cell (zetaY, zetaZ).
  bool treatmentModelFailed;
  double failedZetaY;
  double failedZetaZ;
};

// Runs every cell on the calling (R's) thread or on a pool of workers: the
// grid is cut into one chain per thread, each a contiguous stretch of its
// serpentine traversal, and sampled by the chain engine. Nothing escapes it:
// an error of any cell, of the treatment model or of the sampler, or a user
// interrupt, stops every run, and once all threads have finished and
// everything is released it is in the report.
EXT_EXPORT AnalysisReport fitSensitivityAnalysis(const AnalysisArguments& arguments) noexcept;

// Called on R's thread about once a second while an analysis runs, and once
// more, with finished set, when it has ended; report null means no report.
// A true answer asks the analysis to stop as Ctrl-C stops it.
struct ProgressHook {
  bool (*report)(void* data, std::uint32_t cellsDone, std::uint32_t totalCells,
                 double elapsedSeconds, bool finished);
  void* data;
};

// One chain: the cells it walks, in that order (indices into the cell list),
// its kept draws per cell, the state of its own L'Ecuyer-CMRG stream with the
// standard-normal kind to draw with, and its numSims x numCells outputs,
// column-major: the estimand and the covered observations' mean prediction
// under treatment and under control (either mean may be null when not
// wanted). initialConfounder, when not null, is the 0/1 confounder the chain
// starts from (one per observation); null draws it from its prior.
//
// What only the grid's chains (fitSensitivityAnalysis) set: outputsByCell
// puts cell c's draws in block cells[c] of the outputs rather than block c, so
// that chains can share one set of outputs laid out by cell;
// standardDeviations, when not null, gets the standard deviation of each
// cell's draws, at the same index; drawsFromHost takes the host's generator
// instead of the stream (see AnalysisHost::createGenerator: drawn through
// when the chains run on one thread, a copy of its state for each otherwise).
struct ChainPlan {
  const std::uint32_t* cells;
  std::uint32_t numCells;
  std::uint32_t numSims;
  std::uint32_t streamState[6];
  std::uint32_t standardNormalKind;
  const double* initialConfounder;
  double* estimates;
  double* treatedMeans;
  double* controlMeans;
  bool outputsByCell;
  double* standardDeviations;
  bool drawsFromHost;
  // The population's estimand: every kept draw averages the covered
  // observations with Bayesian-bootstrap weights, Dirichlet(1, ..., 1) times
  // their own weights, drawn from this second L'Ecuyer-CMRG stream of the
  // chain. Without it the draws average the sample at hand.
  bool bootstrap;
  std::uint32_t bootstrapState[6];
};

// The cells (any list, not only a grid) and the chains that walk them. The
// draws depend on the chains alone: threads only decide which chain runs
// where, so a chain's draws are the same on any number of threads.
struct ChainArguments {
  const double* cellZetaY;
  const double* cellZetaZ;
  std::uint32_t numCells;
  const ChainPlan* chains;
  std::uint32_t numChains;
  ProgressHook progress;
};

// Runs every chain, the longest first, on the calling (R's) thread or on a
// pool of arguments.numThreads workers; the grid fields and the outputs of
// arguments are not read, and the host's generator is used only by chains
// that draw from it. Like fitSensitivityAnalysis, nothing escapes it.
EXT_EXPORT AnalysisReport fitSensitivityChains(const AnalysisArguments& arguments,
                                               const ChainArguments& chains) noexcept;

}  // namespace norvel

#endif
