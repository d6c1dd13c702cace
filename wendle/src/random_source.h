#ifndef WENDLE_RANDOM_SOURCE_H
#define WENDLE_RANDOM_SOURCE_H

#include <cfloat>

#include "wendle.h"

namespace wendle {

// Every draw of a fit, built on the caller's uniform and normal functions so
// that the caller's seeds decide the whole chain.
class RandomSource {
 public:
  bool isSet() const { return uniform_.draw != nullptr && normal_.draw != nullptr; }
  void set(const RandomDrawFunction& uniform, const RandomDrawFunction& normal) {
    uniform_ = uniform;
    normal_ = normal;
  }

  double uniform() { return uniform_.draw(uniform_.state); }
  double normal() { return normal_.draw(normal_.state); }

  // Gamma with the given shape and unit scale (Marsaglia and Tsang).
  double gamma(double shape);
  double chiSquared(double degreesOfFreedom) { return 2.0 * gamma(0.5 * degreesOfFreedom); }

  // A standard normal draw conditioned to exceed lowerBound, by inversion
  // from two uniforms; stable however far the bound lies in the tail.
  double normalAbove(double lowerBound);
  // The same in two halves, so that many draws can invert their
  // probabilities together: the probability of a draw above lowerBound (two
  // uniforms), then the draw from it and its normal quantile (read only where
  // isInvertible(probability); elsewhere the draw is by rejection).
  double tailProbability(double lowerBound);
  // Its uniform alone, of 53 bits, below 1: times 1 - Phi(lowerBound) it is
  // tailProbability, for callers that take the tails of many bounds at once.
  double tailUniform();
  static bool isInvertible(double probability) { return probability >= DBL_MIN; }
  double normalAboveFrom(double lowerBound, double probability, double quantile);

 private:
  // The same by rejection from the normal draws, for the bounds inversion
  // cannot reach.
  double normalAboveByRejection(double lowerBound);

  RandomDrawFunction uniform_{nullptr, nullptr};
  RandomDrawFunction normal_{nullptr, nullptr};
};

// The q-quantile of the chi-squared distribution with the given degrees of freedom.
double chiSquaredQuantile(double q, double degreesOfFreedom);

}  // namespace wendle

#endif
