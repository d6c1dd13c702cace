#include <norvel_engine.h>

#include <ext_messages.h>

namespace norvel {

void fitSensitivityAnalysis(const double*, const double*, const double*, std::uint32_t,
                            std::uint32_t, const double*, std::uint32_t, const double*,
                            const double*, std::uint32_t, std::uint32_t, double, EstimandType,
                            const TreatmentModel&, std::uint32_t, std::uint32_t, std::uint32_t,
                            std::uint32_t, std::uint32_t, double*, double*, bool) {
  ext_throwError("the sensitivity analysis is not available yet");
}

}  // namespace norvel
