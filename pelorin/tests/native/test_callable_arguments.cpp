// The support library's callables given null pointers, impossible sizes and
// values that name nothing: each must answer with its documented code or
// value, without crashing and without touching what it was not asked to.

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ext_art.h>
#include <ext_bio.h>
#include <ext_htm.h>
#include <ext_linalg.h>
#include <ext_messages.h>
#include <ext_mt.h>
#include <ext_rng.h>
#include <ext_str.h>
#include <norvel_messages.h>

#include "harness.h"
#include "test_rng_support.h"

namespace {

// NaN compares unequal to everything, itself included, so results are tested with std::isnan and
// never with ==. The linear algebra cases use this value as a design element and as a tolerance.
const double notANumber = std::numeric_limits<double>::quiet_NaN();

// One call and whether what it returned, with errno as it left it, is the
// documented refusal.
struct Case {
  // Every case is checked by the one EXPECT_TRUE in expectRefused, so this label is what tells a
  // failing call from the others.
  const char* call;
  // The callable has to read errno itself, right after its call, because expectRefused clears
  // errno before the next case. Most of them capture the test's locals by reference and so must
  // run while those are alive.
  std::function<bool()> isRefused;
};

// Cases run in order and share the test's locals, so what one leaves behind is seen by the next.
// EXPECT_TRUE rather than ASSERT_TRUE lets the remaining cases run after a failure.
void expectRefused(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // A successful call need not clear errno. Without this reset, an EFAULT left by one case could
    // satisfy the errno check of the next.
    errno = 0;
    EXPECT_TRUE(c.isRefused()) << c.call;
  }
}

// The library call is an argument here, so it has finished before the body reads errno.
bool isNaNWith(double result, int code) {
  return std::isnan(result) && errno == code;
}

// Adds one to the int behind data, which therefore must not be null. The null-prefix case passes
// null data, so that refusal has to come before the first visit.
int countEntries(void* data, const unsigned char*, uint32_t, void*) {
  ++*static_cast<int*>(data);
  return 0;
}

// A constant source makes the generator that uses it recognizable: an exact 0.5 can be expected
// from a draw.
double half(void*) {
  return 0.5;
}

}  // namespace

// The generator's state is saved before the refused calls and compared after them, so the test
// shows both that each call answers with its code and that none of them advanced or replaced the
// state.
TEST(CallableArguments, GeneratorsRefuseNullsAndMissingFunctions) {
  rngtest::Generator generator(ext_rng_create(EXT_RNG_ALGORITHM_MERSENNE_TWISTER, nullptr));
  ASSERT_EQ(ext_rng_setSeed(generator.get(), 11), 0);
  // The write function is given only a pointer, no capacity, so the buffer must have the length
  // the library reports for this generator.
  std::vector<unsigned char> before(ext_rng_getSerializedStateLength(generator.get()));
  ext_rng_writeSerializedState(generator.get(), before.data());
  // A block that exists but holds no function. It is a separate case from a null block, and both
  // must give EINVAL.
  const ext_rng_userFunction noFunction = {nullptr, nullptr};
  const double probabilities[] = {0.5, 0.5};
  // A valid address for the arguments that are not under test, as bound, tail and output alike, so
  // that the one null in a call is the only reason to refuse it.
  double unused = 0.0;
  ext_rng_t* none = nullptr;

  // Functions that return a code are checked by it alone; those that return a double, a pointer or
  // an integer are checked by a fallback value plus errno. A null generator gives EFAULT. The case
  // uniforms(g, 0, NULL) expects success instead: with no values to write, no array is needed.
  expectRefused({
      {"createAndSeed(NULL, ...)",
       [] {
         return ext_rng_createAndSeed(nullptr, EXT_RNG_ALGORITHM_MERSENNE_TWISTER,
                                      EXT_RNG_STANDARD_NORMAL_INVERSION) == EFAULT;
       }},
      {"create(user kind, NULL)",
       [] {
         return ext_rng_create(EXT_RNG_ALGORITHM_USER_UNIFORM, nullptr) == nullptr &&
                errno == EINVAL;
       }},
      {"create(user kind, no function)",
       [&] {
         return ext_rng_create(EXT_RNG_ALGORITHM_USER_UNIFORM, &noFunction) == nullptr &&
                errno == EINVAL;
       }},
      {"setStandardNormalAlgorithm(user kind, no function)",
       [&] {
         return ext_rng_setStandardNormalAlgorithm(
                    generator.get(), EXT_RNG_STANDARD_NORMAL_USER_NORM, &noFunction) == EINVAL;
       }},
      {"seedsAreEqual(NULL, g)", [&] { return !ext_rng_seedsAreEqual(none, generator.get()); }},
      {"seedsAreEqual(g, NULL)", [&] { return !ext_rng_seedsAreEqual(generator.get(), none); }},
      {"uniform(NULL)", [&] { return isNaNWith(ext_rng_simulateContinuousUniform(none), EFAULT); }},
      {"uniforms(NULL)",
       [&] { return ext_rng_simulateContinuousUniforms(none, 1, &unused) == EFAULT; }},
      {"uniforms(g, 2, NULL)",
       [&] { return ext_rng_simulateContinuousUniforms(generator.get(), 2, nullptr) == EINVAL; }},
      {"uniforms(g, 0, NULL)",
       [&] { return ext_rng_simulateContinuousUniforms(generator.get(), 0, nullptr) == 0; }},
      {"normal(NULL)", [&] { return isNaNWith(ext_rng_simulateStandardNormal(none), EFAULT); }},
      {"exponential(NULL)",
       [&] { return isNaNWith(ext_rng_simulateExponential(none, 1.0), EFAULT); }},
      {"gamma(NULL)", [&] { return isNaNWith(ext_rng_simulateGamma(none, 2.0, 1.0), EFAULT); }},
      {"truncated normals(NULL)",
       [&] {
         return ext_rng_simulateLowerTruncatedStandardNormals(none, 1, &unused, &unused) == EFAULT;
       }},
      {"truncated normals(g, NULL bounds)",
       [&] {
         return ext_rng_simulateLowerTruncatedStandardNormals(generator.get(), 1, nullptr,
                                                              &unused) == EINVAL;
       }},
      {"truncated normals(g, NULL out)",
       [&] {
         return ext_rng_simulateLowerTruncatedStandardNormals(generator.get(), 1, &unused,
                                                              nullptr) == EINVAL;
       }},
      {"truncated normals with tails(NULL)",
       [&] {
         return ext_rng_simulateLowerTruncatedStandardNormalsWithTails(none, 1, &unused, &unused,
                                                                       &unused) == EFAULT;
       }},
      {"truncated normals with tails(g, NULL tails)",
       [&] {
         return ext_rng_simulateLowerTruncatedStandardNormalsWithTails(generator.get(), 1, &unused,
                                                                       nullptr, &unused) == EINVAL;
       }},
      {"truncated normal(NULL)",
       [&] {
         return isNaNWith(ext_rng_simulateLowerTruncatedNormalScale1(none, 0.0, 1.0), EFAULT);
       }},
      {"discrete(NULL)",
       [&] {
         // With two probabilities the valid indices are 0 and 1, so UINT32_MAX cannot be mistaken
         // for a draw.
         return ext_rng_drawFromDiscreteDistribution(none, probabilities, 2) == UINT32_MAX &&
                errno == EFAULT;
       }},
      {"discrete(g, NULL probabilities)",
       [&] {
         // A null array gives EFAULT here, whereas the uniform and truncated normal functions
         // answer EINVAL for theirs.
         return ext_rng_drawFromDiscreteDistribution(generator.get(), nullptr, 2) == UINT32_MAX &&
                errno == EFAULT;
       }},
      {"integer in range(NULL)",
       [&] { return ext_rng_simulateIntegerUniformInRange(none, 9, -3) == -3 && errno == EFAULT; }},
      {"unsigned integer in range(NULL)",
       [&] {
         // The fallback 4 is one of the bounds passed in and looks like an ordinary result, as -3
         // does in the signed case, so only errno reveals the refusal.
         return ext_rng_simulateUnsignedIntegerUniformInRange(none, 9, 4) == 4 && errno == EFAULT;
       }},
  });

  // The calls that return nothing leave everything as it was.
  ext_rng_readSerializedState(generator.get(), nullptr);
  ext_rng_readSerializedState(none, before.data());
  ext_rng_writeSerializedState(generator.get(), nullptr);
  // Here the saved copy is the output buffer. Had anything been written into it, it would no
  // longer match the state read back below.
  ext_rng_writeSerializedState(none, before.data());
  ext_rng_setState(none, before.data());
  // Starts as zeros, so the comparison relies on the write below really filling it.
  std::vector<unsigned char> after(before.size());
  ext_rng_writeSerializedState(generator.get(), after.data());
  EXPECT_EQ(after, before);

  // A user generator keeps its function when given a block without one.
  const ext_rng_userFunction source = {half, nullptr};
  rngtest::Generator user(ext_rng_create(EXT_RNG_ALGORITHM_USER_UNIFORM, &source));
  ASSERT_NE(user.get(), nullptr);
  // For a user generator the state argument is a function block, not serialized bytes. Accepting
  // this one would leave the next draw calling a null function.
  ext_rng_setState(user.get(), &noFunction);
  EXPECT_EQ(ext_rng_simulateContinuousUniform(user.get()), 0.5);
}

TEST(CallableArguments, TreesAndStringMatchingRefuseNulls) {
  ext_art_t tree;
  ext_art_initialize(&tree);
  const unsigned char key[] = "key";
  // sizeof counts the terminating zero, so the stored key is 4 bytes long. The tree's own address
  // merely serves as a non-null value.
  ext_art_insert(&tree, key, sizeof key, &tree);
  const char* candidates[] = {"a", "b"};
  // The target "a" equals the first entry, yet the call must return EFAULT for the null second
  // one. A search that stops at its first match, or writes the position before it has looked at
  // every candidate, fails this case.
  const char* withNull[] = {"a", nullptr};
  // 7 is no index into two candidates, so any write to it shows.
  size_t position = 7;

  expectRefused({
      {"art_map(tree, NULL visitor)",
       [&] { return ext_art_map(&tree, nullptr, nullptr) == EFAULT; }},
      {"art_mapOverPrefix(tree, NULL visitor)",
       [&] { return ext_art_mapOverPrefix(&tree, key, 1, nullptr, nullptr) == EFAULT; }},
      {"art_mapOverPrefix(tree, NULL prefix, 3)",
       [&] { return ext_art_mapOverPrefix(&tree, nullptr, 3, countEntries, nullptr) == EFAULT; }},
      {"art_insert(tree, NULL key, 3)",
       [&] { return ext_art_insert(&tree, nullptr, 3, &tree) == nullptr && errno == EFAULT; }},
      {"art_search(tree, NULL key, 3)",
       [&] { return ext_art_search(&tree, nullptr, 3) == nullptr && errno == EFAULT; }},
      {"art_delete(tree, NULL key, 3)",
       [&] { return ext_art_delete(&tree, nullptr, 3) == nullptr && errno == EFAULT; }},
      {"str_matchInArray(NULL target)",
       [&] { return ext_str_matchInArray(nullptr, candidates, 2, &position) == EFAULT; }},
      {"str_matchInArray(NULL position)",
       [&] { return ext_str_matchInArray("a", candidates, 2, nullptr) == EFAULT; }},
      {"str_matchInArray(NULL candidate)",
       [&] { return ext_str_matchInArray("a", withNull, 2, &position) == EFAULT; }},
      {"str_matchInArray(NULL candidates, 2)",
       [&] { return ext_str_matchInArray("a", nullptr, 2, &position) == EFAULT; }},
      {"str_matchInVArray(NULL target)",
       [&] {
         // Arguments after the ellipsis are not converted to a declared type, so the cast makes
         // the end marker a char pointer.
         return ext_str_matchInVArray(nullptr, &position, "a", static_cast<char*>(nullptr)) ==
                EFAULT;
       }},
      {"str_matchInVArray(NULL position)",
       [&] {
         return ext_str_matchInVArray("a", nullptr, "a", static_cast<char*>(nullptr)) == EFAULT;
       }},
  });
  EXPECT_EQ(position, 7u) << "a refused match wrote the position";
  // One key means that the refused insert added nothing and the refused delete removed nothing.
  EXPECT_EQ(tree.numKeys, 1u);
  EXPECT_EQ(ext_art_invalidate(&tree), 0);
}

TEST(CallableArguments, BinaryFilesRefuseNullsBeforeWritingAnything) {
  // An array rather than a pointer to a literal, because mkstemp overwrites the X's in place with
  // the name it chose.
  char path[] = "/tmp/bio-arguments-XXXXXX";
  const int descriptor = mkstemp(path);
  ASSERT_GE(descriptor, 0);
  // Only the unique name is needed from mkstemp; ext_bio_create opens the path itself.
  close(descriptor);
  // Opened for both directions because the write and the read cases share this object.
  ext_bio_t* bio = ext_bio_create(path, O_RDWR | O_TRUNC, 0600);
  ASSERT_NE(bio, nullptr);
  size_t length = 0;

  // The file stays empty, so a read has to be refused for its null pointer and not for running out
  // of data.
  expectRefused({
      {"bio_create(NULL path)",
       [] { return ext_bio_create(nullptr, O_RDONLY, 0) == nullptr && errno == EFAULT; }},
      {"bio_writeNDoubles(bio, NULL, 5)",
       [&] { return ext_bio_writeNDoubles(bio, nullptr, 5) == EFAULT; }},
      {"bio_writeDoubles(bio, NULL, 5)",
       [&] { return ext_bio_writeDoubles(bio, nullptr, 5) == EFAULT; }},
      {"bio_writeChars(bio, NULL, 3)",
       [&] { return ext_bio_writeChars(bio, nullptr, 3) == EFAULT; }},
      {"bio_writeNSizeTypes(bio, NULL, 2)",
       [&] { return ext_bio_writeNSizeTypes(bio, nullptr, 2) == EFAULT; }},
      {"bio_writeUnsigned32BitIntegers(bio, NULL, 2)",
       [&] { return ext_bio_writeUnsigned32BitIntegers(bio, nullptr, 2) == EFAULT; }},
      {"bio_writeNInts(bio, NULL, 2)",
       [&] { return ext_bio_writeNInts(bio, nullptr, 2) == EFAULT; }},
      {"bio_readDouble(bio, NULL)", [&] { return ext_bio_readDouble(bio, nullptr) == EFAULT; }},
      {"bio_readSizeType(bio, NULL)", [&] { return ext_bio_readSizeType(bio, nullptr) == EFAULT; }},
      {"bio_readNDoubles(bio, NULL, 5)",
       [&] { return ext_bio_readNDoubles(bio, nullptr, 5) == EFAULT; }},
      {"bio_readNInts(bio, NULL, 2)", [&] { return ext_bio_readNInts(bio, nullptr, 2) == EFAULT; }},
      {"bio_readDoubles(bio, NULL length)",
       [&] { return ext_bio_readDoubles(bio, nullptr) == nullptr && errno == EFAULT; }},
  });
  EXPECT_EQ(length, 0u);
  struct stat status;
  // The size comes from the file system, so bytes that reached the file before a call returned
  // EFAULT would be noticed.
  ASSERT_EQ(stat(path, &status), 0);
  EXPECT_EQ(status.st_size, 0) << "a refused write wrote something";
  ext_bio_destroy(bio);
  unlink(path);
}

TEST(CallableArguments, LinearAlgebraRefusesNullsInvalidTrianglesAndNonFiniteData) {
  // A is symmetric and positive definite (determinant 4 * 3 - 2 * 2 = 8), so a factorization can
  // only be refused for its other arguments. The -777 in R marks elements nobody has written.
  std::vector<double> A = {4, 2, 2, 3}, R(4, -777.0);
  const std::vector<double> untouched(4, -777.0);
  std::vector<double> B = {1, 1};
  // The designs have 3 rows and 2 columns, stored column by column: the first three values are a
  // column of ones, and the bad value is row 2 of the second column. The last design differs only
  // in having 2 there, which makes it usable.
  const double y[] = {1, 2, 3}, nanColumn[] = {1, 1, 1, 1, notANumber, 3},
               infColumn[] = {1, 1, 1, 1, INFINITY, 3}, fine[] = {1, 1, 1, 1, 2, 3};
  const char* message = nullptr;
  double coefficients[2] = {-777, -777};
  // The fit is called as the first argument, so message is already set when the body reads it
  // through the reference. Rank 0 is the failure result, and the text tells which check refused.
  const auto failsWith = [&](int rank, const char* expected) {
    return rank == 0 && message != nullptr && std::string(message) == expected;
  };

  expectRefused({
      {"cholesky, triangle 9",
       [&] {
         // 9 names no triangle. The comparison after the code also requires the output to be
         // untouched.
         return ext_getSymmetricPositiveDefiniteTriangularFactorization(A.data(), 2, 9, R.data()) ==
                    EINVAL &&
                R == untouched;
       }},
      {"cholesky in place, triangle 9",
       [&] {
         return ext_getSymmetricPositiveDefiniteTriangularFactorizationInPlace(A.data(), 2, 9) ==
                EINVAL;
       }},
      {"cholesky, NULL matrix",
       [&] {
         return ext_getSymmetricPositiveDefiniteTriangularFactorization(
                    nullptr, 2, EXT_TRIANGLE_TYPE_UPPER, R.data()) == EFAULT;
       }},
      {"triangular solve, triangle 9",
       [&] { return ext_solveTriangularSystemInPlace(A.data(), 2, 0, 9, B.data(), 1) == EINVAL; }},
      {"triangular solve, NULL right-hand side",
       [&] {
         return ext_solveTriangularSystemInPlace(A.data(), 2, 0, EXT_TRIANGLE_TYPE_UPPER, nullptr,
                                                 1) == EFAULT;
       }},
      // Sizes LAPACK cannot take are refused before any element is read.
      {"cholesky, order above INT32_MAX",
       [&] {
         // 0x80000000 is 2147483648, one more than INT32_MAX. A holds only 4 values, so starting
         // to work at this order would run out of bounds.
         return ext_getSymmetricPositiveDefiniteTriangularFactorizationInPlace(
                    A.data(), 0x80000000u, EXT_TRIANGLE_TYPE_UPPER) == EINVAL;
       }},
      {"triangular solve, order above INT32_MAX",
       [&] {
         return ext_solveTriangularSystemInPlace(A.data(), 0x80000000u, 0, EXT_TRIANGLE_TYPE_UPPER,
                                                 B.data(), 1) == EINVAL;
       }},
      {"least squares, rows above INT32_MAX",
       [&] {
         // y has 3 values and A has 4, so the row count must be rejected before the data is
         // scanned for non-finite values.
         return failsWith(ext_findLeastSquaresFitInPlace(y, 0x80000000u, A.data(), 1, coefficients,
                                                         1e-7, nullptr, &message),
                          "too many rows or columns for least squares fit");
       }},
      {"least squares, NaN column",
       [&] {
         return failsWith(
             ext_findLeastSquaresFit(y, 3, nanColumn, 2, coefficients, 1e-7, nullptr, &message),
             "NA/NaN/Inf in the design of least squares fit");
       }},
      {"least squares in place, infinite column",
       [&] {
         // The in-place fit takes a writable design, so the case hands it a copy of the constant
         // array.
         std::vector<double> X(infColumn, infColumn + 6);
         return failsWith(ext_findLeastSquaresFitInPlace(y, 3, X.data(), 2, coefficients, 1e-7,
                                                         nullptr, &message),
                          "NA/NaN/Inf in the design of least squares fit");
       }},
      {"least squares, NaN tolerance",
       [&] {
         // Data and design are usable here, which leaves the tolerance as the only cause.
         return failsWith(
             ext_findLeastSquaresFit(y, 3, fine, 2, coefficients, notANumber, nullptr, &message),
             "non-finite tolerance for least squares fit");
       }},
      {"least squares, NULL design",
       [&] {
         return failsWith(
             ext_findLeastSquaresFit(y, 3, nullptr, 2, coefficients, 1e-7, nullptr, &message),
             "null array passed to least squares fit");
       }},
      {"sum of NULL", [] { return isNaNWith(ext_sumVectorElements(nullptr, 3), EFAULT); }},
      {"sum of squares of NULL",
       [] { return isNaNWith(ext_sumSquaresOfVectorElements(nullptr, 3), EFAULT); }},
  });
  EXPECT_EQ(coefficients[0], -777) << "a refused fit wrote coefficients";

  // Operations that return nothing write nothing.
  std::vector<double> out(2, -777.0);
  // Each of these four calls has exactly one null input and valid sizes, and they share one
  // output, so a single comparison afterwards covers them all.
  ext_addVectors(nullptr, 2, 1.0, B.data(), out.data());
  ext_leftMultiplyMatrixAndVector(nullptr, 2, 2, B.data(), out.data());
  ext_multiplyMatrixIntoVector(A.data(), 2, 2, 1, nullptr, out.data());
  ext_hadamardMultiplyVectors(A.data(), 2, nullptr, out.data());
  EXPECT_EQ(out, std::vector<double>(2, -777.0));
  // With a null destination there is nothing to inspect; returning without a crash is the whole
  // check, here and in the next call.
  ext_setVectorToConstant(nullptr, 5, 1.0);
  ext_addVectorsInPlace(A.data(), 4, 1.0, nullptr);
}

TEST(CallableArguments, JobSplitsTakeEveryOutputAsOptional) {
  ext_mt_manager_t* pool = nullptr;
  ASSERT_EQ(ext_mt_create(&pool, 2), 0);
  uint32_t perThread = 0;
  // Ten elements over the pool's two threads, with a minimum of one each, give 5 per thread. The
  // null outputs on either side must not keep this one from being filled.
  ext_mt_getNumThreadsForJob(pool, 10, 1, nullptr, &perThread, nullptr);
  EXPECT_EQ(perThread, 5u);
  ext_mt_getNumThreadsForJob(pool, 10, 1, nullptr, nullptr, nullptr);
  EXPECT_EQ(ext_mt_destroy(pool), 0);
  // The manager is null here as well, and no result is read: the call only has to return.
  ext_htm_getNumPiecesForSubTask(nullptr, EXT_HTM_NOT_A_TOP_LEVEL_TASK, 10, 1, nullptr, nullptr,
                                 nullptr);
}

TEST(CallableArguments, MessagesTakeANullFormat) {
  const char* none = nullptr;
  const std::string fixedText = "no message (null format)";
  // Declared outside the cases so that it outlives the redirect that writes to it.
  norvel::CollectedMessages collected;

  // A null format prints nothing, but an error or a warning still needs a text, so those two carry
  // the fixed one.
  expectRefused({
      {"printMessage(NULL)",
       [&] { return harness::consoleOutputOf([&] { ext_printMessage(none); }).empty(); }},
      {"throwError(NULL)",
       [&] { return harness::rErrorOf([&] { ext_throwError(none); }) == fixedText; }},
      {"issueWarning(NULL)",
       [&] {
         // warn = 2 turns the warning into an error whose text we can read.
         harness::runR("options(warn = 2)");
         const std::string error = harness::rErrorOf([&] { ext_issueWarning(none); });
         // The option holds for the whole R session, so it is set again before the result is
         // compared and returned.
         harness::runR("options(warn = 1)");
         return error == "(converted from warning) " + fixedText;
       }},
      {"all three, redirected",
       [&] {
         norvel::ScopedMessageRedirect redirect(&collected);
         ext_printMessage(none);
         ext_issueWarning(none);
         // While redirected, an error arrives as a C++ exception. It is caught here so that the
         // collected texts can be examined.
         try {
           ext_throwError(none);
         } catch (const norvel::RedirectedError&) {
         }
         // Each collected message ends in a newline, so an empty console string shows that the
         // null print added not even that.
         return collected.console.empty() && collected.warnings == fixedText + "\n" &&
                collected.error == fixedText + "\n";
       }},
  });
}
