#ifndef WENDLE_NORMAL_TAIL_H
#define WENDLE_NORMAL_TAIL_H

#include <cstddef>

namespace wendle {

// out[i] = 1 - Phi(bounds[i]) = erfc(bounds[i] / sqrt(2)) / 2. Four at a time
// through glibc's vector erfc where the processor and C library have it
// (within a few units in the last place of the scalar one), else one at a
// time through std::erfc. out may be bounds itself.
void upperNormalTails(const double* bounds, double* out, std::size_t n);

}  // namespace wendle

#endif
