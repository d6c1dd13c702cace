#ifndef WENDLE_NORMAL_QUANTILE_H
#define WENDLE_NORMAL_QUANTILE_H

// The standard normal quantile function by Wichura's algorithm AS 241
// (PPND16, Applied Statistics 37, 1988), as R's qnorm() computes it, within a
// few units in the last place of R's values; inline, and over whole pieces of
// a vector, for the probit latent draws, which invert one probability for
// every observation and iteration. Header-only, so that pelorin's draws use
// the same function; it needs nothing but the C++ library.

#include <cmath>
#include <cstddef>
#include <limits>

namespace wendle {

// Wichura's rational functions: a numerator and a denominator of degree 7,
// their coefficients from the highest power down.
struct QuantileRational {
  double numerator[8];
  double denominator[8];
};

// For |p - 0.5| <= 0.425, in r = 0.180625 - (p - 0.5)^2; then the tails', in
// r = sqrt(-log(min(p, 1 - p))) less 1.6 for r <= 5, less 5 beyond.
constexpr QuantileRational centralQuantileRational = {
    {2509.0809287301226727, 33430.575583588128105, 67265.770927008700853, 45921.953931549871457,
     13731.693765509461125, 1971.5909503065514427, 133.14166789178437745, 3.387132872796366608},
    {5226.495278852545925, 28729.085735721942674, 39307.89580009271061, 21213.794301586595867,
     5394.1960214247511077, 687.1870074920579083, 42.313330701600911252, 1.}};
constexpr QuantileRational nearTailQuantileRational = {
    {7.7454501427834140764e-4, .0227238449892691845833, .24178072517745061177,
     1.27045825245236838258, 3.64784832476320460504, 5.7694972214606914055, 4.6303378461565452959,
     1.42343711074968357734},
    {1.05075007164441684324e-9, 5.475938084995344946e-4, .0151986665636164571966,
     .14810397642748007459, .68976733498510000455, 1.6763848301838038494, 2.05319162663775882187,
     1.}};
constexpr QuantileRational farTailQuantileRational = {
    {2.01033439929228813265e-7, 2.71155556874348757815e-5, .0012426609473880784386,
     .026532189526576123093, .29656057182850489123, 1.7848265399172913358, 5.4637849111641143699,
     6.6579046435011037772},
    {2.04426310338993978564e-15, 1.4215117583164458887e-7, 1.8463183175100546818e-5,
     7.868691311456132591e-4, .0148753612908506148525, .13692988092273580531, .59983220655588793769,
     1.}};

// scale times the rational function at r, by Horner's rule. Value is a
// double or a vector of them (GCC's and Clang's vector extension), whose
// elements see the same operations in the same order as a double does.
template <typename Value>
inline Value evaluateQuantileRational(const QuantileRational& f, Value r, Value scale) {
  Value numerator = r * f.numerator[0] + f.numerator[1];
  Value denominator = r * f.denominator[0] + f.denominator[1];
  for (int k = 2; k < 8; ++k) {
    numerator = numerator * r + f.numerator[k];
    denominator = denominator * r + f.denominator[k];
  }
  return scale * numerator / denominator;
}

// The central quantile at q = p - 0.5, for |q| <= 0.425.
template <typename Value>
inline Value centralNormalQuantile(Value q) {
  return evaluateQuantileRational(centralQuantileRational, .180625 - q * q, q);
}

// The tails, q = p - 0.5 beyond +-0.425, for 0 < p < 1.
inline double tailNormalQuantile(double p, double q) {
  const double r = std::sqrt(-std::log(q > 0 ? 1.0 - p : p));
  const double value = r <= 5. ? evaluateQuantileRational(nearTailQuantileRational, r - 1.6, 1.0)
                               : evaluateQuantileRational(farTailQuantileRational, r - 5., 1.0);
  return q < 0.0 ? -value : value;
}

// qnorm(p): -Inf at 0, Inf at 1, NaN outside [0, 1] and for NaN.
inline double standardNormalQuantile(double p) {
  if (!(p > 0.0 && p < 1.0)) {
    if (p == 0.0) return -std::numeric_limits<double>::infinity();
    if (p == 1.0) return std::numeric_limits<double>::infinity();
    return std::numeric_limits<double>::quiet_NaN();
  }
  const double q = p - 0.5;
  return std::fabs(q) <= .425 ? centralNormalQuantile(q) : tailNormalQuantile(p, q);
}

// out[i] = qnorm(p[i]) for probabilities strictly inside (0, 1): the central
// function for all, two at a time, then the tails over it. out may be p.
inline void standardNormalQuantiles(const double* p, double* out, std::size_t n) {
  typedef double Pair __attribute__((vector_size(2 * sizeof(double))));
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const Pair q = {p[i] - 0.5, p[i + 1] - 0.5};
    const Pair central = centralNormalQuantile(q);
    for (std::size_t j = 0; j < 2; ++j)
      out[i + j] = std::fabs(q[j]) <= .425 ? central[j] : tailNormalQuantile(p[i + j], q[j]);
  }
  if (i < n) out[i] = standardNormalQuantile(p[i]);
}

}  // namespace wendle

#endif
