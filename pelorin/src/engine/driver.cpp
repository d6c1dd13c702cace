// The grid of sensitivity cells, its split into one contiguous run per thread,
// and the hand-over of everything the runs reported to R's thread.

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <ext_errors.h>
#include <ext_linalg.h>
#include <ext_messages.h>
#include <ext_mt.h>
#include <norvel_engine.h>

#include "engine/analysis.h"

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
// the runs go on: a Ctrl-C stops them at their next iteration.
void stopOnUserInterrupt(void** runs, std::uint32_t) {
  const AnalysisSettings& settings = *static_cast<CellRun*>(runs[0])->settings;
  AnalysisStop& stop = *settings.stop;
  if (!stop.isRequested() && settings.host->userInterruptPending() && stop.request()) {
    stop.interrupted = true;
  }
}

void printRunConsoles(const AnalysisHost& host, std::vector<CellRun>& runs) {
  for (CellRun& run : runs) {
    if (run.messages.console.empty()) continue;
    host.printConsole(run.messages.console.c_str());
    run.messages.console.clear();
  }
}

void sampleGrid(const AnalysisArguments& arguments, AnalysisStop& stop,
                std::vector<CellRun>& runs) {
  const std::uint32_t numCells = arguments.numZetaY * arguments.numZetaZ;
  if (numCells == 0) return;

  // Zero threads means the calling thread, like one.
  const std::uint32_t numThreads = std::min(std::max(arguments.numThreads, 1u), numCells);
  const AnalysisSettings settings{arguments.estimand,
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
                                  outcomeIterationsPerPiece(arguments)};
  std::vector<double> augmentedDesign = buildAugmentedDesign(arguments);
  const AnalysisData data{arguments.y,
                          arguments.z,
                          arguments.x,
                          arguments.numObservations,
                          arguments.numPredictors,
                          arguments.x_test,
                          arguments.numTestObservations,
                          augmentedDesign.data(),
                          augmentedDesign.data() + arguments.numObservations,
                          arguments.numPredictors + 1};
  const std::vector<GridCell> cells =
      buildSerpentineGrid(arguments.zetaY, arguments.numZetaY, arguments.zetaZ, arguments.numZetaZ);

  // Every generator and treatment scratch is made here, on R's thread, before
  // any run starts.
  std::vector<std::unique_ptr<ThreadState>> states;
  for (std::uint32_t t = 0; t < numThreads; ++t) {
    states.push_back(std::make_unique<ThreadState>(settings, data));
  }

  auto makeRun = [&](std::uint32_t firstCell, std::uint32_t numRunCells, ThreadState* state) {
    return CellRun{cells.data() + firstCell,
                   numRunCells,
                   numCells,
                   &settings,
                   &data,
                   state,
                   arguments.sensitivityCoefficients,
                   arguments.sensitivityStandardErrors,
                   {},
                   false};
  };

  timeval start;
  double elapsed = 0.0;
  runs.reserve(numThreads);
  if (numThreads == 1) {
    runs.push_back(makeRun(0, numCells, states[0].get()));
    gettimeofday(&start, nullptr);
    runCells(&runs[0]);
    elapsed = secondsSince(start);
  } else {
    PoolOwner pool = createPool(numThreads);
    std::uint32_t cellsPerRun = 0;
    std::uint32_t numLongRuns = 0;
    ext_mt_getNumThreadsForJob(pool.get(), numCells, 0, nullptr, &cellsPerRun, &numLongRuns);
    std::vector<void*> tasks;
    for (std::uint32_t t = 0; t < numThreads; ++t) {
      const std::uint32_t runCellsCount = t < numLongRuns ? cellsPerRun : cellsPerRun - 1;
      runs.push_back(
          makeRun(getRunStart(t, cellsPerRun, numLongRuns), runCellsCount, states[t].get()));
      tasks.push_back(&runs.back());
    }
    gettimeofday(&start, nullptr);
    const int status = ext_mt_runTasksWithInfo(pool.get(), runCells, tasks.data(), numThreads, 1,
                                               stopOnUserInterrupt);
    elapsed = secondsSince(start);
    printRunConsoles(*arguments.host, runs);
    if (status != 0) {
      ext_throwError("the worker threads could not run the sensitivity analysis (%s)",
                     ext_describeError(status));
    }
    for (std::unique_ptr<ThreadState>& state : states) state.reset();
  }
  if (arguments.verbose && !stop.isRequested()) {
    char line[64];
    std::snprintf(line, sizeof line, "running time (seconds): %f\n", elapsed);
    arguments.host->printConsole(line);
  }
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
// that a warning given at every iteration of many cells reaches R once.
std::string describeTreatmentWarnings(const std::vector<CellRun>& runs) {
  std::vector<TreatmentWarning> merged;
  for (const CellRun& run : runs) {
    for (const TreatmentWarning& warning : run.treatmentWarnings) {
      auto known = std::find_if(merged.begin(), merged.end(),
                                [&](const TreatmentWarning& w) { return w.text == warning.text; });
      if (known == merged.end()) {
        merged.push_back(warning);
      } else {
        known->cells.insert(known->cells.end(), warning.cells.begin(), warning.cells.end());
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

}  // namespace

AnalysisReport fitSensitivityAnalysis(const AnalysisArguments& arguments) noexcept {
  CollectedMessages driverMessages;
  AnalysisStop stop;
  std::vector<CellRun> runs;
  {
    ScopedMessageRedirect redirect(&driverMessages);
    try {
      sampleGrid(arguments, stop, runs);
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

}  // namespace norvel
