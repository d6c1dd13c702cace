/*
 * Checks the ext_bio functions, which move bytes, integers, sizes and doubles between memory and a
 * file descriptor, by round trips, fixed byte images and exchange with R. TempFile supplies a name
 * on disk and Record holds an open ext_bio_t on it, so a test usually writes in an inner block,
 * lets the record close, then inspects or reopens the file. The format carries no tags, so reads
 * have to follow the order and widths of the writes. The later tests provoke failures and look at
 * the returned code, errno, the output arguments and the heap.
 */
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ext_bio.h>

#include "harness.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The first value too large for a stored size or count. 0xffffffff still passes, while this value
// gives EOVERFLOW in readers and writers alike.
constexpr uint64_t k2To32 = UINT64_C(1) << 32;

// A file name in the temporary directory, removed when the test ends.
class TempFile {
 public:
  // mkstemp replaces the X's in place, hence the pointer into path_, and creates an empty file.
  // The descriptor is closed at once because the tests open the file by name.
  TempFile() {
    const char* directory = std::getenv("TMPDIR");
    path_ = std::string(directory != nullptr ? directory : "/tmp") + "/bio-test-XXXXXX";
    int descriptor = mkstemp(&path_[0]);
    EXPECT_GE(descriptor, 0);
    if (descriptor >= 0) close(descriptor);
  }
  ~TempFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }
  const char* c_str() const { return path_.c_str(); }

  Bytes contents() const {
    std::ifstream in(path_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Truncation replaces the earlier contents, so one TempFile can serve several images in a row.
  // The stream flushes and closes as it goes out of scope, so the bytes can be read once this
  // returns.
  void setContents(const Bytes& bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }

 private:
  std::string path_;
};

// An open record that closes itself.
class Record {
 public:
  // An ASSERT macro contains a return statement and cannot be used in a constructor, so a failed
  // open only records a failure and leaves bio_ null. The calls that follow then report EFAULT.
  // The mode 0600 counts only if the open has to create the file.
  Record(const TempFile& file, int flags) : bio_(ext_bio_create(file.c_str(), flags, 0600)) {
    EXPECT_NE(bio_, nullptr) << "errno " << errno;
  }
  // Also runs after a failed open, which is fine because ext_bio_destroy accepts null.
  ~Record() { ext_bio_destroy(bio_); }
  ext_bio_t* get() const { return bio_; }

 private:
  ext_bio_t* bio_;
};

// O_TRUNC makes the file hold just what this record writes, even when the same TempFile was used
// before.
constexpr int kWrite = O_WRONLY | O_CREAT | O_TRUNC;

// Runs one write function on a fresh file and returns what landed there. The inner block closes
// the record before the file is read, and the bytes are copied out before TempFile removes the
// file.
Bytes written(const std::function<int(ext_bio_t*)>& write) {
  TempFile file;
  {
    Record record(file, kWrite);
    EXPECT_EQ(write(record.get()), 0);
  }
  return file.contents();
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The bytes that R's writeBin calls put into a file: R is the independent
// reference for the encodings.
Bytes rBytes(const std::string& writeCalls) {
  TempFile file;
  // close(con) is needed before contents() runs, since it flushes what R still holds for the
  // connection.
  harness::runR("local({ con <- file('" + file.path() + "', 'wb'); " + writeCalls +
                "; close(con) })");
  return file.contents();
}

// One write call and the complete file it has to produce.
struct ImageCase {
  const char* name;
  std::function<int(ext_bio_t*)> write;
  Bytes image;
};

// The expected bytes are spelled out by hand, so a change of the format shows up even if readers
// and writers change together. Counts take eight big-endian bytes ahead of the data. The double
// 1.0 has the bits 0x3ff0000000000000, so it ends in f0 3f when written alone and begins with 3f
// f0 inside an array.
TEST(BinaryIo, WritersProduceTheDocumentedBytes) {
  const double one = 1.0;
  const int minusOne = -1;
  // 0xffffffff is the largest size allowed. It fills the lower four of the eight bytes and leaves
  // the upper four zero.
  const size_t sizes[] = {5, 0xffffffffu};
  const uint32_t words[] = {1, 0x01020304};
  const std::vector<ImageCase> cases = {
      {"byte", [](ext_bio_t* b) { return ext_bio_writeChar(b, 'A'); }, {0x41}},
      {"empty counted bytes", [](ext_bio_t* b) { return ext_bio_writeChars(b, nullptr, 0); },
       Bytes(8, 0)},
      {"counted bytes",
       [](ext_bio_t* b) { return ext_bio_writeChars(b, "ab", 2); },
       {0, 0, 0, 0, 0, 0, 0, 2, 'a', 'b'}},
      {"bytes", [](ext_bio_t* b) { return ext_bio_writeNChars(b, "ab", 2); }, {'a', 'b'}},
      {"size", [](ext_bio_t* b) { return ext_bio_writeSizeType(b, 5); }, {0, 0, 0, 0, 0, 0, 0, 5}},
      {"counted sizes",
       [&](ext_bio_t* b) { return ext_bio_writeSizeTypes(b, sizes, 2); },
       {0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}},
      {"sizes",
       [&](ext_bio_t* b) { return ext_bio_writeNSizeTypes(b, sizes, 1); },
       {0, 0, 0, 0, 0, 0, 0, 5}},
      {"32-bit integer",
       [](ext_bio_t* b) { return ext_bio_writeUnsigned32BitInteger(b, 0x01020304); },
       {1, 2, 3, 4}},
      {"counted 32-bit integers",
       [&](ext_bio_t* b) { return ext_bio_writeUnsigned32BitIntegers(b, words, 2); },
       {0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 1, 2, 3, 4}},
      {"32-bit integers",
       [&](ext_bio_t* b) { return ext_bio_writeNUnsigned32BitIntegers(b, words, 2); },
       {0, 0, 0, 1, 1, 2, 3, 4}},
      {"64-bit integer",
       [](ext_bio_t* b) { return ext_bio_writeUnsigned64BitInteger(b, 0x0102030405060708u); },
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"lone double is little-endian",
       [](ext_bio_t* b) { return ext_bio_writeDouble(b, 1.0); },
       {0, 0, 0, 0, 0, 0, 0xf0, 0x3f}},
      {"counted doubles are big-endian",
       [&](ext_bio_t* b) { return ext_bio_writeDoubles(b, &one, 1); },
       {0, 0, 0, 0, 0, 0, 0, 1, 0x3f, 0xf0, 0, 0, 0, 0, 0, 0}},
      {"doubles",
       [&](ext_bio_t* b) { return ext_bio_writeNDoubles(b, &one, 1); },
       {0x3f, 0xf0, 0, 0, 0, 0, 0, 0}},
      {"ints are sign-extended", [&](ext_bio_t* b) { return ext_bio_writeNInts(b, &minusOne, 1); },
       Bytes(8, 0xff)},
  };
  for (const ImageCase& c : cases) EXPECT_EQ(written(c.write), c.image) << c.name;
}

TEST(BinaryIo, ArraysLongerThanOneBatchMatchRsEncoding) {
  // 1500 doubles are three batches with a 4096-byte page; 3000 32-bit
  // integers and 1500 sizes as well.
  std::vector<double> doubles(1500);
  std::vector<uint32_t> words(3000);
  std::vector<size_t> sizes(1500);
  // On disk an int takes eight bytes, so 600 of them make 4800 bytes and need a second batch with
  // a 4096-byte page.
  std::vector<int> ints(600);
  for (size_t i = 0; i < doubles.size(); ++i) doubles[i] = std::sin(static_cast<double>(i)) * 1e6;
  // R's integers are signed 32-bit, and as.integer gives NA above 2147483647, so the mask bounds
  // the values. The largest product here, 2999 * 40503 = 121468497, is already below that.
  for (size_t i = 0; i < words.size(); ++i)
    words[i] = static_cast<uint32_t>(i * 40503u) & 0x7fffffff;
  for (size_t i = 0; i < sizes.size(); ++i) sizes[i] = i * 1000003u % 0x7fffffff;
  // The product is computed in 64 bits and the cast keeps the low 32, which gives both signs: i =
  // 1 becomes -1640531535. The minimum int, which R reserves for NA, cannot occur, because an odd
  // multiplier reaches it only when i is a multiple of 2^31.
  for (size_t i = 0; i < ints.size(); ++i) ints[i] = static_cast<int>(i * 2654435761u);
  harness::assignR("doubles", doubles);
  // The integers travel to R as doubles, which hold 32-bit values exactly. The R code turns them
  // back with as.integer before writing.
  harness::assignR("words", std::vector<double>(words.begin(), words.end()));
  harness::assignR("sizes", std::vector<double>(sizes.begin(), sizes.end()));
  harness::assignR("ints", std::vector<double>(ints.begin(), ints.end()));

  // The separate writeBin of 1500L stands for the count that the counted writers put first. The
  // variants with N in their names have no such prefix.
  EXPECT_EQ(written([&](ext_bio_t* b) {
              return ext_bio_writeDoubles(b, doubles.data(), doubles.size());
            }),
            rBytes("writeBin(1500L, con, size = 8, endian = 'big'); "
                   "writeBin(doubles, con, endian = 'big')"));
  EXPECT_EQ(written([&](ext_bio_t* b) {
              return ext_bio_writeNUnsigned32BitIntegers(b, words.data(), words.size());
            }),
            rBytes("writeBin(as.integer(words), con, size = 4, endian = 'big')"));
  EXPECT_EQ(
      written([&](ext_bio_t* b) { return ext_bio_writeSizeTypes(b, sizes.data(), sizes.size()); }),
      rBytes("writeBin(1500L, con, size = 8, endian = 'big'); "
             "writeBin(as.integer(sizes), con, size = 8, endian = 'big')"));
  EXPECT_EQ(written([&](ext_bio_t* b) { return ext_bio_writeNInts(b, ints.data(), ints.size()); }),
            rBytes("writeBin(as.integer(ints), con, size = 8, endian = 'big')"));
  // Index 7 here is element 8 in R, whose vectors start at 1.
  EXPECT_EQ(written([&](ext_bio_t* b) { return ext_bio_writeDouble(b, doubles[7]); }),
            rBytes("writeBin(doubles[8], con, endian = 'little')"));
}

TEST(BinaryIo, FilesWrittenByRAreRead) {
  TempFile file;
  // The 3L written first is the count that ext_bio_readDoubles expects. The later groups have no
  // count, so the reads below must state the same lengths.
  harness::runR("local({ con <- file('" + file.path() +
                "', 'wb'); "
                "writeBin(3L, con, size = 8, endian = 'big'); "
                "writeBin(c(1.5, -2, pi), con, endian = 'big'); "
                "writeBin(c(7L, 2147483647L), con, size = 4, endian = 'big'); "
                "writeBin(c(-5L, 42L), con, size = 8, endian = 'big'); "
                "writeBin(exp(1), con, endian = 'little'); "
                "writeBin(charToRaw('hello'), con); "
                "close(con) })");
  Record record(file, O_RDONLY);
  ext_bio_t* bio = record.get();
  size_t count = 0;
  double* doubles = ext_bio_readDoubles(bio, &count);
  // The vector below dereferences the pointer, so a null result has to end the test here.
  ASSERT_NE(doubles, nullptr);
  EXPECT_EQ(std::vector<double>(doubles, doubles + count), (std::vector<double>{1.5, -2, M_PI}));
  // Arrays returned by the counted readers belong to the caller and are released with free.
  std::free(doubles);
  uint32_t words[2];
  EXPECT_EQ(ext_bio_readNUnsigned32BitIntegers(bio, words, 2), 0);
  EXPECT_EQ(words[0], 7u);
  EXPECT_EQ(words[1], 2147483647u);
  int ints[2];
  // R stored -5 as eight sign-extended bytes, and the reader narrows them back to an int.
  EXPECT_EQ(ext_bio_readNInts(bio, ints, 2), 0);
  EXPECT_EQ(ints[0], -5);
  EXPECT_EQ(ints[1], 42);
  double e = 0;
  EXPECT_EQ(ext_bio_readDouble(bio, &e), 0);
  EXPECT_DOUBLE_EQ(e, std::exp(1.0));
  char text[5];
  EXPECT_EQ(ext_bio_readNChars(bio, text, 5), 0);
  EXPECT_EQ(std::string(text, 5), "hello");
  char extra;
  // The end of the file is reported as an error code, not as a successful read of nothing. It also
  // shows that the reads above consumed the whole file.
  EXPECT_EQ(ext_bio_readChar(bio, &extra), EIO) << "at the end of the file";
}

TEST(BinaryIo, FilesWrittenHereAreReadByR) {
  TempFile file;
  // 5e-324 is the smallest positive double, a subnormal. It would turn into 0 if the bits were not
  // carried over unchanged.
  const double doubles[] = {0.1, -1e300, 5e-324};
  const uint32_t words[] = {3, 0x7fffffff};
  const int ints[] = {-7, 2147483647};
  {
    Record record(file, kWrite);
    ext_bio_t* bio = record.get();
    EXPECT_EQ(ext_bio_writeDoubles(bio, doubles, 3), 0);
    EXPECT_EQ(ext_bio_writeUnsigned32BitIntegers(bio, words, 2), 0);
    EXPECT_EQ(ext_bio_writeNInts(bio, ints, 2), 0);
    EXPECT_EQ(ext_bio_writeSizeType(bio, 123456), 0);
    EXPECT_EQ(ext_bio_writeDouble(bio, -0.25), 0);
  }
  // The counts n and m come from the file and drive the next readBin, so a wrong prefix spoils
  // what follows. The last element is the length of one more raw read, which is 0 only if no byte
  // is left over.
  std::vector<double> read =
      harness::doublesR("local({ con <- file('" + file.path() +
                        "', 'rb'); on.exit(close(con)); "
                        "n <- readBin(con, 'integer', 1, size = 8, endian = 'big'); "
                        "d <- readBin(con, 'double', n, endian = 'big'); "
                        "m <- readBin(con, 'integer', 1, size = 8, endian = 'big'); "
                        "w <- readBin(con, 'integer', m, size = 4, endian = 'big'); "
                        "i <- readBin(con, 'integer', 2, size = 8, endian = 'big'); "
                        "s <- readBin(con, 'integer', 1, size = 8, endian = 'big'); "
                        "l <- readBin(con, 'double', 1, endian = 'little'); "
                        "c(n, d, m, w, i, s, l, length(readBin(con, 'raw', 1))) })");
  EXPECT_EQ(read, (std::vector<double>{3, 0.1, -1e300, 5e-324, 2, 3, 0x7fffffff, -7, 2147483647,
                                       123456, -0.25, 0}));
}

TEST(BinaryIo, EveryItemReadsBackInOrder) {
  TempFile file;
  // The three array lengths each pass a 4096-byte page by a little: 5600 bytes of doubles, 4400 of
  // 32-bit words and 4240 of sizes. Each transfer therefore needs a full batch and a partial one.
  std::vector<double> doubles(700);
  std::vector<uint32_t> words(1100);
  std::vector<size_t> sizes(530);
  std::vector<int> ints = {std::numeric_limits<int>::min(), -1, 0, 1,
                           std::numeric_limits<int>::max()};
  // Subtracting 3.5 avoids a division by zero and gives both signs: i = 3 yields -2 and i = 4
  // yields 2.
  for (size_t i = 0; i < doubles.size(); ++i) doubles[i] = 1.0 / (static_cast<double>(i) - 3.5);
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint32_t>(i * 2654435761u);
  // Without the mask most products would reach 2^32, and the writer would refuse them with
  // EOVERFLOW.
  for (size_t i = 0; i < sizes.size(); ++i) sizes[i] = (i * 2654435761u) & 0xffffffffu;
  // The explicit length keeps the zero byte and what follows it: 5 + 1 + 4 + 1 = 11. Built from
  // the literal alone, the string would stop at "bytes".
  const std::string text = std::string("bytes\0with\xff", 11);
  {
    Record record(file, kWrite);
    ext_bio_t* b = record.get();
    EXPECT_EQ(ext_bio_writeChar(b, '\xfe'), 0);
    EXPECT_EQ(ext_bio_writeChars(b, text.data(), text.size()), 0);
    EXPECT_EQ(ext_bio_writeNChars(b, text.data(), text.size()), 0);
    EXPECT_EQ(ext_bio_writeSizeType(b, 0xffffffffu), 0);
    EXPECT_EQ(ext_bio_writeSizeTypes(b, sizes.data(), sizes.size()), 0);
    EXPECT_EQ(ext_bio_writeNSizeTypes(b, sizes.data(), sizes.size()), 0);
    EXPECT_EQ(ext_bio_writeUnsigned32BitInteger(b, 0xdeadbeef), 0);
    EXPECT_EQ(ext_bio_writeUnsigned32BitIntegers(b, words.data(), words.size()), 0);
    EXPECT_EQ(ext_bio_writeNUnsigned32BitIntegers(b, words.data(), words.size()), 0);
    // The plain 64-bit integer has no 2^32 limit, unlike the sizes.
    EXPECT_EQ(ext_bio_writeUnsigned64BitInteger(b, UINT64_MAX - 1), 0);
    EXPECT_EQ(ext_bio_writeDouble(b, -std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(ext_bio_writeDoubles(b, doubles.data(), doubles.size()), 0);
    EXPECT_EQ(ext_bio_writeNDoubles(b, doubles.data(), doubles.size()), 0);
    EXPECT_EQ(ext_bio_writeNInts(b, ints.data(), ints.size()), 0);
    // A null pointer is accepted with a count of 0. Only the eight zero bytes of the count are
    // written, and the last counted read below picks them up.
    EXPECT_EQ(ext_bio_writeDoubles(b, nullptr, 0), 0);
  }
  Record record(file, O_RDONLY);
  ext_bio_t* b = record.get();
  size_t count = 0;
  char c = 0;
  EXPECT_EQ(ext_bio_readChar(b, &c), 0);
  EXPECT_EQ(c, '\xfe');
  char* chars = ext_bio_readChars(b, &count);
  EXPECT_EQ(std::string(chars, count), text);
  std::free(chars);
  std::string nchars(text.size(), ' ');
  EXPECT_EQ(ext_bio_readNChars(b, &nchars[0], nchars.size()), 0);
  EXPECT_EQ(nchars, text);
  size_t size = 0;
  EXPECT_EQ(ext_bio_readSizeType(b, &size), 0);
  EXPECT_EQ(size, 0xffffffffu);
  size_t* readSizes = ext_bio_readSizeTypes(b, &count);
  EXPECT_EQ(std::vector<size_t>(readSizes, readSizes + count), sizes);
  std::free(readSizes);
  std::vector<size_t> nsizes(sizes.size());
  EXPECT_EQ(ext_bio_readNSizeTypes(b, nsizes.data(), nsizes.size()), 0);
  EXPECT_EQ(nsizes, sizes);
  uint32_t word = 0;
  EXPECT_EQ(ext_bio_readUnsigned32BitInteger(b, &word), 0);
  EXPECT_EQ(word, 0xdeadbeefu);
  uint32_t* readWords = ext_bio_readUnsigned32BitIntegers(b, &count);
  EXPECT_EQ(std::vector<uint32_t>(readWords, readWords + count), words);
  std::free(readWords);
  std::vector<uint32_t> nwords(words.size());
  EXPECT_EQ(ext_bio_readNUnsigned32BitIntegers(b, nwords.data(), nwords.size()), 0);
  EXPECT_EQ(nwords, words);
  uint64_t wide = 0;
  EXPECT_EQ(ext_bio_readUnsigned64BitInteger(b, &wide), 0);
  EXPECT_EQ(wide, UINT64_MAX - 1);
  double d = 0;
  EXPECT_EQ(ext_bio_readDouble(b, &d), 0);
  EXPECT_EQ(d, -std::numeric_limits<double>::infinity());
  double* readDoubles = ext_bio_readDoubles(b, &count);
  EXPECT_EQ(std::vector<double>(readDoubles, readDoubles + count), doubles);
  std::free(readDoubles);
  std::vector<double> ndoubles(doubles.size());
  EXPECT_EQ(ext_bio_readNDoubles(b, ndoubles.data(), ndoubles.size()), 0);
  EXPECT_EQ(ndoubles, doubles);
  std::vector<int> nints(ints.size());
  EXPECT_EQ(ext_bio_readNInts(b, nints.data(), nints.size()), 0);
  EXPECT_EQ(nints, ints);
  // A value other than 0 shows that the reader sets the count itself, even for an empty array.
  count = 99;
  double* empty = ext_bio_readDoubles(b, &count);
  EXPECT_NE(empty, nullptr) << "an empty array is not a failure";
  EXPECT_EQ(count, 0u);
  std::free(empty);
  // Reaching the end exactly here means that readers and writers agree on the width of each item.
  EXPECT_EQ(ext_bio_readChar(b, &c), EIO);
}

// ---- failures --------------------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BIO_TEST_UNDER_SANITIZER 1
#endif

// Bytes the C allocator has handed out and not taken back. The sanitizers
// bring allocators of their own, which this cannot see.
size_t heapInUse() {
#ifdef BIO_TEST_UNDER_SANITIZER
  // With a constant, comparisons of before and after hold trivially. Leaks are then left to the
  // sanitizer.
  return 0;
#else
  struct mallinfo2 info = mallinfo2();
  // uordblks counts the blocks in use inside the arenas and hblkhd those obtained by mmap. Both
  // are needed, because malloc may serve a large array either way.
  return info.uordblks + info.hblkhd;
#endif
}

// The highest byte comes first: i = 0 shifts by 56 and i = 7 by 0. For 2^32 the result is 0, 0, 0,
// 1, 0, 0, 0, 0.
Bytes bigEndian64(uint64_t value) {
  Bytes bytes(8);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (56 - 8 * i));
  return bytes;
}

// Gives the counted readers one signature by returning void*, so the failure tests can loop over
// them. The result has to be null or be released with free.
struct CountedReaderCase {
  const char* name;
  std::function<void*(ext_bio_t*, size_t*)> read;
  size_t width;  // of one element on disk
};

const std::vector<CountedReaderCase>& countedReaders() {
  static const std::vector<CountedReaderCase> readers = {
      {"bytes", [](ext_bio_t* b, size_t* n) -> void* { return ext_bio_readChars(b, n); }, 1},
      {"sizes", [](ext_bio_t* b, size_t* n) -> void* { return ext_bio_readSizeTypes(b, n); }, 8},
      {"32-bit integers",
       [](ext_bio_t* b, size_t* n) -> void* { return ext_bio_readUnsigned32BitIntegers(b, n); }, 4},
      {"doubles", [](ext_bio_t* b, size_t* n) -> void* { return ext_bio_readDoubles(b, n); }, 8},
  };
  return readers;
}

TEST(BinaryIo, ACountedArrayCutShortIsReleasedAndGivesEio) {
  for (const CountedReaderCase& c : countedReaders()) {
    // 1000 elements announced, the file ends inside the last one (and, for
    // the wider kinds, after the first batch).
    TempFile file;
    file.setContents(concat({bigEndian64(1000), Bytes(1000 * c.width - 1, 0)}));
    Record record(file, O_RDONLY);
    // Measured after the record is open, so the record's own buffer is in both figures and only an
    // array left behind by the reader could change them.
    size_t before = heapInUse();
    size_t count = 0;
    // Cleared so that an EIO from the previous round cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(c.read(record.get(), &count), nullptr) << c.name;
    EXPECT_EQ(errno, EIO) << c.name;
    EXPECT_EQ(count, 1000u) << c.name << ": the count is set once it has been read";
    EXPECT_EQ(heapInUse(), before) << c.name << ": the array is released";
  }
}

TEST(BinaryIo, ItemsCutShortGiveEio) {
  TempFile file;
  // Three bytes are fewer than any read below asks for. The narrowest ones want four and so miss
  // by a single byte.
  file.setContents({1, 2, 3});
  const std::vector<std::pair<const char*, std::function<int(ext_bio_t*)>>> reads = {
      {"size",
       [](ext_bio_t* b) {
         size_t s = 9;
         return ext_bio_readSizeType(b, &s);
       }},
      {"64-bit integer",
       [](ext_bio_t* b) {
         uint64_t u;
         return ext_bio_readUnsigned64BitInteger(b, &u);
       }},
      {"32-bit integer",
       [](ext_bio_t* b) {
         uint32_t u;
         return ext_bio_readUnsigned32BitInteger(b, &u);
       }},
      {"double",
       [](ext_bio_t* b) {
         double d;
         return ext_bio_readDouble(b, &d);
       }},
      {"doubles",
       [](ext_bio_t* b) {
         double d[2];
         return ext_bio_readNDoubles(b, d, 2);
       }},
      {"ints",
       [](ext_bio_t* b) {
         int i[1];
         return ext_bio_readNInts(b, i, 1);
       }},
      {"bytes",
       [](ext_bio_t* b) {
         char c[4];
         return ext_bio_readNChars(b, c, 4);
       }},
  };
  for (const auto& read : reads) {
    // Reopened for each case, so that every read starts at the first byte and not where the
    // previous one stopped.
    Record record(file, O_RDONLY);
    EXPECT_EQ(read.second(record.get()), EIO) << read.first;
  }
}

TEST(BinaryIo, SizesOf2To32AndMoreOverflow) {
  TempFile file;
  // Single sizes: the destination keeps its value.
  file.setContents(bigEndian64(k2To32));
  {
    Record record(file, O_RDONLY);
    size_t s = 777;
    EXPECT_EQ(ext_bio_readSizeType(record.get(), &s), EOVERFLOW);
    EXPECT_EQ(s, 777u);
  }
  // Counts of every counted reader.
  for (const CountedReaderCase& c : countedReaders()) {
    // Cut to 32 bits this count would be 5, and the 16 bytes behind it would satisfy the byte
    // reader. The test therefore fails if the upper half is dropped instead of checked.
    file.setContents(concat({bigEndian64(k2To32 + 5), Bytes(16, 0)}));
    Record record(file, O_RDONLY);
    size_t count = 3;
    errno = 0;
    EXPECT_EQ(c.read(record.get(), &count), nullptr) << c.name;
    EXPECT_EQ(errno, EOVERFLOW) << c.name;
    EXPECT_EQ(count, 3u) << c.name;
  }
  // An element of a batch of sizes: nothing of that batch is stored.
  file.setContents(concat({bigEndian64(1), bigEndian64(UINT64_MAX), bigEndian64(3)}));
  {
    Record record(file, O_RDONLY);
    // The first element on disk is a valid 1, yet sizes[0] must stay 7. The batch is checked as a
    // whole before anything is copied out.
    size_t sizes[3] = {7, 7, 7};
    errno = 0;
    EXPECT_EQ(ext_bio_readNSizeTypes(record.get(), sizes, 3), EOVERFLOW);
    EXPECT_EQ(errno, EOVERFLOW);
    EXPECT_EQ(sizes[0], 7u);
  }
  // Here the count is valid and the second element is not, so the failure comes after the count
  // has been accepted.
  file.setContents(concat({bigEndian64(2), bigEndian64(1), bigEndian64(k2To32)}));
  {
    Record record(file, O_RDONLY);
    size_t count = 0;
    EXPECT_EQ(ext_bio_readSizeTypes(record.get(), &count), nullptr);
    EXPECT_EQ(errno, EOVERFLOW);
  }
  // Writers refuse what no reader could store, and write nothing.
  const size_t tooLarge[] = {1, static_cast<size_t>(k2To32)};
  // In the array cases the first element is valid, so an empty file shows that the check covers
  // the whole array before the first byte, count included, goes out. In the last case only "x"
  // exists behind the claimed length, so the refusal has to come before the data is touched.
  const std::vector<std::pair<const char*, std::function<int(ext_bio_t*)>>> writes = {
      {"size", [&](ext_bio_t* b) { return ext_bio_writeSizeType(b, tooLarge[1]); }},
      {"sizes", [&](ext_bio_t* b) { return ext_bio_writeNSizeTypes(b, tooLarge, 2); }},
      {"counted sizes", [&](ext_bio_t* b) { return ext_bio_writeSizeTypes(b, tooLarge, 2); }},
      {"count of bytes",
       [&](ext_bio_t* b) { return ext_bio_writeChars(b, "x", static_cast<size_t>(k2To32)); }},
  };
  for (const auto& write : writes) {
    {
      Record record(file, kWrite);
      EXPECT_EQ(write.second(record.get()), EOVERFLOW) << write.first;
    }
    EXPECT_TRUE(file.contents().empty()) << write.first;
  }
}

TEST(BinaryIo, ACountTooLargeToAllocateGivesEnomem) {
#ifdef BIO_TEST_UNDER_SANITIZER
  GTEST_SKIP() << "the sanitizers' allocators abort instead of failing a 32 GiB request";
#else
  TempFile file;
  // 2^32 - 1 is the largest count that does not overflow. At eight bytes each that asks for
  // 34359738360 bytes, just under 32 GiB.
  file.setContents(concat({bigEndian64(k2To32 - 1), Bytes(64, 0)}));
  Record record(file, O_RDONLY);
  // Cap the address space so that 32 GiB cannot be had on any machine, then
  // give the limit back.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  long pages = 0;
  // The first field of statm is the size of the process's address space in pages.
  std::ifstream("/proc/self/statm") >> pages;
  struct rlimit capped = saved;
  // The current size plus 1 GiB leaves room for ordinary allocations but not for the array. Only
  // the soft limit is lowered, since an unprivileged process may raise it again up to the hard
  // one.
  capped.rlim_cur = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (rlim_t{1} << 30);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &capped), 0);
  size_t count = 0;
  errno = 0;
  double* array = ext_bio_readDoubles(record.get(), &count);
  // Saved at once, because setrlimit and the checks below may change errno.
  int error = errno;
  setrlimit(RLIMIT_AS, &saved);
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(error, ENOMEM);
  // The count is stored before the allocation is tried, so it is set even though no array comes
  // back.
  EXPECT_EQ(count, k2To32 - 1);
  std::free(array);
#endif
}

TEST(BinaryIo, ErrorsOfTheSystemCallsArePassedOn) {
  // /dev/full accepts the open and fails every write.
  ext_bio_t* full = ext_bio_create("/dev/full", O_WRONLY, 0);
  ASSERT_NE(full, nullptr);
  const double d[3] = {1, 2, 3};
  // The writers return the errno value of the failed system call itself, unlike the readers' EIO
  // for a file that ends early.
  EXPECT_EQ(ext_bio_writeNDoubles(full, d, 3), ENOSPC);
  EXPECT_EQ(ext_bio_writeChar(full, 'x'), ENOSPC);
  ext_bio_destroy(full);

  errno = 0;
  EXPECT_EQ(ext_bio_create("/nonexistent-directory/file", O_RDONLY, 0), nullptr);
  EXPECT_EQ(errno, ENOENT);
  // Left uninitialized on purpose of the checks below: ext_bio_initialize has to fill in the
  // closed state, -1, null and 0, even when the open fails.
  ext_bio_t record;
  EXPECT_EQ(ext_bio_initialize(&record, "/nonexistent-directory/file", O_RDONLY, 0), ENOENT);
  EXPECT_EQ(record.fileDescriptor, -1);
  EXPECT_EQ(record.buffer, nullptr);
  EXPECT_EQ(record.bufferLength, 0u);
}

TEST(BinaryIo, ARecordIsOpenUntilInvalidatedAndCanBeReopened) {
  TempFile file;
  ext_bio_t record;
  ASSERT_EQ(ext_bio_initialize(&record, file.c_str(), kWrite, 0600), 0);
  EXPECT_GE(record.fileDescriptor, 0);
  // Eight-byte alignment suits the widest elements that pass through the buffer, the 64-bit ones.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(record.buffer) % 8, 0u);
  EXPECT_EQ(record.bufferLength, static_cast<uint32_t>(sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(ext_bio_writeUnsigned32BitInteger(&record, 42), 0);
  ext_bio_invalidate(&record);
  EXPECT_EQ(record.fileDescriptor, -1);
  EXPECT_EQ(record.buffer, nullptr);
  EXPECT_EQ(record.bufferLength, 0u);
  // A closed record has no buffer to batch through.
  const double d[2] = {1, 2};
  // With a null buffer of length 0 the batching code has to stop with EBADF before it divides the
  // array into batches.
  EXPECT_EQ(ext_bio_writeNDoubles(&record, d, 2), EBADF);
  EXPECT_EQ(ext_bio_writeChar(&record, 'x'), EBADF);
  // Closing a record twice does nothing more, and null is accepted by both functions, so cleanup
  // code needs no checks of its own.
  ext_bio_invalidate(&record);
  ext_bio_invalidate(nullptr);
  ext_bio_destroy(nullptr);

  // The same struct is used again after ext_bio_invalidate. O_RDONLY does not truncate, so the 42
  // written before is still there.
  ASSERT_EQ(ext_bio_initialize(&record, file.c_str(), O_RDONLY, 0), 0);
  uint32_t value = 0;
  EXPECT_EQ(ext_bio_readUnsigned32BitInteger(&record, &value), 0);
  EXPECT_EQ(value, 42u);
  // The struct lives on the stack, so it is closed with ext_bio_invalidate. ext_bio_destroy is for
  // records made by ext_bio_create.
  ext_bio_invalidate(&record);
}

TEST(BinaryIo, ANullRecordGivesEfault) {
  // The other arguments are valid and the counts are 1, so only the null record can cause the
  // error. A count of 0 would return success before the record is examined.
  ext_bio_t* none = nullptr;
  char c = 0;
  size_t s = 0;
  uint32_t u = 0;
  uint64_t w = 0;
  double d = 0;
  int i = 0;
  const std::vector<std::pair<const char*, std::function<int()>>> codes = {
      {"writeChar", [&] { return ext_bio_writeChar(none, c); }},
      {"writeChars", [&] { return ext_bio_writeChars(none, &c, 1); }},
      {"writeNChars", [&] { return ext_bio_writeNChars(none, &c, 1); }},
      {"writeSizeType", [&] { return ext_bio_writeSizeType(none, s); }},
      {"writeSizeTypes", [&] { return ext_bio_writeSizeTypes(none, &s, 1); }},
      {"writeNSizeTypes", [&] { return ext_bio_writeNSizeTypes(none, &s, 1); }},
      {"writeUnsigned32BitInteger", [&] { return ext_bio_writeUnsigned32BitInteger(none, u); }},
      {"writeUnsigned32BitIntegers",
       [&] { return ext_bio_writeUnsigned32BitIntegers(none, &u, 1); }},
      {"writeNUnsigned32BitIntegers",
       [&] { return ext_bio_writeNUnsigned32BitIntegers(none, &u, 1); }},
      {"writeUnsigned64BitInteger", [&] { return ext_bio_writeUnsigned64BitInteger(none, w); }},
      {"writeDouble", [&] { return ext_bio_writeDouble(none, d); }},
      {"writeDoubles", [&] { return ext_bio_writeDoubles(none, &d, 1); }},
      {"writeNDoubles", [&] { return ext_bio_writeNDoubles(none, &d, 1); }},
      {"writeNInts", [&] { return ext_bio_writeNInts(none, &i, 1); }},
      {"readChar", [&] { return ext_bio_readChar(none, &c); }},
      {"readNChars", [&] { return ext_bio_readNChars(none, &c, 1); }},
      {"readSizeType", [&] { return ext_bio_readSizeType(none, &s); }},
      {"readNSizeTypes", [&] { return ext_bio_readNSizeTypes(none, &s, 1); }},
      {"readUnsigned32BitInteger", [&] { return ext_bio_readUnsigned32BitInteger(none, &u); }},
      {"readNUnsigned32BitIntegers",
       [&] { return ext_bio_readNUnsigned32BitIntegers(none, &u, 1); }},
      {"readUnsigned64BitInteger", [&] { return ext_bio_readUnsigned64BitInteger(none, &w); }},
      {"readDouble", [&] { return ext_bio_readDouble(none, &d); }},
      {"readNDoubles", [&] { return ext_bio_readNDoubles(none, &d, 1); }},
      {"readNInts", [&] { return ext_bio_readNInts(none, &i, 1); }},
      {"initialize", [&] { return ext_bio_initialize(none, "/dev/null", O_RDONLY, 0); }},
  };
  for (const auto& code : codes) EXPECT_EQ(code.second(), EFAULT) << code.first;
  // The functions that return a code set errno to it as well, which is checked here for one of
  // them.
  errno = 0;
  EXPECT_EQ(ext_bio_readNSizeTypes(none, &s, 1), EFAULT);
  EXPECT_EQ(errno, EFAULT);
  EXPECT_EQ(ext_bio_readNInts(none, &i, 0), 0)
      << "a count of 0 is done before the record is looked at";
  for (const CountedReaderCase& reader : countedReaders()) {
    errno = 0;
    EXPECT_EQ(reader.read(none, &s), nullptr) << reader.name;
    EXPECT_EQ(errno, EFAULT) << reader.name;
  }
}

TEST(BinaryIo, ShortTransfersAreContinuedUntilEveryByteHasMoved) {
  // Through a pipe the reader gets the bytes a few at a time, as the writer
  // sends them.
  TempFile file;
  // mkstemp has left a regular file under this name, and mkfifo fails with EEXIST if the name is
  // taken.
  unlink(file.c_str());
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  const std::vector<double> values = {1.25, -3, 1e-300, 42};
  Bytes image = concat({bigEndian64(values.size())});
  for (double v : values) {
    uint64_t bits;
    // Copies the bit pattern, since accessing a double through a uint64_t pointer would break the
    // aliasing rules.
    std::memcpy(&bits, &v, sizeof bits);
    Bytes element = bigEndian64(bits);
    image.insert(image.end(), element.begin(), element.end());
  }
  // The writer needs its own thread because opening one end of a FIFO blocks until the other end
  // is opened. The image is 8 + 4 * 8 = 40 bytes, sent as thirteen pieces of 3 and one of 1. As 3
  // does not divide 8, pieces end in the middle of elements.
  std::thread writer([&] {
    int descriptor = open(file.c_str(), O_WRONLY);
    for (size_t at = 0; at < image.size(); at += 3) {
      size_t n = std::min<size_t>(3, image.size() - at);
      if (write(descriptor, image.data() + at, n) != static_cast<ssize_t>(n)) break;
      // The pause lets the reader drain the pipe, so that its next read finds only a few bytes.
      usleep(200);
    }
    close(descriptor);
  });
  ext_bio_t* bio = ext_bio_create(file.c_str(), O_RDONLY, 0);
  size_t count = 0;
  double* read = bio != nullptr ? ext_bio_readDoubles(bio, &count) : nullptr;
  // Joined before the assertion, which may return from the test: destroying a thread that is still
  // joinable ends the whole process.
  writer.join();
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(std::vector<double>(read, read + count), values);
  std::free(read);
  ext_bio_destroy(bio);
}

}  // namespace
