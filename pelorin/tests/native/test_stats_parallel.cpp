/*
 * Checks the multithreaded statistics, run on a flat pool or inside the tasks of a task manager,
 * against their serial counterparts. Each route flattens its answers into one vector in a shared
 * order, so results are compared by position and labelled from one table. Inputs long enough to be
 * split are compared within a tolerance, because adding in pieces rounds differently, while runs
 * that stay in one piece must match exactly. Task callbacks only compute and store, and the test's
 * own thread does the checking once the run has returned. The remaining tests cover empty,
 * overflowing, NaN and null input.
 */
#include <cerrno>
#include <cmath>
#include <limits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ext_htm.h>
#include <ext_mt.h>
#include <ext_stats.h>

namespace {

// The four vectors have equal length. The entries of indices are positions in x and w, drawn at
// random, so some positions repeat and others are never used.
struct Data {
  std::vector<double> x, y, w;
  std::vector<uint32_t> indices;
};

// Seeding with n makes the input repeatable for a given length, so a failing length can be run
// again on the same values. n must be at least 1: for 0 the upper index limit n - 1 would wrap
// around to the largest uint32_t.
Data makeData(uint32_t n) {
  std::mt19937 generator(n);
  std::normal_distribution<double> normal(3.0, 2.0);
  std::uniform_real_distribution<double> weight(0.5, 2.0);
  std::uniform_int_distribution<uint32_t> index(0, n - 1);
  Data data;
  for (uint32_t i = 0; i < n; ++i) {
    data.x.push_back(normal(generator));
    data.y.push_back(normal(generator));
    data.w.push_back(weight(generator));
    data.indices.push_back(index(generator));
  }
  return data;
}

// Every statistic with its optional output, computed one way.
struct Results {
  std::vector<double> values;
};

// Close to the 3.0 the values are drawn around, but not equal to it. A known-mean variance that
// used the sample mean instead would be off by about 0.1 squared, or 0.01, far beyond the
// tolerance of expectAgree.
constexpr double knownMean = 2.9;

// The serial statistics, in the order the parallel ones are listed below.
Results serial(const Data& d, bool withVariances) {
  const double *x = d.x.data(), *y = d.y.data(), *w = d.w.data();
  const uint32_t* i = d.indices.data();
  const uint32_t n = static_cast<uint32_t>(d.x.size());
  double sumW, indexedSumW;
  Results r;
  // A braced list evaluates its elements from left to right, so sumW and indexedSumW are read only
  // after the call just before them has stored them. Moving a total ahead of its mean would read
  // an uninitialized variable.
  r.values = {ext_computeMean(x, n),
              ext_computeIndexedMean(x, i, n),
              ext_computeVarianceForKnownMean(x, n, knownMean),
              ext_computeIndexedVarianceForKnownMean(x, i, n, knownMean),
              ext_computeWeightedMean(x, n, w, &sumW),
              sumW,
              ext_computeIndexedWeightedMean(x, i, n, w, &indexedSumW),
              indexedSumW,
              ext_computeWeightedVarianceForKnownMean(x, n, w, knownMean),
              ext_computeIndexedWeightedVarianceForKnownMean(x, i, n, w, knownMean),
              ext_computeSumOfSquaredResiduals(x, n, y),
              ext_computeWeightedSumOfSquaredResiduals(x, n, w, y)};
  // The variances come last so that the shorter list of 12 values still lines up with the longer
  // one of 16. Callers pass false when the other side has no variances or should not be compared
  // on them.
  if (withVariances) {
    double mean, indexedMean;
    // The mean is an output of the call, so it can be pushed only in a separate, later statement.
    r.values.push_back(ext_computeVariance(x, n, &mean));
    r.values.push_back(mean);
    r.values.push_back(ext_computeIndexedVariance(x, i, n, &indexedMean));
    r.values.push_back(indexedMean);
  }
  return r;
}

// Gives all 16 values, in the order of serial with variances. The pool may be null, in which case
// the same calls compute without one.
Results onFlatPool(ext_mt_manager_t* pool, const Data& d) {
  const double *x = d.x.data(), *y = d.y.data(), *w = d.w.data();
  const uint32_t* i = d.indices.data();
  const uint32_t n = static_cast<uint32_t>(d.x.size());
  double sumW, indexedSumW, mean, indexedMean;
  Results r;
  r.values = {ext_mt_computeMean(pool, x, n),
              ext_mt_computeIndexedMean(pool, x, i, n),
              ext_mt_computeVarianceForKnownMean(pool, x, n, knownMean),
              ext_mt_computeIndexedVarianceForKnownMean(pool, x, i, n, knownMean),
              ext_mt_computeWeightedMean(pool, x, n, w, &sumW),
              sumW,
              ext_mt_computeIndexedWeightedMean(pool, x, i, n, w, &indexedSumW),
              indexedSumW,
              ext_mt_computeWeightedVarianceForKnownMean(pool, x, n, w, knownMean),
              ext_mt_computeIndexedWeightedVarianceForKnownMean(pool, x, i, n, w, knownMean),
              ext_mt_computeSumOfSquaredResiduals(pool, x, n, y),
              ext_mt_computeWeightedSumOfSquaredResiduals(pool, x, n, w, y),
              ext_mt_computeVariance(pool, x, n, &mean),
              mean,
              ext_mt_computeIndexedVariance(pool, x, i, n, &indexedMean),
              indexedMean};
  return r;
}

// Gives only the first 12 values, without the variances, so its reference must come from serial
// with false. The task number has to be that of the running task, or EXT_HTM_NOT_A_TOP_LEVEL_TASK
// when called from outside a run.
Results onTask(ext_htm_manager_t* manager, uint32_t task, const Data& d) {
  const double *x = d.x.data(), *y = d.y.data(), *w = d.w.data();
  const uint32_t* i = d.indices.data();
  const uint32_t n = static_cast<uint32_t>(d.x.size());
  double sumW, indexedSumW;
  Results r;
  r.values = {
      ext_htm_computeMean(manager, task, x, n),
      ext_htm_computeIndexedMean(manager, task, x, i, n),
      ext_htm_computeVarianceForKnownMean(manager, task, x, n, knownMean),
      ext_htm_computeIndexedVarianceForKnownMean(manager, task, x, i, n, knownMean),
      ext_htm_computeWeightedMean(manager, task, x, n, w, &sumW),
      sumW,
      ext_htm_computeIndexedWeightedMean(manager, task, x, i, n, w, &indexedSumW),
      indexedSumW,
      ext_htm_computeWeightedVarianceForKnownMean(manager, task, x, n, w, knownMean),
      ext_htm_computeIndexedWeightedVarianceForKnownMean(manager, task, x, i, n, w, knownMean),
      ext_htm_computeSumOfSquaredResiduals(manager, task, x, n, y),
      ext_htm_computeWeightedSumOfSquaredResiduals(manager, task, x, n, w, y)};
  return r;
}

// The label at k describes the value at k in serial, onFlatPool and onTask. A statistic added or
// moved in one of these lists has to be added or moved in all of them, or values of different
// kinds are compared.
const char* const names[] = {"mean",
                             "indexed mean",
                             "known-mean variance",
                             "indexed known-mean variance",
                             "weighted mean",
                             "its weight total",
                             "indexed weighted mean",
                             "its weight total",
                             "weighted known-mean variance",
                             "indexed weighted known-mean variance",
                             "sum of squared residuals",
                             "weighted sum of squared residuals",
                             "variance",
                             "its mean",
                             "indexed variance",
                             "its mean"};

void expectAgree(const Results& ours, const Results& reference) {
  // The reference may be shorter, as when 12 values are checked against 16, but never longer,
  // since the loop indexes both by the reference's length.
  ASSERT_LE(reference.values.size(), ours.values.size());
  for (size_t k = 0; k < reference.values.size(); ++k) {
    const double expected = reference.values[k];
    // The tolerance is relative for large values and absolute below 1: an expected 4000000 allows
    // 4e-6, an expected 0.5 allows 1e-12. A NaN on either side fails.
    EXPECT_NEAR(ours.values[k], expected, 1e-12 * std::fmax(1.0, std::fabs(expected))) << names[k];
  }
}

// Lengths on both sides of every mode switch and minimum piece length, with
// even and uneven pieces.
const uint32_t lengths[] = {30000, 100000, 100001, 249999, 1000003};

}  // namespace

TEST(ParallelStatistics, FlatPoolAgreesWithSerialForManySplits) {
  for (uint32_t n : lengths) {
    const Data data = makeData(n);
    // The reference does not depend on the number of threads, so it is computed once per length
    // and reused for all four pools.
    const Results reference = serial(data, true);
    for (uint32_t numThreads : {2u, 3u, 4u, 7u}) {
      SCOPED_TRACE(testing::Message() << "n = " << n << ", " << numThreads << " threads");
      ext_mt_manager_t* pool = nullptr;
      ASSERT_EQ(ext_mt_create(&pool, numThreads), 0);
      expectAgree(onFlatPool(pool, data), reference);
      EXPECT_EQ(ext_mt_destroy(pool), 0);
    }
  }
}

TEST(ParallelStatistics, NoPoolOrOnePieceGivesTheSerialResultExactly) {
  // Up to 10000 values both the serial forms and the short-piece mode use the
  // direct formulations, and no minimum piece length lets them be split.
  const Data shortData = makeData(10000);
  ext_mt_manager_t* pool = nullptr;
  ASSERT_EQ(ext_mt_create(&pool, 4), 0);
  const Results serialShort = serial(shortData, true);
  const Results pooled = onFlatPool(pool, shortData);
  // Stops before the variances and their means, which sit at positions 12 to 15; both vectors hold
  // them here.
  for (size_t k = 0; k < 12; ++k) EXPECT_EQ(pooled.values[k], serialShort.values[k]) << names[k];
  EXPECT_EQ(ext_mt_destroy(pool), 0);

  // Without a pool, long inputs use the serial running formulations.
  const Data longData = makeData(50000);
  // Without variances the reference has 12 values, and the loop below ignores the four extra ones
  // from onFlatPool.
  const Results serialLong = serial(longData, false);
  const Results unpooled = onFlatPool(nullptr, longData);
  for (size_t k = 0; k < serialLong.values.size(); ++k) {
    EXPECT_EQ(unpooled.values[k], serialLong.values[k]) << names[k];
  }
}

TEST(ParallelStatistics, EmptyInputIsHandledLikeTheSerialForms) {
  ext_mt_manager_t* pool = nullptr;
  ASSERT_EQ(ext_mt_create(&pool, 4), 0);
  const double x[] = {1.0};
  // Starting at -1 shows that the calls really store 0 for empty input instead of leaving the
  // outputs alone.
  double sumOfWeights = -1, mean = -1;
  EXPECT_EQ(ext_mt_computeWeightedMean(pool, x, 0, x, &sumOfWeights), 0.0);
  EXPECT_EQ(sumOfWeights, 0.0);
  EXPECT_TRUE(std::isnan(ext_mt_computeVariance(pool, x, 0, &mean)));
  EXPECT_EQ(mean, 0.0);
  EXPECT_EQ(ext_mt_computeMean(pool, x, 0), 0.0);
  EXPECT_TRUE(std::isnan(ext_mt_computeVarianceForKnownMean(pool, x, 0, 1.0)));
  EXPECT_EQ(ext_mt_computeSumOfSquaredResiduals(pool, x, 0, x), 0.0);
  EXPECT_EQ(ext_mt_destroy(pool), 0);
}

namespace {

// Each task gets a job of its own and is the only one to write to it, so no lock is needed; the
// test reads it after the run has ended.
struct TaskJob {
  ext_htm_manager_t* manager;
  const Data* data;
  uint32_t requestedThreads;
  uint32_t threadsGranted = 0;
  Results results;
};

void computeInTask(uint32_t index, void* argument) {
  TaskJob* job = static_cast<TaskJob*>(argument);
  // The reservation has to come before the statistics, which can only be spread over threads the
  // task already owns.
  job->threadsGranted =
      ext_htm_reserveThreadsForSubTask(job->manager, index, job->requestedThreads);
  job->results = onTask(job->manager, index, *job->data);
}

}  // namespace

TEST(ParallelStatistics, TaskManagerAgreesWithSerialForManySplits) {
  for (uint32_t n : lengths) {
    const Data data = makeData(n);
    const Results reference = serial(data, false);
    // One task with all threads, and several tasks sharing them.
    for (uint32_t numTasks : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << "n = " << n << ", " << numTasks << " tasks");
      ext_htm_manager_t* manager = nullptr;
      ASSERT_EQ(ext_htm_create(&manager, 6), 0);
      // Every task asks for all six threads. With two or three tasks the grants depend on timing,
      // so only a minimum of one is checked, while the results must agree whatever the split.
      std::vector<TaskJob> jobs(numTasks, TaskJob{manager, &data, 6, 0, {}});
      std::vector<void*> pointers;
      // The addresses are taken once jobs has its final size; growing it later would leave them
      // dangling.
      for (TaskJob& job : jobs) pointers.push_back(&job);
      ASSERT_EQ(ext_htm_runTopLevelTasks(manager, computeInTask, pointers.data(), numTasks), 0);
      for (const TaskJob& job : jobs) {
        EXPECT_GE(job.threadsGranted, 1u);
        expectAgree(job.results, reference);
      }
      EXPECT_EQ(ext_htm_destroy(manager), 0);
    }
  }
}

TEST(ParallelStatistics, TaskManagerOutsideATaskComputesSerially) {
  const Data data = makeData(250000);
  ext_htm_manager_t* manager = nullptr;
  ASSERT_EQ(ext_htm_create(&manager, 4), 0);
  const Results outside = onTask(manager, EXT_HTM_NOT_A_TOP_LEVEL_TASK, data);
  // A null manager is the second way to get serial computation, and the task number 0 then refers
  // to no running task.
  const Results unmanaged = onTask(nullptr, 0, data);
  const Results reference = serial(data, false);
  for (size_t k = 0; k < reference.values.size(); ++k) {
    EXPECT_EQ(outside.values[k], reference.values[k]) << names[k];
    EXPECT_EQ(unmanaged.values[k], reference.values[k]) << names[k];
  }
  EXPECT_EQ(ext_htm_destroy(manager), 0);
}

// Pieces whose sums overflow, non-finite values and null arrays get what the
// serial forms give: the statistic where it is representable, else a refusal.
TEST(ParallelStatistics, ExtremeAndRefusedInputsGiveTheSerialResult) {
  const uint32_t n = 300000;
  ext_mt_manager_t* pool = nullptr;
  ASSERT_EQ(ext_mt_create(&pool, 4), 0);
  // Two values of 1e308 already sum to more than a double can hold, and the square of 1e200
  // overflows as well, although both means are representable and the deviations are zero.
  std::vector<double> huge(n, 1e308), vast(n, 1e200), ones(n, 1.0);
  double mean = 0;
  EXPECT_EQ(ext_mt_computeMean(pool, huge.data(), n), 1e308);
  EXPECT_EQ(ext_mt_computeVariance(pool, vast.data(), n, &mean), 0.0);
  EXPECT_EQ(mean, 1e200);
  // Here the weights overflow when added, yet the weighted mean of ones is still 1. The null
  // pointer declines the weight total.
  EXPECT_EQ(ext_mt_computeWeightedMean(pool, ones.data(), n, huge.data(), nullptr), 1.0);

  // A single NaN close to the end lies in the last piece of an even split, so it has to be noticed
  // there too. This changes ones, so it must follow the check that uses it as plain ones.
  ones[n - 3] = std::numeric_limits<double>::quiet_NaN();
  // errno is cleared before each refusal, so that the code found afterwards comes from that call.
  errno = 0;
  EXPECT_TRUE(std::isnan(ext_mt_computeMean(pool, ones.data(), n)));
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_TRUE(std::isnan(ext_mt_computeWeightedMean(pool, huge.data(), n, nullptr, nullptr)));
  EXPECT_EQ(errno, EFAULT);
  EXPECT_EQ(ext_mt_destroy(pool), 0);
}
