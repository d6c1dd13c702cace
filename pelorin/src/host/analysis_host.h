#ifndef PELORIN_HOST_ANALYSIS_HOST_H
#define PELORIN_HOST_ANALYSIS_HOST_H

// R's side of the engine's interfaces: the console, Ctrl-C and the generator
// the engine reaches through an AnalysisHost, the sampler table it is handed,
// and the delivery of what an analysis reports. R's thread only.

#include <norvel_engine.h>

#include "bart/sampler_functions.h"

namespace norvel {

// The host record whose operations call R.
const AnalysisHost& getRAnalysisHost();

// wendle's operations through R_GetCCallable; a missing one is an R error, so
// call it before anything owns memory.
SamplerFunctions fetchWendleSamplerFunctions();

// Asks R whether the user has pressed Ctrl-C, without letting R's interrupt
// unwind through the caller's frames. A true answer consumes the interrupt;
// raiseUserInterrupt signals it to R again once the caller has released
// everything.
bool userInterruptPending();
[[noreturn]] void raiseUserInterrupt();

// Prints the console text, issues the warnings, then raises the interrupt or
// the error, if any; returns only when there was neither. Frees the texts.
// All of it runs R code that can collect garbage: keep the routine's result
// protected across the call.
void deliverAnalysisReport(AnalysisReport report);

}  // namespace norvel

#endif
