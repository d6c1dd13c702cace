#ifndef PELORIN_ENGINE_ANALYSIS_H
#define PELORIN_ENGINE_ANALYSIS_H

// The records that the driver builds for one sensitivity analysis and that the
// cell sampler works on.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <ext_rng.h>
#include <norvel_engine.h>
#include <norvel_messages.h>
#include <norvel_treatment.h>

#include "bart/bart_fit.h"

namespace norvel {

// The outcome's BART model. Its tree count also sizes the pieces a fit runs
// in (see the driver); its priors are the analysis's (AnalysisArguments).
constexpr std::uint32_t numOutcomeTrees = 75;
// Relative tolerance of the rank decision in the least-squares fit whose
// residuals give the outcome's first residual sd, as R's lm() uses.
constexpr double residualSdRankTolerance = 1e-7;

// How the runs of one analysis end each other early. The first run that fails,
// or R's thread on a user interrupt, raises the flag; every run looks at it
// after each sampler iteration and gives up.
class AnalysisStop {
 public:
  // True only for the caller that raised the flag first.
  bool request() {
    bool expected = false;
    return requested_.compare_exchange_strong(expected, true);
  }
  bool isRequested() const { return requested_.load(std::memory_order_relaxed); }

  // Written and read on R's thread only.
  bool interrupted = false;

 private:
  std::atomic<bool> requested_{false};
};

// Cells finished so far: a cell is done when every chain that walks it has
// sampled it. Runs count the visits, and R's thread hands the count of cells
// done to the hook, about once a second.
struct AnalysisProgress {
  std::atomic<std::uint32_t> cellsDone{0};
  std::uint32_t totalCells = 0;
  // Per cell of the table, the visits of its chains still to come.
  std::unique_ptr<std::atomic<std::uint32_t>[]> visitsLeft;
  void countVisit(std::uint32_t cell) {
    if (visitsLeft[cell].fetch_sub(1, std::memory_order_relaxed) == 1) {
      cellsDone.fetch_add(1, std::memory_order_relaxed);
    }
  }
  ProgressHook hook{nullptr, nullptr};
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastReport = start;
  // Whether the hook has asked for a stop; R's thread only.
  bool stopAsked = false;
};

// On R's thread: reports when a second has passed since the last report, or
// when finished.
void reportProgress(AnalysisProgress& progress, bool finished);

struct AnalysisSettings {
  EstimandType estimand;
  const TreatmentModel* treatmentModel;
  std::uint32_t numSims;
  std::uint32_t numInitialBurnIn;
  std::uint32_t numCellBurnIn;
  std::uint32_t numThin;
  std::uint32_t numThreads;  // after the cap at the number of cells
  double confounderProbability;
  bool verbose;
  const SamplerFunctions* sampler;
  const AnalysisHost* host;
  AnalysisStop* stop;
  // The outcome fit runs at most this many iterations per call, so that a run
  // sees a stop soon (see runCells).
  std::uint32_t maxIterationsPerPiece;
  AnalysisProgress* progress;
  OutcomeKind outcome;
  double outcomeLeafPriorK;
  double outcomeTreePriorPower;
  double outcomeTreatmentSplitWeight;
};

// On R's thread: whether the user has asked to stop, by Ctrl-C or through the
// progress hook's answer.
bool userAskedToStop(const AnalysisSettings& settings);

struct AnalysisData {
  const double* y;
  const double* z;
  const double* x;  // null when numPredictors is 0
  std::uint32_t numObservations;
  std::uint32_t numPredictors;
  const double* x_test;  // laid out like predictorsAndTreatment; null when empty
  std::uint32_t numTestObservations;
  // The observations the estimand covers (see estimand.h): the j-th is the
  // observation of test row j.
  const std::uint32_t* covered;
  std::uint32_t numCovered;
  double* augmentedDesign;               // [1, x, z]
  const double* predictorsAndTreatment;  // [x, z]: column 1 of augmentedDesign
  std::uint32_t numPredictorsAndTreatment;
  // Binary outcome: the probit of its mean, a constant offset of the fit and
  // of its test fits, so that the trees start from the outcome's base rate
  // rather than from one half.
  double outcomeCentre;
  // The covered observations' weights (see AnalysisArguments); null when
  // they are their case weights, or equal.
  const double* coveredWeights;
  // Each observation's case weight (see AnalysisArguments); null when all are 1.
  const double* caseWeights;
};

// A cell as a run samples it.
struct GridCell {
  double zetaY;
  double zetaZ;
  std::uint32_t outputIndex;  // its block in the run's outputs
  std::uint32_t cellNumber;   // its position among all the analysis' cells, for messages
};

struct GeneratorDeleter {
  void operator()(ext_rng_t* rng) const { ext_rng_destroy(rng); }
};
using GeneratorOwner = std::unique_ptr<ext_rng_t, GeneratorDeleter>;

// What one run owns while it samples: its generator, the confounder's current
// draw and its treatment model's scratch, which carry over from cell to cell
// of the run.
class ThreadState {
 public:
  ThreadState(const AnalysisSettings& settings, const AnalysisData& data, GeneratorOwner generator);
  ~ThreadState();
  ThreadState(const ThreadState&) = delete;
  ThreadState& operator=(const ThreadState&) = delete;

  // What the outcome fit is given of U: its response y - zetaY * U, or, for a
  // binary outcome, its offset outcomeCentre + zetaY * U (with case weights
  // y or the centre, see adjustOutcome).
  std::vector<double> adjustedResponse;
  std::vector<double> confounderProbabilities;  // P(U_i = 1 | everything else)
  // U, each 0.0 or 1.0; with case weights, the share of a row's copies
  // with U = 1 (see drawConfounder).
  std::vector<double> confounder;
  // With case weights: the offset of each row's copies with U = 1 and their
  // weight (see adjustOutcome); empty otherwise.
  std::vector<double> copyOffsets;
  std::vector<double> copiesWithConfounder;
  const TreatmentModel* treatmentModel;
  void* treatmentScratch = nullptr;
  std::vector<double> treatmentBuffer0;  // zetaZ * U, then P(Z = z_i | x_i, U = 0)
  std::vector<double> treatmentBuffer1;  // P(Z = z_i | x_i, U = 1)
  GeneratorOwner rng;
  // Binary outcome: the U of each kept draw of the current piece, n per draw,
  // which the counterfactual arm's probabilities need.
  std::vector<double> keptConfounder;
  // The covered observations' weights in each kept draw of the current piece,
  // numCovered per draw, when they are not all equal (weighsCovered).
  std::vector<double> estimandWeights;
};

// A cell by its coordinates, as messages name it.
struct CellCoordinates {
  double zetaY;
  double zetaZ;
};

// One warning text of the treatment model and the cells it was given in, in
// the order they first gave it.
struct TreatmentWarning {
  std::string text;
  std::vector<CellCoordinates> cells;
};

// One chain: a sequence of neighbouring cells sampled by one outcome fit on
// one thread. A cell's numSims draws go to sensitivityCoefficients at
// outputIndex * numSims, and the two arms' mean predictions to the same place
// of treatedMeans and controlMeans; their standard deviation goes to element
// outputIndex of sensitivityStandardErrors. Outputs that are null are not
// wanted.
struct CellRun {
  const GridCell* cells;
  std::uint32_t numCells;
  std::uint32_t totalNumCells;
  std::uint32_t numSims;
  const AnalysisSettings* settings;
  const AnalysisData* data;
  // Made on R's thread before the runs start; the run's state takes it.
  GeneratorOwner generator;
  // The population's estimand: the stream of its bootstrap weights; else null.
  GeneratorOwner bootstrapGenerator;
  double* sensitivityCoefficients;
  double* sensitivityStandardErrors;
  double* treatedMeans;
  double* controlMeans;
  // What the run reported; read on R's thread once the run has finished.
  CollectedMessages messages;
  bool failed = false;
  bool stoppedAnalysis = false;  // its failure was the first to stop the analysis
  // The cell being sampled, and whether the failure came from the treatment
  // model in it.
  const GridCell* currentCell = nullptr;
  bool failedInTreatmentModel = false;
  CellCoordinates failedCell{0.0, 0.0};
  std::vector<TreatmentWarning> treatmentWarnings;
  const ChainPlan* chain = nullptr;
};

// Handed to the outcome sampler's callback; lives as long as the run's fit.
struct IterationContext {
  const AnalysisSettings* settings;
  const AnalysisData* data;
  ThreadState* threadState;
  double zetaY;
  double zetaZ;
  CellRun* run;
  // An error of the callback, kept until the fit returns: nothing may be
  // thrown through the outside sampler.
  std::exception_ptr failure;
  bool failureInTreatmentModel = false;
  // The burn-in of the sampler call under way and the fit's thinning, which
  // tell the kept iterations.
  std::uint32_t pieceBurnIn = 0;
  std::uint32_t fitThinning = 1;
};

// The cell sampler. runCells is the pool's task: it never lets an error
// escape, but records it in the run and stops the analysis. The outside
// sampler gives its callback no way to end a fit early, so every fit runs in
// pieces of at most maxIterationsPerPiece iterations, and a run that is to stop
// does so between two pieces; within a piece the callback just does nothing
// more. Pieces change nothing in the draws: the fit's iterations and the
// random numbers they take are the same however they are grouped.
void runCells(void* run);
// A chain's generator: its own L'Ecuyer-CMRG stream, drawing normals as R
// would from that state.
ext_rng_t* createChainGenerator(const ChainPlan& chain);
// U from its full conditional. With case weights each of a row's copies has
// its own U, drawn from the same conditional, and the row holds their share
// with U = 1: a row of whole weight w the binomial count of w copies over w;
// one of weight w = m + f, 0 < f < 1, that of m whole copies and one of
// weight f; a row of weight at most 1 one U.
void drawConfounder(ThreadState& state, const double* caseWeights, std::uint32_t numObservations);
// The weight of a row's copies with U = 1, each with the given probability:
// a binomial count of its whole copies plus its fractional copy's weight when
// that has U = 1 (a row of weight at most 1 is one copy).
double drawConfoundedCopies(ext_rng_t* rng, double weight, double probability);
// The residual sd of the least-squares fit of the response on [1, x, z], each
// observation counted as its case weight many.
double estimateResidualSd(const AnalysisData& data, const double* adjustedResponse);
// Whether the estimand's draws weigh the covered observations unequally: by
// their own or their case weights, or by the population's bootstrap.
bool weighsCovered(const CellRun& run);
// Each of numSamples draws' weights of the covered observations, summing to 1,
// into weights (numCovered per draw): their own weights, times, for the
// population's estimand, the Bayesian bootstrap's draws from bootstrap (null
// for the sample's): Exp(1) for an observation that counts once, Gamma(w, 1)
// / w for one of case weight w, the sum of its w copies' Exp(1) draws
// (normalized, Exp(1) draws are the Dirichlet(1, ..., 1) of the bootstrap).
void drawEstimandWeights(const AnalysisData& data, ext_rng_t* bootstrap, std::uint32_t numSamples,
                         double* weights);
// P(U = 1 | everything else) of every observation, into the thread's
// confounderProbabilities, for either outcome.
void computeConfounderProbabilities(const IterationContext& context, const double* trainingFits,
                                    double sigma);
// U's full conditional for a continuous outcome: P(U = 1) of every
// observation from its residual y - fits with U = 0, the outcome's sigma, the
// prior theta and the treatment model's probabilities p0 and p1 of the
// observed treatment with U = 0 and U = 1.
void computeNormalConfounderProbabilities(const double* y, const double* fits,
                                          std::uint32_t numObservations, double zetaY, double sigma,
                                          double theta, const double* p0, const double* p1,
                                          double* probabilities);
// For every kept draw, the mean over the covered observations of the
// treated arm's prediction minus the control arm's (each observation's own
// arm from the training fits, the other from the test fits); treatedMeans and
// controlMeans, when not null, get the two arms' means themselves. weights,
// when not null, holds each draw's weights of the covered observations
// (numCovered per draw, summing to 1) for a weighted mean.
void computeEstimandDraws(std::uint32_t numSims, const AnalysisData& data,
                          const double* trainingFits, const double* testFits, const double* weights,
                          double* draws, double* treatedMeans, double* controlMeans);

// A grid as the chain engine samples it: its cells, in output order, and one
// chain per thread, each a contiguous stretch of the traversal, drawing from
// the host's generator and writing its cells' draws to their own blocks of
// the grid's outputs.
struct GridChains {
  std::vector<double> cellZetaY;
  std::vector<double> cellZetaZ;
  std::vector<std::uint32_t> path;
  std::vector<ChainPlan> plans;
  ChainArguments arguments() const;
};

GridChains buildGridChains(const AnalysisArguments& arguments);

// The grid's cells in traversal order, as output indices i + j * numZetaY:
// row by row, each row in the direction opposite to the previous one, so that
// consecutive cells are neighbours.
std::vector<std::uint32_t> buildSerpentinePath(std::uint32_t numZetaY, std::uint32_t numZetaZ);

}  // namespace norvel

#endif
