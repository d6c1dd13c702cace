#ifndef PELORIN_HOST_SENSITIVITY_ARGUMENTS_H
#define PELORIN_HOST_SENSITIVITY_ARGUMENTS_H

// The arguments of the two sensitivity routines, read from R and checked: one
// check per rule, shared by both routines, each raising its R error with the
// text that the routines' callers see. Each routine calls them in its own
// order (see sensitivity_routine.cpp).

#include <cstdint>

#include <Rinternals.h>

#include <norvel_engine.h>
#include <norvel_treatment.h>

#include "bart/sampler_functions.h"
#include "host/treatment_failure.h"

namespace norvel {

// The named element of a list, by exact name, the first that matches; R's
// NULL when there is none (or the list is not one).
SEXP lookupListElement(SEXP list, const char* name);
// The element of a control list that must be there: "NAME must be specified
// in LISTNAME".
SEXP requireListElement(SEXP list, const char* name, const char* listName);

// The first element of an integer vector, from minimum to maximum: "WHAT must
// be a positive integer" (non-negative for a minimum of 0), or past the
// maximum "WHAT is N, far beyond what an analysis needs: it may be at most M".
std::uint32_t checkCount(SEXP value, const char* what, int minimum, int maximum);

// The iteration settings of both routines' control lists, in the grid
// routine's order (n.sim, n.burn.init, n.burn.cell, n.thin, n.thread): the
// chains routine's list holds all but n.sim, which each chain gives.
struct IterationCount {
  const char* name;
  int minimum;
  int maximum;
};
extern const IterationCount iterationCounts[5];
// The setting's value: checkCount with "NAME in LISTNAME".
std::uint32_t checkIterationCount(SEXP value, const IterationCount& count, const char* listName);

// The sizes of the data, once their types and shapes are checked.
struct Observations {
  R_xlen_t n;
  R_xlen_t p;
  R_xlen_t numTestObservations;
};

Observations checkObservations(SEXP y, SEXP z, SEXP x, SEXP x_test);
// "NAME must be of type real".
void checkReal(SEXP value, const char* name);
// Its type and, when given, its name; an empty vector is refused only by
// checkEstimandGiven, which the grid routine checks later.
EstimandType checkEstimand(SEXP estimand);
void checkEstimandGiven(SEXP estimand);
// Strictly between 0 and 1: at 0 or 1 the confounder is fixed and the
// analysis means nothing.
double checkConfounderProbability(SEXP confounderProbability);
// x_test holds the flipped rows of exactly the observations the estimand covers.
void checkTestRows(EstimandType estimand, const double* z, R_xlen_t n,
                   R_xlen_t numTestObservations);
// The optional "outcome" of a control list: "continuous" (also when it is
// absent) or "binary".
OutcomeKind checkOutcomeKind(SEXP control, const char* listName);
// A binary outcome's y holds only 0 and 1.
void checkBinaryOutcome(OutcomeKind outcome, const double* y, R_xlen_t n);
// "NAME must hold finite numbers (no NA, NaN or Inf)".
void checkFinite(SEXP values, const char* name);
// The data's values: a treatment of 0s and 1s with both arms, and finite
// outcome, covariates and test rows.
void checkObservationValues(SEXP y, SEXP z, SEXP x, SEXP x_test);
// The engine counts observations, cells and chains in 32 bits, and a draw
// array holds at most R's longest vector.
void checkAnalysisSize(R_xlen_t n, R_xlen_t numCells, R_xlen_t numChains, double numDraws);

enum class ModelKind { probitEM, probit, bart };

// The treatment-model list, decoded: which kind, and its elements as found.
struct ModelRequest {
  ModelKind kind;
  ProbitPriorType priorType;
  SEXP maxIter;
  SEXP newtonSteps;  // R_NilValue when absent
  SEXP scale;
  SEXP df;
  SEXP k;
  SEXP ntree;
  SEXP keepevery;
};

// The model, its elements checked.
struct ModelSettings {
  ModelKind kind;
  ProbitPriorType priorType;
  ProbitPrior prior;
  std::uint32_t maxIter;
  std::uint32_t newtonSteps;  // 0 refits to convergence
  double k;
  std::uint32_t ntree;
  std::uint32_t keepevery;
};

ModelRequest decodeModelClass(SEXP treatmentModel);
ModelSettings checkModelElements(const ModelRequest& request, R_xlen_t numCoefficients);
TreatmentKind treatmentKindOf(const ModelSettings& model);
// The BART treatment model's probit offsets are zetaZ times the confounder,
// and wendle refuses a binary fit's offsets beyond its limit: such a zetaZ is
// refused, with its name, rather than fail in every cell.
void checkBARTTreatmentOffsets(const ModelSettings& model, SEXP zetaZ, const char* name);
// Refused before anything is allocated when the fits alone, one outcome fit
// and one treatment fit per thread, cannot fit in the machine's memory; the
// message names the setting that makes them so large.
void checkMemoryNeeded(const ModelSettings& model, std::uint32_t numThreads, R_xlen_t n, R_xlen_t p,
                       R_xlen_t numCells);

// The chains routine's control list.
struct ChainControl {
  std::uint32_t numInitialBurnIn;
  std::uint32_t numCellBurnIn;
  std::uint32_t numThin;
  std::uint32_t numThreads;
  bool verbose;
  bool progress;
  OutcomeKind outcome;
  // The outcome's BART prior: the optional outcomeK, outcomePower and
  // outcomeTreatmentSplit, 2, 2 and 1 when absent.
  double outcomeLeafPriorK;
  double outcomeTreePriorPower;
  double outcomeTreatmentSplitWeight;
};

ChainControl checkChainControl(SEXP control);
// The optional weights of the control list: each covered observation's weight
// in the estimand's average, one per test row; null when absent.
const double* checkCoveredWeights(SEXP control, R_xlen_t numTestObservations);
// The optional case weights of the chains routine's control list
// ("caseWeights"): one real per observation, finite and non-negative, not all
// zero, and not zero on every observation the estimand covers. Where a row of
// weight w stands for w copies with their own latent draws (a binary outcome,
// the Bayesian probit and BART treatment models) they are whole numbers
// summing to at most 4294967295. Null when absent or all 1, which weighs
// nothing.
const double* checkCaseWeights(SEXP control, R_xlen_t n, OutcomeKind outcome,
                               const ModelSettings& model, EstimandType estimand, const double* z);
// The cell list: two real vectors of finite numbers, of equal length;
// returns the length.
R_xlen_t checkCells(SEXP cellZetaY, SEXP cellZetaZ);
// Chain k (from 0) of the list: its cells, its n.sim, its stream, its
// optional bootstrap stream and its optional start.
void checkChain(SEXP chain, R_xlen_t k, R_xlen_t numCells, R_xlen_t numObservations);

// What both routines tell the engine alike: the data, the confounder, the
// estimand, the outcome's kind and the hooks into the sampler and R.
AnalysisArguments observationArguments(SEXP y, SEXP z, SEXP x, SEXP x_test,
                                       const Observations& observations, double probability,
                                       EstimandType estimand, OutcomeKind outcome,
                                       const SamplerFunctions& sampler);

}  // namespace norvel

#endif
