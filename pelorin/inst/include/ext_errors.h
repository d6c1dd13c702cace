#ifndef EXT_ERRORS_H
#define EXT_ERRORS_H

// The result codes of the support library. They are the platform's standard
// error numbers, so that a code passed through from the thread library or the
// C library reads the same way; 0 is success.

#include <errno.h>

#include "ext_export.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  EXT_SUCCESS = 0,
  EXT_ERROR_OUT_OF_MEMORY = ENOMEM,
  EXT_ERROR_NULL_HANDLE = EFAULT,
  EXT_ERROR_INVALID_ARGUMENT = EINVAL,
  EXT_ERROR_NOT_POSITIVE_DEFINITE = EDOM /* or a singular triangular factor */
};

// Words for a result code, for messages: the library's own codes and those
// the thread library passes through; never null.
EXT_EXPORT const char* ext_describeError(int code);

#ifdef __cplusplus
}
#endif

#endif
