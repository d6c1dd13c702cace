#ifndef PELORIN_RANDOM_AHRENS_DIETER_TABLES_H
#define PELORIN_RANDOM_AHRENS_DIETER_TABLES_H

// The four tables of Ahrens and Dieter's 1973 normal generator, to the seven
// significant digits of the published algorithm, which R's generator of the
// same name also uses.

namespace ext_rng_detail {

// Boundaries of the 32 centre intervals of equal probability of |X|.
extern const double ahrensDieterA[32];
// Widths of the tail intervals, each holding half of the tail beyond the one
// before it; the first five entries are not used.
extern const double ahrensDieterD[31];
// Per centre interval: the largest exponent drop inside it, and the width
// scale of its rectangular part.
extern const double ahrensDieterT[31];
extern const double ahrensDieterH[31];

}  // namespace ext_rng_detail

#endif
