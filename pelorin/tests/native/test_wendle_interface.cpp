// wendle's sampler through the C callables that pelorin uses: the package is
// loaded into the embedded R session and every operation is fetched with
// R_GetCCallable, exactly as the engine and the treatment model reach it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <R_ext/Rdynload.h>
#include <wendle.h>

#include "bart/sampler_functions.h"
#include "harness.h"
#include "host/analysis_host.h"

namespace {

// The table is filled on the first call and kept for the rest of the process. That first call runs
// R code, so it has to come from R's thread; later calls just return the table, which lets fits on
// other threads use it.
const norvel::SamplerFunctions& sampler() {
  static const norvel::SamplerFunctions functions = [] {
    harness::runR("suppressPackageStartupMessages(library(wendle))");
    return norvel::fetchWendleSamplerFunctions();
  }();
  return functions;
}

// The sampler's status and stop operations, which the engine does not use.
struct StatusFunctions {
  GetFitStatusFunction getFitStatus;
  DescribeFitStatusFunction describeFitStatus;
  StopSamplerFunction stopSampler;
};

// The cast checks nothing, so Function must match the signature wendle registered under this name.
// An unknown name is an R error raised by R_GetCCallable, not a null pointer.
template <typename Function>
Function callable(const char* name) {
  // Through void (*)(), the one function type any other converts from silently.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(R_GetCCallable("wendle", name)));
}

// R_GetCCallable finds what a loaded package has registered, so sampler() has to run before the
// three lookups. Like sampler(), the first call belongs on R's thread.
const StatusFunctions& status() {
  static const StatusFunctions functions = [] {
    sampler();  // loads wendle
    return StatusFunctions{callable<GetFitStatusFunction>("getFitStatus"),
                           callable<DescribeFitStatusFunction>("describeFitStatus"),
                           callable<StopSamplerFunction>("stopSampler")};
  }();
  return functions;
}

// A small generator of our own (splitmix64), so that fits on other threads
// draw without R and every fit's stream is fixed by its seed.
struct Generator {
  // The whole state of the stream: two generators with equal state give equal draws from there on.
  // Nothing guards it, so fits that run at the same time each need their own.
  std::uint64_t state;

  // The top 53 bits plus a half, times 2^-53. The half keeps 0 out of the range: the smallest
  // value is 2^-54, so the logarithm in normal() stays finite.
  static double uniform(void* self) {
    std::uint64_t z = (static_cast<Generator*>(self)->state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return (static_cast<double>(z >> 11) + 0.5) * (1.0 / 9007199254740992.0);
  }
  // Box-Muller from two uniforms, u drawn before v. The sine half is thrown away instead of being
  // kept for the next call, so that state remains all there is to the stream.
  static double normal(void* self) {
    double u = uniform(self), v = uniform(self);
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  }
  // Takes n steps of the same stream in order, leaving the values and the final state that n calls
  // of uniform would. The test of the uniform fill depends on this equality.
  static void fill(void* self, double* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = uniform(self);
  }
};

// Copies that outlive the sampler's own arrays. sigma has one value a kept draw; training and test
// hold the draws one after another, each a full set of rows, so row i of draw s is at s * n + i.
// test stays empty for a fit without test rows.
struct Results {
  std::vector<double> sigma, training, test;
};

// One fit with its records and priors, built as the engine builds its own.
class Fit {
 public:
  // x, y, testX and initialOffset are borrowed: data_ keeps their addresses, so they must outlive
  // the fit, and a temporary must not be passed. The predictors are stored by column. Settings the
  // sampler cannot use do not throw here; they show up in the fit's status and in null results.
  Fit(const std::vector<double>& x, const std::vector<double>& y, std::uint32_t numPredictors,
      bool isBinary, std::uint64_t seed, const std::vector<double>* testX = nullptr,
      const std::vector<double>* initialOffset = nullptr,
      const std::function<void(SamplerControl&, SamplerData&)>& adjust = nullptr,
      bool (*stopProbe)(void*) = nullptr, void* stopProbeData = nullptr)
      : generator_{seed}, maxNumCuts_(numPredictors, 100), variableTypes_(numPredictors, 0) {
    const norvel::SamplerFunctions& s = sampler();
    control_.isBinaryResponse = isBinary;
    control_.keepTrainingFits = true;
    // Small defaults for quick runs: 10 burn-in iterations and 5 kept ones over 20 trees. Tests
    // that need the chain to settle, or other counts, change them through adjust.
    control_.numSamples = 5;
    control_.numBurnIn = 10;
    control_.numTrees = 20;
    control_.numChains = control_.numThreads = 1;
    control_.thinning = 1;
    control_.printEvery = 100;
    control_.uniformKind = 5;
    control_.normalKind = 3;

    data_.response = y.data();
    data_.predictors = x.data();
    data_.numObservations = static_cast<std::uint32_t>(y.size());
    data_.numPredictors = numPredictors;
    if (testX != nullptr) {
      data_.testPredictors = testX->data();
      // The row count follows from the size of the matrix: 18 values for 3 predictors are 6 test
      // rows.
      data_.numTestObservations = static_cast<std::uint32_t>(testX->size() / numPredictors);
    }
    if (initialOffset != nullptr) data_.offset = initialOffset->data();
    data_.sigmaEstimate = 1.0;
    data_.variableTypes = variableTypes_.data();
    data_.maxNumCuts = maxNumCuts_.data();
    // adjust has to run before the priors and the fit are made, since they are built from these
    // records. It may replace pointers as well as counts, which is how tests add weights, a
    // callback or a missing response.
    if (adjust) adjust(control_, data_);

    // The three priors come first because model_ takes their addresses and the fit is then built
    // from model_.
    s.initializeCGMPriorFromOptions(cgm(), 0.95, 2.0);
    s.initializeNormalPriorFromOptions(normal(), &control_, 2.0);
    s.initializeChiSquaredPriorFromOptions(chiSquared(), 3.0, 0.9);
    model_ = SamplerModel{0.5, 0.1, 0.4, 0.5, cgm(), normal(), chiSquared()};
    // The probe can already be asked inside this call, while the trees are built, so its data must
    // be ready before the constructor is entered.
    if (stopProbe != nullptr)
      s.initializeFitWithStopProbe(fit(), &control_, &model_, &data_, stopProbe, stopProbeData);
    else
      s.initializeFit(fit(), &control_, &model_, &data_);
    connectToGenerator();
  }
  // The fit goes first, as its model points to the priors; the priors follow in the reverse of the
  // order they were made.
  ~Fit() {
    const norvel::SamplerFunctions& s = sampler();
    s.invalidateFit(fit());
    s.invalidateChiSquaredPrior(chiSquared());
    s.invalidateNormalPrior(normal());
    s.invalidateCGMPrior(cgm());
  }
  // data_ and model_ point into this object, and the sampler is given the address of generator_. A
  // copy would refer to the members of the original, so a Fit stays where it was built.
  Fit(const Fit&) = delete;
  Fit& operator=(const Fit&) = delete;

  // The sampler's records live in plain byte arrays inside the object, sized by the constants of
  // wendle.h, and are reached through casts like this one. The pointer is valid for calls from the
  // moment the constructor has initialized the fit.
  SamplerFit* fit() { return reinterpret_cast<SamplerFit*>(fitStorage_); }
  SamplerControl& control() { return control_; }
  // Each record pairs a draw function with the generator it is to be called on. The records and
  // the pointers to them are locals, so this counts on setRNGState taking what it needs during the
  // call; generator_ itself must last as long as the fit draws.
  void connectToGenerator() {
    RandomDrawFunction uniform{Generator::uniform, &generator_};
    RandomDrawFunction normalDraw{Generator::normal, &generator_};
    const RandomDrawFunction* uniformPointer = &uniform;
    const RandomDrawFunction* normalPointer = &normalDraw;
    sampler().setRNGState(fit(), &uniformPointer, &normalPointer);
  }
  // Bulk uniforms from the fit's own generator, or from another one.
  void fillUniformsFrom(Generator* generator = nullptr) {
    // With no argument the bulk draws advance the same state as the single ones. Another generator
    // is borrowed and must outlive the runs that draw from it.
    const RandomFillFunction fill{Generator::fill, generator != nullptr ? generator : &generator_};
    sampler().setUniformFill(fit(), &fill);
  }

  // Takes ownership of the sampler's results, freeing them as callers do.
  Results take(SamplerResults* results) {
    // The expectation records a failure without leaving the function, so the null check after it
    // is what prevents reading through a null result.
    EXPECT_NE(results, nullptr);
    Results copy;
    if (results == nullptr) return copy;
    // The array lengths come from lastNumSamples_, which run and runFor set before they call the
    // sampler. Results obtained by calling runSampler directly on a new fit find it at 0: nothing
    // is copied, and take merely frees them.
    const std::size_t numDraws = lastNumSamples_, n = data_.numObservations;
    copy.sigma.assign(results->sigmaSamples, results->sigmaSamples + numDraws);
    copy.training.assign(results->trainingFits, results->trainingFits + numDraws * n);
    if (results->testFits != nullptr)
      copy.test.assign(results->testFits, results->testFits + numDraws * data_.numTestObservations);
    // Each array and then the record itself is released with std::free. variableCounts is freed
    // although it is not copied, and a null testFits is harmless to free.
    std::free(results->sigmaSamples);
    std::free(results->trainingFits);
    std::free(results->testFits);
    std::free(results->variableCounts);
    std::free(results);
    return copy;
  }
  // Uses the counts in the control record as adjust left them, so lastNumSamples_ is read from
  // there and not from the defaults.
  Results run() {
    lastNumSamples_ = control_.numSamples;
    return take(sampler().runSampler(fit()));
  }
  // The counts given here replace those of the control record for this call. The fit keeps its
  // trees and its generator keeps its position, so successive calls continue one chain.
  Results runFor(std::uint32_t numBurnIn, std::uint32_t numSamples) {
    lastNumSamples_ = numSamples;
    return take(sampler().runSamplerForIterations(fit(), numBurnIn, numSamples));
  }

 private:
  CGMPrior* cgm() { return reinterpret_cast<CGMPrior*>(cgmStorage_); }
  NormalPrior* normal() { return reinterpret_cast<NormalPrior*>(normalStorage_); }
  ChiSquaredPrior* chiSquared() { return reinterpret_cast<ChiSquaredPrior*>(chiSquaredStorage_); }

  Generator generator_;
  // data_ points into both vectors, one entry a predictor, so they must not be resized once the
  // fit is built.
  std::vector<std::uint32_t> maxNumCuts_, variableTypes_;
  // The empty braces zero the records, so what the constructor does not set, such as the callback,
  // the weights or the offset, starts out null.
  SamplerControl control_{};
  SamplerData data_{};
  SamplerModel model_{};
  // The number of draws in the results that take is about to read; 0 until run or runFor is
  // called.
  std::uint32_t lastNumSamples_ = 0;
  alignas(16) unsigned char fitStorage_[WENDLE_SAMPLER_FIT_STORAGE_SIZE];
  alignas(16) unsigned char cgmStorage_[WENDLE_CGM_PRIOR_STORAGE_SIZE];
  alignas(16) unsigned char normalStorage_[WENDLE_NORMAL_PRIOR_STORAGE_SIZE];
  alignas(16) unsigned char chiSquaredStorage_[WENDLE_CHI_SQUARED_PRIOR_STORAGE_SIZE];
};

// n rows of p uniform predictors (column-major) from R's generator, and a
// response with a clear signal in the first two.
struct Problem {
  std::uint32_t n, p;
  std::vector<double> x, y;
};

// The response is computed from the matrix left in R as wendleX, so the two R calls must stay in
// this order; rnorm goes on from the stream that runif used, and the seed fixes both. R stores
// matrices by column, the layout the sampler's predictors need. It runs R code and so belongs on
// R's thread.
Problem makeProblem(std::uint32_t n, std::uint32_t p, int seed) {
  Problem problem{n, p, {}, {}};
  harness::runR("set.seed(" + std::to_string(seed) + "); wendleX <- matrix(runif(" +
                std::to_string(n * p) + "), " + std::to_string(n) + ")");
  problem.x = harness::doublesR("wendleX");
  problem.y = harness::doublesR("3 * wendleX[, 1] + 2 * (wendleX[, 2] > 0.5) + rnorm(" +
                                std::to_string(n) + ", sd = 0.3)");
  return problem;
}

// The comparisons are exact: with equal data, settings and seed, any change in the number or the
// order of the draws breaks them.
TEST(WendleInterface, SameSeedsGiveIdenticalDrawsAndContinuingMatchesOneRun) {
  Problem problem = makeProblem(120, 3, 1);
  Fit once(problem.x, problem.y, problem.p, false, 42);
  Results whole = once.run();  // 10 burn-in, then 5 kept

  // A new fit and not a second run of the first, whose trees and generator have already moved on.
  Fit again(problem.x, problem.y, problem.p, false, 42);
  Results same = again.run();
  EXPECT_EQ(whole.training, same.training);
  EXPECT_EQ(whole.sigma, same.sigma);

  // The same chain in two calls: the second goes on from the first's trees.
  Fit split(problem.x, problem.y, problem.p, false, 42);
  // Burn-in without kept draws still returns a result, which take requires to be non-null, with
  // empty arrays.
  Results burnIn = split.runFor(10, 0);
  EXPECT_TRUE(burnIn.training.empty());
  Results rest = split.runFor(0, 5);
  EXPECT_EQ(whole.training, rest.training);
  EXPECT_EQ(whole.sigma, rest.sigma);
}

// The latent draws take many uniforms at once; from a fill on the fit's own
// source they are the draws one call each would give, over pieces of the
// observations and their last lanes alike. A later setRNGState forgets the
// fill.
TEST(WendleInterface, AUniformFillOfTheSameSourceLeavesTheDrawsAsTheyWere) {
  // 301 rows do not divide evenly into lanes: pairs or fours leave 1 over and eights leave 5, so
  // the remainder is drawn as well.
  Problem problem = makeProblem(301, 3, 5);
  std::vector<double> binary(problem.n);
  // The expected response is 3 * 0.5 + 2 * 0.5 = 2.5, so this cut gives both classes a fair share
  // of the rows.
  for (std::uint32_t i = 0; i < problem.n; ++i) binary[i] = problem.y[i] > 2.5 ? 1.0 : 0.0;
  Fit single(problem.x, binary, problem.p, true, 8);
  Fit bulk(problem.x, binary, problem.p, true, 8);
  bulk.fillUniformsFrom();
  Fit forgotten(problem.x, binary, problem.p, true, 8);
  // One generator serves two fits: the first should have dropped it by the time it runs, and the
  // last draws from it.
  Generator other{99};
  forgotten.fillUniformsFrom(&other);
  forgotten.connectToGenerator();
  Fit elsewhere(problem.x, binary, problem.p, true, 8);
  // The counterpart to the equalities below: if the sampler ignored fills altogether, bulk and
  // forgotten would still match, but this fit would then match too.
  elsewhere.fillUniformsFrom(&other);

  const Results expected = single.run();
  EXPECT_EQ(bulk.run().training, expected.training);
  EXPECT_EQ(forgotten.run().training, expected.training);
  EXPECT_NE(elsewhere.run().training, expected.training);
}

// Three fits with one seed: the offset subtracted from the response by hand, set after the fit is
// built, and given in its data. The last two must return the first one's fits with the offset
// added back.
TEST(WendleInterface, TrainingFitsIncludeTheOffset) {
  Problem problem = makeProblem(100, 2, 2);
  // An offset that leaves the extremes of y - offset where they are, so that
  // the response scale, and with it every draw, is the same as without it.
  std::vector<double> offset(problem.n);
  std::uint32_t lowest = 0, highest = 0;
  for (std::uint32_t i = 0; i < problem.n; ++i) {
    if (problem.y[i] < problem.y[lowest]) lowest = i;
    if (problem.y[i] > problem.y[highest]) highest = i;
  }
  std::vector<double> shifted = problem.y;
  for (std::uint32_t i = 0; i < problem.n; ++i) {
    // The bounds keep y - offset between the lowest and the highest response. A row 0.1 below the
    // highest with a sine term of -0.2 gets the offset -0.1 instead, which puts it level with the
    // highest and not above it.
    offset[i] = std::min(std::max(0.25 * std::sin(i), problem.y[i] - problem.y[highest]),
                         problem.y[i] - problem.y[lowest]);
    shifted[i] = problem.y[i] - offset[i];
  }
  Fit plain(problem.x, shifted, problem.p, false, 7);
  Results expected = plain.run();

  Fit withOffset(problem.x, problem.y, problem.p, false, 7);
  sampler().setOffset(withOffset.fit(), offset.data());
  Results actual = withOffset.run();

  Fit withInitialOffset(problem.x, problem.y, problem.p, false, 7, nullptr, &offset);
  Results initial = withInitialOffset.run();

  ASSERT_EQ(actual.training.size(), expected.training.size());
  for (std::size_t k = 0; k < actual.training.size(); ++k) {
    // The training fits run draw after draw over the same rows, so the remainder is the row: with
    // 100 rows, k = 205 is row 5 of the third draw.
    const double o = offset[k % problem.n];
    EXPECT_NEAR(actual.training[k], expected.training[k] + o, 1e-9);
    EXPECT_NEAR(initial.training[k], expected.training[k] + o, 1e-9);
  }
  // Sigma has no offset to add back. An offset known from the start must give the very same
  // values, while one set later is allowed a difference of 1e-9.
  for (std::size_t s = 0; s < actual.sigma.size(); ++s) {
    EXPECT_NEAR(actual.sigma[s], expected.sigma[s], 1e-9);
    EXPECT_EQ(initial.sigma[s], expected.sigma[s]);
  }
}

struct CallbackLog {
  // Set after the fit is constructed, because the log's address must already be in the control
  // record by then. It has to be filled in before the run, as logIteration reads through it.
  Fit* fit = nullptr;
  std::vector<std::uint32_t> iterations;
  std::vector<std::vector<double>> fits;
  std::vector<double> sigmas;
  std::uint32_t numObservations = 0;
  // When not null, set as the response after each iteration; it is borrowed for the whole run.
  const std::vector<double>* newResponse = nullptr;
};

// The fits are copied during the call, so the log does not depend on how long the sampler keeps
// its buffer. The response is replaced last: what is logged belongs to the response before the
// change, and the next iteration is the first to see the new one.
void logIteration(void* data, SamplerFit* fit, std::uint32_t iteration, const double* fits,
                  std::uint32_t n, double sigma) {
  CallbackLog& log = *static_cast<CallbackLog*>(data);
  EXPECT_EQ(fit, log.fit->fit());
  log.iterations.push_back(iteration);
  log.fits.emplace_back(fits, fits + n);
  log.sigmas.push_back(sigma);
  log.numObservations = n;
  if (log.newResponse != nullptr) sampler().setResponse(fit, log.newResponse->data());
}

TEST(WendleInterface, CallbackSeesEveryIterationAndItsKeptDraws) {
  Problem problem = makeProblem(60, 2, 3);
  CallbackLog log;
  Fit fit(problem.x, problem.y, problem.p, false, 9, nullptr, nullptr,
          [&log](SamplerControl& control, SamplerData&) {
            control.numBurnIn = 3;
            control.numSamples = 4;
            control.thinning = 2;
            control.callback = logIteration;
            control.callbackData = &log;
          });
  log.fit = &fit;
  Results results = fit.run();

  // Thinning applies to the kept draws and not to the burn-in: 3 + 4 * 2 = 11 iterations, numbered
  // from 0.
  const std::vector<std::uint32_t> expectedIterations = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(log.iterations, expectedIterations);
  EXPECT_EQ(log.numObservations, problem.n);
  // Kept: the second of every two iterations after the burn-in.
  const std::uint32_t kept[] = {4, 6, 8, 10};
  // Draw s is iteration 3 + 2 * s + 1, counting from 0. The returned draws must equal what the
  // callback saw there to the last bit, so nothing may be rescaled differently between the two.
  for (std::uint32_t s = 0; s < 4; ++s) {
    std::vector<double> draw(results.training.begin() + s * problem.n,
                             results.training.begin() + (s + 1) * problem.n);
    EXPECT_EQ(draw, log.fits[kept[s]]);
    EXPECT_EQ(results.sigma[s], log.sigmas[kept[s]]);
  }
}

TEST(WendleInterface, SetResponseFromTheCallbackChangesWhatLaterIterationsFit) {
  Problem problem = makeProblem(200, 2, 4);
  // Setting the same response again changes nothing at all...
  Fit reference(problem.x, problem.y, problem.p, false, 5);
  Results expected = reference.run();
  CallbackLog sameLog;
  sameLog.newResponse = &problem.y;
  // Exact equality means that setResponse takes no random numbers and leaves the scale and the
  // trees alone when the values are the same.
  Fit same(problem.x, problem.y, problem.p, false, 5, nullptr, nullptr,
           [&sameLog](SamplerControl& control, SamplerData&) {
             control.callback = logIteration;
             control.callbackData = &sameLog;
           });
  sameLog.fit = &same;
  EXPECT_EQ(same.run().training, expected.training);

  // ...while a response shifted by 5 is fitted on the scale fixed at the
  // start: the fits follow it.
  std::vector<double> shifted = problem.y;
  for (double& value : shifted) value += 5.0;
  CallbackLog shiftLog;
  shiftLog.newResponse = &shifted;
  Fit moved(problem.x, problem.y, problem.p, false, 5, nullptr, nullptr,
            [&shiftLog](SamplerControl& control, SamplerData&) {
              // The chain starts on the old response and sees the shifted one after its first
              // iteration, so it needs a long burn-in to move up by 5.
              control.numBurnIn = 150;
              control.callback = logIteration;
              control.callbackData = &shiftLog;
            });
  shiftLog.fit = &moved;
  Results results = moved.run();
  // Averages over 5 draws of 200 rows against the mean of the shifted response. A fit that had
  // stayed with the old response would miss by about 5, far beyond the tolerance of 0.1.
  double meanFit = 0.0, meanShifted = 0.0;
  for (double value : results.training) meanFit += value;
  for (double value : shifted) meanShifted += value;
  meanFit /= results.training.size();
  meanShifted /= shifted.size();
  EXPECT_NEAR(meanFit, meanShifted, 0.1);
}

// Each case applies its settings in order to a new fit with the reference's seed, then compares
// the draws with those under the uniform choice of predictors.
TEST(WendleInterface, SplitWeightsChangeTheDrawsOnlyWhenUsable) {
  Problem problem = makeProblem(200, 3, 4);
  Fit reference(problem.x, problem.y, problem.p, false, 5);
  const Results expected = reference.run();
  // One weight for each of the three predictors.
  const std::vector<double> heavy{1.0, 1.0, 8.0}, zero{1.0, 0.0, 1.0}, missing{1.0, NAN, 1.0};
  struct Case {
    const char* name;
    std::vector<const std::vector<double>*> settings;  // in order; null restores the uniform choice
    int lastStatus;
    bool same;
  };
  const Case cases[] = {
      {"heavy", {&heavy}, WENDLE_STATUS_OK, false},
      {"heavy, then none", {&heavy, nullptr}, WENDLE_STATUS_OK, true},
      {"a zero weight", {&zero}, WENDLE_STATUS_UNUSABLE_SETTINGS, true},
      {"a missing weight", {&missing}, WENDLE_STATUS_UNUSABLE_SETTINGS, true},
      {"heavy, then refused", {&heavy, &zero}, WENDLE_STATUS_UNUSABLE_SETTINGS, false},
  };
  // A refused call leaves the earlier setting in force: after heavy and then zero weights the
  // status is the refusal, yet the draws still differ from the uniform ones.
  for (const Case& c : cases) {
    Fit fit(problem.x, problem.y, problem.p, false, 5);
    int status = WENDLE_STATUS_OK;
    for (const std::vector<double>* weights : c.settings)
      status = sampler().setSplitWeights(fit.fit(), weights != nullptr ? weights->data() : nullptr);
    EXPECT_EQ(status, c.lastStatus) << c.name;
    EXPECT_EQ(fit.run().training == expected.training, c.same) << c.name;
  }
  // A null fit is answered with a status as well, so the function must test its argument before
  // using it.
  EXPECT_EQ(sampler().setSplitWeights(nullptr, heavy.data()), WENDLE_STATUS_UNUSABLE_SETTINGS);
}

// The test rows are the first six training rows, so each draw must predict them as it fits them,
// on the continuous scale and on the latent one.
TEST(WendleInterface, TestPredictionsMatchTrainingFitsOnTheSameRows) {
  Problem problem = makeProblem(80, 3, 5);
  const std::uint32_t numTest = 6;
  std::vector<double> testX(numTest * problem.p);
  // Both matrices are stored by column but differ in their row counts, so the index has to be
  // worked out for each: row 2 of column 1 moves from 80 + 2 = 82 to 6 + 2 = 8.
  for (std::uint32_t j = 0; j < problem.p; ++j)
    for (std::uint32_t i = 0; i < numTest; ++i)
      testX[j * numTest + i] = problem.x[j * problem.n + i];
  for (bool isBinary : {false, true}) {
    std::vector<double> y = problem.y;
    if (isBinary)
      for (double& value : y) value = value > 2.5 ? 1.0 : 0.0;
    Fit fit(problem.x, y, problem.p, isBinary, 11, &testX);
    Results results = fit.run();
    // The 5 here and in the loop is the constructor's default number of kept draws; the two must
    // change together.
    ASSERT_EQ(results.test.size(), 5u * numTest);
    for (std::uint32_t s = 0; s < 5; ++s)
      for (std::uint32_t i = 0; i < numTest; ++i)
        EXPECT_NEAR(results.test[s * numTest + i], results.training[s * problem.n + i], 1e-9)
            << (isBinary ? "binary" : "continuous") << " draw " << s << " row " << i;
  }
}

TEST(WendleInterface, TwoFitsOnTwoThreadsDrawAsTheyDoOneAfterTheOther) {
  Problem first = makeProblem(300, 4, 6);
  Problem second = makeProblem(250, 3, 7);
  std::vector<double> binaryY = second.y;
  for (double& value : binaryY) value = value > 2.5 ? 1.0 : 0.0;

  // Each call builds, runs and destroys its own fit, generator included, on the thread it is
  // called from. The threads share the problems, which they just read, and the function table.
  // State shared between fits inside the sampler would show up as a difference from the runs made
  // alone.
  auto runFirst = [&first]() {
    Fit fit(first.x, first.y, first.p, false, 21);
    return fit.run();
  };
  auto runSecond = [&second, &binaryY]() {
    Fit fit(second.x, binaryY, second.p, true, 22);
    return fit.run();
  };
  sampler();  // fetched on this, R's, thread
  Results firstAlone = runFirst(), secondAlone = runSecond();
  Results firstThreaded, secondThreaded;
  std::thread a([&]() { firstThreaded = runFirst(); });
  std::thread b([&]() { secondThreaded = runSecond(); });
  // The results are written by the workers, so both joins must come before the comparisons.
  a.join();
  b.join();
  EXPECT_EQ(firstThreaded.training, firstAlone.training);
  EXPECT_EQ(firstThreaded.sigma, firstAlone.sigma);
  EXPECT_EQ(secondThreaded.training, secondAlone.training);
}

TEST(WendleInterface, UnusableFitsReportFailureWithANullResult) {
  Problem problem = makeProblem(30, 2, 8);
  const std::vector<std::pair<const char*, std::function<void(SamplerControl&, SamplerData&)>>>
      cases = {
          {"no trees", [](SamplerControl& c, SamplerData&) { c.numTrees = 0; }},
          {"no observations", [](SamplerControl&, SamplerData& d) { d.numObservations = 0; }},
          {"no response", [](SamplerControl&, SamplerData& d) { d.response = nullptr; }},
      };
  // Construction goes through even with unusable settings; the failure shows first in the status
  // and then as a null result from both ways of running. The destructor must cope with such a fit
  // too.
  for (const auto& [name, adjust] : cases) {
    Fit fit(problem.x, problem.y, problem.p, false, 1, nullptr, nullptr, adjust);
    EXPECT_EQ(status().getFitStatus(fit.fit()), WENDLE_STATUS_UNUSABLE_SETTINGS) << name;
    EXPECT_EQ(sampler().runSampler(fit.fit()), nullptr) << name;
    EXPECT_EQ(sampler().runSamplerForIterations(fit.fit(), 1, 1), nullptr) << name;
    sampler().setResponse(fit.fit(), problem.y.data());  // harmless on a failed fit
  }

  // A usable fit without its generator cannot draw.
  const norvel::SamplerFunctions& s = sampler();
  // Built by hand because Fit connects its generator in the constructor. setRNGState is left out
  // here, and the run has to fail for that reason and no other.
  SamplerControl control{};
  control.numTrees = 5;
  control.numSamples = 1;
  std::vector<std::uint32_t> cuts(problem.p, 100);
  // Filled in by position, so a field added to SamplerData or moved within it would shift these
  // values. 1.0 is the sigma estimate, and the null before the cuts stands for the variable types.
  SamplerData data{problem.y.data(), problem.x.data(), nullptr, nullptr, nullptr, nullptr,
                   problem.n,        problem.p,        0,       1.0,     nullptr, cuts.data()};
  alignas(16) unsigned char cgm[WENDLE_CGM_PRIOR_STORAGE_SIZE];
  alignas(16) unsigned char normal[WENDLE_NORMAL_PRIOR_STORAGE_SIZE];
  alignas(16) unsigned char chiSquared[WENDLE_CHI_SQUARED_PRIOR_STORAGE_SIZE];
  alignas(16) unsigned char fit[WENDLE_SAMPLER_FIT_STORAGE_SIZE];
  s.initializeCGMPriorFromOptions(reinterpret_cast<CGMPrior*>(cgm), 0.95, 2.0);
  s.initializeNormalPriorFromOptions(reinterpret_cast<NormalPrior*>(normal), &control, 2.0);
  s.initializeChiSquaredPriorFromOptions(reinterpret_cast<ChiSquaredPrior*>(chiSquared), 3.0, 0.9);
  SamplerModel model{0.5,
                     0.1,
                     0.4,
                     0.5,
                     reinterpret_cast<CGMPrior*>(cgm),
                     reinterpret_cast<NormalPrior*>(normal),
                     reinterpret_cast<ChiSquaredPrior*>(chiSquared)};
  s.initializeFit(reinterpret_cast<SamplerFit*>(fit), &control, &model, &data);
  EXPECT_EQ(s.runSampler(reinterpret_cast<SamplerFit*>(fit)), nullptr);
  // Read after the attempted run: the missing generator gets a status of its own, distinct from
  // that of unusable settings.
  EXPECT_EQ(status().getFitStatus(reinterpret_cast<SamplerFit*>(fit)),
            WENDLE_STATUS_NO_RANDOM_SOURCE);
  s.invalidateFit(reinterpret_cast<SamplerFit*>(fit));
}

TEST(WendleInterface, DataTheSamplerCannotScaleFailWithTheirStatus) {
  Problem problem = makeProblem(30, 2, 9);
  // 1e200 is finite, so what rules it out for a binary response is its size; the last case has the
  // same offset accepted with a continuous one. A single NaN among zeros is enough to refuse an
  // offset.
  std::vector<double> hugeOffset(problem.n, 1e200), nanOffset(problem.n, 0.0);
  nanOffset[3] = NAN;
  std::vector<double> spanning = problem.y;
  // Both values are finite, but their difference of 2e308 is beyond the largest double, about
  // 1.8e308, so the range of the response overflows to infinity.
  spanning[0] = -1e308;
  spanning[1] = 1e308;
  std::vector<double> binary(problem.n);
  for (std::uint32_t i = 0; i < problem.n; ++i) binary[i] = i % 2;
  struct Case {
    const char* name;
    const std::vector<double>* y;
    bool isBinary;
    const std::vector<double>* offset;
    double sigmaEstimate;
    int status;
  };
  const Case cases[] = {
      {"binary, offset 1e200", &binary, true, &hugeOffset, 1.0, WENDLE_STATUS_UNUSABLE_OFFSET},
      {"offset NaN", &problem.y, false, &nanOffset, 1.0, WENDLE_STATUS_UNUSABLE_OFFSET},
      {"span beyond the doubles", &spanning, false, nullptr, 1.0, WENDLE_STATUS_UNUSABLE_RESPONSE},
      {"sd guess 1e-300", &problem.y, false, nullptr, 1e-300,
       WENDLE_STATUS_UNUSABLE_SIGMA_ESTIMATE},
      {"sd guess 1e300", &problem.y, false, nullptr, 1e300, WENDLE_STATUS_UNUSABLE_SIGMA_ESTIMATE},
      {"continuous, offset 1e200", &problem.y, false, &hugeOffset, 1.0, WENDLE_STATUS_OK},
  };
  for (const Case& c : cases) {
    Fit fit(problem.x, *c.y, problem.p, c.isBinary, 1, nullptr, c.offset,
            [&c](SamplerControl&, SamplerData& d) { d.sigmaEstimate = c.sigmaEstimate; });
    EXPECT_EQ(status().getFitStatus(fit.fit()), c.status) << c.name;
    // The run must agree with the status set at construction: a result exactly when the status is
    // OK. take is called here just to free it.
    SamplerResults* results = sampler().runSampler(fit.fit());
    EXPECT_EQ(results != nullptr, c.status == WENDLE_STATUS_OK) << c.name;
    if (results != nullptr) fit.take(results);
  }
  EXPECT_STREQ(status().describeFitStatus(WENDLE_STATUS_UNUSABLE_OFFSET),
               "the offset is not finite, or too large for a binary response");
  // A code outside the known ones gets a text and not a null pointer, so callers can print the
  // answer as it is.
  EXPECT_STREQ(status().describeFitStatus(-1), "unknown status");
}

// A weighted fit through the callables: rows of weight 0 whose responses are
// far off leave the fit, so the fits of the others follow the signal. Weights
// the sampler cannot use fail the fit with their own status.
TEST(WendleInterface, WeightsCountEachRowAsManyAndUnusableOnesFailTheFit) {
  Problem problem = makeProblem(200, 2, 12);
  std::vector<double> weights(problem.n), contaminated = problem.y;
  for (std::uint32_t i = 0; i < problem.n; ++i) {
    // Every fourth row, 50 of the 200, gets weight 0; the others get 1, 2 or 3, as in 0, 2, 3, 1,
    // 0, 3 for the first six.
    weights[i] = i % 4 == 0 ? 0.0 : 1.0 + i % 3;
    if (weights[i] == 0.0) contaminated[i] += 50.0;
  }
  // Run through both initializers, since the weights must reach the fit by either route. The probe
  // answers false throughout, so it does not end the run.
  for (bool useProbe : {false, true}) {
    Fit fit(
        problem.x, contaminated, problem.p, false, 5, nullptr, nullptr,
        [&weights](SamplerControl& c, SamplerData& d) {
          d.weights = weights.data();
          c.numBurnIn = 200;
          c.numSamples = 100;
        },
        useProbe ? +[](void*) { return false; } : nullptr);
    Results results = fit.run();
    double squares = 0.0;
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < problem.n; ++i) {
      // Rows of weight 0 are left out of the comparison as well; they serve to disturb the fit if
      // they are counted. Taken at full weight, a quarter of the rows raised by 50 would lift the
      // average fit by about 12.5, against a bound of 0.6.
      if (weights[i] == 0.0) continue;
      double mean = 0.0;
      for (std::uint32_t s = 0; s < 100; ++s) mean += results.training[s * problem.n + i] / 100;
      // The distance is taken to the response, whose noise has sd 0.3, so even perfect fits would
      // leave about that much; 0.6 allows for the sampler's own error on top.
      squares += (mean - problem.y[i]) * (mean - problem.y[i]);
      ++count;
    }
    EXPECT_LT(std::sqrt(squares / count), 0.6) << (useProbe ? "with a stop probe" : "");
  }

  std::vector<double> binary(problem.n);
  for (std::uint32_t i = 0; i < problem.n; ++i) binary[i] = problem.y[i] > 2.5 ? 1.0 : 0.0;
  // Each weight of 4e9 is below 2^32 - 1, about 4.29e9, so it is the total of 200 * 4e9 = 8e11
  // that goes over. A binary response needs whole copies within that limit, while a continuous one
  // takes the same weights and the fractions of 1.5.
  std::vector<double> negative(problem.n, 1.0), notANumber(problem.n, 1.0), zeros(problem.n, 0.0),
      fractions(problem.n, 1.5), tooMany(problem.n, 4e9);
  negative[3] = -1.0;
  notANumber[3] = NAN;
  struct Case {
    const char* name;
    const std::vector<double>* weights;
    bool isBinary;
    int status;
  };
  const Case cases[] = {
      {"negative", &negative, false, WENDLE_STATUS_UNUSABLE_WEIGHTS},
      {"NaN", &notANumber, false, WENDLE_STATUS_UNUSABLE_WEIGHTS},
      {"all zero", &zeros, false, WENDLE_STATUS_UNUSABLE_WEIGHTS},
      {"fractions, continuous", &fractions, false, WENDLE_STATUS_OK},
      {"fractions, binary", &fractions, true, WENDLE_STATUS_UNUSABLE_WEIGHTS},
      {"copies beyond 2^32 - 1, binary", &tooMany, true, WENDLE_STATUS_UNUSABLE_WEIGHTS},
      {"copies beyond 2^32 - 1, continuous", &tooMany, false, WENDLE_STATUS_OK},
  };
  for (const Case& c : cases) {
    // Both arms of the conditional are existing vectors of the same type, so it yields a reference
    // to one of them and no temporary copy, which the fit's pointer would outlive.
    Fit fit(problem.x, c.isBinary ? binary : problem.y, problem.p, c.isBinary, 1, nullptr, nullptr,
            [&c](SamplerControl&, SamplerData& d) { d.weights = c.weights->data(); });
    EXPECT_EQ(status().getFitStatus(fit.fit()), c.status) << c.name;
    SamplerResults* results = sampler().runSampler(fit.fit());
    EXPECT_EQ(results != nullptr, c.status == WENDLE_STATUS_OK) << c.name;
    if (results != nullptr) fit.take(results);
  }
}

// Copy offsets move the latent draws of the copies they name: with every
// copy named, the trees draw what the fit would with that offset as its own
// (the training fits keep the fit's offset), and with none named what they
// draw without. On a continuous response the named copies' spread enters the
// variance: rows of weight 2 whose copies lie 2 apart have the residual sd
// of the rows doubled, one copy shifted. Unweighted fits, and counts beyond
// an observation's copies, are refused until usable values are set.
TEST(WendleInterface, CopyOffsetsShiftTheLatentDrawsOfTheCopiesTheyName) {
  // The fits on the binary response share the seed 3 and the weights, and differ just in how the
  // offset of 0.7 reaches the latent draws: not at all, as the fit's own offset, or through
  // setCopyOffsets.
  Problem problem = makeProblem(120, 2, 13);
  std::vector<double> binary(problem.n), weights(problem.n), none(problem.n, 0.0);
  std::vector<double> offset(problem.n), shifted(problem.n);
  for (std::uint32_t i = 0; i < problem.n; ++i) {
    binary[i] = problem.y[i] > 2.5 ? 1.0 : 0.0;
    weights[i] = 1.0 + i % 3;
    offset[i] = 0.1 * std::sin(i);
    shifted[i] = offset[i] + 0.7;
  }
  const auto weighted = [&weights](SamplerControl&, SamplerData& d) { d.weights = weights.data(); };
  Fit plain(problem.x, binary, problem.p, true, 3, nullptr, &offset, weighted);
  const Results unshifted = plain.run();
  Fit allShifted(problem.x, binary, problem.p, true, 3, nullptr, &shifted, weighted);
  const Results expected = allShifted.run();

  Fit noneNamed(problem.x, binary, problem.p, true, 3, nullptr, &offset, weighted);
  // The first array is the offset of the named copies, the second how many of each row's copies
  // have it; the remaining copies keep the fit's own offset. Counts of zero must leave the draws
  // exactly as they were.
  sampler().setCopyOffsets(noneNamed.fit(), shifted.data(), none.data());
  EXPECT_EQ(noneNamed.run().training, unshifted.training);

  Fit allNamed(problem.x, binary, problem.p, true, 3, nullptr, &offset, weighted);
  // Passing the weights as the counts names all copies of each row.
  sampler().setCopyOffsets(allNamed.fit(), shifted.data(), weights.data());
  const Results actual = allNamed.run();
  ASSERT_EQ(actual.training.size(), expected.training.size());
  // Each side has its own fit's offset taken off, because the training fits include that and not
  // the copy offsets. What remains is the sum of the trees, which must agree.
  for (std::size_t k = 0; k < actual.training.size(); ++k)
    ASSERT_NEAR(actual.training[k] - offset[k % problem.n],
                expected.training[k] - shifted[k % problem.n], 1e-12)
        << k;

  const std::vector<double> twos(problem.n, 2.0), ones(problem.n, 1.0), apart(problem.n, 2.0);
  std::vector<double> doubledX, doubledY;
  // Each column is appended twice in a row, so the result is still stored by column, now with 240
  // rows. Appending the whole matrix twice would mix up the predictors.
  for (std::uint32_t j = 0; j < problem.p; ++j)
    for (int copy = 0; copy < 2; ++copy)
      doubledX.insert(doubledX.end(), problem.x.begin() + j * problem.n,
                      problem.x.begin() + (j + 1) * problem.n);
  doubledY = problem.y;
  // An offset of 2 on a continuous response amounts to a response lower by 2, so the second copies
  // are written out that way.
  for (double y : problem.y) doubledY.push_back(y - 2.0);
  const auto longRun = [](SamplerControl& c, SamplerData&) {
    c.numBurnIn = 200;
    c.numSamples = 400;
  };
  Fit spread(problem.x, problem.y, problem.p, false, 4, nullptr, nullptr,
             [&](SamplerControl& c, SamplerData& d) {
               longRun(c, d);
               d.weights = twos.data();
             });
  // One of the two copies of each row gets the offset 2, and the other keeps the fit's offset of
  // none.
  sampler().setCopyOffsets(spread.fit(), apart.data(), ones.data());
  Fit doubled(doubledX, doubledY, problem.p, false, 4, nullptr, nullptr, longRun);
  const auto meanOf = [](const std::vector<double>& v) {
    double sum = 0.0;
    for (double value : v) sum += value / v.size();
    return sum;
  };
  // The copies lie 1 on either side of their mean, which adds 1 to the noise variance of 0.09:
  // both sigmas should be near 1.04, and one that ignored the spread would be near 0.3. The two
  // fits draw differently, so their long-run means are compared and not the draws.
  const double spreadSigma = meanOf(spread.run().sigma), doubledSigma = meanOf(doubled.run().sigma);
  EXPECT_NEAR(spreadSigma / doubledSigma, 1.0, 0.1) << spreadSigma << " " << doubledSigma;

  std::vector<double> tooMany = weights, fractions(problem.n, 0.5);
  // Row 4 has weight 1 + 4 % 3 = 2, so a count of 3 names one copy more than it has.
  tooMany[4] += 1.0;
  Fit continuous(problem.x, problem.y, problem.p, false, 3);
  Fit unweighted(problem.x, binary, problem.p, true, 3);
  Fit refusing(problem.x, binary, problem.p, true, 3, nullptr, nullptr, weighted);
  const struct {
    const char* name;
    Fit* fit;
    const std::vector<double>* copies;
  } cases[] = {{"unweighted continuous", &continuous, &none},
               {"unweighted binary", &unweighted, &none},
               {"more than the copies", &refusing, &tooMany},
               {"fractions of copies, binary", &refusing, &fractions}};
  // The unweighted fits are refused even with counts of zero, so it is the lack of weights that
  // rules them out. Two null pointers remove the copy offsets and bring the status back to OK,
  // which also lets the last two cases share one fit.
  for (const auto& c : cases) {
    sampler().setCopyOffsets(c.fit->fit(), shifted.data(), c.copies->data());
    EXPECT_EQ(status().getFitStatus(c.fit->fit()), WENDLE_STATUS_UNUSABLE_OFFSET) << c.name;
    EXPECT_EQ(sampler().runSampler(c.fit->fit()), nullptr) << c.name;
    sampler().setCopyOffsets(c.fit->fit(), nullptr, nullptr);
    EXPECT_EQ(status().getFitStatus(c.fit->fit()), WENDLE_STATUS_OK) << c.name;
  }
}

TEST(WendleInterface, ARefusedOffsetFailsRunsUntilAUsableOneIsSet) {
  Problem problem = makeProblem(40, 2, 10);
  std::vector<double> binary(problem.n), absurd(problem.n, -1e11), usable(problem.n, 0.5);
  for (std::uint32_t i = 0; i < problem.n; ++i) binary[i] = problem.y[i] > 2.5;
  Fit fit(problem.x, binary, problem.p, true, 3);
  // -1e11 is finite and so refused for its size. setOffset itself reports nothing: the refusal is
  // read from the status and the null result, and it lasts until a usable offset replaces it.
  sampler().setOffset(fit.fit(), absurd.data());
  EXPECT_EQ(sampler().runSampler(fit.fit()), nullptr);
  EXPECT_EQ(status().getFitStatus(fit.fit()), WENDLE_STATUS_UNUSABLE_OFFSET);
  sampler().setOffset(fit.fit(), usable.data());
  EXPECT_EQ(status().getFitStatus(fit.fit()), WENDLE_STATUS_OK);
  Results results = fit.run();
  // The training fits include the offset that was taken, not the refused one.
  for (double value : results.training) EXPECT_TRUE(std::isfinite(value) && value > -10.0);
}

struct StopAfter {
  // Compared with the iteration number the callback receives, which counts from 0.
  std::uint32_t iteration;
  std::uint32_t numCalls = 0;
};

// The stop is requested from inside the callback, while the run is still going on, and takes
// effect once the callback has returned.
void stopAtIteration(void* data, SamplerFit* fit, std::uint32_t iteration, const double*,
                     std::uint32_t, double) {
  StopAfter& stop = *static_cast<StopAfter*>(data);
  ++stop.numCalls;
  if (iteration == stop.iteration) status().stopSampler(fit);
}

TEST(WendleInterface, StoppingFromTheCallbackEndsTheRunAndLeavesTheFitUsable) {
  Problem problem = makeProblem(60, 2, 11);
  StopAfter stop{4};
  Fit fit(problem.x, problem.y, problem.p, false, 4, nullptr, nullptr,
          [&stop](SamplerControl& control, SamplerData&) {
            // Far more iterations than the test lets happen, so the run can end early just because
            // of the stop.
            control.numBurnIn = 1000;
            control.callback = stopAtIteration;
            control.callbackData = &stop;
          });
  EXPECT_EQ(sampler().runSampler(fit.fit()), nullptr);
  // Iterations 0 to 4 make five calls: the run ends with the iteration that asked for the stop,
  // without starting another. The kept draws are given up and the result is null.
  EXPECT_EQ(stop.numCalls, 5u);
  EXPECT_EQ(status().getFitStatus(fit.fit()), WENDLE_STATUS_STOPPED);
  // No iteration reaches this number, so the callback stays connected but no longer stops. The new
  // run must also clear the stopped status.
  stop.iteration = UINT32_MAX;
  Results results = fit.runFor(2, 3);
  EXPECT_EQ(results.sigma.size(), 3u);
  EXPECT_EQ(status().getFitStatus(fit.fit()), WENDLE_STATUS_OK);
}

// Counts the questions it is asked and says to stop at the stopAt-th.
struct CountingProbe {
  // Compared with at-least, so once reached the answer stays true until this is raised. With 1 the
  // first question already stops; UINT32_MAX amounts to never.
  std::uint32_t stopAt;
  std::uint32_t numCalls = 0;
  static bool ask(void* self) {
    CountingProbe& probe = *static_cast<CountingProbe*>(self);
    return ++probe.numCalls >= probe.stopAt;
  }
};

TEST(WendleInterface, AStopProbeEndsTheBuildingOrASweepOfManyTreesAndDecidesNoDraw) {
  Problem problem = makeProblem(60, 2, 12);
  auto manyTrees = [](SamplerControl& control, SamplerData&) {
    // Enough trees for the probe to be asked during the building and again inside a single sweep,
    // instead of just between iterations.
    control.numTrees = 40000;
    control.numBurnIn = 1;
    control.numSamples = 1;
  };
  // Handed out by pointer because a Fit can be neither copied nor moved. The probe is borrowed and
  // is asked from the constructor on, so it must be declared before the fit and outlive it.
  auto probedFit = [&](CountingProbe& probe) {
    return std::make_unique<Fit>(problem.x, problem.y, problem.p, false, 5, nullptr, nullptr,
                                 manyTrees, CountingProbe::ask, &probe);
  };
  // Never stopping, it is asked while the trees are built and within every
  // sweep, and the draws are those of a fit without it.
  CountingProbe never{UINT32_MAX};
  Results probedDraws;
  std::uint32_t askedWhileBuilding;
  {
    std::unique_ptr<Fit> probed = probedFit(never);
    // Read before the run, so it counts the questions of the building alone; the later cases use
    // it to place their stop.
    askedWhileBuilding = never.numCalls;
    probedDraws = probed->run();
  }
  EXPECT_GT(askedWhileBuilding, 0u);
  // The building and two sweeps, one of burn-in and one kept, are three passes over the trees, and
  // each sweep must ask at least as often as the building did.
  EXPECT_GE(never.numCalls, 3 * askedWhileBuilding);
  {
    Fit plain(problem.x, problem.y, problem.p, false, 5, nullptr, nullptr, manyTrees);
    // Equal draws show that asking the probe uses up no random numbers.
    EXPECT_EQ(plain.run().training, probedDraws.training);
  }
  // Stopped while building: a failed fit that says so.
  {
    CountingProbe atOnce{1};
    std::unique_ptr<Fit> stopped = probedFit(atOnce);
    EXPECT_EQ(status().getFitStatus(stopped->fit()), WENDLE_STATUS_STOPPED);
    EXPECT_EQ(sampler().runSampler(stopped->fit()), nullptr);
  }
  // Stopped within the first sweep: the run ends, the fit goes on later.
  CountingProbe inSweep{askedWhileBuilding + 1};
  std::unique_ptr<Fit> stopped = probedFit(inSweep);
  EXPECT_EQ(sampler().runSampler(stopped->fit()), nullptr);
  // The count shows that the probe is not asked again once it has said to stop.
  EXPECT_EQ(inSweep.numCalls, askedWhileBuilding + 1);
  EXPECT_EQ(status().getFitStatus(stopped->fit()), WENDLE_STATUS_STOPPED);
  // The count stays above the old limit, so without raising it the next question would stop the
  // run again. The fit holds the probe's address and sees the change at once.
  inSweep.stopAt = UINT32_MAX;
  EXPECT_EQ(stopped->runFor(0, 1).sigma.size(), 1u);
  EXPECT_EQ(status().getFitStatus(stopped->fit()), WENDLE_STATUS_OK);
}

}  // namespace
