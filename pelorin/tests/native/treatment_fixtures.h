#ifndef PELORIN_NATIVE_TREATMENT_FIXTURES_H
#define PELORIN_NATIVE_TREATMENT_FIXTURES_H

// Shared pieces of the treatment-model tests: data simulated in the embedded
// R session, a generator seeded from R, and a scratch that is always released.

#include <cstdint>
#include <string>
#include <vector>

#include <ext_rng.h>
#include <norvel_treatment.h>

#include "harness.h"

namespace treatment_test {

// A generator that starts from R's state after set.seed(seed).
class SeededGenerator {
 public:
  explicit SeededGenerator(int seed) {
    harness::runR("set.seed(" + std::to_string(seed) + ")");
    rng_ = ext_rng_createDefault(false);
  }
  ~SeededGenerator() { ext_rng_destroy(rng_); }
  SeededGenerator(const SeededGenerator&) = delete;
  SeededGenerator& operator=(const SeededGenerator&) = delete;
  ext_rng_t* get() const { return rng_; }

 private:
  ext_rng_t* rng_;
};

// The vectors X (n x k, column-major), z and offset of R's global environment,
// as the engine would hand them to a model.
struct TreatmentData {
  TreatmentData()
      : design(harness::doublesR("as.double(X)")),
        z(harness::doublesR("as.double(z)")),
        offset(harness::doublesR("as.double(offset)")),
        numObservations(static_cast<std::uint32_t>(z.size())),
        numColumns(static_cast<std::uint32_t>(design.size() / z.size())) {}

  std::vector<double> design;
  std::vector<double> z;
  std::vector<double> offset;
  std::uint32_t numObservations;
  std::uint32_t numColumns;
};

// A model's scratch over data, destroyed through the model when it goes.
class Scratch {
 public:
  Scratch(const norvel::TreatmentModel& model, ext_rng_t* rng, const TreatmentData& data,
          const double* weights = nullptr)
      : model_(model),
        scratch_(model.createScratch(&model, rng, data.design.data(), data.numObservations,
                                     data.numColumns, data.z.data(), weights)) {}
  ~Scratch() { model_.destroyScratch(&model_, scratch_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  void* get() const { return scratch_; }
  void fit(const double* offset) const { model_.fit(&model_, scratch_, offset); }
  void updateLatentVariables(const double* offset) const {
    model_.updateLatentVariables(&model_, scratch_, offset);
  }
  void setConfoundedCopies(double zetaZ, const double* copies) const {
    model_.setConfoundedCopies(&model_, scratch_, zetaZ, copies);
  }
  // P(Z = z_i | U = 0) and P(Z = z_i | U = 1), in that order.
  std::vector<std::vector<double>> probabilities(double zetaZ, std::uint32_t n) const {
    std::vector<std::vector<double>> result(2, std::vector<double>(n));
    model_.getConditionalProbabilities(&model_, scratch_, zetaZ, result[0].data(),
                                       result[1].data());
    return result;
  }

 private:
  const norvel::TreatmentModel& model_;
  void* scratch_;
};

}  // namespace treatment_test

#endif
