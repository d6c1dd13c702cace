#ifndef EXT_STR_H
#define EXT_STR_H

// Exact, case-sensitive lookup of a NUL-terminated string among candidates.
// Each call builds a radix tree of the candidates in its own storage and
// releases it before returning, so concurrent calls are independent.
//
// On success (result 0) *position is the 0-based index of the matching
// candidate (the last one when a string occurs more than once) or SIZE_MAX
// when none matches. On failure the result is an errno code (ENOMEM, EINVAL
// for a string too long to be a key, EFAULT for a null target, position,
// candidate array or candidate) and *position is unchanged. A pointer that is
// not a NUL-terminated string cannot be detected.

#include <stddef.h>

#include "ext_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// The candidates are an array of numCandidates valid strings.
EXT_EXPORT int ext_str_matchInArray(const char* target, const char* const* candidates,
                                    size_t numCandidates, size_t* position);
// The candidates follow as const char* arguments, ended by a null pointer.
EXT_EXPORT int ext_str_matchInVArray(const char* target, size_t* position, ...);

#ifdef __cplusplus
}
#endif

#endif
