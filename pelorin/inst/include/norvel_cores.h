#ifndef NORVEL_CORES_H
#define NORVEL_CORES_H

#include <cstdint>

#include "ext_export.h"

namespace norvel {

// Counts the machine's processor cores and, for cores that run more than one
// hardware thread, their logical processors. Both counts are set to 0 first;
// a failed query leaves them there and issues an R warning (R's thread only).
EXT_EXPORT void guessNumCores(std::uint32_t* numCores, std::uint32_t* numLogicalProcessors);

// Bytes of physical memory, or 0 when the system does not say.
EXT_EXPORT std::uint64_t getPhysicalMemoryBytes();

}  // namespace norvel

#endif
