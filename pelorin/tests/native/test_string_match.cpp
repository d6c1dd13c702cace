/*
 * Tests exact string lookup in its array form and its variable-argument form. The return value is
 * only a status: a missing string still returns 0 and is reported through a position of SIZE_MAX.
 * One table of cases drives both forms, and a separate test checks the count of the array form.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ext_str.h>

namespace {

constexpr size_t kNotFound = SIZE_MAX;

struct MatchCase {
  const char* name;
  std::vector<const char*> candidates;  // at most 5
  const char* target;
  size_t position;
};

// Both forms answer every case: the variable-argument form gets the
// candidates followed by null pointers and stops at the first of them.
TEST(StringMatch, FindsTheExactCandidate) {
  // Among duplicates the last one wins: "dup" at 1 and 3 gives 3.
  const std::vector<MatchCase> cases = {
      {"no candidates", {}, "a", kNotFound},
      {"first candidate", {"x", "y"}, "x", 0},
      {"shorter of two", {"ab", "abc"}, "ab", 0},
      {"longer of two", {"ab", "abc"}, "abc", 1},
      {"prefix of candidates only", {"ab", "abc"}, "a", kNotFound},
      {"longer than every candidate", {"ab", "abc"}, "abcd", kNotFound},
      {"last of repeated candidates", {"p", "dup", "q", "dup", "r"}, "dup", 3},
      {"empty string", {"a", "", "b"}, "", 1},
      {"case-sensitive", {"ab", "aB"}, "Ab", kNotFound},
      {"bytes above 127", {"\xc3\xa9t\xc3\xa9", "\xff"}, "\xff", 1},
  };
  for (const MatchCase& c : cases) {
    // A start value that no case expects shows that the position was written, even when nothing
    // matches.
    size_t position = 12345;
    EXPECT_EQ(ext_str_matchInArray(c.target, c.candidates.data(), c.candidates.size(), &position),
              0)
        << c.name;
    EXPECT_EQ(position, c.position) << c.name;

    std::vector<const char*> padded = c.candidates;
    // With five candidates there is no padding, so the extra null argument in the call ends the
    // list.
    padded.resize(5, nullptr);
    position = 12345;
    EXPECT_EQ(ext_str_matchInVArray(c.target, &position, padded[0], padded[1], padded[2], padded[3],
                                    padded[4], static_cast<const char*>(nullptr)),
              0)
        << c.name;
    EXPECT_EQ(position, c.position) << c.name;
  }
}

// The target sits just past the count of 2, so it must not be found.
TEST(StringMatch, TheArrayFormUsesExactlyTheGivenCount) {
  const char* candidates[] = {"a", "b", "c"};
  size_t position = 0;
  EXPECT_EQ(ext_str_matchInArray("c", candidates, 2, &position), 0);
  EXPECT_EQ(position, kNotFound);
}

}  // namespace
