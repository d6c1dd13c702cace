#ifndef WENDLE_NORMAL_TAIL_H
#define WENDLE_NORMAL_TAIL_H

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>

#include <wendle_normal_quantile.h>

namespace wendle {

// The uniform of a draw: 53 bits below 1 from two uniforms in (0, 1), the
// first's top 27 bits refined by the second, as R's normal draws by
// inversion make theirs; one uniform has too few bits for the far tails.
inline double fineUniform(double first, double second) {
  constexpr double big = 134217728.0;  // 2^27
  const double u = (static_cast<int>(big * first) + second) * (1.0 / big);
  return u >= 1.0 ? 1.0 - 0x1p-53 : u;
}

// The standard normal draw above bound by inversion of the fine uniform u of
// two: P(X > x) = Phi(-x) / Phi(-bound) for x >= bound, so
// X = -Phi^-1(u Phi(-bound)). The lower tail of Phi^-1 is the accurate one,
// so the far side of any bound keeps its precision. NaN where u Phi(-bound)
// leaves the normal range (a bound beyond about 37.5, an infinite or a
// missing one): those draws need another method.
inline double invertUpperTail(double bound, double first, double second) {
  const double p = fineUniform(first, second) * (0.5 * std::erfc(bound * 0.70710678118654752440));
  if (!(p >= DBL_MIN)) return std::numeric_limits<double>::quiet_NaN();
  const double x = -standardNormalQuantile(p);
  return x < bound ? bound : x;  // rounding must not leave the region
}

// out[i] = invertUpperTail(bounds[i], uniforms[2 i], uniforms[2 i + 1]),
// four at a time through glibc's vector erfc and log where the processor and
// C library have them (within a few units in the last place of the scalar
// functions), else one at a time; returns how many are NaN.
std::size_t invertUpperTails(const double* bounds, const double* uniforms, double* out,
                             std::size_t n);

}  // namespace wendle

#endif
