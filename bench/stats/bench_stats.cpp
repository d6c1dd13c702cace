// Mean and variance of 10^8 doubles: the serial statistics and the flat-pool
// forms on 1, 2 and 4 threads, against R's mean() and var() on the very same
// vector, in one run. Prints the median time of each and the speedups.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#define R_INTERFACE_PTRS 1
#include <Rembedded.h>
#include <Rinternals.h>
#include <R_ext/Parse.h>

#include <ext_mt.h>
#include <ext_stats.h>

namespace {

// At 8 bytes a value, the vector takes 800 MB. The count is below 2^32, so it fits the uint32_t
// used for loop indices and lengths.
const uint32_t numValues = 100000000;
// Odd, so that the median is a single measured time rather than a mean of two.
const int repetitions = 5;

// Median wall time of a few runs, after one run to warm up; *result receives
// the last value computed.
double medianSeconds(const std::function<double()>& compute, double* result) {
  *result = compute();
  std::vector<double> seconds;
  for (int k = 0; k < repetitions; ++k) {
    const auto start = std::chrono::steady_clock::now();
    *result = compute();
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  // With five sorted times, 5 / 2 is index 2, the third smallest, so up to two unusually slow runs
  // leave the result unaffected.
  return seconds[repetitions / 2];
}

// Returns only the first expression in the text. The result is no longer protected on return, so
// the caller must PROTECT it before anything else allocates in R.
SEXP parse(const char* code) {
  ParseStatus status;
  SEXP text = PROTECT(Rf_mkString(code));
  SEXP expressions = PROTECT(R_ParseVector(text, -1, &status, R_NilValue));
  if (status != PARSE_OK) {
    std::fprintf(stderr, "cannot parse %s\n", code);
    std::exit(1);
  }
  SEXP expression = VECTOR_ELT(expressions, 0);
  UNPROTECT(2);
  return expression;
}

// R_tryEval reports an R error through the flag instead of jumping out of the C++ frames. An error
// ends the program, so no timing is printed for a failed evaluation.
double evaluate(SEXP expression) {
  int failed = 0;
  SEXP value = R_tryEval(expression, R_GlobalEnv, &failed);
  if (failed) std::exit(1);
  return Rf_asReal(value);
}

struct Timing {
  const char* name;
  double seconds, value;
};

// Relies on the order of the rows: the serial form at index 0 and R at index 1 are the baselines.
// A ratio above 1 means this row is faster: 0.10 s serial against 0.05 s here prints 2.00.
void report(const char* statistic, const std::vector<Timing>& timings) {
  const double serial = timings[0].seconds, r = timings[1].seconds;
  std::printf("%s of %u doubles, median of %d runs\n", statistic, numValues, repetitions);
  for (const Timing& t : timings) {
    std::printf("  %-34s %8.4f s   value %-17.15g  serial/this %5.2f   R/this %5.2f\n", t.name,
                t.seconds, t.value, serial / t.seconds, r / t.seconds);
  }
}

}  // namespace

int main() {
  // The final 0 keeps an R_HOME that is already set in the environment.
  setenv("R_HOME", BENCH_R_HOME, 0);
  const char* arguments[] = {"bench-stats", "--vanilla", "--silent", "--no-save"};
  Rf_initEmbeddedR(4, const_cast<char**>(arguments));

  // The data live in an R vector, so that both sides read the same memory.
  SEXP vector = PROTECT(Rf_allocVector(REALSXP, numValues));
  double* x = REAL(vector);
  // The fixed seed makes repeated runs of one build work on the same data.
  std::mt19937_64 generator(20240601);
  std::normal_distribution<double> normal(3.0, 2.0);
  for (uint32_t i = 0; i < numValues; ++i) x[i] = normal(generator);
  // The parsed calls look up x in the global environment, so this binding must exist before they
  // are evaluated.
  Rf_defineVar(Rf_install("x"), vector, R_GlobalEnv);
  SEXP rMean = PROTECT(parse("mean(x)"));
  SEXP rVariance = PROTECT(parse("var(x)"));

  const uint32_t threadCounts[] = {1, 2, 4};
  ext_mt_manager_t* pools[3] = {nullptr, nullptr, nullptr};
  // The pools are created before any timing, so starting threads is not part of the measured
  // times.
  for (int k = 0; k < 3; ++k) {
    if (ext_mt_create(&pools[k], threadCounts[k]) != 0) {
      std::fprintf(stderr, "cannot create a pool of %u threads\n", threadCounts[k]);
      return 1;
    }
  }

  std::vector<Timing> means, variances;
  double value;
  // Braced initializers are evaluated left to right, so medianSeconds has stored its result in
  // value before the last member copies it.
  means.push_back({"ext_computeMean",
                   medianSeconds([&] { return ext_computeMean(x, numValues); }, &value), value});
  means.push_back({"R mean()", medianSeconds([&] { return evaluate(rMean); }, &value), value});
  variances.push_back(
      {"ext_computeVariance",
       medianSeconds([&] { return ext_computeVariance(x, numValues, nullptr); }, &value), value});
  variances.push_back(
      {"R var()", medianSeconds([&] { return evaluate(rVariance); }, &value), value});
  const char* meanNames[] = {"ext_mt_computeMean, 1 thread", "ext_mt_computeMean, 2 threads",
                             "ext_mt_computeMean, 4 threads"};
  const char* varianceNames[] = {"ext_mt_computeVariance, 1 thread",
                                 "ext_mt_computeVariance, 2 threads",
                                 "ext_mt_computeVariance, 4 threads"};
  for (int k = 0; k < 3; ++k) {
    ext_mt_manager_t* pool = pools[k];
    means.push_back({meanNames[k],
                     medianSeconds([&] { return ext_mt_computeMean(pool, x, numValues); }, &value),
                     value});
    variances.push_back(
        {varianceNames[k],
         medianSeconds([&] { return ext_mt_computeVariance(pool, x, numValues, nullptr); }, &value),
         value});
  }
  report("mean", means);
  report("variance", variances);

  int status = 0;
  for (const auto* timings : {&means, &variances}) {
    for (const Timing& t : *timings) {
      // The tolerance is relative to R's result at index 1: for a mean near 3, a difference up to
      // about 3e-9 passes.
      if (std::fabs(t.value - (*timings)[1].value) > 1e-9 * std::fabs((*timings)[1].value)) {
        std::fprintf(stderr, "%s disagrees with R: %.17g\n", t.name, t.value);
        status = 1;
      }
    }
  }
  for (ext_mt_manager_t* pool : pools) ext_mt_destroy(pool);
  // Balances the three PROTECT calls above: the vector and the two parsed expressions.
  UNPROTECT(3);
  Rf_endEmbeddedR(0);
  return status;
}
