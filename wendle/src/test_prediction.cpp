#include "test_prediction.h"

#include <algorithm>

namespace wendle {

namespace {

// Memory for the test rows' leaves in every tree, beyond which they are found
// afresh at every kept draw.
constexpr std::size_t maxTestLeavesBytes = std::size_t{16} << 20;

}  // namespace

TestPrediction::TestPrediction(const SamplerData& data, const CutPoints& cuts,
                               std::uint32_t numTrees, std::uint32_t maxNodes)
    : numTest_(data.numTestObservations), p_(data.numPredictors) {
  testBins_.resize(static_cast<std::size_t>(numTest_) * p_);
  for (std::uint32_t j = 0; j < p_; ++j)
    for (std::uint32_t i = 0; i < numTest_; ++i)
      testBins_[static_cast<std::size_t>(i) * p_ + j] =
          cuts.binOf(j, data.testPredictors[static_cast<std::size_t>(j) * numTest_ + i]);
  testOffset_.assign(numTest_, 0.0);
  if (data.testOffset != nullptr)
    std::copy(data.testOffset, data.testOffset + numTest_, testOffset_.begin());
  flatTree_.resize(maxNodes);
  testLeafValues_.resize(maxNodes);
  keepsTestLeaves_ = std::size_t{numTest_} * numTrees * sizeof(TestLeaf) <= maxTestLeavesBytes;
  testLeaves_.resize(std::size_t{numTest_} * (keepsTestLeaves_ ? numTrees : 1));
  testLeavesRevision_.assign(numTrees, 0);
  testLeavesKnown_.assign(numTrees, 0);
}

// Lays the tree out in flatTree_; returns its depth.
std::uint32_t TestPrediction::flattenTree(const Tree& tree) {
  std::uint32_t depth = 0;
  for (std::uint32_t k = 0; k < tree.numNodes(); ++k) {
    const Node& node = tree.node(k);
    FlatNode& flat = flatTree_[k];
    flat.value = node.value;
    if (node.isLeaf()) {
      flat.predictor = flat.cut = 0;
      flat.next[0] = flat.next[1] = static_cast<std::int32_t>(k);
      depth = std::max(depth, node.depth);
    } else {
      flat.predictor = node.predictor;
      flat.cut = node.cut;
      flat.next[0] = node.left;
      flat.next[1] = node.right;
    }
  }
  return depth;
}

// The leaf of every test row in tree t, found four rows at a time: the rows'
// descents are independent, and a fixed number of steps per tree keeps the
// loop free of branches that depend on the data.
const TestPrediction::TestLeaf* TestPrediction::testLeavesOf(const Tree& tree, std::uint32_t t) {
  TestLeaf* leaves = testLeaves_.data() + (keepsTestLeaves_ ? std::size_t{t} * numTest_ : 0);
  if (keepsTestLeaves_ && testLeavesKnown_[t] && testLeavesRevision_[t] == tree.revision())
    return leaves;
  testLeavesKnown_[t] = 1;
  testLeavesRevision_[t] = tree.revision();

  const std::uint32_t depth = flattenTree(tree);
  const FlatNode* nodes = flatTree_.data();
  const Bin* bins = testBins_.data();
  auto step = [nodes](std::int32_t k, const Bin* row) {
    const FlatNode& node = nodes[k];
    return node.next[row[node.predictor] > node.cut];
  };
  const std::uint32_t p = p_;
  std::uint32_t i = 0;
  for (; i + 4 <= numTest_; i += 4) {
    const Bin* row = bins + std::size_t{i} * p;
    std::int32_t k0 = 0, k1 = 0, k2 = 0, k3 = 0;
    for (std::uint32_t d = 0; d < depth; ++d) {
      k0 = step(k0, row);
      k1 = step(k1, row + p);
      k2 = step(k2, row + 2 * p);
      k3 = step(k3, row + 3 * p);
    }
    leaves[i] = static_cast<TestLeaf>(k0);
    leaves[i + 1] = static_cast<TestLeaf>(k1);
    leaves[i + 2] = static_cast<TestLeaf>(k2);
    leaves[i + 3] = static_cast<TestLeaf>(k3);
  }
  for (; i < numTest_; ++i) {
    std::int32_t k = 0;
    for (std::uint32_t d = 0; d < depth; ++d) k = step(k, bins + std::size_t{i} * p);
    leaves[i] = static_cast<TestLeaf>(k);
  }
  return leaves;
}

void TestPrediction::computeFits(const std::vector<Tree>& trees, bool isBinary, double center,
                                 double range, double* out) {
  std::fill(out, out + numTest_, 0.0);
  // The leaves' values side by side, apart from out, so that the loop keeps
  // them in cache and its stores cannot be taken to change them.
  double* __restrict values = testLeafValues_.data();
  for (std::uint32_t t = 0; t < trees.size(); ++t) {
    const TestLeaf* __restrict leaves = testLeavesOf(trees[t], t);
    const Tree& tree = trees[t];
    for (std::int32_t leaf : tree.leaves()) values[leaf] = tree.node(leaf).value;
    for (std::uint32_t i = 0; i < numTest_; ++i) out[i] += values[leaves[i]];
  }
  for (std::uint32_t i = 0; i < numTest_; ++i)
    out[i] = isBinary ? out[i] + testOffset_[i] : center + range * out[i] + testOffset_[i];
}

}  // namespace wendle
