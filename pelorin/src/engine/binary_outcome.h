#ifndef PELORIN_ENGINE_BINARY_OUTCOME_H
#define PELORIN_ENGINE_BINARY_OUTCOME_H

// The two steps of the cell sampler that read the outcome model when the
// outcome is 0/1: P(Y = 1 | x, z, U) = Phi(f(x, z) + zetaY U), with f fitted by
// probit BART and zetaY U handed to the fit as its offset.

#include <cstdint>

namespace norvel {

struct AnalysisData;

// The probit of the outcome's mean, kept within [1 / (n + 1), n / (n + 1)] so
// that an outcome of one value still gets a finite centre; with case weights
// (or null) the weighted mean, n their sum.
double binaryOutcomeCentre(const double* y, const double* caseWeights,
                           std::uint32_t numObservations);

// P(U_i = 1 | everything else) into probabilities: the outcome's Bernoulli
// likelihood with and without zetaY, times the treatment's p1_i and p0_i and
// the prior theta. fits are the outcome fit's current probit-scale values,
// offset included, so confounder must be the U that the offset was made of;
// null when the offset holds no zetaY U (a fit with case weights, whose
// copies take zetaY through their copy offsets).
// Computed on the log scale, so that a likelihood far in a tail does not turn
// the ratio into 0 / 0.
void computeBinaryConfounderProbabilities(const double* y, const double* fits,
                                          const double* confounder, std::uint32_t numObservations,
                                          double zetaY, double theta, const double* p0,
                                          const double* p1, double* probabilities);

// One estimand draw per kept draw s on the probability scale: the covered
// units' mean of Phi(f(x_i, 1) + zetaY u_i) minus that of Phi(f(x_i, 0) + zetaY u_i),
// where u is the U of that draw (keptConfounder, numSims blocks of n) and the
// training fits already include it. With case weights u is a row's share of
// copies with U = 1 (see drawConfounder), the training fits hold no zetaY u,
// and each arm's risk is its copies' mean. The test fits, the other arm laid
// out as for a continuous outcome, include the outcome's centre but not
// zetaY u. treatedMeans and
// controlMeans, when not null, get the two means themselves; weights, when
// not null, weighs the covered units as in computeEstimandDraws.
void computeBinaryEstimandDraws(std::uint32_t numSims, const AnalysisData& data,
                                const double* trainingFits, const double* testFits,
                                const double* keptConfounder, double zetaY, const double* weights,
                                double* draws, double* treatedMeans, double* controlMeans);

}  // namespace norvel

#endif
