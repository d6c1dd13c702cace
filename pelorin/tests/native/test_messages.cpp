/*
 * Checks that the printf-style ext_ functions format their text and deliver it to R as console
 * output, a warning or an error, and that a norvel::ScopedMessageRedirect diverts the same calls
 * into a CollectedMessages while it lives. The harness hands back what R received as strings,
 * which the tests compare exactly, newlines included.
 */
#include <string>

#include <gtest/gtest.h>

#include <ext_messages.h>
#include <norvel_messages.h>

#include "harness.h"

TEST(Messages, PrintedTextKeepsPercentSignsAndGetsOneNewline) {
  std::string output = harness::consoleOutputOf([] { ext_printMessage("%s", "100% sure"); });
  EXPECT_EQ(output, "100% sure\n");
}

TEST(Messages, TextLongerThanTheBufferIsCutAndGetsNoNewline) {
  std::string longText(9000, 'x');
  std::string output = harness::consoleOutputOf([&] { ext_printMessage("%s", longText.c_str()); });
  EXPECT_EQ(output, std::string(8191, 'x'));
}

TEST(Messages, ErrorCarriesTheFormattedText) {
  std::string error = harness::rErrorOf([] { ext_throwError("bad value %d of %s", 3, "50%"); });
  EXPECT_EQ(error, "bad value 3 of 50%");
}

TEST(Messages, WarningReachesRAsAWarning) {
  // With warn = 2 R turns the warning into an error whose text we can read.
  harness::runR("options(warn = 2)");
  std::string error = harness::rErrorOf([] { ext_issueWarning("careful: %d%%", 5); });
  harness::runR("options(warn = 1)");
  EXPECT_EQ(error, "(converted from warning) careful: 5%");
}

TEST(Messages, RedirectCollectsInsteadOfCallingR) {
  norvel::CollectedMessages collected;
  std::string console = harness::consoleOutputOf([&] {
    // The redirect lives only inside this lambda, so its destructor has run before the last print
    // below goes to R.
    norvel::ScopedMessageRedirect redirect(&collected);
    ext_printMessage("step %d", 1);
    ext_issueWarning("odd");
    // Under the redirect an error arrives as a C++ exception, and the second one must not replace
    // the text of the first.
    EXPECT_THROW(ext_throwError("first"), norvel::RedirectedError);
    EXPECT_THROW(ext_throwError("second"), norvel::RedirectedError);
  });
  EXPECT_EQ(console, "");
  EXPECT_TRUE(collected.hasError);
  EXPECT_EQ(collected.error, "first\n");
  EXPECT_EQ(collected.console, "step 1\n");
  EXPECT_EQ(collected.warnings, "odd\n");
  // Once the redirect is gone, messages reach R again.
  EXPECT_EQ(harness::consoleOutputOf([] { ext_printMessage("back"); }), "back\n");
}
