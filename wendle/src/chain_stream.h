#ifndef WENDLE_CHAIN_STREAM_H
#define WENDLE_CHAIN_STREAM_H

#include <cstddef>
#include <cstdint>

#include "wendle.h"

namespace wendle {

// A chain's own generator for runs on worker threads, where R's generator
// must not be touched: L'Ecuyer's MRG32k3a with the state layout and output
// of R's "L'Ecuyer-CMRG" kind, so that streams cut with
// parallel::nextRNGStream are independent, and normal draws by inversion as R
// makes them. One stream belongs to one thread.
class ChainStream {
 public:
  // state: the six seed values of an "L'Ecuyer-CMRG" .Random.seed after its
  // kind code.
  explicit ChainStream(const std::int32_t* state);

  double uniform();
  double normal();

  RandomDrawFunction uniformFunction() { return RandomDrawFunction{drawUniform, this}; }
  RandomDrawFunction normalFunction() { return RandomDrawFunction{drawNormal, this}; }
  RandomFillFunction uniformFillFunction() { return RandomFillFunction{fillUniforms, this}; }

 private:
  static double drawUniform(void* stream) { return static_cast<ChainStream*>(stream)->uniform(); }
  static void fillUniforms(void* stream, double* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<ChainStream*>(stream)->uniform();
  }
  static double drawNormal(void* stream) { return static_cast<ChainStream*>(stream)->normal(); }

  std::int64_t state_[6];
};

// The moduli of MRG32k3a's two component recurrences, to which the first and
// the last three values of a state belong.
constexpr std::int64_t chainModulus1 = 4294967087LL, chainModulus2 = 4294944443LL;

// Whether six values form a usable seed: the first three below
// chainModulus1, the last three below chainModulus2 (as unsigned), neither
// triple all zero.
bool isValidChainSeed(const std::int32_t* state);

}  // namespace wendle

#endif
