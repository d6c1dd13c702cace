// Probit treatment model refitted by maximum likelihood at every sampler
// iteration, with zetaZ * U as the offset. It draws nothing: the sampler's
// state reaches the fit only through the offset, and every fit starts afresh
// from the GLM's own starting values.

#include <cstdint>
#include <vector>

#include <ext_linalg.h>
#include <glm.h>
#include <norvel_treatment.h>

#include "treatment/scratch_allocation.h"
#include "treatment/treatment_probabilities.h"

namespace norvel {
namespace {

constexpr int binomialFamily = 0;
constexpr int probitLink = 0;

struct ProbitEMScratch {
  ProbitEMScratch(const double* design, const double* z, std::uint32_t numObservations,
                  std::uint32_t numColumns)
      : design(design),
        z(z),
        numObservations(numObservations),
        numColumns(numColumns),
        coefficients(numColumns, 0.0),
        glmScratch(glm_getDoubleScratchSize(numObservations, numColumns)) {}

  const double* design;  // n x k, [1, x]
  const double* z;       // the GLM's response
  std::uint32_t numObservations;
  std::uint32_t numColumns;
  // Zero until the first fit, so that probabilities asked for before it are
  // those of the GLM's own zero start.
  std::vector<double> coefficients;
  std::vector<double> glmScratch;
};

void* createProbitEMScratch(const TreatmentModel*, ext_rng_t*, const double* design,
                            std::uint32_t numObservations, std::uint32_t numColumns,
                            const double* z) {
  return newScratchOrFail<ProbitEMScratch>(design, z, numObservations, numColumns);
}

void destroyProbitEMScratch(const TreatmentModel*, void* scratch) {
  delete static_cast<ProbitEMScratch*>(scratch);
}

// The GLM reports its errors and its least-squares message through the ext_
// message functions; on a worker thread the engine's redirect carries them to
// R's thread. This frame owns nothing, so an error may unwind through it
// either way.
void fitProbitEM(const TreatmentModel* model, void* scratchPointer, const double* offset) {
  ProbitEMScratch& scratch = *static_cast<ProbitEMScratch*>(scratchPointer);
  glm_fitGeneralizedLinearModel(
      scratch.z, nullptr, scratch.numObservations, scratch.design, scratch.numColumns, nullptr,
      offset, scratch.coefficients.data(), binomialFamily, probitLink,
      static_cast<const ProbitEMTreatmentModel*>(model)->maxIter, scratch.glmScratch.data());
}

void getProbitEMConditionalProbabilities(const TreatmentModel*, void* scratchPointer, double zetaZ,
                                         double* probabilitiesGivenU0,
                                         double* probabilitiesGivenU1) {
  const ProbitEMScratch& scratch = *static_cast<const ProbitEMScratch*>(scratchPointer);
  computeProbitTreatmentProbabilities(scratch.design, scratch.numObservations, scratch.numColumns,
                                      scratch.coefficients.data(), scratch.z, zetaZ,
                                      probabilitiesGivenU0, probabilitiesGivenU1);
}

}  // namespace

ProbitEMTreatmentModel::ProbitEMTreatmentModel(std::uint32_t maxIter)
    : TreatmentModel{true,
                     false,
                     createProbitEMScratch,
                     destroyProbitEMScratch,
                     fitProbitEM,
                     getProbitEMConditionalProbabilities,
                     nullptr},
      maxIter(maxIter) {}

}  // namespace norvel
