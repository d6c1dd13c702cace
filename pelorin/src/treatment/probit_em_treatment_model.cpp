// Probit treatment model refitted by maximum likelihood at every sampler
// iteration, with zetaZ * U as the offset. It draws nothing: the sampler's
// state reaches the fit only through the offset. Each fit starts from the
// coefficients of the one before, which the next offset moves only a little,
// and so needs fewer steps to the GLM's convergence test; it starts from the
// means that the treatment probabilities computed at those coefficients.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <norvel_treatment.h>

#include "glm/lanes.h"
#include "glm/probit_refit.h"
#include "treatment/scratch_allocation.h"
#include "treatment/treatment_probabilities.h"

namespace norvel {
namespace {

// With case weights the GLM fits every row twice, [X; X]: the first time for
// the row's copies with U = 0 (weight w - K, offset 0), the second for its K
// copies with U = 1 (weight K, offset zetaZ), so that each copy's likelihood
// has its own offset. Until setConfoundedCopies says which copies those are,
// the first rows take the whole weight and the offset the fit is handed.
struct CopiesDesign {
  CopiesDesign(const double* design, const double* z, const double* weights,
               std::uint32_t numObservations, std::uint32_t numColumns)
      : weights(weights),
        design(2 * static_cast<std::size_t>(numObservations) * numColumns),
        z(2 * static_cast<std::size_t>(numObservations)),
        priorWeights(2 * static_cast<std::size_t>(numObservations), 0.0),
        offset(2 * static_cast<std::size_t>(numObservations), 0.0) {
    const std::size_t n = numObservations;
    for (std::uint32_t j = 0; j < numColumns; ++j) {
      std::copy(design + j * n, design + (j + 1) * n, this->design.begin() + 2 * j * n);
      std::copy(design + j * n, design + (j + 1) * n, this->design.begin() + (2 * j + 1) * n);
    }
    std::copy(z, z + n, this->z.begin());
    std::copy(z, z + n, this->z.begin() + n);
  }

  // The two halves' weights and offsets for a fit handed offset.
  void prepare(const double* givenOffset) {
    const std::size_t n = z.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
      const double confounded = copiesWithConfounder != nullptr ? copiesWithConfounder[i] : 0.0;
      priorWeights[i] = weights[i] - confounded;
      priorWeights[n + i] = confounded;
      offset[i] = copiesWithConfounder != nullptr ? 0.0 : givenOffset[i];
      offset[n + i] = copiesWithConfounder != nullptr ? zetaZ : givenOffset[i];
    }
  }

  const double* weights;
  std::vector<double> design, z, priorWeights, offset;
  const double* copiesWithConfounder = nullptr;
  double zetaZ = 0.0;
};

struct ProbitEMScratch {
  ProbitEMScratch(const double* design, const double* z, const double* weights,
                  std::uint32_t numObservations, std::uint32_t numColumns,
                  std::uint32_t maxIterations, std::uint32_t numNewtonSteps)
      : design(design),
        z(z),
        numObservations(numObservations),
        numColumns(numColumns),
        copies(weights != nullptr
                   ? std::make_unique<CopiesDesign>(design, z, weights, numObservations, numColumns)
                   : nullptr),
        glm(copies ? copies->z.data() : z, copies ? copies->design.data() : design, numFitRows(),
            numColumns, maxIterations, copies ? copies->priorWeights.data() : nullptr,
            numNewtonSteps),
        meansGivenU0(numObservations),
        meansGivenU1(numObservations),
        startingMeans(numFitRows()) {}

  // The GLM's rows: the observations, or their two groups of copies.
  std::uint32_t numFitRows() const { return copies ? 2 * numObservations : numObservations; }

  const double* design;  // n x k, [1, x]
  const double* z;       // the GLM's response
  std::uint32_t numObservations;
  std::uint32_t numColumns;
  std::unique_ptr<CopiesDesign> copies;  // with case weights
  // Zero coefficients until the first fit, so that probabilities asked for
  // before it are those of the GLM's own zero start. Its design's first
  // numObservations rows are the design's own.
  glm::ProbitRefit glm;
  // Phi(eta) and Phi(eta + meansZetaZ) at the GLM's coefficients, from the
  // last probabilities since its last fit; the next fit starts from them.
  std::vector<double> meansGivenU0;
  std::vector<double> meansGivenU1;
  double meansZetaZ = 0.0;
  bool meansAreKnown = false;
  std::vector<double> startingMeans;  // the next fit's, by its offset
};

void* createProbitEMScratch(const TreatmentModel* model, ext_rng_t*, const double* design,
                            std::uint32_t numObservations, std::uint32_t numColumns,
                            const double* z, const double* weights) {
  const auto& em = *static_cast<const ProbitEMTreatmentModel*>(model);
  return newScratchOrFail<ProbitEMScratch>(design, z, weights, numObservations, numColumns,
                                           em.maxIter, em.newtonSteps);
}

void destroyProbitEMScratch(const TreatmentModel*, void* scratch) {
  delete static_cast<ProbitEMScratch*>(scratch);
}

// Of count rows with the given offsets, the known means: givenU0's where the
// offset is 0, givenU1's where it is zetaZ, NaN (unknown) elsewhere. Chosen
// by the bits rather than by branches, which U, as likely 0 as 1, would
// mispredict half the time, but for an odd last row.
void chooseKnownMeans(const double* offset, std::uint32_t count, double zetaZ,
                      const double* givenU0, const double* givenU1, double* chosen) {
  const double unknown = std::numeric_limits<double>::quiet_NaN();
  std::uint32_t i = 0;
#ifdef PELORIN_GLM_LANES
  for (; i + glm::numLanes <= count; i += glm::numLanes) {
    const glm::Lanes rowOffset = glm::loadLanes(offset + i);
    const glm::Lanes u1OrUnknown = rowOffset == glm::broadcastLanes(zetaZ)
                                       ? glm::loadLanes(givenU1 + i)
                                       : glm::broadcastLanes(unknown);
    glm::storeLanes(
        rowOffset == glm::broadcastLanes(0.0) ? glm::loadLanes(givenU0 + i) : u1OrUnknown,
        chosen + i);
  }
#endif
  for (; i < count; ++i) {
    chosen[i] = offset[i] == 0.0 ? givenU0[i] : offset[i] == zetaZ ? givenU1[i] : unknown;
  }
}

// The known means of the GLM's rows under an offset of zetaZ * U: those of
// the row's observation given U = 0 where it is 0, given U = 1 where it is the
// probabilities' zetaZ, unknown elsewhere. With case weights the rows are the
// observations twice over.
const double* startingMeansFor(ProbitEMScratch& scratch, const double* offset) {
  if (!scratch.meansAreKnown) return nullptr;
  const std::uint32_t n = scratch.numObservations;
  double* starting = scratch.startingMeans.data();
  for (std::uint32_t first = 0; first < scratch.numFitRows(); first += n) {
    chooseKnownMeans(offset + first, n, scratch.meansZetaZ, scratch.meansGivenU0.data(),
                     scratch.meansGivenU1.data(), starting + first);
  }
  return starting;
}

// The GLM reports its errors and its least-squares message through the ext_
// message functions; on a worker thread the engine's redirect carries them to
// R's thread. The scratch is the engine's, so an error may unwind through
// this frame either way.
void fitProbitEM(const TreatmentModel*, void* scratchPointer, const double* offset) {
  ProbitEMScratch& scratch = *static_cast<ProbitEMScratch*>(scratchPointer);
  if (scratch.copies) {
    scratch.copies->prepare(offset);
    offset = scratch.copies->offset.data();
  }
  const double* knownMeans = startingMeansFor(scratch, offset);
  scratch.meansAreKnown = false;
  scratch.glm.fit(offset, knownMeans);
}

void setProbitEMConfoundedCopies(const TreatmentModel*, void* scratchPointer, double zetaZ,
                                 const double* copiesWithConfounder) {
  ProbitEMScratch& scratch = *static_cast<ProbitEMScratch*>(scratchPointer);
  if (!scratch.copies) return;
  scratch.copies->copiesWithConfounder = copiesWithConfounder;
  scratch.copies->zetaZ = zetaZ;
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
                     nullptr,
                     setProbitEMConfoundedCopies},
      maxIter(maxIter),
      newtonSteps(newtonSteps) {}

}  // namespace norvel
