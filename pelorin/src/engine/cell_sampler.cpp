// The Gibbs sampler of one chain of cells: at every iteration of the
// outcome's BART fit, refit the treatment model with offset zetaZ * U, draw U
// from its full conditional and hand the fit the response y - zetaY * U.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <new>
#include <string>

#include <Rmath.h>

#include <ext_linalg.h>
#include <ext_messages.h>
#include <ext_stats.h>

#include "bart/bart_fit.h"
#include "engine/analysis.h"
#include "engine/binary_outcome.h"
#include "glm/lanes.h"
#include "glm/vector_math.h"

namespace norvel {
namespace {

// Thrown from the sampler's callback to end a run because the analysis stops;
// whoever stopped it has already recorded why.
struct RunStopped {};

// The outcome fit sees U through its response y - zetaY * U, or, for a binary
// outcome, through its offset outcomeCentre + zetaY * U; either is kept in
// adjustedResponse. With case weights the fit keeps y, or the centre, for a
// row's copies with U = 0, and its copies with U = 1 take zetaY (binary:
// centre + zetaY) as their copy offset.
void adjustOutcome(ThreadState& state, const AnalysisData& data, OutcomeKind outcome,
                   double zetaY) {
  const std::uint32_t n = data.numObservations;
  const bool binary = outcome == OutcomeKind::binary;
  if (data.caseWeights != nullptr) {
    if (binary)
      ext_setVectorToConstant(state.adjustedResponse.data(), n, data.outcomeCentre);
    else
      std::copy(data.y, data.y + n, state.adjustedResponse.begin());
    ext_setVectorToConstant(state.copyOffsets.data(), n,
                            binary ? data.outcomeCentre + zetaY : zetaY);
    // Whole weights count whole copies, which the share times the weight
    // may miss by a rounding.
    for (std::uint32_t i = 0; i < n; ++i) {
      const double weight = data.caseWeights[i], copies = state.confounder[i] * weight;
      state.copiesWithConfounder[i] = weight == std::floor(weight) ? std::round(copies) : copies;
    }
  } else if (binary) {
    ext_setVectorToConstant(state.adjustedResponse.data(), n, data.outcomeCentre);
    ext_addVectorsInPlace(state.confounder.data(), n, zetaY, state.adjustedResponse.data());
  } else {
    ext_addVectors(state.confounder.data(), n, -zetaY, data.y, state.adjustedResponse.data());
  }
}

void handOutcomeToFit(const AnalysisSettings& settings, const AnalysisData& data, SamplerFit* fit,
                      ThreadState& state) {
  const SamplerFunctions& sampler = *settings.sampler;
  if (settings.outcome == OutcomeKind::binary)
    sampler.setOffset(fit, state.adjustedResponse.data());
  else
    sampler.setResponse(fit, state.adjustedResponse.data());
  if (data.caseWeights != nullptr)
    sampler.setCopyOffsets(fit, state.copyOffsets.data(), state.copiesWithConfounder.data());
}

// The same for the run's own fit, at the start of a cell.
void handOutcomeToFit(OutcomeKind outcome, const AnalysisData& data, BARTFit& fit,
                      ThreadState& state) {
  if (outcome == OutcomeKind::binary)
    fit.setOffset(state.adjustedResponse.data());
  else
    fit.setResponse(state.adjustedResponse.data());
  if (data.caseWeights != nullptr)
    fit.setCopyOffsets(state.copyOffsets.data(), state.copiesWithConfounder.data());
}

// The sampler keeps the last iteration of every thinning block after the
// burn-in; the U in effect there is the one that draw's training fits hold.
void recordKeptConfounder(IterationContext& context, std::uint32_t iteration) {
  const std::uint32_t burnIn = context.pieceBurnIn;
  const std::uint32_t thinning = context.fitThinning;
  if (iteration < burnIn || (iteration - burnIn + 1) % thinning != 0) return;
  ThreadState& state = *context.threadState;
  const std::size_t n = context.data->numObservations;
  const std::size_t start = static_cast<std::size_t>((iteration - burnIn) / thinning) * n;
  if (start + n > state.keptConfounder.size()) return;
  std::copy(state.confounder.begin(), state.confounder.end(), state.keptConfounder.begin() + start);
}

void setTreatmentOffset(ThreadState& state, std::uint32_t numObservations, double zetaZ) {
  ext_scalarMultiplyVector(state.confounder.data(), numObservations, zetaZ,
                           state.treatmentBuffer0.data());
}

// Text that runs on R's thread collected (the treatment models' messages) goes
// out before the progress line that follows it.
void printCollectedConsole(const AnalysisHost& host, CollectedMessages& messages) {
  if (messages.console.empty()) return;
  host.printConsole(messages.console.c_str());
  messages.console.clear();
}

// Marks the run as failed; the first failure of the analysis stops it.
void noteFailure(CellRun& run) {
  if (run.failed) return;
  run.failed = true;
  if (run.settings->stop->request()) run.stoppedAnalysis = true;
}

// True when the analysis is to stop. On R's thread (a one-thread analysis)
// this is also where Ctrl-C is noticed.
bool analysisStops(const AnalysisSettings& settings) {
  AnalysisStop& stop = *settings.stop;
  // On R's thread the progress hook hears about once a second from here as
  // well, since one cell can take longer; it may ask for a stop.
  if (settings.numThreads <= 1 && settings.progress != nullptr)
    reportProgress(*settings.progress, false);
  if (settings.numThreads <= 1 && !stop.isRequested() && userAskedToStop(settings) &&
      stop.request()) {
    stop.interrupted = true;
  }
  return stop.isRequested();
}

// Runs one call of the treatment model, marking the context when it fails so
// that the error can name the model and the cell.
template <class Call>
void callTreatmentModel(IterationContext& context, Call call) {
  try {
    call();
  } catch (...) {
    context.failureInTreatmentModel = true;
    throw;
  }
}

bool probeAnalysisStop(void* settings) {
  return analysisStops(*static_cast<const AnalysisSettings*>(settings));
}

// With case weights the treatment model learns which copies of each row have
// U = 1, as the outcome fit's copy offsets say.
void tellConfoundedCopies(const IterationContext& context) {
  const TreatmentModel& model = *context.settings->treatmentModel;
  if (context.data->caseWeights == nullptr || model.setConfoundedCopies == nullptr) return;
  ThreadState& state = *context.threadState;
  model.setConfoundedCopies(&model, state.treatmentScratch, context.zetaZ,
                            state.copiesWithConfounder.data());
}

template <bool withLatentStep>
void updateConfounder(IterationContext& context, SamplerFit* fit, const double* trainingFits,
                      double sigma) {
  const AnalysisSettings& settings = *context.settings;
  const AnalysisData& data = *context.data;
  ThreadState& state = *context.threadState;
  const TreatmentModel& model = *settings.treatmentModel;
  const std::uint32_t n = data.numObservations;

  setTreatmentOffset(state, n, context.zetaZ);
  tellConfoundedCopies(context);
  callTreatmentModel(
      context, [&] { model.fit(&model, state.treatmentScratch, state.treatmentBuffer0.data()); });
  callTreatmentModel(context,
                     [&] { computeConfounderProbabilities(context, trainingFits, sigma); });
  drawConfounder(state, data.caseWeights, n);
  adjustOutcome(state, data, settings.outcome, context.zetaY);
  if (withLatentStep) {
    setTreatmentOffset(state, n, context.zetaZ);
    tellConfoundedCopies(context);
    callTreatmentModel(context, [&] {
      model.updateLatentVariables(&model, state.treatmentScratch, state.treatmentBuffer0.data());
    });
  }
  handOutcomeToFit(settings, data, fit, state);
}

// Moves the warnings the treatment model just gave (one per line) into the
// run's list, each with the cell, once per text and cell. Allocates only when
// there is a warning.
void attributeTreatmentWarnings(IterationContext& context) {
  std::string& collected = context.run->messages.warnings;
  if (collected.empty()) return;
  std::vector<TreatmentWarning>& warnings = context.run->treatmentWarnings;
  const CellCoordinates cell{context.zetaY, context.zetaZ};
  std::size_t begin = 0;
  while (begin < collected.size()) {
    std::size_t end = collected.find('\n', begin);
    if (end == std::string::npos) end = collected.size();
    const std::string text = collected.substr(begin, end - begin);
    begin = end + 1;
    if (text.empty()) continue;
    auto warning = std::find_if(warnings.begin(), warnings.end(),
                                [&](const TreatmentWarning& w) { return w.text == text; });
    if (warning == warnings.end()) {
      warnings.push_back(TreatmentWarning{text, {}});
      warning = warnings.end() - 1;
    }
    const bool known = std::any_of(
        warning->cells.begin(), warning->cells.end(),
        [&](const CellCoordinates& c) { return c.zetaY == cell.zetaY && c.zetaZ == cell.zetaZ; });
    if (!known) warning->cells.push_back(cell);
  }
  collected.clear();
}

// Called by the outcome fit after each of its iterations. Once the run has
// failed or the analysis stops, the piece ends after this iteration, so that
// Ctrl-C does not wait for a long piece; a treatment fit that noticed the
// stop has nothing to report.
template <bool withLatentStep>
void iterationCallback(void* contextPointer, SamplerFit* fit, std::uint32_t iteration,
                       const double* trainingFits, std::uint32_t, double sigma) noexcept {
  IterationContext& context = *static_cast<IterationContext*>(contextPointer);
  if (context.failure || analysisStops(*context.settings)) {
    const SamplerFunctions& sampler = *context.settings->sampler;
    if (sampler.stopSampler != nullptr) sampler.stopSampler(fit);
    return;
  }
  if (context.settings->outcome == OutcomeKind::binary) recordKeptConfounder(context, iteration);
  try {
    updateConfounder<withLatentStep>(context, fit, trainingFits, sigma);
  } catch (const TreatmentFitStopped&) {
  } catch (...) {
    context.failure = std::current_exception();
    noteFailure(*context.run);
  }
  try {
    attributeTreatmentWarnings(context);
  } catch (...) {
    // Out of memory for the list: the warnings stay unattributed.
  }
}

struct Piece {
  std::uint32_t numBurnIn;
  std::uint32_t numSamples;
};

// How a cell's iterations are cut into calls of the outcome fit, none much
// longer than maxIterationsPerPiece. When the thinning is longer than that,
// the fit itself keeps every iteration it is asked to keep, and the
// numThin - 1 iterations thinned out before each kept draw run as burn-in
// calls of their own: the same iterations in the same order, cut by
// iterations instead of by draws.
struct PieceSchedule {
  explicit PieceSchedule(const AnalysisSettings& settings)
      : maxIterations(settings.maxIterationsPerPiece),
        longThinning(settings.numThin > settings.maxIterationsPerPiece),
        fitThinning(longThinning ? 1 : std::max(settings.numThin, 1u)),
        skippedBeforeDraw(longThinning ? settings.numThin - 1 : 0) {}

  // The next call's share of the remaining iterations: the burn-in first,
  // then as many kept draws as fit (one at most with a long thinning).
  Piece next(std::uint32_t remainingBurnIn, std::uint32_t remainingSamples) const {
    const std::uint32_t numBurnIn = std::min(remainingBurnIn, maxIterations);
    const std::uint32_t room = maxIterations - numBurnIn;
    std::uint32_t numSamples = std::min(remainingSamples, room / fitThinning);
    if (longThinning) numSamples = std::min(numSamples, 1u);
    if (numBurnIn == 0 && numSamples == 0) numSamples = 1;
    return Piece{numBurnIn, numSamples};
  }

  std::uint32_t maxIterations;
  bool longThinning;
  std::uint32_t fitThinning;        // the fit's own thinning
  std::uint32_t skippedBeforeDraw;  // burn-in iterations added before each kept draw
};

// The draws of a piece: the estimand and the two arms' means, where wanted.
// A binary outcome's come from the arms' risks.
void storeEstimandDraws(CellRun& run, const IterationContext& context,
                        const SamplerResults& results, std::size_t offset,
                        std::uint32_t numSamples) {
  const AnalysisSettings& settings = *run.settings;
  const AnalysisData& data = *run.data;
  double* weights = nullptr;
  if (weighsCovered(run)) {
    weights = context.threadState->estimandWeights.data();
    drawEstimandWeights(data, run.bootstrapGenerator.get(), numSamples, weights);
  }
  double* draws = run.sensitivityCoefficients + offset;
  double* treatedMeans = run.treatedMeans != nullptr ? run.treatedMeans + offset : nullptr;
  double* controlMeans = run.controlMeans != nullptr ? run.controlMeans + offset : nullptr;
  if (settings.outcome == OutcomeKind::binary) {
    computeBinaryEstimandDraws(numSamples, data, results.trainingFits, results.testFits,
                               context.threadState->keptConfounder.data(), context.zetaY, weights,
                               draws, treatedMeans, controlMeans);
    return;
  }
  computeEstimandDraws(numSamples, data, results.trainingFits, results.testFits, weights, draws,
                       treatedMeans, controlMeans);
}

// Samples one cell: numBurnIn iterations, then the run's numSims kept draws
// whose estimands and arm means go to the cell's output block.
// A fresh fit starts with runSampler, with the counts of the cell's first
// piece in its control.
void sampleCell(CellRun& run, const GridCell& cell, BARTFit& fit, IterationContext& context,
                const PieceSchedule& schedule, std::uint32_t numBurnIn, bool freshFit) {
  const AnalysisSettings& settings = *run.settings;
  const std::uint32_t numSims = run.numSims;
  const std::size_t offset = static_cast<std::size_t>(cell.outputIndex) * numSims;
  double* draws = run.sensitivityCoefficients + offset;
  std::uint32_t remainingBurnIn = numBurnIn + schedule.skippedBeforeDraw;
  std::uint32_t numDrawn = 0;
  while (remainingBurnIn > 0 || numDrawn < numSims) {
    const Piece piece = schedule.next(remainingBurnIn, numSims - numDrawn);
    context.pieceBurnIn = piece.numBurnIn;
    // Grows once, to the longest piece of the run.
    std::vector<double>& kept = context.threadState->keptConfounder;
    const std::size_t keptSize =
        static_cast<std::size_t>(run.data->numObservations) * piece.numSamples;
    if (settings.outcome == OutcomeKind::binary && kept.size() < keptSize) kept.resize(keptSize);
    std::vector<double>& weights = context.threadState->estimandWeights;
    const std::size_t weightsSize =
        static_cast<std::size_t>(run.data->numCovered) * piece.numSamples;
    if (weighsCovered(run) && weights.size() < weightsSize) weights.resize(weightsSize);
    const SamplerResultsOwner results =
        freshFit ? fit.run() : fit.runForIterations(piece.numBurnIn, piece.numSamples);
    freshFit = false;
    if (context.failure) {
      if (context.failureInTreatmentModel) {
        run.failedInTreatmentModel = true;
        run.failedCell = CellCoordinates{cell.zetaY, cell.zetaZ};
      }
      std::rethrow_exception(context.failure);
    }
    // A stopped piece returns no results.
    if (settings.stop->isRequested()) throw RunStopped();
    if (results == nullptr) {
      ext_throwError("the BART sampler of the outcome failed: %s", fit.failure());
    }
    if (piece.numSamples > 0) {
      storeEstimandDraws(run, context, *results, offset + numDrawn, piece.numSamples);
    }
    remainingBurnIn -= piece.numBurnIn;
    numDrawn += piece.numSamples;
    if (piece.numSamples > 0 && numDrawn < numSims) {
      remainingBurnIn += schedule.skippedBeforeDraw;
    }
  }
  if (run.sensitivityStandardErrors != nullptr) {
    run.sensitivityStandardErrors[cell.outputIndex] =
        std::sqrt(ext_computeVariance(draws, numSims, nullptr));
  }
  if (settings.progress != nullptr && run.chain != nullptr) {
    settings.progress->countVisit(run.chain->cells[&cell - run.cells]);
  }
}

// On one thread the run is on R's thread, which reports here; on several the
// pool's info function does.
void reportCellDone(CellRun& run, const GridCell& cell) {
  const AnalysisSettings& settings = *run.settings;
  if (settings.numThreads > 1) return;
  if (settings.progress != nullptr) reportProgress(*settings.progress, false);
  if (!settings.verbose) return;
  printCollectedConsole(*settings.host, run.messages);
  char line[96];
  std::snprintf(line, sizeof line, "Completed cell %u of %u cells.\n", cell.cellNumber + 1,
                run.totalNumCells);
  settings.host->printConsole(line);
  settings.host->flushConsole();
}

void sampleCellsWith(CellRun& run, ThreadState& state) {
  const AnalysisSettings& settings = *run.settings;
  const AnalysisData& data = *run.data;
  const std::uint32_t n = data.numObservations;
  const GridCell& firstCell = run.cells[0];

  const bool binary = settings.outcome == OutcomeKind::binary;
  if (run.chain != nullptr && run.chain->initialConfounder != nullptr) {
    std::copy(run.chain->initialConfounder, run.chain->initialConfounder + n,
              state.confounder.begin());
  } else {
    drawConfounder(state, data.caseWeights, n);
  }
  adjustOutcome(state, data, settings.outcome, firstCell.zetaY);
  // The outcome fit takes its trees' scale and its residual variance prior
  // from the outcome itself, not from y - zetaY * U at the chain's start:
  // were they read from the starting U, every chain of a cell would sample a
  // posterior of its own, set by where it started and which cell it began
  // with. U reaches the fit through its response (or offsets) only, set
  // before the first run. A probit fit has no residual variance to place a
  // prior on.
  const double sigmaEstimate = binary ? 1.0 : estimateResidualSd(data, data.y);
  const std::vector<double> testOffset(binary ? data.numTestObservations : 0, data.outcomeCentre);

  IterationContext context{&settings, &data, &state, firstCell.zetaY, firstCell.zetaZ, &run, {}};
  const PieceSchedule schedule(settings);
  context.fitThinning = schedule.fitThinning;
  const Piece firstPiece =
      schedule.next(settings.numInitialBurnIn + schedule.skippedBeforeDraw, run.numSims);
  BARTFitSettings fitSettings{};
  fitSettings.isBinaryResponse = binary;
  fitSettings.numTrees = numOutcomeTrees;
  fitSettings.k = settings.outcomeLeafPriorK;
  fitSettings.treePriorPower = settings.outcomeTreePriorPower;
  fitSettings.lastPredictorSplitWeight = settings.outcomeTreatmentSplitWeight;  // z is last
  fitSettings.numSamples = firstPiece.numSamples;
  fitSettings.numBurnIn = firstPiece.numBurnIn;
  fitSettings.thinning = schedule.fitThinning;
  fitSettings.callback = settings.treatmentModel->hasLatentVariables ? iterationCallback<true>
                                                                     : iterationCallback<false>;
  fitSettings.callbackData = &context;
  const BARTFitData fitData{data.y,
                            data.predictorsAndTreatment,
                            n,
                            data.numPredictorsAndTreatment,
                            data.x_test,
                            data.numTestObservations,
                            sigmaEstimate,
                            binary ? state.adjustedResponse.data() : nullptr,
                            testOffset.empty() ? nullptr : testOffset.data(),
                            data.caseWeights};

  BARTFit fit(*settings.sampler, fitSettings, fitData, state.rng.get());
  handOutcomeToFit(settings.outcome, data, fit, state);
  sampleCell(run, firstCell, fit, context, schedule, settings.numInitialBurnIn, true);
  reportCellDone(run, firstCell);

  for (std::uint32_t c = 1; c < run.numCells; ++c) {
    const GridCell& cell = run.cells[c];
    context.zetaY = cell.zetaY;
    context.zetaZ = cell.zetaZ;
    adjustOutcome(state, data, settings.outcome, cell.zetaY);
    handOutcomeToFit(settings.outcome, data, fit, state);
    sampleCell(run, cell, fit, context, schedule, settings.numCellBurnIn, false);
    reportCellDone(run, cell);
  }
}

// A run builds its state where it runs and releases it when it ends, so that
// at most one state per thread is alive, whatever the number of chains.
void sampleCells(CellRun& run) {
  ThreadState state(*run.settings, *run.data, std::move(run.generator));
  sampleCellsWith(run, state);
}

void recordFailure(CellRun& run, const char* text) {
  if (!run.messages.hasError) {
    run.messages.hasError = true;
    run.messages.error = text;
  }
  noteFailure(run);
}

}  // namespace

ThreadState::ThreadState(const AnalysisSettings& settings, const AnalysisData& data,
                         GeneratorOwner generator)
    : adjustedResponse(data.numObservations),
      confounderProbabilities(data.numObservations, settings.confounderProbability),
      confounder(data.numObservations),
      treatmentModel(settings.treatmentModel),
      treatmentBuffer0(data.numObservations),
      treatmentBuffer1(data.numObservations),
      rng(std::move(generator)) {
  if (data.caseWeights != nullptr) {
    copyOffsets.resize(data.numObservations);
    copiesWithConfounder.resize(data.numObservations);
  }
  const bool intercept = treatmentModel->includesIntercept;
  const double* design = intercept ? data.augmentedDesign : data.predictorsAndTreatment;
  const std::uint32_t numColumns = intercept ? data.numPredictors + 1 : data.numPredictors;
  treatmentScratch =
      treatmentModel->createScratch(treatmentModel, rng.get(), design, data.numObservations,
                                    numColumns, data.z, data.caseWeights);
}

ThreadState::~ThreadState() {
  treatmentModel->destroyScratch(treatmentModel, treatmentScratch);
}

namespace {

// A missing probability fails the comparison and leaves U at 0.
double drawBernoulli(ext_rng_t* rng, double p) {
  return p > ext_rng_simulateContinuousUniform(rng) ? 1.0 : 0.0;
}

// Copies up to which a binomial draw tries each copy in turn: cheaper there
// than the logarithms of inversion.
constexpr double copiesDrawnOneByOne = 16.0;

// Of m copies, how many have U = 1, each with probability p: for many copies
// one uniform by inversion, the counts tried from the mode outwards, so that
// the search takes about a standard deviation's steps however many they are.
double drawBinomial(ext_rng_t* rng, double m, double p) {
  if (m <= copiesDrawnOneByOne) {
    double count = 0.0;
    for (double copy = 0.0; copy < m; ++copy) count += drawBernoulli(rng, p);
    return count;
  }
  double u = ext_rng_simulateContinuousUniform(rng);
  if (!(p > 0.0)) return 0.0;
  if (p >= 1.0) return m;
  const double q = 1.0 - p;
  const double mode = std::min(std::floor((m + 1.0) * p), m);
  double above = mode,
         aboveProbability =
             std::exp(Rf_lgammafn(m + 1.0) - Rf_lgammafn(mode + 1.0) - Rf_lgammafn(m - mode + 1.0) +
                      mode * std::log(p) + (m - mode) * std::log1p(-p));
  double below = mode, belowProbability = aboveProbability;
  u -= aboveProbability;
  while (u >= 0.0) {
    // Rounding can leave a sliver of u past the last count: the mode then.
    if ((above >= m || aboveProbability == 0.0) && (below <= 0.0 || belowProbability == 0.0))
      return mode;
    if (above < m) {
      aboveProbability *= (m - above) / (above + 1.0) * (p / q);
      above += 1.0;
      u -= aboveProbability;
      if (u < 0.0) return above;
    }
    if (below > 0.0) {
      belowProbability *= below / (m - below + 1.0) * (q / p);
      below -= 1.0;
      u -= belowProbability;
    }
    if (u < 0.0) return below;
  }
  return mode;
}

// One uniform per observation, in the stream's order, drawn as one vector
// into the confounder's own storage.
void drawUnweightedConfounder(ThreadState& state, std::uint32_t numObservations) {
  double* confounder = state.confounder.data();
  ext_rng_simulateContinuousUniforms(state.rng.get(), numObservations, confounder);
  const double* probabilities = state.confounderProbabilities.data();
  // A missing probability fails the comparison and leaves U at 0.
  std::uint32_t i = 0;
#ifdef PELORIN_GLM_LANES
  for (; i + glm::numLanes <= numObservations; i += glm::numLanes) {
    const glm::Lanes u = glm::loadLanes(confounder + i);
    glm::storeLanes(
        glm::loadLanes(probabilities + i) > u ? glm::broadcastLanes(1.0) : glm::broadcastLanes(0.0),
        confounder + i);
  }
#endif
  for (; i < numObservations; ++i) confounder[i] = probabilities[i] > confounder[i] ? 1.0 : 0.0;
}

}  // namespace

double drawConfoundedCopies(ext_rng_t* rng, double weight, double probability) {
  if (weight <= 1.0) return weight * drawBernoulli(rng, probability);
  const double whole = std::floor(weight), part = weight - whole;
  const double count = drawBinomial(rng, whole, probability);
  return part > 0.0 ? count + part * drawBernoulli(rng, probability) : count;
}

void drawConfounder(ThreadState& state, const double* caseWeights, std::uint32_t numObservations) {
  if (caseWeights == nullptr) {
    drawUnweightedConfounder(state, numObservations);
    return;
  }
  ext_rng_t* rng = state.rng.get();
  const double* probabilities = state.confounderProbabilities.data();
  for (std::uint32_t i = 0; i < numObservations; ++i) {
    if (caseWeights[i] == 0.0) {
      state.confounder[i] = drawBernoulli(rng, probabilities[i]);
    } else {
      const double weight = caseWeights[i];
      state.confounder[i] = drawConfoundedCopies(rng, weight, probabilities[i]) / weight;
    }
  }
}

namespace {

// estimateResidualSd with case weights: the least-squares fit of the rows
// scaled by the square roots of their weights, whose squared residuals are
// the weighted ones, over the weights' sum less the columns; the weighted
// spread where the rows of positive weight are too few for the fit.
double estimateWeightedResidualSd(const AnalysisData& data, const double* adjustedResponse) {
  const std::uint32_t n = data.numObservations;
  const std::uint32_t numColumns = data.numPredictors + 2;
  const double* weights = data.caseWeights;
  double total = 0.0, weightedSum = 0.0;
  std::uint32_t numWeighted = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    total += weights[i];
    weightedSum += weights[i] * adjustedResponse[i];
    if (weights[i] > 0.0) ++numWeighted;
  }
  if (numWeighted <= numColumns) {
    if (numWeighted < 2) return 1.0;
    const double mean = weightedSum / total;
    double squares = 0.0;
    for (std::uint32_t i = 0; i < n; ++i) {
      const double deviation = adjustedResponse[i] - mean;
      squares += weights[i] * deviation * deviation;
    }
    return std::sqrt(squares / std::max(total - 1.0, 1.0));
  }
  std::vector<double> scaledDesign(static_cast<std::size_t>(n) * numColumns);
  std::vector<double> scaledResponse(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const double root = std::sqrt(weights[i]);
    scaledResponse[i] = root * adjustedResponse[i];
    for (std::uint32_t c = 0; c < numColumns; ++c) {
      const std::size_t k = i + static_cast<std::size_t>(c) * n;
      scaledDesign[k] = root * data.augmentedDesign[k];
    }
  }
  std::vector<double> coefficients(numColumns);
  std::vector<double> residuals(n);
  const char* message = nullptr;
  const int rank = ext_findLeastSquaresFit(scaledResponse.data(), n, scaledDesign.data(),
                                           numColumns, coefficients.data(), residualSdRankTolerance,
                                           residuals.data(), &message);
  if (rank <= 0) {
    if (message == nullptr) message = rank < 0 ? "out of memory" : "no column to fit";
    ext_throwError("error estimating sigma: %s", message);
  }
  return std::sqrt(ext_sumSquaresOfVectorElements(residuals.data(), n) /
                   std::max(total - rank, 1.0));
}

}  // namespace

double estimateResidualSd(const AnalysisData& data, const double* adjustedResponse) {
  if (data.caseWeights != nullptr) return estimateWeightedResidualSd(data, adjustedResponse);
  const std::uint32_t n = data.numObservations;
  const std::uint32_t numColumns = data.numPredictors + 2;
  if (n <= numColumns) {
    // The least-squares fit would leave no residual degrees of freedom, so the
    // spread of the response itself is the estimate (1 for a single value).
    if (n < 2) return 1.0;
    return std::sqrt(ext_computeVariance(adjustedResponse, n, nullptr));
  }
  std::vector<double> coefficients(numColumns);
  std::vector<double> residuals(n);
  const char* message = nullptr;
  const int rank = ext_findLeastSquaresFit(adjustedResponse, n, data.augmentedDesign, numColumns,
                                           coefficients.data(), residualSdRankTolerance,
                                           residuals.data(), &message);
  if (rank <= 0) {
    if (message == nullptr) message = rank < 0 ? "out of memory" : "no column to fit";
    ext_throwError("error estimating sigma: %s", message);
  }
  return std::sqrt(ext_sumSquaresOfVectorElements(residuals.data(), n) / (n - numColumns));
}

void computeConfounderProbabilities(const IterationContext& context, const double* trainingFits,
                                    double sigma) {
  const AnalysisSettings& settings = *context.settings;
  const AnalysisData& data = *context.data;
  ThreadState& state = *context.threadState;
  const TreatmentModel& model = *settings.treatmentModel;
  double* p0 = state.treatmentBuffer0.data();
  double* p1 = state.treatmentBuffer1.data();
  model.getConditionalProbabilities(&model, state.treatmentScratch, context.zetaZ, p0, p1);

  const double theta = settings.confounderProbability;
  if (settings.outcome == OutcomeKind::binary) {
    // With case weights the fits hold the copies' centre, without zetaY U.
    const double* fitsConfounder = data.caseWeights == nullptr ? state.confounder.data() : nullptr;
    computeBinaryConfounderProbabilities(data.y, trainingFits, fitsConfounder, data.numObservations,
                                         context.zetaY, theta, p0, p1,
                                         state.confounderProbabilities.data());
    return;
  }
  computeNormalConfounderProbabilities(data.y, trainingFits, data.numObservations, context.zetaY,
                                       sigma, theta, p0, p1, state.confounderProbabilities.data());
}

// The log-odds of U = 1 are those of the prior and the treatment model plus
// the log ratio of the outcome's densities with U = 1 and U = 0,
// zetaY (r - zetaY / 2) / sigma^2 for the residual r of U = 0. As their
// logistic the probability cannot overflow, nor turn 0 / 0 where both
// densities underflow (a residual far beyond sigma), and it is exactly 0 or 1
// where a factor is. A log and a logistic per observation, over whole vectors.
void computeNormalConfounderProbabilities(const double* y, const double* fits,
                                          std::uint32_t numObservations, double zetaY, double sigma,
                                          double theta, const double* p0, const double* p1,
                                          double* probabilities) {
  const double priorOdds = theta / (1.0 - theta);
  glm::logarithmsOfRatios(priorOdds, p1, p0, numObservations, probabilities);
  const double slope = zetaY / (sigma * sigma), shift = 0.5 * zetaY;
  std::uint32_t i = 0;
#ifdef PELORIN_GLM_LANES
  for (; i + glm::numLanes <= numObservations; i += glm::numLanes) {
    const glm::Lanes residual = glm::loadLanes(y + i) - glm::loadLanes(fits + i) - shift;
    glm::storeLanes(glm::loadLanes(probabilities + i) + slope * residual, probabilities + i);
  }
#endif
  for (; i < numObservations; ++i) probabilities[i] += slope * (y[i] - fits[i] - shift);
  glm::logistics(probabilities, numObservations, probabilities);
}

void computeEstimandDraws(std::uint32_t numSims, const AnalysisData& data,
                          const double* trainingFits, const double* testFits, const double* weights,
                          double* draws, double* treatedMeans, double* controlMeans) {
  const std::uint32_t n = data.numObservations;
  const std::size_t testBlock = data.numTestObservations;
  for (std::uint32_t s = 0; s < numSims; ++s) {
    const double* fitted = trainingFits + static_cast<std::size_t>(s) * n;
    const double* counterfactual = testFits + s * testBlock;
    const double* w =
        weights != nullptr ? weights + static_cast<std::size_t>(s) * data.numCovered : nullptr;
    double difference = 0.0;
    double treated = 0.0;
    double control = 0.0;
    for (std::uint32_t j = 0; j < data.numCovered; ++j) {
      const std::uint32_t i = data.covered[j];
      const bool observedTreated = data.z[i] == 1.0;
      const double treatedFit = observedTreated ? fitted[i] : counterfactual[j];
      const double controlFit = observedTreated ? counterfactual[j] : fitted[i];
      const double weight = w != nullptr ? w[j] : 1.0;
      difference += weight * (treatedFit - controlFit);
      treated += weight * treatedFit;
      control += weight * controlFit;
    }
    const double total = w != nullptr ? 1.0 : data.numCovered;
    draws[s] = difference / total;
    if (treatedMeans != nullptr) treatedMeans[s] = treated / total;
    if (controlMeans != nullptr) controlMeans[s] = control / total;
  }
}

bool weighsCovered(const CellRun& run) {
  return run.bootstrapGenerator != nullptr || run.data->coveredWeights != nullptr ||
         run.data->caseWeights != nullptr;
}

void drawEstimandWeights(const AnalysisData& data, ext_rng_t* bootstrap, std::uint32_t numSamples,
                         double* weights) {
  for (std::uint32_t s = 0; s < numSamples; ++s) {
    double* w = weights + static_cast<std::size_t>(s) * data.numCovered;
    double total = 0.0;
    for (std::uint32_t j = 0; j < data.numCovered; ++j) {
      const double caseWeight =
          data.caseWeights != nullptr ? data.caseWeights[data.covered[j]] : 1.0;
      w[j] = data.coveredWeights != nullptr ? data.coveredWeights[j] : caseWeight;
      // An observation of case weight 0 has left the analysis.
      if (caseWeight == 0.0)
        w[j] = 0.0;
      else if (bootstrap != nullptr && caseWeight == 1.0)
        w[j] *= ext_rng_simulateExponential(bootstrap, 1.0);
      else if (bootstrap != nullptr)
        w[j] *= ext_rng_simulateGamma(bootstrap, caseWeight, 1.0) / caseWeight;
      total += w[j];
    }
    for (std::uint32_t j = 0; j < data.numCovered; ++j) w[j] /= total;
  }
}

ext_rng_t* createChainGenerator(const ChainPlan& chain) {
  ext_rng_t* rng = ext_rng_create(EXT_RNG_ALGORITHM_LECUYER_CMRG, chain.streamState);
  if (rng == nullptr) throw std::bad_alloc();
  if (ext_rng_setStandardNormalAlgorithm(rng, chain.standardNormalKind, nullptr) != 0) {
    ext_rng_destroy(rng);
    ext_throwError("a chain's standard-normal kind (%u) cannot be used", chain.standardNormalKind);
  }
  return rng;
}

void runCells(void* runPointer) {
  CellRun& run = *static_cast<CellRun*>(runPointer);
  {
    ScopedMessageRedirect redirect(&run.messages);
    ScopedStopProbe stopProbe(probeAnalysisStop, const_cast<AnalysisSettings*>(run.settings));
    try {
      sampleCells(run);
    } catch (const RedirectedError&) {
      noteFailure(run);
    } catch (const RunStopped&) {
    } catch (const std::bad_alloc&) {
      recordFailure(run, "not enough memory for the sensitivity analysis\n");
    } catch (...) {
      recordFailure(run, "the sensitivity analysis failed unexpectedly\n");
    }
  }
  if (run.settings->numThreads <= 1) printCollectedConsole(*run.settings->host, run.messages);
}

}  // namespace norvel
