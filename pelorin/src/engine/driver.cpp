// The chain engine behind both entry points: its chains spread over threads,
// the longest first, and the hand-over of everything the runs reported to R's
// thread. The grid's entry point samples its grid as chains (see grid.cpp).

#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <ext_errors.h>
#include <ext_linalg.h>
#include <ext_messages.h>
#include <ext_mt.h>
#include <norvel_engine.h>

#include "engine/analysis.h"
#include "engine/binary_outcome.h"
#include "engine/estimand.h"

namespace norvel {
namespace {

struct PoolDeleter {
  void operator()(ext_mt_manager_t* pool) const { ext_mt_destroy(pool); }
};
using PoolOwner = std::unique_ptr<ext_mt_manager_t, PoolDeleter>;

PoolOwner createPool(std::uint32_t numThreads) {
  ext_mt_manager_t* pool = nullptr;
  const int status = ext_mt_create(&pool, numThreads);
  if (status != 0 || pool == nullptr) {
    ext_throwError("cannot start %u threads for the sensitivity analysis (%s)", numThreads,
                   ext_describeError(status));
  }
  return PoolOwner(pool);
}

double secondsSince(const timeval& start) {
  timeval end;
  gettimeofday(&end, nullptr);
  return (static_cast<double>(end.tv_sec - start.tv_sec) * 1000000.0 +
          static_cast<double>(end.tv_usec - start.tv_usec)) /
         1000000.0;
}

// [1, x, z], column-major.
std::vector<double> buildAugmentedDesign(const AnalysisArguments& arguments) {
  const std::size_t n = arguments.numObservations;
  const std::size_t p = arguments.numPredictors;
  std::vector<double> design(n * (p + 2));
  ext_setVectorToConstant(design.data(), arguments.numObservations, 1.0);
  if (p > 0) std::copy(arguments.x, arguments.x + n * p, design.begin() + n);
  std::copy(arguments.z, arguments.z + n, design.begin() + n * (p + 1));
  return design;
}

std::uint32_t outcomeIterationsPerPiece(const AnalysisArguments& arguments) {
  if (arguments.maxIterationsPerPiece > 0) return arguments.maxIterationsPerPiece;
  return iterationsPerPiece(arguments.numObservations, numOutcomeTrees);
}

// The pool's info function, called about once a second on R's thread while
// the runs go on: a Ctrl-C stops them at their next iteration, and the
// progress hook hears how many cells are done.
void watchRuns(void** runs, std::uint32_t) {
  const AnalysisSettings& settings = *static_cast<CellRun*>(runs[0])->settings;
  AnalysisStop& stop = *settings.stop;
  if (!stop.isRequested() && userAskedToStop(settings) && stop.request()) {
    stop.interrupted = true;
  }
  if (settings.progress != nullptr) reportProgress(*settings.progress, false);
}

void printRunConsoles(const AnalysisHost& host, std::vector<CellRun>& runs) {
  for (CellRun& run : runs) {
    if (run.messages.console.empty()) continue;
    host.printConsole(run.messages.console.c_str());
    run.messages.console.clear();
  }
}

AnalysisSettings makeSettings(const AnalysisArguments& arguments, AnalysisStop& stop,
                              std::uint32_t numThreads, AnalysisProgress* progress) {
  return AnalysisSettings{arguments.estimand,
                          arguments.treatmentModel,
                          arguments.numSims,
                          arguments.numInitialBurnIn,
                          arguments.numCellBurnIn,
                          arguments.numThin,
                          numThreads,
                          arguments.confounderProbability,
                          arguments.verbose,
                          arguments.sampler,
                          arguments.host,
                          &stop,
                          outcomeIterationsPerPiece(arguments),
                          progress,
                          arguments.outcome,
                          arguments.outcomeLeafPriorK,
                          arguments.outcomeTreePriorPower,
                          arguments.outcomeTreatmentSplitWeight};
}

AnalysisData makeData(const AnalysisArguments& arguments, std::vector<double>& augmentedDesign,
                      const std::vector<std::uint32_t>& covered) {
  return AnalysisData{
      arguments.y,
      arguments.z,
      arguments.x,
      arguments.numObservations,
      arguments.numPredictors,
      arguments.x_test,
      arguments.numTestObservations,
      covered.data(),
      static_cast<std::uint32_t>(covered.size()),
      augmentedDesign.data(),
      augmentedDesign.data() + arguments.numObservations,
      arguments.numPredictors + 1,
      arguments.outcome == OutcomeKind::binary
          ? binaryOutcomeCentre(arguments.y, arguments.caseWeights, arguments.numObservations)
          : 0.0,
      arguments.coveredWeights,
      arguments.caseWeights};
}

// Runs every run, in order, on R's thread when numThreads is 1 and otherwise
// on a pool, each run on the thread that has been idle longest. Returns the
// seconds the runs took.
double executeRuns(const AnalysisHost& host, std::vector<CellRun>& runs, std::uint32_t numThreads) {
  timeval start;
  if (numThreads <= 1) {
    gettimeofday(&start, nullptr);
    for (CellRun& run : runs) {
      runCells(&run);
      if (run.settings->stop->isRequested()) break;
    }
    return secondsSince(start);
  }
  PoolOwner pool = createPool(numThreads);
  std::vector<void*> tasks;
  for (CellRun& run : runs) tasks.push_back(&run);
  gettimeofday(&start, nullptr);
  const int status = ext_mt_runTasksWithInfo(
      pool.get(), runCells, tasks.data(), static_cast<std::uint32_t>(tasks.size()), 1, watchRuns);
  const double elapsed = secondsSince(start);
  printRunConsoles(host, runs);
  if (status != 0) {
    ext_throwError("the worker threads could not run the sensitivity analysis (%s)",
                   ext_describeError(status));
  }
  return elapsed;
}

void printRunningTime(const AnalysisArguments& arguments, const AnalysisStop& stop,
                      double elapsed) {
  if (!arguments.verbose || stop.isRequested()) return;
  char line[64];
  std::snprintf(line, sizeof line, "running time (seconds): %f\n", elapsed);
  arguments.host->printConsole(line);
}

// What a chain costs in outcome iterations, to start the longest first.
double chainCost(const AnalysisArguments& arguments, const ChainPlan& chain) {
  if (chain.numCells == 0) return 0.0;
  const double perCell = static_cast<double>(chain.numSims) * std::max(arguments.numThin, 1u) +
                         arguments.numCellBurnIn;
  return static_cast<double>(arguments.numInitialBurnIn) - arguments.numCellBurnIn +
         chain.numCells * perCell;
}

// A chain's generator, made on R's thread: the host's, or its own stream.
ext_rng_t* createGenerator(const AnalysisSettings& settings, const ChainPlan& chain) {
  if (!chain.drawsFromHost) return createChainGenerator(chain);
  // On one thread the chains run on R's thread and draw from R's own
  // generator; otherwise each gets its own copy of R's current state.
  ext_rng_t* generator = settings.host->createGenerator(settings.numThreads <= 1);
  if (generator == nullptr) {
    ext_throwError(
        "cannot create a random-number generator for the analysis: R's random-number kind "
        "(.Random.seed) is not supported");
  }
  return generator;
}

// The stream of a chain's bootstrap weights, which draws only uniforms.
ext_rng_t* createBootstrapGenerator(const ChainPlan& chain) {
  ext_rng_t* rng = ext_rng_create(EXT_RNG_ALGORITHM_LECUYER_CMRG, chain.bootstrapState);
  if (rng == nullptr) throw std::bad_alloc();
  return rng;
}

// The progress counts a cell done once all its chains' visits are done, of
// the cells that any chain visits.
void countCellVisits(const ChainArguments& chainArguments, AnalysisProgress& progress) {
  progress.visitsLeft = std::make_unique<std::atomic<std::uint32_t>[]>(chainArguments.numCells);
  progress.totalCells = 0;
  for (std::uint32_t k = 0; k < chainArguments.numChains; ++k) {
    const ChainPlan& chain = chainArguments.chains[k];
    for (std::uint32_t c = 0; c < chain.numCells; ++c) {
      if (progress.visitsLeft[chain.cells[c]]++ == 0) ++progress.totalCells;
    }
  }
}

// Samples every chain with cells, the longest first, and returns the seconds
// the sampling took; what the runs reported is left in runs.
double sampleChains(const AnalysisArguments& arguments, const ChainArguments& chainArguments,
                    AnalysisStop& stop, AnalysisProgress& progress, std::vector<CellRun>& runs) {
  // Chains without cells have nothing to run.
  std::vector<std::uint32_t> order;
  std::uint32_t totalCells = 0;
  for (std::uint32_t k = 0; k < chainArguments.numChains; ++k) {
    if (chainArguments.chains[k].numCells == 0) continue;
    order.push_back(k);
    totalCells += chainArguments.chains[k].numCells;
  }
  if (order.empty()) return 0.0;
  countCellVisits(chainArguments, progress);
  // The longest chains first: the pool hands each next one to the first
  // thread that comes free, so the shortest fill in at the end. Only which
  // thread runs a chain depends on this, never its draws.
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return chainCost(arguments, chainArguments.chains[a]) >
           chainCost(arguments, chainArguments.chains[b]);
  });

  const std::uint32_t numChains = static_cast<std::uint32_t>(order.size());
  const std::uint32_t numThreads = std::min(std::max(arguments.numThreads, 1u), numChains);
  const AnalysisSettings settings = makeSettings(arguments, stop, numThreads, &progress);
  std::vector<double> augmentedDesign = buildAugmentedDesign(arguments);
  const std::vector<std::uint32_t> covered =
      coveredObservations(arguments.estimand, arguments.z, arguments.numObservations);
  const AnalysisData data = makeData(arguments, augmentedDesign, covered);

  // Each chain's cells in its order; a cell's output block is its position in
  // the chain, or its own index when the chains share outputs by cell. The
  // cell numbers count through all chains, for verbose output.
  std::vector<std::vector<GridCell>> chainCells(numChains);
  std::uint32_t cellNumber = 0;
  for (std::uint32_t r = 0; r < numChains; ++r) {
    const ChainPlan& chain = chainArguments.chains[order[r]];
    for (std::uint32_t c = 0; c < chain.numCells; ++c) {
      const std::uint32_t cell = chain.cells[c];
      chainCells[r].push_back(GridCell{chainArguments.cellZetaY[cell],
                                       chainArguments.cellZetaZ[cell],
                                       chain.outputsByCell ? cell : c, cellNumber++});
    }
  }

  // Every generator is made here, on R's thread, before any run starts.
  runs.reserve(numChains);
  for (std::uint32_t r = 0; r < numChains; ++r) {
    const ChainPlan& chain = chainArguments.chains[order[r]];
    CellRun run{};
    run.cells = chainCells[r].data();
    run.numCells = chain.numCells;
    run.totalNumCells = totalCells;
    run.numSims = chain.numSims;
    run.settings = &settings;
    run.data = &data;
    run.sensitivityCoefficients = chain.estimates;
    run.sensitivityStandardErrors = chain.standardDeviations;
    run.treatedMeans = chain.treatedMeans;
    run.controlMeans = chain.controlMeans;
    run.chain = &chain;
    runs.push_back(std::move(run));
    runs.back().generator.reset(createGenerator(settings, chain));
    if (chain.bootstrap) runs.back().bootstrapGenerator.reset(createBootstrapGenerator(chain));
  }
  const double elapsed = executeRuns(*arguments.host, runs, numThreads);
  if (!stop.isRequested()) reportProgress(progress, true);
  return elapsed;
}

// A copy of text in the C library's memory, or null for an empty text.
char* copyText(const char* text, std::size_t length) {
  if (length == 0) return nullptr;
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

char* copyText(const std::string& text) {
  return copyText(text.c_str(), text.size());
}
char* copyText(const char* text) {
  return copyText(text, std::strlen(text));
}

// The cells are listed up to this many; the rest are counted.
constexpr std::size_t maxCellsNamed = 10;

// One line per warning text of all runs, with the cells it was given in, so
// that a warning given at every iteration of many cells reaches R once. Each
// cell is named once, though several chains sample it.
std::string describeTreatmentWarnings(const std::vector<CellRun>& runs) {
  std::vector<TreatmentWarning> merged;
  for (const CellRun& run : runs) {
    for (const TreatmentWarning& warning : run.treatmentWarnings) {
      auto known = std::find_if(merged.begin(), merged.end(),
                                [&](const TreatmentWarning& w) { return w.text == warning.text; });
      if (known == merged.end()) {
        merged.push_back(TreatmentWarning{warning.text, {}});
        known = merged.end() - 1;
      }
      for (const CellCoordinates& cell : warning.cells) {
        const bool named =
            std::any_of(known->cells.begin(), known->cells.end(), [&](const CellCoordinates& c) {
              return c.zetaY == cell.zetaY && c.zetaZ == cell.zetaZ;
            });
        if (!named) known->cells.push_back(cell);
      }
    }
  }
  std::string text;
  for (const TreatmentWarning& warning : merged) {
    const std::size_t numCells = warning.cells.size();
    text += warning.text;
    text += numCells == 1 ? " in the cell (zetaY, zetaZ) = " : " in the cells (zetaY, zetaZ) = ";
    for (std::size_t c = 0; c < numCells && c < maxCellsNamed; ++c) {
      char cell[64];
      std::snprintf(cell, sizeof cell, "%s(%g, %g)", c > 0 ? ", " : "", warning.cells[c].zetaY,
                    warning.cells[c].zetaZ);
      text += cell;
    }
    if (numCells > maxCellsNamed)
      text += " and " + std::to_string(numCells - maxCellsNamed) + " more";
    text += "\n";
  }
  return text;
}

AnalysisReport buildReport(CollectedMessages& driverMessages, std::vector<CellRun>& runs,
                           const AnalysisStop& stop) {
  const std::string* error = driverMessages.hasError ? &driverMessages.error : nullptr;
  const CellRun* failedRun = nullptr;
  for (CellRun& run : runs) {
    driverMessages.console += run.messages.console;
    driverMessages.warnings += run.messages.warnings;
    if (error == nullptr && run.stoppedAnalysis) {
      error = &run.messages.error;
      failedRun = &run;
    }
  }
  driverMessages.warnings += describeTreatmentWarnings(runs);
  AnalysisReport report{copyText(driverMessages.console),
                        copyText(driverMessages.warnings),
                        nullptr,
                        stop.interrupted,
                        false,
                        0.0,
                        0.0};
  if (!stop.interrupted && error != nullptr) {
    report.error = copyText(*error);
    if (report.error == nullptr) report.error = copyText("not enough memory to report an error\n");
    if (failedRun != nullptr && failedRun->failedInTreatmentModel) {
      report.treatmentModelFailed = true;
      report.failedZetaY = failedRun->failedCell.zetaY;
      report.failedZetaZ = failedRun->failedCell.zetaZ;
    }
  }
  return report;
}

// Runs sample(stop, progress, runs) with every message collected, and turns
// what it and the runs left into the report; no R error or exception gets out.
template <typename Sample>
AnalysisReport sampleAndReport(const ProgressHook& hook, Sample sample) noexcept {
  CollectedMessages driverMessages;
  AnalysisStop stop;
  AnalysisProgress progress;
  progress.hook = hook;
  std::vector<CellRun> runs;
  {
    ScopedMessageRedirect redirect(&driverMessages);
    try {
      sample(stop, progress, runs);
    } catch (const RedirectedError&) {
    } catch (const std::bad_alloc&) {
      if (!driverMessages.hasError) {
        driverMessages.hasError = true;
        driverMessages.error = "not enough memory for the sensitivity analysis\n";
      }
    }
  }
  try {
    return buildReport(driverMessages, runs, stop);
  } catch (const std::bad_alloc&) {
    return AnalysisReport{
        nullptr, nullptr, copyText("not enough memory to report on the analysis\n"), false, false,
        0.0,     0.0};
  }
}

}  // namespace

void reportProgress(AnalysisProgress& progress, bool finished) {
  if (progress.hook.report == nullptr) return;
  const auto now = std::chrono::steady_clock::now();
  if (!finished && now - progress.lastReport < std::chrono::seconds(1)) return;
  progress.lastReport = now;
  const double elapsed = std::chrono::duration<double>(now - progress.start).count();
  const bool stop =
      progress.hook.report(progress.hook.data, progress.cellsDone.load(std::memory_order_relaxed),
                           progress.totalCells, elapsed, finished);
  if (stop && !finished) progress.stopAsked = true;
}

bool userAskedToStop(const AnalysisSettings& settings) {
  if (settings.progress != nullptr && settings.progress->stopAsked) return true;
  return settings.host->userInterruptPending();
}

AnalysisReport fitSensitivityAnalysis(const AnalysisArguments& arguments) noexcept {
  GridChains grid;
  return sampleAndReport(
      ProgressHook{nullptr, nullptr},
      [&](AnalysisStop& stop, AnalysisProgress& progress, std::vector<CellRun>& runs) {
        grid = buildGridChains(arguments);
        const double elapsed = sampleChains(arguments, grid.arguments(), stop, progress, runs);
        // Only the grid prints its running time, in seconds; the chains' caller
        // reports it itself, as a readable duration.
        if (!grid.plans.empty()) printRunningTime(arguments, stop, elapsed);
      });
}

AnalysisReport fitSensitivityChains(const AnalysisArguments& arguments,
                                    const ChainArguments& chains) noexcept {
  return sampleAndReport(chains.progress, [&](AnalysisStop& stop, AnalysisProgress& progress,
                                              std::vector<CellRun>& runs) {
    sampleChains(arguments, chains, stop, progress, runs);
  });
}

}  // namespace norvel
