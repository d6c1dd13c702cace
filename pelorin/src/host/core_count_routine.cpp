/*
 * Hands R the machine's core and logical processor counts as an integer pair, with NA in place of
 * a count that came back as zero.
 */
#include <cstdint>

#include <norvel_cores.h>

#include "host/routines.h"

extern "C" SEXP pelorin_guessNumCores() {
  std::uint32_t numCores, numLogicalProcessors;
  norvel::guessNumCores(&numCores, &numLogicalProcessors);

  SEXP result = PROTECT(Rf_allocVector(INTSXP, 2));
  int* counts = INTEGER(result);
  counts[0] = numCores == 0 ? NA_INTEGER : static_cast<int>(numCores);
  counts[1] = numLogicalProcessors == 0 ? NA_INTEGER : static_cast<int>(numLogicalProcessors);
  UNPROTECT(1);
  return result;
}
