// R finds the package entry point here, at the top of src/; the routines it
// registers live in host/.
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include <ext_art.h>
#include <ext_bio.h>
#include <ext_errors.h>
#include <ext_htm.h>
#include <ext_linalg.h>
#include <ext_messages.h>
#include <ext_mt.h>
#include <ext_rng.h>
#include <ext_stats.h>
#include <ext_str.h>

#include "host/routines.h"

namespace {

const R_CallMethodDef callMethods[] = {
    {"pelorin_fitSensitivityAnalysis", reinterpret_cast<DL_FUNC>(&pelorin_fitSensitivityAnalysis),
     11},
    {"pelorin_fitSensitivityChains", reinterpret_cast<DL_FUNC>(&pelorin_fitSensitivityChains), 11},
    {"pelorin_guessNumCores", reinterpret_cast<DL_FUNC>(&pelorin_guessNumCores), 0},
    {"pelorin_glmFit", reinterpret_cast<DL_FUNC>(&pelorin_glmFit), 5},
    {nullptr, nullptr, 0}};

// The support library for other packages, which reach it through
// pelorin_ext_api.h.
void registerSupportLibrary() {
#define EXT_CALLABLE(name)              \
  R_RegisterCCallable("pelorin", #name, \
                      reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&name)));
#include <ext_callables.h>
#undef EXT_CALLABLE
}

}  // namespace

extern "C" attribute_visible void R_init_pelorin(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, callMethods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  registerSupportLibrary();
}
