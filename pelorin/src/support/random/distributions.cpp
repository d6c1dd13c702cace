// Distributions built on the generator's uniform and standard-normal draws.
// The exponential and gamma draws follow R's algorithms and constants, so the
// same stream gives R's rexp() and rgamma() values.

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "ext_rng.h"
#include <wendle_normal_quantile.h>

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// What a draw from a null generator gives, with errno set.
template <typename Value>
Value refuseNullGenerator(Value result) {
  errno = EXT_ERROR_NULL_HANDLE;
  return result;
}

inline double uniform(ext_rng_t* generator) {
  return ext_rng_simulateContinuousUniform(generator);
}

// Ahrens and Dieter's (1972) algorithm SA. q[k] is the sum over j = 1 .. k+1
// of (ln 2)^j / j!, correctly rounded; the last entry rounds to exactly 1.
double standardExponential(ext_rng_t* generator) {
  static constexpr double q[16] = {
      0.6931471805599453, 0.933373687519046,  0.9888777961838676, 0.9984959252914961,
      0.9998292811061389, 0.9999833164100728, 0.9999985691438767, 0.9999998906925558,
      0.9999999924734159, 0.9999999995283275, 0.9999999999728814, 0.9999999999985598,
      0.999999999999929,  0.9999999999999968, 0.9999999999999999, 1.0};
  double u = uniform(generator);
  while (u <= 0.0 || u >= 1.0) u = uniform(generator);
  // Each leading zero bit of u adds ln 2.
  double a = 0.0;
  for (;;) {
    u += u;
    if (u > 1.0) break;
    a += q[0];
  }
  u -= 1.0;
  if (u <= q[0]) return a + u;
  int i = 0;
  double umin = uniform(generator);
  do {
    double ustar = uniform(generator);
    if (ustar < umin) umin = ustar;
    ++i;
  } while (u > q[i]);
  return a + umin * q[0];
}

// Ahrens and Dieter's (1974) algorithm GS, for 0 < shape < 1.
double gammaBelowOne(ext_rng_t* generator, double a) {
  const double e = 1.0 + 0.36787944117144233 * a;  // 1 + a / e
  for (;;) {
    double p = e * uniform(generator);
    if (p >= 1.0) {
      double x = -std::log((e - p) / a);
      if (standardExponential(generator) >= (1.0 - a) * std::log(x)) return x;
    } else {
      double x = std::exp(std::log(p) / a);
      if (standardExponential(generator) >= x) return x;
    }
  }
}

// The log of the ratio of the gamma density to the normal proposal at t.
double gammaQuotient(const ext_rng_gammaState& g, double t, double v) {
  constexpr double a1 = 0.3333333, a2 = -0.250003, a3 = 0.2000062, a4 = -0.1662921, a5 = 0.1423657,
                   a6 = -0.1367177, a7 = 0.1233795;
  if (std::fabs(v) <= 0.25)
    return g.q0 +
           0.5 * t * t * ((((((a7 * v + a6) * v + a5) * v + a4) * v + a3) * v + a2) * v + a1) * v;
  return g.q0 - g.s * t + 0.25 * t * t + (g.s2 + g.s2) * std::log(1.0 + v);
}

// The constants of steps 4 onwards, which depend on the shape only.
void updateGammaStep4(ext_rng_gammaState& g, double a) {
  constexpr double q1 = 0.04166669, q2 = 0.02083148, q3 = 0.00801191, q4 = 0.00144121,
                   q5 = -7.388e-05, q6 = 0.00024511, q7 = 0.0002424;
  g.lastShapeStep4 = a;
  double r = 1.0 / a;
  g.q0 = ((((((q7 * r + q6) * r + q5) * r + q4) * r + q3) * r + q2) * r + q1) * r;
  if (a <= 3.686) {
    g.b = 0.463 + g.s + 0.178 * g.s2;
    g.si = 1.235;
    g.c = 0.195 / g.s - 0.079 + 0.16 * g.s;
  } else if (a <= 13.022) {
    g.b = 1.654 + 0.0076 * g.s2;
    g.si = 1.68 / g.s + 0.275;
    g.c = 0.062 / g.s + 0.024;
  } else {
    g.b = 1.77;
    g.si = 0.75;
    g.c = 0.1515 / g.s;
  }
}

// Ahrens and Dieter's (1982) algorithm GD, for shape >= 1: a normal proposal
// with a squeeze, a quotient acceptance and a double-exponential fallback.
// The scale is applied where R applies it: to the square on the accepted
// proposal, but to x before the second factor x after the fallback. Rounded
// differently for a few percent of draws, scale * (x * x) would leave R.
double gammaAtLeastOne(ext_rng_t* generator, double a, double scale) {
  ext_rng_gammaState& g = generator->gammaState;
  if (a != g.lastShapeStep1) {
    g.lastShapeStep1 = a;
    g.s2 = a - 0.5;
    g.s = std::sqrt(g.s2);
    g.d = 5.656854 - 12.0 * g.s;  // R's literal for sqrt(32)
  }
  double t = ext_rng_simulateStandardNormal(generator);
  double x = g.s + 0.5 * t;
  double immediate = x * x;
  if (t >= 0.0) return scale * immediate;

  double u = uniform(generator);
  if (g.d * u <= t * t * t) return scale * immediate;

  if (a != g.lastShapeStep4) updateGammaStep4(g, a);
  if (x > 0.0) {
    double v = t / (g.s + g.s);
    if (std::log(1.0 - u) <= gammaQuotient(g, t, v)) return scale * immediate;
  }

  for (;;) {
    double e = standardExponential(generator);
    u = uniform(generator);
    u = u + u - 1.0;
    t = u < 0.0 ? g.b - g.si * e : g.b + g.si * e;
    if (t < -0.71874483771719) continue;
    double q = gammaQuotient(g, t, t / (g.s + g.s));
    if (q <= 0.0) continue;
    double w = std::expm1(q);
    if (g.c * std::fabs(u) <= w * std::exp(e - 0.5 * t * t)) break;
  }
  x = g.s + 0.5 * t;
  return scale * x * x;
}

// Robert's (1995) exponential rejection for a standard normal above a
// non-negative bound, with his optimal rate.
double normalAboveBoundByExponential(ext_rng_t* generator, double bound) {
  // Far out sqrt(bound^2 + 4) would overflow; there the rate is the bound
  // itself to double precision.
  double alpha = bound < 1e150 ? 0.5 * (bound + std::sqrt(bound * bound + 4.0)) : bound;
  for (;;) {
    double z = bound + ext_rng_simulateExponential(generator, 1.0 / alpha);
    double gap = z - alpha;
    if (uniform(generator) <= std::exp(-0.5 * gap * gap)) return z;
  }
}

// A uniform with 59 bits from two draws, as the inversion normal kind makes
// its probability: the first gives the top 27 bits, the second the rest.
inline double fineUniform(double first, double second) {
  constexpr double scale = 134217728.0;  // 2^27
  double u = (static_cast<int>(scale * first) + second) * 7.450580596923828e-09;
  return u < 1.0 ? u : 1.0 - 0x1p-53;
}

// A standard normal above a bound a by inversion: P(X > x) = Phi(-x) / Phi(-a)
// for x >= a, so X = -Phi^-1(u Phi(-a)). The lower tail of Phi^-1 is the
// accurate one, so the far side of any bound keeps its precision. Where
// u Phi(-a) leaves the normal range (a beyond about 37.5), beyond the range of
// Phi^-1, the draw is by rejection instead. A piece of at most
// truncatedPieceLength draws at a time: its uniforms, its probabilities, then
// their quantiles as one vector.
constexpr size_t truncatedPieceLength = 128;

void drawTruncatedPiece(ext_rng_t* generator, size_t length, const double* bound,
                        const double* tail, double* out) {
  double uniforms[2 * truncatedPieceLength], probabilities[truncatedPieceLength],
      quantiles[truncatedPieceLength];
  bool invertible[truncatedPieceLength];
  ext_rng_simulateContinuousUniforms(generator, 2 * length, uniforms);
  for (size_t i = 0; i < length; ++i) {
    const double p = fineUniform(uniforms[2 * i], uniforms[2 * i + 1]) * tail[i];
    invertible[i] = p >= DBL_MIN;
    probabilities[i] = invertible[i] ? p : 0.5;
  }
  wendle::standardNormalQuantiles(probabilities, quantiles, length);
  for (size_t i = 0; i < length; ++i) {
    const double x = invertible[i]
                         ? -quantiles[i]
                         : ext_rng_simulateLowerTruncatedStandardNormal(generator, bound[i]);
    // Rounding must not leave the region.
    out[i] = x < bound[i] ? bound[i] : x;
  }
}

int checkTruncatedArguments(ext_rng_t* generator, size_t n, const double* bounds,
                            const double* tails, const double* out) {
  if (generator == nullptr) return EXT_ERROR_NULL_HANDLE;
  if (n > 0 && (bounds == nullptr || tails == nullptr || out == nullptr))
    return EXT_ERROR_INVALID_ARGUMENT;
  return EXT_SUCCESS;
}

}  // namespace

extern "C" {

EXT_EXPORT int ext_rng_simulateLowerTruncatedStandardNormals(ext_rng_t* generator, size_t n,
                                                             const double* bounds, double* out) {
  const int status = checkTruncatedArguments(generator, n, bounds, bounds, out);
  if (status != EXT_SUCCESS) return status;
  double tails[truncatedPieceLength];
  for (size_t start = 0; start < n; start += truncatedPieceLength) {
    const size_t length = std::min(truncatedPieceLength, n - start);
    for (size_t i = 0; i < length; ++i)
      tails[i] = 0.5 * std::erfc(bounds[start + i] * 0.70710678118654752440);  // Phi(-a)
    drawTruncatedPiece(generator, length, bounds + start, tails, out + start);
  }
  return EXT_SUCCESS;
}

EXT_EXPORT int ext_rng_simulateLowerTruncatedStandardNormalsWithTails(
    ext_rng_t* generator, size_t n, const double* bounds, const double* tails, double* out) {
  const int status = checkTruncatedArguments(generator, n, bounds, tails, out);
  if (status != EXT_SUCCESS) return status;
  for (size_t start = 0; start < n; start += truncatedPieceLength) {
    const size_t length = std::min(truncatedPieceLength, n - start);
    drawTruncatedPiece(generator, length, bounds + start, tails + start, out + start);
  }
  return EXT_SUCCESS;
}

EXT_EXPORT double ext_rng_simulateExponential(ext_rng_t* generator, double scale) {
  if (generator == nullptr) return refuseNullGenerator(notANumber);
  if (!std::isfinite(scale) || scale <= 0.0) return scale == 0.0 ? 0.0 : notANumber;
  return scale * standardExponential(generator);
}

EXT_EXPORT double ext_rng_simulateGamma(ext_rng_t* generator, double shape, double scale) {
  if (generator == nullptr) return refuseNullGenerator(notANumber);
  if (!std::isfinite(shape) || !std::isfinite(scale) || shape < 0.0 || scale <= 0.0)
    return scale == 0.0 ? 0.0 : notANumber;
  if (shape == 0.0) return 0.0;
  if (shape < 1.0) return scale * gammaBelowOne(generator, shape);
  return gammaAtLeastOne(generator, shape, scale);
}

EXT_EXPORT uint32_t ext_rng_drawFromDiscreteDistribution(ext_rng_t* generator,
                                                         const double* probabilities, uint32_t n) {
  if (n == 0) return UINT32_MAX;
  if (generator == nullptr || probabilities == nullptr) return refuseNullGenerator(UINT32_MAX);
  double u = uniform(generator);
  double total = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    total += probabilities[i];
    if (u <= total) return i;
  }
  return UINT32_MAX;
}

EXT_EXPORT uint64_t ext_rng_simulateUnsignedIntegerUniformInRange(ext_rng_t* generator, uint64_t a,
                                                                  uint64_t b) {
  uint64_t lo = a < b ? a : b;
  uint64_t span = a < b ? b - a : a - b;
  if (generator == nullptr) return refuseNullGenerator(lo);
  // A span above 2^53 may round up when converted, but since u < 1 the
  // product still truncates to less than the exact span.
  uint64_t step = static_cast<uint64_t>(uniform(generator) * static_cast<double>(span));
  return lo + step;
}

EXT_EXPORT int64_t ext_rng_simulateIntegerUniformInRange(ext_rng_t* generator, int64_t a,
                                                         int64_t b) {
  // Offsets from the lower end are unsigned, so that ranges wider than
  // INT64_MAX keep their true width.
  uint64_t lo = static_cast<uint64_t>(b <= a ? b : a);
  uint64_t hi = static_cast<uint64_t>(b <= a ? a : b);
  if (generator == nullptr) return refuseNullGenerator(static_cast<int64_t>(lo));
  uint64_t step = ext_rng_simulateUnsignedIntegerUniformInRange(generator, 0, hi - lo);
  return static_cast<int64_t>(lo + step);
}

EXT_EXPORT double ext_rng_simulateLowerTruncatedStandardNormal(ext_rng_t* generator, double bound) {
  if (generator == nullptr) return refuseNullGenerator(notANumber);
  if (bound < 0.0) {
    for (;;) {
      double z = ext_rng_simulateStandardNormal(generator);
      if (z >= bound) return z;
    }
  }
  // Neither loop would end: the only value above +infinity is itself, and
  // nothing compares with NaN.
  if (std::isnan(bound) || std::isinf(bound)) return bound;
  return normalAboveBoundByExponential(generator, bound);
}

EXT_EXPORT double ext_rng_simulateLowerTruncatedNormalScale1(ext_rng_t* generator, double mean,
                                                             double bound) {
  return mean + ext_rng_simulateLowerTruncatedStandardNormal(generator, bound - mean);
}

EXT_EXPORT double ext_rng_simulateUpperTruncatedNormalScale1(ext_rng_t* generator, double mean,
                                                             double bound) {
  return mean - ext_rng_simulateLowerTruncatedStandardNormal(generator, mean - bound);
}

}  // extern "C"
