/*
 * Builds the nested R lists whose numeric memory the routines pass to the engine as raw pointers.
 * New vectors are hung on an already protected list, so one protection on the outer list ends up
 * covering the whole tree. Sizes are taken as given, so the argument checks must have run first.
 * The numeric contents start uninitialised.
 */
#include "host/sensitivity_results.h"

#include "host/sensitivity_arguments.h"

namespace norvel {
namespace {

// An array of numSims x numZetaY x numZetaZ draws, protected.
SEXP allocateDrawArray(std::uint32_t numSims, R_xlen_t numZetaY, R_xlen_t numZetaZ) {
  // R stores arrays with the first index fastest: at 100 x 3 x 2, draw 5 of zetaY 1 and zetaZ 1
  // (all from 0) is element 5 + 100 * (1 + 3 * 1) = 405 of 600.
  SEXP draws =
      PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(numSims) * numZetaY * numZetaZ));
  SEXP dimensions = PROTECT(Rf_allocVector(INTSXP, 3));
  INTEGER(dimensions)[0] = static_cast<int>(numSims);
  INTEGER(dimensions)[1] = static_cast<int>(numZetaY);
  INTEGER(dimensions)[2] = static_cast<int>(numZetaZ);
  Rf_setAttrib(draws, R_DimSymbol, dimensions);
  // Pops only the dimensions, which the draws now hold; the draws stay protected until the caller
  // has stored them.
  UNPROTECT(1);
  return draws;
}

}  // namespace

SEXP allocateGridResult(std::uint32_t numSims, R_xlen_t numZetaY, R_xlen_t numZetaZ,
                        OutcomeKind outcome) {
  const int numElements = outcome == OutcomeKind::binary ? 4 : 2;
  SEXP result = PROTECT(Rf_allocVector(VECSXP, numElements));
  SET_VECTOR_ELT(result, 0, allocateDrawArray(numSims, numZetaY, numZetaZ));
  UNPROTECT(1);
  // Starts at 2 because slot 1 holds the standard errors, a matrix without a draws dimension.
  for (int e = 2; e < numElements; ++e) {
    SET_VECTOR_ELT(result, e, allocateDrawArray(numSims, numZetaY, numZetaZ));
    UNPROTECT(1);
  }

  SEXP standardErrors = Rf_allocVector(REALSXP, numZetaY * numZetaZ);
  SET_VECTOR_ELT(result, 1, standardErrors);
  SEXP standardErrorDimensions = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(standardErrorDimensions)[0] = static_cast<int>(numZetaY);
  INTEGER(standardErrorDimensions)[1] = static_cast<int>(numZetaZ);
  Rf_setAttrib(standardErrors, R_DimSymbol, standardErrorDimensions);

  SEXP names = PROTECT(Rf_allocVector(STRSXP, numElements));
  const char* const elementNames[] = {"sens.coef", "sens.se", "sens.mu1", "sens.mu0"};
  for (int e = 0; e < numElements; ++e) SET_STRING_ELT(names, e, Rf_mkChar(elementNames[e]));
  Rf_setAttrib(result, R_NamesSymbol, names);
  UNPROTECT(2);
  return result;
}

SEXP allocateChainResult(SEXP chains) {
  const R_xlen_t numChains = XLENGTH(chains);
  SEXP result = PROTECT(Rf_allocVector(VECSXP, 1));
  SEXP perChain = Rf_allocVector(VECSXP, numChains);
  SET_VECTOR_ELT(result, 0, perChain);
  Rf_setAttrib(result, R_NamesSymbol, Rf_mkString("chains"));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
  SET_STRING_ELT(names, 0, Rf_mkChar("estimate"));
  SET_STRING_ELT(names, 1, Rf_mkChar("mu1"));
  SET_STRING_ELT(names, 2, Rf_mkChar("mu0"));
  for (R_xlen_t k = 0; k < numChains; ++k) {
    SEXP chain = VECTOR_ELT(chains, k);
    const int numSims = INTEGER(lookupListElement(chain, "n.sim"))[0];
    const int numCells = static_cast<int>(XLENGTH(lookupListElement(chain, "cells")));
    SEXP outputs = Rf_allocVector(VECSXP, 3);
    // Stored before the next allocation, since outputs has no protection of its own and is kept
    // alive through result.
    SET_VECTOR_ELT(perChain, k, outputs);
    Rf_setAttrib(outputs, R_NamesSymbol, names);
    for (int o = 0; o < 3; ++o)
      SET_VECTOR_ELT(outputs, o, Rf_allocMatrix(REALSXP, numSims, numCells));
  }
  UNPROTECT(1);
  return result;
}

}  // namespace norvel
