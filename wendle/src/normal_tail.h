#ifndef WENDLE_NORMAL_TAIL_H
#define WENDLE_NORMAL_TAIL_H

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>

#include <wendle_normal_quantile.h>

namespace wendle {

// The standard normal draw above bound by inversion of a uniform u in
// (0, 1): P(X > x) = Phi(-x) / Phi(-bound) for x >= bound, so
// X = -Phi^-1(u Phi(-bound)). The lower tail of Phi^-1 is the accurate one,
// so the far side of any bound keeps its precision. NaN where u Phi(-bound)
// leaves the normal range (a bound beyond about 37.5, an infinite or a
// missing one): those draws need another method.
inline double invertUpperTail(double bound, double u) {
  const double p = u * (0.5 * std::erfc(bound * 0.70710678118654752440));
  if (!(p >= DBL_MIN)) return std::numeric_limits<double>::quiet_NaN();
  const double x = -standardNormalQuantile(p);
  return x < bound ? bound : x;  // rounding must not leave the region
}

// out[i] = invertUpperTail(bounds[i], uniforms[i]), four at a time through
// glibc's vector erfc and log where the processor and C library have them
// (within a few units in the last place of the scalar functions), else one
// at a time. out may be bounds or uniforms.
void invertUpperTails(const double* bounds, const double* uniforms, double* out, std::size_t n);

}  // namespace wendle

#endif
