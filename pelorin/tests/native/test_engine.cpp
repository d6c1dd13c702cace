// The sensitivity engine against a stand-in outcome sampler and a stand-in
// treatment model, so that what the engine hands the sampler, the draws it
// stores and the way its runs end can be seen directly.

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <Rinternals.h>
#include <R_ext/GraphicsEngine.h>
#include <Rmath.h>

#include <ext_messages.h>
#include <ext_mt.h>

#include <norvel_engine.h>

#include "engine/analysis.h"
#include "engine/estimand.h"
#include "harness.h"
#include "host/analysis_host.h"
#include "sampler_fakes.h"

namespace {

using norvel::EstimandType;
using norvel::IterationContext;

// What the stand-in sampler saw, for the test that is running.
struct SamplerLog {
  std::mutex mutex;
  int runSamplerCalls = 0;
  int runForIterationsCalls = 0;
  int fitsInitialized = 0;
  int fitsInvalidated = 0;
  long iterations = 0;
  std::vector<std::thread::id> samplerThreads;
  // The zetaZ of every cell that each fit sampled, in order.
  std::map<int, std::vector<double>> cellsByFit;
  // Called on the fit's thread after every iteration's callback, with the
  // response the callback handed back.
  std::function<void(const IterationContext&, const double* response)> afterIteration;
  // The response and residual-sd estimate every fit was built with.
  std::vector<std::vector<double>> initialResponses;
  std::vector<double> sigmaEstimates;
  // The sampler gives no results when it starts on a cell with this zetaZ.
  double failingZetaZ = NAN;
  // Test fits that make every draw of a cell 100 zetaY + zetaZ.
  bool drawsNameTheCell = false;
};

SamplerLog* samplerLog = nullptr;

// The fake sampler's failing run says why through its status; a table
// without the status functions gets the generic text.
const char samplerFailureText[] =
    "the BART sampler of the outcome failed: the chain reached a value that is not finite";
const char genericSamplerFailureText[] =
    "the BART sampler of the outcome failed: out of memory or unusable data";

struct FakeFit {
  int id;
  SamplerControl* control;
  SamplerData* data;
  const double* response;
  std::vector<double> fitted;
  const double* offset;
  bool stopped;  // by stopSampler, during the current run
  bool failed;   // the latest run returned null
};

FakeFit*& fakeOf(SamplerFit* fit) {
  return *reinterpret_cast<FakeFit**>(fit);
}

void fakeInitializeFit(SamplerFit* fit, SamplerControl* control, SamplerModel*, SamplerData* data) {
  std::lock_guard<std::mutex> lock(samplerLog->mutex);
  samplerLog->initialResponses.emplace_back(data->response, data->response + data->numObservations);
  samplerLog->sigmaEstimates.push_back(data->sigmaEstimate);
  fakeOf(fit) = new FakeFit{
      ++samplerLog->fitsInitialized, control, data, data->response, {}, data->offset, false, false};
}

void fakeInvalidateFit(SamplerFit* fit) {
  delete fakeOf(fit);
  std::lock_guard<std::mutex> lock(samplerLog->mutex);
  ++samplerLog->fitsInvalidated;
}

void fakeSetRNGState(SamplerFit*, const RandomDrawFunction* const*,
                     const RandomDrawFunction* const*) {}

void fakeStopSampler(SamplerFit* fit) {
  fakeOf(fit)->stopped = true;
}

int fakeGetFitStatus(const SamplerFit* fit) {
  return fakeOf(const_cast<SamplerFit*>(fit))->failed ? WENDLE_STATUS_NOT_FINITE : WENDLE_STATUS_OK;
}

const char* fakeDescribeFitStatus(int status) {
  return status == WENDLE_STATUS_NOT_FINITE ? "the chain reached a value that is not finite"
                                            : "no failure";
}

void fakeSetOffset(SamplerFit* fit, const double* offset) {
  fakeOf(fit)->offset = offset;
}

void fakeSetResponse(SamplerFit* fit, const double* response) {
  fakeOf(fit)->response = response;
}

// ATE test fits whose differences from the training fits, signed by
// treatment, are all 100 zetaY + zetaZ.
void nameTheCell(const FakeFit& fake, const IterationContext& context, double* testFits) {
  const uint32_t n = fake.data->numObservations;
  const double* z = fake.data->predictors + size_t{fake.data->numPredictors - 1} * n;
  const double name = 100.0 * context.zetaY + context.zetaZ;
  for (uint32_t i = 0; i < n; ++i) testFits[i] = fake.fitted[i] - (z[i] == 1.0 ? name : -name);
}

// Every iteration "fits" the current response exactly (a binary one: fits the
// offset, as if the trees were 0), and every test fit is 0 plus its offset.
SamplerResults* fakeRun(SamplerFit* fit, uint32_t numBurnIn, uint32_t numSamples) {
  FakeFit& fake = *fakeOf(fit);
  const uint32_t n = fake.data->numObservations;
  const uint32_t numTest = fake.data->numTestObservations;
  const uint32_t thinning = fake.control->thinning;
  auto& context = *static_cast<IterationContext*>(fake.control->callbackData);
  {
    std::lock_guard<std::mutex> lock(samplerLog->mutex);
    samplerLog->cellsByFit[fake.id].push_back(context.zetaZ);
  }
  fake.failed = context.zetaZ == samplerLog->failingZetaZ;
  if (fake.failed) return nullptr;
  auto* results = static_cast<SamplerResults*>(calloc(1, sizeof(SamplerResults)));
  results->trainingFits = static_cast<double*>(calloc(size_t{numSamples} * n, sizeof(double)));
  results->testFits =
      static_cast<double*>(calloc(size_t{numSamples} * numTest + 1, sizeof(double)));
  fake.fitted.resize(n);
  const uint32_t numIterations = numBurnIn + numSamples * thinning;
  for (uint32_t iteration = 0; iteration < numIterations; ++iteration) {
    const double* fitted = fake.control->isBinaryResponse ? fake.offset : fake.response;
    fake.fitted.assign(fitted, fitted + n);
    fake.control->callback(fake.control->callbackData, fit, iteration, fake.fitted.data(), n, 1.0);
    if (samplerLog->afterIteration) samplerLog->afterIteration(context, fake.response);
    {
      std::lock_guard<std::mutex> lock(samplerLog->mutex);
      ++samplerLog->iterations;
    }
    if (fake.stopped) {
      fake.stopped = false;
      free(results->trainingFits);
      free(results->testFits);
      free(results);
      return nullptr;
    }
    if (iteration >= numBurnIn && (iteration - numBurnIn + 1) % thinning == 0) {
      const uint32_t kept = (iteration - numBurnIn) / thinning;
      std::copy(fake.fitted.begin(), fake.fitted.end(), results->trainingFits + size_t{kept} * n);
      if (samplerLog->drawsNameTheCell)
        nameTheCell(fake, context, results->testFits + size_t{kept} * n);
      if (fake.data->testOffset != nullptr)
        std::copy(fake.data->testOffset, fake.data->testOffset + numTest,
                  results->testFits + size_t{kept} * numTest);
    }
  }
  return results;
}

SamplerResults* fakeRunSampler(SamplerFit* fit) {
  {
    std::lock_guard<std::mutex> lock(samplerLog->mutex);
    ++samplerLog->runSamplerCalls;
    samplerLog->samplerThreads.push_back(std::this_thread::get_id());
  }
  const SamplerControl& control = *fakeOf(fit)->control;
  return fakeRun(fit, control.numBurnIn, control.numSamples);
}

SamplerResults* fakeRunForIterations(SamplerFit* fit, uint32_t numBurnIn, uint32_t numSamples) {
  {
    std::lock_guard<std::mutex> lock(samplerLog->mutex);
    ++samplerLog->runForIterationsCalls;
  }
  return fakeRun(fit, numBurnIn, numSamples);
}

void fakeInitializeCGM(CGMPrior*, double, double) {}
void fakeInvalidateCGM(CGMPrior*) {}
void fakeInitializeNormal(NormalPrior*, const SamplerControl*, double) {}
void fakeInvalidateNormal(NormalPrior*) {}
void fakeInitializeChiSquared(ChiSquaredPrior*, double, double) {}
void fakeInvalidateChiSquared(ChiSquaredPrior*) {}

norvel::SamplerFunctions makeFakeSampler() {
  norvel::SamplerFunctions functions{};
  functions.initializeFit = fakeInitializeFit;
  functions.invalidateFit = fakeInvalidateFit;
  functions.setRNGState = fakeSetRNGState;
  functions.runSampler = fakeRunSampler;
  functions.runSamplerForIterations = fakeRunForIterations;
  functions.setResponse = fakeSetResponse;
  functions.setOffset = fakeSetOffset;
  functions.initializeCGMPriorFromOptions = fakeInitializeCGM;
  functions.invalidateCGMPrior = fakeInvalidateCGM;
  functions.initializeNormalPriorFromOptions = fakeInitializeNormal;
  functions.invalidateNormalPrior = fakeInvalidateNormal;
  functions.initializeChiSquaredPriorFromOptions = fakeInitializeChiSquared;
  functions.invalidateChiSquaredPrior = fakeInvalidateChiSquared;
  functions.freeSamplerResults = sampler_fakes::freeResults;
  functions.stopSampler = fakeStopSampler;
  functions.getFitStatus = fakeGetFitStatus;
  functions.describeFitStatus = fakeDescribeFitStatus;
  return functions;
}

const norvel::SamplerFunctions fakeSampler = makeFakeSampler();

// A treatment model whose P(Z = z_i | U = 0) differs by observation and whose
// P(Z = z_i | U = 1) moves with zetaZ on the probit scale, as the real ones do.
struct FakeTreatmentModel : norvel::TreatmentModel {
  FakeTreatmentModel();

  double failingZetaZ = NAN;  // getConditionalProbabilities fails in this cell
  double warningZetaZ = NAN;  // and warns at every iteration from this zetaZ on
  bool printOnFirstFit = false;
  mutable std::mutex mutex;
  mutable int scratchesCreated = 0;
  mutable int scratchesDestroyed = 0;
};

struct FakeScratch {
  uint32_t numObservations;
  int numFits = 0;
};

const FakeTreatmentModel& fakeModelOf(const norvel::TreatmentModel* model) {
  return *static_cast<const FakeTreatmentModel*>(model);
}

void* fakeCreateScratch(const norvel::TreatmentModel* model, ext_rng_t*, const double*,
                        uint32_t numObservations, uint32_t, const double*, const double*) {
  std::lock_guard<std::mutex> lock(fakeModelOf(model).mutex);
  ++fakeModelOf(model).scratchesCreated;
  return new FakeScratch{numObservations};
}

void fakeDestroyScratch(const norvel::TreatmentModel* model, void* scratch) {
  std::lock_guard<std::mutex> lock(fakeModelOf(model).mutex);
  ++fakeModelOf(model).scratchesDestroyed;
  delete static_cast<FakeScratch*>(scratch);
}

void fakeFit(const norvel::TreatmentModel* model, void* scratch, const double*) {
  FakeScratch& fake = *static_cast<FakeScratch*>(scratch);
  if (++fake.numFits == 1 && fakeModelOf(model).printOnFirstFit) {
    ext_printMessage("note from the treatment model");
  }
}

void fakeGetConditionalProbabilities(const norvel::TreatmentModel* model, void* scratch,
                                     double zetaZ, double* p0, double* p1) {
  if (zetaZ == fakeModelOf(model).failingZetaZ) {
    ext_throwError("treatment model failed in cell %g", zetaZ);
  }
  if (zetaZ >= fakeModelOf(model).warningZetaZ) {
    ext_issueWarning("fitted probabilities numerically 0 or 1 occurred");
  }
  const uint32_t n = static_cast<FakeScratch*>(scratch)->numObservations;
  for (uint32_t i = 0; i < n; ++i) {
    p0[i] = 0.2 + 0.6 * i / n;
    p1[i] = Rf_pnorm5(Rf_qnorm5(p0[i], 0.0, 1.0, 1, 0) + zetaZ, 0.0, 1.0, 1, 0);
  }
}

FakeTreatmentModel::FakeTreatmentModel() {
  includesIntercept = true;
  hasLatentVariables = false;
  createScratch = fakeCreateScratch;
  destroyScratch = fakeDestroyScratch;
  fit = fakeFit;
  getConditionalProbabilities = fakeGetConditionalProbabilities;
  updateLatentVariables = nullptr;
}

// Which entry point an analysis goes through: the chains, as pelorin()
// samples, or the grid routine's front over them.
enum class Path { chains, grid };

// One analysis: small data, a grid of cells, and the iteration control.
struct AnalysisSetup {
  Path path = Path::chains;
  std::vector<double> y{1.0, -0.5, 2.0, 0.3, 1.7, -1.1, 0.8, 0.1};
  std::vector<double> z{1, 0, 1, 0, 1, 1, 0, 0};
  std::vector<double> x{0.3, 0.9, 0.1, 0.5, 0.7, 0.2, 0.4, 0.6};
  uint32_t numPredictors = 1;
  std::vector<double> zetaY{0.0};
  std::vector<double> zetaZ{0.0};
  double confounderProbability = 0.5;
  EstimandType estimand = EstimandType::ATE;
  uint32_t numSims = 4;
  uint32_t numInitialBurnIn = 3;
  uint32_t numCellBurnIn = 2;
  uint32_t numThin = 1;
  uint32_t numThreads = 1;
  bool verbose = false;
  uint32_t maxIterationsPerPiece = 0;
  norvel::OutcomeKind outcome = norvel::OutcomeKind::continuous;
  // Each cell's draws and arm means by its grid index i + j * numZetaY,
  // whichever path sampled it; the standard deviations only on the grid path.
  std::vector<double> treatedMeans;
  std::vector<double> controlMeans;
  std::vector<double> coefficients;
  std::vector<double> standardErrors;

  // ATE test rows: [x, 1 - z].
  std::vector<double> testRows() const {
    std::vector<double> rows(x);
    for (double zi : z) rows.push_back(1.0 - zi);
    return rows;
  }
};

struct Outcome {
  std::string error;
  std::string console;
  bool interrupted = false;
  bool treatmentModelFailed = false;
  double failedZetaZ = NAN;
};

// Samples the grid's cells with one chain per thread, each a stretch of the
// grid's traversal as the grid routine cuts it, but with streams of their
// own and outputs of their own, as pelorin() calls the chains; the draws are
// then copied to the cells' blocks of the setup's outputs.
norvel::AnalysisReport sampleAsChains(AnalysisSetup& setup,
                                      const norvel::AnalysisArguments& arguments) {
  const norvel::GridChains grid = norvel::buildGridChains(arguments);
  const size_t numSims = setup.numSims;
  std::vector<norvel::ChainPlan> plans = grid.plans;
  std::vector<std::vector<double>> outputs(3 * plans.size());
  for (size_t k = 0; k < plans.size(); ++k) {
    norvel::ChainPlan& plan = plans[k];
    for (int w = 0; w < 6; ++w) plan.streamState[w] = static_cast<uint32_t>(1000 * (k + 1) + w);
    plan.standardNormalKind = EXT_RNG_STANDARD_NORMAL_INVERSION;
    plan.drawsFromHost = false;
    plan.outputsByCell = false;
    plan.standardDeviations = nullptr;
    for (int o = 0; o < 3; ++o) outputs[3 * k + o].assign(numSims * plan.numCells, NAN);
    plan.estimates = outputs[3 * k].data();
    plan.treatedMeans = outputs[3 * k + 1].data();
    plan.controlMeans = outputs[3 * k + 2].data();
  }
  norvel::ChainArguments chains = grid.arguments();
  chains.chains = plans.data();
  const norvel::AnalysisReport report = norvel::fitSensitivityChains(arguments, chains);
  for (size_t k = 0; k < plans.size(); ++k) {
    for (uint32_t c = 0; c < plans[k].numCells; ++c) {
      const size_t to = plans[k].cells[c] * numSims;
      for (size_t s = 0; s < numSims; ++s) {
        setup.coefficients[to + s] = outputs[3 * k][c * numSims + s];
        setup.treatedMeans[to + s] = outputs[3 * k + 1][c * numSims + s];
        setup.controlMeans[to + s] = outputs[3 * k + 2][c * numSims + s];
      }
    }
  }
  return report;
}

Outcome analyze(AnalysisSetup& setup, const norvel::TreatmentModel& model,
                const norvel::SamplerFunctions& sampler = fakeSampler) {
  const uint32_t n = static_cast<uint32_t>(setup.y.size());
  const std::vector<double> testRows = setup.testRows();
  const size_t numCells = setup.zetaY.size() * setup.zetaZ.size();
  setup.coefficients.assign(numCells * setup.numSims, NAN);
  setup.standardErrors.assign(numCells, NAN);
  setup.treatedMeans.assign(numCells * setup.numSims, NAN);
  setup.controlMeans.assign(numCells * setup.numSims, NAN);
  norvel::AnalysisArguments arguments;
  arguments.y = setup.y.data();
  arguments.z = setup.z.data();
  arguments.x = setup.numPredictors > 0 ? setup.x.data() : nullptr;
  arguments.numObservations = n;
  arguments.numPredictors = setup.numPredictors;
  arguments.x_test = testRows.data();
  arguments.numTestObservations = n;
  arguments.zetaY = setup.zetaY.data();
  arguments.zetaZ = setup.zetaZ.data();
  arguments.numZetaY = static_cast<uint32_t>(setup.zetaY.size());
  arguments.numZetaZ = static_cast<uint32_t>(setup.zetaZ.size());
  arguments.confounderProbability = setup.confounderProbability;
  arguments.estimand = setup.estimand;
  arguments.treatmentModel = &model;
  arguments.numSims = setup.numSims;
  arguments.numInitialBurnIn = setup.numInitialBurnIn;
  arguments.numCellBurnIn = setup.numCellBurnIn;
  arguments.numThin = setup.numThin;
  arguments.numThreads = setup.numThreads;
  arguments.sensitivityCoefficients = setup.coefficients.data();
  arguments.sensitivityStandardErrors = setup.standardErrors.data();
  arguments.verbose = setup.verbose;
  arguments.sampler = &sampler;
  arguments.host = &norvel::getRAnalysisHost();
  arguments.maxIterationsPerPiece = setup.maxIterationsPerPiece;
  arguments.outcome = setup.outcome;
  arguments.treatedMeans = setup.treatedMeans.data();
  arguments.controlMeans = setup.controlMeans.data();
  Outcome outcome;
  outcome.console = harness::consoleOutputOf([&] {
    norvel::AnalysisReport report = setup.path == Path::grid
                                        ? norvel::fitSensitivityAnalysis(arguments)
                                        : sampleAsChains(setup, arguments);
    outcome.interrupted = report.interrupted;
    outcome.treatmentModelFailed = report.treatmentModelFailed;
    if (report.treatmentModelFailed) outcome.failedZetaZ = report.failedZetaZ;
    outcome.error = harness::rErrorOf([&] { norvel::deliverAnalysisReport(report); });
  });
  return outcome;
}

class Engine : public testing::Test {
 protected:
  void SetUp() override {
    samplerLog = &log;
    harness::runR("set.seed(20240601)");
  }
  void TearDown() override { samplerLog = nullptr; }

  SamplerLog log;
  FakeTreatmentModel model;
};

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

TEST(EngineGrid, TwoByThreeGridIsTraversedRowByRowInAlternatingDirections) {
  const double zetaY[] = {10, 11};
  const double zetaZ[] = {20, 21, 22};
  norvel::AnalysisArguments arguments;
  arguments.zetaY = zetaY;
  arguments.zetaZ = zetaZ;
  arguments.numZetaY = 2;
  arguments.numZetaZ = 3;
  const norvel::GridChains grid = norvel::buildGridChains(arguments);
  struct Expected {
    int i, j;
    uint32_t outputIndex;
  };
  const Expected expected[] = {{0, 0, 0}, {0, 1, 2}, {0, 2, 4}, {1, 2, 5}, {1, 1, 3}, {1, 0, 1}};
  ASSERT_EQ(grid.plans.size(), 1u);
  ASSERT_EQ(grid.plans[0].numCells, 6u);
  for (uint32_t c = 0; c < 6; ++c) {
    const uint32_t cell = grid.plans[0].cells[c];
    EXPECT_EQ(cell, expected[c].outputIndex) << "cell " << c;
    EXPECT_EQ(grid.cellZetaY[cell], zetaY[expected[c].i]) << "cell " << c;
    EXPECT_EQ(grid.cellZetaZ[cell], zetaZ[expected[c].j]) << "cell " << c;
  }
}

TEST_F(Engine, EveryCellsDrawsLandInItsOwnBlockOnAnyNumberOfThreads) {
  for (Path path : {Path::chains, Path::grid})
    for (uint32_t numThreads : {1u, 2u, 3u, 6u}) {
      AnalysisSetup setup;
      setup.path = path;
      setup.zetaY = {1, 2};
      setup.zetaZ = {10, 20, 30};
      setup.numThreads = numThreads;
      log.drawsNameTheCell = true;
      ASSERT_EQ(analyze(setup, model).error, "");
      for (uint32_t i = 0; i < 2; ++i) {
        for (uint32_t j = 0; j < 3; ++j) {
          const uint32_t outputIndex = i + j * 2;
          const std::vector<double> block(
              setup.coefficients.begin() + outputIndex * setup.numSims,
              setup.coefficients.begin() + (outputIndex + 1) * setup.numSims);
          const double name = 100.0 * setup.zetaY[i] + setup.zetaZ[j];
          EXPECT_EQ(block, std::vector<double>(setup.numSims, name))
              << "cell (" << i << ", " << j << ") on " << numThreads << " threads";
          if (path == Path::grid) EXPECT_EQ(setup.standardErrors[outputIndex], 0.0);
        }
      }
    }
}

TEST_F(Engine, EachThreadSamplesOneContiguousStretchOfTheTraversal) {
  struct Case {
    uint32_t numCells, numThreads;
    std::vector<std::vector<double>> runs;
  };
  const Case cases[] = {
      {10, 4, {{0, 1, 2}, {3, 4, 5}, {6, 7}, {8, 9}}},
      {8, 4, {{0, 1}, {2, 3}, {4, 5}, {6, 7}}},
      {5, 2, {{0, 1, 2}, {3, 4}}},
      {3, 8, {{0}, {1}, {2}}},
  };
  for (const Case& c : cases) {
    SamplerLog caseLog;
    samplerLog = &caseLog;
    AnalysisSetup setup;
    setup.path = Path::grid;
    setup.zetaZ.clear();
    for (uint32_t j = 0; j < c.numCells; ++j) setup.zetaZ.push_back(j);
    setup.numThreads = c.numThreads;
    ASSERT_EQ(analyze(setup, model).error, "");
    std::vector<std::vector<double>> runs;
    for (const auto& entry : caseLog.cellsByFit) runs.push_back(entry.second);
    std::sort(runs.begin(), runs.end());
    EXPECT_EQ(runs, c.runs) << c.numCells << " cells on " << c.numThreads << " threads";
    EXPECT_EQ(caseLog.runSamplerCalls, static_cast<int>(c.runs.size()));
    EXPECT_EQ(caseLog.fitsInvalidated, caseLog.fitsInitialized);
  }
  samplerLog = &log;
}

TEST_F(Engine, ThreadCountsUpToOneAndOneCellRunOnTheCallingThread) {
  struct Case {
    uint32_t numThreads;
    size_t numCells;
    bool onCallingThread;
  };
  const Case cases[] = {{0, 1, true}, {1, 1, true}, {8, 1, true}, {0, 3, true}, {8, 3, false}};
  for (Path path : {Path::chains, Path::grid})
    for (const Case& c : cases) {
      SamplerLog caseLog;
      samplerLog = &caseLog;
      AnalysisSetup setup;
      setup.path = path;
      setup.zetaZ.assign(c.numCells, 0.0);
      setup.numThreads = c.numThreads;
      setup.verbose = true;
      const Outcome outcome = analyze(setup, model);
      ASSERT_EQ(outcome.error, "");
      const std::string label = std::to_string(c.numThreads) + " threads";
      // A single cell is one runSampler call and nothing more; a run of three
      // continues with runSamplerForIterations.
      const int numRuns = c.onCallingThread ? 1 : static_cast<int>(c.numCells);
      EXPECT_EQ(caseLog.runSamplerCalls, numRuns) << label;
      EXPECT_EQ(caseLog.runForIterationsCalls, static_cast<int>(c.numCells) - numRuns) << label;
      for (std::thread::id id : caseLog.samplerThreads) {
        EXPECT_EQ(id == std::this_thread::get_id(), c.onCallingThread) << label;
      }
      const bool printsProgress = outcome.console.find("Completed cell 1 of") != std::string::npos;
      EXPECT_EQ(printsProgress, c.onCallingThread) << label;
      // Only the grid prints its running time; the chains' caller reports it.
      EXPECT_EQ(outcome.console.find("running time (seconds): ") != std::string::npos,
                path == Path::grid)
          << label;
    }
  samplerLog = &log;
}

TEST_F(Engine, ProgressCountsCellsOfTheWholeGridInTraversalOrder) {
  for (Path path : {Path::chains, Path::grid}) {
    AnalysisSetup setup;
    setup.path = path;
    setup.zetaY = {0.0, 0.5, 1.0};
    setup.zetaZ = {0.0, 0.5, 1.0, 1.5};
    setup.verbose = true;
    const Outcome outcome = analyze(setup, model);
    ASSERT_EQ(outcome.error, "");
    const std::vector<std::string> lines = linesOf(outcome.console);
    ASSERT_EQ(lines.size(), path == Path::grid ? 13u : 12u);
    for (int c = 0; c < 12; ++c) {
      EXPECT_EQ(lines[c], "Completed cell " + std::to_string(c + 1) + " of 12 cells.");
    }
    if (path == Path::grid) EXPECT_EQ(lines[12].rfind("running time (seconds): ", 0), 0u);
  }
}

TEST_F(Engine, WithoutConfounderEffectsEveryProbabilityStaysAtThePrior) {
  AnalysisSetup setup;
  setup.confounderProbability = 0.3;
  int checked = 0;
  log.afterIteration = [&](const IterationContext& context, const double*) {
    for (double probability : context.threadState->confounderProbabilities) {
      EXPECT_NEAR(probability, 0.3, 1e-15);
    }
    ++checked;
  };
  ASSERT_EQ(analyze(setup, model).error, "");
  EXPECT_EQ(checked, 7);
}

TEST_F(Engine, AConfounderProbabilityOfZeroOrOneFixesUAndTheResponse) {
  for (Path path : {Path::chains, Path::grid})
    for (double probability : {0.0, 1.0}) {
      AnalysisSetup setup;
      setup.path = path;
      setup.zetaY = {2.0, 3.0};
      setup.zetaZ = {0.5};
      setup.confounderProbability = probability;
      setup.numThreads = 1;
      int checked = 0;
      log.afterIteration = [&](const IterationContext& context, const double* response) {
        for (size_t i = 0; i < setup.y.size(); ++i) {
          EXPECT_EQ(context.threadState->confounder[i], probability);
          EXPECT_EQ(response[i], setup.y[i] - probability * context.zetaY);
        }
        ++checked;
      };
      ASSERT_EQ(analyze(setup, model).error, "");
      EXPECT_EQ(checked, 7 + 6) << "probability " << probability;
      // The stand-in fits the response exactly and predicts 0 for every test
      // row, so the ATE draw is the mean of y - zetaY U signed by treatment.
      for (size_t cell = 0; cell < 2; ++cell) {
        double expected = 0.0;
        for (size_t i = 0; i < setup.y.size(); ++i) {
          const double adjusted = setup.y[i] - probability * setup.zetaY[cell];
          expected += setup.z[i] == 1.0 ? adjusted : -adjusted;
        }
        expected /= static_cast<double>(setup.y.size());
        EXPECT_NEAR(setup.coefficients[cell * setup.numSims], expected, 1e-12);
        if (path == Path::grid) EXPECT_NEAR(setup.standardErrors[cell], 0.0, 1e-12);
      }
    }
}

TEST_F(Engine, SamplingInPiecesLeavesTheDrawsUnchanged) {
  harness::runR("library(wendle)");
  const norvel::SamplerFunctions wendle = norvel::fetchWendleSamplerFunctions();
  for (const norvel::SamplerFunctions* sampler : {&fakeSampler, &wendle}) {
    std::vector<double> reference;
    // Pieces longer than the thinning hold several kept draws; shorter ones
    // cut the thinned-out iterations themselves.
    for (uint32_t piece : {0u, 7u, 3u, 1u}) {
      AnalysisSetup setup;
      setup.zetaY = {0.0, 1.0};
      setup.zetaZ = {-0.5, 0.5};
      setup.numInitialBurnIn = 5;
      setup.numCellBurnIn = 4;
      setup.numThin = 5;
      setup.maxIterationsPerPiece = piece;
      harness::runR("set.seed(5)");
      ASSERT_EQ(analyze(setup, model, *sampler).error, "");
      if (piece == 0) {
        reference = setup.coefficients;
        // Whole cells: one runSampler call for the first cell, one call per later cell.
        if (sampler == &fakeSampler) {
          EXPECT_EQ(log.runSamplerCalls, 1);
          EXPECT_EQ(log.runForIterationsCalls, 3);
        }
      } else {
        EXPECT_EQ(setup.coefficients, reference) << "pieces of " << piece;
      }
    }
  }
}

TEST(EngineEstimands, EachEstimandAveragesOverItsOwnObservations) {
  // Two kept draws; training fits T, test fits S. The test rows are those of
  // the observations the estimand covers, so ATT and ATC have two each.
  const double z[] = {1, 0, 1, 0};
  struct Case {
    EstimandType estimand;
    uint32_t numTest;
    std::vector<double> testFits;
    double first, second;
  };
  const std::vector<double> trainingFits = {5, 100, 7, 300, 6, 200, 8, 400};
  const Case cases[] = {
      // ((5 - 1) - (100 - 2) + (7 - 3) - (300 - 4)) / 4, and the same for draw 2.
      {EstimandType::ATE,
       4,
       {1, 2, 3, 4, 0, 0, 0, 0},
       (4.0 - 98.0 + 4.0 - 296.0) / 4,
       (6.0 - 200.0 + 8.0 - 400.0) / 4},
      // Controls contribute nothing and the divisor is the number of test rows.
      {EstimandType::ATT, 2, {1, 2, 3, 5}, ((5 - 1) + (7 - 2)) / 2.0, ((6 - 3) + (8 - 5)) / 2.0},
      {EstimandType::ATC,
       2,
       {110, 310, 190, 430},
       ((110 - 100) + (310 - 300)) / 2.0,
       ((190 - 200) + (430 - 400)) / 2.0},
  };
  for (const Case& c : cases) {
    const std::vector<uint32_t> covered = norvel::coveredObservations(c.estimand, z, 4);
    norvel::AnalysisData data{};
    data.z = z;
    data.numObservations = 4;
    data.numTestObservations = c.numTest;
    data.covered = covered.data();
    data.numCovered = static_cast<uint32_t>(covered.size());
    double draws[2];
    norvel::computeEstimandDraws(2, data, trainingFits.data(), c.testFits.data(), nullptr, draws,
                                 nullptr, nullptr);
    EXPECT_DOUBLE_EQ(draws[0], c.first) << static_cast<int>(c.estimand);
    EXPECT_DOUBLE_EQ(draws[1], c.second) << static_cast<int>(c.estimand);
  }
  // Weighted, each draw by its own weights: the ATE's unit differences are
  // 4, -98, 4, -296 in draw 1 and 6, -200, 8, -400 in draw 2.
  const std::vector<uint32_t> all = norvel::coveredObservations(EstimandType::ATE, z, 4);
  norvel::AnalysisData data{};
  data.z = z;
  data.numObservations = 4;
  data.numTestObservations = 4;
  data.covered = all.data();
  data.numCovered = 4;
  const std::vector<double> testFits = {1, 2, 3, 4, 0, 0, 0, 0};
  const double weights[] = {0.1, 0.2, 0.3, 0.4, 0.0, 0.0, 1.0, 0.0};
  double draws[2], treated[2];
  norvel::computeEstimandDraws(2, data, trainingFits.data(), testFits.data(), weights, draws,
                               treated, nullptr);
  EXPECT_DOUBLE_EQ(draws[0], 0.1 * 4 - 0.2 * 98 + 0.3 * 4 - 0.4 * 296);
  EXPECT_DOUBLE_EQ(draws[1], 8.0);
  EXPECT_DOUBLE_EQ(treated[1], 8.0);
}

TEST_F(Engine, ABinaryOutcomeKeepsItsResponseAndEachDrawUsesTheConfounderItsFitsHeld) {
  // The stand-in fit is the offset c + zetaY * U (c the probit of the mean of
  // y) and its test fits are their offset c, so both arms of a unit are
  // Phi(c + zetaY u_i) exactly when the U kept with a draw is the one that
  // draw's training fits were made with: every draw is then 0. Thinning and
  // short pieces (the second shorter than the thinning) shift which
  // iterations are kept.
  for (const uint32_t piece : {7u, 2u}) {
    AnalysisSetup setup;
    setup.y = {1, 0, 1, 0, 0, 0, 1, 0};
    setup.outcome = norvel::OutcomeKind::binary;
    setup.zetaY = {1.5};
    setup.zetaZ = {0.0, 0.7};
    setup.numSims = 6;
    setup.numThin = 3;
    setup.maxIterationsPerPiece = piece;
    bool responseIsY = true;
    log.afterIteration = [&](const IterationContext&, const double* response) {
      responseIsY = responseIsY && std::equal(setup.y.begin(), setup.y.end(), response);
    };
    EXPECT_EQ(analyze(setup, model).error, "");
    EXPECT_TRUE(responseIsY);
    std::vector<double> treatedMeans = setup.treatedMeans;
    for (size_t k = 0; k < setup.coefficients.size(); ++k) {
      EXPECT_DOUBLE_EQ(setup.coefficients[k], 0.0) << "piece " << piece << ", draw " << k;
      EXPECT_DOUBLE_EQ(setup.treatedMeans[k], setup.controlMeans[k]) << "piece " << piece;
    }
    // U does move from draw to draw, so the test has something to catch.
    std::sort(treatedMeans.begin(), treatedMeans.end());
    EXPECT_GT(std::unique(treatedMeans.begin(), treatedMeans.end()) - treatedMeans.begin(), 1);
  }
}

TEST(EngineResidualSd, MatchesLinearRegressionAndFallsBackWithoutResidualDegreesOfFreedom) {
  harness::runR(
      "set.seed(3); sdX <- matrix(rnorm(40), 20); sdZ <- rbinom(20, 1, 0.5);"
      "sdY <- drop(sdX %*% c(1, -2)) + sdZ + rnorm(20); sdW <- rep(c(0, 1, 2.5, 3), 5);"
      "weightedFit <- lm(sdY ~ sdX + sdZ, weights = sdW);"
      "few <- c(1, 2, 3, 5, 9); fewW <- sdW[few]");
  struct Case {
    std::string rows;
    std::string reference;
    std::string weights;  // R code, or empty for none
  };
  // Case weights count each row as that many: the residuals' weighted sum of
  // squares over the weights' sum less the columns, or the weighted spread
  // where the rows of positive weight are too few.
  const Case cases[] = {
      {"1:20", "summary(lm(sdY ~ sdX + sdZ))$sigma", ""},
      // n = p + 2 leaves no residual degree of freedom: the response's own sd.
      {"1:4", "sd(sdY[1:4])", ""},
      {"1", "1", ""},
      {"1:20", "sqrt(sum(sdW * residuals(weightedFit)^2) / (sum(sdW) - 4))", "sdW"},
      {"few", "sqrt(sum(fewW * (sdY[few] - weighted.mean(sdY[few], fewW))^2) / (sum(fewW) - 1))",
       "fewW"},
  };
  for (const Case& c : cases) {
    const std::vector<double> weights =
        c.weights.empty() ? std::vector<double>() : harness::doublesR(c.weights);
    std::vector<double> y = harness::doublesR("sdY[" + c.rows + "]");
    std::vector<double> x = harness::doublesR("sdX[" + c.rows + ", , drop = FALSE]");
    std::vector<double> z = harness::doublesR("sdZ[" + c.rows + "]");
    const uint32_t n = static_cast<uint32_t>(y.size());
    std::vector<double> design(n, 1.0);
    design.insert(design.end(), x.begin(), x.end());
    design.insert(design.end(), z.begin(), z.end());
    norvel::AnalysisData data{};
    data.numObservations = n;
    data.numPredictors = 2;
    data.augmentedDesign = design.data();
    data.caseWeights = weights.empty() ? nullptr : weights.data();
    EXPECT_NEAR(norvel::estimateResidualSd(data, y.data()), harness::doubleR(c.reference), 1e-10)
        << c.rows << " " << c.weights;
  }
}

// Each of a weighted row's copies has its own U: the weight with U = 1 is a
// binomial count of the whole copies (tried one by one up to 16 copies, by
// inversion beyond) plus the fractional copy's weight, with the mean and
// variance of the copies' sum and, for whole weights, R's binomial
// distribution.
TEST(EngineConfounder, AWeightedRowsCopiesEachDrawTheirOwnConfounder) {
  struct Case {
    double weight, probability;
  };
  const Case cases[] = {{3, 0.3},   {16, 0.5},  {17, 0.2},  {40, 0.7}, {1000, 0.01},
                        {1e6, 0.4}, {2.5, 0.4}, {0.5, 0.6}, {7, 0.0},  {7, 1.0}};
  const std::uint32_t state[6] = {1, 2, 3, 4, 5, 6};
  ext_rng_t* rng = ext_rng_create(EXT_RNG_ALGORITHM_LECUYER_CMRG, state);
  ASSERT_NE(rng, nullptr);
  const int numDraws = 20000;
  for (const Case& c : cases) {
    std::vector<double> counts(numDraws);
    for (double& count : counts) count = norvel::drawConfoundedCopies(rng, c.weight, c.probability);
    const double whole = c.weight <= 1.0 ? 0.0 : std::floor(c.weight);
    const double part = c.weight - whole, p = c.probability;
    double mean = 0.0, squares = 0.0;
    for (double count : counts) mean += count / numDraws;
    for (double count : counts) squares += (count - mean) * (count - mean) / (numDraws - 1);
    const double expectedMean = c.weight * p;
    const double expectedVariance = (whole + part * part) * p * (1.0 - p);
    const std::string name = std::to_string(c.weight) + " at " + std::to_string(p);
    EXPECT_NEAR(mean, expectedMean, 5.0 * std::sqrt(expectedVariance / numDraws) + 1e-9) << name;
    EXPECT_NEAR(squares, expectedVariance, 0.05 * expectedVariance + 1e-9) << name;
    if (part != 0.0 || whole > 1000.0) continue;
    // The largest gap between the draws' distribution function and R's.
    harness::assignR("counts", counts);
    const double gap = harness::doubleR(
        "max(abs(ecdf(counts)(0:" + std::to_string(static_cast<int>(whole)) +
        ") - pbinom(0:" + std::to_string(static_cast<int>(whole)) + ", " +
        std::to_string(static_cast<int>(whole)) + ", " + std::to_string(p) + ")))");
    EXPECT_LT(gap, 0.015) << name;
  }
  ext_rng_destroy(rng);
}

// The population's bootstrap with case weights: a unit of case weight w gets
// the sum of its w copies' Exp(1) draws, Gamma(w, 1), so that its share has
// the mean and spread it has among the rows repeated; one of case weight 0
// has left the analysis. Without a bootstrap the shares are the weights'.
TEST(EngineEstimands, BootstrapWeightsOfCaseWeightedUnitsAreTheirCopiesSums) {
  const double z[] = {1, 0, 1, 0};
  const double caseWeights[] = {1, 3, 0, 2.5};
  const std::vector<uint32_t> covered = norvel::coveredObservations(EstimandType::ATE, z, 4);
  norvel::AnalysisData data{};
  data.z = z;
  data.numObservations = 4;
  data.covered = covered.data();
  data.numCovered = 4;
  data.caseWeights = caseWeights;
  double shares[4];
  norvel::drawEstimandWeights(data, nullptr, 1, shares);
  for (int j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ(shares[j], caseWeights[j] / 6.5) << j;

  const std::uint32_t state[6] = {12345, 12345, 12345, 12345, 12345, 12345};
  ext_rng_t* bootstrap = ext_rng_create(EXT_RNG_ALGORITHM_LECUYER_CMRG, state);
  ASSERT_NE(bootstrap, nullptr);
  const int numDraws = 40000;
  std::vector<double> draws(4 * numDraws);
  norvel::drawEstimandWeights(data, bootstrap, numDraws, draws.data());
  ext_rng_destroy(bootstrap);
  // Each draw's weights are Gamma(w_j, 1) normalized, a Dirichlet(1, 3, 2.5)
  // over the units of positive weight: mean w_j / 6.5 and variance
  // w_j (6.5 - w_j) / (6.5^2 * 7.5).
  for (int j = 0; j < 4; ++j) {
    double sum = 0.0, squares = 0.0;
    for (int s = 0; s < numDraws; ++s) {
      sum += draws[4 * s + j];
      squares += draws[4 * s + j] * draws[4 * s + j];
    }
    const double mean = sum / numDraws, variance = squares / numDraws - mean * mean;
    const double w = caseWeights[j];
    EXPECT_NEAR(mean, w / 6.5, 0.004) << j;
    EXPECT_NEAR(variance, w * (6.5 - w) / (6.5 * 6.5 * 7.5), 0.0015) << j;
  }
}

// Chains that start from different U, in cells of different zetaY, must
// still sample one posterior per cell: the outcome fit's scale and variance
// prior come from y, and U reaches it through its response alone (the test
// above sees y - zetaY U at every iteration).
TEST_F(Engine, EveryFitIsBuiltFromTheOutcomeWhateverItsStartAndFirstCell) {
  for (Path path : {Path::chains, Path::grid}) {
    log.initialResponses.clear();
    log.sigmaEstimates.clear();
    AnalysisSetup setup;
    setup.path = path;
    setup.zetaY = {-2.0, 0.0, 1.5};
    setup.zetaZ = {0.0, 1.0};
    setup.numThreads = 3;
    ASSERT_EQ(analyze(setup, model).error, "");
    ASSERT_GT(log.sigmaEstimates.size(), 1u);
    for (size_t k = 0; k < log.sigmaEstimates.size(); ++k) {
      EXPECT_EQ(log.initialResponses[k], setup.y) << "fit " << k;
      EXPECT_EQ(log.sigmaEstimates[k], log.sigmaEstimates[0]) << "fit " << k;
    }
  }
}

TEST_F(Engine, AWorkerErrorStopsEveryRunAndReachesRAfterEverythingIsReleased) {
  // Each fails in the first cell of the third run.
  struct Case {
    const char* what;
    double treatmentFailsAt, samplerFailsAt;
    std::string error;
    bool saysWhy;  // the table has the sampler's status functions
  };
  const Case cases[] = {
      {"treatment model", 6, NAN, "treatment model failed in cell 6", true},
      {"sampler", NAN, 6, samplerFailureText, true},
      {"sampler without statuses", NAN, 6, genericSamplerFailureText, false},
  };
  for (const Case& c : cases) {
    norvel::SamplerFunctions sampler = fakeSampler;
    if (!c.saysWhy) {
      sampler.getFitStatus = nullptr;
      sampler.describeFitStatus = nullptr;
    }
    SamplerLog caseLog;
    samplerLog = &caseLog;
    FakeTreatmentModel caseModel;
    AnalysisSetup setup;
    setup.zetaZ = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    setup.numThreads = 4;
    setup.numInitialBurnIn = 200000;
    caseModel.failingZetaZ = c.treatmentFailsAt;
    caseLog.failingZetaZ = c.samplerFailsAt;
    const Outcome outcome = analyze(setup, caseModel, sampler);
    EXPECT_EQ(outcome.error, c.error) << c.what;
    EXPECT_FALSE(outcome.interrupted) << c.what;
    // Only the treatment model's failure is reported with its cell, for the
    // host to name the model and the remedy.
    EXPECT_EQ(outcome.treatmentModelFailed, !std::isnan(c.treatmentFailsAt)) << c.what;
    if (outcome.treatmentModelFailed) {
      EXPECT_EQ(outcome.failedZetaZ, 6.0) << c.what;
    }
    // The other runs gave up long before their burn-in was over.
    EXPECT_LT(caseLog.iterations, 4 * 200000) << c.what;
    EXPECT_EQ(caseLog.fitsInvalidated, caseLog.fitsInitialized) << c.what;
    EXPECT_EQ(caseModel.scratchesDestroyed, caseModel.scratchesCreated) << c.what;
    EXPECT_EQ(caseModel.scratchesCreated, 4) << c.what;

    // The same engine goes on working.
    caseModel.failingZetaZ = NAN;
    caseLog.failingZetaZ = NAN;
    setup.numInitialBurnIn = 3;
    EXPECT_EQ(analyze(setup, caseModel, sampler).error, "") << c.what;
  }
  samplerLog = &log;
}

// A run that stops ends its piece at once rather than idling through it, so
// that Ctrl-C or a failure elsewhere is not kept waiting by a long piece; a
// table without stopSampler still idles to the piece's end.
TEST_F(Engine, AStoppedRunEndsItsPieceAtTheNextIteration) {
  for (bool canStop : {true, false}) {
    SamplerLog caseLog;
    samplerLog = &caseLog;
    FakeTreatmentModel caseModel;
    caseModel.failingZetaZ = 0;
    AnalysisSetup setup;
    setup.numInitialBurnIn = 100000;
    setup.maxIterationsPerPiece = 50000;
    norvel::SamplerFunctions sampler = fakeSampler;
    if (!canStop) sampler.stopSampler = nullptr;
    EXPECT_EQ(analyze(setup, caseModel, sampler).error, "treatment model failed in cell 0");
    // The failing iteration and the next, which sees the failure.
    EXPECT_EQ(caseLog.iterations, canStop ? 2 : 50000) << canStop;
    EXPECT_EQ(caseLog.fitsInvalidated, caseLog.fitsInitialized);
  }
  samplerLog = &log;
}

// A warning the treatment model gives at every iteration of several cells
// reaches R once, naming the cells in traversal order, from R's thread and
// from workers alike.
TEST_F(Engine, TreatmentWarningsReachROnceNamingTheirCells) {
  for (uint32_t numThreads : {1u, 3u}) {
    FakeTreatmentModel warningModel;
    warningModel.warningZetaZ = 2;
    AnalysisSetup setup;
    setup.zetaY = {0, 1};
    setup.zetaZ = {0, 1, 2, 3};
    setup.numThreads = numThreads;
    harness::runR("options(warn = 2)");
    const Outcome outcome = analyze(setup, warningModel);
    harness::runR("options(warn = 0)");
    EXPECT_EQ(outcome.error,
              "(converted from warning) fitted probabilities numerically 0 or 1 occurred in the "
              "cells (zetaY, zetaZ) = (0, 2), (0, 3), (1, 3), (1, 2)")
        << numThreads << " threads";
  }
}

TEST_F(Engine, ErrorsOnEitherThreadKindKeepTheirOwnText) {
  for (uint32_t numThreads : {1u, 4u}) {
    AnalysisSetup setup;
    setup.y[2] = INFINITY;
    setup.zetaZ = {0, 1, 2, 3};
    setup.numThreads = numThreads;
    EXPECT_EQ(analyze(setup, model).error,
              "error estimating sigma: non-finite solution to least squares fit")
        << numThreads << " threads";
    EXPECT_EQ(log.runSamplerCalls, 0);
  }
}

TEST_F(Engine, MessagesOfWorkerThreadsArePrintedOnRsThread) {
  AnalysisSetup setup;
  setup.zetaZ = {0, 1, 2, 3};
  setup.numThreads = 4;
  model.printOnFirstFit = true;
  const Outcome outcome = analyze(setup, model);
  ASSERT_EQ(outcome.error, "");
  const std::vector<std::string> lines = linesOf(outcome.console);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "note from the treatment model"), 4);
}

TEST_F(Engine, AnUnusableGeneratorStateIsRefusedBeforeAnythingRuns) {
  // Only workers copy R's saved state; a single thread draws through R itself.
  {
    AnalysisSetup setup;
    setup.path = Path::grid;
    setup.zetaZ = {0, 1, 2, 3};
    setup.numThreads = 4;
    harness::runR(".Random.seed[1] <- 99L");
    const Outcome outcome = analyze(setup, model);
    harness::runR("rm(.Random.seed); set.seed(1)");
    EXPECT_EQ(outcome.error,
              "cannot create a random-number generator for the analysis: R's random-number kind "
              "(.Random.seed) is not supported");
    EXPECT_EQ(log.runSamplerCalls, 0);
    EXPECT_EQ(model.scratchesCreated, model.scratchesDestroyed);
  }
}

TEST_F(Engine, AnEmptyGridSamplesNothing) {
  for (Path path : {Path::chains, Path::grid}) {
    AnalysisSetup setup;
    setup.path = path;
    setup.zetaZ.clear();
    setup.verbose = true;
    const Outcome outcome = analyze(setup, model);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.console, "");
    EXPECT_EQ(model.scratchesCreated, 0);
  }
}

TEST_F(Engine, CtrlCOnRsThreadStopsTheAnalysis) {
  AnalysisSetup setup;
  setup.zetaZ = {0, 1, 2};
  setup.numInitialBurnIn = 100000;
  setup.maxIterationsPerPiece = 20;
  log.afterIteration = [&](const IterationContext&, const double*) {
    if (log.iterations == 5) R_interrupts_pending = 1;
  };
  const Outcome outcome = analyze(setup, model);
  EXPECT_TRUE(outcome.interrupted);
  // The piece under way ends at the iteration after the one that saw Ctrl-C.
  EXPECT_EQ(log.iterations, 7);
  EXPECT_EQ(log.fitsInvalidated, 1);
  EXPECT_EQ(model.scratchesDestroyed, 1);
  EXPECT_EQ(R_interrupts_pending, 0);
}

TEST(ConfounderProbabilities, NormalOutcomeFollowsTheDensitiesOfBothValuesOfU) {
  // Residuals of U = 0 from the centre to far beyond sigma, against
  // theta dnorm(r - zetaY) p1 / (theta dnorm(r - zetaY) p1 + (1 - theta) dnorm(r) p0)
  // in R; over n = 11 the vector functions also run their padded last lanes.
  const std::vector<double> r = {0.0, 0.3, -1.2, 2.5, -4.0, 6.0, -6.5, 1.7, -0.05, 3.3, -2.2};
  const std::vector<double> p0 = {0.5, 0.7, 0.2, 0.55, 0.9, 0.35, 0.6, 0.05, 0.45, 0.8, 0.3};
  const std::vector<double> p1 = {0.5, 0.1, 0.5, 0.35, 0.3, 0.95, 0.2, 0.6, 0.4, 0.15, 0.75};
  const std::vector<double> fits(r.size(), 0.25);
  std::vector<double> y(r.size());
  for (size_t i = 0; i < r.size(); ++i) y[i] = fits[i] + r[i];
  harness::assignR("r", r);
  harness::assignR("p0", p0);
  harness::assignR("p1", p1);
  for (const double zetaY : {0.0, 0.9, -1.7})
    for (const double sigma : {1.0, 1.6})
      for (const double theta : {0.5, 0.2}) {
        const std::string code = "local({ zetaY <- " + std::to_string(zetaY) + "; s <- " +
                                 std::to_string(sigma) + "; theta <- " + std::to_string(theta) +
                                 "; a <- theta * dnorm(r - zetaY, 0, s) * p1;"
                                 " a / (a + (1 - theta) * dnorm(r, 0, s) * p0) })";
        const std::vector<double> expected = harness::doublesR(code);
        std::vector<double> probabilities(r.size());
        norvel::computeNormalConfounderProbabilities(
            y.data(), fits.data(), static_cast<uint32_t>(r.size()), zetaY, sigma, theta, p0.data(),
            p1.data(), probabilities.data());
        for (size_t i = 0; i < r.size(); ++i) {
          EXPECT_NEAR(probabilities[i], expected[i], 1e-14 * expected[i])
              << "zetaY " << zetaY << ", sigma " << sigma << ", theta " << theta << ", i " << i;
        }
      }
}

TEST(ConfounderProbabilities, NormalOutcomeDecidesWhereBothDensitiesUnderflow) {
  // Far beyond sigma both densities are 0 as plain numbers (R's formula above
  // gives NaN), yet the residual still tells U = 1 (r on zetaY's side) from
  // U = 0: the probability is the logistic of the log-odds.
  const std::vector<double> r = {60.0, -60.0, 45.0, -1e6, 1e6, 1e300};
  const std::vector<double> zetaY = {1.0, 1.0, -0.8, -2.0, -2.0, 1.0};
  const std::vector<double> fits(r.size(), 0.0), p0(r.size(), 0.3), p1(r.size(), 0.6);
  harness::assignR("r", r);
  harness::assignR("zetaY", zetaY);
  const std::vector<double> expected =
      harness::doublesR("plogis(log(0.6 / 0.3) + zetaY * (r - zetaY / 2))");
  for (size_t i = 0; i < r.size(); ++i) {
    double probability = -1.0;
    norvel::computeNormalConfounderProbabilities(&r[i], &fits[i], 1, zetaY[i], 1.0, 0.5, &p0[i],
                                                 &p1[i], &probability);
    EXPECT_NEAR(probability, expected[i], 1e-13 * expected[i]) << "residual " << r[i];
  }
  // A treatment probability of 0 rules its value of U out, however far the
  // residual points the other way.
  struct Case {
    double residual, p0, p1, expected;
  };
  for (const Case& c : {Case{0.4, 0.0, 0.3, 1.0}, Case{0.4, 0.3, 0.0, 0.0},
                        Case{-60.0, 0.0, 0.3, 1.0}, Case{60.0, 0.3, 0.0, 0.0}}) {
    const double fit = 0.0;
    double probability = -1.0;
    norvel::computeNormalConfounderProbabilities(&c.residual, &fit, 1, 1.0, 1.0, 0.5, &c.p0, &c.p1,
                                                 &probability);
    EXPECT_EQ(probability, c.expected) << "residual " << c.residual << ", p0 " << c.p0;
  }
}

}  // namespace
