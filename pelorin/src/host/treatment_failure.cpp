/*
 * Turns the error of a treatment model that failed in one grid cell into a message giving the
 * model, the cell, the model's own text and advice. The kind selects fixed advice strings, and the
 * report's error is swapped only once the longer text is complete.
 */
#include "host/treatment_failure.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace norvel {
namespace {

struct ModelAdvice {
  const char* name;
  const char* cause;
  const char* remedy;
};

// Ends in a space because the format joins cause and remedy directly; BART's empty cause then
// leaves no gap.
constexpr const char* separation =
    "At this zetaZ the treatment is probably (nearly) separated by the covariates and the "
    "confounder, so that the probit's fitted probabilities reach 0 or 1. ";

ModelAdvice adviceFor(TreatmentKind kind) {
  switch (kind) {
    case TreatmentKind::probitEM:
      return {"probit EM treatment model (probitEMTreatment())", separation,
              "probitTreatment(\"normal\") or bartTreatment() can fit such data; or leave the "
              "largest zetaZ out of the grid."};
    case TreatmentKind::flatProbit:
      return {"probit treatment model with a flat prior (probitTreatment(\"flat\"))", separation,
              "probitTreatment(\"normal\") or bartTreatment() can fit such data; or leave the "
              "largest zetaZ out of the grid."};
    case TreatmentKind::probit:
      return {"probit treatment model (probitTreatment())", separation,
              "bartTreatment() can fit such data, as can a smaller prior scale; or leave the "
              "largest zetaZ out of the grid."};
    case TreatmentKind::bart:
      break;
  }
  return {"BART treatment model (bartTreatment())", "",
          "Out of memory, choose a smaller ntree or n.thread; otherwise probitEMTreatment() may "
          "fit these data."};
}

}  // namespace

void describeTreatmentFailure(TreatmentKind kind, AnalysisReport& report) {
  if (report.error == nullptr || !report.treatmentModelFailed) return;
  // The format adds its own line break after the model's text, so trailing ones are cut:
  // "singular\n" goes from length 9 to 8.
  std::size_t length = std::strlen(report.error);
  while (length > 0 && report.error[length - 1] == '\n') --length;
  const ModelAdvice advice = adviceFor(kind);
  const char* format =
      "the %s could not be fitted in the cell zetaY = %g, zetaZ = %g: %.*s\n%s%s\n";
  // This pass only measures. The result excludes the terminator, hence the + 1 below, and both
  // calls must take the same arguments.
  const int size =
      std::snprintf(nullptr, 0, format, advice.name, report.failedZetaY, report.failedZetaZ,
                    static_cast<int>(length), report.error, advice.cause, advice.remedy);
  if (size < 0) return;
  // Without memory for the longer text, the model's own text stands.
  char* text = static_cast<char*>(std::malloc(static_cast<std::size_t>(size) + 1));
  if (text == nullptr) return;
  std::snprintf(text, static_cast<std::size_t>(size) + 1, format, advice.name, report.failedZetaY,
                report.failedZetaZ, static_cast<int>(length), report.error, advice.cause,
                advice.remedy);
  // Freed only now, since the formatting above still reads the old text.
  std::free(report.error);
  report.error = text;
}

}  // namespace norvel
