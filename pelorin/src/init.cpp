// R finds the package entry point here, at the top of src/; the routines it
// registers live in host/.
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include "host/routines.h"

namespace {

const R_CallMethodDef callMethods[] = {
    {"pelorin_fitSensitivityAnalysis", reinterpret_cast<DL_FUNC>(&pelorin_fitSensitivityAnalysis),
     11},
    {"pelorin_fitSensitivityChains", reinterpret_cast<DL_FUNC>(&pelorin_fitSensitivityChains), 11},
    {"pelorin_guessNumCores", reinterpret_cast<DL_FUNC>(&pelorin_guessNumCores), 0},
    {"pelorin_glmFit", reinterpret_cast<DL_FUNC>(&pelorin_glmFit), 5},
    {nullptr, nullptr, 0}};

}  // namespace

extern "C" attribute_visible void R_init_pelorin(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, callMethods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
