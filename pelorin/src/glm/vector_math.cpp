#include "glm/vector_math.h"

#include <cmath>

// glibc 2.35 and later export four-lane AVX2 variants of erfc, exp and log
// in libmvec. They are looked up once at run time rather than linked, so that
// the library builds and runs on every platform, with the scalar functions
// wherever the processor, the C library or the lookup says no.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__)
#include <dlfcn.h>
#include <immintrin.h>
#define PELORIN_GLM_VECTOR_MATH 1
#endif

namespace glm {
namespace {

constexpr double minusSqrtHalf = -0.70710678118654752440;
constexpr double inverseSqrtTwoPi = 0.398942280401432677940;

double normalDistribution(double x) {
  return 0.5 * std::erfc(x * minusSqrtHalf);
}
double normalDensity(double x) {
  return inverseSqrtTwoPi * std::exp(-0.5 * x * x);
}

void scalarDistributions(const double* x, std::size_t n, double* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = normalDistribution(x[i]);
}

void scalarDensities(const double* x, std::size_t n, double* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = normalDensity(x[i]);
}

void scalarLogarithms(const double* x, std::size_t n, double* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = std::log(x[i]);
}

void scalarLogarithmsOfRatios(double factor, const double* numerators, const double* denominators,
                              std::size_t n, double* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = std::log(factor * numerators[i] / denominators[i]);
}

void scalarLogistics(const double* x, std::size_t n, double* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = 1.0 / (1.0 + std::exp(-x[i]));
}

#ifdef PELORIN_GLM_VECTOR_MATH
// The functions take and return their four lanes in one AVX register, so
// their type is spelled only inside the AVX2 paths that call them.
typedef void* VectorFunction;

// With AVX-512, erfc and exp also in eight lanes: glibc's eight-lane variants
// give the four-lane ones' values to the bit (over millions of arguments
// tried), so that the results do not depend on which the processor has. Its
// eight-lane logarithm does not, and the logarithm stays at four lanes.
struct VectorFunctions {
  VectorFunction erfc = nullptr;
  VectorFunction exp = nullptr;
  VectorFunction log = nullptr;
  VectorFunction erfcWide = nullptr;
  VectorFunction expWide = nullptr;
};

VectorFunctions lookUpVectorFunctions() {
  VectorFunctions found;
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return found;
  // Never closed: the functions serve the process from then on.
  void* library = dlopen("libmvec.so.1", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return found;
  VectorFunction erfc = dlsym(library, "_ZGVdN4v_erfc");
  VectorFunction exp = dlsym(library, "_ZGVdN4v_exp");
  VectorFunction log = dlsym(library, "_ZGVdN4v_log");
  if (erfc == nullptr || exp == nullptr || log == nullptr) return found;
  found = {erfc, exp, log};
  if (!__builtin_cpu_supports("avx512f")) return found;
  VectorFunction erfcWide = dlsym(library, "_ZGVeN8v_erfc");
  VectorFunction expWide = dlsym(library, "_ZGVeN8v_exp");
  if (erfcWide != nullptr && expWide != nullptr) {
    found.erfcWide = erfcWide;
    found.expWide = expWide;
  }
  return found;
}

const VectorFunctions& vectorFunctions() {
  static const VectorFunctions functions = lookUpVectorFunctions();
  return functions;
}

// What a lane's value becomes: scale * f(factor * v), the same of v * v, or
// 1 / (1 + f(-v)) for the logistic of v by f = exp.
enum class Form { plain, squared, logistic };

template <Form form>
__attribute__((target("avx2,fma"), always_inline)) inline __m256d applyToLanes(
    __m256d (*f)(__m256d), __m256d factor, __m256d scale, __m256d v) {
  if (form == Form::logistic) {
    const __m256d one = _mm256_set1_pd(1.0);
    return _mm256_div_pd(one, _mm256_add_pd(one, f(_mm256_sub_pd(_mm256_setzero_pd(), v))));
  }
  return _mm256_mul_pd(scale,
                       f(_mm256_mul_pd(form == Form::squared ? _mm256_mul_pd(v, v) : v, factor)));
}

// out = the form of f elementwise, four elements at a time; the last ones
// padded with zeros.
template <Form form>
__attribute__((target("avx2,fma"))) void applyVector(VectorFunction function, double factor,
                                                     double scale, const double* x, std::size_t n,
                                                     double* out) {
  const auto f = reinterpret_cast<__m256d (*)(__m256d)>(function);
  const __m256d factors = _mm256_set1_pd(factor);
  const __m256d scales = _mm256_set1_pd(scale);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    _mm256_storeu_pd(out + i, applyToLanes<form>(f, factors, scales, _mm256_loadu_pd(x + i)));
  }
  if (i == n) return;
  double last[4] = {0.0, 0.0, 0.0, 0.0};
  for (std::size_t k = 0; i + k < n; ++k) last[k] = x[i + k];
  _mm256_storeu_pd(last, applyToLanes<form>(f, factors, scales, _mm256_loadu_pd(last)));
  for (std::size_t k = 0; i + k < n; ++k) out[i + k] = last[k];
}

// applyToLanes in eight lanes.
template <Form form>
__attribute__((target("avx512f"), always_inline)) inline __m512d applyToWideLanes(
    __m512d (*f)(__m512d), __m512d factor, __m512d scale, __m512d v) {
  if (form == Form::logistic) {
    const __m512d one = _mm512_set1_pd(1.0);
    return _mm512_div_pd(one, _mm512_add_pd(one, f(_mm512_sub_pd(_mm512_setzero_pd(), v))));
  }
  return _mm512_mul_pd(scale,
                       f(_mm512_mul_pd(form == Form::squared ? _mm512_mul_pd(v, v) : v, factor)));
}

// applyVector over the whole octets of elements by an eight-lane f; returns
// how many elements it did.
template <Form form>
__attribute__((target("avx512f"))) std::size_t applyWideVector(VectorFunction function,
                                                               double factor, double scale,
                                                               const double* x, std::size_t n,
                                                               double* out) {
  const auto f = reinterpret_cast<__m512d (*)(__m512d)>(function);
  const __m512d factors = _mm512_set1_pd(factor);
  const __m512d scales = _mm512_set1_pd(scale);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm512_storeu_pd(out + i, applyToWideLanes<form>(f, factors, scales, _mm512_loadu_pd(x + i)));
  }
  return i;
}

// applyVector, by eight lanes as far as they go where wide is not null.
template <Form form>
void applyVectorFunction(VectorFunction function, VectorFunction wide, double factor, double scale,
                         const double* x, std::size_t n, double* out) {
  const std::size_t done =
      wide != nullptr ? applyWideVector<form>(wide, factor, scale, x, n, out) : 0;
  applyVector<form>(function, factor, scale, x + done, n - done, out + done);
}

// log(factor * top / bottom) in four lanes.
__attribute__((target("avx2,fma"), always_inline)) inline __m256d logRatioLanes(
    __m256d (*log)(__m256d), __m256d factor, const double* top, const double* bottom) {
  return log(_mm256_div_pd(_mm256_mul_pd(factor, _mm256_loadu_pd(top)), _mm256_loadu_pd(bottom)));
}

// out = log(factor * numerators / denominators) elementwise, four at a time,
// the last ones padded with ones.
__attribute__((target("avx2,fma"))) void logarithmsOfRatiosVector(VectorFunction function,
                                                                  double factor,
                                                                  const double* numerators,
                                                                  const double* denominators,
                                                                  std::size_t n, double* out) {
  const auto log = reinterpret_cast<__m256d (*)(__m256d)>(function);
  const __m256d factors = _mm256_set1_pd(factor);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    _mm256_storeu_pd(out + i, logRatioLanes(log, factors, numerators + i, denominators + i));
  }
  if (i == n) return;
  double top[4] = {1.0, 1.0, 1.0, 1.0}, bottom[4] = {1.0, 1.0, 1.0, 1.0}, last[4];
  for (std::size_t k = 0; i + k < n; ++k) {
    top[k] = numerators[i + k];
    bottom[k] = denominators[i + k];
  }
  _mm256_storeu_pd(last, logRatioLanes(log, factors, top, bottom));
  for (std::size_t k = 0; i + k < n; ++k) out[i + k] = last[k];
}
#endif

}  // namespace

void normalDistributions(const double* x, std::size_t n, double* out) {
#ifdef PELORIN_GLM_VECTOR_MATH
  const VectorFunctions& functions = vectorFunctions();
  if (functions.erfc != nullptr) {
    return applyVectorFunction<Form::plain>(functions.erfc, functions.erfcWide, minusSqrtHalf, 0.5,
                                            x, n, out);
  }
#endif
  scalarDistributions(x, n, out);
}

void normalDensities(const double* x, std::size_t n, double* out) {
#ifdef PELORIN_GLM_VECTOR_MATH
  const VectorFunctions& functions = vectorFunctions();
  if (functions.exp != nullptr) {
    return applyVectorFunction<Form::squared>(functions.exp, functions.expWide, -0.5,
                                              inverseSqrtTwoPi, x, n, out);
  }
#endif
  scalarDensities(x, n, out);
}

void logarithms(const double* x, std::size_t n, double* out) {
#ifdef PELORIN_GLM_VECTOR_MATH
  if (const VectorFunction log = vectorFunctions().log) {
    return applyVector<Form::plain>(log, 1.0, 1.0, x, n, out);
  }
#endif
  scalarLogarithms(x, n, out);
}

void logarithmsOfRatios(double factor, const double* numerators, const double* denominators,
                        std::size_t n, double* out) {
#ifdef PELORIN_GLM_VECTOR_MATH
  if (const VectorFunction log = vectorFunctions().log) {
    return logarithmsOfRatiosVector(log, factor, numerators, denominators, n, out);
  }
#endif
  scalarLogarithmsOfRatios(factor, numerators, denominators, n, out);
}

void logistics(const double* x, std::size_t n, double* out) {
#ifdef PELORIN_GLM_VECTOR_MATH
  const VectorFunctions& functions = vectorFunctions();
  if (functions.exp != nullptr) {
    return applyVectorFunction<Form::logistic>(functions.exp, functions.expWide, 1.0, 1.0, x, n,
                                               out);
  }
#endif
  scalarLogistics(x, n, out);
}

}  // namespace glm
