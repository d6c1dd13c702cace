#ifndef PELORIN_SUPPORT_NUMERICS_UNROLLED_LOOPS_H
#define PELORIN_SUPPORT_NUMERICS_UNROLLED_LOOPS_H

#include <cstdint>

namespace ext_numerics {

// Calls visit(i) for i = 0 .. length - 1: the leading length % 5 indices one
// at a time, then the rest in groups of five, so that the main loop tests its
// bound only once per group.
template <typename Visit>
inline void visitUnrolledByFive(uint32_t length, Visit visit) {
  uint32_t i = 0;
  for (const uint32_t leading = length % 5; i < leading; ++i) visit(i);
  for (; i < length; i += 5) {
    visit(i);
    visit(i + 1);
    visit(i + 2);
    visit(i + 3);
    visit(i + 4);
  }
}

// Sums element(0) .. element(length - 1) in a fixed order: the leading
// length % 5 one by one, then each group of five summed by itself and added
// to the running total. Callers rely on this order for reproducible sums.
template <typename Element>
inline double sumInGroupsOfFive(uint32_t length, Element element) {
  double total = 0.0;
  uint32_t i = 0;
  for (const uint32_t leading = length % 5; i < leading; ++i) total += element(i);
  for (; i < length; i += 5) {
    total += element(i) + element(i + 1) + element(i + 2) + element(i + 3) + element(i + 4);
  }
  return total;
}

}  // namespace ext_numerics

#endif
