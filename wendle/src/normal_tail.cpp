#include "normal_tail.h"

#include <algorithm>
#include <cstdint>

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
// is spelled only inside the AVX2 path that calls them. With AVX-512, erfc
// also in eight lanes: glibc's eight-lane erfc gives the four-lane one's
// values to the bit (over millions of arguments tried, the tails too), so
// the draws do not depend on which the processor has.
struct VectorMath {
  void* erfc = nullptr;
  void* log = nullptr;
  void* erfcWide = nullptr;
};

VectorMath lookUpVectorMath() {
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return {};
  // Never closed: the functions serve the process from then on.
  void* library = dlopen("libmvec.so.1", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return {};
  VectorMath math{dlsym(library, "_ZGVdN4v_erfc"), dlsym(library, "_ZGVdN4v_log")};
  if (math.erfc == nullptr || math.log == nullptr) return {};
  if (__builtin_cpu_supports("avx512f")) math.erfcWide = dlsym(library, "_ZGVeN8v_erfc");
  return math;
}

const VectorMath& vectorMath() {
  static const VectorMath math = lookUpVectorMath();
  return math;
}

// evaluateQuantileRational on four lanes: the same operations, in AVX
// registers, which a template of the header could take only at the cost of
// GCC's warnings about the ABI its copies out of line would have.
__attribute__((target("avx2,fma"))) inline __m256d evaluateFour(const QuantileRational& f,
                                                                __m256d r, __m256d scale) {
  __m256d numerator = r * f.numerator[0] + f.numerator[1];
  __m256d denominator = r * f.denominator[0] + f.denominator[1];
  for (int k = 2; k < 8; ++k) {
    numerator = numerator * r + f.numerator[k];
    denominator = denominator * r + f.denominator[k];
  }
  return scale * numerator / denominator;
}

// fineUniform of four pairs of uniforms, the first of each pair at 2 i.
__attribute__((target("avx2,fma"))) inline __m256d fineUniforms(const double* pairs) {
  const __m256d low = _mm256_loadu_pd(pairs), high = _mm256_loadu_pd(pairs + 4);
  // Both in the lanes' order 0, 2, 1, 3 of the pairs, which the permutation undoes.
  const __m256d first = _mm256_permute4x64_pd(_mm256_unpacklo_pd(low, high), 0xD8);
  const __m256d second = _mm256_permute4x64_pd(_mm256_unpackhi_pd(low, high), 0xD8);
  constexpr double big = 134217728.0;  // 2^27
  const __m256d u =
      (_mm256_round_pd(big * first, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC) + second) * (1.0 / big);
  return _mm256_min_pd(u, _mm256_set1_pd(1.0 - 0x1p-53));
}

// The inversion's probabilities of a piece: p[i] = fineUniform of the
// pair at 2 i times Phi(-bounds[i]), four lanes at a time, or eight where
// the eight-lane erfc is there; length a multiple of eight.
__attribute__((target("avx2,fma"))) void tailProbabilities(const VectorMath& math,
                                                           const double* bounds,
                                                           const double* uniforms, double* p,
                                                           std::size_t length) {
  const auto erfc4 = reinterpret_cast<__m256d (*)(__m256d)>(math.erfc);
  for (std::size_t i = 0; i < length; i += 4) {
    const __m256d tail = 0.5 * erfc4(_mm256_loadu_pd(bounds + i) * 0.70710678118654752440);
    _mm256_store_pd(p + i, fineUniforms(uniforms + 2 * i) * tail);
  }
}

__attribute__((target("avx512f,avx2,fma"))) void tailProbabilitiesWide(const VectorMath& math,
                                                                       const double* bounds,
                                                                       const double* uniforms,
                                                                       double* p,
                                                                       std::size_t length) {
  const auto erfc8 = reinterpret_cast<__m512d (*)(__m512d)>(math.erfcWide);
  for (std::size_t i = 0; i < length; i += 8) {
    const __m512d tail = 0.5 * erfc8(_mm512_loadu_pd(bounds + i) * 0.70710678118654752440);
    const __m512d u = _mm512_insertf64x4(_mm512_castpd256_pd512(fineUniforms(uniforms + 2 * i)),
                                         fineUniforms(uniforms + 2 * i + 8), 1);
    _mm512_store_pd(p + i, u * tail);
  }
}

// invertUpperTail over a piece of at most pieceLength lanes, a multiple of
// eight, in passes whose lanes are independent: the probabilities, the central
// quantile for all with the lanes in a tail listed, then those lanes' tail
// quantile four at a time. Returns how many are NaN: those inversion cannot
// reach.
constexpr std::size_t pieceLength = 64;

__attribute__((target("avx2,fma"))) std::size_t invertPiece(const VectorMath& math,
                                                            const double* bounds,
                                                            const double* uniforms, double* out,
                                                            std::size_t length) {
  const auto log4 = reinterpret_cast<__m256d (*)(__m256d)>(math.log);
  const __m256d zero = _mm256_setzero_pd();
  alignas(64) double p[pieceLength];
  if (math.erfcWide != nullptr)
    tailProbabilitiesWide(math, bounds, uniforms, p, length);
  else
    tailProbabilities(math, bounds, uniforms, p, length);
  double tailProbabilities[pieceLength + 3];
  std::uint32_t tailLanes[pieceLength];
  std::size_t numTails = 0, numUninvertible = 0;
  const __m256d uninvertibleDraw = _mm256_set1_pd(std::numeric_limits<double>::quiet_NaN());
  for (std::size_t i = 0; i < length; i += 4) {
    const __m256d probability = _mm256_load_pd(p + i);
    const __m256d invertible = _mm256_cmp_pd(probability, _mm256_set1_pd(DBL_MIN), _CMP_GE_OQ);
    const __m256d q = probability - 0.5;
    const __m256d quantile = evaluateFour(centralQuantileRational, .180625 - q * q, q);
    const __m256d draw = _mm256_max_pd(zero - quantile, _mm256_loadu_pd(bounds + i));
    _mm256_storeu_pd(out + i, _mm256_blendv_pd(uninvertibleDraw, draw, invertible));
    numUninvertible += 4 - __builtin_popcount(_mm256_movemask_pd(invertible));
    const __m256d large =
        _mm256_cmp_pd(_mm256_max_pd(q, zero - q), _mm256_set1_pd(.425), _CMP_GT_OQ);
    const int inTail = _mm256_movemask_pd(_mm256_and_pd(large, invertible));
    for (std::uint32_t lane = 0; lane < 4; ++lane) {
      tailLanes[numTails] = static_cast<std::uint32_t>(i) + lane;
      tailProbabilities[numTails] = p[i + lane];
      numTails += (inTail >> lane) & 1;
    }
  }
  // The last group of tails padded with a probability of the near tail.
  for (std::size_t k = numTails; k % 4 != 0; ++k) tailProbabilities[k] = 0.01;
  const __m256d one = _mm256_set1_pd(1.0);
  for (std::size_t k = 0; k < numTails; k += 4) {
    const __m256d probability = _mm256_loadu_pd(tailProbabilities + k);
    const __m256d above = _mm256_cmp_pd(probability, _mm256_set1_pd(0.5), _CMP_GT_OQ);
    const __m256d r =
        _mm256_sqrt_pd(zero - log4(_mm256_blendv_pd(probability, one - probability, above)));
    __m256d quantile = evaluateFour(nearTailQuantileRational, r - 1.6, one);
    const __m256d far = _mm256_cmp_pd(r, _mm256_set1_pd(5.), _CMP_GT_OQ);
    if (_mm256_movemask_pd(far) != 0)
      quantile =
          _mm256_blendv_pd(quantile, evaluateFour(farTailQuantileRational, r - 5., one), far);
    alignas(32) double draws[4];
    _mm256_store_pd(draws, _mm256_blendv_pd(quantile, zero - quantile, above));
    for (std::size_t lane = 0; lane < 4 && k + lane < numTails; ++lane) {
      const std::uint32_t at = tailLanes[k + lane];
      out[at] = draws[lane] < bounds[at] ? bounds[at] : draws[lane];
    }
  }
  return numUninvertible;
}

__attribute__((target("avx2,fma"))) std::size_t vectorInversion(const VectorMath& math,
                                                                const double* bounds,
                                                                const double* uniforms, double* out,
                                                                std::size_t n) {
  std::size_t numUninvertible = 0;
  const std::size_t whole = n / pieceLength * pieceLength;
  for (std::size_t start = 0; start < whole; start += pieceLength)
    numUninvertible +=
        invertPiece(math, bounds + start, uniforms + 2 * start, out + start, pieceLength);
  if (whole == n) return numUninvertible;
  // The rest padded to eight lanes, so that every draw sees the same functions.
  const std::size_t length = n - whole, padded = (length + 7) / 8 * 8;
  double restBounds[pieceLength] = {}, restUniforms[2 * pieceLength], rest[pieceLength];
  std::fill(restUniforms, restUniforms + 2 * padded, 0.5);
  std::copy(bounds + whole, bounds + n, restBounds);
  std::copy(uniforms + 2 * whole, uniforms + 2 * n, restUniforms);
  numUninvertible += invertPiece(math, restBounds, restUniforms, rest, padded);
  std::copy(rest, rest + length, out + whole);
  return numUninvertible;
}
#endif

}  // namespace

std::size_t invertUpperTails(const double* bounds, const double* uniforms, double* out,
                             std::size_t n) {
#ifdef WENDLE_VECTOR_MATH
  const VectorMath& math = vectorMath();
  if (math.erfc != nullptr) return vectorInversion(math, bounds, uniforms, out, n);
#endif
  std::size_t numUninvertible = 0;
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = invertUpperTail(bounds[i], uniforms[2 * i], uniforms[2 * i + 1]);
    numUninvertible += std::isnan(out[i]);
  }
  return numUninvertible;
}

}  // namespace wendle
