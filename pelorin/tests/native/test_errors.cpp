#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include <ext_errors.h>

namespace {

// Every code a message may have to put into words: the library's own, those
// the thread library passes through, and one nobody defined.
TEST(ErrorText, NamesEveryCodeAndNeverANumber) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {EXT_SUCCESS, "success"},
      {EXT_ERROR_OUT_OF_MEMORY, "out of memory"},
      {EXT_ERROR_NULL_HANDLE, "null handle"},
      {EXT_ERROR_INVALID_ARGUMENT, "invalid argument"},
      {EXT_ERROR_NOT_POSITIVE_DEFINITE, "matrix not positive definite or singular"},
      {EAGAIN, "the system lacks the resources for another thread"},
      {-12345, "unrecognised error"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(ext_describeError(c.code)), c.text) << c.code;
}

}  // namespace
