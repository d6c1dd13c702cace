#ifndef EXT_BIO_H
#define EXT_BIO_H

// Typed values to and from a file in a fixed encoding, with no header of its
// own: the file is the sequence of items written, read back in the same order
// with the matching readers. Integers, sizes and doubles in arrays are
// big-endian on disk; a lone double is little-endian. Sizes and counts take 8
// bytes on disk and hold values below 2^32, so that files stay readable
// wherever the size type has 32 bits; a larger one is refused with EOVERFLOW
// on both sides. Ints take 8 bytes, sign-extended, and read back as their low
// 32 bits.
//
// Every code is 0 or an errno value: EIO when a transfer moves no byte (when
// reading, the file ended inside an item), ENOMEM, EFAULT for a null record,
// path, length or value pointer or for null elements of a non-empty array
// (refused before anything is transferred), EOVERFLOW, or the error of the
// failed system call. A pointer that is not a record cannot be detected. After a failure the file
// offset is wherever the last complete transfer left it, and array elements
// already stored stay stored. Nothing is buffered between calls.
//
// A record serves one thread at a time.

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "ext_export.h"

typedef struct ext_bio_t {
  // -1 when closed.
  int fileDescriptor;
  // The conversion buffer of one memory page, 8-byte aligned; null when closed.
  void* buffer;
  uint32_t bufferLength;
} ext_bio_t;

#ifdef __cplusplus
extern "C" {
#endif

// Opens path with the flags and mode of open(2). create returns a new record
// or null with errno set; initialize returns a code and leaves the record
// closed on failure.
EXT_EXPORT ext_bio_t* ext_bio_create(const char* path, int flags, mode_t mode);
EXT_EXPORT int ext_bio_initialize(ext_bio_t* bio, const char* path, int flags, mode_t mode);
// Close the file (errors ignored) and release the buffer; destroy releases the
// record too. Both accept null.
EXT_EXPORT void ext_bio_destroy(ext_bio_t* bio);
EXT_EXPORT void ext_bio_invalidate(ext_bio_t* bio);

// Writers. The counted forms store the count before the elements; the N forms
// store the elements alone.
EXT_EXPORT int ext_bio_writeChar(ext_bio_t* bio, char c);
EXT_EXPORT int ext_bio_writeChars(ext_bio_t* bio, const char* c, size_t length);
EXT_EXPORT int ext_bio_writeNChars(ext_bio_t* bio, const char* c, size_t length);
EXT_EXPORT int ext_bio_writeSizeType(ext_bio_t* bio, size_t s);
EXT_EXPORT int ext_bio_writeSizeTypes(ext_bio_t* bio, const size_t* s, size_t length);
EXT_EXPORT int ext_bio_writeNSizeTypes(ext_bio_t* bio, const size_t* s, size_t length);
EXT_EXPORT int ext_bio_writeUnsigned32BitInteger(ext_bio_t* bio, uint32_t u);
EXT_EXPORT int ext_bio_writeUnsigned32BitIntegers(ext_bio_t* bio, const uint32_t* u, size_t length);
EXT_EXPORT int ext_bio_writeNUnsigned32BitIntegers(ext_bio_t* bio, const uint32_t* u,
                                                   size_t length);
EXT_EXPORT int ext_bio_writeUnsigned64BitInteger(ext_bio_t* bio, uint64_t u);
EXT_EXPORT int ext_bio_writeDouble(ext_bio_t* bio, double d);
EXT_EXPORT int ext_bio_writeDoubles(ext_bio_t* bio, const double* d, size_t length);
EXT_EXPORT int ext_bio_writeNDoubles(ext_bio_t* bio, const double* d, size_t length);
EXT_EXPORT int ext_bio_writeNInts(ext_bio_t* bio, const int* i, size_t length);

// Readers. The counted ones store the count in *length as soon as it has been
// read and checked, and return a new array that the caller frees with free(),
// or null with errno set (having released whatever they allocated).
EXT_EXPORT int ext_bio_readChar(ext_bio_t* bio, char* c);
EXT_EXPORT char* ext_bio_readChars(ext_bio_t* bio, size_t* length);
EXT_EXPORT int ext_bio_readNChars(ext_bio_t* bio, char* c, size_t length);
EXT_EXPORT int ext_bio_readSizeType(ext_bio_t* bio, size_t* s);
EXT_EXPORT size_t* ext_bio_readSizeTypes(ext_bio_t* bio, size_t* length);
EXT_EXPORT int ext_bio_readNSizeTypes(ext_bio_t* bio, size_t* s, size_t length);
EXT_EXPORT int ext_bio_readUnsigned32BitInteger(ext_bio_t* bio, uint32_t* u);
EXT_EXPORT uint32_t* ext_bio_readUnsigned32BitIntegers(ext_bio_t* bio, size_t* length);
EXT_EXPORT int ext_bio_readNUnsigned32BitIntegers(ext_bio_t* bio, uint32_t* u, size_t length);
EXT_EXPORT int ext_bio_readUnsigned64BitInteger(ext_bio_t* bio, uint64_t* u);
EXT_EXPORT int ext_bio_readDouble(ext_bio_t* bio, double* d);
EXT_EXPORT double* ext_bio_readDoubles(ext_bio_t* bio, size_t* length);
EXT_EXPORT int ext_bio_readNDoubles(ext_bio_t* bio, double* d, size_t length);
EXT_EXPORT int ext_bio_readNInts(ext_bio_t* bio, int* i, size_t length);

#ifdef __cplusplus
}
#endif

#endif
