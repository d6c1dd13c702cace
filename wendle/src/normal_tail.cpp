#include "normal_tail.h"

#include <cstring>

// The vector erfc and log are looked up at run time rather than linked, so
// that the package builds and runs on every platform, with the scalar
// functions wherever the processor, the C library or the lookup says no.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__)
#include <dlfcn.h>
#include <immintrin.h>
#define WENDLE_VECTOR_MATH 1
#endif

namespace wendle {
namespace {

#ifdef WENDLE_VECTOR_MATH
// Each takes and returns its four lanes in one AVX register, so their type
// is spelled only inside the AVX2 path that calls them.
struct VectorMath {
  void* erfc = nullptr;
  void* log = nullptr;
};

VectorMath lookUpVectorMath() {
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return {};
  // Never closed: the functions serve the process from then on.
  void* library = dlopen("libmvec.so.1", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return {};
  VectorMath math{dlsym(library, "_ZGVdN4v_erfc"), dlsym(library, "_ZGVdN4v_log")};
  return math.erfc != nullptr && math.log != nullptr ? math : VectorMath{};
}

const VectorMath& vectorMath() {
  static const VectorMath math = lookUpVectorMath();
  return math;
}

// The quantile's rational functions on four lanes, two at a time: on SSE
// registers they are of the baseline's ABI, and inlined here they run as fast.
#define WENDLE_BY_HALVES(function, x) \
  _mm256_set_m128d(function(_mm256_extractf128_pd(x, 1)), function(_mm256_castpd256_pd128(x)))

__attribute__((target("avx2,fma"))) inline __m256d centralQuantiles(__m256d q) {
  return WENDLE_BY_HALVES(centralNormalQuantile, q);
}
__attribute__((target("avx2,fma"))) inline __m256d nearTailQuantiles(__m256d r) {
  return WENDLE_BY_HALVES(nearTailNormalQuantile, r);
}
__attribute__((target("avx2,fma"))) inline __m256d farTailQuantiles(__m256d r) {
  return WENDLE_BY_HALVES(farTailNormalQuantile, r);
}
#undef WENDLE_BY_HALVES

// invertUpperTail on four lanes, branch-free but for the tails' quantile,
// which only groups with a lane in a tail compute.
__attribute__((target("avx2,fma"))) __m256d invertFour(const VectorMath& math, __m256d bound,
                                                       __m256d u) {
  const auto erfc4 = reinterpret_cast<__m256d (*)(__m256d)>(math.erfc);
  const auto log4 = reinterpret_cast<__m256d (*)(__m256d)>(math.log);
  const __m256d p = u * (0.5 * erfc4(bound * 0.70710678118654752440));
  const __m256d q = p - 0.5;
  const __m256d zero = _mm256_setzero_pd();
  const __m256d size = _mm256_max_pd(q, zero - q);
  const __m256d inTail = _mm256_cmp_pd(size, _mm256_set1_pd(.425), _CMP_GT_OQ);
  __m256d quantile = centralQuantiles(q);
  if (_mm256_movemask_pd(inTail) != 0) {
    const __m256d above = _mm256_cmp_pd(q, zero, _CMP_GT_OQ);
    const __m256d r = _mm256_sqrt_pd(zero - log4(_mm256_blendv_pd(p, 1.0 - p, above)));
    __m256d tail = nearTailQuantiles(r);
    const __m256d far = _mm256_and_pd(inTail, _mm256_cmp_pd(r, _mm256_set1_pd(5.), _CMP_GT_OQ));
    if (_mm256_movemask_pd(far) != 0) tail = _mm256_blendv_pd(tail, farTailQuantiles(r), far);
    tail = _mm256_blendv_pd(zero - tail, tail, above);
    quantile = _mm256_blendv_pd(quantile, tail, inTail);
  }
  const __m256d draw = _mm256_max_pd(zero - quantile, bound);
  const __m256d invertible = _mm256_cmp_pd(p, _mm256_set1_pd(DBL_MIN), _CMP_GE_OQ);
  return _mm256_blendv_pd(_mm256_set1_pd(std::numeric_limits<double>::quiet_NaN()), draw,
                          invertible);
}

__attribute__((target("avx2,fma"))) void vectorInversion(const VectorMath& math,
                                                         const double* bounds,
                                                         const double* uniforms, double* out,
                                                         std::size_t n) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4)
    _mm256_storeu_pd(out + i,
                     invertFour(math, _mm256_loadu_pd(bounds + i), _mm256_loadu_pd(uniforms + i)));
  if (i == n) return;
  // The last few padded to four lanes, so that every draw sees the same
  // functions.
  double bound[4] = {0.0, 0.0, 0.0, 0.0}, u[4] = {0.5, 0.5, 0.5, 0.5}, draw[4];
  std::memcpy(bound, bounds + i, (n - i) * sizeof(double));
  std::memcpy(u, uniforms + i, (n - i) * sizeof(double));
  _mm256_storeu_pd(draw, invertFour(math, _mm256_loadu_pd(bound), _mm256_loadu_pd(u)));
  std::memcpy(out + i, draw, (n - i) * sizeof(double));
}
#endif

}  // namespace

void invertUpperTails(const double* bounds, const double* uniforms, double* out, std::size_t n) {
#ifdef WENDLE_VECTOR_MATH
  const VectorMath& math = vectorMath();
  if (math.erfc != nullptr) return vectorInversion(math, bounds, uniforms, out, n);
#endif
  for (std::size_t i = 0; i < n; ++i) out[i] = invertUpperTail(bounds[i], uniforms[i]);
}

}  // namespace wendle
