// The .Call routine of the sensitivity analysis: checks and decodes its R
// arguments, builds the treatment model, runs the engine and returns the draws.
//
// Nothing that can raise an R error runs while a C++ object with a destructor
// lives in one of this file's frames: the arguments are decoded into plain
// records first, the model lives only inside runWithModel, which never lets an
// R error out, and the engine's report is delivered to R after the model is
// gone.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Print.h>

#include <ext_messages.h>
#include <norvel_cores.h>
#include <norvel_engine.h>
#include <norvel_treatment.h>

#include "bart/bart_fit.h"
#include "bart/sampler_functions.h"
#include "engine/analysis.h"
#include "host/analysis_host.h"
#include "host/treatment_failure.h"
#include "host/routines.h"

namespace {

enum class ModelKind { probitEM, probit, bart };

// The treatment-model list, decoded: which kind, and its elements as found.
struct ModelRequest {
  ModelKind kind;
  norvel::ProbitPriorType priorType;
  SEXP maxIter;
  SEXP scale;
  SEXP df;
  SEXP k;
  SEXP ntree;
  SEXP keepevery;
};

struct ModelSettings {
  ModelKind kind;
  norvel::ProbitPriorType priorType;
  norvel::ProbitPrior prior;
  std::uint32_t maxIter;
  double k;
  std::uint32_t ntree;
  std::uint32_t keepevery;
};

struct IterationControl {
  std::uint32_t numSims;
  std::uint32_t numInitialBurnIn;
  std::uint32_t numCellBurnIn;
  std::uint32_t numThin;
  std::uint32_t numThreads;
};

const char* const iterationControlNames[] = {"n.sim", "n.burn.init", "n.burn.cell", "n.thin",
                                             "n.thread"};

SEXP lookupListElement(SEXP list, const char* name) {
  if (TYPEOF(list) != VECSXP) return R_NilValue;
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) return R_NilValue;
  const R_xlen_t length = XLENGTH(list) < XLENGTH(names) ? XLENGTH(list) : XLENGTH(names);
  for (R_xlen_t i = 0; i < length; ++i) {
    if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
  }
  return R_NilValue;
}

bool isCharacter(SEXP value) {
  return TYPEOF(value) == STRSXP && XLENGTH(value) > 0;
}

const char* firstString(SEXP value) {
  return CHAR(STRING_ELT(value, 0));
}

// Rows and columns of a real array that must be a matrix when it is not empty.
void getMatrixShape(SEXP value, const char* notAMatrix, R_xlen_t* numRows, R_xlen_t* numColumns) {
  SEXP dimensions = Rf_getAttrib(value, R_DimSymbol);
  if (Rf_length(dimensions) != 2) ext_throwError("%s", notAMatrix);
  *numRows = INTEGER(dimensions)[0];
  *numColumns = INTEGER(dimensions)[1];
}

ModelRequest decodeModelClass(SEXP treatmentModel) {
  SEXP classes = Rf_getAttrib(treatmentModel, R_ClassSymbol);
  if (!isCharacter(classes)) ext_throwError("treatment model not of appropriate class");
  const char* name = firstString(classes);
  ModelRequest request{ModelKind::probitEM, norvel::flat, R_NilValue, R_NilValue,
                       R_NilValue,          R_NilValue,   R_NilValue, R_NilValue};
  if (std::strcmp(name, "probitEMTreatmentModel") == 0) {
    request.kind = ModelKind::probitEM;
    request.maxIter = lookupListElement(treatmentModel, "maxIter");
  } else if (std::strcmp(name, "probitTreatmentModel") == 0) {
    request.kind = ModelKind::probit;
    SEXP family = lookupListElement(treatmentModel, "family");
    if (!isCharacter(family)) ext_throwError("probit treatment model lacks family attribute");
    const char* familyName = firstString(family);
    if (std::strcmp(familyName, "studentt") == 0) {
      request.priorType = norvel::studentt;
    } else if (std::strcmp(familyName, "normal") == 0) {
      request.priorType = norvel::normal;
    } else if (std::strcmp(familyName, "flat") == 0) {
      request.priorType = norvel::flat;
    } else {
      ext_throwError("unrecognized probit treatment model family: '%s'", familyName);
    }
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

// The first element of an integer vector, at least minimum and not NA.
std::uint32_t countOf(SEXP value, int minimum, const char* message) {
  if (TYPEOF(value) != INTSXP || XLENGTH(value) < 1 || INTEGER(value)[0] == NA_INTEGER ||
      INTEGER(value)[0] < minimum) {
    ext_throwError("%s", message);
  }
  return static_cast<std::uint32_t>(INTEGER(value)[0]);
}

// The first element of a real vector: finite and positive.
double positiveNumberOf(SEXP value, const char* message) {
  if (TYPEOF(value) != REALSXP || XLENGTH(value) < 1 || !R_FINITE(REAL(value)[0]) ||
      REAL(value)[0] <= 0.0) {
    ext_throwError("%s", message);
  }
  return REAL(value)[0];
}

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

ModelSettings checkModelElements(const ModelRequest& request, R_xlen_t numCoefficients) {
  ModelSettings settings{request.kind, request.priorType, {nullptr, 0.0}, 0, 0.0, 0, 0};
  switch (request.kind) {
    case ModelKind::probitEM:
      settings.maxIter = countOf(request.maxIter, 0,
                                 "maxIter of the probit EM treatment model must be a non-negative "
                                 "integer");
      break;
    case ModelKind::probit:
      if (request.priorType == norvel::flat) break;
      settings.prior.scale = checkedScale(request.scale, numCoefficients);
      if (request.priorType == norvel::studentt) {
        settings.prior.df = positiveNumberOf(
            request.df, "df of the probit treatment model must be a positive number");
      }
      break;
    case ModelKind::bart:
      settings.k = positiveNumberOf(request.k,
                                    "k of the BART treatment model must be a positive "
                                    "number");
      settings.ntree =
          countOf(request.ntree, 1, "ntree of the BART treatment model must be a positive integer");
      settings.keepevery = countOf(
          request.keepevery, 1, "keepevery of the BART treatment model must be a positive integer");
      break;
  }
  return settings;
}

IterationControl checkIterationControl(const SEXP (&elements)[5]) {
  const int minimum[] = {1, 0, 0, 1, 0};
  std::uint32_t values[5];
  for (int e = 0; e < 5; ++e) {
    if (TYPEOF(elements[e]) != INTSXP || XLENGTH(elements[e]) < 1 ||
        INTEGER(elements[e])[0] == NA_INTEGER || INTEGER(elements[e])[0] < minimum[e]) {
      ext_throwError("%s in iteration control must be a %s integer", iterationControlNames[e],
                     minimum[e] > 0 ? "positive" : "non-negative");
    }
    values[e] = static_cast<std::uint32_t>(INTEGER(elements[e])[0]);
  }
  return IterationControl{values[0], values[1], values[2], values[3], values[4]};
}

double checkedConfounderProbability(SEXP confounderProbability) {
  if (TYPEOF(confounderProbability) != REALSXP || XLENGTH(confounderProbability) < 1) {
    ext_throwError("confounderProbability must be a real number");
  }
  const double probability = REAL(confounderProbability)[0];
  // Written so that NA and NaN fail as well.
  if (!(probability >= 0.0 && probability <= 1.0)) {
    ext_throwError("confounderProbability must be between 0 and 1");
  }
  return probability;
}

// x_test holds the flipped rows of exactly the observations the estimand covers.
void checkTestRows(norvel::EstimandType estimand, const double* z, R_xlen_t n,
                   R_xlen_t numTestObservations) {
  R_xlen_t needed = 0;
  const char* who = "observation";
  switch (estimand) {
    case norvel::EstimandType::ATE:
      needed = n;
      break;
    case norvel::EstimandType::ATT:
      for (R_xlen_t i = 0; i < n; ++i) needed += z[i] != 0.0;
      who = "treated observation";
      break;
    case norvel::EstimandType::ATC:
      for (R_xlen_t i = 0; i < n; ++i) needed += z[i] != 1.0;
      who = "control observation";
      break;
  }
  if (numTestObservations != needed) {
    static const char* const names[] = {"ATE", "ATT", "ATC"};
    ext_throwError("x_test must have one row per %s for the %s (%lld rows), not %lld", who,
                   names[static_cast<int>(estimand)], static_cast<long long>(needed),
                   static_cast<long long>(numTestObservations));
  }
}

bool allFinite(SEXP values) {
  const double* value = REAL(values);
  for (R_xlen_t i = 0, length = XLENGTH(values); i < length; ++i)
    if (!R_FINITE(value[i])) return false;
  return true;
}

// What the types and shapes checked before leave open: the values themselves.
void checkValues(SEXP y, SEXP z, SEXP x, SEXP x_test, SEXP zetaY, SEXP zetaZ) {
  if (!allFinite(zetaY)) ext_throwError("zetaY must hold finite numbers (no NA, NaN or Inf)");
  if (!allFinite(zetaZ)) ext_throwError("zetaZ must hold finite numbers (no NA, NaN or Inf)");
  R_xlen_t numTreated = 0;
  const double* treatment = REAL(z);
  for (R_xlen_t i = 0, n = XLENGTH(z); i < n; ++i) {
    if (ISNAN(treatment[i])) ext_throwError("z must hold only 0 (control) and 1 (treated), not NA");
    if (treatment[i] != 0.0 && treatment[i] != 1.0) {
      ext_throwError("z must hold only 0 (control) and 1 (treated), not %g", treatment[i]);
    }
    numTreated += treatment[i] == 1.0;
  }
  if (numTreated == 0 || numTreated == XLENGTH(z)) {
    ext_throwError("z must hold both treated (1) and control (0) observations");
  }
  if (!allFinite(y)) ext_throwError("y must hold finite numbers (no NA, NaN or Inf)");
  if (!allFinite(x)) ext_throwError("x must hold finite numbers (no NA, NaN or Inf)");
  if (!allFinite(x_test)) ext_throwError("x_test must hold finite numbers (no NA, NaN or Inf)");
}

// The BART treatment model's probit offsets are zetaZ times the confounder
// (0 or 1), and wendle refuses a binary fit's offsets beyond its limit: such
// a zetaZ is refused here, with its name, rather than fail in every cell.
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

// The analysis is refused before anything is allocated when its fits alone,
// one outcome fit and one treatment fit per thread, cannot fit in the
// machine's memory; the message names the setting that makes them so large.
void checkMemoryNeeded(const ModelSettings& model, const IterationControl& control, R_xlen_t n,
                       R_xlen_t p, R_xlen_t numCells) {
  const double physicalBytes = static_cast<double>(norvel::getPhysicalMemoryBytes());
  if (!(physicalBytes > 0.0) || numCells == 0) return;
  const double numThreads = static_cast<double>(
      std::min<R_xlen_t>(std::max<std::uint32_t>(control.numThreads, 1), numCells));
  const double outcomeBytes = norvel::estimateFitBytes(norvel::numOutcomeTrees, n, p + 1, n);
  const double treatmentBytes =
      model.kind == ModelKind::bart ? norvel::estimateFitBytes(model.ntree, n, p, 0) : 0.0;
  const double neededBytes = numThreads * (outcomeBytes + treatmentBytes);
  if (neededBytes <= physicalBytes) return;
  constexpr double bytesPerGB = 1e9;
  const char* plural = numThreads == 1 ? "" : "s";
  if (treatmentBytes > outcomeBytes) {
    ext_throwError(
        "ntree = %u of the BART treatment model needs at least %.1f GB on %.0f thread%s, more "
        "than the %.1f GB of this machine: choose a smaller ntree (or n.thread)",
        model.ntree, neededBytes / bytesPerGB, numThreads, plural, physicalBytes / bytesPerGB);
  }
  ext_throwError(
      "the analysis of %lld observations needs at least %.1f GB on %.0f thread%s, more than the "
      "%.1f GB of this machine: choose a smaller n.thread",
      static_cast<long long>(n), neededBytes / bytesPerGB, numThreads, plural,
      physicalBytes / bytesPerGB);
}

// The sizes of the data, once their checks pass.
struct Observations {
  R_xlen_t n;
  R_xlen_t p;
  R_xlen_t numTestObservations;
};

Observations checkObservations(SEXP y, SEXP z, SEXP x, SEXP x_test) {
  if (TYPEOF(y) != REALSXP) ext_throwError("y must be of type real.");
  if (TYPEOF(z) != REALSXP) ext_throwError("z must be of type real.");
  if (TYPEOF(x) != REALSXP) ext_throwError("x must be of type real.");

  const R_xlen_t n = XLENGTH(y);
  if (n == 0) ext_throwError("y must have positive length");
  if (XLENGTH(z) != n) ext_throwError("length of z and y must be equal");

  R_xlen_t p = 0;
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
    if (numColumns != p + 1) {
      ext_throwError(
          "num columns of x_test must be equal to that of the column-combined z vector and x "
          "matrix");
    }
  }
  return Observations{n, p, numTestObservations};
}

// Checks the estimand's type and name; an empty vector is left for later.
norvel::EstimandType checkEstimand(SEXP estimand) {
  if (TYPEOF(estimand) != STRSXP) ext_throwError("estimand must be of type char");
  norvel::EstimandType estimandType = norvel::EstimandType::ATE;
  if (XLENGTH(estimand) > 0) {
    const char* name = firstString(estimand);
    if (std::strcmp(name, "ATE") == 0) {
      estimandType = norvel::EstimandType::ATE;
    } else if (std::strcmp(name, "ATT") == 0) {
      estimandType = norvel::EstimandType::ATT;
    } else if (std::strcmp(name, "ATC") == 0) {
      estimandType = norvel::EstimandType::ATC;
    } else {
      ext_throwError("Illegal estimand type: %s. Must be 'ATE', 'ATT', or 'ATC'", name);
    }
  }
  return estimandType;
}

// Builds the model, runs the engine with run(arguments) and destroys the
// model. No R error leaves this frame, so the model's destructor always runs.
template <typename Run>
norvel::AnalysisReport runWithModel(const ModelSettings& model, norvel::AnalysisArguments arguments,
                                    Run run) {
  switch (model.kind) {
    case ModelKind::probitEM: {
      const norvel::ProbitEMTreatmentModel treatmentModel(model.maxIter);
      arguments.treatmentModel = &treatmentModel;
      return run(arguments);
    }
    case ModelKind::probit: {
      const norvel::ProbitTreatmentModel treatmentModel(
          model.priorType, model.priorType == norvel::flat ? nullptr : &model.prior);
      arguments.treatmentModel = &treatmentModel;
      return run(arguments);
    }
    case ModelKind::bart: {
      const norvel::BARTTreatmentModel treatmentModel(*arguments.sampler, model.ntree,
                                                      model.keepevery, model.k);
      arguments.treatmentModel = &treatmentModel;
      return run(arguments);
    }
  }
  return norvel::AnalysisReport{nullptr, nullptr, nullptr, false, false, 0.0, 0.0};
}

norvel::TreatmentKind treatmentKindOf(const ModelSettings& model) {
  switch (model.kind) {
    case ModelKind::probitEM:
      return norvel::TreatmentKind::probitEM;
    case ModelKind::probit:
      return model.priorType == norvel::flat ? norvel::TreatmentKind::flatProbit
                                             : norvel::TreatmentKind::probit;
    case ModelKind::bart:
      break;
  }
  return norvel::TreatmentKind::bart;
}

// The optional "outcome" of a control list: "continuous" (also when it is
// absent) or "binary".
norvel::OutcomeKind outcomeKindOf(SEXP control, const char* listName) {
  SEXP outcome = lookupListElement(control, "outcome");
  if (Rf_isNull(outcome)) return norvel::OutcomeKind::continuous;
  const char* name =
      TYPEOF(outcome) == STRSXP && XLENGTH(outcome) == 1 && STRING_ELT(outcome, 0) != NA_STRING
          ? CHAR(STRING_ELT(outcome, 0))
          : "";
  if (std::strcmp(name, "continuous") == 0) return norvel::OutcomeKind::continuous;
  if (std::strcmp(name, "binary") != 0) {
    ext_throwError("outcome in %s must be \"continuous\" or \"binary\"", listName);
  }
  return norvel::OutcomeKind::binary;
}

// A binary outcome's y holds only 0 and 1.
void checkBinaryOutcome(norvel::OutcomeKind outcome, const double* y, R_xlen_t n) {
  if (outcome != norvel::OutcomeKind::binary) return;
  for (R_xlen_t i = 0; i < n; ++i) {
    if (y[i] != 0.0 && y[i] != 1.0) ext_throwError("a binary outcome y must hold only 0 and 1");
  }
}

// An array of numSims x numZetaY x numZetaZ draws, protected: one more
// protection for the caller to release.
SEXP allocateDrawArray(const IterationControl& control, R_xlen_t numZetaY, R_xlen_t numZetaZ) {
  SEXP draws = PROTECT(
      Rf_allocVector(REALSXP, static_cast<R_xlen_t>(control.numSims) * numZetaY * numZetaZ));
  SEXP dimensions = PROTECT(Rf_allocVector(INTSXP, 3));
  INTEGER(dimensions)[0] = static_cast<int>(control.numSims);
  INTEGER(dimensions)[1] = static_cast<int>(numZetaY);
  INTEGER(dimensions)[2] = static_cast<int>(numZetaZ);
  Rf_setAttrib(draws, R_DimSymbol, dimensions);
  UNPROTECT(1);
  return draws;
}

// For a binary outcome the list goes on with "sens.mu1" and "sens.mu0": each
// draw's mean risk under treatment and under control, shaped like the draws,
// from which R builds the ratio scales.
SEXP allocateResult(const IterationControl& control, R_xlen_t numZetaY, R_xlen_t numZetaZ,
                    norvel::OutcomeKind outcome) {
  const int numElements = outcome == norvel::OutcomeKind::binary ? 4 : 2;
  SEXP result = PROTECT(Rf_allocVector(VECSXP, numElements));
  SET_VECTOR_ELT(result, 0, allocateDrawArray(control, numZetaY, numZetaZ));
  UNPROTECT(1);
  for (int e = 2; e < numElements; ++e) {
    SET_VECTOR_ELT(result, e, allocateDrawArray(control, numZetaY, numZetaZ));
    UNPROTECT(1);
  }

  SEXP standardErrors = Rf_allocVector(REALSXP, numZetaY * numZetaZ);
  SET_VECTOR_ELT(result, 1, standardErrors);
  SEXP standardErrorDimensions = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(standardErrorDimensions)[0] = static_cast<int>(numZetaY);
  INTEGER(standardErrorDimensions)[1] = static_cast<int>(numZetaZ);
  Rf_setAttrib(standardErrors, R_DimSymbol, standardErrorDimensions);

  SEXP names = PROTECT(Rf_allocVector(STRSXP, numElements));
  const char* const elementNames[] = {"sens.coef", "sens.se", "sens.mu1", "sens.mu0"};
  for (int e = 0; e < numElements; ++e) SET_STRING_ELT(names, e, Rf_mkChar(elementNames[e]));
  Rf_setAttrib(result, R_NamesSymbol, names);
  UNPROTECT(3);
  return result;
}

// What both routines tell the engine alike: the data, the confounder, the
// estimand, the outcome's kind and the hooks into the sampler and R.
norvel::AnalysisArguments observationArguments(SEXP y, SEXP z, SEXP x, SEXP x_test, R_xlen_t n,
                                               R_xlen_t p, R_xlen_t numTestObservations,
                                               double probability, norvel::EstimandType estimand,
                                               norvel::OutcomeKind outcome,
                                               const norvel::SamplerFunctions& sampler) {
  norvel::AnalysisArguments arguments;
  arguments.y = REAL(y);
  arguments.z = REAL(z);
  arguments.x = p > 0 ? REAL(x) : nullptr;
  arguments.numObservations = static_cast<std::uint32_t>(n);
  arguments.numPredictors = static_cast<std::uint32_t>(p);
  arguments.x_test = numTestObservations > 0 ? REAL(x_test) : nullptr;
  arguments.numTestObservations = static_cast<std::uint32_t>(numTestObservations);
  arguments.confounderProbability = probability;
  arguments.estimand = estimand;
  arguments.outcome = outcome;
  arguments.sampler = &sampler;
  arguments.host = &norvel::getRAnalysisHost();
  return arguments;
}

}  // namespace

extern "C" SEXP pelorin_fitSensitivityAnalysis(SEXP y, SEXP z, SEXP x, SEXP x_test, SEXP zetaY,
                                               SEXP zetaZ, SEXP confounderProbability,
                                               SEXP estimand, SEXP treatmentModel,
                                               SEXP iterationControl, SEXP verbose) {
  const Observations observations = checkObservations(y, z, x, x_test);
  const R_xlen_t n = observations.n;
  const R_xlen_t p = observations.p;
  const R_xlen_t numTestObservations = observations.numTestObservations;

  if (TYPEOF(zetaY) != REALSXP) ext_throwError("zetaY must be of type real");
  if (TYPEOF(zetaZ) != REALSXP) ext_throwError("zetaZ must be of type real");

  const norvel::EstimandType estimandType = checkEstimand(estimand);

  const ModelRequest modelRequest = decodeModelClass(treatmentModel);

  SEXP controlElements[5];
  for (int e = 0; e < 5; ++e) {
    controlElements[e] = lookupListElement(iterationControl, iterationControlNames[e]);
    if (Rf_isNull(controlElements[e])) {
      ext_throwError("%s must be specified in iteration control", iterationControlNames[e]);
    }
  }

  if (TYPEOF(verbose) != LGLSXP) ext_throwError("verbose must be of type logical");
  if (XLENGTH(verbose) == 0) ext_throwError("verbose must be of length at least 1");
  const bool isVerbose = LOGICAL(verbose)[0] != FALSE;

  // What the checks above leave open, checked after them so that their order
  // holds.
  if (XLENGTH(estimand) == 0) ext_throwError("estimand must have length at least 1");
  const double probability = checkedConfounderProbability(confounderProbability);
  const ModelSettings model = checkModelElements(modelRequest, p + 1);
  const IterationControl control = checkIterationControl(controlElements);
  checkTestRows(estimandType, REAL(z), n, numTestObservations);
  const norvel::OutcomeKind outcome = outcomeKindOf(iterationControl, "iteration control");
  checkBinaryOutcome(outcome, REAL(y), n);
  const R_xlen_t numZetaY = XLENGTH(zetaY);
  const R_xlen_t numZetaZ = XLENGTH(zetaZ);
  constexpr R_xlen_t maxCount = std::numeric_limits<std::uint32_t>::max();
  if (n > maxCount || numZetaY * numZetaZ > maxCount ||
      static_cast<double>(control.numSims) * numZetaY * numZetaZ > R_XLEN_T_MAX) {
    ext_throwError("the analysis is too large: too many observations, cells or draws");
  }
  checkValues(y, z, x, x_test, zetaY, zetaZ);
  checkBARTTreatmentOffsets(model, zetaZ, "zetaZ");
  checkMemoryNeeded(model, control, n, p, numZetaY * numZetaZ);

  SEXP result = PROTECT(allocateResult(control, numZetaY, numZetaZ, outcome));

  // Looked up before any C++ object exists, since a missing function is an R error.
  const norvel::SamplerFunctions sampler = norvel::fetchWendleSamplerFunctions();

  norvel::AnalysisArguments arguments = observationArguments(
      y, z, x, x_test, n, p, numTestObservations, probability, estimandType, outcome, sampler);
  arguments.zetaY = REAL(zetaY);
  arguments.zetaZ = REAL(zetaZ);
  arguments.numZetaY = static_cast<std::uint32_t>(numZetaY);
  arguments.numZetaZ = static_cast<std::uint32_t>(numZetaZ);
  arguments.numSims = control.numSims;
  arguments.numInitialBurnIn = control.numInitialBurnIn;
  arguments.numCellBurnIn = control.numCellBurnIn;
  arguments.numThin = control.numThin;
  arguments.numThreads = control.numThreads;
  arguments.sensitivityCoefficients = REAL(VECTOR_ELT(result, 0));
  arguments.sensitivityStandardErrors = REAL(VECTOR_ELT(result, 1));
  if (outcome == norvel::OutcomeKind::binary) {
    arguments.treatedMeans = REAL(VECTOR_ELT(result, 2));
    arguments.controlMeans = REAL(VECTOR_ELT(result, 3));
  }
  arguments.verbose = isVerbose;

  GetRNGstate();
  norvel::AnalysisReport report =
      runWithModel(model, arguments, [](const norvel::AnalysisArguments& withModel) {
        return norvel::fitSensitivityAnalysis(withModel);
      });
  norvel::describeTreatmentFailure(treatmentKindOf(model), report);
  PutRNGstate();
  UNPROTECT(1);

  norvel::deliverAnalysisReport(report);
  return result;
}

// ---- the chains routine ---------------------------------------------------------

namespace {

struct ChainControl {
  std::uint32_t numInitialBurnIn;
  std::uint32_t numCellBurnIn;
  std::uint32_t numThin;
  std::uint32_t numThreads;
  bool verbose;
  bool progress;
  norvel::OutcomeKind outcome;
};

// A logical flag of the control list: TRUE or FALSE, or absent for FALSE.
bool flagOf(SEXP control, const char* name) {
  SEXP value = lookupListElement(control, name);
  if (Rf_isNull(value)) return false;
  if (TYPEOF(value) != LGLSXP || XLENGTH(value) != 1 || LOGICAL(value)[0] == NA_LOGICAL) {
    ext_throwError("%s in control must be TRUE or FALSE", name);
  }
  return LOGICAL(value)[0] != FALSE;
}

ChainControl checkChainControl(SEXP control) {
  if (TYPEOF(control) != VECSXP) ext_throwError("control must be a named list");
  const char* const names[] = {"n.burn.init", "n.burn.cell", "n.thin", "n.thread"};
  const int minimum[] = {0, 0, 1, 0};
  std::uint32_t values[4];
  for (int e = 0; e < 4; ++e) {
    SEXP value = lookupListElement(control, names[e]);
    if (Rf_isNull(value)) ext_throwError("%s must be specified in control", names[e]);
    if (TYPEOF(value) != INTSXP || XLENGTH(value) < 1 || INTEGER(value)[0] == NA_INTEGER ||
        INTEGER(value)[0] < minimum[e]) {
      ext_throwError("%s in control must be a %s integer", names[e],
                     minimum[e] > 0 ? "positive" : "non-negative");
    }
    values[e] = static_cast<std::uint32_t>(INTEGER(value)[0]);
  }
  const norvel::OutcomeKind outcome = outcomeKindOf(control, "control");
  return ChainControl{values[0],
                      values[1],
                      values[2],
                      values[3],
                      flagOf(control, "verbose"),
                      flagOf(control, "progress"),
                      outcome};
}

void checkFinite(SEXP values, const char* message) {
  const double* data = REAL(values);
  for (R_xlen_t i = 0, length = XLENGTH(values); i < length; ++i) {
    if (!R_FINITE(data[i])) ext_throwError("%s", message);
  }
}

// The data a chain run reads beyond their shapes: finite numbers, and a
// treatment of 0s and 1s.
void checkObservationValues(SEXP y, SEXP z, SEXP x, SEXP x_test) {
  checkFinite(y, "y must hold finite numbers");
  const double* treatment = REAL(z);
  for (R_xlen_t i = 0, n = XLENGTH(z); i < n; ++i) {
    if (treatment[i] != 0.0 && treatment[i] != 1.0) ext_throwError("z must hold only 0 and 1");
  }
  checkFinite(x, "x must hold finite numbers");
  checkFinite(x_test, "x_test must hold finite numbers");
}

R_xlen_t checkCells(SEXP cellZetaY, SEXP cellZetaZ) {
  if (TYPEOF(cellZetaY) != REALSXP || TYPEOF(cellZetaZ) != REALSXP ||
      XLENGTH(cellZetaY) != XLENGTH(cellZetaZ)) {
    ext_throwError("cellZetaY and cellZetaZ must be real vectors of equal length");
  }
  checkFinite(cellZetaY, "cellZetaY and cellZetaZ must hold finite numbers");
  checkFinite(cellZetaZ, "cellZetaY and cellZetaZ must hold finite numbers");
  return XLENGTH(cellZetaY);
}

// An L'Ecuyer-CMRG .Random.seed: the kind's code, then the six words of the
// two component generators, each below its modulus and not all zero.
void checkStream(SEXP seed, R_xlen_t chain) {
  constexpr double m1 = 4294967087.0;
  constexpr double m2 = 4294944443.0;
  bool valid = TYPEOF(seed) == INTSXP && XLENGTH(seed) == 7 && INTEGER(seed)[0] != NA_INTEGER &&
               INTEGER(seed)[0] >= 0 && INTEGER(seed)[0] % 100 == EXT_RNG_ALGORITHM_LECUYER_CMRG;
  for (int component = 0; valid && component < 2; ++component) {
    bool allZero = true;
    for (int w = 0; w < 3; ++w) {
      const double word = static_cast<std::uint32_t>(INTEGER(seed)[1 + 3 * component + w]);
      if (word >= (component == 0 ? m1 : m2)) valid = false;
      if (word != 0.0) allZero = false;
    }
    if (allZero) valid = false;
  }
  if (!valid) {
    ext_throwError(
        "chains[[%lld]]$seed must be an L'Ecuyer-CMRG .Random.seed of 7 integers, as "
        "parallel::nextRNGStream returns",
        static_cast<long long>(chain + 1));
  }
  const int normalKind = INTEGER(seed)[0] / 100 % 100;
  if (normalKind == EXT_RNG_STANDARD_NORMAL_USER_NORM ||
      normalKind >= EXT_RNG_STANDARD_NORMAL_INVALID) {
    ext_throwError(
        "chains[[%lld]]$seed asks for a standard-normal kind (%d) the analysis cannot draw "
        "from; choose another with RNGkind(normal.kind = )",
        static_cast<long long>(chain + 1), normalKind);
  }
}

// A chain's optional start: the confounder of every observation, 0 or 1.
void checkStart(SEXP start, R_xlen_t chain, R_xlen_t numObservations) {
  bool valid = TYPEOF(start) == REALSXP && XLENGTH(start) == numObservations;
  for (R_xlen_t i = 0; valid && i < numObservations; ++i) {
    valid = REAL(start)[i] == 0.0 || REAL(start)[i] == 1.0;
  }
  if (!valid) {
    ext_throwError("chains[[%lld]]$start must be a real vector of 0s and 1s, one per observation",
                   static_cast<long long>(chain + 1));
  }
}

void checkChain(SEXP chain, R_xlen_t k, R_xlen_t numCells, R_xlen_t numObservations) {
  const long long number = static_cast<long long>(k + 1);
  SEXP cells = lookupListElement(chain, "cells");
  SEXP numSims = lookupListElement(chain, "n.sim");
  SEXP seed = lookupListElement(chain, "seed");
  if (Rf_isNull(cells) || Rf_isNull(numSims) || Rf_isNull(seed)) {
    ext_throwError("chains[[%lld]] must be a list of cells, n.sim and seed", number);
  }
  bool cellsValid = TYPEOF(cells) == INTSXP;
  for (R_xlen_t c = 0; cellsValid && c < XLENGTH(cells); ++c) {
    const int cell = INTEGER(cells)[c];
    cellsValid = cell != NA_INTEGER && cell >= 1 && cell <= numCells;
  }
  if (!cellsValid) {
    ext_throwError("chains[[%lld]]$cells must be cell numbers from 1 to %lld", number,
                   static_cast<long long>(numCells));
  }
  if (TYPEOF(numSims) != INTSXP || XLENGTH(numSims) != 1 || INTEGER(numSims)[0] == NA_INTEGER ||
      INTEGER(numSims)[0] < 1) {
    ext_throwError("chains[[%lld]]$n.sim must be a positive integer", number);
  }
  if (static_cast<double>(INTEGER(numSims)[0]) * XLENGTH(cells) > R_XLEN_T_MAX) {
    ext_throwError("chains[[%lld]] is too large: too many cells or draws", number);
  }
  checkStream(seed, k);
  SEXP start = lookupListElement(chain, "start");
  if (!Rf_isNull(start)) checkStart(start, k, numObservations);
}

SEXP allocateChainResult(SEXP chains) {
  const R_xlen_t numChains = XLENGTH(chains);
  SEXP result = PROTECT(Rf_allocVector(VECSXP, 1));
  SEXP perChain = Rf_allocVector(VECSXP, numChains);
  SET_VECTOR_ELT(result, 0, perChain);
  Rf_setAttrib(result, R_NamesSymbol, Rf_mkString("chains"));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
  SET_STRING_ELT(names, 0, Rf_mkChar("estimate"));
  SET_STRING_ELT(names, 1, Rf_mkChar("mu1"));
  SET_STRING_ELT(names, 2, Rf_mkChar("mu0"));
  for (R_xlen_t k = 0; k < numChains; ++k) {
    SEXP chain = VECTOR_ELT(chains, k);
    const int numSims = INTEGER(lookupListElement(chain, "n.sim"))[0];
    const int numCells = static_cast<int>(XLENGTH(lookupListElement(chain, "cells")));
    SEXP outputs = Rf_allocVector(VECSXP, 3);
    SET_VECTOR_ELT(perChain, k, outputs);
    Rf_setAttrib(outputs, R_NamesSymbol, names);
    for (int o = 0; o < 3; ++o)
      SET_VECTOR_ELT(outputs, o, Rf_allocMatrix(REALSXP, numSims, numCells));
  }
  UNPROTECT(2);
  return result;
}

// A duration as people read it: 8.5s, 1m 05s, 2h 03m.
void formatDuration(double seconds, char* text, std::size_t size) {
  if (!(seconds >= 0.0)) seconds = 0.0;
  if (seconds < 60.0) {
    std::snprintf(text, size, "%.1fs", seconds);
    return;
  }
  const long long whole = static_cast<long long>(seconds + 0.5);
  if (whole < 3600) {
    std::snprintf(text, size, "%lldm %02llds", whole / 60, whole % 60);
  } else {
    std::snprintf(text, size, "%lldh %02lldm", whole / 3600, whole % 3600 / 60);
  }
}

// The progress line, rewritten in place: cells done of all, the time so far
// and an estimate of the time left.
void printProgressLine(void*, std::uint32_t cellsDone, std::uint32_t totalCells, double elapsed,
                       bool finished) {
  char elapsedText[32];
  char leftText[32] = "?";
  formatDuration(elapsed, elapsedText, sizeof elapsedText);
  if (cellsDone > 0) {
    formatDuration(elapsed * (totalCells - cellsDone) / cellsDone, leftText, sizeof leftText);
  }
  Rprintf("\r  cells %u/%u, elapsed %s, left %s%s", cellsDone, totalCells, elapsedText,
          finished ? "0s" : leftText, finished ? "   \n" : "   ");
  R_FlushConsole();
}

}  // namespace

extern "C" SEXP pelorin_fitSensitivityChains(SEXP y, SEXP z, SEXP x, SEXP x_test, SEXP cellZetaY,
                                             SEXP cellZetaZ, SEXP confounderProbability,
                                             SEXP estimand, SEXP treatmentModel, SEXP control,
                                             SEXP chains) {
  const Observations observations = checkObservations(y, z, x, x_test);
  const R_xlen_t numCells = checkCells(cellZetaY, cellZetaZ);
  const norvel::EstimandType estimandType = checkEstimand(estimand);
  if (XLENGTH(estimand) == 0) ext_throwError("estimand must have length at least 1");
  const ModelRequest modelRequest = decodeModelClass(treatmentModel);
  const ChainControl chainControl = checkChainControl(control);
  if (TYPEOF(chains) != VECSXP) ext_throwError("chains must be a list, one element per chain");
  const R_xlen_t numChains = XLENGTH(chains);
  for (R_xlen_t k = 0; k < numChains; ++k) {
    checkChain(VECTOR_ELT(chains, k), k, numCells, observations.n);
  }

  checkObservationValues(y, z, x, x_test);
  checkBinaryOutcome(chainControl.outcome, REAL(y), observations.n);
  const double probability = checkedConfounderProbability(confounderProbability);
  const ModelSettings model = checkModelElements(modelRequest, observations.p + 1);
  checkBARTTreatmentOffsets(model, cellZetaZ, "cellZetaZ");
  checkTestRows(estimandType, REAL(z), observations.n, observations.numTestObservations);
  constexpr R_xlen_t maxCount = std::numeric_limits<std::uint32_t>::max();
  if (observations.n > maxCount || numCells > maxCount || numChains > maxCount) {
    ext_throwError("the analysis is too large: too many observations, cells or chains");
  }
  // One outcome fit and one treatment state per thread are alive at a time.
  checkMemoryNeeded(model, IterationControl{1, 0, 0, 1, chainControl.numThreads}, observations.n,
                    observations.p, numChains);

  SEXP result = PROTECT(allocateChainResult(chains));
  // Plain records in R's transient memory, which R frees when the call ends.
  auto* plans = reinterpret_cast<norvel::ChainPlan*>(
      R_alloc(static_cast<std::size_t>(numChains) + 1, sizeof(norvel::ChainPlan)));
  for (R_xlen_t k = 0; k < numChains; ++k) {
    SEXP chain = VECTOR_ELT(chains, k);
    SEXP cells = lookupListElement(chain, "cells");
    SEXP seed = lookupListElement(chain, "seed");
    SEXP outputs = VECTOR_ELT(VECTOR_ELT(result, 0), k);
    norvel::ChainPlan& plan = plans[k];
    const R_xlen_t numChainCells = XLENGTH(cells);
    auto* cellIndices = reinterpret_cast<std::uint32_t*>(
        R_alloc(static_cast<std::size_t>(numChainCells) + 1, sizeof(std::uint32_t)));
    for (R_xlen_t c = 0; c < numChainCells; ++c) {
      cellIndices[c] = static_cast<std::uint32_t>(INTEGER(cells)[c] - 1);
    }
    plan.cells = cellIndices;
    plan.numCells = static_cast<std::uint32_t>(numChainCells);
    plan.numSims = static_cast<std::uint32_t>(INTEGER(lookupListElement(chain, "n.sim"))[0]);
    for (int w = 0; w < 6; ++w) {
      plan.streamState[w] = static_cast<std::uint32_t>(INTEGER(seed)[1 + w]);
    }
    plan.standardNormalKind = static_cast<std::uint32_t>(INTEGER(seed)[0] / 100 % 100);
    SEXP start = lookupListElement(chain, "start");
    plan.initialConfounder = Rf_isNull(start) ? nullptr : REAL(start);
    plan.estimates = REAL(VECTOR_ELT(outputs, 0));
    plan.treatedMeans = REAL(VECTOR_ELT(outputs, 1));
    plan.controlMeans = REAL(VECTOR_ELT(outputs, 2));
    plan.outputsByCell = false;
    plan.standardDeviations = nullptr;
    plan.drawsFromHost = false;
  }

  // Looked up before any C++ object exists, since a missing function is an R error.
  const norvel::SamplerFunctions sampler = norvel::fetchWendleSamplerFunctions();

  norvel::AnalysisArguments arguments = observationArguments(
      y, z, x, x_test, observations.n, observations.p, observations.numTestObservations,
      probability, estimandType, chainControl.outcome, sampler);
  arguments.numInitialBurnIn = chainControl.numInitialBurnIn;
  arguments.numCellBurnIn = chainControl.numCellBurnIn;
  arguments.numThin = chainControl.numThin;
  arguments.numThreads = chainControl.numThreads;
  arguments.verbose = chainControl.verbose;
  const norvel::ChainArguments chainArguments{
      REAL(cellZetaY),
      REAL(cellZetaZ),
      static_cast<std::uint32_t>(numCells),
      plans,
      static_cast<std::uint32_t>(numChains),
      {chainControl.progress ? printProgressLine : nullptr, nullptr}};
  // Every chain draws from its own stream; R's generator is not touched.
  norvel::AnalysisReport report =
      runWithModel(model, arguments, [&](const norvel::AnalysisArguments& withModel) {
        return norvel::fitSensitivityChains(withModel, chainArguments);
      });
  norvel::describeTreatmentFailure(treatmentKindOf(model), report);
  UNPROTECT(1);
  norvel::deliverAnalysisReport(report);
  return result;
}
