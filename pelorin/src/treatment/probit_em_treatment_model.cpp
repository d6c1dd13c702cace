// Probit treatment model refitted by maximum likelihood at every sampler
// iteration, with zetaZ * U as the offset. It draws nothing: the sampler's
// state reaches the fit only through the offset. Each fit starts from the
// coefficients of the one before, which the next offset moves only a little,
// and so needs fewer steps to the GLM's convergence test.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <norvel_treatment.h>

#include "glm/probit_refit.h"
#include "treatment/scratch_allocation.h"
#include "treatment/treatment_probabilities.h"

namespace norvel {
namespace {

// Within it the GLM's means are the normal distribution function to a few
// units in the last place; beyond it they are held at the bound.
constexpr double reusableMeanBound = 8.0;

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
                  std::uint32_t maxIterations)
      : design(design),
        z(z),
        numObservations(numObservations),
        numColumns(numColumns),
        copies(weights != nullptr
                   ? std::make_unique<CopiesDesign>(design, z, weights, numObservations, numColumns)
                   : nullptr),
        glm(copies ? copies->z.data() : z, copies ? copies->design.data() : design,
            copies ? 2 * numObservations : numObservations, numColumns, maxIterations,
            copies ? copies->priorWeights.data() : nullptr) {}

  const double* design;  // n x k, [1, x]
  const double* z;       // the GLM's response
  std::uint32_t numObservations;
  std::uint32_t numColumns;
  std::unique_ptr<CopiesDesign> copies;  // with case weights
  // Zero coefficients until the first fit, so that probabilities asked for
  // before it are those of the GLM's own zero start.
  glm::ProbitRefit glm;
};

void* createProbitEMScratch(const TreatmentModel* model, ext_rng_t*, const double* design,
                            std::uint32_t numObservations, std::uint32_t numColumns,
                            const double* z, const double* weights) {
  return newScratchOrFail<ProbitEMScratch>(
      design, z, weights, numObservations, numColumns,
      static_cast<const ProbitEMTreatmentModel*>(model)->maxIter);
}

void destroyProbitEMScratch(const TreatmentModel*, void* scratch) {
  delete static_cast<ProbitEMScratch*>(scratch);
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
  scratch.glm.fit(offset);
}

void setProbitEMConfoundedCopies(const TreatmentModel*, void* scratchPointer, double zetaZ,
                                 const double* copiesWithConfounder) {
  ProbitEMScratch& scratch = *static_cast<ProbitEMScratch*>(scratchPointer);
  if (!scratch.copies) return;
  scratch.copies->copiesWithConfounder = copiesWithConfounder;
  scratch.copies->zetaZ = zetaZ;
}

// After a fit the GLM holds the linear predictors with that fit's offset:
// with a zero offset they are those given U = 0, otherwise (the offset is
// zetaZ) those given U = 1, so only the other half needs the distribution
// function.
void getProbitEMConditionalProbabilities(const TreatmentModel*, void* scratchPointer, double zetaZ,
                                         double* probabilitiesGivenU0,
                                         double* probabilitiesGivenU1) {
  const ProbitEMScratch& scratch = *static_cast<const ProbitEMScratch*>(scratchPointer);
  const double* means = scratch.glm.means();
  if (means == nullptr || scratch.copies) {
    computeProbitTreatmentProbabilities(scratch.design, scratch.numObservations, scratch.numColumns,
                                        scratch.glm.coefficients(), scratch.z, zetaZ,
                                        probabilitiesGivenU0, probabilitiesGivenU1);
    return;
  }
  const double* designProduct = scratch.glm.designProduct();
  const double* linearPredictors = scratch.glm.linearPredictors();
  const double* offset = scratch.glm.offset();
  for (std::uint32_t i = 0; i < scratch.numObservations; ++i) {
    const double eta = designProduct[i];
    const bool givenU0 = offset[i] == 0.0;
    const bool givenU1 = offset[i] == zetaZ;
    const bool reusable = std::fabs(linearPredictors[i]) < reusableMeanBound;
    double p0 = givenU0 && reusable ? means[i] : normalDistribution(eta);
    double p1 = givenU1 && reusable ? means[i] : normalDistribution(eta + zetaZ);
    if (scratch.z[i] != 1.0) {
      p0 = 1.0 - p0;
      p1 = 1.0 - p1;
    }
    probabilitiesGivenU0[i] = p0;
    probabilitiesGivenU1[i] = p1;
  }
}

}  // namespace

ProbitEMTreatmentModel::ProbitEMTreatmentModel(std::uint32_t maxIter)
    : TreatmentModel{true,
                     false,
                     createProbitEMScratch,
                     destroyProbitEMScratch,
                     fitProbitEM,
                     getProbitEMConditionalProbabilities,
                     nullptr,
                     setProbitEMConfoundedCopies},
      maxIter(maxIter) {}

}  // namespace norvel
