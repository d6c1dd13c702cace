#ifndef EXT_ERRORS_H
#define EXT_ERRORS_H

// The result codes of the support library. They are the platform's standard
// error numbers, so that a code passed through from the thread library or the
// C library reads the same way; 0 is success.

#include <errno.h>

#include "ext_export.h"

// Every code a result may hold, with its words: X(name, value, text). The
// library's own codes come first, then those the thread library and the file
// functions pass through. Add a code here and both the enumeration and
// ext_describeError know it.
#define EXT_RESULT_CODES(X)                                                                  \
  X(EXT_SUCCESS, 0, "success")                                                               \
  X(EXT_ERROR_OUT_OF_MEMORY, ENOMEM, "out of memory")                                        \
  X(EXT_ERROR_NULL_HANDLE, EFAULT, "null handle")                                            \
  X(EXT_ERROR_INVALID_ARGUMENT, EINVAL, "invalid argument")                                  \
  /* or a singular triangular factor */                                                      \
  X(EXT_ERROR_NOT_POSITIVE_DEFINITE, EDOM, "matrix not positive definite or singular")       \
  X(EXT_ERROR_THREAD_RESOURCES, EAGAIN, "the system lacks the resources for another thread") \
  X(EXT_ERROR_NOT_PERMITTED, EPERM, "operation not permitted")                               \
  X(EXT_ERROR_BUSY, EBUSY, "resource busy")                                                  \
  X(EXT_ERROR_DEADLOCK, EDEADLK, "deadlock avoided")                                         \
  X(EXT_ERROR_TIMED_OUT, ETIMEDOUT, "timed out")                                             \
  X(EXT_ERROR_NO_SUCH_THREAD, ESRCH, "no such thread")                                       \
  X(EXT_ERROR_INPUT_OUTPUT, EIO, "input/output error or unexpected end of file")             \
  X(EXT_ERROR_OVERFLOW, EOVERFLOW, "value too large for the file format")                    \
  X(EXT_ERROR_NO_SPACE, ENOSPC, "no space left on device")                                   \
  X(EXT_ERROR_FILE_TOO_LARGE, EFBIG, "file too large")                                       \
  X(EXT_ERROR_NO_SUCH_FILE, ENOENT, "no such file or directory")                             \
  X(EXT_ERROR_PERMISSION_DENIED, EACCES, "permission denied")                                \
  X(EXT_ERROR_FILE_EXISTS, EEXIST, "file exists")                                            \
  X(EXT_ERROR_IS_DIRECTORY, EISDIR, "is a directory")                                        \
  X(EXT_ERROR_READ_ONLY_FILE_SYSTEM, EROFS, "read-only file system")                         \
  X(EXT_ERROR_TOO_MANY_OPEN_FILES, EMFILE, "too many open files")                            \
  X(EXT_ERROR_BAD_FILE_DESCRIPTOR, EBADF, "bad file descriptor")                             \
  X(EXT_ERROR_INTERRUPTED, EINTR, "interrupted system call")

#ifdef __cplusplus
extern "C" {
#endif

enum {
#define EXT_RESULT_CODE_ENUMERATOR(name, value, text) name = value,
  EXT_RESULT_CODES(EXT_RESULT_CODE_ENUMERATOR)
#undef EXT_RESULT_CODE_ENUMERATOR
};

// Words for a result code, for messages: those of the list above, and
// "unrecognised error" for any other code; never null.
EXT_EXPORT const char* ext_describeError(int code);

#ifdef __cplusplus
}
#endif

#endif
