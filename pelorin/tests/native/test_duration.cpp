#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include <wendle_duration.h>

// The table of the R formatters' tests, so that the progress lines of both
// packages and their R code write every duration alike.
TEST(Duration, ReadsAsSecondsMinutesOrHoursRoundedToWhatItShows) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{0, "0.0s"},
               {8.533241, "8.5s"},
               {59.94, "59.9s"},
               {59.96, "1m 00s"},
               {65.4, "1m 05s"},
               {3599.4, "59m 59s"},
               {3599.6, "1h 00m"},
               {3629, "1h 00m"},
               {3631, "1h 01m"},
               {7380, "2h 03m"},
               {-3, "0.0s"},
               {std::nan(""), "0.0s"},
               {std::numeric_limits<double>::infinity(), "0.0s"}};
  for (const auto& c : cases) {
    char text[32];
    wendle_formatDuration(c.seconds, text, sizeof text);
    EXPECT_EQ(std::string(text), c.text) << c.seconds;
  }
}
