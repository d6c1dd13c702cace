#include <norvel_treatment.h>

namespace norvel {
namespace {

// The probe in force on this thread, if any. Like the message redirect, it
// lives exactly as long as the probe object a caller keeps on its own stack.
thread_local const ScopedStopProbe* innermostProbe = nullptr;

}  // namespace

ScopedStopProbe::ScopedStopProbe(bool (*probe)(void* data), void* data)
    : probe_(probe), data_(data), previous_(innermostProbe) {
  innermostProbe = this;
}

ScopedStopProbe::~ScopedStopProbe() {
  innermostProbe = previous_;
}

bool ScopedStopProbe::stopIsRequested() {
  const ScopedStopProbe* probe = innermostProbe;
  return probe != nullptr && probe->probe_(probe->data_);
}

}  // namespace norvel
