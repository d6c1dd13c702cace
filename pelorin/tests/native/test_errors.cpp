/*
 * Checks ext_describeError against the codes and texts of EXT_RESULT_CODES in ext_errors.h. The
 * list expands into a table, which the first test searches for duplicates and compares with the
 * function's answers; the other tests ask about fixed codes, some that must have a text of their
 * own and some that must not.
 */
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ext_errors.h>

namespace {

const std::string unknownText = "unrecognised error";

struct Code {
  int value;
  std::string text;
};

// The entry macro drops the name and keeps value and text, so a code added to the list is tested
// without a change here.
const std::vector<Code> listedCodes = {
#define EXT_RESULT_CODE_ENTRY(name, value, text) {value, text},
    EXT_RESULT_CODES(EXT_RESULT_CODE_ENTRY)
#undef EXT_RESULT_CODE_ENTRY
};

TEST(ErrorText, EveryListedCodeHasItsOwnWords) {
  std::set<int> values;
  std::set<std::string> texts;
  for (const Code& code : listedCodes) {
    EXPECT_TRUE(values.insert(code.value).second) << "code listed twice: " << code.value;
    EXPECT_TRUE(texts.insert(code.text).second) << "text used twice: " << code.text;
    EXPECT_FALSE(code.text.empty()) << code.value;
    EXPECT_NE(code.text, unknownText) << code.value;
    EXPECT_EQ(ext_describeError(code.value), code.text) << code.value;
  }
}

// The codes the library's own functions return and those the thread and file
// functions pass through must all be in the list.
TEST(ErrorText, NamesTheCodesTheLibraryReturnsOrPassesOn) {
  for (int code : {0, ENOMEM, EFAULT, EINVAL, EDOM, EAGAIN, ETIMEDOUT, EIO, EOVERFLOW, ENOSPC,
                   EBADF, ENOENT, EACCES}) {
    EXPECT_NE(ext_describeError(code), unknownText) << code;
  }
}

TEST(ErrorText, ReadsAnyOtherCodeAsUnrecognised) {
  for (int code : {-1, -12345, 100000}) EXPECT_EQ(ext_describeError(code), unknownText) << code;
}

}  // namespace
