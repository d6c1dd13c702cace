#include "host/analysis_host.h"

#include <cstdio>
#include <cstdlib>

#include <R.h>
#include <Rinterface.h>
#include <Rinternals.h>
#include <R_ext/Print.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Utils.h>

#include <ext_rng.h>

namespace norvel {
namespace {

void checkUserInterrupt(void*) {
  R_CheckUserInterrupt();
}

void printToConsole(const char* text) {
  Rprintf("%s", text);
}

void flushConsole() {
  R_FlushConsole();
}

const AnalysisHost rAnalysisHost{printToConsole, flushConsole, userInterruptPending,
                                 ext_rng_createDefault};

// Copies text into buffer, cut to its size, and frees it.
void takeText(char* text, char* buffer, std::size_t size) {
  std::snprintf(buffer, size, "%s", text);
  std::free(text);
}

}  // namespace

const AnalysisHost& getRAnalysisHost() {
  return rAnalysisHost;
}

SamplerFunctions fetchWendleSamplerFunctions() {
  return fetchSamplerFunctions(reinterpret_cast<CallableGetter>(R_GetCCallable));
}

bool userInterruptPending() {
  return R_ToplevelExec(checkUserInterrupt, nullptr) == FALSE;
}

void raiseUserInterrupt() {
  // R's own handler, as Ctrl-C runs it: it signals the interrupt condition and,
  // unless a handler takes it, returns to the top level.
  Rf_onintr();
  // Interrupts are suspended: the handler only noted it. Stop here anyway.
  Rf_error("interrupted");
}

void deliverAnalysisReport(AnalysisReport report) {
  // Everything is copied to the stack and freed before R is called, since a
  // warning turned into an error jumps out of this frame as well.
  char error[8192] = "";
  char warnings[8192] = "";
  const bool failed = report.error != nullptr;
  if (failed) takeText(report.error, error, sizeof error);
  if (report.warnings != nullptr) takeText(report.warnings, warnings, sizeof warnings);
  if (report.console != nullptr) {
    Rprintf("%s", report.console);
    std::free(report.console);
    R_FlushConsole();
  }
  if (warnings[0] != '\0') Rf_warning("%s", warnings);
  if (report.interrupted) raiseUserInterrupt();
  if (failed) Rf_error("%s", error);
}

}  // namespace norvel
