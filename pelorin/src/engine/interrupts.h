#ifndef PELORIN_ENGINE_INTERRUPTS_H
#define PELORIN_ENGINE_INTERRUPTS_H

namespace norvel {

// Asks R whether the user has pressed Ctrl-C, without letting R's interrupt
// unwind through the caller's frames. Call it on R's thread only. A true
// answer consumes the interrupt; raiseUserInterrupt signals it to R again once
// the caller has released everything.
bool userInterruptPending();
[[noreturn]] void raiseUserInterrupt();

}  // namespace norvel

#endif
