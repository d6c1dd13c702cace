#ifndef PELORIN_GLM_LANES_H
#define PELORIN_GLM_LANES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// Two doubles as one value, for the sampler's loops over observations: the
// compiler's default optimisation leaves such loops one element at a time
// when it cannot prove their arrays apart or their length a multiple of the
// vector's. Each operation is the scalar one lane by lane, correctly rounded
// alike, and a comparison chooses lane by lane in `mask ? a : b` without a
// branch, so that a loop's pairs and its scalar remainder agree to the bit.
// Two, the width every x86-64 and ARM64 processor has, so that the
// values pass between functions as the baseline ABI passes them. Without GNU
// vector extensions PELORIN_GLM_LANES is not defined and the loops run their
// scalar remainder from the first element.

#if defined(__GNUC__)
#define PELORIN_GLM_LANES 1

namespace glm {

constexpr std::size_t numLanes = 2;

typedef double Lanes __attribute__((vector_size(numLanes * sizeof(double))));

inline Lanes loadLanes(const double* values) {
  Lanes loaded;
  std::memcpy(&loaded, values, sizeof loaded);
  return loaded;
}

inline void storeLanes(const Lanes& values, double* to) {
  std::memcpy(to, &values, sizeof values);
}

inline Lanes broadcastLanes(double value) {
  return Lanes{value, value};
}

// |values|: the sign bits cleared.
inline Lanes absoluteLanes(const Lanes& values) {
  typedef std::int64_t Bits __attribute__((vector_size(sizeof(Lanes))));
  return (Lanes)((Bits)values & ~(Bits)broadcastLanes(-0.0));
}

}  // namespace glm

#endif

#endif
