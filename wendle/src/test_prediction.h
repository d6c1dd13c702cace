#ifndef WENDLE_TEST_PREDICTION_H
#define WENDLE_TEST_PREDICTION_H

// The fits at a fit's test rows: every row binned once to the training cut
// points, its leaf in every tree kept while the tree is unchanged, and the
// trees' sum at each row.

#include <cstdint>
#include <vector>

#include "cut_points.h"
#include "tree.h"
#include "wendle.h"

namespace wendle {

class TestPrediction {
 public:
  // No test rows: nothing to predict.
  TestPrediction() = default;
  // The data's test rows, for numTrees trees of at most maxNodes nodes.
  TestPrediction(const SamplerData& data, const CutPoints& cuts, std::uint32_t numTrees,
                 std::uint32_t maxNodes);

  // The test rows' fits of the trees, numTest values: center + range * (sum
  // of the trees) plus the test offsets (binary: the probit scale, without
  // center and range).
  void computeFits(const std::vector<Tree>& trees, bool isBinary, double center, double range,
                   double* out);

 private:
  using TestLeaf = std::uint16_t;  // a node's index in its tree
  // One tree laid out for prediction: a leaf leads to itself, so that every
  // row descends the same number of steps.
  struct FlatNode {
    std::uint32_t predictor, cut;
    std::int32_t next[2];  // left, right
    double value;
  };

  std::uint32_t flattenTree(const Tree& tree);
  const TestLeaf* testLeavesOf(const Tree& tree, std::uint32_t t);

  std::uint32_t numTest_ = 0, p_ = 0;
  std::vector<Bin> testBins_;  // row-major, p per test row
  std::vector<double> testOffset_;
  std::vector<FlatNode> flatTree_;
  std::vector<double> testLeafValues_;  // by node
  // The leaf of every test row in every tree (tree-major), kept while a tree
  // keeps its revision, so that only changed trees are descended again; a
  // single tree's worth when all trees' would take too much memory.
  std::vector<TestLeaf> testLeaves_;
  std::vector<std::uint32_t> testLeavesRevision_;
  std::vector<std::uint8_t> testLeavesKnown_;
  bool keepsTestLeaves_ = false;
};

}  // namespace wendle

#endif
