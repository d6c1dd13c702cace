/*
 * Turns the R objects given to the sensitivity routines into plain C++ values and raises an error
 * at the first one of the wrong type, shape or range. checkObservations comes first: it settles
 * the types and sizes that the value checks and observationArguments rely on when they read the
 * data directly. A treatment model takes two steps, decodeModelClass picking its elements out of
 * the list and checkModelElements turning them into settings. The array pointers handed on lead
 * into R's own vectors, which must stay protected while they are used.
 */
#include "host/sensitivity_arguments.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <R.h>

#include <ext_messages.h>
#include <ext_rng.h>
#include <norvel_cores.h>

#include "bart/bart_fit.h"
#include "engine/analysis.h"
#include "engine/estimand.h"
#include "host/analysis_host.h"

namespace norvel {
namespace {

// The largest sizes the routines accept: the limits of R's size_limits
// (R/checks.R). Each lies far beyond what an analysis needs; a larger one is
// a slip that would run for years or exhaust the machine.
constexpr int maxSims = 10000000;
constexpr int maxBurnIn = 100000000;
constexpr int maxThin = 1000000;
constexpr int maxThreads = 1024;
constexpr int maxTrees = 1000000;
constexpr int maxKeepEvery = 1000000;
constexpr int maxEMIterations = 100000;

// Demands at least one element, so that firstString may read element 0 afterwards.
bool isCharacter(SEXP value) {
  return TYPEOF(value) == STRSXP && XLENGTH(value) > 0;
}

// Checks nothing: the caller must know that value is a character vector with an element. The text
// belongs to R and lasts while value is protected.
const char* firstString(SEXP value) {
  return CHAR(STRING_ELT(value, 0));
}

// Rows and columns of a real array that must be a matrix when it is not empty.
void getMatrixShape(SEXP value, const char* notAMatrix, R_xlen_t* numRows, R_xlen_t* numColumns) {
  SEXP dimensions = Rf_getAttrib(value, R_DimSymbol);
  // A missing dim attribute has length 0, so a plain vector fails here just as a three-way array
  // does.
  if (Rf_length(dimensions) != 2) ext_throwError("%s", notAMatrix);
  *numRows = INTEGER(dimensions)[0];
  *numColumns = INTEGER(dimensions)[1];
}

// The control list's element name, a finite positive number, or fallback
// when it is absent.
double optionalPositiveNumber(SEXP control, const char* name, double fallback) {
  SEXP value = lookupListElement(control, name);
  if (Rf_isNull(value)) return fallback;
  // The type test refuses integers: 2 passes, 2L does not. R_FINITE turns away NA and NaN along
  // with the infinities.
  if (TYPEOF(value) != REALSXP || XLENGTH(value) != 1 || !R_FINITE(REAL(value)[0]) ||
      REAL(value)[0] <= 0.0) {
    ext_throwError("%s in control must be a positive number", name);
  }
  return REAL(value)[0];
}

// The first element of a real vector: finite and positive.
double positiveNumberOf(SEXP value, const char* message) {
  // An element missing from the list arrives as R_NilValue, which is not a real vector, so it ends
  // in the same error.
  if (TYPEOF(value) != REALSXP || XLENGTH(value) < 1 || !R_FINITE(REAL(value)[0]) ||
      REAL(value)[0] <= 0.0) {
    ext_throwError("%s", message);
  }
  return REAL(value)[0];
}

// Returns a pointer into scale itself. A longer vector is accepted, but only its first
// numCoefficients values are checked.
const double* checkedScale(SEXP scale, R_xlen_t numCoefficients) {
  if (TYPEOF(scale) != REALSXP || XLENGTH(scale) < numCoefficients) {
    ext_throwError(
        "scale of the probit treatment model must be a real vector of at least %lld values, "
        "one per coefficient",
        static_cast<long long>(numCoefficients));
  }
  for (R_xlen_t j = 0; j < numCoefficients; ++j) {
    if (!R_FINITE(REAL(scale)[j]) || REAL(scale)[j] <= 0.0) {
      ext_throwError("scale of the probit treatment model must hold positive numbers");
    }
  }
  return REAL(scale);
}

// A logical flag of the control list: TRUE or FALSE, or absent for FALSE.
bool flagOf(SEXP control, const char* name) {
  SEXP value = lookupListElement(control, name);
  if (Rf_isNull(value)) return false;
  // NA_LOGICAL is a nonzero int, so without this test NA would be returned as true below.
  if (TYPEOF(value) != LGLSXP || XLENGTH(value) != 1 || LOGICAL(value)[0] == NA_LOGICAL) {
    ext_throwError("%s in control must be TRUE or FALSE", name);
  }
  return LOGICAL(value)[0] != FALSE;
}

// An L'Ecuyer-CMRG .Random.seed: the kind's code, then the six words of the
// two component generators, each below its modulus and not all zero.
void checkStream(SEXP seed, R_xlen_t chain, const char* element) {
  const std::uint32_t moduli[] = {EXT_RNG_LECUYER_CMRG_MODULUS_1, EXT_RNG_LECUYER_CMRG_MODULUS_2};
  // The length is tested before any element is read, and the order of the conditions keeps it so.
  // A negative code is ruled out before the remainder is taken, since % keeps the sign.
  bool valid = TYPEOF(seed) == INTSXP && XLENGTH(seed) == 7 && INTEGER(seed)[0] != NA_INTEGER &&
               INTEGER(seed)[0] >= 0 && INTEGER(seed)[0] % 100 == EXT_RNG_ALGORITHM_LECUYER_CMRG;
  for (int component = 0; valid && component < 2; ++component) {
    bool allZero = true;
    for (int w = 0; w < 3; ++w) {
      // R keeps the words as signed integers; the cast restores the unsigned value, so that a word
      // above 2147483647, negative in R, compares properly with its modulus. Component 0 reads
      // elements 1 to 3, component 1 elements 4 to 6. NA gets no test of its own: its bits read as
      // 2147483648 and are judged as that word.
      const std::uint32_t word = static_cast<std::uint32_t>(INTEGER(seed)[1 + 3 * component + w]);
      if (word >= moduli[component]) valid = false;
      if (word != 0) allZero = false;
    }
    // Each component is a linear recurrence without a constant term, so three zero words would
    // yield zeros for ever.
    if (allZero) valid = false;
  }
  if (!valid) {
    ext_throwError(
        "chains[[%lld]]$%s must be an L'Ecuyer-CMRG .Random.seed of 7 integers, as "
        "parallel::nextRNGStream returns",
        static_cast<long long>(chain + 1), element);
  }
  // The code packs the kinds in pairs of decimal digits. For 10407, 10407 % 100 = 7 is the
  // generator and 10407 / 100 % 100 = 4 the normal kind; the leading 1 is dropped by the second
  // remainder.
  const int normalKind = INTEGER(seed)[0] / 100 % 100;
  if (normalKind == EXT_RNG_STANDARD_NORMAL_USER_NORM ||
      normalKind >= EXT_RNG_STANDARD_NORMAL_INVALID) {
    ext_throwError(
        "chains[[%lld]]$%s asks for a standard-normal kind (%d) the analysis cannot draw "
        "from; choose another with RNGkind(normal.kind = )",
        static_cast<long long>(chain + 1), element, normalKind);
  }
}

// A chain's optional start: the confounder of every observation, 0 or 1.
void checkStart(SEXP start, R_xlen_t chain, R_xlen_t numObservations) {
  bool valid = TYPEOF(start) == REALSXP && XLENGTH(start) == numObservations;
  for (R_xlen_t i = 0; valid && i < numObservations; ++i) {
    // NaN equals neither number, so NA fails here without a separate test.
    valid = REAL(start)[i] == 0.0 || REAL(start)[i] == 1.0;
  }
  if (!valid) {
    ext_throwError("chains[[%lld]]$start must be a real vector of 0s and 1s, one per observation",
                   static_cast<long long>(chain + 1));
  }
}

}  // namespace

// Accepts any object: a non-list, a list without names and a name not found all give R_NilValue.
// So does an element that is itself NULL, hence callers cannot tell it from an absent one. Names
// must match in full, unlike with R's $, and the first of several equal names wins.
SEXP lookupListElement(SEXP list, const char* name) {
  if (TYPEOF(list) != VECSXP) return R_NilValue;
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) return R_NilValue;
  const R_xlen_t length = std::min(XLENGTH(list), XLENGTH(names));
  for (R_xlen_t i = 0; i < length; ++i) {
    if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
  }
  return R_NilValue;
}

// An element that is present but NULL counts as missing.
SEXP requireListElement(SEXP list, const char* name, const char* listName) {
  SEXP value = lookupListElement(list, name);
  if (Rf_isNull(value)) ext_throwError("%s must be specified in %s", name, listName);
  return value;
}

// The order matters: checkChainControl reads entries 1 to 4 by position into the control record.
// It passes over entry 0, n.sim, because each chain brings its own. A zero n.thread is allowed,
// and checkMemoryNeeded counts it as one thread.
const IterationCount iterationCounts[5] = {{"n.sim", 1, maxSims},
                                           {"n.burn.init", 0, maxBurnIn},
                                           {"n.burn.cell", 0, maxBurnIn},
                                           {"n.thin", 1, maxThin},
                                           {"n.thread", 0, maxThreads}};

// The label is built on the stack because checkCount needs it only during the call; snprintf cuts
// a label longer than the buffer.
std::uint32_t checkIterationCount(SEXP value, const IterationCount& count, const char* listName) {
  char what[64];
  std::snprintf(what, sizeof what, "%s in %s", count.name, listName);
  return checkCount(value, what, count.minimum, count.maximum);
}

// Reads the first element only, and needs R's integer type: 10L passes, 10 does not. The minimum
// must not be negative, or a negative count would wrap in the cast to unsigned.
std::uint32_t checkCount(SEXP value, const char* what, int minimum, int maximum) {
  if (TYPEOF(value) != INTSXP || XLENGTH(value) < 1 || INTEGER(value)[0] == NA_INTEGER ||
      INTEGER(value)[0] < minimum) {
    ext_throwError("%s must be a %s integer", what, minimum > 0 ? "positive" : "non-negative");
  }
  const int count = INTEGER(value)[0];
  if (count > maximum) {
    ext_throwError("%s is %d, far beyond what an analysis needs: it may be at most %d", what, count,
                   maximum);
  }
  return static_cast<std::uint32_t>(count);
}

// Settles types and shapes only; the numbers themselves are left to checkObservationValues.
Observations checkObservations(SEXP y, SEXP z, SEXP x, SEXP x_test) {
  if (TYPEOF(y) != REALSXP) ext_throwError("y must be of type real.");
  if (TYPEOF(z) != REALSXP) ext_throwError("z must be of type real.");
  if (TYPEOF(x) != REALSXP) ext_throwError("x must be of type real.");

  const R_xlen_t n = XLENGTH(y);
  if (n == 0) ext_throwError("y must have positive length");
  if (XLENGTH(z) != n) ext_throwError("length of z and y must be equal");

  R_xlen_t p = 0;
  // An empty x means no predictors, so p stays 0 and no dim attribute is asked for.
  if (XLENGTH(x) > 0) {
    R_xlen_t numRows = 0;
    getMatrixShape(x, "x must be a matrix", &numRows, &p);
    if (numRows != n) ext_throwError("num rows of x and length of y must be equal");
  }

  if (TYPEOF(x_test) != REALSXP) ext_throwError("x_test must be of type real.");
  R_xlen_t numTestObservations = 0;
  if (XLENGTH(x_test) > 0) {
    R_xlen_t numColumns = 0;
    getMatrixShape(x_test, "x_test must be a matrix", &numTestObservations, &numColumns);
    // A test row holds the treatment as well as the predictors: with p = 3 it has 4 columns, and
    // without predictors just 1.
    if (numColumns != p + 1) {
      ext_throwError(
          "num columns of x_test must be equal to that of the column-combined z vector and x "
          "matrix");
    }
  }
  return Observations{n, p, numTestObservations};
}

void checkReal(SEXP value, const char* name) {
  if (TYPEOF(value) != REALSXP) ext_throwError("%s must be of type real", name);
}

// An empty character vector stands for ATE. Only the first string is read, and it must match in
// upper case.
EstimandType checkEstimand(SEXP estimand) {
  if (TYPEOF(estimand) != STRSXP) ext_throwError("estimand must be of type char");
  if (XLENGTH(estimand) == 0) return EstimandType::ATE;
  const char* name = firstString(estimand);
  if (std::strcmp(name, "ATE") == 0) return EstimandType::ATE;
  if (std::strcmp(name, "ATT") == 0) return EstimandType::ATT;
  if (std::strcmp(name, "ATC") == 0) return EstimandType::ATC;
  ext_throwError("Illegal estimand type: %s. Must be 'ATE', 'ATT', or 'ATC'", name);
}

// Refuses the empty vector that checkEstimand would take as ATE, for callers that want the
// estimand spelled out.
void checkEstimandGiven(SEXP estimand) {
  if (XLENGTH(estimand) == 0) ext_throwError("estimand must have length at least 1");
}

double checkConfounderProbability(SEXP confounderProbability) {
  if (TYPEOF(confounderProbability) != REALSXP || XLENGTH(confounderProbability) < 1) {
    ext_throwError("confounderProbability must be a real number");
  }
  const double probability = REAL(confounderProbability)[0];
  // Written so that NA and NaN fail as well.
  if (!(probability > 0.0 && probability < 1.0)) {
    ext_throwError("confounderProbability must be between 0 and 1, both excluded");
  }
  return probability;
}

// The rows needed are counted from z. With z = 1, 0, 1, 0, 0 the ATE needs 5 rows, the ATT 2 and
// the ATC 3.
void checkTestRows(EstimandType estimand, const double* z, R_xlen_t n,
                   R_xlen_t numTestObservations) {
  R_xlen_t needed = 0;
  for (R_xlen_t i = 0; i < n; ++i) needed += estimandCovers(estimand, z[i]);
  if (numTestObservations == needed) return;
  // Both tables are indexed by the enumerator's value, so they must follow the order of
  // EstimandType.
  static const char* const names[] = {"ATE", "ATT", "ATC"};
  static const char* const covered[] = {"observation", "treated observation",
                                        "control observation"};
  const int e = static_cast<int>(estimand);
  ext_throwError("x_test must have one row per %s for the %s (%lld rows), not %lld", covered[e],
                 names[e], static_cast<long long>(needed),
                 static_cast<long long>(numTestObservations));
}

// A list without the element asks for a continuous outcome.
OutcomeKind checkOutcomeKind(SEXP control, const char* listName) {
  SEXP outcome = lookupListElement(control, "outcome");
  if (Rf_isNull(outcome)) return OutcomeKind::continuous;
  const char* name =
      TYPEOF(outcome) == STRSXP && XLENGTH(outcome) == 1 && STRING_ELT(outcome, 0) != NA_STRING
          ? CHAR(STRING_ELT(outcome, 0))
          : "";
  if (std::strcmp(name, "continuous") == 0) return OutcomeKind::continuous;
  if (std::strcmp(name, "binary") != 0) {
    ext_throwError("outcome in %s must be \"continuous\" or \"binary\"", listName);
  }
  return OutcomeKind::binary;
}

// A continuous outcome passes unread. For a binary one NaN fails too, since it differs from both 0
// and 1.
void checkBinaryOutcome(OutcomeKind outcome, const double* y, R_xlen_t n) {
  if (outcome != OutcomeKind::binary) return;
  for (R_xlen_t i = 0; i < n; ++i) {
    if (y[i] != 0.0 && y[i] != 1.0) ext_throwError("a binary outcome y must hold only 0 and 1");
  }
}

// Reads the data at once, so the caller must have made sure that values is a real vector. An empty
// one passes.
void checkFinite(SEXP values, const char* name) {
  const double* data = REAL(values);
  for (R_xlen_t i = 0, length = XLENGTH(values); i < length; ++i) {
    if (!R_FINITE(data[i])) ext_throwError("%s must hold finite numbers (no NA, NaN or Inf)", name);
  }
}

void checkObservationValues(SEXP y, SEXP z, SEXP x, SEXP x_test) {
  R_xlen_t numTreated = 0;
  const double* treatment = REAL(z);
  for (R_xlen_t i = 0, n = XLENGTH(z); i < n; ++i) {
    // NaN would fail the next test as well; it is caught here only to get a message that names NA.
    if (ISNAN(treatment[i])) ext_throwError("z must hold only 0 (control) and 1 (treated), not NA");
    if (treatment[i] != 0.0 && treatment[i] != 1.0) {
      ext_throwError("z must hold only 0 (control) and 1 (treated), not %g", treatment[i]);
    }
    numTreated += treatment[i] == 1.0;
  }
  if (numTreated == 0 || numTreated == XLENGTH(z)) {
    ext_throwError("z must hold both treated (1) and control (0) observations");
  }
  checkFinite(y, "y");
  checkFinite(x, "x");
  checkFinite(x_test, "x_test");
}

// observationArguments narrows the counts to 32 bits, so one above 4294967295 would wrap there.
// The draws come as a double, which lets a caller multiply counts past the integer range and still
// have the product compared here.
void checkAnalysisSize(R_xlen_t n, R_xlen_t numCells, R_xlen_t numChains, double numDraws) {
  constexpr R_xlen_t maxCount = std::numeric_limits<std::uint32_t>::max();
  if (n > maxCount || numCells > maxCount || numChains > maxCount ||
      numDraws > static_cast<double>(R_XLEN_T_MAX)) {
    ext_throwError("the analysis is too large: too many observations, cells, chains or draws");
  }
}

// Apart from the class and the probit family, nothing is validated here: an element the list lacks
// stays R_NilValue until checkModelElements judges it. Only the first class name counts.
ModelRequest decodeModelClass(SEXP treatmentModel) {
  SEXP classes = Rf_getAttrib(treatmentModel, R_ClassSymbol);
  if (!isCharacter(classes)) ext_throwError("treatment model not of appropriate class");
  const char* name = firstString(classes);
  // Elements that belong to the other kinds keep these null values, and flat is a mere placeholder
  // outside the probit model.
  ModelRequest request{ModelKind::probitEM, flat,       R_NilValue, R_NilValue, R_NilValue,
                       R_NilValue,          R_NilValue, R_NilValue, R_NilValue};
  if (std::strcmp(name, "probitEMTreatmentModel") == 0) {
    request.kind = ModelKind::probitEM;
    request.maxIter = lookupListElement(treatmentModel, "maxIter");
    request.newtonSteps = lookupListElement(treatmentModel, "newtonSteps");
  } else if (std::strcmp(name, "probitTreatmentModel") == 0) {
    request.kind = ModelKind::probit;
    SEXP family = lookupListElement(treatmentModel, "family");
    if (!isCharacter(family)) ext_throwError("probit treatment model lacks family attribute");
    const char* familyName = firstString(family);
    if (std::strcmp(familyName, "studentt") == 0) {
      request.priorType = studentt;
    } else if (std::strcmp(familyName, "normal") == 0) {
      request.priorType = normal;
    } else if (std::strcmp(familyName, "flat") == 0) {
      request.priorType = flat;
    } else {
      ext_throwError("unrecognized probit treatment model family: '%s'", familyName);
    }
    // Both are fetched whatever the family; checkModelElements looks only at those the family
    // uses.
    request.scale = lookupListElement(treatmentModel, "scale");
    request.df = lookupListElement(treatmentModel, "df");
  } else if (std::strcmp(name, "bartTreatmentModel") == 0) {
    request.kind = ModelKind::bart;
    request.k = lookupListElement(treatmentModel, "k");
    request.ntree = lookupListElement(treatmentModel, "ntree");
    request.keepevery = lookupListElement(treatmentModel, "keepevery");
  } else {
    ext_throwError("unrecognized treatment model: '%s'", name);
  }
  return request;
}

// Settings the chosen kind does not use stay zero or null. numCoefficients matters only to a
// probit model with a normal or Student t prior, and prior.scale then points into R's vector.
ModelSettings checkModelElements(const ModelRequest& request, R_xlen_t numCoefficients) {
  ModelSettings settings{request.kind, request.priorType, {nullptr, 0.0}, 0, 0, 0.0, 0, 0};
  switch (request.kind) {
    case ModelKind::probitEM:
      settings.maxIter = checkCount(request.maxIter, "maxIter of the probit EM treatment model", 1,
                                    maxEMIterations);
      // A list without it, made before the steps were offered, refits to
      // convergence as it did then.
      if (request.newtonSteps != R_NilValue) {
        // A zero given here equals the value left by an absent element, so both ask for the refit
        // to convergence.
        settings.newtonSteps =
            checkCount(request.newtonSteps, "newtonSteps of the probit EM treatment model", 0,
                       maxEMIterations);
      }
      break;
    case ModelKind::probit:
      // A flat prior has no parameters, so a scale or df in the list is ignored.
      if (request.priorType == flat) break;
      settings.prior.scale = checkedScale(request.scale, numCoefficients);
      if (request.priorType == studentt) {
        settings.prior.df = positiveNumberOf(
            request.df, "df of the probit treatment model must be a positive number");
      }
      break;
    case ModelKind::bart:
      settings.k =
          positiveNumberOf(request.k, "k of the BART treatment model must be a positive number");
      settings.ntree = checkCount(request.ntree, "ntree of the BART treatment model", 1, maxTrees);
      settings.keepevery =
          checkCount(request.keepevery, "keepevery of the BART treatment model", 1, maxKeepEvery);
      break;
  }
  return settings;
}

// Only the probit model splits: its flat prior gets a kind of its own, while normal and Student t
// share one.
TreatmentKind treatmentKindOf(const ModelSettings& model) {
  switch (model.kind) {
    case ModelKind::probitEM:
      return TreatmentKind::probitEM;
    case ModelKind::probit:
      return model.priorType == flat ? TreatmentKind::flatProbit : TreatmentKind::probit;
    case ModelKind::bart:
      break;
  }
  return TreatmentKind::bart;
}

// The confounder is 0 or 1, so bounding the size of zetaZ bounds every offset. Finiteness must be
// checked beforehand, since a comparison with NaN is false and would not stop here.
void checkBARTTreatmentOffsets(const ModelSettings& model, SEXP zetaZ, const char* name) {
  if (model.kind != ModelKind::bart) return;
  const double* values = REAL(zetaZ);
  for (R_xlen_t i = 0, length = XLENGTH(zetaZ); i < length; ++i) {
    if (std::fabs(values[i]) > WENDLE_MAX_ABSOLUTE_PROBIT_OFFSET) {
      ext_throwError(
          "%s must lie within -%g and %g for the BART treatment model, whose probit offsets "
          "are zetaZ times the confounder; %g is beyond that",
          name, WENDLE_MAX_ABSOLUTE_PROBIT_OFFSET, WENDLE_MAX_ABSOLUTE_PROBIT_OFFSET, values[i]);
    }
  }
}

void checkMemoryNeeded(const ModelSettings& model, std::uint32_t numThreads, R_xlen_t n, R_xlen_t p,
                       R_xlen_t numCells) {
  const double physicalBytes = static_cast<double>(getPhysicalMemoryBytes());
  // Without a positive memory size there is nothing to compare with, and without cells nothing to
  // run, so both cases pass.
  if (!(physicalBytes > 0.0) || numCells == 0) return;
  // No more threads can be busy than there are cells, and zero threads count as one: 8 threads on
  // 3 cells give 3, 0 threads give 1.
  const double threads =
      static_cast<double>(std::min<R_xlen_t>(std::max<std::uint32_t>(numThreads, 1), numCells));
  // The outcome model sees z beside the predictors, hence p + 1 columns; the treatment model below
  // is fitted on the p predictors alone.
  const double outcomeBytes = estimateFitBytes(numOutcomeTrees, n, p + 1, n);
  const double treatmentBytes =
      model.kind == ModelKind::bart ? estimateFitBytes(model.ntree, n, p, 0) : 0.0;
  const double neededBytes = threads * (outcomeBytes + treatmentBytes);
  if (neededBytes <= physicalBytes) return;
  constexpr double bytesPerGB = 1e9;
  const char* plural = threads == 1 ? "" : "s";
  // The larger share decides the advice. With 2 GB for the outcome and 6 GB for the treatment, 4
  // threads need 4 * (2 + 6) = 32 GB, and a 16 GB machine is told to lower ntree; with the shares
  // swapped it is told to lower n.thread.
  if (treatmentBytes > outcomeBytes) {
    ext_throwError(
        "ntree = %u of the BART treatment model needs at least %.1f GB on %.0f thread%s, more "
        "than the %.1f GB of this machine: choose a smaller ntree (or n.thread)",
        model.ntree, neededBytes / bytesPerGB, threads, plural, physicalBytes / bytesPerGB);
  }
  ext_throwError(
      "the analysis of %lld observations needs at least %.1f GB on %.0f thread%s, more than the "
      "%.1f GB of this machine: choose a smaller n.thread",
      static_cast<long long>(n), neededBytes / bytesPerGB, threads, plural,
      physicalBytes / bytesPerGB);
}

ChainControl checkChainControl(SEXP control) {
  if (TYPEOF(control) != VECSXP) ext_throwError("control must be a named list");
  std::uint32_t values[4];
  for (int e = 0; e < 4; ++e) {
    // The shift by one skips n.sim, so values holds n.burn.init, n.burn.cell, n.thin and n.thread,
    // the order in which the record below takes them.
    const IterationCount& count = iterationCounts[e + 1];
    values[e] =
        checkIterationCount(requireListElement(control, count.name, "control"), count, "control");
  }
  const OutcomeKind outcome = checkOutcomeKind(control, "control");
  // Built only to read the engine's own defaults, so that they need not be repeated here.
  const AnalysisArguments defaults;
  return ChainControl{
      values[0],
      values[1],
      values[2],
      values[3],
      flagOf(control, "verbose"),
      flagOf(control, "progress"),
      outcome,
      optionalPositiveNumber(control, "outcomeK", defaults.outcomeLeafPriorK),
      optionalPositiveNumber(control, "outcomePower", defaults.outcomeTreePriorPower),
      optionalPositiveNumber(control, "outcomeTreatmentSplit",
                             defaults.outcomeTreatmentSplitWeight)};
}

// Null means that no weights were given. When x_test has no rows even an empty vector is refused,
// since none of its weights is positive.
const double* checkCoveredWeights(SEXP control, R_xlen_t numTestObservations) {
  SEXP weights = lookupListElement(control, "weights");
  if (Rf_isNull(weights)) return nullptr;
  bool valid = TYPEOF(weights) == REALSXP && XLENGTH(weights) == numTestObservations;
  bool anyPositive = false;
  for (R_xlen_t j = 0; valid && j < numTestObservations; ++j) {
    const double w = REAL(weights)[j];
    valid = std::isfinite(w) && w >= 0.0;
    if (w > 0.0) anyPositive = true;
  }
  if (!valid || !anyPositive) {
    ext_throwError(
        "weights in control must be finite non-negative real numbers, one per row of x_test "
        "(%lld), "
        "not all zero",
        static_cast<long long>(numTestObservations));
  }
  return REAL(weights);
}

namespace {

// The models whose rows of weight w are w copies, each with its own latent
// draw, in the words that name them; null for the probit EM model, whose GLM
// takes any prior weights.
const char* modelNeedingWholeWeights(const ModelSettings& model) {
  switch (model.kind) {
    case ModelKind::probit:
      return "the probit treatment model (probitTreatment())";
    case ModelKind::bart:
      return "the BART treatment model (bartTreatment())";
    case ModelKind::probitEM:
      break;
  }
  return nullptr;
}

}  // namespace

// Returns null both for absent weights and for weights that are all 1, so the two lead to the same
// unweighted analysis; otherwise the pointer leads into the control list's vector.
const double* checkCaseWeights(SEXP control, R_xlen_t n, OutcomeKind outcome,
                               const ModelSettings& model, EstimandType estimand, const double* z) {
  SEXP weights = lookupListElement(control, "caseWeights");
  if (Rf_isNull(weights)) return nullptr;
  const double* w = TYPEOF(weights) == REALSXP ? REAL(weights) : nullptr;
  bool valid = w != nullptr && XLENGTH(weights) == n;
  bool allOne = true, anyCovered = false, allWhole = true;
  double total = 0.0;
  // The loop ends at the first bad weight and leaves the flags and the total incomplete, which
  // does no harm because the error below comes before they are used.
  for (R_xlen_t i = 0; valid && i < n; ++i) {
    valid = std::isfinite(w[i]) && w[i] >= 0.0;
    allOne = allOne && w[i] == 1.0;
    allWhole = allWhole && w[i] == std::floor(w[i]);
    anyCovered = anyCovered || (w[i] > 0.0 && estimandCovers(estimand, z[i]));
    total += w[i];
  }
  if (!valid || !(total > 0.0)) {
    ext_throwError(
        "caseWeights in control must be finite non-negative real numbers, one per observation "
        "(%lld), not all zero",
        static_cast<long long>(n));
  }
  // A positive total is not enough: for the ATT, z = 1, 1, 0 with weights 0, 0, 2 sums to 2 but
  // gives no weight to a treated observation.
  if (!anyCovered) {
    ext_throwError(
        "caseWeights in control are zero on every observation the estimand averages over");
  }
  // A binary outcome needs whole weights under any treatment model; for a continuous one the
  // treatment model decides.
  const char* copies =
      outcome == OutcomeKind::binary ? "a binary outcome" : modelNeedingWholeWeights(model);
  // Weights 2, 1, 3 stand for 6 rows, and the total must fit an unsigned 32-bit count. A weight of
  // 0.5 is refused here but accepted for a continuous outcome with the probit EM model.
  if (copies != nullptr && (!allWhole || total > 4294967295.0)) {
    ext_throwError(
        "caseWeights in control must be whole numbers summing to at most 4294967295 for %s, "
        "whose rows of weight w are w copies with their own latent draws%s",
        copies,
        outcome == OutcomeKind::binary
            ? ""
            : "; the probit EM treatment model (probitEMTreatment()) takes any weights");
  }
  return allOne ? nullptr : w;
}

// Returns the number of cells; cell c is the pair of the c-th values. Two empty vectors are
// accepted and give 0.
R_xlen_t checkCells(SEXP cellZetaY, SEXP cellZetaZ) {
  if (TYPEOF(cellZetaY) != REALSXP || TYPEOF(cellZetaZ) != REALSXP ||
      XLENGTH(cellZetaY) != XLENGTH(cellZetaZ)) {
    ext_throwError("cellZetaY and cellZetaZ must be real vectors of equal length");
  }
  checkFinite(cellZetaY, "cellZetaY");
  checkFinite(cellZetaZ, "cellZetaZ");
  return XLENGTH(cellZetaY);
}

// k counts from 0, while the messages count from 1 as R does.
void checkChain(SEXP chain, R_xlen_t k, R_xlen_t numCells, R_xlen_t numObservations) {
  const long long number = static_cast<long long>(k + 1);
  SEXP cells = lookupListElement(chain, "cells");
  SEXP numSims = lookupListElement(chain, "n.sim");
  SEXP seed = lookupListElement(chain, "seed");
  if (Rf_isNull(cells) || Rf_isNull(numSims) || Rf_isNull(seed)) {
    ext_throwError("chains[[%lld]] must be a list of cells, n.sim and seed", number);
  }
  bool cellsValid = TYPEOF(cells) == INTSXP;
  // Cell numbers also count from 1. An empty vector and repeated numbers are accepted.
  for (R_xlen_t c = 0; cellsValid && c < XLENGTH(cells); ++c) {
    const int cell = INTEGER(cells)[c];
    cellsValid = cell != NA_INTEGER && cell >= 1 && cell <= numCells;
  }
  if (!cellsValid) {
    ext_throwError("chains[[%lld]]$cells must be cell numbers from 1 to %lld", number,
                   static_cast<long long>(numCells));
  }
  char what[64];
  std::snprintf(what, sizeof what, "chains[[%lld]]$n.sim", number);
  const std::uint32_t draws = checkCount(numSims, what, 1, maxSims);
  // Multiplied as doubles, so that the product cannot overflow before it is compared with R's
  // longest vector length.
  if (static_cast<double>(draws) * XLENGTH(cells) > static_cast<double>(R_XLEN_T_MAX)) {
    ext_throwError("chains[[%lld]] is too large: too many cells or draws", number);
  }
  checkStream(seed, k, "seed");
  SEXP bootstrap = lookupListElement(chain, "bootstrap");
  // An optional second stream, held to the same form as seed.
  if (!Rf_isNull(bootstrap)) checkStream(bootstrap, k, "bootstrap");
  SEXP start = lookupListElement(chain, "start");
  if (!Rf_isNull(start)) checkStart(start, k, numObservations);
}

// The sizes must have passed checkAnalysisSize, or the casts would drop their high bits. The
// record keeps the address of sampler, which must therefore outlive it, and fields not set here
// keep their defaults.
AnalysisArguments observationArguments(SEXP y, SEXP z, SEXP x, SEXP x_test,
                                       const Observations& observations, double probability,
                                       EstimandType estimand, OutcomeKind outcome,
                                       const SamplerFunctions& sampler) {
  AnalysisArguments arguments;
  arguments.y = REAL(y);
  arguments.z = REAL(z);
  // Null, not a pointer into an empty vector, tells that there are no predictors; x_test is
  // treated alike.
  arguments.x = observations.p > 0 ? REAL(x) : nullptr;
  arguments.numObservations = static_cast<std::uint32_t>(observations.n);
  arguments.numPredictors = static_cast<std::uint32_t>(observations.p);
  arguments.x_test = observations.numTestObservations > 0 ? REAL(x_test) : nullptr;
  arguments.numTestObservations = static_cast<std::uint32_t>(observations.numTestObservations);
  arguments.confounderProbability = probability;
  arguments.estimand = estimand;
  arguments.outcome = outcome;
  arguments.sampler = &sampler;
  arguments.host = &getRAnalysisHost();
  return arguments;
}

}  // namespace norvel
