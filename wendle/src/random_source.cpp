#include "random_source.h"

#include <algorithm>
#include <cmath>

#include "normal_tail.h"

namespace wendle {

namespace {
// sqrt(b^2 + 4) is b to double precision long before b^2 overflows (at 1.34e154).
constexpr double farBound = 1e150;
}  // namespace

double RandomSource::gamma(double shape) {
  if (shape < 1.0) {
    // Boost a shape below one: Gamma(a) = Gamma(a + 1) U^(1 / a).
    double boost = std::pow(uniform(), 1.0 / shape);
    return gamma(shape + 1.0) * boost;
  }
  const double d = shape - 1.0 / 3.0;
  const double c = 1.0 / std::sqrt(9.0 * d);
  for (;;) {
    double x, v;
    do {
      x = normal();
      v = 1.0 + c * x;
    } while (v <= 0.0);
    v = v * v * v;
    double u = uniform();
    if (u < 1.0 - 0.0331 * x * x * x * x) return d * v;
    if (std::log(u) < 0.5 * x * x + d * (1.0 - v + std::log(v))) return d * v;
  }
}

void RandomSource::uniforms(double* out, std::size_t n) {
  if (uniformFill_.fill != nullptr) return uniformFill_.fill(uniformFill_.state, out, n);
  for (std::size_t i = 0; i < n; ++i) out[i] = uniform();
}

double RandomSource::normalAbove(double lowerBound) {
  const double first = uniform();
  const double draw = invertUpperTail(lowerBound, first, uniform());
  return std::isnan(draw) ? normalAboveByRejection(lowerBound) : draw;
}

void RandomSource::normalsAbove(const double* bounds, double* out, std::size_t n) {
  constexpr std::size_t pieceLength = 128;
  double pairs[2 * pieceLength];
  for (std::size_t start = 0; start < n; start += pieceLength) {
    const std::size_t length = std::min(pieceLength, n - start);
    uniforms(pairs, 2 * length);
    if (invertUpperTails(bounds + start, pairs, out + start, length) == 0) continue;
    for (std::size_t i = start; i < start + length; ++i)
      if (std::isnan(out[i])) out[i] = normalAboveByRejection(bounds[i]);
  }
}

double RandomSource::normalAboveByRejection(double lowerBound) {
  if (lowerBound <= 0.0) {
    // At least half of all normal draws qualify.
    for (;;) {
      double x = normal();
      if (x > lowerBound) return x;
    }
  }
  // Neither loop would end: nothing exceeds +infinity, nothing compares
  // with NaN. Both come back as they are.
  if (!std::isfinite(lowerBound)) return lowerBound;
  // Exponential proposal with the optimal rate (Robert, 1995). Far out the
  // square would overflow; there the rate is the bound to double precision.
  const double rate = lowerBound < farBound
                          ? 0.5 * (lowerBound + std::sqrt(lowerBound * lowerBound + 4.0))
                          : lowerBound;
  for (;;) {
    double z = lowerBound - std::log(uniform()) / rate;
    double d = z - rate;
    if (uniform() <= std::exp(-0.5 * d * d)) return z;
  }
}

namespace {

// log Gamma(x) for x > 0 by Lanczos' approximation (g = 7, nine terms; about
// 15 significant digits). std::lgamma would do, but it writes the global
// signgam, and fits on several threads must not share state.
double logGamma(double x) {
  static constexpr double pi = 3.14159265358979323846;
  if (x < 0.5) return std::log(pi / std::sin(pi * x)) - logGamma(1.0 - x);
  static constexpr double coefficients[] = {
      0.99999999999980993,  676.5203681218851,     -1259.1392167224028,
      771.32342877765313,   -176.61502916214059,   12.507343278686905,
      -0.13857109526572012, 9.9843695780195716e-6, 1.5056327351493116e-7};
  x -= 1.0;
  double sum = coefficients[0];
  for (int i = 1; i < 9; ++i) sum += coefficients[i] / (x + i);
  const double t = x + 7.5;
  return 0.5 * std::log(2.0 * pi) + (x + 0.5) * std::log(t) - t + std::log(sum);
}

// Regularized lower incomplete gamma function P(a, x).
double lowerRegularizedGamma(double a, double x) {
  if (x <= 0.0) return 0.0;
  const double logPrefix = a * std::log(x) - x - logGamma(a);
  if (x < a + 1.0) {
    double term = 1.0 / a, sum = term;
    for (int n = 1; n < 10000; ++n) {
      term *= x / (a + n);
      sum += term;
      if (std::fabs(term) < std::fabs(sum) * 1e-16) break;
    }
    return std::exp(logPrefix) * sum;
  }
  // Continued fraction for the upper tail (modified Lentz).
  const double tiny = 1e-300;
  double b = x + 1.0 - a, c = 1.0 / tiny, d = 1.0 / b, h = d;
  for (int n = 1; n < 10000; ++n) {
    double an = -n * (n - a);
    b += 2.0;
    d = an * d + b;
    if (std::fabs(d) < tiny) d = tiny;
    c = b + an / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1.0 / d;
    double delta = d * c;
    h *= delta;
    if (std::fabs(delta - 1.0) < 1e-16) break;
  }
  return 1.0 - std::exp(logPrefix) * h;
}

}  // namespace

double chiSquaredQuantile(double q, double degreesOfFreedom) {
  if (!(q > 0.0 && q < 1.0 && degreesOfFreedom > 0.0 && std::isfinite(degreesOfFreedom)))
    return std::nan("");
  const double a = 0.5 * degreesOfFreedom;
  // Bisection on the distribution function: monotone and safe for every df.
  double low = 0.0, high = degreesOfFreedom + 10.0 * std::sqrt(2.0 * degreesOfFreedom) + 10.0;
  while (lowerRegularizedGamma(a, 0.5 * high) < q) high *= 2.0;
  for (int i = 0; i < 200 && high - low > 1e-14 * high; ++i) {
    double mid = 0.5 * (low + high);
    if (lowerRegularizedGamma(a, 0.5 * mid) < q)
      low = mid;
    else
      high = mid;
  }
  return 0.5 * (low + high);
}

}  // namespace wendle
