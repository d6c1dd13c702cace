#include <ext_errors.h>

extern "C" EXT_EXPORT const char* ext_describeError(int code) {
  switch (code) {
    case EXT_SUCCESS:
      return "success";
    case EXT_ERROR_OUT_OF_MEMORY:
      return "out of memory";
    case EXT_ERROR_NULL_HANDLE:
      return "null handle";
    case EXT_ERROR_INVALID_ARGUMENT:
      return "invalid argument";
    case EXT_ERROR_NOT_POSITIVE_DEFINITE:
      return "matrix not positive definite or singular";
    // What the thread library may pass through.
    case EAGAIN:
      return "the system lacks the resources for another thread";
    case EPERM:
      return "operation not permitted";
    case EBUSY:
      return "resource busy";
    case EDEADLK:
      return "deadlock avoided";
    case ETIMEDOUT:
      return "timed out";
    case ESRCH:
      return "no such thread";
    default:
      return "unrecognised error";
  }
}
