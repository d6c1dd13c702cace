#ifndef PELORIN_RANDOM_UNIFORM_KINDS_H
#define PELORIN_RANDOM_UNIFORM_KINDS_H

// What the generator record needs to know about each uniform kind: the size
// of its state block and the layout of the blocks with a position word.

#include <cstddef>
#include <cstdint>

#include "ext_rng.h"

namespace ext_rng_detail {

constexpr ext_rng_algorithmType numAlgorithmTypes = EXT_RNG_ALGORITHM_INVALID;

// Bytes of state per kind, indexed by kind.
constexpr std::size_t stateSizes[numAlgorithmTypes] = {
    3 * sizeof(std::uint32_t),    2 * sizeof(std::uint32_t),    2 * sizeof(std::uint32_t),
    625 * sizeof(std::uint32_t),  1110 * sizeof(std::uint32_t), sizeof(ext_rng_userFunction),
    1110 * sizeof(std::uint32_t), 6 * sizeof(std::uint32_t)};

// Mersenne-Twister: word 0 is the position of the next twister word.
constexpr std::uint32_t mersenneTwisterLength = 624;
constexpr std::uint32_t mersenneTwisterUnseeded = mersenneTwisterLength + 1;

// Knuth: 100 lagged values, the position, then the refresh buffer.
constexpr std::uint32_t knuthLaggedLength = 100;
constexpr std::uint32_t knuthPositionWord = knuthLaggedLength;
constexpr std::uint32_t knuthBufferLength = 1009;

inline std::uint32_t* stateWords(ext_rng_t* generator) {
  return static_cast<std::uint32_t*>(generator->state);
}

// Knuth's ran_start, in the 1997 and the 2002 revision: fills the lagged
// values from seed (below 2^30) and marks the block as used up.
void seedKnuth1997(std::uint32_t* state, std::uint32_t seed);
void seedKnuth2002(std::uint32_t* state, std::uint32_t seed);

}  // namespace ext_rng_detail

#endif
