#ifndef PELORIN_HOST_R_PROGRESS_H
#define PELORIN_HOST_R_PROGRESS_H

#include <Rinternals.h>
#include <norvel_engine.h>

namespace norvel {

// A progress hook that calls the R function f(cellsDone, totalCells, elapsed,
// finished) on R's thread. The function must stay protected for the run (an
// element of the routine's arguments is); an error in it is ignored, since
// progress must never end an analysis. When f returns TRUE, the analysis
// stops as on Ctrl-C.
ProgressHook rFunctionProgressHook(SEXP function);

}  // namespace norvel

#endif
