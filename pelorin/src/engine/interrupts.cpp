#include "engine/interrupts.h"

#include <cstdio>

#include <Rinterface.h>
#include <Rinternals.h>
#include <R_ext/Utils.h>

namespace norvel {
namespace {

void checkUserInterrupt(void*) {
  R_CheckUserInterrupt();
}

}  // namespace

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

}  // namespace norvel
