#ifndef NORVEL_TREATMENT_H
#define NORVEL_TREATMENT_H

// Models of the treatment, P(Z = z | x, U), behind one record of operations.
//
// The engine builds one scratch object per thread with createScratch and, at
// every sampler iteration, calls fit with the offset zetaZ * U, then
// getConditionalProbabilities, then (only when hasLatentVariables is set)
// updateLatentVariables with the offset of the newly drawn U. With case
// weights, setConfoundedCopies first tells the scratch which copies of each
// row have U = 1, before the fit and before the latent step. A model record is
// read-only once constructed, so one record serves every thread; everything a
// thread changes lives in its scratch.
//
// Errors (a rank-deficient probit design, an error of the GLM fit, memory) are
// raised with ext_throwError: on R's thread that unwinds to R, on a thread
// under a norvel::ScopedMessageRedirect it throws norvel::RedirectedError.

#include <cstdint>
#include <memory>

#include "ext_export.h"
#include "ext_rng.h"

namespace norvel {

struct TreatmentModel;

// design is column-major, numObservations x numColumns; design, z and weights
// stay valid and unchanged until destroyScratch. rng is the calling thread's
// generator. weights, when not null, are the observations' case weights: an
// observation of weight w counts as w of them (see AnalysisArguments); the
// Bayesian probit and BART models take whole numbers only.
using TreatmentCreateScratchFunction = void* (*)(const TreatmentModel* model, ext_rng_t* rng,
                                                 const double* design,
                                                 std::uint32_t numObservations,
                                                 std::uint32_t numColumns, const double* z,
                                                 const double* weights);
// A null scratch is ignored.
using TreatmentDestroyScratchFunction = void (*)(const TreatmentModel* model, void* scratch);
// offset holds numObservations values, zetaZ times the current U.
using TreatmentFitFunction = void (*)(const TreatmentModel* model, void* scratch,
                                      const double* offset);
// Writes P(Z = z_i | x_i, U = 0) and P(Z = z_i | x_i, U = 1) for every
// observation; the offset of the preceding fit is not part of either.
using TreatmentGetConditionalProbabilitiesFunction = void (*)(const TreatmentModel* model,
                                                              void* scratch, double zetaZ,
                                                              double* probabilitiesGivenU0,
                                                              double* probabilitiesGivenU1);
using TreatmentUpdateLatentVariablesFunction = void (*)(const TreatmentModel* model, void* scratch,
                                                        const double* offset);
// With case weights: of row i's copies, copiesWithConfounder[i] (from 0 to
// its weight, whole where the model takes whole weights) have U = 1. Until
// the next call the fits and latent steps give those copies the offset
// zetaZ and the others 0, and read the offset they are handed as the copies'
// mean. copiesWithConfounder stays valid until the next call.
using TreatmentSetConfoundedCopiesFunction = void (*)(const TreatmentModel* model, void* scratch,
                                                      double zetaZ,
                                                      const double* copiesWithConfounder);

// Every kind begins with these members and appends its own settings.
struct TreatmentModel {
  bool includesIntercept;   // the design has a leading column of ones
  bool hasLatentVariables;  // updateLatentVariables is to be called
  TreatmentCreateScratchFunction createScratch;
  TreatmentDestroyScratchFunction destroyScratch;
  TreatmentFitFunction fit;
  TreatmentGetConditionalProbabilitiesFunction getConditionalProbabilities;
  TreatmentUpdateLatentVariablesFunction updateLatentVariables;  // null when there are none
  // Null for a model that gives every copy of a row the mean offset.
  TreatmentSetConfoundedCopiesFunction setConfoundedCopies = nullptr;
};

// How a long treatment fit learns that the analysis is to stop. While an
// instance lives, treatment fits on the thread that made it ask probe(data)
// between the pieces of their work; when it answers true they give up by
// throwing TreatmentFitStopped, which the code that made the probe catches.
// The fit's scratch then stays safe to destroy. Probes nest; the innermost one
// is in force.
struct TreatmentFitStopped {};

class EXT_EXPORT ScopedStopProbe {
 public:
  ScopedStopProbe(bool (*probe)(void* data), void* data);
  ~ScopedStopProbe();
  ScopedStopProbe(const ScopedStopProbe&) = delete;
  ScopedStopProbe& operator=(const ScopedStopProbe&) = delete;

  // What the innermost probe of the calling thread says; false without one.
  static bool stopIsRequested();

 private:
  bool (*probe_)(void* data);
  void* data_;
  const ScopedStopProbe* previous_;
};

// The shape of R_GetCCallable: a package name and a function name to the function.
using CallableFunction = void* (*)(void);
using CallableGetter = CallableFunction (*)(const char* package, const char* name);

// The outside sampler's operations, fetched once per analysis from the
// package "wendle"; declared with pelorin's module that drives that sampler.
struct SamplerFunctions;

// BART of the treatment on the covariates alone (no intercept column), with
// the offset zetaZ * U on the probit scale. Build it on R's thread. The first
// constructor keeps a copy of a table already fetched; the second fetches the
// table through getCallable, which reports a missing function as an R error.
struct BARTTreatmentModel : TreatmentModel {
  EXT_EXPORT BARTTreatmentModel(const SamplerFunctions& functions, std::uint32_t numTrees,
                                std::uint32_t keepEvery, double k);
  EXT_EXPORT BARTTreatmentModel(CallableGetter getCallable, std::uint32_t numTrees,
                                std::uint32_t keepEvery, double k);
  EXT_EXPORT ~BARTTreatmentModel();
  BARTTreatmentModel(const BARTTreatmentModel&) = delete;
  BARTTreatmentModel& operator=(const BARTTreatmentModel&) = delete;

  std::uint32_t numTrees;
  std::uint32_t keepEvery;
  double k;
  std::unique_ptr<const SamplerFunctions> samplerFunctions;
};

enum ProbitPriorType : std::uint32_t { flat = 0, normal = 1, studentt = 2 };

// Prior of the probit coefficients, intercept first. The model borrows it.
struct ProbitPrior {
  const double* scale;  // one scale per design column
  double df;            // degrees of freedom; read for studentt only
};

// Bayesian probit by data augmentation, on [1, x]. prior is null for flat and
// must outlive the model otherwise.
struct ProbitTreatmentModel : TreatmentModel {
  EXT_EXPORT ProbitTreatmentModel(ProbitPriorType priorType, const ProbitPrior* prior);

  ProbitPriorType priorType;
  const ProbitPrior* prior;
};

// Probit on [1, x] refitted by maximum likelihood (the GLM fit, at most maxIter
// iterations) at every sampler iteration; it draws nothing. With newtonSteps
// above zero every refit after the first takes that many steps of the fit's
// iteration from the coefficients before it instead of iterating to
// convergence.
struct ProbitEMTreatmentModel : TreatmentModel {
  EXT_EXPORT explicit ProbitEMTreatmentModel(std::uint32_t maxIter, std::uint32_t newtonSteps = 0);

  std::uint32_t maxIter;
  std::uint32_t newtonSteps;
};

}  // namespace norvel

#endif
