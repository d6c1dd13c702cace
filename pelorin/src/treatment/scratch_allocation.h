#ifndef PELORIN_TREATMENT_SCRATCH_ALLOCATION_H
#define PELORIN_TREATMENT_SCRATCH_ALLOCATION_H

#include <new>
#include <utility>

#include <ext_messages.h>

namespace norvel {

// Builds a scratch object on the heap. Running out of memory is reported with
// ext_throwError only after the exception is done with and whatever was partly
// built has been released, so that the report is safe both when it unwinds to
// R (R's thread) and when it throws (a redirected worker thread).
template <class Scratch, class... Arguments>
Scratch* newScratchOrFail(Arguments&&... arguments) {
  Scratch* scratch = nullptr;
  try {
    scratch = new Scratch(std::forward<Arguments>(arguments)...);
  } catch (const std::bad_alloc&) {
  }
  if (scratch == nullptr) ext_throwError("unable to allocate memory for the treatment model");
  return scratch;
}

}  // namespace norvel

#endif
