/*
 * Registers the package's native entry points when R loads it: the .Call routines from a table,
 * then the operations of wendle.h as C callables.
 */
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include "interface.h"

extern "C" SEXP wendle_bart(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP wendle_predict(SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP wendle_normalAbove(SEXP, SEXP);
extern "C" SEXP wendle_chainDraws(SEXP, SEXP);

namespace {

// The counts must agree with the declarations above, as R checks a call's number of arguments
// against them; the null row ends the table.
const R_CallMethodDef callMethods[] = {
    {"wendle_bart", reinterpret_cast<DL_FUNC>(wendle_bart), 7},
    {"wendle_predict", reinterpret_cast<DL_FUNC>(wendle_predict), 4},
    {"wendle_normalAbove", reinterpret_cast<DL_FUNC>(wendle_normalAbove), 2},
    {"wendle_chainDraws", reinterpret_cast<DL_FUNC>(wendle_chainDraws), 2},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" attribute_visible void R_init_wendle(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, callMethods, nullptr, nullptr);
  // From here on R finds only the registered routines by name.
  R_useDynamicSymbols(dll, FALSE);
  // Every operation of wendle.h under its own name.
#define WENDLE_REGISTER_OPERATION(name, type) \
  R_RegisterCCallable("wendle", #name, reinterpret_cast<DL_FUNC>(static_cast<type>(name)));
  WENDLE_OPERATIONS(WENDLE_REGISTER_OPERATION)
#undef WENDLE_REGISTER_OPERATION
}
