// Bayesian probit by data augmentation (Albert and Chib): every observation
// carries a latent normal whose sign is its treatment. A fit draws beta from
// its normal full conditional given the latent values and the offset; the
// latent step redraws them from normals truncated at 0 given beta and the new
// offset. The Student-t prior is a normal scale mixture whose scale is redrawn
// at every fit.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <ext_linalg.h>
#include <ext_messages.h>
#include <ext_rng.h>
#include <norvel_treatment.h>

#include "treatment/probit_scratch.h"
#include "treatment/scratch_allocation.h"
#include "treatment/treatment_probabilities.h"

namespace norvel {
namespace {

const char rankDeficientDesignMessage[] =
    "treatment model design is rank deficient; remove collinear covariates or use a proper prior";

const ProbitTreatmentModel* asProbit(const TreatmentModel* model) {
  return static_cast<const ProbitTreatmentModel*>(model);
}

double square(double x) {
  return x * x;
}

// posteriorFactor = upper triangle of X'X plus the Student-t prior's precision
// 1 / (scale_j^2 df scaleMixing) on the diagonal, then factored in place.
// Returns the factorization's status.
int refactorStudentTPosterior(const ProbitPrior& prior, ProbitScratch& scratch) {
  std::uint32_t k = scratch.numColumns;
  double* factor = scratch.posteriorFactor.data();
  const double* crossproduct = scratch.crossproduct.data();
  for (std::uint32_t column = 0; column < k; ++column)
    for (std::uint32_t row = 0; row <= column; ++row)
      factor[row + column * k] = crossproduct[row + column * k];
  for (std::uint32_t j = 0; j < k; ++j)
    factor[j + j * k] += 1.0 / (square(prior.scale[j]) * (prior.df * scratch.scaleMixing));
  return ext_getSymmetricPositiveDefiniteTriangularFactorizationInPlace(factor, k,
                                                                        EXT_TRIANGLE_TYPE_UPPER);
}

// The upper triangle of X'WX into out: the crossproduct of the rows scaled by
// the square roots of their weights. A weighted scratch also gets W X here.
void computeCrossproduct(ProbitScratch& scratch, double* out) {
  const std::uint32_t n = scratch.numObservations, k = scratch.numColumns;
  if (scratch.weights == nullptr) {
    ext_getSingleMatrixCrossproduct(scratch.design, n, k, out, 0, EXT_TRIANGLE_TYPE_UPPER);
    return;
  }
  std::vector<double> scaled(static_cast<std::size_t>(n) * k);
  for (std::uint32_t j = 0; j < k; ++j) {
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::size_t e = i + static_cast<std::size_t>(j) * n;
      scaled[e] = std::sqrt(scratch.weights[i]) * scratch.design[e];
      scratch.weightedDesign[e] = scratch.weights[i] * scratch.design[e];
    }
  }
  ext_getSingleMatrixCrossproduct(scaled.data(), n, k, out, 0, EXT_TRIANGLE_TYPE_UPPER);
}

void* createProbitScratch(const TreatmentModel* treatmentModel, ext_rng_t* rng,
                          const double* design, std::uint32_t numObservations,
                          std::uint32_t numColumns, const double* z, const double* weights) {
  const ProbitTreatmentModel* model = asProbit(treatmentModel);
  bool isStudentT = model->priorType == studentt;
  ProbitScratch* scratch = newScratchOrFail<ProbitScratch>(rng, design, z, weights, numObservations,
                                                           numColumns, isStudentT);
  std::uint32_t k = numColumns;

  for (std::uint32_t i = 0; i < numObservations; ++i)
    scratch->latentVariables[i] = z[i] == 1.0 ? 0.5 : -0.5;

  int status;
  if (isStudentT) {
    scratch->scaleMixing = 1.0 / ext_rng_simulateGamma(rng, 0.5 * model->prior->df, 2.0);
    computeCrossproduct(*scratch, scratch->crossproduct.data());
    status = refactorStudentTPosterior(*model->prior, *scratch);
  } else {
    // Flat and normal priors never change, so the factor is made once here.
    double* factor = scratch->posteriorFactor.data();
    computeCrossproduct(*scratch, factor);
    if (model->priorType == normal)
      for (std::uint32_t j = 0; j < k; ++j)
        factor[j + j * k] += 1.0 / square(model->prior->scale[j]);
    status = ext_getSymmetricPositiveDefiniteTriangularFactorizationInPlace(
        factor, k, EXT_TRIANGLE_TYPE_UPPER);
  }
  // Drawing through a failed factor would give garbage coefficients; the
  // scratch is released first because the report may unwind without running
  // destructors.
  if (status != 0) {
    delete scratch;
    ext_throwError("%s", rankDeficientDesignMessage);
  }
  return scratch;
}

void destroyProbitScratch(const TreatmentModel*, void* scratch) {
  delete static_cast<ProbitScratch*>(scratch);
}

void fitProbit(const TreatmentModel* treatmentModel, void* scratchPointer, const double* offset) {
  const ProbitTreatmentModel* model = asProbit(treatmentModel);
  ProbitScratch& scratch = *static_cast<ProbitScratch*>(scratchPointer);
  std::uint32_t n = scratch.numObservations;
  std::uint32_t k = scratch.numColumns;
  double* beta = scratch.coefficients.data();
  const double* factor = scratch.posteriorFactor.data();

  if (model->priorType == studentt) {
    const ProbitPrior& prior = *model->prior;
    // The mixing scale's full conditional given beta is inverse gamma; with
    // the chi-squared draw g it is a / g.
    double a = 1.0;
    for (std::uint32_t j = 0; j < k; ++j) a += square(beta[j] / prior.scale[j]) / prior.df;
    scratch.scaleMixing = a / ext_rng_simulateGamma(scratch.rng, 0.5 * (k + prior.df), 2.0);
    if (refactorStudentTPosterior(prior, scratch) != 0)
      ext_throwError("%s", rankDeficientDesignMessage);
  }

  scratch.probabilitiesHold = false;
  double* latent = scratch.latentVariables.data();
  ext_addVectorsInPlace(offset, n, -1.0, latent);
  const bool weighted = scratch.weights != nullptr;
  ext_multiplyMatrixIntoVector(weighted ? scratch.weightedDesign.data() : scratch.design, n, k, 1,
                               latent, beta);
  // beta = R^-1 (R'^-1 X'W(w - offset) + e) with e standard normal has mean
  // (R'R)^-1 X'W(w - offset) and covariance (R'R)^-1, R'R = X'WX + P: the
  // copies of a row share its design row, so their latent values enter
  // through their sum, its weight times their mean.
  ext_solveTriangularSystemInPlace(factor, k, 1, EXT_TRIANGLE_TYPE_UPPER, beta, 1);
  for (std::uint32_t j = 0; j < k; ++j) beta[j] += ext_rng_simulateStandardNormal(scratch.rng);
  ext_solveTriangularSystemInPlace(factor, k, 0, EXT_TRIANGLE_TYPE_UPPER, beta, 1);
  ext_multiplyMatrixIntoVector(scratch.design, n, k, 0, beta, scratch.linearPredictors.data());
}

void getProbitConditionalProbabilities(const TreatmentModel*, void* scratchPointer, double zetaZ,
                                       double* probabilitiesGivenU0, double* probabilitiesGivenU1) {
  ProbitScratch& scratch = *static_cast<ProbitScratch*>(scratchPointer);
  computeReceivedTreatmentProbabilities(
      scratch.linearPredictors.data(), scratch.z, scratch.numObservations, zetaZ,
      scratch.receivedGivenU0.data(), scratch.receivedGivenU1.data());
  scratch.probabilitiesZetaZ = zetaZ;
  scratch.probabilitiesHold = true;
  std::copy(scratch.receivedGivenU0.begin(), scratch.receivedGivenU0.end(), probabilitiesGivenU0);
  std::copy(scratch.receivedGivenU1.begin(), scratch.receivedGivenU1.end(), probabilitiesGivenU1);
}

// A latent value is its mean plus a standard normal beyond the bound at 0:
// above -mean for the treated, and mirrored, above mean for a control. Only
// an exact 0 is a control here; any other value, a missing one included,
// draws a positive latent value. The side is a sign picked by index rather
// than a branch, which would be mispredicted for a large share of the rows.
inline double controlSign(double z) {
  constexpr double signs[2] = {-1.0, 1.0};
  return signs[z == 0.0];
}

inline double boundOfMirroredDraw(double z, double mean) {
  return controlSign(z) * mean;
}

inline double latentOfMirroredDraw(double z, double mean, double draw) {
  return mean - controlSign(z) * draw;
}

// Whether a row's P(X >= bound) is the probability of its treatment under
// U = 0 or U = 1 that the conditional probabilities hold: where its offset
// is that of one of them, for a treatment value that the probabilities and
// the latent step read alike. Without branches, since U is a coin toss a row.
inline bool tailIsHeld(double z, double offset, double zetaZ) {
  return ((z == 0.0) | (z == 1.0)) & ((offset == 0.0) | (offset == zetaZ));
}

// The bounds of the unweighted rows' latent draws and their tails
// P(X >= bound): each row's probability of its treatment under its U, taken
// from the conditional probabilities where they hold, computed afresh
// elsewhere. tails may be the probabilities given U = 0 themselves.
void computeLatentBounds(const ProbitScratch& scratch, const double* offset, double* bounds,
                         double* tails) {
  const std::uint32_t n = scratch.numObservations;
  const double* z = scratch.z;
  const double* eta = scratch.linearPredictors.data();
  const double* held[2] = {scratch.receivedGivenU0.data(), scratch.receivedGivenU1.data()};
  const double zetaZ = scratch.probabilitiesZetaZ;
  bool allHeld = scratch.probabilitiesHold;
  for (std::uint32_t i = 0; i < n; ++i) {
    bounds[i] = boundOfMirroredDraw(z[i], eta[i] + offset[i]);
    tails[i] = held[offset[i] != 0.0][i];
    allHeld &= tailIsHeld(z[i], offset[i], zetaZ);
  }
  if (allHeld) return;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!scratch.probabilitiesHold || !tailIsHeld(z[i], offset[i], zetaZ))
      tails[i] = 0.5 * std::erfc(bounds[i] * 0.70710678118654752440);
  }
}

void updateProbitLatentVariables(const TreatmentModel*, void* scratchPointer,
                                 const double* offset) {
  ProbitScratch& scratch = *static_cast<ProbitScratch*>(scratchPointer);
  const std::uint32_t n = scratch.numObservations;
  const double* z = scratch.z;
  const double* linearPredictors = scratch.linearPredictors.data();
  double* latent = scratch.latentVariables.data();
  if (scratch.weights == nullptr) {
    // The bounds and their tails, their draws as one vector, then the latent
    // values in place.
    double* tails = scratch.receivedGivenU0.data();
    computeLatentBounds(scratch, offset, latent, tails);
    scratch.probabilitiesHold = false;
    ext_rng_simulateLowerTruncatedStandardNormalsWithTails(scratch.rng, n, latent, tails, latent);
    for (std::uint32_t i = 0; i < n; ++i)
      latent[i] = latentOfMirroredDraw(z[i], linearPredictors[i] + offset[i], latent[i]);
    return;
  }
  // A row of weight w: the mean of its w copies' draws (a row of weight 0
  // keeps its mean, which weighs nothing). The copies with U = 1 centre on
  // X beta + zetaZ, the others on X beta; the fit then takes away their mean
  // offset, which is the offset it is handed.
  const double* confounded = scratch.copiesWithConfounder;
  for (std::uint32_t i = 0; i < n; ++i) {
    const double mean = linearPredictors[i] + offset[i];
    latent[i] = mean;
    const double copies = scratch.weights[i];
    if (copies == 0.0) continue;
    const double eta = linearPredictors[i];
    double sum = 0.0;
    for (double copy = 0.0; copy < copies; ++copy) {
      const double copyMean =
          confounded == nullptr ? mean : (copy < confounded[i] ? eta + scratch.zetaZ : eta);
      double draw = boundOfMirroredDraw(z[i], copyMean);
      ext_rng_simulateLowerTruncatedStandardNormals(scratch.rng, 1, &draw, &draw);
      sum += latentOfMirroredDraw(z[i], copyMean, draw);
    }
    latent[i] = sum / copies;
  }
}

void setProbitConfoundedCopies(const TreatmentModel*, void* scratchPointer, double zetaZ,
                               const double* copiesWithConfounder) {
  ProbitScratch& scratch = *static_cast<ProbitScratch*>(scratchPointer);
  if (scratch.weights == nullptr) return;
  scratch.copiesWithConfounder = copiesWithConfounder;
  scratch.zetaZ = zetaZ;
}

}  // namespace

ProbitTreatmentModel::ProbitTreatmentModel(ProbitPriorType priorType, const ProbitPrior* prior)
    : TreatmentModel{true,
                     true,
                     createProbitScratch,
                     destroyProbitScratch,
                     fitProbit,
                     getProbitConditionalProbabilities,
                     updateProbitLatentVariables,
                     setProbitConfoundedCopies},
      priorType(priorType),
      prior(prior) {}

}  // namespace norvel
