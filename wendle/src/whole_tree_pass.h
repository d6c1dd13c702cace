#ifndef WENDLE_WHOLE_TREE_PASS_H
#define WENDLE_WHOLE_TREE_PASS_H

#include <cstdint>

#include "cut_points.h"

namespace wendle {

// When a move reshapes a whole tree, every observation takes part, and the
// sums the move needs are cheaper taken in the observations' own order than
// through the tree's: every load is then sequential, and eight observations
// are tested at once. The old and the new shape of the tree are described by
// the rules they use and, for each leaf, the outcome of the rules on its path.

constexpr std::uint32_t maxPassRules = 16;  // one bit each in a 16-bit word
constexpr std::uint32_t maxPassLeaves = 6;

// An observation is in the leaf when, of the rules in `tested`, exactly those
// in `right` send it right (bit r stands for rule r).
struct PassLeaf {
  std::uint16_t tested = 0, right = 0;
};

struct PassLayout {
  std::uint32_t numRules = 0;
  const Bin* ruleBins[maxPassRules];  // the bins of the rule's predictor
  Bin ruleCuts[maxPassRules];         // bin above the cut: right
  std::uint32_t numOld = 0, numNew = 0;
  PassLeaf oldLeaves[maxPassLeaves], newLeaves[maxPassLeaves];

  // The rule's bit, adding the rule when new; -1 when there is no room.
  int ruleBit(const Bin* bins, Bin cut);
};

// Sums and counts for every leaf but the last of each side; the last one's
// are what the others leave of the totals.
struct PassSums {
  double oldSums[maxPassLeaves];  // of the residuals over the old leaves
  double newSums[maxPassLeaves];  // over the new leaves
  std::uint32_t newCounts[maxPassLeaves];
  // shared[k][l]: the observations in new leaf k and old leaf l.
  std::uint32_t shared[maxPassLeaves][maxPassLeaves];
};

void sumOverLeaves(const PassLayout& layout, const double* residuals, std::uint32_t numObservations,
                   PassSums& sums);

}  // namespace wendle

#endif
