// Typed values to and from a file descriptor in a fixed encoding.
//
// Encoding and decoding work on bytes with shifts, so the disk order is the
// same whatever the machine's. Arrays pass through the record's page-sized
// buffer in batches, so converting them needs no allocation.

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <ext_bio.h>

namespace {

// Sizes and counts on disk stay below this, the range of a 32-bit size type.
constexpr uint64_t kSizeLimit = UINT64_C(1) << 32;
// Used by pageSize when the system reports no usable page size.
constexpr uint32_t kFallbackPageSize = 4096;
// One system call moves at most this many bytes, well below what read and
// write can report.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

// ---- byte order ----------------------------------------------------------------

void putBigEndian(unsigned char* out, uint64_t value, unsigned width) {
  // With width 4, the value 0x01020304 is shifted by 24, 16, 8 and 0 and gives the bytes 01 02 03
  // 04. Bits above the width are dropped by the cast.
  for (unsigned i = 0; i < width; ++i)
    out[i] = static_cast<unsigned char>(value >> (8 * (width - 1 - i)));
}

// Inverse of putBigEndian. With width 4 the upper 32 bits of the result stay zero, so narrowing it
// to uint32_t later loses nothing.
uint64_t getBigEndian(const unsigned char* in, unsigned width) {
  uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) value = value << 8 | in[i];
  return value;
}

// Goes through memcpy because reading a double through an integer pointer would break the aliasing
// rules.
uint64_t bitsOf(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

double doubleOf(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// ---- transfers -------------------------------------------------------------------

int failedCallError() {
  // Keeps the result non-zero, since callers take 0 for success.
  return errno != 0 ? errno : EIO;
}

// Loops because write may accept fewer bytes than it was given. When a later call fails, the bytes
// already accepted stay written.
int transferOut(const ext_bio_t* bio, const void* bytes, std::size_t length) {
  const char* next = static_cast<const char*>(bytes);
  while (length > 0) {
    ssize_t moved =
        ::write(bio->fileDescriptor, next, length < kMaxTransfer ? length : kMaxTransfer);
    // A signal interrupted the call before it moved anything, so the same request is repeated.
    if (moved < 0 && errno == EINTR) continue;
    if (moved < 0) return failedCallError();
    // Without this, a write that makes no progress would be repeated forever.
    if (moved == 0) return EIO;
    next += moved;
    length -= static_cast<std::size_t>(moved);
  }
  return 0;
}

// Succeeds only once all length bytes have arrived. On failure the bytes read so far are already
// in the destination and consumed from the descriptor.
int transferIn(const ext_bio_t* bio, void* bytes, std::size_t length) {
  char* next = static_cast<char*>(bytes);
  while (length > 0) {
    ssize_t moved =
        ::read(bio->fileDescriptor, next, length < kMaxTransfer ? length : kMaxTransfer);
    if (moved < 0 && errno == EINTR) continue;
    if (moved < 0) return failedCallError();
    // read gives 0 at end of file, so data that ends early is EIO, even when it ends before the
    // first byte.
    if (moved == 0) return EIO;
    next += moved;
    length -= static_cast<std::size_t>(moved);
  }
  return 0;
}

// A record that is null, or closed and so without a buffer to batch through.
int unusable(const ext_bio_t* bio) {
  if (bio == nullptr) return EFAULT;
  // Eight bytes is the widest element, so this minimum also gives the batch loops at least one
  // element per batch; with none, start would never advance.
  if (bio->fileDescriptor < 0 || bio->buffer == nullptr || bio->bufferLength < 8) return EBADF;
  return 0;
}

// The same, and EFAULT for null elements where there are some to transfer or
// a null place for one value (length 1).
int unusable(const ext_bio_t* bio, const void* elements, std::size_t length) {
  if (int error = unusable(bio)) return error;
  return elements == nullptr && length > 0 ? EFAULT : 0;
}

// The width must not exceed 8, the size of the local array; callers pass 4 or 8.
int writeBigEndian(ext_bio_t* bio, uint64_t value, unsigned width) {
  if (int error = unusable(bio)) return error;
  unsigned char bytes[8];
  putBigEndian(bytes, value, width);
  return transferOut(bio, bytes, width);
}

int readBigEndian(ext_bio_t* bio, uint64_t* value, unsigned width) {
  if (int error = unusable(bio, value, 1)) return error;
  unsigned char bytes[8];
  // The value is stored only after a complete read, so a failure leaves *value as it was.
  if (int error = transferIn(bio, bytes, width)) return error;
  *value = getBigEndian(bytes, width);
  return 0;
}

// ---- arrays in batches -------------------------------------------------------------

// Writes length values as diskWidth-byte big-endian elements, each turned
// into its bits by toBits.
template <typename T, typename ToBits>
int writeBatches(ext_bio_t* bio, const T* values, std::size_t length, unsigned diskWidth,
                 ToBits toBits) {
  if (int error = unusable(bio, values, length)) return error;
  auto* buffer = static_cast<unsigned char*>(bio->buffer);
  // A 4096-byte buffer holds 512 elements of 8 bytes, so 1000 elements go out as a batch of 512
  // and one of 488.
  std::size_t perBatch = bio->bufferLength / diskWidth;
  for (std::size_t start = 0; start < length; start += perBatch) {
    std::size_t count = length - start < perBatch ? length - start : perBatch;
    for (std::size_t k = 0; k < count; ++k) {
      putBigEndian(buffer + k * diskWidth, toBits(values[start + k]), diskWidth);
    }
    // Batches before the failing one are already written at this point.
    if (int error = transferOut(bio, buffer, count * diskWidth)) return error;
  }
  return 0;
}

// Reads length diskWidth-byte big-endian elements. accept(bits) tells whether
// an element can be stored; a batch with one it refuses fails with EOVERFLOW
// before any of its elements is stored.
template <typename T, typename FromBits, typename Accept>
int readBatches(ext_bio_t* bio, T* values, std::size_t length, unsigned diskWidth,
                FromBits fromBits, Accept accept) {
  if (int error = unusable(bio, values, length)) return error;
  auto* buffer = static_cast<unsigned char*>(bio->buffer);
  std::size_t perBatch = bio->bufferLength / diskWidth;
  for (std::size_t start = 0; start < length; start += perBatch) {
    std::size_t count = length - start < perBatch ? length - start : perBatch;
    if (int error = transferIn(bio, buffer, count * diskWidth)) return error;
    // Testing the whole batch comes before storing it. Elements of earlier batches stay in values,
    // and the refused batch has already been consumed from the descriptor.
    for (std::size_t k = 0; k < count; ++k) {
      if (!accept(getBigEndian(buffer + k * diskWidth, diskWidth))) return EOVERFLOW;
    }
    for (std::size_t k = 0; k < count; ++k) {
      values[start + k] = fromBits(getBigEndian(buffer + k * diskWidth, diskWidth));
    }
  }
  return 0;
}

bool fitsSizeLimit(uint64_t value) {
  return value < kSizeLimit;
}
// For element types that can hold every bit pattern of their disk width.
bool always(uint64_t) {
  return true;
}

// This and the converters below adapt each element type to the uint64_t that the batch templates
// encode and decode.
uint64_t sizeBits(std::size_t s) {
  return s;
}
// Needs no range check of its own, because readBatches has passed each value through fitsSizeLimit
// before converting.
std::size_t sizeOf(uint64_t bits) {
  return static_cast<std::size_t>(bits);
}
uint64_t u32Bits(uint32_t u) {
  return u;
}
uint32_t u32Of(uint64_t bits) {
  return static_cast<uint32_t>(bits);
}
uint64_t doubleBits(double d) {
  return bitsOf(d);
}
double doubleFromBits(uint64_t bits) {
  return doubleOf(bits);
}

// Run over the whole array before anything is written, so that one oversized element cannot leave
// a partial array on disk.
int sizesFitFormat(const std::size_t* s, std::size_t length) {
  for (std::size_t k = 0; k < length; ++k) {
    if (!fitsSizeLimit(s[k])) return EOVERFLOW;
  }
  return 0;
}

// A size or count, which must stay within what every reader can store.
int writeSize(ext_bio_t* bio, std::size_t size) {
  // Comes first so that an unusable record is reported ahead of an oversized value.
  if (int error = unusable(bio)) return error;
  if (!fitsSizeLimit(size)) return EOVERFLOW;
  return writeBigEndian(bio, size, 8);
}

// ---- counted readers -----------------------------------------------------------------

void* failWith(int code) {
  // Clean-up such as free is done before this call, so that it cannot disturb the errno the caller
  // will read.
  errno = code;
  return nullptr;
}

// Reads the count and allocates room for that many elements of type T (at
// least one byte, so that an empty array is not mistaken for a failure).
template <typename T>
T* readCountAndAllocate(ext_bio_t* bio, std::size_t* length) {
  if (int error = unusable(bio, length, 1)) return static_cast<T*>(failWith(error));
  uint64_t count;
  if (int error = readBigEndian(bio, &count, 8)) return static_cast<T*>(failWith(error));
  // A count of 2^32 or more is refused with *length untouched. Past this point *length keeps the
  // count even if the allocation or the reading of elements fails.
  if (!fitsSizeLimit(count)) return static_cast<T*>(failWith(EOVERFLOW));
  *length = static_cast<std::size_t>(count);
  // Matters where size_t has 32 bits: there 2^29 elements of 8 bytes would wrap the product to 0
  // and far too little would be allocated.
  if (count > SIZE_MAX / sizeof(T)) return static_cast<T*>(failWith(ENOMEM));
  std::size_t bytes = static_cast<std::size_t>(count) * sizeof(T);
  auto* array = static_cast<T*>(std::malloc(bytes > 0 ? bytes : 1));
  if (array == nullptr) return static_cast<T*>(failWith(ENOMEM));
  return array;
}

// Last step of the counted readers. On success the array passes to the caller, who must free it;
// on error it is freed here and null is returned with errno set.
template <typename T>
T* completeOrRelease(T* array, int error) {
  if (error == 0) return array;
  std::free(array);
  return static_cast<T*>(failWith(error));
}

uint32_t pageSize() {
  // errno is cleared because sysconf can return -1 without setting it; the sign is therefore
  // tested as well.
  errno = 0;
  long reported = sysconf(_SC_PAGESIZE);
  if (errno != 0 || reported <= 0) return kFallbackPageSize;
  // Keeps the value within uint32_t for the conversion below.
  if (reported > (1L << 30)) reported = 1L << 30;
  auto length = static_cast<uint32_t>(reported);
  while (length < 8) length *= 2;
  return length;
}

int openRecord(ext_bio_t* bio, const char* path, int flags, mode_t mode) {
  // The buffer fields are cleared before opening, so a failed open leaves a closed record:
  // descriptor -1 and no buffer, which unusable rejects and closeRecord accepts.
  bio->buffer = nullptr;
  bio->bufferLength = 0;
  bio->fileDescriptor = ::open(path, flags, mode);
  if (bio->fileDescriptor == -1) return failedCallError();
  uint32_t length = pageSize();
  void* buffer = nullptr;
  // posix_memalign returns its error rather than setting errno, hence the fixed ENOMEM. The
  // descriptor just opened is closed so that it does not leak.
  if (posix_memalign(&buffer, 8, length) != 0) {
    ::close(bio->fileDescriptor);
    bio->fileDescriptor = -1;
    return ENOMEM;
  }
  bio->buffer = buffer;
  bio->bufferLength = length;
  return 0;
}

// Resetting every field makes a second call harmless: the descriptor is negative and free ignores
// null.
void closeRecord(ext_bio_t* bio) {
  if (bio->fileDescriptor >= 0) ::close(bio->fileDescriptor);
  bio->fileDescriptor = -1;
  std::free(bio->buffer);
  bio->buffer = nullptr;
  bio->bufferLength = 0;
}

}  // namespace

extern "C" {

// ---- opening and closing -------------------------------------------------------------

ext_bio_t* ext_bio_create(const char* path, int flags, mode_t mode) {
  if (path == nullptr) return static_cast<ext_bio_t*>(failWith(EFAULT));
  auto* bio = static_cast<ext_bio_t*>(std::malloc(sizeof(ext_bio_t)));
  if (bio == nullptr) return static_cast<ext_bio_t*>(failWith(ENOMEM));
  // openRecord returns its error as a code; it becomes errno here because the result is a pointer.
  // On success the caller owns the record and ends it with ext_bio_destroy.
  if (int error = openRecord(bio, path, flags, mode)) {
    std::free(bio);
    return static_cast<ext_bio_t*>(failWith(error));
  }
  return bio;
}

// Fills a record the caller provides without looking at its old content, so one that is still open
// must be invalidated first or its descriptor and buffer are lost.
int ext_bio_initialize(ext_bio_t* bio, const char* path, int flags, mode_t mode) {
  if (bio == nullptr) return EFAULT;
  if (path == nullptr) {
    // Even without a path the record is put in the closed state, so that a later
    // ext_bio_invalidate finds nothing to release.
    bio->fileDescriptor = -1;
    bio->buffer = nullptr;
    bio->bufferLength = 0;
    return EFAULT;
  }
  return openRecord(bio, path, flags, mode);
}

// Frees the record itself, so it suits only records from ext_bio_create. Those set up by
// ext_bio_initialize go to ext_bio_invalidate.
void ext_bio_destroy(ext_bio_t* bio) {
  if (bio == nullptr) return;
  closeRecord(bio);
  std::free(bio);
}

void ext_bio_invalidate(ext_bio_t* bio) {
  if (bio != nullptr) closeRecord(bio);
}

// ---- writers -------------------------------------------------------------------------

int ext_bio_writeChar(ext_bio_t* bio, char c) {
  if (int error = unusable(bio)) return error;
  return transferOut(bio, &c, 1);
}

// Writes an 8-byte count and then the characters, so 3 characters take 11 bytes. The pointer is
// checked before the count goes out, so a null array leaves nothing written.
int ext_bio_writeChars(ext_bio_t* bio, const char* c, size_t length) {
  if (int error = unusable(bio, c, length)) return error;
  if (int error = writeSize(bio, length)) return error;
  return transferOut(bio, c, length);
}

// Writes no count, so whoever reads the characters back must already know the length.
int ext_bio_writeNChars(ext_bio_t* bio, const char* c, size_t length) {
  if (int error = unusable(bio, c, length)) return error;
  return transferOut(bio, c, length);
}

int ext_bio_writeSizeType(ext_bio_t* bio, size_t s) {
  return writeSize(bio, s);
}

int ext_bio_writeNSizeTypes(ext_bio_t* bio, const size_t* s, size_t length) {
  if (int error = unusable(bio, s, length)) return error;
  if (int error = sizesFitFormat(s, length)) return error;
  return writeBatches(bio, s, length, 8, sizeBits);
}

int ext_bio_writeSizeTypes(ext_bio_t* bio, const size_t* s, size_t length) {
  if (int error = unusable(bio, s, length)) return error;
  // Both this and the pointer check precede the count, so a refused array leaves no count without
  // its elements.
  if (int error = sizesFitFormat(s, length)) return error;
  if (int error = writeSize(bio, length)) return error;
  return writeBatches(bio, s, length, 8, sizeBits);
}

int ext_bio_writeUnsigned32BitInteger(ext_bio_t* bio, uint32_t u) {
  return writeBigEndian(bio, u, 4);
}

// The count takes 8 bytes although the elements take 4, so an array of two occupies 16 bytes.
int ext_bio_writeUnsigned32BitIntegers(ext_bio_t* bio, const uint32_t* u, size_t length) {
  if (int error = unusable(bio, u, length)) return error;
  if (int error = writeSize(bio, length)) return error;
  return writeBatches(bio, u, length, 4, u32Bits);
}

int ext_bio_writeNUnsigned32BitIntegers(ext_bio_t* bio, const uint32_t* u, size_t length) {
  return writeBatches(bio, u, length, 4, u32Bits);
}

// Uses the same bytes as a size but without the limit; ext_bio_readSizeType refuses values from
// 2^32 up.
int ext_bio_writeUnsigned64BitInteger(ext_bio_t* bio, uint64_t u) {
  return writeBigEndian(bio, u, 8);
}

// A single double is stored least significant byte first, unlike the elements of double arrays:
// 1.0 becomes 00 00 00 00 00 00 F0 3F here, and 3F F0 followed by six zero bytes there.
// ext_bio_readDouble reverses exactly this order.
int ext_bio_writeDouble(ext_bio_t* bio, double d) {
  if (int error = unusable(bio)) return error;
  unsigned char bytes[8];
  uint64_t bits = bitsOf(d);
  for (unsigned i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
  return transferOut(bio, bytes, 8);
}

int ext_bio_writeDoubles(ext_bio_t* bio, const double* d, size_t length) {
  if (int error = unusable(bio, d, length)) return error;
  if (int error = writeSize(bio, length)) return error;
  return writeBatches(bio, d, length, 8, doubleBits);
}

int ext_bio_writeNDoubles(ext_bio_t* bio, const double* d, size_t length) {
  return writeBatches(bio, d, length, 8, doubleBits);
}

int ext_bio_writeNInts(ext_bio_t* bio, const int* i, size_t length) {
  if (int error = unusable(bio, i, length)) return error;
  for (size_t k = 0; k < length; ++k) {
    // Widening through int64_t extends the sign, so -2 is written as seven FF bytes and FE. Each
    // element is its own transfer and does not pass through the record's buffer.
    auto widened = static_cast<uint64_t>(static_cast<int64_t>(i[k]));
    if (int error = writeBigEndian(bio, widened, 8)) return error;
  }
  return 0;
}

// ---- readers -------------------------------------------------------------------------

int ext_bio_readChar(ext_bio_t* bio, char* c) {
  if (int error = unusable(bio, c, 1)) return error;
  return transferIn(bio, c, 1);
}

char* ext_bio_readChars(ext_bio_t* bio, size_t* length) {
  char* array = readCountAndAllocate<char>(bio, length);
  if (array == nullptr) return nullptr;
  // *length was set by readCountAndAllocate. A null result means failure, since an empty array
  // still gets a block.
  return completeOrRelease(array, transferIn(bio, array, *length));
}

int ext_bio_readNChars(ext_bio_t* bio, char* c, size_t length) {
  if (int error = unusable(bio, c, length)) return error;
  return transferIn(bio, c, length);
}

int ext_bio_readSizeType(ext_bio_t* bio, size_t* s) {
  if (int error = unusable(bio, s, 1)) return error;
  uint64_t value;
  if (int error = readBigEndian(bio, &value, 8)) return error;
  // The value is tested before it is stored, so an oversized one leaves *s unchanged.
  if (!fitsSizeLimit(value)) return EOVERFLOW;
  *s = static_cast<size_t>(value);
  return 0;
}

int ext_bio_readNSizeTypes(ext_bio_t* bio, size_t* s, size_t length) {
  int error = readBatches(bio, s, length, 8, sizeOf, fitsSizeLimit);
  // The error is given both as the result and in errno.
  if (error != 0) errno = error;
  return error;
}

size_t* ext_bio_readSizeTypes(ext_bio_t* bio, size_t* length) {
  size_t* array = readCountAndAllocate<size_t>(bio, length);
  if (array == nullptr) return nullptr;
  return completeOrRelease(array, readBatches(bio, array, *length, 8, sizeOf, fitsSizeLimit));
}

int ext_bio_readUnsigned32BitInteger(ext_bio_t* bio, uint32_t* u) {
  if (int error = unusable(bio, u, 1)) return error;
  uint64_t value;
  if (int error = readBigEndian(bio, &value, 4)) return error;
  *u = static_cast<uint32_t>(value);
  return 0;
}

uint32_t* ext_bio_readUnsigned32BitIntegers(ext_bio_t* bio, size_t* length) {
  uint32_t* array = readCountAndAllocate<uint32_t>(bio, length);
  if (array == nullptr) return nullptr;
  return completeOrRelease(array, readBatches(bio, array, *length, 4, u32Of, always));
}

// Reads no count; length must be the number of elements expected on disk.
int ext_bio_readNUnsigned32BitIntegers(ext_bio_t* bio, uint32_t* u, size_t length) {
  return readBatches(bio, u, length, 4, u32Of, always);
}

int ext_bio_readUnsigned64BitInteger(ext_bio_t* bio, uint64_t* u) {
  return readBigEndian(bio, u, 8);
}

int ext_bio_readDouble(ext_bio_t* bio, double* d) {
  if (int error = unusable(bio, d, 1)) return error;
  unsigned char bytes[8];
  if (int error = transferIn(bio, bytes, 8)) return error;
  uint64_t bits = 0;
  // Takes bytes 7 down to 0, mirroring ext_bio_writeDouble. The condition decrements before the
  // body runs, so the unsigned index ends cleanly after 0.
  for (unsigned i = 8; i-- > 0;) bits = bits << 8 | bytes[i];
  *d = doubleOf(bits);
  return 0;
}

double* ext_bio_readDoubles(ext_bio_t* bio, size_t* length) {
  double* array = readCountAndAllocate<double>(bio, length);
  if (array == nullptr) return nullptr;
  return completeOrRelease(array, readBatches(bio, array, *length, 8, doubleFromBits, always));
}

// Expects the big-endian order of the array writers, not that of ext_bio_writeDouble.
int ext_bio_readNDoubles(ext_bio_t* bio, double* d, size_t length) {
  return readBatches(bio, d, length, 8, doubleFromBits, always);
}

int ext_bio_readNInts(ext_bio_t* bio, int* i, size_t length) {
  // Zero elements succeed before the record is looked at, so even a null record gives 0 here.
  if (length == 0) return 0;
  if (int error = unusable(bio, i, length)) return error;
  for (size_t k = 0; k < length; ++k) {
    uint64_t value;
    if (int error = readBigEndian(bio, &value, 8)) return error;
    // The low 32 bits carry the int that ext_bio_writeNInts sign-extended: eight FF bytes give -1.
    i[k] = static_cast<int>(static_cast<uint32_t>(value));
  }
  return 0;
}

}  // extern "C"
