#ifndef PELORIN_GLM_VECTOR_MATH_H
#define PELORIN_GLM_VECTOR_MATH_H

#include <cstddef>

namespace glm {

// The standard normal distribution function and density, the logarithm and
// the logistic function over whole vectors, four elements at a time by
// glibc's vector functions where the processor and the C library have them
// (within three units in the last place of the scalar functions; erfc and exp
// eight at a time with AVX-512, to the same values), one at a time by the
// scalar ones elsewhere. out may be x itself. Safe on any thread.

// out[i] = 0.5 * erfc(-x[i] / sqrt(2)), within 2.3e-16 of R's pnorm(x[i])
// (relatively within 2e-13 far in the lower tail).
void normalDistributions(const double* x, std::size_t n, double* out);

// out[i] = exp(-x[i]^2 / 2) / sqrt(2 pi), as R's dnorm(x[i]) for finite x.
void normalDensities(const double* x, std::size_t n, double* out);

// out[i] = log(x[i]), infinities and NaN included.
void logarithms(const double* x, std::size_t n, double* out);

// out[i] = log(factor * numerators[i] / denominators[i]), in one pass; out
// may be either input.
void logarithmsOfRatios(double factor, const double* numerators, const double* denominators,
                        std::size_t n, double* out);

// out[i] = 1 / (1 + exp(-x[i])), the logistic function: 0 and 1 at the
// infinities, never 0 / 0.
void logistics(const double* x, std::size_t n, double* out);

}  // namespace glm

#endif
