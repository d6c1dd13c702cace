#include "chain_runner.h"

#include <R.h>
#include <Rinternals.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "chain_stream.h"
#include "interface.h"
#include "progress.h"
#include "sampler.h"

namespace wendle {

namespace {

// Kept draws of one piece are held by the sampler before they are copied
// into R's matrices; this bounds that second copy.
constexpr std::size_t maxPieceBytes = std::size_t{16} << 20;

double drawRUniform(void*) {
  return unif_rand();
}
void fillRUniforms(void*, double* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = unif_rand();
}
double drawRNormal(void*) {
  return norm_rand();
}

void checkInterrupt(void*) {
  R_CheckUserInterrupt();
}
bool interruptPending() {
  return R_ToplevelExec(checkInterrupt, nullptr) == FALSE;
}

// What the building and the sweeps of many trees ask between trees: on R's
// thread whether Ctrl-C was pressed (noting it in the flag), on a worker
// whether the team stops.
bool probeInterrupt(void* interrupted) {
  return *static_cast<bool*>(interrupted) = interruptPending();
}
bool probeTeamStop(void* stop) {
  return static_cast<std::atomic<bool>*>(stop)->load();
}

// What the sampler's callback needs to tell kept iterations from the others
// within the current piece.
struct PieceContext {
  ChainJob* job;
  Sampler* sampler;
  std::uint32_t burnIn;      // iterations of the piece before its first kept one
  std::uint64_t firstDraw;   // the chain's index of the piece's first kept draw
  bool outOfMemory = false;  // keeping the trees failed
};

void afterIteration(void* data, SamplerFit* fit, std::uint32_t iteration,
                    const double* trainingFits, std::uint32_t numObservations, double sigma) {
  PieceContext& piece = *static_cast<PieceContext*>(data);
  ChainJob& job = *piece.job;
  const std::int64_t keptDraw =
      iteration >= piece.burnIn
          ? static_cast<std::int64_t>(piece.firstDraw + iteration - piece.burnIn)
          : -1;
  if (keptDraw >= 0 && job.keptTrees != nullptr && !piece.outOfMemory) {
    try {
      job.keptTrees->append(*piece.sampler);
    } catch (const std::bad_alloc&) {
      piece.outOfMemory = true;
    }
  }
  if (job.hook != nullptr)
    job.hook(job.hookData, fit, trainingFits, numObservations, sigma, keptDraw);
}

bool allFinite(const double* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}

// Copies a piece's draws (blocks of blockSize per draw) into rows of a
// column-major matrix.
void copyDraws(const double* blocks, std::uint32_t numDraws, std::uint32_t blockSize,
               double* matrix, std::size_t numRows, std::size_t firstRow) {
  if (blocks == nullptr || matrix == nullptr) return;
  for (std::uint32_t d = 0; d < numDraws; ++d) {
    const double* block = blocks + std::size_t{d} * blockSize;
    double* row = matrix + firstRow + d;
    for (std::uint32_t i = 0; i < blockSize; ++i) row[i * numRows] = block[i];
  }
}

void storePiece(ChainJob& job, const SamplerResults& results, std::uint32_t numDraws) {
  const SamplerData& data = job.data;
  const ChainOutput& out = job.output;
  const std::size_t row = out.firstRow + job.drawsDone.load(std::memory_order_relaxed);
  if (results.trainingFits != nullptr &&
      !allFinite(results.trainingFits, std::size_t{numDraws} * data.numObservations))
    job.nonFinite = true;
  if (results.testFits != nullptr &&
      !allFinite(results.testFits, std::size_t{numDraws} * data.numTestObservations))
    job.nonFinite = true;
  if (results.sigmaSamples != nullptr && !allFinite(results.sigmaSamples, numDraws))
    job.nonFinite = true;
  copyDraws(results.trainingFits, numDraws, data.numObservations, out.trainingFits, out.numRows,
            row);
  copyDraws(results.testFits, numDraws, data.numTestObservations, out.testFits, out.numRows, row);
  copyDraws(results.sigmaSamples, numDraws, 1, out.sigma, out.numRows, row);
  copyDraws(results.variableCounts, numDraws, data.numPredictors, out.variableCounts, out.numRows,
            row);
}

// Owns a fit in its storage for the length of a chain.
class FitGuard {
 public:
  FitGuard(SamplerControl* control, SamplerModel* model, SamplerData* data,
           const StopProbe& probe) {
    initializeFit(fit(), control, model, data, probe);
  }
  ~FitGuard() { invalidateFit(fit()); }
  FitGuard(const FitGuard&) = delete;
  FitGuard& operator=(const FitGuard&) = delete;
  SamplerFit* fit() { return reinterpret_cast<SamplerFit*>(storage_); }

 private:
  alignas(double) alignas(void*) unsigned char storage_[WENDLE_SAMPLER_FIT_STORAGE_SIZE];
};

// Runs one chain piece by piece until it is done, it fails or shouldStop()
// says so (asked after every piece; stopProbe within long sweeps). Returns
// false when stopped early.
template <typename ShouldStop>
bool runChain(ChainJob& job, ShouldStop shouldStop, StopProbe stopProbe) noexcept {
  SamplerControl control = job.control;
  control.thinning = 1;  // thinning is done here, so that a long one can be cut
  PieceContext piece{&job, nullptr, 0, 0};
  control.callback = afterIteration;
  control.callbackData = &piece;
  FitGuard guard(&control, &job.model, &job.data, stopProbe);
  piece.sampler = samplerOf(guard.fit());
  if (piece.sampler == nullptr && getFitStatus(guard.fit()) == WENDLE_STATUS_STOPPED) return false;
  if (piece.sampler == nullptr) {
    job.failed = true;
    job.failure = getFitStatus(guard.fit());
    return true;
  }
  piece.sampler->setIgnoresLikelihood(job.ignoresLikelihood);
  piece.sampler->setSplitWeights(job.splitWeights);
  if (job.keptTrees != nullptr) {
    job.keptTrees->center = piece.sampler->center();
    job.keptTrees->range = piece.sampler->range();
  }

  RandomDrawFunction uniform{drawRUniform, nullptr}, normal{drawRNormal, nullptr};
  RandomFillFunction uniforms{fillRUniforms, nullptr};
  alignas(ChainStream) unsigned char streamStorage[sizeof(ChainStream)];
  if (job.seed != nullptr) {
    ChainStream* stream = new (streamStorage) ChainStream(job.seed);
    uniform = stream->uniformFunction();
    normal = stream->normalFunction();
    uniforms = stream->uniformFillFunction();
  }
  const RandomDrawFunction* uniformPointer = &uniform;
  const RandomDrawFunction* normalPointer = &normal;
  setRNGState(guard.fit(), &uniformPointer, &normalPointer);
  setUniformFill(guard.fit(), &uniforms);

  const std::uint32_t rowSize =
      job.data.numObservations + job.data.numTestObservations + job.data.numPredictors + 1;
  const std::uint64_t maxPieceDraws = std::max<std::uint64_t>(1, maxPieceBytes / 8 / rowSize);
  std::uint64_t burnInLeft = job.numBurnIn, skippedInGap = 0;
  const std::uint64_t pieceLength =
      job.pieceLength > 0
          ? job.pieceLength
          : wendleIterationsPerPiece(job.data.numObservations, job.control.numTrees);
  while (job.drawsDone.load(std::memory_order_relaxed) < job.numDraws) {
    std::uint64_t burnIn = 0, draws = 0;
    if (burnInLeft > 0) {
      burnIn = std::min(burnInLeft, pieceLength);
    } else if (job.thinning == 1) {
      draws = std::min({job.numDraws - job.drawsDone.load(std::memory_order_relaxed), pieceLength,
                        maxPieceDraws});
    } else {
      const std::uint64_t gap = job.thinning - 1 - skippedInGap;
      if (gap >= pieceLength) {
        burnIn = pieceLength;
      } else {
        burnIn = gap;
        draws = 1;
      }
    }
    piece.burnIn = static_cast<std::uint32_t>(burnIn);
    piece.firstDraw = job.drawsDone.load(std::memory_order_relaxed);

    SamplerResults* results = runSamplerForIterations(
        guard.fit(), static_cast<std::uint32_t>(burnIn), static_cast<std::uint32_t>(draws));
    if (results == nullptr && getFitStatus(guard.fit()) == WENDLE_STATUS_STOPPED) return false;
    if (results == nullptr || piece.outOfMemory) {
      freeSamplerResults(results);
      job.failed = true;
      job.failure = piece.outOfMemory ? WENDLE_STATUS_OUT_OF_MEMORY : getFitStatus(guard.fit());
      return true;
    }
    storePiece(job, *results, static_cast<std::uint32_t>(draws));
    freeSamplerResults(results);

    if (burnInLeft > 0) {
      burnInLeft -= burnIn;
    } else if (job.thinning > 1) {
      skippedInGap = draws > 0 ? 0 : skippedInGap + burnIn;
    }
    job.drawsDone.fetch_add(draws, std::memory_order_relaxed);
    job.iterationsDone.fetch_add(burnIn + draws, std::memory_order_relaxed);

    if (shouldStop()) return false;
  }
  return true;
}

struct Totals {
  std::uint64_t iterations = 0, draws = 0;
};

Totals totalsOf(const std::vector<ChainJob>& jobs) {
  Totals totals;
  for (const ChainJob& job : jobs) {
    totals.iterations += job.iterationsDone.load(std::memory_order_relaxed);
    totals.draws += job.drawsDone.load(std::memory_order_relaxed);
  }
  return totals;
}

RunOutcome outcomeOf(const std::vector<ChainJob>& jobs, bool interrupted) {
  if (interrupted) return RunOutcome::interrupted;
  for (const ChainJob& job : jobs)
    if (job.failed) return RunOutcome::failed;
  return RunOutcome::completed;
}

// The chains one after another on R's thread, which prints progress and
// watches for Ctrl-C between pieces.
RunOutcome runInTurn(std::vector<ChainJob>& jobs, ProgressBar& progress) {
  bool interrupted = false;
  for (ChainJob& job : jobs) {
    runChain(
        job,
        [&] {
          const Totals totals = totalsOf(jobs);
          progress.update(totals.iterations, totals.draws);
          interrupted = interruptPending();
          return interrupted;
        },
        StopProbe{probeInterrupt, &interrupted});
    if (interrupted || job.failed) break;
  }
  return outcomeOf(jobs, interrupted);
}

// Chains that draw from R's generator, which only R's thread may touch.
RunOutcome runOnRThread(std::vector<ChainJob>& jobs, ProgressBar& progress) {
  GetRNGstate();
  const RunOutcome outcome = runInTurn(jobs, progress);
  PutRNGstate();
  return outcome;
}

// The workers take chains in order until none is left or stop is set; R's
// thread prints progress and watches for Ctrl-C meanwhile, and is woken when
// the last worker ends.
class ChainTeam {
 public:
  explicit ChainTeam(std::vector<ChainJob>& jobs) : jobs_(jobs) {}

  void work() noexcept {
    for (;;) {
      const std::size_t index = next_.fetch_add(1);
      if (index >= jobs_.size() || stop_.load()) break;
      runChain(
          jobs_[index], [this] { return stop_.load(); }, StopProbe{probeTeamStop, &stop_});
      if (jobs_[index].failed) stop_.store(true);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (--running_ == 0) finished_.notify_all();
  }

  RunOutcome run(unsigned numThreads, ProgressBar& progress) {
    std::vector<std::thread> threads;
    running_ = 0;
    for (unsigned t = 0; t < numThreads; ++t) {
      try {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          ++running_;
        }
        threads.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(mutex_);
        --running_;
        break;
      }
    }
    // No thread could be started: the chains run here, one after another.
    if (threads.empty()) return runInTurn(jobs_, progress);
    bool interrupted = false;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (finished_.wait_for(lock, std::chrono::milliseconds(100),
                               [this] { return running_ == 0; }))
          break;
      }
      const Totals totals = totalsOf(jobs_);
      progress.update(totals.iterations, totals.draws);
      if (!interrupted && interruptPending()) {
        interrupted = true;
        stop_.store(true);
      }
    }
    for (std::thread& thread : threads) thread.join();
    return outcomeOf(jobs_, interrupted);
  }

 private:
  std::vector<ChainJob>& jobs_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable finished_;
  unsigned running_ = 0;
};

}  // namespace

RunOutcome runChains(std::vector<ChainJob>& jobs, unsigned numThreads, ProgressBar& progress) {
  RunOutcome outcome;
  const bool usesRGenerator = std::any_of(jobs.begin(), jobs.end(),
                                          [](const ChainJob& job) { return job.seed == nullptr; });
  if (usesRGenerator) {
    outcome = runOnRThread(jobs, progress);
  } else {
    ChainTeam team(jobs);
    outcome = team.run(std::max(1u, std::min<unsigned>(numThreads, jobs.size())), progress);
  }
  progress.finish(totalsOf(jobs).draws, outcome == RunOutcome::interrupted);
  return outcome;
}

}  // namespace wendle
