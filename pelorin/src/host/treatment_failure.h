#ifndef PELORIN_HOST_TREATMENT_FAILURE_H
#define PELORIN_HOST_TREATMENT_FAILURE_H

#include <norvel_engine.h>

namespace norvel {

// The treatment model as the user chose it in R.
enum class TreatmentKind { probitEM, flatProbit, probit, bart };

// When the report's error is the treatment model's in a cell, rewrites it to
// name the model, the cell, the likely cause and what to use instead; the
// model's own text stays in it. Any other report is left as it is.
void describeTreatmentFailure(TreatmentKind kind, AnalysisReport& report);

}  // namespace norvel

#endif
