#include "normal_tail.h"

#include <cmath>

// The vector erfc is looked up at run time rather than linked, so that the
// package builds and runs on every platform, with the scalar function wherever
// the processor, the C library or the lookup says no.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__)
#include <dlfcn.h>
#include <immintrin.h>
#define WENDLE_VECTOR_ERFC 1
#endif

namespace wendle {
namespace {

constexpr double sqrtHalf = 0.70710678118654752440;

#ifdef WENDLE_VECTOR_ERFC
// Takes and returns its four lanes in one AVX register, so its type is
// spelled only inside the AVX2 path that calls it.
void* lookUpVectorErfc() {
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return nullptr;
  // Never closed: the function serves the process from then on.
  void* library = dlopen("libmvec.so.1", RTLD_NOW | RTLD_LOCAL);
  return library != nullptr ? dlsym(library, "_ZGVdN4v_erfc") : nullptr;
}

void* vectorErfc() {
  static void* const function = lookUpVectorErfc();
  return function;
}

__attribute__((target("avx2,fma"))) void vectorTails(void* function, const double* bounds,
                                                     double* out, std::size_t n) {
  const auto erfc4 = reinterpret_cast<__m256d (*)(__m256d)>(function);
  const __m256d factor = _mm256_set1_pd(sqrtHalf);
  const __m256d half = _mm256_set1_pd(0.5);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d x = _mm256_mul_pd(_mm256_loadu_pd(bounds + i), factor);
    _mm256_storeu_pd(out + i, _mm256_mul_pd(half, erfc4(x)));
  }
  // The last few one at a time: a padded lane would be work for nothing.
  for (; i < n; ++i) out[i] = 0.5 * std::erfc(bounds[i] * sqrtHalf);
}
#endif

}  // namespace

void upperNormalTails(const double* bounds, double* out, std::size_t n) {
#ifdef WENDLE_VECTOR_ERFC
  if (void* function = vectorErfc()) return vectorTails(function, bounds, out, n);
#endif
  for (std::size_t i = 0; i < n; ++i) out[i] = 0.5 * std::erfc(bounds[i] * sqrtHalf);
}

}  // namespace wendle
