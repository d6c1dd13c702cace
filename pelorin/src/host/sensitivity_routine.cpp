// The .Call routine of the sensitivity analysis: checks and decodes its R
// arguments, builds the treatment model, runs the engine and returns the draws.
//
// Nothing that can raise an R error runs while a C++ object with a destructor
// lives in one of this file's frames: the arguments are decoded into plain
// records first, the model lives only inside runWithModel, which never lets an
// R error out, and the engine's report is delivered to R after the model is
// gone.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include <R.h>
#include <Rinternals.h>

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
  if (treatmentBytes > outcomeBytes) {
    ext_throwError(
        "ntree = %u of the BART treatment model needs at least %.1f GB on %.0f threads, more "
        "than the %.1f GB of this machine: choose a smaller ntree (or n.thread)",
        model.ntree, neededBytes / bytesPerGB, numThreads, physicalBytes / bytesPerGB);
  }
  ext_throwError(
      "the analysis of %lld observations needs at least %.1f GB on %.0f threads, more than the "
      "%.1f GB of this machine: choose a smaller n.thread",
      static_cast<long long>(n), neededBytes / bytesPerGB, numThreads, physicalBytes / bytesPerGB);
}

// Builds the model, runs the engine and destroys the model. No R error leaves
// this frame, so the model's destructor always runs.
norvel::AnalysisReport runWithModel(const ModelSettings& model,
                                    norvel::AnalysisArguments arguments) {
  switch (model.kind) {
    case ModelKind::probitEM: {
      const norvel::ProbitEMTreatmentModel treatmentModel(model.maxIter);
      arguments.treatmentModel = &treatmentModel;
      return norvel::fitSensitivityAnalysis(arguments);
    }
    case ModelKind::probit: {
      const norvel::ProbitTreatmentModel treatmentModel(
          model.priorType, model.priorType == norvel::flat ? nullptr : &model.prior);
      arguments.treatmentModel = &treatmentModel;
      return norvel::fitSensitivityAnalysis(arguments);
    }
    case ModelKind::bart: {
      const norvel::BARTTreatmentModel treatmentModel(*arguments.sampler, model.ntree,
                                                      model.keepevery, model.k);
      arguments.treatmentModel = &treatmentModel;
      return norvel::fitSensitivityAnalysis(arguments);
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

SEXP allocateResult(const IterationControl& control, R_xlen_t numZetaY, R_xlen_t numZetaZ) {
  SEXP result = PROTECT(Rf_allocVector(VECSXP, 2));
  SEXP coefficients =
      Rf_allocVector(REALSXP, static_cast<R_xlen_t>(control.numSims) * numZetaY * numZetaZ);
  SET_VECTOR_ELT(result, 0, coefficients);
  SEXP coefficientDimensions = PROTECT(Rf_allocVector(INTSXP, 3));
  INTEGER(coefficientDimensions)[0] = static_cast<int>(control.numSims);
  INTEGER(coefficientDimensions)[1] = static_cast<int>(numZetaY);
  INTEGER(coefficientDimensions)[2] = static_cast<int>(numZetaZ);
  Rf_setAttrib(coefficients, R_DimSymbol, coefficientDimensions);

  SEXP standardErrors = Rf_allocVector(REALSXP, numZetaY * numZetaZ);
  SET_VECTOR_ELT(result, 1, standardErrors);
  SEXP standardErrorDimensions = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(standardErrorDimensions)[0] = static_cast<int>(numZetaY);
  INTEGER(standardErrorDimensions)[1] = static_cast<int>(numZetaZ);
  Rf_setAttrib(standardErrors, R_DimSymbol, standardErrorDimensions);

  SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(names, 0, Rf_mkChar("sens.coef"));
  SET_STRING_ELT(names, 1, Rf_mkChar("sens.se"));
  Rf_setAttrib(result, R_NamesSymbol, names);
  UNPROTECT(4);
  return result;
}

}  // namespace

extern "C" SEXP pelorin_fitSensitivityAnalysis(SEXP y, SEXP z, SEXP x, SEXP x_test, SEXP zetaY,
                                               SEXP zetaZ, SEXP confounderProbability,
                                               SEXP estimand, SEXP treatmentModel,
                                               SEXP iterationControl, SEXP verbose) {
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

  if (TYPEOF(zetaY) != REALSXP) ext_throwError("zetaY must be of type real");
  if (TYPEOF(zetaZ) != REALSXP) ext_throwError("zetaZ must be of type real");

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
  const R_xlen_t numZetaY = XLENGTH(zetaY);
  const R_xlen_t numZetaZ = XLENGTH(zetaZ);
  constexpr R_xlen_t maxCount = std::numeric_limits<std::uint32_t>::max();
  if (n > maxCount || numZetaY * numZetaZ > maxCount ||
      static_cast<double>(control.numSims) * numZetaY * numZetaZ > R_XLEN_T_MAX) {
    ext_throwError("the analysis is too large: too many observations, cells or draws");
  }
  checkValues(y, z, x, x_test, zetaY, zetaZ);
  checkMemoryNeeded(model, control, n, p, numZetaY * numZetaZ);

  SEXP result = PROTECT(allocateResult(control, numZetaY, numZetaZ));

  // Looked up before any C++ object exists, since a missing function is an R error.
  const norvel::SamplerFunctions sampler = norvel::fetchWendleSamplerFunctions();

  norvel::AnalysisArguments arguments;
  arguments.y = REAL(y);
  arguments.z = REAL(z);
  arguments.x = p > 0 ? REAL(x) : nullptr;
  arguments.numObservations = static_cast<std::uint32_t>(n);
  arguments.numPredictors = static_cast<std::uint32_t>(p);
  arguments.x_test = numTestObservations > 0 ? REAL(x_test) : nullptr;
  arguments.numTestObservations = static_cast<std::uint32_t>(numTestObservations);
  arguments.zetaY = REAL(zetaY);
  arguments.zetaZ = REAL(zetaZ);
  arguments.numZetaY = static_cast<std::uint32_t>(numZetaY);
  arguments.numZetaZ = static_cast<std::uint32_t>(numZetaZ);
  arguments.confounderProbability = probability;
  arguments.estimand = estimandType;
  arguments.numSims = control.numSims;
  arguments.numInitialBurnIn = control.numInitialBurnIn;
  arguments.numCellBurnIn = control.numCellBurnIn;
  arguments.numThin = control.numThin;
  arguments.numThreads = control.numThreads;
  arguments.sensitivityCoefficients = REAL(VECTOR_ELT(result, 0));
  arguments.sensitivityStandardErrors = REAL(VECTOR_ELT(result, 1));
  arguments.verbose = isVerbose;
  arguments.sampler = &sampler;
  arguments.host = &norvel::getRAnalysisHost();

  GetRNGstate();
  norvel::AnalysisReport report = runWithModel(model, arguments);
  norvel::describeTreatmentFailure(treatmentKindOf(model), report);
  PutRNGstate();
  UNPROTECT(1);

  norvel::deliverAnalysisReport(report);
  return result;
}
