/*
 * Checks what describeTreatmentFailure makes of the error text in a hand-built report of a failed
 * cell. Each case builds a report, passes it through that function, compares the text it then
 * holds and frees it. The report's flag for a failure in the treatment model decides whether the
 * text is rewritten at all, and the kind of model decides the name it gives.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <norvel_engine.h>

#include "host/treatment_failure.h"

namespace {

// The text is a malloc'd copy, with one byte more for the terminator, because the tests release
// whatever report.error holds afterwards with std::free. The last two values are the cell's zetaY
// and zetaZ, which the message prints as 0.5 and 2.
norvel::AnalysisReport failedReport(const char* error, bool inTreatmentModel) {
  char* text = static_cast<char*>(std::malloc(std::strlen(error) + 1));
  std::strcpy(text, error);
  return norvel::AnalysisReport{nullptr, nullptr, text, false, inTreatmentModel, 0.5, 2.0};
}

// The treatment model's failure in a cell names the model the user chose, the
// cell, the cause and the remedy, and keeps the model's own text; other
// failures keep their text as it was.
TEST(TreatmentFailure, NamesTheModelTheCellAndTheRemedy) {
  const char* glmError = "Cannot correct step size to find valid coefficients.\n";
  norvel::AnalysisReport report = failedReport(glmError, true);
  norvel::describeTreatmentFailure(norvel::TreatmentKind::probitEM, report);
  EXPECT_EQ(std::string(report.error),
            "the probit EM treatment model (probitEMTreatment()) could not be fitted in the cell "
            "zetaY = 0.5, zetaZ = 2: Cannot correct step size to find valid coefficients.\n"
            "At this zetaZ the treatment is probably (nearly) separated by the covariates and the "
            "confounder, so that the probit's fitted probabilities reach 0 or 1. "
            "probitTreatment(\"normal\") or bartTreatment() can fit such data; or leave the "
            "largest zetaZ out of the grid.\n");
  std::free(report.error);

  const struct {
    norvel::TreatmentKind kind;
    const char* named;
  } kinds[] = {{norvel::TreatmentKind::flatProbit, "probitTreatment(\"flat\")"},
               {norvel::TreatmentKind::probit, "the probit treatment model (probitTreatment())"},
               {norvel::TreatmentKind::bart, "the BART treatment model (bartTreatment())"}};
  for (const auto& c : kinds) {
    report = failedReport(glmError, true);
    norvel::describeTreatmentFailure(c.kind, report);
    EXPECT_NE(std::string(report.error).find(c.named), std::string::npos) << report.error;
    std::free(report.error);
  }

  // The kind is still probitEM, so this shows that the flag alone keeps the text unchanged.
  report = failedReport("the BART sampler of the outcome failed\n", false);
  norvel::describeTreatmentFailure(norvel::TreatmentKind::probitEM, report);
  EXPECT_EQ(std::string(report.error), "the BART sampler of the outcome failed\n");
  std::free(report.error);
}

}  // namespace
