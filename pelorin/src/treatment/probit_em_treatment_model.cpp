// Probit treatment model refitted by maximum likelihood at every sampler
// iteration, with zetaZ * U as the offset. It draws nothing: the sampler's
// state reaches the fit only through the offset. Each fit starts from the
// coefficients of the one before, which the next offset moves only a little,
// and so needs fewer steps to the GLM's convergence test; it starts from the
// means that the treatment probabilities computed at those coefficients.

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <norvel_treatment.h>

#include "glm/probit_refit.h"
#include "treatment/scratch_allocation.h"
#include "treatment/treatment_probabilities.h"

namespace norvel {
namespace {

struct ProbitEMScratch {
  ProbitEMScratch(const double* design, const double* z, std::uint32_t numObservations,
                  std::uint32_t numColumns, std::uint32_t maxIterations,
                  std::uint32_t numNewtonSteps)
      : design(design),
        z(z),
        numObservations(numObservations),
        numColumns(numColumns),
        glm(z, design, numObservations, numColumns, maxIterations, numNewtonSteps),
        meansGivenU0(numObservations),
        meansGivenU1(numObservations),
        startingMeans(numObservations) {}

  const double* design;  // n x k, [1, x]
  const double* z;       // the GLM's response
  std::uint32_t numObservations;
  std::uint32_t numColumns;
  // Zero coefficients until the first fit, so that probabilities asked for
  // before it are those of the GLM's own zero start.
  glm::ProbitRefit glm;
  // Phi(eta) and Phi(eta + meansZetaZ) at the GLM's coefficients, from the
  // last probabilities since its last fit; the next fit starts from them.
  std::vector<double> meansGivenU0;
  std::vector<double> meansGivenU1;
  double meansZetaZ = 0.0;
  bool meansAreKnown = false;
  std::vector<double> startingMeans;  // the next fit's, by its offset
};

std::uint64_t bitsOf(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

void* createProbitEMScratch(const TreatmentModel* model, ext_rng_t*, const double* design,
                            std::uint32_t numObservations, std::uint32_t numColumns,
                            const double* z) {
  const auto& em = *static_cast<const ProbitEMTreatmentModel*>(model);
  return newScratchOrFail<ProbitEMScratch>(design, z, numObservations, numColumns, em.maxIter,
                                           em.newtonSteps);
}

void destroyProbitEMScratch(const TreatmentModel*, void* scratch) {
  delete static_cast<ProbitEMScratch*>(scratch);
}

// The known means under an offset of zetaZ * U: those given U = 0 where it is
// 0, given U = 1 where it is the probabilities' zetaZ, unknown elsewhere.
// Chosen by the bits rather than by branches, which U, as likely 0 as 1,
// would mispredict half the time.
const double* startingMeansFor(ProbitEMScratch& scratch, const double* offset) {
  if (!scratch.meansAreKnown) return nullptr;
  const double unknown = std::numeric_limits<double>::quiet_NaN();
  const double zetaZ = scratch.meansZetaZ;
  const double* givenU0 = scratch.meansGivenU0.data();
  const double* givenU1 = scratch.meansGivenU1.data();
  double* starting = scratch.startingMeans.data();
  for (std::uint32_t i = 0; i < scratch.numObservations; ++i) {
    const std::uint64_t isU0 = -static_cast<std::uint64_t>(offset[i] == 0.0);
    const std::uint64_t isU1 = -static_cast<std::uint64_t>(offset[i] == zetaZ) & ~isU0;
    const std::uint64_t chosen = (bitsOf(givenU0[i]) & isU0) | (bitsOf(givenU1[i]) & isU1) |
                                 (bitsOf(unknown) & ~(isU0 | isU1));
    std::memcpy(starting + i, &chosen, sizeof chosen);
  }
  return starting;
}

// The GLM reports its errors and its least-squares message through the ext_
// message functions; on a worker thread the engine's redirect carries them to
// R's thread. The scratch is the engine's, so an error may unwind through
// this frame either way.
void fitProbitEM(const TreatmentModel*, void* scratchPointer, const double* offset) {
  ProbitEMScratch& scratch = *static_cast<ProbitEMScratch*>(scratchPointer);
  const double* knownMeans = startingMeansFor(scratch, offset);
  scratch.meansAreKnown = false;
  scratch.glm.fit(offset, knownMeans);
}

void getProbitEMConditionalProbabilities(const TreatmentModel*, void* scratchPointer, double zetaZ,
                                         double* probabilitiesGivenU0,
                                         double* probabilitiesGivenU1) {
  ProbitEMScratch& scratch = *static_cast<ProbitEMScratch*>(scratchPointer);
  if (!scratch.glm.hasFit()) {
    computeProbitTreatmentProbabilities(scratch.design, scratch.numObservations, scratch.numColumns,
                                        scratch.glm.coefficients(), scratch.z, zetaZ,
                                        probabilitiesGivenU0, probabilitiesGivenU1);
    return;
  }
  computeNormalDistributionsGivenU(scratch.glm.designProduct(), scratch.numObservations, zetaZ,
                                   scratch.meansGivenU0.data(), scratch.meansGivenU1.data());
  scratch.meansZetaZ = zetaZ;
  scratch.meansAreKnown = true;
  selectReceivedTreatment(scratch.z, scratch.numObservations, scratch.meansGivenU0.data(),
                          scratch.meansGivenU1.data(), probabilitiesGivenU0, probabilitiesGivenU1);
}

}  // namespace

ProbitEMTreatmentModel::ProbitEMTreatmentModel(std::uint32_t maxIter, std::uint32_t newtonSteps)
    : TreatmentModel{true,
                     false,
                     createProbitEMScratch,
                     destroyProbitEMScratch,
                     fitProbitEM,
                     getProbitEMConditionalProbabilities,
                     nullptr},
      maxIter(maxIter),
      newtonSteps(newtonSteps) {}

}  // namespace norvel
