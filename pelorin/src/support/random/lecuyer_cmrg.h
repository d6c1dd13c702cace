#ifndef PELORIN_RANDOM_LECUYER_CMRG_H
#define PELORIN_RANDOM_LECUYER_CMRG_H

// L'Ecuyer's combined multiple recursive generator MRG32k3a, R's
// "L'Ecuyer-CMRG" kind, drawn ahead in blocks. The block starts with the six
// state words of .Random.seed, which always hold the state after the last
// draw handed out; the draws made ahead follow them, and are used only while
// the words still continue them, so that a state written into the words by
// any means simply starts a new block.

#include <cstddef>
#include <cstdint>

namespace ext_rng_detail {

// How many draws one block makes ahead, in lanes that each continue the
// stream from a point of their own: enough that the jumps starting the lanes
// cost little beside them, few enough for the block to stay in L1.
constexpr std::uint32_t lecuyerDrawsAhead = 256;
constexpr std::uint32_t lecuyerLanes = 8;
constexpr std::uint32_t lecuyerLaneLength = lecuyerDrawsAhead / lecuyerLanes;
static_assert(lecuyerLaneLength * lecuyerLanes == lecuyerDrawsAhead, "lanes must cover the block");

struct LEcuyerBlock {
  std::uint32_t words[6];  // R's state: components 1 and 2, oldest value first
  std::uint32_t numTaken;  // draws of the block handed out so far
  std::uint32_t numMade;   // draws the block holds, 0 before the first
  std::uint32_t start[6];  // the words the block was made from
  // The words as the block last set them: while they are unchanged, the
  // block's next draw continues them.
  std::uint32_t handedOut[6];
  // Each component's new value at each step of every lane, the lanes side by
  // side: the value of draw lane * lecuyerLaneLength + step + 1.
  std::uint64_t first[lecuyerLaneLength][lecuyerLanes];
  std::uint64_t second[lecuyerLaneLength][lecuyerLanes];
  double uniforms[lecuyerDrawsAhead];  // draw k + 1
};

double drawLEcuyerCMRG(void* block);
void fillLEcuyerCMRG(void* block, double* out, std::size_t n);

}  // namespace ext_rng_detail

#endif
