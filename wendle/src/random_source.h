#ifndef WENDLE_RANDOM_SOURCE_H
#define WENDLE_RANDOM_SOURCE_H

#include <cstddef>

#include "wendle.h"

namespace wendle {

// Every draw of a fit, built on the caller's uniform and normal functions so
// that the caller's seeds decide the whole chain.
class RandomSource {
 public:
  bool isSet() const { return uniform_.draw != nullptr && normal_.draw != nullptr; }
  // A new source forgets the fill of the old one.
  void set(const RandomDrawFunction& uniform, const RandomDrawFunction& normal) {
    uniform_ = uniform;
    normal_ = normal;
    uniformFill_ = RandomFillFunction{nullptr, nullptr};
  }
  // Many uniforms at once from fill, which draws what as many calls of the
  // uniform function would (null: one call each).
  void setUniformFill(const RandomFillFunction& fill) { uniformFill_ = fill; }

  double uniform() { return uniform_.draw(uniform_.state); }
  double normal() { return normal_.draw(normal_.state); }
  void uniforms(double* out, std::size_t n);

  // Gamma with the given shape and unit scale (Marsaglia and Tsang).
  double gamma(double shape);
  double chiSquared(double degreesOfFreedom) { return 2.0 * gamma(0.5 * degreesOfFreedom); }

  // A standard normal draw conditioned to exceed lowerBound, by inversion of
  // a uniform of 53 bits from two draws (invertUpperTail); stable however
  // far the bound lies in the tail.
  double normalAbove(double lowerBound);
  // n such draws, out[i] above bounds[i], with their uniforms drawn in bulk
  // and inverted together.
  void normalsAbove(const double* bounds, double* out, std::size_t n);

 private:
  // The same by rejection from the normal draws, for the bounds inversion
  // cannot reach.
  double normalAboveByRejection(double lowerBound);

  RandomDrawFunction uniform_{nullptr, nullptr};
  RandomDrawFunction normal_{nullptr, nullptr};
  RandomFillFunction uniformFill_{nullptr, nullptr};
};

// The q-quantile of the chi-squared distribution with the given degrees of freedom.
double chiSquaredQuantile(double q, double degreesOfFreedom);

}  // namespace wendle

#endif
